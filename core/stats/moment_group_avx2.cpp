// Four lanes, one partial sum each: the scalar kernel's roundings in the same
// order. Compiled for AVX2 without FMA, so that no product and sum are
// fused; only called after the processor reported AVX2.
#include "core/stats/moment_group.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

namespace quarn {

namespace {

__attribute__((target("avx2"))) inline double combined(__m256d partials) {
  alignas(32) double p[4];
  _mm256_store_pd(p, partials);
  return (p[0] + p[1]) + (p[2] + p[3]);
}

}  // namespace

__attribute__((target("avx2"))) bool moment_group_avx2(const double* xs, double shift,
                                                       double inverse_scale, double shifted_mean,
                                                       double limit, MomentGroupSums& out) {
  const __m256d vshift = _mm256_set1_pd(shift);
  const __m256d vinverse = _mm256_set1_pd(inverse_scale);
  const __m256d vmean = _mm256_set1_pd(shifted_mean);
  const __m256d vlimit = _mm256_set1_pd(limit);
  const __m256d sign = _mm256_set1_pd(-0.0);
  __m256d y[4];
  __m256d fits = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  for (int q = 0; q < 4; ++q) {
    y[q] = _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(xs + 4 * q), vshift), vinverse);
    const __m256d distance = _mm256_andnot_pd(sign, _mm256_sub_pd(y[q], vmean));
    // Ordered: a NaN distance (an infinite or NaN value) does not fit.
    fits = _mm256_and_pd(fits, _mm256_cmp_pd(distance, vlimit, _CMP_LE_OQ));
  }
  if (_mm256_movemask_pd(fits) != 0xF) return false;
  __m256d sum = _mm256_setzero_pd();
  for (int q = 0; q < 4; ++q) sum = _mm256_add_pd(sum, y[q]);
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
  out.mean = mean;
  out.m2 = combined(s2);
  out.m3 = combined(s3);
  out.m4 = combined(s4);
  return true;
}

}  // namespace quarn

#else

namespace quarn {
bool moment_group_avx2(const double* xs, double shift, double inverse_scale, double shifted_mean,
                       double limit, MomentGroupSums& out) {
  return moment_group_scalar(xs, shift, inverse_scale, shifted_mean, limit, out);
}
}  // namespace quarn

#endif
