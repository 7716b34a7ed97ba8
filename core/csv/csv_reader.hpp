// Opens a CSV file for the profile builder: checks that it is a regular file
// and text, notes its size and reads its column names. The chunk scanners read
// the data on their own; this reader is closed before they start.
//
// The header is read with ordinary reads into memory, never through a memory
// mapping: a file truncated while a mapping of it is read kills the process
// with SIGBUS, whereas a read simply comes back short, which is reported as
// the file having changed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "core/csv/csv_options.hpp"
#include "core/csv/field_view.hpp"
#include "core/csv/scan_kernel.hpp"

namespace quarn {

class CsvReader {
 public:
  // Opens nothing. force_stream reads the header through stdio with the
  // stream rules below instead of the buffered reads (the rules a file got
  // when it could not be memory-mapped; kept so those rules stay tested).
  CsvReader(std::string path, CsvOptions options, bool force_stream = false);
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;
  ~CsvReader();

  // Opens the file (refusing anything but a regular file), notes its size,
  // rejects a NUL byte among the first 512 bytes and, when the options say
  // so, reads the header into header_names. Only the first size_at_open
  // bytes are ever read, so a file that grows meanwhile is read as it was;
  // one that shrinks under the header is an error. Returns true or throws
  // std::runtime_error.
  bool open();
  // Releases the descriptor, the stream and the buffered bytes; header_names
  // and size_at_open stay. Repeatable.
  void close();

  // Header splitting on the buffered path: a quote opens quoting only at the
  // start of a field, doubled quotes are unescaped into unescaped_store, and
  // anything after a closing quote other than a delimiter ends the line.
  bool split_buffered_header(FieldView line, std::vector<FieldView>& fields);
  // Header splitting on the stream path: a quote anywhere toggles quoting,
  // doubled quotes inside quotes give one quote, quote bytes are dropped.
  bool split_stream_header(const std::string& line, std::vector<std::string>& names);

  bool read_header_from_file();
  bool read_header_from_stream();

  std::string path;
  CsvOptions options;
  std::vector<std::string> header_names;
  // The file's size when it was opened: the run covers these bytes only.
  uint64_t size_at_open = 0;
  int32_t fd = -1;
  // The file's first bytes, read as far as the header needed (buffered path).
  std::string head;
  // Offset just past the header and its line end (buffered path).
  uint64_t header_end = 0;
  ScanKernel scan_kernel;
  FILE* stream = nullptr;
  std::string line_buffer;
  // Views handed out by split_buffered_header may point here; a deque never
  // moves its elements on append, so those views stay valid.
  std::deque<std::string> unescaped_store;
  // The header line ended with a CR not followed by LF (classic Mac line
  // ends); the data lines of such a file end with lone CRs too.
  bool header_ended_with_lone_cr = false;
  bool force_stream = false;
};

}  // namespace quarn
