// Blocks of up to 256 keys sorted by a bitonic network eight lanes at a
// time, then merged pairwise eight lanes at a time (key_merge_avx512.hpp): a
// block of 256 holds a sketch's usual lowest level whole, where a radix
// sort pays for counting passes over a few dozen items. The network has no
// data-dependent branch: comparisons between vectors are lane-wise minimum
// and maximum, comparisons within a vector a permutation to the partner
// lane and a blend. It is laid out at compile time for each block size, so
// a block stays in registers from its load to its store. Compiled for
// AVX-512F per function; only called after the processor reported it.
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

__attribute__((target("avx512f"), always_inline)) inline __m512i exchange_within(
    __m512i x, uint32_t j, __mmask8 take_min) {
  const __m512i lane = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
  const __m512i partner = _mm512_xor_si512(lane, _mm512_set1_epi64(j));
  const __m512i other = _mm512_maskz_permutexvar_epi64(kAll, partner, x);
  return _mm512_mask_blend_epi64(take_min, _mm512_maskz_max_epi64(kAll, x, other),
                                 _mm512_maskz_min_epi64(kAll, x, other));
}

// The last three steps of a bitonic merge of kMerge keys, within each
// vector: exchanges at lane distance 4, 2 and 1.
template <uint32_t kVectors, uint32_t kMerge>
__attribute__((target("avx512f"), always_inline)) inline void exchange_within_vectors(
    __m512i (&v)[kVectors]) {
#pragma GCC unroll 32
  for (uint32_t b = 0; b < kVectors; ++b) {
    const __mmask8 descending = descending_lanes(b * kLanes, kMerge);
#pragma GCC unroll 4
    for (uint32_t j = kLanes / 2; j >= 1; j /= 2) {
      v[b] = exchange_within(v[b], j, static_cast<__mmask8>(lower_lanes(j) ^ descending));
    }
  }
}

// The steps of a bitonic merge of kMerge keys at distance kDistance and
// below, down to one vector: vector b against b + kDistance / 8, a minimum
// and a maximum.
template <uint32_t kVectors, uint32_t kMerge, uint32_t kDistance>
__attribute__((target("avx512f"), always_inline)) inline void exchange_between_vectors(
    __m512i (&v)[kVectors]) {
  constexpr uint32_t kApart = kDistance / kLanes;
#pragma GCC unroll 32
  for (uint32_t run = 0; run < kVectors; run += 2 * kApart) {
#pragma GCC unroll 32
    for (uint32_t b = run; b < run + kApart; ++b) {
      const __m512i low = _mm512_maskz_min_epi64(kAll, v[b], v[b + kApart]);
      const __m512i high = _mm512_maskz_max_epi64(kAll, v[b], v[b + kApart]);
      const bool ascending = ((b * kLanes) & kMerge) == 0;
      v[b] = ascending ? low : high;
      v[b + kApart] = ascending ? high : low;
    }
  }
  if constexpr (kDistance / 2 >= kLanes)
    exchange_between_vectors<kVectors, kMerge, kDistance / 2>(v);
}

// The bitonic merges of kMerge keys and up, to the whole block.
template <uint32_t kVectors, uint32_t kMerge>
__attribute__((target("avx512f"), always_inline)) inline void merge_from(__m512i (&v)[kVectors]) {
  exchange_between_vectors<kVectors, kMerge, kMerge / 2>(v);
  exchange_within_vectors<kVectors, kMerge>(v);
  if constexpr (2 * kMerge <= kVectors * kLanes) merge_from<kVectors, 2 * kMerge>(v);
}

