// How many quote bytes a byte range of a file holds. Records that may span
// lines (quoted line breaks) end where the quote count since the start of the
// file is even, so the parity of this count before a chunk's first byte is
// all a chunk scanner needs to find its first record, whatever the chunking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/csv/block_classifier.hpp"

namespace quarn {

// Quote bytes among [data, data + length), counted from the classifier's
// quote masks, a few kilobytes at a time.
int64_t count_quotes_in(const char* data, size_t length, char quote, BlockClassifier classify);

// Quote bytes in [from, to) of the file at path, counted from the classifier's
// quote masks (one bit per byte, 64 bytes at a time). nullopt when the file
// cannot be read there.
std::optional<int64_t> count_quote_bytes(const std::string& path, int64_t from, int64_t to,
                                         char quote, BlockClassifier classify);

}  // namespace quarn
