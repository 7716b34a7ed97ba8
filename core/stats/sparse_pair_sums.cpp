/*
 * Copies the pair table's accumulators into flat per-field arrays and back, and adds records to
 * those arrays one pair at a time. Reset comes first and sizes the arrays, load fills them, the
 * selected kernel adds records, and store writes back. Reset clears the numeric flags, so no
 * record counts until the caller sets them.
 */
#include "core/stats/sparse_pair_sums.hpp"

#include <algorithm>

#include "core/platform/cpu_features.hpp"
#include "core/platform/kernel_choice.hpp"

namespace quarn {

void reset_sparse_pair_sums(SparsePairSums& sums, size_t columns) {
  sums.columns = columns;
  sums.stride = sparse_pair_stride(columns);
  // With 10 columns the stride is 16, so each field holds 160 cells and pair (2, 5) sits at 2 * 16
  // + 5 = 37.
  const size_t cells = columns * sums.stride;
  sums.numeric.assign(sums.stride, 0);
  sums.count.assign(cells, 0);
  for (AlignedFields<double>* field : {&sums.ref_x, &sums.ref_y, &sums.sum_x, &sums.sum_y,
                                       &sums.sum_xy, &sums.sum_xx, &sums.sum_yy}) {
    field->assign(cells, 0.0);
  }
}

void load_sparse_pair_sums(SparsePairSums& sums, const PairTable& table) {
  for (size_t a = 0; a < sums.columns; ++a) {
    // Only cells right of the diagonal carry pairs; the others, padding included, keep their zeros
    // from the reset.
    for (size_t c = a + 1; c < sums.columns; ++c) {
      const PairAccumulator& pair = table.at(a, c);
      const size_t k = a * sums.stride + c;
      sums.count[k] = pair.count;
      sums.ref_x[k] = pair.ref_x;
      sums.ref_y[k] = pair.ref_y;
      sums.sum_x[k] = pair.sum_x;
      sums.sum_y[k] = pair.sum_y;
      sums.sum_xy[k] = pair.sum_xy;
      sums.sum_xx[k] = pair.sum_xx;
      sums.sum_yy[k] = pair.sum_yy;
    }
  }
}

// Overwrites the table's pairs instead of adding to them, so sums not loaded first would erase
// what it held.
void store_sparse_pair_sums(const SparsePairSums& sums, PairTable& table) {
  for (size_t a = 0; a < sums.columns; ++a) {
    for (size_t c = a + 1; c < sums.columns; ++c) {
      PairAccumulator& pair = table.at(a, c);
      const size_t k = a * sums.stride + c;
      pair.count = sums.count[k];
      pair.ref_x = sums.ref_x[k];
      pair.ref_y = sums.ref_y[k];
      pair.sum_x = sums.sum_x[k];
      pair.sum_y = sums.sum_y[k];
      pair.sum_xy = sums.sum_xy[k];
      pair.sum_xx = sums.sum_xx[k];
      pair.sum_yy = sums.sum_yy[k];
    }
  }
}

void add_sparse_record_scalar(SparsePairSums& sums, const double* values, const uint8_t* given) {
  const size_t columns = sums.columns;
  const uint8_t* numeric = sums.numeric.data();
  for (size_t a = 0; a < columns; ++a) {
    if ((given[a] & numeric[a]) == 0) continue;
    const double x = values[a];
    const size_t row = a * sums.stride;
    for (size_t c = a + 1; c < columns; ++c) {
      if ((given[c] & numeric[c]) == 0) continue;
      const double y = values[c];
      const size_t k = row + c;
      // PairAccumulator::add_pair on the fields of pair k.
      if (sums.count[k] == 0) {
        sums.ref_x[k] = x;
        sums.ref_y[k] = y;
      }
      // Must follow the test above, which takes a zero count as an unset reference. For x values 5
      // then 8, ref_x stays 5 and sum_x is 0, then 3.
      ++sums.count[k];
      const double dx = x - sums.ref_x[k];
      const double dy = y - sums.ref_y[k];
      sums.sum_x[k] += dx;
      sums.sum_y[k] += dy;
      sums.sum_xy[k] += dx * dy;
      sums.sum_xx[k] += dx * dx;
      sums.sum_yy[k] += dy * dy;
    }
  }
}

SparsePairKernel select_sparse_pair_kernel() {
  return preferred_variant(supported_sparse_pair_kernels()).kernel;
}

std::vector<SparsePairKernelVariant> supported_sparse_pair_kernels() {
  std::vector<SparsePairKernelVariant> variants = {{"scalar", add_sparse_record_scalar}};
  if (cpu_has_avx2()) variants.push_back({"avx2", add_sparse_record_avx2});
  // Listed last because the last supported variant is preferred.
  if (cpu_has_avx512f()) variants.push_back({"avx512", add_sparse_record_avx512});
  return variants;
}

}  // namespace quarn