// Sorts keys[0, 8 * kVectors) ascending in registers: the network is laid
// out at compile time, so the vectors never go back to memory between its
// steps, and a step between vectors is a minimum and a maximum alone.
template <uint32_t kVectors>
__attribute__((target("avx512f"))) inline void bitonic_sort_vectors(int64_t* keys) {
  __m512i v[kVectors];
#pragma GCC unroll 32
  for (uint32_t b = 0; b < kVectors; ++b) v[b] = _mm512_loadu_si512(keys + b * kLanes);
    // Merges of up to 8 keys stay within a vector: all six steps at once.
#pragma GCC unroll 32
  for (uint32_t b = 0; b < kVectors; ++b) {
#pragma GCC unroll 4
    for (uint32_t k = 2; k <= kLanes; k *= 2) {
      const __mmask8 descending = descending_lanes(b * kLanes, k);
#pragma GCC unroll 4
      for (uint32_t j = k / 2; j >= 1; j /= 2) {
        v[b] = exchange_within(v[b], j, static_cast<__mmask8>(lower_lanes(j) ^ descending));
      }
    }
  }
  if constexpr (kVectors > 1) merge_from<kVectors, 2 * kLanes>(v);
#pragma GCC unroll 32
  for (uint32_t b = 0; b < kVectors; ++b) _mm512_storeu_si512(keys + b * kLanes, v[b]);
}

// Sorts keys[0, size) ascending; size is a power of two from 8 to kBlock.
__attribute__((target("avx512f"))) void bitonic_sort_block(int64_t* keys, uint32_t size) {
  switch (size) {
    case 8:
      return bitonic_sort_vectors<1>(keys);
    case 16:
      return bitonic_sort_vectors<2>(keys);
    case 32:
      return bitonic_sort_vectors<4>(keys);
    case 64:
      return bitonic_sort_vectors<8>(keys);
    case 128:
      return bitonic_sort_vectors<16>(keys);
    default:
      return bitonic_sort_vectors<32>(keys);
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

// Keys [0, size) of a block shorter than kBlock sorted in a padded block,
// the padding the largest key, which stays at the end: a key equal to it is
// the same bits, so either copy is the same.
__attribute__((target("avx512f"))) void sort_padded(int64_t* keys, uint32_t size) {
  const uint32_t padded = std::max(kLanes, std::bit_ceil(size));
  alignas(64) int64_t block[kBlock];
  std::fill(block + size, block + padded, std::numeric_limits<int64_t>::max());
  std::memcpy(block, keys, sizeof(int64_t) * size);
  bitonic_sort_block(block, padded);
  std::memcpy(keys, block, sizeof(int64_t) * size);
}

// Keys [0, size) of the part shorter than a block. Padded to the next power
// of two, a size just past one would cost a network twice its length (the
// sketch's lowest levels run from about 70 to 900 keys, half of them
// between 110 and 220): so the part is cut into blocks of falling powers
// of two until what is left pads with little waste, and the sorted pieces
// are merged from the shortest up.
__attribute__((target("avx512f"))) void sort_rest(int64_t* keys, uint32_t size, int64_t* scratch) {
  uint32_t starts[8];
  int pieces = 0;
  uint32_t begin = 0;
  while (true) {
    const uint32_t left = size - begin;
    const uint32_t padded = std::max(kLanes, std::bit_ceil(left));
    starts[pieces++] = begin;
    // Up to an eighth of padding: on the sizes a sketch's lowest level
    // takes, cutting further gave slower sorts (a merge step waits for
    // the one before it; the network's steps do not).
    if (left <= 2 * kLanes || 8 * (padded - left) <= padded) {
      sort_padded(keys + begin, left);
      break;
    }
    const uint32_t piece = std::bit_floor(left);
    bitonic_sort_block(keys + begin, piece);
    begin += piece;
  }
  for (int p = pieces - 2; p >= 0; --p) {
    const uint32_t start = starts[p], middle = starts[p + 1];
    key_merge_avx512::merge_runs<false>(keys + start, middle - start, keys + middle, size - middle,
                                        scratch);
    std::memcpy(keys + start, scratch, sizeof(int64_t) * (size - start));
  }
}

// The keys of values[0, size) into keys, or back: eight lanes at a time,
// the last ones masked. The mapping is its own inverse.
__attribute__((target("avx512f"))) void flip_keys(const void* from, uint32_t size, void* to) {
  const auto* in = static_cast<const int64_t*>(from);
  auto* out = static_cast<int64_t*>(to);
  for (uint32_t i = 0; i < size; i += kLanes) {
    const uint32_t left = size - i;
    const auto mask = static_cast<__mmask8>(left >= kLanes ? 0xFF : (1u << left) - 1);
    const __m512i x = _mm512_maskz_loadu_epi64(mask, in + i);
    const __m512i flip = _mm512_maskz_srli_epi64(kAll, _mm512_maskz_srai_epi64(kAll, x, 63), 1);
    _mm512_mask_storeu_epi64(out + i, mask, _mm512_xor_si512(x, flip));
  }
}

__attribute__((target("avx512f"))) void sort_keys(int64_t* keys, uint32_t size, int64_t* scratch) {
  uint32_t begin = 0;
  for (; begin + kBlock <= size; begin += kBlock) bitonic_sort_block(keys + begin, kBlock);
  if (begin < size) sort_rest(keys + begin, size - begin, scratch);
  merge_blocks(keys, size, scratch);
}

// Every other of the 64-bit words[0, size) from `pick` on to out[0, size /
// 2), as doubles: two vectors of input to one of output by a permute, then,
// for sorted keys (kFromKeys), the mapping back to the doubles. `out` may
// be `words` itself: each vector of output is stored after both of its
// inputs were loaded, and below what later steps load.
template <bool kFromKeys>
__attribute__((target("avx512f"))) void pick_every_other(const int64_t* words, uint32_t size,
                                                         uint32_t pick, double* out) {
  const uint32_t promoted = size / 2;
  const __m512i at =
      _mm512_add_epi64(_mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), _mm512_set1_epi64(pick));
  for (uint32_t i = 0; i < promoted; i += kLanes) {
    // Words 2i .. 2i + 15, none past the level's end.
    const uint32_t first = 2 * i;
    const uint32_t left = size - first;
    const auto low_mask = static_cast<__mmask8>(left >= kLanes ? 0xFF : (1u << left) - 1);
    const uint32_t high_left = left > kLanes ? left - kLanes : 0;
    const auto high_mask =
        static_cast<__mmask8>(high_left >= kLanes ? 0xFF : (1u << high_left) - 1);
    const __m512i low = _mm512_maskz_loadu_epi64(low_mask, words + first);
    const __m512i high = _mm512_maskz_loadu_epi64(high_mask, words + first + kLanes);
    __m512i picked = _mm512_permutex2var_epi64(low, at, high);
    if constexpr (kFromKeys) {
      const __m512i flip =
          _mm512_maskz_srli_epi64(kAll, _mm512_maskz_srai_epi64(kAll, picked, 63), 1);
      picked = _mm512_xor_si512(picked, flip);
    }
    const uint32_t out_left = promoted - i;
    const auto out_mask = static_cast<__mmask8>(out_left >= kLanes ? 0xFF : (1u << out_left) - 1);
    _mm512_mask_storeu_epi64(out + i, out_mask, picked);
  }
}

}  // namespace

