// The level merge on the keys of level_sort_key, eight lanes at a time
// (key_merge_avx512.hpp). The keys' order puts -0.0 below 0.0 where the
// merge's rule keeps the first run's zeros first, so runs that hold a -0.0
// (rare: a column of signed zeros) go to the scalar variant; without one,
// equal keys are equal items and the two orders agree. Compiled for
// AVX-512F per function; only called after the processor reported it.
#include "core/stats/level_merge.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <bit>

#include "core/stats/key_merge_avx512.hpp"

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

}  // namespace

__attribute__((target("avx512f"))) void merge_levels_avx512(const double* a, uint32_t na,
                                                            const double* b, uint32_t nb,
                                                            double* out, double* scratch) {
  int64_t* a_keys = reinterpret_cast<int64_t*>(scratch);
  int64_t* b_keys = a_keys + na;
  if (na + nb < kShortest || keys_of(a, na, a_keys) || keys_of(b, nb, b_keys)) {
    merge_levels_scalar(a, na, b, nb, out, scratch);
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
