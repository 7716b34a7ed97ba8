// Eight hashes at a time: the index by a shift, rho by the lanes' leading
// zero count (AVX-512CD), both narrowed to their stores. Compiled for
// AVX-512F and CD per function; only called after the processor reported
// both.
#include "core/stats/sketch_register_picks.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include "core/stats/distinct_sketch.hpp"

namespace quarn {

namespace {

// Every lane: the zero-masking forms, whose unmasked twins leave GCC
// warning of an undefined register they never read.
constexpr __mmask8 kAll = 0xFF;

}  // namespace

__attribute__((target("avx512f,avx512cd"))) void sketch_picks_avx512(const uint64_t* hashes,
                                                                     size_t n, uint16_t* indexes,
                                                                     uint8_t* rhos) {
  const __m512i stop_bits = _mm512_set1_epi64((int64_t{1} << kSketchPrecision) - 1);
  const __m512i one = _mm512_set1_epi64(1);
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m512i h = _mm512_loadu_si512(hashes + k);
    const __m512i index = _mm512_maskz_srli_epi64(kAll, h, 64 - kSketchPrecision);
    const __m512i w =
        _mm512_or_si512(_mm512_maskz_slli_epi64(kAll, h, kSketchPrecision), stop_bits);
    const __m512i rho = _mm512_add_epi64(_mm512_maskz_lzcnt_epi64(kAll, w), one);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(indexes + k),
                     _mm512_maskz_cvtepi64_epi16(kAll, index));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rhos + k), _mm512_maskz_cvtepi64_epi8(kAll, rho));
  }
  if (k < n) sketch_picks_scalar(hashes + k, n - k, indexes + k, rhos + k);
}

}  // namespace quarn

#else

namespace quarn {
void sketch_picks_avx512(const uint64_t* hashes, size_t n, uint16_t* indexes, uint8_t* rhos) {
  sketch_picks_scalar(hashes, n, indexes, rhos);
}
}  // namespace quarn

#endif
