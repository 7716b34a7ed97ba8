// Four lanes, one partial sum each: the scalar kernel's roundings in the same
// order. Compiled for AVX2 without FMA, so that no product and sum are
// fused; only called after the processor reported AVX2.
#include "core/stats/moment_group.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <limits>

namespace quarn {

namespace {

// Floating-point addition is not associative, so adding the lanes in another grouping could change
// the last bits.
__attribute__((target("avx2"))) inline double combined(__m256d partials) {
  alignas(32) double p[4];
  _mm256_store_pd(p, partials);
  return (p[0] + p[1]) + (p[2] + p[3]);
}

}  // namespace

// Each group takes two passes over its 16 values, the first for the mean and the second for the
// powers of the differences from it. The central sums are not divided by the count: on a unit with
// shift 0 and scale 1, values alternating 1 and 3 have mean 2 and give m2 = 16, m3 = 0 and m4 =
// 16.
__attribute__((target("avx2"))) void moment_groups_avx2(const double* xs, size_t groups,
                                                        double shift, double inverse_scale,
                                                        MomentGroupSums* out) {
  const __m256d vshift = _mm256_set1_pd(shift);
  const __m256d vinverse = _mm256_set1_pd(inverse_scale);
  // Only the sign bit is set in -0.0, so the andnot below clears it and leaves the absolute value.
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d inf = _mm256_set1_pd(std::numeric_limits<double>::infinity());
  for (size_t g = 0; g < groups; ++g, xs += kMomentGroupSize) {
    __m256d x[4], y[4];
    __m256d finite = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    for (int q = 0; q < 4; ++q) {
      // Lane j loads values j, j + 4, j + 8 and j + 12 over the four steps, which makes it partial
      // j.
      x[q] = _mm256_loadu_pd(xs + 4 * q);
      y[q] = _mm256_mul_pd(_mm256_sub_pd(x[q], vshift), vinverse);
      // Ordered: a NaN is not below infinity.
      finite = _mm256_and_pd(finite, _mm256_cmp_pd(_mm256_andnot_pd(sign, y[q]), inf, _CMP_LT_OQ));
    }
    // The extremes come from the values as given, not from those put on the unit.
    const __m256d lo = _mm256_min_pd(_mm256_min_pd(x[0], x[1]), _mm256_min_pd(x[2], x[3]));
    const __m256d hi = _mm256_max_pd(_mm256_max_pd(x[0], x[1]), _mm256_max_pd(x[2], x[3]));
    __m256d sum = _mm256_setzero_pd();
    for (int q = 0; q < 4; ++q) sum = _mm256_add_pd(sum, y[q]);
    // 1/16 is a power of two and exact, so the product rounds as a division by 16 would.
    const double mean = combined(sum) * (1.0 / kMomentGroupSize);
    const __m256d vgroup_mean = _mm256_set1_pd(mean);
    __m256d s2 = _mm256_setzero_pd(), s3 = _mm256_setzero_pd(), s4 = _mm256_setzero_pd();
    for (int q = 0; q < 4; ++q) {
      const __m256d d = _mm256_sub_pd(y[q], vgroup_mean);
      const __m256d d2 = _mm256_mul_pd(d, d);
      s2 = _mm256_add_pd(s2, d2);
      s3 = _mm256_add_pd(s3, _mm256_mul_pd(d2, d));
      s4 = _mm256_add_pd(s4, _mm256_mul_pd(d2, d2));
    }
    alignas(32) double l[4], h[4];
    _mm256_store_pd(l, lo);
    _mm256_store_pd(h, hi);
    MomentGroupSums& sums = out[g];
    sums.mean = mean;
    sums.m2 = combined(s2);
    sums.m3 = combined(s3);
    sums.m4 = combined(s4);
    const double l01 = l[1] < l[0] ? l[1] : l[0], l23 = l[3] < l[2] ? l[3] : l[2];
    const double h01 = h[1] > h[0] ? h[1] : h[0], h23 = h[3] > h[2] ? h[3] : h[2];
    sums.lowest = l23 < l01 ? l23 : l01;
    sums.highest = h23 > h01 ? h23 : h01;
    // One bit per lane: 0xF means that all four lanes passed the test in all four steps.
    sums.finite = _mm256_movemask_pd(finite) == 0xF;
  }
}

}  // namespace quarn

#else

namespace quarn {
void moment_groups_avx2(const double* xs, size_t groups, double shift, double inverse_scale,
                        MomentGroupSums* out) {
  moment_groups_scalar(xs, groups, shift, inverse_scale, out);
}
}  // namespace quarn

#endif
