// Eight values at a time: the truncating conversion to int64 and fmix64 in
// 64-bit lanes (both need AVX-512DQ). The values are exact integers within
// 2^53, where the conversion is exact, as the scalar cast is. Compiled for
// AVX-512F and DQ per function; only called after the processor reported
// both.
#include "core/stats/integer_key_hashes.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include "core/stats/fmix64_lanes_avx512.hpp"
#include "core/stats/frequent_values.hpp"

namespace quarn {

namespace {

// Every lane: the zero-masking forms, whose unmasked twins leave GCC
// warning of an undefined register they never read.
constexpr __mmask8 kAll = 0xFF;

}  // namespace

__attribute__((target("avx512f,avx512dq"))) void hash_integer_keys_avx512(const double* xs,
                                                                          size_t n,
                                                                          uint64_t* hashes) {
  const __m512i salt = _mm512_set1_epi64(static_cast<int64_t>(frequent_detail::kIntegerSalt));
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512i bits = _mm512_maskz_cvttpd_epi64(kAll, _mm512_loadu_pd(xs + i));
    _mm512_storeu_si512(hashes + i, fmix64_lanes(_mm512_xor_si512(bits, salt)));
  }
  hash_integer_keys_scalar(xs + i, n - i, hashes + i);
}

}  // namespace quarn

#else

namespace quarn {
void hash_integer_keys_avx512(const double* xs, size_t n, uint64_t* hashes) {
  hash_integer_keys_scalar(xs, n, hashes);
}
}  // namespace quarn

#endif
