#include "core/stats/complete_row_pairs.hpp"

#include <algorithm>

namespace quarn {

namespace {

// Every product is one multiply and one add per element, lane by lane, so
// the wider variant gives bit-identical sums; it only does more per cycle.
#if defined(__x86_64__) && defined(__GLIBC__) && !defined(__clang__)
#define QUARN_WIDE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUARN_WIDE_VECTOR_CLONES
#endif

QUARN_WIDE_VECTOR_CLONES
void add_row_products(size_t count, const double* __restrict values, const double* __restrict refs,
                      double* __restrict shifted, double* __restrict sums,
                      double* __restrict squares, double* __restrict products) {
  for (size_t i = 0; i < count; ++i) shifted[i] = values[i] - refs[i];
  for (size_t i = 0; i < count; ++i) {
    const double x = shifted[i];
    sums[i] += x;
    squares[i] += x * x;
    const double* __restrict later = shifted + i + 1;
    const size_t remaining = count - i - 1;
    for (size_t j = 0; j < remaining; ++j) products[j] += x * later[j];
    products += remaining;
  }
}

}  // namespace

void reserve_complete_row_pairs(CompleteRowPairs& block, size_t max_columns) {
  block.columns.reserve(max_columns);
  block.refs.reserve(max_columns);
  block.shifted.reserve(max_columns);
  block.sums.reserve(max_columns);
  block.squares.reserve(max_columns);
  block.products.reserve(max_columns * (max_columns > 0 ? max_columns - 1 : 0) / 2);
}

void add_complete_row(CompleteRowPairs& block, const double* values) {
  if (block.rows == 0) std::copy_n(values, block.columns.size(), block.refs.begin());
  ++block.rows;
  add_row_products(block.columns.size(), values, block.refs.data(), block.shifted.data(),
                   block.sums.data(), block.squares.data(), block.products.data());
}

void flush_complete_rows(CompleteRowPairs& block, PairTable& table) {
  // With no rows every sum is still zero, so there is nothing to add or clear.
  if (block.rows == 0) return;
  const size_t count = block.columns.size();
  const double* product = block.products.data();
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = i + 1; j < count; ++j, ++product) {
      PairAccumulator sums;
      sums.count = block.rows;
      sums.ref_x = block.refs[i];
      sums.ref_y = block.refs[j];
      sums.sum_x = block.sums[i];
      sums.sum_y = block.sums[j];
      sums.sum_xy = *product;
      sums.sum_xx = block.squares[i];
      sums.sum_yy = block.squares[j];
      merge_pair(table.at(block.columns[i], block.columns[j]), sums);
    }
  }
  block.rows = 0;
  std::fill(block.sums.begin(), block.sums.end(), 0.0);
  std::fill(block.squares.begin(), block.squares.end(), 0.0);
  std::fill(block.products.begin(), block.products.end(), 0.0);
}

void add_numeric_column(CompleteRowPairs& block, PairTable& table, uint32_t column) {
  flush_complete_rows(block, table);
  block.columns.insert(std::upper_bound(block.columns.begin(), block.columns.end(), column),
                       column);
  // All sums are zero after the flush, so growing with zeros keeps them valid
  // whatever position the new column took.
  const size_t count = block.columns.size();
  block.refs.resize(count);
  block.shifted.resize(count);
  block.sums.resize(count);
  block.squares.resize(count);
  block.products.resize(count * (count - 1) / 2);
}

}  // namespace quarn
