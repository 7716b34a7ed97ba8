// 32 bytes per step: two compares, one movemask. The last partial step goes
// byte by byte, so nothing past the buffer is read. Compiled for AVX2 per
// function; only called after the processor reported AVX2.
#include "core/csv/line_end_scan.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <bit>
#include <cstdint>

namespace quarn {

__attribute__((target("avx2"))) size_t find_line_end_or_nul_avx2(const char* data, size_t length) {
  const __m256i line_feeds = _mm256_set1_epi8('\n');
  const __m256i nuls = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 32 <= length; i += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i hits =
        _mm256_or_si256(_mm256_cmpeq_epi8(bytes, line_feeds), _mm256_cmpeq_epi8(bytes, nuls));
    const auto bits = static_cast<uint32_t>(_mm256_movemask_epi8(hits));
    if (bits != 0) return i + static_cast<size_t>(std::countr_zero(bits));
  }
  for (; i < length; ++i) {
    if (data[i] == '\n' || data[i] == '\0') return i;
  }
  return length;
}

}  // namespace quarn

#else

namespace quarn {

// Not an x86 processor: never selected, but keeps the variant table uniform.
size_t find_line_end_or_nul_avx2(const char* data, size_t length) {
  return find_line_end_or_nul_scalar(data, length);
}

}  // namespace quarn

#endif
