// Eight FNV-1a chains to a vector, one text to a 64-bit lane, and four
// vectors' chains interleaved: a chain waits on its multiply's latency, four
// keep the multiplier busy. Each lane's next eight bytes come in one masked
// gather and are xored in a byte at a time; a lane whose text has ended
// keeps its hash through a masked multiply, and fmix64 runs in the lanes. A
// block of 32 texts costs as many byte steps as its longest text: the texts
// of one column are mostly of similar lengths, and even a block with one
// long text hashes the others alongside it.
//
// The loops over a block's vectors are unrolled by pragma: left to itself,
// GCC kept the four vectors' hashes in memory, not in registers.
//
// Compiled for AVX-512F and DQ per function; only called after the
// processor reported both.
#include "core/stats/text_hashes.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/stats/fmix64_lanes_avx512.hpp"

namespace quarn {

namespace {

constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

// The vectors whose chains run interleaved: 32 texts per block.
constexpr int kVectors = 4;
constexpr size_t kLanes = 8;

// Every lane: the zero-masking forms, whose unmasked twins leave GCC
// warning of an undefined register they never read.
constexpr __mmask8 kAll = 0xFF;

// The largest, the sum and the smallest of the eight lanes: halves,
// quarters and pairs of lanes folded onto each other.
__attribute__((target("avx512f"), always_inline)) inline uint64_t lane_max(__m512i x) {
  x = _mm512_maskz_max_epu64(kAll, x, _mm512_maskz_shuffle_i64x2(kAll, x, x, 0x4E));
  x = _mm512_maskz_max_epu64(kAll, x, _mm512_maskz_shuffle_i64x2(kAll, x, x, 0xB1));
  x = _mm512_maskz_max_epu64(kAll, x, _mm512_maskz_shuffle_epi32(kAll, x, _MM_PERM_BADC));
  return static_cast<uint64_t>(x[0]);
}

__attribute__((target("avx512f"), always_inline)) inline uint64_t lane_sum(__m512i x) {
  x = _mm512_add_epi64(x, _mm512_maskz_shuffle_i64x2(kAll, x, x, 0x4E));
  x = _mm512_add_epi64(x, _mm512_maskz_shuffle_i64x2(kAll, x, x, 0xB1));
  x = _mm512_add_epi64(x, _mm512_maskz_shuffle_epi32(kAll, x, _MM_PERM_BADC));
  return static_cast<uint64_t>(x[0]);
}

__attribute__((target("avx512f"), always_inline)) inline uint64_t lane_min(__m512i x) {
  x = _mm512_maskz_min_epu64(kAll, x, _mm512_maskz_shuffle_i64x2(kAll, x, x, 0x4E));
  x = _mm512_maskz_min_epu64(kAll, x, _mm512_maskz_shuffle_i64x2(kAll, x, x, 0xB1));
  x = _mm512_maskz_min_epu64(kAll, x, _mm512_maskz_shuffle_epi32(kAll, x, _MM_PERM_BADC));
  return static_cast<uint64_t>(x[0]);
}

// The lanes over kLongText bytes, of a block whose longest text is `most`
// bytes, that the portable loop should hash instead: the block's byte steps
// then stop at its other texts' end. One lane's FNV-1a chain costs about
// half as much in the portable loop as a byte step of the whole block, so
// they go when their bytes are fewer than twice the steps saved. Their
// lengths become 0, and the bit 8 g + i of the result marks lane i of
// vector g.
constexpr uint64_t kLongText = 64;

template <int G>
__attribute__((target("avx512f,avx512dq"), always_inline)) inline uint32_t split_long_lanes(
    __m512i* length, uint64_t most) {
  const __m512i long_text = _mm512_set1_epi64(static_cast<int64_t>(kLongText));
  __mmask8 long_lanes[G];
  __m512i others = _mm512_setzero_si512();
  __m512i long_bytes = _mm512_setzero_si512();
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    long_lanes[g] = _mm512_cmpgt_epu64_mask(length[g], long_text);
    others =
        _mm512_mask_max_epu64(others, static_cast<__mmask8>(~long_lanes[g]), others, length[g]);
    long_bytes = _mm512_mask_add_epi64(long_bytes, long_lanes[g], long_bytes, length[g]);
  }
  if (lane_sum(long_bytes) >= 2 * (most - lane_max(others))) return 0;
  uint32_t split = 0;
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    length[g] = _mm512_maskz_mov_epi64(static_cast<__mmask8>(~long_lanes[g]), length[g]);
    split |= static_cast<uint32_t>(long_lanes[g]) << (kLanes * g);
  }
  return split;
}

