// Opens a CSV file for the profile builder: checks that it is text and reads
// its column names. The chunk scanners read the data on their own; this
// reader is closed before they start.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "core/csv/csv_options.hpp"
#include "core/csv/field_view.hpp"
#include "core/csv/mapped_file.hpp"
#include "core/csv/scan_kernel.hpp"

namespace quarn {

class CsvReader {
 public:
  // Opens nothing. force_stream skips the mapping so the stdio path, normally
  // taken only when mapping fails, can be exercised directly.
  CsvReader(std::string path, CsvOptions options, bool force_stream = false);
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;
  ~CsvReader();

  // Maps the file (or opens it as a stream when mapping fails), rejects a NUL
  // byte among the first 512 bytes and, when the options say so, reads the
  // header into header_names. Returns true or throws std::runtime_error.
  bool open();
  // Releases the mapping and the stream; header_names stays. Repeatable.
  void close();

  // The next line of the mapping without its line end (CR LF, LF or a lone
  // CR), advancing map_cursor. A view with a null data pointer means there is
  // no line left; an empty line is a non-null view of length 0.
  FieldView next_mapped_line();
  // Header splitting on the mapped path: a quote opens quoting only at the
  // start of a field, doubled quotes are unescaped into unescaped_store, and
  // anything after a closing quote other than a delimiter ends the line.
  bool split_mapped_header(FieldView line, std::vector<FieldView>& fields);
  // Header splitting on the stream path: a quote anywhere toggles quoting,
  // doubled quotes inside quotes give one quote, quote bytes are dropped.
  bool split_stream_header(const std::string& line, std::vector<std::string>& names);

  bool read_header_from_map();
  bool read_header_from_stream();

  std::string path;
  CsvOptions options;
  std::vector<std::string> header_names;
  MappedFile mapping;
  uint64_t map_cursor = 0;
  ScanKernel scan_kernel;
  bool using_map = false;
  FILE* stream = nullptr;
  std::string line_buffer;
  // Views handed out by split_mapped_header may point here; a deque never
  // moves its elements on append, so those views stay valid.
  std::deque<std::string> unescaped_store;
  // The header line ended with a CR not followed by LF (classic Mac line
  // ends); the data lines of such a file end with lone CRs too.
  bool header_ended_with_lone_cr = false;
  bool force_stream = false;
};

}  // namespace quarn
