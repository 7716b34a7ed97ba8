/*
 * Gathers records with gaps as rows of a block, lets the co-moment kernel add each full block into
 * one products matrix, and on flush reads every column pair's sums out of that matrix.
 * reset_masked_row_pairs must run first, since it sizes the buffers and sets the kernel. The last,
 * partly filled block reaches the products only through flush_masked_rows.
 */
#include "core/stats/masked_row_pairs.hpp"

#include <algorithm>

namespace quarn {

namespace {

// Where the parts of a row start: differences, squares, masks.
struct RowParts {
  size_t squares;
  size_t masks;
};

// Differences start at 0. With 20 columns the squares take entries 20 to 39 and the masks 40 to
// 59.
RowParts parts_of(const MaskedRowPairs& pairs) {
  return {pairs.columns, 2 * pairs.columns};
}

void sum_buffered(MaskedRowPairs& pairs) {
  if (pairs.buffered == 0) return;
  // Only the first `buffered` rows are passed, so rows left from an earlier block are not summed
  // again and the block needs no clearing.
  pairs.kernel(pairs.block.data(), pairs.buffered, pairs.width, pairs.products.data());
  pairs.rows += static_cast<int64_t>(pairs.buffered);
  pairs.buffered = 0;
}

}  // namespace

size_t masked_row_pairs_bytes(size_t columns) {
  if (columns > kMaskedPairMaxColumns) return 0;
  const size_t width = padded_comoment_width(3 * columns);
  return (kMaskedPairBlockRows * width + width * width + columns) * sizeof(double) + columns;
}

void reset_masked_row_pairs(MaskedRowPairs& pairs, size_t columns) {
  pairs.columns = columns;
  pairs.width = padded_comoment_width(3 * columns);
  pairs.buffered = 0;
  pairs.rows = 0;
  pairs.refs.assign(columns, 0.0);
  pairs.has_ref.assign(columns, 0);
  // The padding past the parts stays zero: the kernel sums it too.
  pairs.block.assign(kMaskedPairBlockRows * pairs.width, 0.0);
  pairs.products.assign(pairs.width * pairs.width, 0.0);
  pairs.kernel = select_comoment_kernel();
}

void add_masked_row(MaskedRowPairs& pairs, const double* numbers, const uint8_t* gave_number) {
  const size_t columns = pairs.columns;
  const RowParts parts = parts_of(pairs);
  double* row = pairs.block.data() + pairs.buffered * pairs.width;
  for (size_t c = 0; c < columns; ++c) {
    const bool given = gave_number[c] != 0;
    // The reference is set before the difference is taken: a column giving 100 and then 103 stores
    // 0 and 3, with squares 0 and 9.
    if (given && pairs.has_ref[c] == 0) [[unlikely]] {
      pairs.refs[c] = numbers[c];
      pairs.has_ref[c] = 1;
    }
    // Selected, not multiplied by the mask: a cell that gave no number may
    // hold anything, NaN included.
    const double d = given ? numbers[c] - pairs.refs[c] : 0.0;
    row[c] = d;
    row[parts.squares + c] = d * d;
    row[parts.masks + c] = given ? 1.0 : 0.0;
  }
  if (++pairs.buffered == kMaskedPairBlockRows) sum_buffered(pairs);
}

void flush_masked_rows(MaskedRowPairs& pairs, PairTable& table) {
  sum_buffered(pairs);
  if (pairs.rows == 0) return;
  const size_t columns = pairs.columns;
  const size_t width = pairs.width;
  const RowParts parts = parts_of(pairs);
  const double* p = pairs.products.data();
  // The product of entries i <= j of a row is at p[i * width + j].
  const auto at = [&](size_t i, size_t j) { return p[i * width + j]; };
  for (size_t a = 0; a < columns; ++a) {
    for (size_t b = a + 1; b < columns; ++b) {
      PairAccumulator sums;
      sums.count = static_cast<int64_t>(at(parts.masks + a, parts.masks + b));
      if (sums.count == 0) continue;
      sums.ref_x = pairs.refs[a];
      sums.ref_y = pairs.refs[b];
      // The smaller index goes first, as only the upper triangle is used: b is below `columns`,
      // and every mask entry lies at 2 * columns or beyond.
      sums.sum_x = at(a, parts.masks + b);
      sums.sum_y = at(b, parts.masks + a);
      sums.sum_xy = at(a, b);
      sums.sum_xx = at(parts.squares + a, parts.masks + b);
      sums.sum_yy = at(parts.squares + b, parts.masks + a);
      merge_pair(table.at(a, b), sums);
    }
  }
  // The kernel adds to what the products hold, so without this the next flush would merge these
  // records twice.
  std::fill(pairs.products.begin(), pairs.products.end(), 0.0);
  pairs.rows = 0;
}

}  // namespace quarn
