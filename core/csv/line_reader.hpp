// Reading the physical lines of one byte range of a CSV file through a
// private stdio stream.
//
// A line ends after an LF (or, in a file whose header ended with a lone CR,
// after a CR or an LF). What a scanner gets for each line is its record: the
// line cut at its first NUL byte, with every trailing CR and LF removed. Lines
// are read whole however long they are, so a record never depends on where a
// chunk boundary or a buffer boundary falls; that keeps a profile the same for
// any number of chunks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/csv/field_view.hpp"

namespace quarn {

// The stream is read in blocks of this size into the reader's own buffer,
// and a record is handed out as a view into that buffer: no per-line copy,
// no per-line library call. Lines longer than the buffer are gathered in
// long_line.
inline constexpr size_t kReadBufferBytes = size_t{1} << 20;

struct LineReader {
  FILE* stream = nullptr;
  // Offset of the next byte not yet handed out; kept by counting, not by
  // asking stdio.
  int64_t position = 0;
  // Lines also end at a CR (files with classic Mac line ends).
  bool lone_cr_line_ends = false;
  // Bytes read from the stream but not yet handed out: [begin, end).
  std::unique_ptr<char[]> buffer;
  size_t begin = 0;
  size_t end = 0;
  // Holds a record longer than the buffer; reused for the whole chunk.
  std::string long_line;

  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();
};

// Opens path, standing at offset 0. False when the file cannot be opened.
bool open_line_reader(LineReader& reader, const char* path, bool lone_cr_line_ends);

// Closes the stream; the destructor does this too.
void close_line_reader(LineReader& reader);

// Moves to the first line that begins at or after `start`. From offset 0 the
// first line (the header) is skipped; from elsewhere the rest of a line that
// began before `start` is skipped, since the chunk it began in reads it.
// False when the stream cannot be positioned.
bool skip_to_line_start(LineReader& reader, int64_t start);

// Reads the next line and sets `record` to it (a view valid until the next
// call; empty for a line of only line-end bytes). False at end of file.
bool read_record(LineReader& reader, FieldView& record);

}  // namespace quarn
