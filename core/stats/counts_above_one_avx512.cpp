// Eight counters at a time: four loads of two counters each, their counts
// (the second word of each 32-byte counter) gathered into one vector by two
// permutes and a blend, compared at once. Compiled for AVX-512F per
// function; only called after the processor reported it.
#include "core/stats/counts_above_one.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>

#include "core/stats/frequent_values.hpp"

namespace quarn {

static_assert(sizeof(FrequentEntry) == 32 && offsetof(FrequentEntry, count) == 8,
              "a count is word 1 of its counter's four");

__attribute__((target("avx512f"))) size_t mark_counts_above_one_avx512(const FrequentEntry* entries,
                                                                       size_t n, uint64_t* words) {
  // Words 1 and 5 of the first vector, then 9 and 13 (the second's 1 and 5).
  const __m512i pick = _mm512_set_epi64(13, 9, 5, 1, 13, 9, 5, 1);
  const __m512i one = _mm512_set1_epi64(1);
  const auto* base = reinterpret_cast<const int64_t*>(entries);
  // The marked counters, counted in lanes (a popcount would need more than
  // AVX-512F's processors report).
  __m512i marked_lanes = _mm512_setzero_si512();
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    uint64_t word = 0;
    for (size_t j = 0; j < 64; j += 8) {
      const int64_t* at = base + 4 * (i + j);
      const __m512i low =
          _mm512_permutex2var_epi64(_mm512_loadu_si512(at), pick, _mm512_loadu_si512(at + 8));
      const __m512i high =
          _mm512_permutex2var_epi64(_mm512_loadu_si512(at + 16), pick, _mm512_loadu_si512(at + 24));
      const __m512i counts = _mm512_mask_blend_epi64(0xF0, low, high);
      const __mmask8 above = _mm512_cmpgt_epi64_mask(counts, one);
      marked_lanes = _mm512_mask_add_epi64(marked_lanes, above, marked_lanes, one);
      word |= uint64_t{above} << j;
    }
    words[i / 64] = word;
  }
  alignas(64) int64_t lanes[8];
  _mm512_store_si512(lanes, marked_lanes);
  size_t marked = 0;
  for (const int64_t lane : lanes) marked += static_cast<size_t>(lane);
  if (i < n) marked += mark_counts_above_one_scalar(entries + i, n - i, words + i / 64);
  return marked;
}

}  // namespace quarn

#else

namespace quarn {
size_t mark_counts_above_one_avx512(const FrequentEntry* entries, size_t n, uint64_t* words) {
  return mark_counts_above_one_scalar(entries, n, words);
}
}  // namespace quarn

#endif
