// 64-byte blocks with AVX-512BW byte compares straight into mask registers.
// The tail uses a masked load, which suppresses faults on the masked-out
// bytes, so nothing past end is ever touched.
#include "core/csv/scan_kernel.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

namespace quarn {

namespace {

constexpr uint64_t kBlock = 64;

__attribute__((target("avx512f,avx512bw"))) inline uint64_t stop_mask(__mmask64 live, __m512i block,
                                                                      __m512i va, __m512i vb,
                                                                      __m512i vlf, __m512i vcr) {
  return _mm512_mask_cmpeq_epi8_mask(live, block, va) |
         _mm512_mask_cmpeq_epi8_mask(live, block, vb) |
         _mm512_mask_cmpeq_epi8_mask(live, block, vlf) |
         _mm512_mask_cmpeq_epi8_mask(live, block, vcr);
}

}  // namespace

__attribute__((target("avx512f,avx512bw"))) uint64_t scan_avx512(const uint8_t* data, uint64_t end,
                                                                 uint64_t pos, uint8_t a,
                                                                 uint8_t b) {
  if (pos >= end) return end;
  const __m512i va = _mm512_set1_epi8(static_cast<char>(a));
  const __m512i vb = _mm512_set1_epi8(static_cast<char>(b));
  const __m512i vlf = _mm512_set1_epi8('\n');
  const __m512i vcr = _mm512_set1_epi8('\r');
  const __mmask64 all = ~__mmask64{0};

  for (; end - pos >= kBlock; pos += kBlock) {
    const __m512i block = _mm512_loadu_si512(data + pos);
    const uint64_t mask = stop_mask(all, block, va, vb, vlf, vcr);
    if (mask != 0) return pos + static_cast<uint64_t>(__builtin_ctzll(mask));
  }
  if (pos == end) return end;

  // The lanes beyond end are neither loaded nor compared: a zero lane would
  // otherwise match a == 0.
  const __mmask64 live = (__mmask64{1} << (end - pos)) - 1;
  const __m512i block = _mm512_maskz_loadu_epi8(live, data + pos);
  const uint64_t mask = stop_mask(live, block, va, vb, vlf, vcr);
  return mask != 0 ? pos + static_cast<uint64_t>(__builtin_ctzll(mask)) : end;
}

}  // namespace quarn

#else

namespace quarn {

// Not an x86-64 processor: never selected, but keeps the kernel table uniform.
uint64_t scan_avx512(const uint8_t* data, uint64_t end, uint64_t pos, uint8_t a, uint8_t b) {
  return scan_scalar(data, end, pos, a, b);
}

}  // namespace quarn

#endif