// The hashes of G vectors of texts: lane i of start[g] is where text i of
// vector g begins (an index from `base`, or its address with a null base)
// and lane i of length[g] its length. A lane of length 0 is never read.
// Returns the lanes left to the portable loop (split_long_lanes), whose
// hashes in `out` are to be replaced.
template <int G>
__attribute__((target("avx512f,avx512dq"), always_inline)) inline uint32_t hash_lanes(
    const char* base, const __m512i* start, __m512i* length, __m512i* out) {
  const __m512i prime = _mm512_set1_epi64(static_cast<int64_t>(kFnvPrime));
  const __m512i zero = _mm512_setzero_si512();
  const __m512i low_byte = _mm512_set1_epi64(0xFF);
  __m512i longest = length[0];
#pragma GCC unroll 4
  for (int g = 1; g < G; ++g) longest = _mm512_maskz_max_epu64(kAll, longest, length[g]);
  uint64_t most = lane_max(longest);
  uint32_t split = 0;
  if (most > kLongText) [[unlikely]] {
    split = split_long_lanes<G>(length, most);
    if (split != 0) {
      longest = length[0];
#pragma GCC unroll 4
      for (int g = 1; g < G; ++g) longest = _mm512_maskz_max_epu64(kAll, longest, length[g]);
      most = lane_max(longest);
    }
  }
  __m512i shortest = length[0];
#pragma GCC unroll 4
  for (int g = 1; g < G; ++g) shortest = _mm512_maskz_min_epu64(kAll, shortest, length[g]);
  const uint64_t least = lane_min(shortest);
  __m512i h[G];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) h[g] = _mm512_set1_epi64(static_cast<int64_t>(kFnvOffsetBasis));
  for (uint64_t at = 0; at < most; at += 8) {
    const __m512i at_lanes = _mm512_set1_epi64(static_cast<int64_t>(at));
    __m512i word[G];
    __m512i left[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      left[g] = _mm512_sub_epi64(length[g], at_lanes);
      const __mmask8 reading = _mm512_cmpgt_epi64_mask(left[g], zero);
      word[g] =
          _mm512_mask_i64gather_epi64(zero, reading, _mm512_add_epi64(start[g], at_lanes), base, 1);
    }
    if (at + 8 <= least) {
      // Every lane has eight more bytes: no masks. The byte is taken and
      // xored in by one three-way logic op, h ^ (word & 0xFF).
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) {
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
          h[g] =
              _mm512_mullo_epi64(_mm512_ternarylogic_epi64(h[g], word[g], low_byte, 0x78), prime);
          word[g] = _mm512_maskz_srli_epi64(kAll, word[g], 8);
        }
      }
    } else {
      const uint64_t steps = std::min<uint64_t>(8, most - at);
      for (uint64_t j = 0; j < steps; ++j) {
        const __m512i step = _mm512_set1_epi64(static_cast<int64_t>(j));
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
          const __mmask8 live = _mm512_cmpgt_epi64_mask(left[g], step);
          h[g] = _mm512_mask_mullo_epi64(
              h[g], live, _mm512_ternarylogic_epi64(h[g], word[g], low_byte, 0x78), prime);
          word[g] = _mm512_maskz_srli_epi64(kAll, word[g], 8);
        }
      }
    }
  }
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) out[g] = fmix64_lanes(h[g]);
  return split;
}

// Whether a string_view holds its size in its first word (libstdc++) or its
// pointer (libc++): the texts' words are split into sizes and pointers by
// one permute each.
bool size_comes_first() {
  static const char byte = 0;
  const std::string_view one(&byte, 1);
  uint64_t words[2];
  static_assert(sizeof one == sizeof words);
  std::memcpy(words, &one, sizeof words);
  return words[0] == 1;
}

template <typename Offset>
__attribute__((target("avx512f,avx512dq"))) inline __m512i load_offsets(const Offset* offsets) {
  if constexpr (sizeof(Offset) == 4) {
    return _mm512_maskz_cvtepi32_epi64(
        kAll, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets)));
  } else {
    return _mm512_loadu_si512(offsets);
  }
}

// The portable loop's hash of the one text from `offsets` on.
template <typename Offset>
inline void hash_text_at(const Offset* offsets, const char* chars, uint64_t* hash) {
  if constexpr (sizeof(Offset) == 4) {
    hash_offset_texts32_scalar(offsets, chars, 1, hash);
  } else {
    hash_offset_texts64_scalar(offsets, chars, 1, hash);
  }
}

