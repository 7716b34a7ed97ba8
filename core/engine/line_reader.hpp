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

// Lines up to this many bytes (line end included, less one) are read in one
// piece straight into the line buffer; longer ones are gathered in long_line.
inline constexpr int kLineBufferBytes = 65536;
// stdio's default few-KiB buffer caps one thread's line reading well below
// what the scanner can consume.
inline constexpr size_t kStreamBufferBytes = size_t{1} << 20;

struct LineReader {
  FILE* stream = nullptr;
  // Offset of the next unread byte; kept by counting, not by asking stdio.
  int64_t position = 0;
  // Lines also end at a CR (files with classic Mac line ends).
  bool lone_cr_line_ends = false;
  std::unique_ptr<char[]> stream_buffer;
  std::unique_ptr<char[]> line_buffer;
  // Holds a record longer than the line buffer; reused for the whole chunk.
  std::string long_line;

  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();
};

// Opens path with a large stdio buffer, standing at offset 0. False when the
// file cannot be opened.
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
