// Pair sums for the common record in which every numeric column of the chunk
// gave a number.
//
// For such records all pairs share one row set, so they can be summed as a
// dense block: records are buffered column by column and every full block
// goes through the block co-moment kernel (block_comoments.hpp), which
// centres each column on the first block's mean and sums the products of
// every pair with one register-tiled pass. The block is merged into the
// chunk's PairTable whenever the set of numeric columns changes and at the
// end of the chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/stats/block_comoments.hpp"
#include "core/stats/correlation.hpp"

namespace quarn {

struct CompleteRowPairs {
  // The chunk's numeric columns, ascending, and the same as table indices.
  std::vector<uint32_t> columns;
  std::vector<size_t> table_columns;
  // Records buffered since the last kernel pass: position k's value of
  // record r at k * (BlockComoments::kMaxBlockRows + 8) + r (see the .cpp).
  size_t buffered = 0;
  std::vector<double> values;
  std::vector<const double*> column_values;
  BlockComoments sums;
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