// The hashes of the G * 8 texts from `offsets` on.
template <int G, typename Offset>
__attribute__((target("avx512f,avx512dq"), always_inline)) inline void hash_offset_block(
    const Offset* offsets, const char* chars, uint64_t* hashes) {
  const __m512i zero = _mm512_setzero_si512();
  __m512i start[G], length[G], out[G];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    start[g] = load_offsets(offsets + kLanes * g);
    const __m512i end = load_offsets(offsets + kLanes * g + 1);
    length[g] = _mm512_maskz_max_epi64(kAll, _mm512_sub_epi64(end, start[g]), zero);
  }
  uint32_t split = hash_lanes<G>(chars, start, length, out);
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) _mm512_storeu_si512(hashes + kLanes * g, out[g]);
  for (; split != 0; split &= split - 1) {
    const auto i = static_cast<size_t>(std::countr_zero(split));
    hash_text_at(offsets + i, chars, hashes + i);
  }
}

// The hashes of the G * 8 texts from `texts` on; size_words and data_words
// pick each view's size and pointer from two vectors of four views.
template <int G>
__attribute__((target("avx512f,avx512dq"), always_inline)) inline void hash_view_block(
    const std::string_view* texts, __m512i size_words, __m512i data_words, uint64_t* hashes) {
  __m512i start[G], length[G], out[G];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    const __m512i low = _mm512_loadu_si512(texts + kLanes * g);
    const __m512i high = _mm512_loadu_si512(texts + kLanes * g + kLanes / 2);
    length[g] = _mm512_permutex2var_epi64(low, size_words, high);
    start[g] = _mm512_permutex2var_epi64(low, data_words, high);
  }
  uint32_t split = hash_lanes<G>(nullptr, start, length, out);
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) _mm512_storeu_si512(hashes + kLanes * g, out[g]);
  for (; split != 0; split &= split - 1) {
    const auto i = static_cast<size_t>(std::countr_zero(split));
    hash_texts_scalar(texts + i, 1, hashes + i);
  }
}

template <typename Offset>
__attribute__((target("avx512f,avx512dq"))) void hash_offset_texts(const Offset* offsets,
                                                                   const char* chars, size_t n,
                                                                   uint64_t* hashes) {
  // A lane loads whole words, up to seven bytes past its text: the texts
  // that end within seven bytes of the last one's end are left to the
  // portable loop, so no load passes the column's bytes. The offsets never
  // decrease, so those texts are the last ones.
  size_t lanes_safe = chars == nullptr ? 0 : n;
  const int64_t last_end = offsets[n];
  while (lanes_safe > 0 && static_cast<int64_t>(offsets[lanes_safe]) > last_end - 7) --lanes_safe;
  size_t k = 0;
  for (; lanes_safe - k >= kLanes * kVectors; k += kLanes * kVectors)
    hash_offset_block<kVectors>(offsets + k, chars, hashes + k);
  for (; lanes_safe - k >= kLanes; k += kLanes)
    hash_offset_block<1>(offsets + k, chars, hashes + k);
  for (; k < n; ++k) hash_text_at(offsets + k, chars, hashes + k);
}

}  // namespace

__attribute__((target("avx512f,avx512dq"))) void hash_texts_avx512(const std::string_view* texts,
                                                                   size_t n, uint64_t* hashes) {
  const __m512i evens = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
  const __m512i odds = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
  const bool size_first = size_comes_first();
  const __m512i size_words = size_first ? evens : odds;
  const __m512i data_words = size_first ? odds : evens;
  size_t k = 0;
  for (; n - k >= kLanes * kVectors; k += kLanes * kVectors)
    hash_view_block<kVectors>(texts + k, size_words, data_words, hashes + k);
  for (; n - k >= kLanes; k += kLanes)
    hash_view_block<1>(texts + k, size_words, data_words, hashes + k);
  if (k < n) hash_texts_scalar(texts + k, n - k, hashes + k);
}

__attribute__((target("avx512f,avx512dq"))) void hash_offset_texts32_avx512(const int32_t* offsets,
                                                                            const char* chars,
                                                                            size_t n,
                                                                            uint64_t* hashes) {
  hash_offset_texts(offsets, chars, n, hashes);
}

__attribute__((target("avx512f,avx512dq"))) void hash_offset_texts64_avx512(const int64_t* offsets,
                                                                            const char* chars,
                                                                            size_t n,
                                                                            uint64_t* hashes) {
  hash_offset_texts(offsets, chars, n, hashes);
}

}  // namespace quarn

#else

namespace quarn {
void hash_texts_avx512(const std::string_view* texts, size_t n, uint64_t* hashes) {
  hash_texts_scalar(texts, n, hashes);
}
void hash_offset_texts32_avx512(const int32_t* offsets, const char* chars, size_t n,
                                uint64_t* hashes) {
  hash_offset_texts32_scalar(offsets, chars, n, hashes);
}
void hash_offset_texts64_avx512(const int64_t* offsets, const char* chars, size_t n,
                                uint64_t* hashes) {
  hash_offset_texts64_scalar(offsets, chars, n, hashes);
}
}  // namespace quarn

#endif
