// Guessing how a CSV file was written from its first bytes: the delimiter,
// the quote byte and whether the first record is a header. What the caller
// states is kept; only the rest is guessed.
//
// The rules, in order:
//  * quote: '"' unless the head holds none and some fields begin with '\''.
//  * delimiter: the byte that cuts the head's records (quoted line breaks
//    respected) into the same number of fields, at least two, most
//    consistently. ',' ';' tab '|' are tried first and kept unless another
//    punctuation byte is clearly more consistent; with no candidate the
//    file has one column and ',' is used.
//  * header: the first record is a header when in some column it holds text
//    while the column's other non-empty cells are all numbers; otherwise it
//    is data when in some column it and all the others are numbers. A file
//    of texts alone is taken to have a header, and so is a file of one
//    record unless all its cells are numbers.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quarn {

// How much of a file the sniffer looks at.
inline constexpr size_t kSniffBytes = 65536;

struct DialectHints {
  std::optional<char> delimiter;
  std::optional<char> quote;
  std::optional<bool> has_header;
};

struct SniffedDialect {
  char delimiter = ',';
  char quote = '"';
  bool has_header = true;
};

// `head` is the start of the file (a UTF-8 byte-order mark is skipped);
// `whole_file` says it is all of it, so its last record is complete.
SniffedDialect sniff_dialect(std::string_view head, bool whole_file, const DialectHints& hints);

}  // namespace quarn
