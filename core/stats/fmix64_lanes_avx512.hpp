// fmix64 (distinct_sketch.hpp) in the eight 64-bit lanes of a vector, for
// the AVX-512 kernels that hash numbers as hash_number does. Include only
// from files whose functions are compiled for AVX-512F and DQ (the
// multiplies need DQ) and run after the processor reported both.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>

namespace quarn {

__attribute__((target("avx512f,avx512dq"))) inline __m512i fmix64_lanes(__m512i h) {
  // The zero-masking shifts: their unmasked twins leave GCC warning of an
  // undefined register they never read.
  constexpr __mmask8 kAllLanes = 0xFF;
  h = _mm512_xor_si512(h, _mm512_maskz_srli_epi64(kAllLanes, h, 33));
  h = _mm512_mullo_epi64(h, _mm512_set1_epi64(static_cast<int64_t>(0xff51afd7ed558ccdULL)));
  h = _mm512_xor_si512(h, _mm512_maskz_srli_epi64(kAllLanes, h, 33));
  h = _mm512_mullo_epi64(h, _mm512_set1_epi64(static_cast<int64_t>(0xc4ceb9fe1a85ec53ULL)));
  return _mm512_xor_si512(h, _mm512_maskz_srli_epi64(kAllLanes, h, 33));
}

}  // namespace quarn

#endif
