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
// distance 4, 2 and 1, the lower lane of each pair taking the minimum. The
// partners come from fixed shuffles, not a variable permutation: this is
// the chain each merge step waits for, and the shuffles take fewer cycles
// (at distance 1 the swap stays within 128 bits), which made merges about
// a quarter faster.
__attribute__((target("avx512f"))) inline __m512i sort_bitonic(__m512i x) {
  __m512i other = _mm512_maskz_shuffle_i64x2(kAll, x, x, _MM_SHUFFLE(1, 0, 3, 2));
  x = _mm512_mask_blend_epi64(0x0F, _mm512_maskz_max_epi64(kAll, x, other),
                              _mm512_maskz_min_epi64(kAll, x, other));
  other = _mm512_maskz_permutex_epi64(kAll, x, _MM_SHUFFLE(1, 0, 3, 2));
  x = _mm512_mask_blend_epi64(0x33, _mm512_maskz_max_epi64(kAll, x, other),
                              _mm512_maskz_min_epi64(kAll, x, other));
  other = _mm512_maskz_shuffle_epi32(static_cast<__mmask16>(0xFFFF), x, _MM_PERM_BADC);
  return _mm512_mask_blend_epi64(0x55, _mm512_maskz_max_epi64(kAll, x, other),
                                 _mm512_maskz_min_epi64(kAll, x, other));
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

// The eight keys of a run before `end`, those before its start read as the
// smallest key (the address is formed as an integer: lanes before the run
// are masked off, and no pointer points before it).
__attribute__((target("avx512f"))) inline __m512i load_block_before(const int64_t* run,
                                                                    int64_t end) {
  const auto mask = static_cast<__mmask8>(end >= 8 ? 0xFF : (end <= 0 ? 0 : 0xFF << (8 - end)));
  const auto address = reinterpret_cast<uintptr_t>(run) + static_cast<uintptr_t>(end - 8) * 8;
  return _mm512_mask_loadu_epi64(_mm512_set1_epi64(std::numeric_limits<int64_t>::min()), mask,
                                 reinterpret_cast<const void*>(address));
}

template <bool kAsValues>
__attribute__((target("avx512f"))) inline __m512i output_of(__m512i keys) {
  return kAsValues ? values_of(keys) : keys;
}

// a[0, na) and b[0, nb) merged into out (as keys, or as the doubles they
// stand for), which overlaps neither. A merge step waits for the one
// before it (its kept register and which run moves), so two chains run in
// the same loop: one stores the smallest keys from the front, the other
// the largest from the back, each reading the runs as if padded past its
// far end with keys that sort last for it (a real key equal to one is the
// same key). Their stores may overlap in the middle, where both store the
// same keys.
template <bool kAsValues>
__attribute__((target("avx512f"))) void merge_runs(const int64_t* a, uint32_t na, const int64_t* b,
                                                   uint32_t nb, void* out) {
  auto* dst = static_cast<int64_t*>(out);
  const uint32_t total = na + nb;
  if (total == 0) return;
  // The back chain stores whole blocks only, at most half of the output;
  // the front one stores the rest, its last block masked.
  const uint32_t back_blocks = total / 16;
  const uint32_t front_blocks = (total - 8 * back_blocks + 7) / 8;
  __m512i low, high = load_block(a, na, 0);
  __m512i next = load_block(b, nb, 0);
  uint32_t ia = 8, ib = 8;
  __m512i back_low = load_block_before(a, na);
  __m512i back_next = load_block_before(b, nb);
  int64_t ja = static_cast<int64_t>(na) - 8, jb = static_cast<int64_t>(nb) - 8;
  int64_t* back_dst = dst + total - 8;
  for (uint32_t block = 0; block < front_blocks; ++block) {
    merge_vectors(high, next, low, high);
    const uint32_t left = total - 8 * block;
    if (left < 8) {
      _mm512_mask_storeu_epi64(dst, static_cast<__mmask8>((1u << left) - 1),
                               output_of<kAsValues>(low));
    } else {
      _mm512_storeu_si512(dst, output_of<kAsValues>(low));
    }
    dst += 8;
    // Chosen without a branch on the keys: on random runs a branch would
    // be mispredicted half the time.
    const int64_t head_a = ia < na ? a[ia] : std::numeric_limits<int64_t>::max();
    const int64_t head_b = ib < nb ? b[ib] : std::numeric_limits<int64_t>::max();
    const bool take_a = head_a <= head_b;
    next = load_block(take_a ? a : b, take_a ? na : nb, take_a ? ia : ib);
    ia += take_a ? 8 : 0;
    ib += take_a ? 0 : 8;
    if (block < back_blocks) {
      __m512i back_high;
      merge_vectors(back_low, back_next, back_low, back_high);
      _mm512_storeu_si512(back_dst, output_of<kAsValues>(back_high));
      back_dst -= 8;
      const int64_t tail_a = ja > 0 ? a[ja - 1] : std::numeric_limits<int64_t>::min();
      const int64_t tail_b = jb > 0 ? b[jb - 1] : std::numeric_limits<int64_t>::min();
      const bool back_a = tail_a >= tail_b;
      back_next = load_block_before(back_a ? a : b, back_a ? ja : jb);
      ja -= back_a ? 8 : 0;
      jb -= back_a ? 0 : 8;
    }
  }
}

}  // namespace quarn::key_merge_avx512

#endif
