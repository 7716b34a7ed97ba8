// The merge of two sorted runs of level sort keys (level_sort.hpp) eight
// lanes at a time, shared by the AVX-512 variants of the level sort (its
// merge of sorted blocks) and of the level merge (a compaction's promoted
// items into the level above).
//
// A scalar merge step waits for the one before it (which run moved decides
// the next load), a chain of several cycles per key. Here the eight
// largest keys seen so far stay in a register; each step loads the next
// eight keys of the run whose next key is smaller, and a bitonic network
// (a reversal, a lane-wise minimum and maximum, then three exchanges within
// each half) leaves the eight smallest of the sixteen to store and the
// eight largest to keep: every key stored is no larger than any key not yet
// stored, so the stores come out in order. Keys are equal only when their
// doubles are the same bits, so which of two equal keys goes first cannot
// change the result, and the output is exactly any stable merge's.
//
// Only for files compiled with the functions' target attribute and called
// after the processor reported AVX-512F.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>
#include <limits>

namespace quarn::key_merge_avx512 {

// The zero-masking forms with every lane selected: the same instructions,
// but GCC 12's unmasked forms start from an undefined vector it then warns
// about as maybe uninitialised.
inline constexpr __mmask8 kAll = 0xFF;

// Each half-sorted vector of a bitonic sequence sorted: exchanges at lane
// distance 4, 2 and 1, the lower lane of each pair taking the minimum.
__attribute__((target("avx512f"))) inline __m512i sort_bitonic(__m512i x) {
  const __m512i lane = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
  constexpr __mmask8 kLower[3] = {0x0F, 0x33, 0x55};
  constexpr int kDistance[3] = {4, 2, 1};
  for (int step = 0; step < 3; ++step) {
    const __m512i partner = _mm512_xor_si512(lane, _mm512_set1_epi64(kDistance[step]));
    const __m512i other = _mm512_maskz_permutexvar_epi64(kAll, partner, x);
    x = _mm512_mask_blend_epi64(kLower[step], _mm512_maskz_max_epi64(kAll, x, other),
                                _mm512_maskz_min_epi64(kAll, x, other));
  }
  return x;
}

// Two ascending vectors into the eight smallest (`low`) and the eight
// largest (`high`) of their keys, each ascending.
__attribute__((target("avx512f"))) inline void merge_vectors(__m512i a, __m512i b, __m512i& low,
                                                             __m512i& high) {
  const __m512i reverse = _mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0);
  b = _mm512_maskz_permutexvar_epi64(kAll, reverse, b);
  low = sort_bitonic(_mm512_maskz_min_epi64(kAll, a, b));
  high = sort_bitonic(_mm512_maskz_max_epi64(kAll, a, b));
}

// Keys back to the doubles they stand for (level_sort_value, lane-wise).
__attribute__((target("avx512f"))) inline __m512i values_of(__m512i keys) {
  const __m512i flip = _mm512_maskz_srli_epi64(kAll, _mm512_maskz_srai_epi64(kAll, keys, 63), 1);
  return _mm512_xor_si512(keys, flip);
}

// The eight keys of a run from `begin`, those past its end read as the
// largest key: a masked load, which touches no memory past the run.
__attribute__((target("avx512f"))) inline __m512i load_block(const int64_t* run, uint32_t size,
                                                             uint32_t begin) {
  const uint32_t left = begin < size ? size - begin : 0;
  const auto mask = static_cast<__mmask8>(left >= 8 ? 0xFF : (1u << left) - 1);
  return _mm512_mask_loadu_epi64(_mm512_set1_epi64(std::numeric_limits<int64_t>::max()), mask,
                                 run + begin);
}

// a[0, na) and b[0, nb) merged into out (as keys, or as the doubles they
// stand for), which overlaps neither. Both runs are read as if padded with
// the largest key to whole blocks; the padding sorts last (a real key equal
// to it is the same key), so the first na + nb keys merged are the runs'.
template <bool kAsValues>
__attribute__((target("avx512f"))) void merge_runs(const int64_t* a, uint32_t na, const int64_t* b,
                                                   uint32_t nb, void* out) {
  auto* dst = static_cast<int64_t*>(out);
  uint32_t left = na + nb;
  if (left == 0) return;
  __m512i low, high = load_block(a, na, 0);
  __m512i next = load_block(b, nb, 0);
  uint32_t ia = 8, ib = 8;
  for (;;) {
    merge_vectors(high, next, low, high);
    if (kAsValues) low = values_of(low);
    if (left <= 8) {
      _mm512_mask_storeu_epi64(dst, static_cast<__mmask8>((1u << left) - 1), low);
      return;
    }
    _mm512_storeu_si512(dst, low);
    dst += 8;
    left -= 8;
    // Chosen without a branch on the keys: on random runs a branch would
    // be mispredicted half the time.
    const int64_t head_a = ia < na ? a[ia] : std::numeric_limits<int64_t>::max();
    const int64_t head_b = ib < nb ? b[ib] : std::numeric_limits<int64_t>::max();
    const bool take_a = head_a <= head_b;
    next = load_block(take_a ? a : b, take_a ? na : nb, take_a ? ia : ib);
    ia += take_a ? 8 : 0;
    ib += take_a ? 0 : 8;
  }
}

}  // namespace quarn::key_merge_avx512

#endif
