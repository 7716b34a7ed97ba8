// Eight values at a time: fmix64 in 64-bit lanes (the multiplies need
// AVX-512DQ), the finite values' hashes packed in order by a compress, and
// the records of the values that are not NaN updated under a mask. Compiled
// for AVX-512F and DQ per function; only called after the processor
// reported both.
#include "core/stats/number_run_hashes.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <bit>
#include <limits>

#include "core/stats/fmix64_lanes_avx512.hpp"

namespace quarn {

namespace {

// Every lane: the zero-masking forms, whose unmasked twins leave GCC
// warning of an undefined register they never read.
constexpr __mmask8 kAll = 0xFF;

}  // namespace

__attribute__((target("avx512f,avx512dq"))) size_t hash_number_run_avx512(const double* xs,
                                                                          size_t n,
                                                                          uint64_t* finite_hashes,
                                                                          uint64_t* records) {
  const __m512d zero = _mm512_setzero_pd();
  const __m512d inf = _mm512_set1_pd(std::numeric_limits<double>::infinity());
  const __m512i record_factor = _mm512_set1_epi64(static_cast<int64_t>(0xc2b2ae3d27d4eb4fULL));
  size_t finite = 0;
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m512d x = _mm512_loadu_pd(xs + k);
    // 0 and -0 are one value: a zero hashes as the bits of 0.
    const __mmask8 nonzero = _mm512_cmp_pd_mask(x, zero, _CMP_NEQ_UQ);
    const __m512i hash = fmix64_lanes(_mm512_maskz_mov_epi64(nonzero, _mm512_castpd_si512(x)));
    const __mmask8 is_finite = _mm512_cmp_pd_mask(_mm512_abs_pd(x), inf, _CMP_LT_OQ);
    // The whole register is stored, the packed hashes first: finite <= k,
    // so the lanes past them stay within the n slots the caller gave.
    _mm512_storeu_si512(finite_hashes + finite, _mm512_maskz_compress_epi64(is_finite, hash));
    finite += static_cast<size_t>(std::popcount(static_cast<unsigned>(is_finite)));
    if (records != nullptr) {
      const __mmask8 not_nan = _mm512_cmp_pd_mask(x, x, _CMP_ORD_Q);
      const __m512i row = _mm512_loadu_si512(records + k);
      const __m512i folded = _mm512_maskz_rol_epi64(
          kAll, _mm512_mullo_epi64(_mm512_xor_si512(row, hash), record_factor), 29);
      _mm512_mask_storeu_epi64(records + k, not_nan, folded);
    }
  }
  if (k < n) {
    finite += hash_number_run_scalar(xs + k, n - k, finite_hashes + finite,
                                     records == nullptr ? nullptr : records + k);
  }
  return finite;
}

// An int64 whose double holds it exactly hashes as that double; the rare
// group of eight with one that does not (beyond 2^53, or 2^63 itself) is
// left to the portable variant.
__attribute__((target("avx512f,avx512dq"))) void hash_integer_run_avx512(const int64_t* vs,
                                                                         size_t n, double* values,
                                                                         uint64_t* hashes,
                                                                         uint64_t* records) {
  const __m512d two_to_63 = _mm512_set1_pd(9223372036854775808.0);
  const __m512i record_factor = _mm512_set1_epi64(static_cast<int64_t>(0xc2b2ae3d27d4eb4fULL));
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m512i v = _mm512_loadu_si512(vs + k);
    const __m512d x = _mm512_cvtepi64_pd(v);
    const __mmask8 exact = _mm512_cmp_pd_mask(x, two_to_63, _CMP_LT_OQ) &
                           _mm512_cmpeq_epi64_mask(_mm512_cvttpd_epi64(x), v);
    if (exact != kAll) {
      hash_integer_run_scalar(vs + k, 8, values + k, hashes + k,
                              records == nullptr ? nullptr : records + k);
      continue;
    }
    // An integer's double is never -0, so no zero needs its sign cleared.
    const __m512i hash = fmix64_lanes(_mm512_castpd_si512(x));
    _mm512_storeu_pd(values + k, x);
    _mm512_storeu_si512(hashes + k, hash);
    if (records != nullptr) {
      const __m512i row = _mm512_loadu_si512(records + k);
      _mm512_storeu_si512(
          records + k,
          _mm512_maskz_rol_epi64(
              kAll, _mm512_mullo_epi64(_mm512_xor_si512(row, hash), record_factor), 29));
    }
  }
  if (k < n) {
    hash_integer_run_scalar(vs + k, n - k, values + k, hashes + k,
                            records == nullptr ? nullptr : records + k);
  }
}

}  // namespace quarn

#else

namespace quarn {
size_t hash_number_run_avx512(const double* xs, size_t n, uint64_t* finite_hashes,
                              uint64_t* records) {
  return hash_number_run_scalar(xs, n, finite_hashes, records);
}
void hash_integer_run_avx512(const int64_t* vs, size_t n, double* values, uint64_t* hashes,
                             uint64_t* records) {
  hash_integer_run_scalar(vs, n, values, hashes, records);
}
}  // namespace quarn

#endif
