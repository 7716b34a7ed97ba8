#include "core/stats/complete_row_pairs.hpp"

#include <algorithm>

namespace quarn {

namespace {

constexpr size_t kBlockRows = BlockComoments::kMaxBlockRows;
// Columns sit this many values apart in the buffer: a cache line more than
// a block's rows. At exactly 512 doubles (4 KiB) apart, a record's values
// all map to one set of the first-level cache, so a record of a few hundred
// columns evicted its own lines as it was written, and the kernel's loads
// of a row across columns met the same conflict.
constexpr size_t kColumnStride = kBlockRows + 8;

// Sends the buffered records through the kernel.
void sum_buffered(CompleteRowPairs& block) {
  if (block.buffered == 0) return;
  const size_t count = block.columns.size();
  for (size_t k = 0; k < count; ++k)
    block.column_values[k] = block.values.data() + k * kColumnStride;
  block.sums.add_block(block.column_values.data(), count, block.buffered);
  block.buffered = 0;
}

}  // namespace

void reserve_complete_row_pairs(CompleteRowPairs& block, size_t max_columns) {
  block.columns.reserve(max_columns);
  block.table_columns.reserve(max_columns);
  block.values.reserve(max_columns * kColumnStride);
  block.column_values.reserve(max_columns);
  block.sums.reserve(max_columns);
}

void add_complete_row(CompleteRowPairs& block, const double* values) {
  const size_t count = block.columns.size();
  double* slot = block.values.data() + block.buffered;
  for (size_t k = 0; k < count; ++k) slot[k * kColumnStride] = values[k];
  if (++block.buffered == kBlockRows) sum_buffered(block);
}

void flush_complete_rows(CompleteRowPairs& block, PairTable& table) {
  sum_buffered(block);
  block.sums.flush_into(table, block.table_columns.data());
}

void add_numeric_column(CompleteRowPairs& block, PairTable& table, uint32_t column) {
  flush_complete_rows(block, table);
  const auto at = std::upper_bound(block.columns.begin(), block.columns.end(), column);
  block.table_columns.insert(block.table_columns.begin() + (at - block.columns.begin()), column);
  block.columns.insert(at, column);
  // Nothing is buffered after the flush, so the buffer only has to be long
  // enough for the new column count.
  const size_t count = block.columns.size();
  block.values.resize(count * kColumnStride);
  block.column_values.resize(count);
}

}  // namespace quarn
