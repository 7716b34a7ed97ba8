// 64 bytes per step, compared straight into mask registers. The last partial
// step uses a masked load, which suppresses faults on the masked-out bytes,
// so nothing past the buffer is touched. Compiled for AVX-512BW per function;
// only called after the processor reported it.
#include "core/csv/line_end_scan.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <bit>
#include <cstdint>

namespace quarn {

__attribute__((target("avx512f,avx512bw"))) size_t find_line_end_or_nul_avx512(const char* data,
                                                                               size_t length) {
  const __m512i line_feeds = _mm512_set1_epi8('\n');
  size_t i = 0;
  for (; i + 64 <= length; i += 64) {
    const __m512i bytes = _mm512_loadu_si512(data + i);
    // A zero byte tests as "no bits in common with itself".
    const uint64_t hits =
        _mm512_cmpeq_epi8_mask(bytes, line_feeds) | _mm512_testn_epi8_mask(bytes, bytes);
    if (hits != 0) return i + static_cast<size_t>(std::countr_zero(hits));
  }
  if (i == length) return length;
  const auto live = static_cast<__mmask64>((uint64_t{1} << (length - i)) - 1);
  const __m512i bytes = _mm512_maskz_loadu_epi8(live, data + i);
  const uint64_t hits = _mm512_mask_cmpeq_epi8_mask(live, bytes, line_feeds) |
                        _mm512_mask_testn_epi8_mask(live, bytes, bytes);
  return hits != 0 ? i + static_cast<size_t>(std::countr_zero(hits)) : length;
}

}  // namespace quarn

#else

namespace quarn {

// Not an x86 processor: never selected, but keeps the variant table uniform.
size_t find_line_end_or_nul_avx512(const char* data, size_t length) {
  return find_line_end_or_nul_scalar(data, length);
}

}  // namespace quarn

#endif
