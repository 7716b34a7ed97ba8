// Eight values at a time: every test is one compare into a mask register,
// counted in the lanes of a vector by a masked add (moving every mask to a
// general register to count its bits cost more than the compares), and the
// lanes are summed once at the end. Infinities and NaN are counted
// together; only a block that holds any takes a second pass that tells
// them apart.
// The same tests as the portable variant, so the same counts. Compiled for
// AVX-512F per function; only called after the processor reported it.
#include "core/stats/number_block_counts.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <limits>

#include "core/stats/lane_sum_avx512.hpp"

namespace quarn {

namespace {

// Every lane: the zero-masking forms, whose unmasked twins leave GCC
// warning of an undefined register they never read.
constexpr __mmask8 kAll = 0xFF;

}  // namespace

__attribute__((target("avx512f"))) NumberBlockCounts count_block_numbers_avx512(const double* xs,
                                                                                size_t n) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const __m512d zero = _mm512_setzero_pd();
  const __m512d inf = _mm512_set1_pd(kInf);
  const __m512d two_to_53 = _mm512_set1_pd(9007199254740992.0);
  const __m512i one = _mm512_set1_epi64(1);
  __m512i zeros = _mm512_setzero_si512(), below = zeros, fractional = zeros, odd = zeros;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512d x = _mm512_loadu_pd(xs + i);
    const __m512d magnitude = _mm512_abs_pd(x);
    // Rounding to the nearest integer leaves exactly the integers as they
    // were (from 2^52 on every double is one); NaN never compares equal.
    const __m512d rounded =
        _mm512_maskz_roundscale_pd(kAll, x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __mmask8 finite = _mm512_cmp_pd_mask(magnitude, inf, _CMP_LT_OQ);
    const __mmask8 integer = _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(rounded, x, _CMP_EQ_OQ),
                                                     magnitude, two_to_53, _CMP_LT_OQ);
    zeros = _mm512_mask_add_epi64(zeros, _mm512_cmp_pd_mask(x, zero, _CMP_EQ_OQ), zeros, one);
    below = _mm512_mask_add_epi64(below, _mm512_cmp_pd_mask(x, zero, _CMP_LT_OQ), below, one);
    fractional = _mm512_mask_add_epi64(fractional, static_cast<__mmask8>(finite & ~integer),
                                       fractional, one);
    // Infinities and NaN, rare, are only counted apart, below.
    odd = _mm512_mask_add_epi64(odd, static_cast<__mmask8>(~finite), odd, one);
  }
  NumberBlockCounts counts;
  counts.zeros = sum_of_lanes(zeros);
  counts.negatives = sum_of_lanes(below);
  counts.fractional = sum_of_lanes(fractional);
  if (sum_of_lanes(odd) > 0) {
    const __m512d minus_inf = _mm512_set1_pd(-kInf);
    __m512i positive = _mm512_setzero_si512(), negative = positive, nan = positive;
    for (size_t k = 0; k < i; k += 8) {
      const __m512d x = _mm512_loadu_pd(xs + k);
      positive =
          _mm512_mask_add_epi64(positive, _mm512_cmp_pd_mask(x, inf, _CMP_EQ_OQ), positive, one);
      negative = _mm512_mask_add_epi64(negative, _mm512_cmp_pd_mask(x, minus_inf, _CMP_EQ_OQ),
                                       negative, one);
      nan = _mm512_mask_add_epi64(nan, _mm512_cmp_pd_mask(x, x, _CMP_UNORD_Q), nan, one);
    }
    counts.positive_infinities = sum_of_lanes(positive);
    counts.negative_infinities = sum_of_lanes(negative);
    counts.not_a_number = sum_of_lanes(nan);
  }
  // Below zero counted -infinity too.
  counts.negatives -= counts.negative_infinities;
  count_numbers_one_by_one(xs, i, n, counts);
  return counts;
}

}  // namespace quarn

#else

namespace quarn {
NumberBlockCounts count_block_numbers_avx512(const double* xs, size_t n) {
  return count_block_numbers_scalar(xs, n);
}
}  // namespace quarn

#endif
