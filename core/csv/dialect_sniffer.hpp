// Guessing how a CSV file was written from its first bytes: the delimiter,
// the quote byte, the decimal mark and whether the first record is a header. What the caller
// states is kept; only the rest is guessed.
//
// The rules, in order:
//  * quote: '"' unless the head holds none and some fields begin with '\''.
//  * delimiter: the byte that cuts the head's records (quoted line breaks
//    respected) into the same number of fields, at least two, most
//    consistently. ',' ';' tab '|' are tried first and kept unless another
//    punctuation byte is clearly more consistent; with no candidate the
//    file has one column and ',' is used. When two usual bytes are equally
//    consistent, the one whose non-missing cells are more often numbers
//    wins: "1,5;2,5" cut at ',' gives "5;2", at ';' two decimal-comma
//    numbers. A stated decimal comma rules ',' out.
//  * decimal: ',' when the delimiter is not ',', in at least one column
//    more than half of the non-missing cells are numbers only when read
//    with a decimal comma ("3,75"), and no cell of the head is a number only with
//    a decimal point ("3.75"); otherwise '.'. The first record is left out
//    when there are others, as it may be a header. Whole numbers and
//    exponents read alike both ways and decide nothing. A column is asked
//    to be mostly such numbers so that a stray "3,4" in a text column (a
//    list, a note) does not turn the file's numbers around, while a column
//    of versions with a few "6.06 LTS" among them still counts.
//  * header: the first record is a header when in some column it holds a
//    word (a cell with a letter) that is not a number while the column's
//    other non-missing cells are all numbers, or a word without a digit
//    while they are all texts with digits (dates, codes, coordinates,
//    versions). Otherwise it is data when in some such column it holds a
//    number, or a text with a digit, like the others. A cell without a
//    letter ("***", "-") is a placeholder rather than a name and decides
//    nothing. A file of texts without digits is taken to have a header, and
//    so is a file of one record unless all its cells are numbers. Numbers
//    are read with the decimal mark found above.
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
  std::optional<char> decimal;  // '.' or ','
};

struct SniffedDialect {
  char delimiter = ',';
  char quote = '"';
  bool has_header = true;
  char decimal = '.';
};

// `head` is the start of the file (a UTF-8 byte-order mark is skipped);
// `whole_file` says it is all of it, so its last record is complete.
SniffedDialect sniff_dialect(std::string_view head, bool whole_file, const DialectHints& hints);

}  // namespace quarn
