// Blocks of up to 256 keys sorted by a bitonic network eight lanes at a
// time, then merged pairwise eight lanes at a time (key_merge_avx512.hpp): a block
// of 256 holds a sketch's usual lowest level whole, where a radix sort
// pays for counting passes over a few dozen items. The
// network has no data-dependent branch: comparisons between vectors are
// lane-wise minimum and maximum, comparisons within a vector a permutation
// to the partner lane and a blend. Compiled for AVX-512F per function; only
// called after the processor reported it.
#include "core/stats/level_sort.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include "core/stats/key_merge_avx512.hpp"

namespace quarn {

namespace {

constexpr uint32_t kBlock = 256;
constexpr uint32_t kLanes = 8;
// The zero-masking forms with every lane selected: the same instructions,
// but GCC 12's unmasked forms start from an undefined vector it then warns
// about as maybe uninitialised.
constexpr __mmask8 kAll = 0xFF;

// Lanes whose partner at distance j (4, 2 or 1) lies above them.
constexpr __mmask8 lower_lanes(uint32_t j) {
  return j == 4 ? 0x0F : (j == 2 ? 0x33 : 0x55);
}

// Lanes of a vector starting at key i that sit in a descending half of a
// bitonic merge of k keys.
constexpr __mmask8 descending_lanes(uint32_t i, uint32_t k) {
  if (k == 2) return 0xCC;
  if (k == 4) return 0xF0;
  return (i & k) != 0 ? 0xFF : 0x00;
}

__attribute__((target("avx512f"))) inline __m512i exchange_within(__m512i x, uint32_t j,
                                                                  __mmask8 take_min) {
  const __m512i lane = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
  const __m512i partner = _mm512_xor_si512(lane, _mm512_set1_epi64(j));
  const __m512i other = _mm512_maskz_permutexvar_epi64(kAll, partner, x);
  return _mm512_mask_blend_epi64(take_min, _mm512_maskz_max_epi64(kAll, x, other),
                                 _mm512_maskz_min_epi64(kAll, x, other));
}

// Sorts keys[0, size) ascending; size is a power of two from 8 to kBlock.
__attribute__((target("avx512f"))) void bitonic_sort_block(int64_t* keys, uint32_t size) {
  // Merges of up to 8 keys stay within a vector: all six steps at once.
  for (uint32_t i = 0; i < size; i += kLanes) {
    __m512i x = _mm512_loadu_si512(keys + i);
    for (uint32_t k = 2; k <= kLanes; k *= 2) {
      const __mmask8 descending = descending_lanes(i, k);
      for (uint32_t j = k / 2; j >= 1; j /= 2) {
        x = exchange_within(x, j, static_cast<__mmask8>(lower_lanes(j) ^ descending));
      }
    }
    _mm512_storeu_si512(keys + i, x);
  }
  for (uint32_t k = 2 * kLanes; k <= size; k *= 2) {
    for (uint32_t j = k / 2; j >= kLanes; j /= 2) {
      for (uint32_t i = 0; i < size; i += kLanes) {
        if ((i & j) != 0) continue;
        const __m512i x = _mm512_loadu_si512(keys + i);
        const __m512i y = _mm512_loadu_si512(keys + i + j);
        const __m512i low = _mm512_maskz_min_epi64(kAll, x, y);
        const __m512i high = _mm512_maskz_max_epi64(kAll, x, y);
        const bool ascending = (i & k) == 0;
        _mm512_storeu_si512(keys + i, ascending ? low : high);
        _mm512_storeu_si512(keys + i + j, ascending ? high : low);
      }
    }
    for (uint32_t i = 0; i < size; i += kLanes) {
      __m512i x = _mm512_loadu_si512(keys + i);
      const __mmask8 descending = descending_lanes(i, k);
      for (uint32_t j = kLanes / 2; j >= 1; j /= 2) {
        x = exchange_within(x, j, static_cast<__mmask8>(lower_lanes(j) ^ descending));
      }
      _mm512_storeu_si512(keys + i, x);
    }
  }
}

// The sorted blocks merged pairwise, eight lanes at a time
// (key_merge_avx512.hpp), between the keys and the scratch.
__attribute__((target("avx512f"))) void merge_blocks(int64_t* keys, uint32_t size,
                                                     int64_t* scratch) {
  int64_t* from = keys;
  int64_t* to = scratch;
  for (uint32_t run = kBlock; run < size; run *= 2) {
    for (uint32_t begin = 0; begin < size; begin += 2 * run) {
      const uint32_t middle = std::min(size, begin + run);
      const uint32_t end = std::min(size, begin + 2 * run);
      key_merge_avx512::merge_runs<false>(from + begin, middle - begin, from + middle, end - middle,
                                          to + begin);
    }
    std::swap(from, to);
  }
  if (from != keys) std::memcpy(keys, from, sizeof(int64_t) * size);
}

}  // namespace

__attribute__((target("avx512f"))) void sort_level_keys_avx512(int64_t* keys, uint32_t size,
                                                               int64_t* scratch) {
  uint32_t begin = 0;
  for (; begin + kBlock <= size; begin += kBlock) bitonic_sort_block(keys + begin, kBlock);
  if (begin < size) {
    // The last, shorter block is padded with the largest key, which stays
    // at the end: a key equal to it is the same bits, so either copy is
    // the same.
    const uint32_t rest = size - begin;
    const uint32_t padded = std::max(kLanes, std::bit_ceil(rest));
    alignas(64) int64_t block[kBlock];
    std::fill(block, block + padded, std::numeric_limits<int64_t>::max());
    std::memcpy(block, keys + begin, sizeof(int64_t) * rest);
    bitonic_sort_block(block, padded);
    std::memcpy(keys + begin, block, sizeof(int64_t) * rest);
  }
  merge_blocks(keys, size, scratch);
}

}  // namespace quarn

#else

namespace quarn {

void sort_level_keys_avx512(int64_t* keys, uint32_t size, int64_t* scratch) {
  sort_level_keys_scalar(keys, size, scratch);
}

}  // namespace quarn

#endif
