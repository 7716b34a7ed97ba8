// Reading the physical lines of one byte range of a CSV file through a
// private stdio stream, or, with a quote byte set, its records: then a line
// end inside quotes (an odd number of quote bytes since the record began)
// belongs to the record, as RFC 4180 writes a field holding a line break.
// Counting quote bytes alone decides it, so where a record ends depends only
// on the bytes before it and never on where a chunk began.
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

#include "core/csv/block_classifier.hpp"
#include "core/csv/field_view.hpp"
#include "core/csv/line_end_scan.hpp"

namespace quarn {

// The stream is read in blocks of this size into the reader's own buffer,
// and a record is handed out as a view into that buffer: no per-line copy,
// no per-line library call. Lines longer than the buffer are gathered in
// long_line.
inline constexpr size_t kReadBufferBytes = size_t{1} << 20;

// Blocks of the buffer classified at once for finding the ends of records
// that may span lines.
inline constexpr size_t kQuotedScanWindowBlocks = 16;

struct LineReader {
  FILE* stream = nullptr;
  // Offset of the next byte not yet handed out; kept by counting, not by
  // asking stdio.
  int64_t position = 0;
  // Lines also end at a CR (files with classic Mac line ends).
  bool lone_cr_line_ends = false;
  // 0: every line end ends a record; otherwise the quote byte of records
  // that may span lines.
  char quote = 0;
  // Line ends handed out so far (inside and between records), for the line
  // numbers of records.
  int64_t line_ends = 0;
  // Bytes read from the stream but not yet handed out: [begin, end).
  std::unique_ptr<char[]> buffer;
  size_t begin = 0;
  size_t end = 0;
  // The line-end scan variant this processor runs, chosen on opening.
  LineEndScan find_line_end_or_nul = find_line_end_or_nul_scalar;
  // The block classifier variant this processor runs, chosen on opening; it
  // finds the ends of records that may span lines.
  BlockClassifier classify_blocks = classify_blocks_scalar;
  // The masks of the buffered bytes [masked_from, masked_to), masked_from a
  // multiple of the block size, kept for the records after the one that
  // had them classified; emptied whenever the buffered bytes move.
  BlockMasks masks[kQuotedScanWindowBlocks];
  size_t masked_from = 0;
  size_t masked_to = 0;
  // Holds a record longer than the buffer; reused for the whole chunk.
  std::string long_line;
  // When tally_to > tally_from: the bytes equal to tally_quote that are read
  // from the file at offsets in [tally_from, tally_to) are counted into
  // tallied_quotes as they arrive, so a scanner learns its range's quote
  // count from the reads it makes anyway.
  char tally_quote = 0;
  int64_t tally_from = 0;
  int64_t tally_to = 0;
  int64_t tallied_quotes = 0;

  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();
};

// Opens path, standing at offset 0. False when the file cannot be opened.
bool open_line_reader(LineReader& reader, const char* path, bool lone_cr_line_ends, char quote = 0);

// Closes the stream; the destructor does this too.
void close_line_reader(LineReader& reader);

// Moves to the first line that begins at or after `start`. From offset 0 the
// first line (the header) is skipped; from elsewhere the rest of a line that
// began before `start` is skipped, since the chunk it began in reads it.
// False when the stream cannot be positioned.
bool skip_to_line_start(LineReader& reader, int64_t start);

// With a quote byte: moves to the first record that begins at or after
// `start`, given whether the byte before `start` lies inside quotes, i.e.
// whether the file holds an odd number of quote bytes before start - 1
// (see count_quote_bytes). False when the stream cannot be positioned.
bool skip_to_record_start(LineReader& reader, int64_t start, bool inside_quotes_before);

// Stands exactly at `offset`, known to begin a record. False when the stream
// cannot be positioned.
bool seek_to_record(LineReader& reader, int64_t offset);

// Offset of the first byte not yet read from the file: every byte before it
// (since the last positioning) has passed through the buffer.
inline int64_t read_frontier(const LineReader& reader) {
  return reader.position + static_cast<int64_t>(reader.end - reader.begin);
}

// Reads the next line and sets `record` to it (a view valid until the next
// call; empty for a line of only line-end bytes). False at end of file.
bool read_record(LineReader& reader, FieldView& record);

}  // namespace quarn
