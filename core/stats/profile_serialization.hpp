// The saved profile format: a versioned, little-endian byte string with a
// magic number and a CRC-32 of its payload (docs/profile-format.md).
//
// Each record type has one encoder and one decoder below, so a change of a
// record's fields is a change in one pair of functions (and a new format
// version). Decoding trusts nothing: every size, count, offset and register
// is checked before use, and a state that no run could have produced (more
// missing cells than cells, a register out of range, a pair entry below the
// diagonal, a column shape its column's cells could not have fed) is
// refused rather than turned into a wrong profile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/stats/saved_profile.hpp"

namespace quarn {

inline constexpr char kProfileMagic[8] = {'\x89', 'Q', 'R', 'N', '\r', '\n', '\x1a', '\n'};
// Version 2 added the column shapes, version 3 the whole-record state
// (duplicate rows, missing patterns), version 4 the dialect a delimited text
// source was read with; older files still load, as profiles without them.
inline constexpr uint32_t kProfileFormatVersion = 4;
inline constexpr uint32_t kFirstFormatVersionWithShapes = 2;
// Duplicate rows and missing-cell patterns (the whole-record state).
inline constexpr uint32_t kFirstFormatVersionWithRows = 3;
// The source's dialect (delimiter, quote, header, decimal mark, encoding).
inline constexpr uint32_t kFirstFormatVersionWithDialect = 4;
// Record hashes built from the cells' distinct-count hashes. Version 3 hashed
// text cells otherwise, so its record hashes never meet today's: its
// whole-record state is read, checked and then reported unknown, rather
// than merged into a wrong duplicate count.
inline constexpr uint32_t kFirstFormatVersionWithCellRowHashes = 4;
inline constexpr size_t kProfileHeaderBytes = 32;
// A saved profile counts at most 2^61 rows (far beyond any run), so that the
// sums of a few of its counts, and a merge of two, never overflow.
inline constexpr int64_t kMaxProfileRows = int64_t{1} << 61;

// The saved bytes of a profile's state, names and source description.
std::string encode_profile(const PartialProfile& partial, const std::vector<std::string>& names,
                           const ProfileSource& source);

// The profile saved in `bytes`. Throws std::invalid_argument
// "[quarn] <what is wrong>: <origin>" when the bytes are not a complete,
// intact profile of a format version this build reads; `origin` names the
// file (or other place) the bytes came from.
SavedProfile decode_profile(std::string_view bytes, const std::string& origin);

}  // namespace quarn