__attribute__((target("avx512f"))) void sort_and_halve_level_avx512(double* values, uint32_t size,
                                                                    uint32_t pick,
                                                                    int64_t* scratch) {
  if (size < 2) return;
  int64_t* keys = scratch;
  flip_keys(values, size, keys);
  sort_keys(keys, size, scratch + size);
  if (size % 2 != 0) values[size - 1] = level_sort_value(keys[size - 1]);
  pick_every_other<true>(keys, size, pick, reinterpret_cast<double*>(scratch));
}

__attribute__((target("avx512f"))) void pick_level_items_avx512(const double* level, uint32_t size,
                                                                uint32_t pick, double* out) {
  pick_every_other<false>(reinterpret_cast<const int64_t*>(level), size, pick, out);
}

__attribute__((target("avx512f"))) void sort_level_avx512(double* values, uint32_t size,
                                                          int64_t* scratch) {
  if (size < 2) return;
  int64_t* keys = scratch;
  flip_keys(values, size, keys);
  sort_keys(keys, size, scratch + size);
  flip_keys(keys, size, values);
}

}  // namespace quarn

#else

namespace quarn {

void sort_level_avx512(double* values, uint32_t size, int64_t* scratch) {
  sort_level_scalar(values, size, scratch);
}

void sort_and_halve_level_avx512(double* values, uint32_t size, uint32_t pick, int64_t* scratch) {
  sort_and_halve_level_scalar(values, size, pick, scratch);
}

void pick_level_items_avx512(const double* level, uint32_t size, uint32_t pick, double* out) {
  pick_level_items_scalar(level, size, pick, out);
}

}  // namespace quarn

#endif
