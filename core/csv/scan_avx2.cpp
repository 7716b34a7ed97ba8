// 32-byte blocks: four byte compares, one movemask, count trailing zeros.
// Compiled for AVX2 per function so the rest of the library stays baseline
// x86-64; only called after the processor reported AVX2.
#include "core/csv/scan_kernel.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace quarn {

namespace {

constexpr uint64_t kBlock = 32;

__attribute__((target("avx2"))) inline uint32_t stop_mask(__m256i block, __m256i va, __m256i vb,
                                                          __m256i vlf, __m256i vcr) {
  const __m256i hits = _mm256_or_si256(
      _mm256_or_si256(_mm256_cmpeq_epi8(block, va), _mm256_cmpeq_epi8(block, vb)),
      _mm256_or_si256(_mm256_cmpeq_epi8(block, vlf), _mm256_cmpeq_epi8(block, vcr)));
  return static_cast<uint32_t>(_mm256_movemask_epi8(hits));
}

}  // namespace

__attribute__((target("avx2"))) uint64_t scan_avx2(const uint8_t* data, uint64_t end, uint64_t pos,
                                                   uint8_t a, uint8_t b) {
  if (pos >= end) return end;
  const __m256i va = _mm256_set1_epi8(static_cast<char>(a));
  const __m256i vb = _mm256_set1_epi8(static_cast<char>(b));
  const __m256i vlf = _mm256_set1_epi8('\n');
  const __m256i vcr = _mm256_set1_epi8('\r');

  for (; end - pos >= kBlock; pos += kBlock) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos));
    const uint32_t mask = stop_mask(block, va, vb, vlf, vcr);
    if (mask != 0) return pos + static_cast<uint64_t>(__builtin_ctz(mask));
  }
  if (pos == end) return end;

  // Fewer than 32 bytes remain. When the buffer itself is at least a block
  // long, re-read its last 32 bytes (all inside [0, end)) and discard the hits
  // below pos; this never touches memory past end.
  if (end >= kBlock) {
    const uint64_t base = end - kBlock;
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + base));
    const uint32_t mask = stop_mask(block, va, vb, vlf, vcr) >> (pos - base);
    return mask != 0 ? pos + static_cast<uint64_t>(__builtin_ctz(mask)) : end;
  }
  return scan_scalar(data, end, pos, a, b);
}

}  // namespace quarn

#else

namespace quarn {

// Not an x86 processor: never selected, but keeps the kernel table uniform.
uint64_t scan_avx2(const uint8_t* data, uint64_t end, uint64_t pos, uint8_t a, uint8_t b) {
  return scan_scalar(data, end, pos, a, b);
}

}  // namespace quarn

#endif
