// AVX-512 VBMI2: the byte indices 0..63 compressed by the word in one
// instruction, then widened to 32 bits sixteen at a time and offset by the
// block's start. Compressed into a register, not to memory: the memory form
// is microcoded on some processors. Compiled for these extensions per
// function; only called after the processor reported them.
#include "core/csv/bit_positions.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <bit>

namespace quarn {

namespace {

// The masked forms with every lane on: the unmasked ones pass an undefined
// vector through, which GCC 12 reports as uninitialised.
constexpr __mmask16 kAllLanes = 0xFFFF;
constexpr __mmask8 kAllQuarters = 0xF;

// Indices 16 q .. 16 q + 15 of the compressed ones, as offsets from `base`.
template <int kQuarter>
__attribute__((target("avx512f"))) inline void store_quarter(__m512i packed, __m512i base,
                                                             uint32_t* to) {
  const __m128i bytes = _mm512_maskz_extracti32x4_epi32(kAllQuarters, packed, kQuarter);
  _mm512_storeu_si512(to + 16 * kQuarter,
                      _mm512_add_epi32(base, _mm512_maskz_cvtepu8_epi32(kAllLanes, bytes)));
}

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vbmi2"))) size_t bit_positions_avx512(
    const uint64_t* words, size_t stride, size_t count, uint32_t* out) {
  alignas(64) static constexpr uint8_t kIndices[64] = {
      0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
      22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
      44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
  const __m512i indices = _mm512_load_si512(kIndices);
  size_t written = 0;
  for (size_t k = 0; k < count; ++k) {
    const uint64_t bits = words[k * stride];
    if (bits == 0) continue;
    const __m512i base = _mm512_set1_epi32(static_cast<int>(k * 64));
    const __m512i packed = _mm512_maskz_compress_epi8(bits, indices);
    const auto set = static_cast<size_t>(std::popcount(bits));
    uint32_t* to = out + written;
    store_quarter<0>(packed, base, to);
    if (set > 16) {
      store_quarter<1>(packed, base, to);
      if (set > 32) {
        store_quarter<2>(packed, base, to);
        store_quarter<3>(packed, base, to);
      }
    }
    written += set;
  }
  return written;
}

}  // namespace quarn

#else

namespace quarn {

// Not an x86 processor: never selected, but keeps the variant table uniform.
size_t bit_positions_avx512(const uint64_t* words, size_t stride, size_t count, uint32_t* out) {
  return bit_positions_scalar(words, stride, count, out);
}

}  // namespace quarn

#endif
