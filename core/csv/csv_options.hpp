// How a CSV file is read. The entry point fills it once and every reader of
// the file keeps its own copy.
#pragma once

namespace quarn {

struct CsvOptions {
  char delimiter = ',';
  char quote = '"';
  bool has_header = true;
  // The decimal mark of numeric cells: '.' or ',' (cell_rules.hpp's
  // parse_decimal_comma_cell), never ',' with a ',' delimiter.
  // kevrola_core always reads '.'.
  char decimal = '.';
  // Records as their writers meant them (quarn's engine): a quoted field may
  // hold line breaks, a UTF-8 byte-order mark before the first record is
  // dropped, and rows with a wrong field count are counted. Off, a line end
  // always ends a record (kevrola_core's fixed rules).
  bool quoted_line_breaks = false;
};

}  // namespace quarn
