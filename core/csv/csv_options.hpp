// How a CSV file is read. The entry point fills it once and every reader of
// the file keeps its own copy.
#pragma once

namespace quarn {

struct CsvOptions {
  char delimiter = ',';
  char quote = '"';
  bool has_header = true;
};

}  // namespace quarn
