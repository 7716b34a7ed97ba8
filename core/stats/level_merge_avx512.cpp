// The level merge on the keys of level_sort_key, eight lanes at a time
// (key_merge_avx512.hpp). The keys' order puts -0.0 below 0.0 where the
// merge's rule keeps the first run's zeros first; without a -0.0, equal
// keys are equal items and the two orders agree. Runs that hold a -0.0 are
// merged in three parts: the items below zero and those above it by keys
// (no zero among them), and between them the first run's zeros then the
// second's, each in its own order, which is where the rule puts them. A
// column written with "-0" cells has a -0.0 in most of its levels, so
// handing those runs to the scalar variant cost a quarter of the merges of
// a wide file. Compiled for AVX-512F per function; only called after the
// processor reported it.
#include "core/stats/level_merge.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>
#include <bit>

#include "core/stats/key_merge_avx512.hpp"
#include "core/stats/level_sort.hpp"

namespace quarn {

namespace {

// Short runs cost less than the conversions in the scalar merge.
constexpr uint32_t kShortest = 32;

// Writes the keys of items[0, size) and reports whether any item is -0.0.
__attribute__((target("avx512f"))) bool keys_of(const double* items, uint32_t size, int64_t* keys) {
  const __m512i negative_zero = _mm512_set1_epi64(std::bit_cast<int64_t>(-0.0));
  __mmask8 zeros = 0;
  for (uint32_t i = 0; i < size; i += 8) {
    const uint32_t left = size - i;
    const auto mask = static_cast<__mmask8>(left >= 8 ? 0xFF : (1u << left) - 1);
    const __m512i bits = _mm512_maskz_loadu_epi64(mask, items + i);
    zeros |= _mm512_mask_cmpeq_epi64_mask(mask, bits, negative_zero);
    const __m512i flip = _mm512_maskz_srli_epi64(
        key_merge_avx512::kAll, _mm512_maskz_srai_epi64(key_merge_avx512::kAll, bits, 63), 1);
    _mm512_mask_storeu_epi64(keys + i, mask, _mm512_xor_si512(bits, flip));
  }
  return zeros != 0;
}

// The zeros of a sorted run, either sign: [first, last).
struct ZeroSpan {
  uint32_t first;
  uint32_t last;
};

ZeroSpan zeros_of(const int64_t* keys, uint32_t size) {
  // Every key below that of -0.0 is a negative item's, every key above that
  // of 0.0 a positive one's.
  const int64_t negative_zero = level_sort_key(-0.0);
  const int64_t positive_zero = level_sort_key(0.0);
  const auto first =
      static_cast<uint32_t>(std::lower_bound(keys, keys + size, negative_zero) - keys);
  const auto last = static_cast<uint32_t>(std::partition_point(keys + first, keys + size,
                                                               [&](int64_t key) {
                                                                 return key == negative_zero ||
                                                                        key == positive_zero;
                                                               }) -
                                          keys);
  return {first, last};
}

// The merge of runs that hold a -0.0, in three parts (see above). Reads only
// the keys, so `out` may be the first run.
__attribute__((target("avx512f"))) void merge_around_zeros(const int64_t* a_keys, uint32_t na,
                                                           const int64_t* b_keys, uint32_t nb,
                                                           double* out) {
  const ZeroSpan za = zeros_of(a_keys, na);
  const ZeroSpan zb = zeros_of(b_keys, nb);
  key_merge_avx512::merge_runs<true>(a_keys, za.first, b_keys, zb.first, out);
  double* zeros = out + za.first + zb.first;
  for (uint32_t i = za.first; i < za.last; ++i) *zeros++ = level_sort_value(a_keys[i]);
  for (uint32_t i = zb.first; i < zb.last; ++i) *zeros++ = level_sort_value(b_keys[i]);
  key_merge_avx512::merge_runs<true>(a_keys + za.last, na - za.last, b_keys + zb.last, nb - zb.last,
                                     zeros);
}

}  // namespace

__attribute__((target("avx512f"))) void merge_levels_avx512(const double* a, uint32_t na,
                                                            const double* b, uint32_t nb,
                                                            double* out, double* scratch) {
  int64_t* a_keys = reinterpret_cast<int64_t*>(scratch);
  int64_t* b_keys = a_keys + na;
  if (na + nb < kShortest) {
    merge_levels_scalar(a, na, b, nb, out, scratch);
    return;
  }
  // Both runs' keys before any output: `out` may be a.
  const bool a_has_negative_zero = keys_of(a, na, a_keys);
  const bool b_has_negative_zero = keys_of(b, nb, b_keys);
  if (a_has_negative_zero || b_has_negative_zero) {
    merge_around_zeros(a_keys, na, b_keys, nb, out);
    return;
  }
  key_merge_avx512::merge_runs<true>(a_keys, na, b_keys, nb, out);
}

}  // namespace quarn

#else

namespace quarn {

void merge_levels_avx512(const double* a, uint32_t na, const double* b, uint32_t nb, double* out,
                         double* scratch) {
  merge_levels_scalar(a, na, b, nb, out, scratch);
}

}  // namespace quarn

#endif
