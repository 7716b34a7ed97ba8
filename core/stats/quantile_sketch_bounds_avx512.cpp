// Eight lanes of AVX-512: vminpd and vmaxpd are the step per value itself
// (the first operand where it compares below, or above, else the second),
// and one compare into a mask register per vector flags a NaN or an
// infinity. Two pairs of accumulators, so that consecutive vectors do not
// wait for each other. Compiled for AVX-512F per function; only called
// after the processor reported it.
#include "core/stats/quantile_sketch_bounds.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <limits>

namespace quarn {

namespace {

// The zero-masking forms with every lane selected: the same instructions,
// but GCC 12's unmasked forms start from an undefined vector it then warns
// about as maybe uninitialised.
constexpr __mmask8 kAll = 0xFF;

}  // namespace

__attribute__((target("avx512f"))) bool fold_sketch_bounds_avx512(const double* xs, size_t n,
                                                                  double& lo, double& hi) {
  const __m512d inf = _mm512_set1_pd(std::numeric_limits<double>::infinity());
  __m512d lo_a = _mm512_set1_pd(lo), lo_b = lo_a;
  __m512d hi_a = _mm512_set1_pd(hi), hi_b = hi_a;
  __mmask8 not_finite = 0;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512d x = _mm512_loadu_pd(xs + i);
    const __m512d y = _mm512_loadu_pd(xs + i + 8);
    lo_a = _mm512_maskz_min_pd(kAll, x, lo_a);
    hi_a = _mm512_maskz_max_pd(kAll, x, hi_a);
    lo_b = _mm512_maskz_min_pd(kAll, y, lo_b);
    hi_b = _mm512_maskz_max_pd(kAll, y, hi_b);
    // Not below infinity in magnitude: an infinity or a NaN.
    not_finite =
        static_cast<__mmask8>(not_finite | _mm512_cmp_pd_mask(_mm512_abs_pd(x), inf, _CMP_NLT_UQ) |
                              _mm512_cmp_pd_mask(_mm512_abs_pd(y), inf, _CMP_NLT_UQ));
  }
  for (; i < n; i += 8) {
    // The last values under a mask: lanes past the end keep their bounds.
    const size_t left = n - i;
    const auto mask = static_cast<__mmask8>(left >= 8 ? 0xFF : (1u << left) - 1);
    const __m512d x = _mm512_maskz_loadu_pd(mask, xs + i);
    lo_a = _mm512_mask_min_pd(lo_a, mask, x, lo_a);
    hi_a = _mm512_mask_max_pd(hi_a, mask, x, hi_a);
    not_finite = static_cast<__mmask8>(
        not_finite | _mm512_mask_cmp_pd_mask(mask, _mm512_abs_pd(x), inf, _CMP_NLT_UQ));
  }
  if (not_finite != 0) return false;
  lo_a = _mm512_maskz_min_pd(kAll, lo_b, lo_a);
  hi_a = _mm512_maskz_max_pd(kAll, hi_b, hi_a);
  alignas(64) double lows[8], highs[8];
  _mm512_store_pd(lows, lo_a);
  _mm512_store_pd(highs, hi_a);
  double new_lo = lows[0], new_hi = highs[0];
  for (int k = 1; k < 8; ++k) {
    new_lo = lows[k] < new_lo ? lows[k] : new_lo;
    new_hi = highs[k] > new_hi ? highs[k] : new_hi;
  }
  lo = settle_zero_bound(new_lo, lo, xs, n);
  hi = settle_zero_bound(new_hi, hi, xs, n);
  return true;
}

}  // namespace quarn

#else

namespace quarn {

bool fold_sketch_bounds_avx512(const double* xs, size_t n, double& lo, double& hi) {
  return fold_sketch_bounds_scalar(xs, n, lo, hi);
}

}  // namespace quarn

#endif
