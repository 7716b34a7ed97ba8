#include "core/stats/block_comoments.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quarn {

BlockComoments::BlockComoments() : BlockComoments(select_comoment_kernel()) {}

BlockComoments::BlockComoments(ComomentKernel kernel) : kernel(kernel) {}

// Counts the doubles that reserve sets aside, so the two must change together. If 3 columns pad to
// a width of 4, that is 6 + 4 * kMaxBlockRows + 16 doubles.
size_t BlockComoments::scratch_bytes(size_t max_columns) {
  const size_t max_width = padded_comoment_width(max_columns);
  return sizeof(double) * (2 * max_columns + kMaxBlockRows * max_width + max_width * max_width);
}

void BlockComoments::reserve(size_t max_columns) {
  const size_t max_width = padded_comoment_width(max_columns);
  refs.reserve(max_columns);
  sums.reserve(max_columns);
  packed.reserve(kMaxBlockRows * max_width);
  products.reserve(max_width * max_width);
}

// The reference of each column is its mean over the first block, taken as
// first value + mean of the differences from it: the differences are exact
// for values within a factor of two of each other, so a large common offset
// does not round the mean by more than the spread's own rounding.
void BlockComoments::start(const double* const* values, size_t new_columns, size_t row_count) {
  columns = new_columns;
  width = padded_comoment_width(columns);
  refs.resize(columns);
  sums.assign(columns, 0.0);
  const double n = static_cast<double>(row_count);
  for (size_t k = 0; k < columns; ++k) {
    const double* column = values[k];
    const double first = column[0];
    double offsets = 0.0;
    for (size_t r = 0; r < row_count; ++r) offsets += column[r] - first;
    refs[k] = first + offsets / n;
  }
  products.assign(width * width, 0.0);
  // Padding must stay zero, and add_block writes only the real columns. Size alone can't tell: 4
  // columns followed by 3 may share a width, leaving old values in the padding.
  if (packed_columns != columns || packed.size() != kMaxBlockRows * width) {
    packed.assign(kMaxBlockRows * width, 0.0);
    packed_columns = columns;
  }
}

// Columns first.. first + kColumns of the block, less their references,
// into the packed rows, and their sums. Each sum is a named local, not an
// array element, so that it stays in a register through the loop.
template <size_t kColumns>
void BlockComoments::pack_columns(const double* const* values, size_t first, size_t row_count) {
  static_assert(kColumns == 1 || kColumns == 4 || kColumns == 8);
  constexpr size_t K = kColumns;
  const double* const c0 = values[0];
  const double* const c1 = values[K > 1 ? 1 : 0];
  const double* const c2 = values[K > 2 ? 2 : 0];
  const double* const c3 = values[K > 3 ? 3 : 0];
  const double* const c4 = values[K > 4 ? 4 : 0];
  const double* const c5 = values[K > 5 ? 5 : 0];
  const double* const c6 = values[K > 6 ? 6 : 0];
  const double* const c7 = values[K > 7 ? 7 : 0];
  const double* r = refs.data() + first;
  const double r0 = r[0], r1 = r[K > 1 ? 1 : 0], r2 = r[K > 2 ? 2 : 0], r3 = r[K > 3 ? 3 : 0];
  const double r4 = r[K > 4 ? 4 : 0], r5 = r[K > 5 ? 5 : 0], r6 = r[K > 6 ? 6 : 0],
               r7 = r[K > 7 ? 7 : 0];
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0, s6 = 0.0, s7 = 0.0;
  double* out = packed.data() + first;
  for (size_t i = 0; i < row_count; ++i) {
    double* row = out + i * width;
    const double d0 = c0[i] - r0;
    row[0] = d0;
    s0 += d0;
    if constexpr (K >= 4) {
      const double d1 = c1[i] - r1, d2 = c2[i] - r2, d3 = c3[i] - r3;
      row[1] = d1;
      row[2] = d2;
      row[3] = d3;
      s1 += d1;
      s2 += d2;
      s3 += d3;
    }
    if constexpr (K >= 8) {
      const double d4 = c4[i] - r4, d5 = c5[i] - r5, d6 = c6[i] - r6, d7 = c7[i] - r7;
      row[4] = d4;
      row[5] = d5;
      row[6] = d6;
      row[7] = d7;
      s4 += d4;
      s5 += d5;
      s6 += d6;
      s7 += d7;
    }
  }
  const double got[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  for (size_t c = 0; c < K; ++c) sums[first + c] += got[c];
}

void BlockComoments::add_block(const double* const* values, size_t block_columns,
                               size_t row_count) {
  if (row_count == 0) return;
  if (row_count > kMaxBlockRows || (rows > 0 && block_columns != columns)) {
    throw std::logic_error("[quarn] pair block does not match the rows being summed: columns=" +
                           std::to_string(block_columns));
  }
  if (rows == 0) start(values, block_columns, row_count);
  // Each column's sum is one chain of additions in row order, each waiting
  // on the last; eight columns side by side run eight chains at once, every
  // one of them the same sums as alone.
  size_t k = 0;
  for (; k + 8 <= columns; k += 8) pack_columns<8>(values + k, k, row_count);
  for (; k + 4 <= columns; k += 4) pack_columns<4>(values + k, k, row_count);
  for (; k < columns; ++k) pack_columns<1>(values + k, k, row_count);
  kernel(packed.data(), row_count, width, products.data());
  rows += static_cast<int64_t>(row_count);
}

void BlockComoments::flush_into(PairTable& table, const size_t* table_columns) {
  if (rows == 0) return;
  for (size_t a = 0; a < columns; ++a) {
    const double* products_a = products.data() + a * width;
    for (size_t b = a + 1; b < columns; ++b) {
      PairAccumulator block;
      block.count = rows;
      block.ref_x = refs[a];
      block.ref_y = refs[b];
      block.sum_x = sums[a];
      block.sum_y = sums[b];
      block.sum_xy = products_a[b];
      block.sum_xx = products_a[a];
      block.sum_yy = products[b * width + b];
      merge_pair(table.at(table_columns[a], table_columns[b]), block);
    }
  }
  // Enough to reset everything, as the next non-empty block calls start.
  rows = 0;
}

}  // namespace quarn
