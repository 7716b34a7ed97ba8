// Eight values at a time: every test is one compare into a mask register,
// counted by its set bits. The same tests as the portable variant, so the
// same counts. Compiled for AVX-512F per function; only called after the
// processor reported it.
#include "core/stats/number_block_counts.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <bit>
#include <limits>

namespace quarn {

__attribute__((target("avx512f"))) NumberBlockCounts count_block_numbers_avx512(const double* xs,
                                                                                size_t n) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const __m512d zero = _mm512_setzero_pd();
  const __m512d inf = _mm512_set1_pd(kInf);
  const __m512d minus_inf = _mm512_set1_pd(-kInf);
  const __m512d two_to_52 = _mm512_set1_pd(4503599627370496.0);
  const __m512d two_to_53 = _mm512_set1_pd(9007199254740992.0);
  int64_t zeros = 0, below = 0, positive = 0, negative = 0, nan = 0, fractional = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512d x = _mm512_loadu_pd(xs + i);
    const __m512d magnitude = _mm512_abs_pd(x);
    const __m512d rounded = _mm512_sub_pd(_mm512_add_pd(magnitude, two_to_52), two_to_52);
    const __mmask8 whole = _mm512_cmp_pd_mask(magnitude, two_to_52, _CMP_GE_OQ) |
                           _mm512_cmp_pd_mask(rounded, magnitude, _CMP_EQ_OQ);
    const __mmask8 finite = _mm512_cmp_pd_mask(magnitude, inf, _CMP_LT_OQ);
    const __mmask8 integer = whole & _mm512_cmp_pd_mask(magnitude, two_to_53, _CMP_LT_OQ);
    zeros += std::popcount(static_cast<unsigned>(_mm512_cmp_pd_mask(x, zero, _CMP_EQ_OQ)));
    below += std::popcount(static_cast<unsigned>(_mm512_cmp_pd_mask(x, zero, _CMP_LT_OQ)));
    positive += std::popcount(static_cast<unsigned>(_mm512_cmp_pd_mask(x, inf, _CMP_EQ_OQ)));
    negative += std::popcount(static_cast<unsigned>(_mm512_cmp_pd_mask(x, minus_inf, _CMP_EQ_OQ)));
    nan += std::popcount(static_cast<unsigned>(_mm512_cmp_pd_mask(x, x, _CMP_UNORD_Q)));
    fractional += std::popcount(static_cast<unsigned>(finite & static_cast<__mmask8>(~integer)));
  }
  NumberBlockCounts counts;
  counts.zeros = zeros;
  counts.positive_infinities = positive;
  counts.negative_infinities = negative;
  counts.negatives = below - negative;
  counts.not_a_number = nan;
  counts.fractional = fractional;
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
