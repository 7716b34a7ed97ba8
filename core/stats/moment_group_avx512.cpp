// Two groups side by side, four lanes each, one partial sum per lane: the
// scalar kernel's roundings in the same order. The arithmetic is written
// with the rounding-mode forms of the intrinsics, which the compiler never
// fuses into multiply-adds (AVX-512 has them, and plain vector arithmetic
// may be contracted into them). Compiled for AVX-512F per function; only
// called after the processor reported it.
#include "core/stats/moment_group.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <limits>

namespace quarn {

namespace {

constexpr int kRound = _MM_FROUND_CUR_DIRECTION;
// Every lane: the zero-masking forms, whose unmasked twins leave GCC
// warning of an undefined register they never read.
constexpr __mmask8 kAll = 0xFF;

__attribute__((target("avx512f"))) inline __m512d add(__m512d a, __m512d b) {
  return _mm512_maskz_add_round_pd(kAll, a, b, kRound);
}
__attribute__((target("avx512f"))) inline __m512d sub(__m512d a, __m512d b) {
  return _mm512_maskz_sub_round_pd(kAll, a, b, kRound);
}
__attribute__((target("avx512f"))) inline __m512d mul(__m512d a, __m512d b) {
  return _mm512_maskz_mul_round_pd(kAll, a, b, kRound);
}

// Each group's partials combined as (p0 + p1) + (p2 + p3), in lanes 0 and 4
// (and, the additions being commutative, in every lane of its half).
__attribute__((target("avx512f"))) inline __m512d combined(__m512d partials) {
  const __m512d pairs = add(partials, _mm512_maskz_permute_pd(kAll, partials, 0x55));
  return add(pairs, _mm512_maskz_shuffle_f64x2(kAll, pairs, pairs, _MM_SHUFFLE(2, 3, 0, 1)));
}

// Four values of each group: xs[offset..+4) of the first, the same of the
// second, 16 values further on.
__attribute__((target("avx512f"))) inline __m512d load_pair(const double* xs) {
  return _mm512_maskz_insertf64x4(kAll, _mm512_castpd256_pd512(_mm256_loadu_pd(xs)),
                                  _mm256_loadu_pd(xs + kMomentGroupSize), 1);
}

}  // namespace

__attribute__((target("avx512f"))) void moment_groups_avx512(const double* xs, size_t groups,
                                                             double shift, double inverse_scale,
                                                             MomentGroupSums* out) {
  const __m512d vshift = _mm512_set1_pd(shift);
  const __m512d vinverse = _mm512_set1_pd(inverse_scale);
  const __m512d inf = _mm512_set1_pd(std::numeric_limits<double>::infinity());
  const __m512d sixteenth = _mm512_set1_pd(1.0 / kMomentGroupSize);
  const __m512i group_first = _mm512_set_epi64(4, 4, 4, 4, 0, 0, 0, 0);
  size_t g = 0;
  for (; g + 2 <= groups; g += 2, xs += 2 * kMomentGroupSize) {
    __m512d x[4], y[4];
    __mmask8 finite = 0xFF;
    for (int q = 0; q < 4; ++q) {
      x[q] = load_pair(xs + 4 * q);
      y[q] = mul(sub(x[q], vshift), vinverse);
      // Ordered: a NaN is not below infinity.
      finite &= _mm512_cmp_pd_mask(_mm512_abs_pd(y[q]), inf, _CMP_LT_OQ);
    }
    __m512d lo = _mm512_maskz_min_pd(kAll, _mm512_maskz_min_pd(kAll, x[0], x[1]),
                                     _mm512_maskz_min_pd(kAll, x[2], x[3]));
    __m512d hi = _mm512_maskz_max_pd(kAll, _mm512_maskz_max_pd(kAll, x[0], x[1]),
                                     _mm512_maskz_max_pd(kAll, x[2], x[3]));
    lo = _mm512_maskz_min_pd(kAll, lo, _mm512_maskz_permute_pd(kAll, lo, 0x55));
    lo = _mm512_maskz_min_pd(kAll, lo,
                             _mm512_maskz_shuffle_f64x2(kAll, lo, lo, _MM_SHUFFLE(2, 3, 0, 1)));
    hi = _mm512_maskz_max_pd(kAll, hi, _mm512_maskz_permute_pd(kAll, hi, 0x55));
    hi = _mm512_maskz_max_pd(kAll, hi,
                             _mm512_maskz_shuffle_f64x2(kAll, hi, hi, _MM_SHUFFLE(2, 3, 0, 1)));
    __m512d sum = _mm512_setzero_pd();
    for (int q = 0; q < 4; ++q) sum = add(sum, y[q]);
    const __m512d mean = mul(combined(sum), sixteenth);
    const __m512d group_mean = _mm512_maskz_permutexvar_pd(kAll, group_first, mean);
    __m512d s2 = _mm512_setzero_pd(), s3 = _mm512_setzero_pd(), s4 = _mm512_setzero_pd();
    for (int q = 0; q < 4; ++q) {
      const __m512d d = sub(y[q], group_mean);
      const __m512d d2 = mul(d, d);
      s2 = add(s2, d2);
      s3 = add(s3, mul(d2, d));
      s4 = add(s4, mul(d2, d2));
    }
    alignas(64) double m[8], c2[8], c3[8], c4[8], l[8], h[8];
    _mm512_store_pd(m, mean);
    _mm512_store_pd(c2, combined(s2));
    _mm512_store_pd(c3, combined(s3));
    _mm512_store_pd(c4, combined(s4));
    _mm512_store_pd(l, lo);
    _mm512_store_pd(h, hi);
    for (int half = 0; half < 2; ++half) {
      MomentGroupSums& sums = out[g + static_cast<size_t>(half)];
      const int lane = 4 * half;
      sums.mean = m[lane];
      sums.m2 = c2[lane];
      sums.m3 = c3[lane];
      sums.m4 = c4[lane];
      sums.lowest = l[lane];
      sums.highest = h[lane];
      sums.finite = ((finite >> lane) & 0xF) == 0xF;
    }
  }
  if (g < groups) moment_groups_scalar(xs, groups - g, shift, inverse_scale, out + g);
}

}  // namespace quarn

#else

namespace quarn {
void moment_groups_avx512(const double* xs, size_t groups, double shift, double inverse_scale,
                          MomentGroupSums* out) {
  moment_groups_scalar(xs, groups, shift, inverse_scale, out);
}
}  // namespace quarn

#endif
