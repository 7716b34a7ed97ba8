// Four pairs (a, c..c+3) of a record per step: the record's values of the
// four later columns are one load, each of the pairs' fields one aligned
// load and store, and the pairs whose later column gave no number keep
// their fields through a blend. Compiled for AVX2 alone, per function, so the compiler has no
// fused multiply-add to contract the products and sums into: each lane
// rounds exactly as add_pair does. Only called after the processor
// reported AVX2.
#include "core/stats/sparse_pair_sums.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstring>

namespace quarn {

namespace {

// Pairs per step; a row's length is a multiple of it (kSparsePairGroup).
constexpr size_t kLanes = 4;

__attribute__((target("avx2"))) inline void update_field(double* field, __m256d addend,
                                                         __m256d on) {
  const __m256d old = _mm256_load_pd(field);
  _mm256_store_pd(field, _mm256_blendv_pd(old, _mm256_add_pd(old, addend), on));
}

}  // namespace

__attribute__((target("avx2"))) void add_sparse_record_avx2(SparsePairSums& sums,
                                                            const double* values,
                                                            const uint8_t* given) {
  const size_t columns = sums.columns;
  const uint8_t* numeric = sums.numeric.data();
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lane_offsets = _mm256_setr_epi64x(0, 1, 2, 3);
  // The fields' addresses in locals: stores through double* could change a
  // vector's own pointer as far as the compiler knows, and would make it
  // load every address again after every store.
  int64_t* const count_field = sums.count.data();
  double* const ref_x_field = sums.ref_x.data();
  double* const ref_y_field = sums.ref_y.data();
  double* const sum_x_field = sums.sum_x.data();
  double* const sum_y_field = sums.sum_y.data();
  double* const sum_xy_field = sums.sum_xy.data();
  double* const sum_xx_field = sums.sum_xx.data();
  double* const sum_yy_field = sums.sum_yy.data();
  const size_t stride = sums.stride;
  for (size_t a = 0; a < columns; ++a) {
    if ((given[a] & numeric[a]) == 0) continue;
    const __m256d xs = _mm256_set1_pd(values[a]);
    const size_t row = a * stride;
    // Groups start on multiples of four (aligned fields); the pairs at or
    // left of the diagonal in the first one are masked out like the absent.
    const size_t first_group = (a + 1) / kLanes * kLanes;
    const __m256i diagonal = _mm256_set1_epi64x(static_cast<int64_t>(a));
    for (size_t c = first_group; c < stride; c += kLanes) {
      uint32_t given4 = 0;
      uint32_t numeric4 = 0;
      std::memcpy(&given4, given + c, 4);
      std::memcpy(&numeric4, numeric + c, 4);
      const uint32_t present4 = given4 & numeric4;
      if (present4 == 0) continue;
      // All ones in the lanes of the pairs this record adds to: a later
      // column that is numeric and gave a number.
      const __m256i later = _mm256_cmpgt_epi64(
          _mm256_add_epi64(_mm256_set1_epi64x(static_cast<int64_t>(c)), lane_offsets), diagonal);
      const __m256i on_bits = _mm256_and_si256(
          later, _mm256_cmpgt_epi64(
                     _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(static_cast<int>(present4))), zero));
      if (_mm256_testz_si256(on_bits, on_bits)) continue;
      const __m256d on = _mm256_castsi256_pd(on_bits);
      const size_t k = row + c;
      const __m256d ys = _mm256_loadu_pd(values + c);
      auto* count = reinterpret_cast<__m256i*>(count_field + k);
      const __m256i counts = _mm256_load_si256(count);
      // The first value of a pair sets its reference; after a pair's first
      // record the references are only read.
      const __m256i first_bits = _mm256_and_si256(on_bits, _mm256_cmpeq_epi64(counts, zero));
      __m256d ref_x = _mm256_load_pd(ref_x_field + k);
      __m256d ref_y = _mm256_load_pd(ref_y_field + k);
      if (!_mm256_testz_si256(first_bits, first_bits)) {
        const __m256d first = _mm256_castsi256_pd(first_bits);
        ref_x = _mm256_blendv_pd(ref_x, xs, first);
        ref_y = _mm256_blendv_pd(ref_y, ys, first);
        _mm256_store_pd(ref_x_field + k, ref_x);
        _mm256_store_pd(ref_y_field + k, ref_y);
      }
      // on_bits is -1 where a pair takes the record.
      _mm256_store_si256(count, _mm256_sub_epi64(counts, on_bits));
      const __m256d dx = _mm256_sub_pd(xs, ref_x);
      const __m256d dy = _mm256_sub_pd(ys, ref_y);
      update_field(sum_x_field + k, dx, on);
      update_field(sum_y_field + k, dy, on);
      update_field(sum_xy_field + k, _mm256_mul_pd(dx, dy), on);
      update_field(sum_xx_field + k, _mm256_mul_pd(dx, dx), on);
      update_field(sum_yy_field + k, _mm256_mul_pd(dy, dy), on);
    }
  }
}

}  // namespace quarn

#else

namespace quarn {
void add_sparse_record_avx2(SparsePairSums& sums, const double* values, const uint8_t* given) {
  add_sparse_record_scalar(sums, values, given);
}
}  // namespace quarn

#endif
