// Pair sums for the common record in which every numeric column of the chunk
// gave a number.
//
// For such records all pairs share one row set, so a pair's count, sums and
// sums of squares are per-column quantities; only the cross product is truly
// per pair. Keeping that one product per pair in a packed triangle turns the
// per-record pair work from six scattered updates into one contiguous,
// vectorisable multiply-add. Values are shifted by their column's value in
// the block's first record (once per value, not per pair), which every pair
// of the block shares, so the sums do not cancel when a column's mean is
// large against its spread. The block is merged into the chunk's PairTable
// whenever the set of numeric columns changes and at the end of the chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/stats/correlation.hpp"

namespace quarn {

struct CompleteRowPairs {
  // The chunk's numeric columns, ascending.
  std::vector<uint32_t> columns;
  int64_t rows = 0;
  // Per position in `columns`: the first record's value, and the sums of
  // the values shifted by it.
  std::vector<double> refs;
  std::vector<double> shifted;  // the current record's shifted values
  std::vector<double> sums;
  std::vector<double> squares;
  // Products of positions i < j, row by row: (0,1), (0,2), ..., (1,2), ...
  std::vector<double> products;
};

// Room for every column of the chunk, so that later growth never allocates.
void reserve_complete_row_pairs(CompleteRowPairs& block, size_t max_columns);

// Adds one record; values[i] is the number of columns[i].
void add_complete_row(CompleteRowPairs& block, const double* values);

// Merges the block's sums into table (every pair of its columns) and empties
// the block, keeping its columns.
void flush_complete_rows(CompleteRowPairs& block, PairTable& table);

// Flushes, then adds `column` to the numeric columns.
void add_numeric_column(CompleteRowPairs& block, PairTable& table, uint32_t column);

}  // namespace quarn
