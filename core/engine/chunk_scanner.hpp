// The hot loop of a CSV run: one scanner folds the records of one byte range
// of the file into a private partial profile, so scanners share nothing that
// needs a lock and their results are merged afterwards in chunk order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/csv/csv_options.hpp"
#include "core/engine/ragged_records.hpp"
#include "core/engine/run_control.hpp"
#include "core/stats/column_type.hpp"
#include "core/stats/partial_profile.hpp"

namespace quarn {

// What one scanner is asked to do: a plain value, copied into the task, so
// a scanner depends on nothing but its task and its output.
struct ChunkTask {
  std::string path;
  CsvOptions options;
  size_t column_count = 0;
  // The chunk takes the lines that begin in [start, end).
  int64_t start = 0;
  int64_t end = 0;
  // Most records to fold in; 0 or less means no limit.
  int64_t row_limit = 0;
  bool skip_correlations = false;
  // Keep the shape of every column (quantiles, frequent values, counts).
  bool with_shape = false;
  // With the shape: the whole-record statistics (duplicate rows, missing
  // patterns). Always on in quarn's runs; off only to time what they cost.
  bool with_rows = true;
  // With the shape: the most distinct record hashes the chunk keeps
  // exactly (run_memory.hpp's row_hash_budget).
  int64_t row_hash_budget = kDefaultRowHashBudget;
  // Lines end at a lone CR as well (the header ended with one).
  bool lone_cr_line_ends = false;
  // With options.quoted_line_breaks: whether the byte before `start` lies
  // inside quotes (an odd number of quote bytes before it).
  bool inside_quotes_before = false;
  // When quotes_to > quotes_from: count the quote bytes of the file in
  // [quotes_from, quotes_to) into ChunkOutcome::quote_bytes, from the reads
  // the scan makes anyway (and reading on for what it left unread).
  int64_t quotes_from = 0;
  int64_t quotes_to = 0;
  // `start` is known to begin a record (the first one after the header and
  // any byte-order mark): read from there, skip nothing.
  bool starts_at_record = false;
  // When not empty, the column types every cell is read with, instead of
  // the types this chunk would decide from its own first values. A column
  // left Unknown here is decided as usual.
  std::vector<ColumnType> imposed_types;
  // Optional; shared by every scanner of the run, outlives the scan.
  RunControl* control = nullptr;
};

// What a scan saw besides its records' statistics.
struct ChunkOutcome {
  // Bytes from the start of the first record read to the end of the last.
  int64_t spanned_bytes = 0;
  // The row limit ended the scan before the range did.
  bool stopped_at_row_limit = false;
  // Line ends from the start of the first record read to the end of the last:
  // the next chunk's first line, in a run whose chunks follow each other.
  int64_t spanned_lines = 0;
  // Lines counted from 1 at the chunk's first record.
  RaggedRecords ragged;
  // Per column, 1 when the column was folded as numbers from the chunk's
  // first record on: its type came with the task, or the first record's
  // cell decided it. Such a column's state is the same whether its type
  // was int or float (profile_builder.cpp), so only this tells whether the
  // chunk must be read again when the chunks disagree on that. Empty when
  // the chunk had no record.
  std::vector<uint8_t> numbers_from_first_record;
  // The quote bytes of the task's [quotes_from, quotes_to).
  int64_t quote_bytes = 0;
};

// Scans the task's chunk into `out`, resetting it first. Throws std::runtime_error when the file
// cannot be opened or positioned (`out` is then sized but empty) or ends before the range does, and
// RunCancelled when the task's control asks.
ChunkOutcome scan_chunk(const ChunkTask& task, PartialProfile& out);

}  // namespace quarn
