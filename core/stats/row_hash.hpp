// One 64-bit hash per record, from one hash per cell.
//
// A cell hashes from its canonical value with the hash its column's
// distinct count takes (distinct_sketch.hpp), so the record hash costs the
// column folds one multiply per cell: a number as hash_number / hash_integer
// (7, 7.0 and an int64 7 agree; whole numbers beyond 2^53 as the integers
// written), a text as hash_text of its bytes (after the CSV reader's quote
// handling, so "a" and a quoted "a" agree), a missing cell as one fixed
// value whatever marked it (an empty cell, NA, a cell absent from a short
// record); a text meeting that value is a 2^-64 event like any collision.
// The record's hash folds the cell hashes in column order, so the same
// values in other columns give another hash. Both roads use these
// functions; a table read from CSV and from Arrow agrees wherever the cells'
// canonical values do.
#pragma once

#include <bit>
#include <cstdint>

#include "core/stats/distinct_sketch.hpp"

namespace quarn {

inline constexpr uint64_t kMissingCellHash = 0x6a09e667f3bcc909ULL;
inline constexpr uint64_t kRowHashSeed = 0xbb67ae8584caa73bULL;

// Folds the hash of the next column's cell into a record's running hash.
inline uint64_t fold_cell_hash(uint64_t row, uint64_t cell) {
  return std::rotl((row ^ cell) * 0xc2b2ae3d27d4eb4fULL, 29);
}

inline uint64_t finish_row_hash(uint64_t row) {
  return fmix64(row);
}

}  // namespace quarn
