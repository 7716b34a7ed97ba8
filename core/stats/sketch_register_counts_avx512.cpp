// A pass over the registers per value up to the largest one held (a column
// of a few thousand values holds none above 25 or so): 64 registers at a
// time compared with the value, their matches counted in byte lanes. The
// registers are 16 KiB, in L1 for every pass. Compiled for AVX-512F and BW
// per function; only called after the processor reported both.
#include "core/stats/sketch_register_counts.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>
#include <cstddef>

#include "core/stats/distinct_sketch.hpp"
#include "core/stats/lane_sum_avx512.hpp"

namespace quarn {

namespace {

constexpr size_t kLanes = 64;
// A byte lane counts at most this many vectors' matches before it is summed
// (at most 255 fit).
constexpr size_t kStretch = 128 * kLanes;
static_assert(kSketchRegisters % kStretch == 0);

// The registers equal to `value`, or with kAtLeast at or above it. The test
// is a template argument, so the loop holds one compare and one masked add.
// A call is a whole pass over the registers: out of line, it costs nothing
// and the kernel stays one small loop per kind of count.
template <bool kAtLeast>
[[gnu::noinline]] __attribute__((target("avx512f,avx512bw"))) int64_t count_registers_at(
    const uint8_t* registers, uint8_t value) {
  const __m512i wanted = _mm512_set1_epi8(static_cast<char>(value));
  const __m512i one = _mm512_set1_epi8(1);
  // Each stretch's byte lanes summed into eight 64-bit ones.
  __m512i sums = _mm512_setzero_si512();
  for (size_t start = 0; start < kSketchRegisters; start += kStretch) {
    __m512i lanes = _mm512_setzero_si512();
    for (size_t i = start; i < start + kStretch; i += kLanes) {
      const __m512i r = _mm512_loadu_si512(registers + i);
      const __mmask64 match =
          kAtLeast ? _mm512_cmpge_epu8_mask(r, wanted) : _mm512_cmpeq_epi8_mask(r, wanted);
      lanes = _mm512_mask_add_epi8(lanes, match, lanes, one);
    }
    sums = _mm512_add_epi64(sums, _mm512_sad_epu8(lanes, _mm512_setzero_si512()));
  }
  return sum_of_lanes(sums);
}

}  // namespace

__attribute__((target("avx512f,avx512bw"))) void sketch_register_counts_avx512(
    const uint8_t* registers, int64_t* counts) {
  __m512i top = _mm512_setzero_si512();
  for (size_t i = 0; i < kSketchRegisters; i += kLanes) {
    top = _mm512_max_epu8(top, _mm512_loadu_si512(registers + i));
  }
  alignas(64) uint8_t tops[kLanes];
  _mm512_store_si512(tops, top);
  const int largest = *std::max_element(tops, tops + kLanes);
  for (int v = 0; v < kSketchMaxRho; ++v) {
    counts[v] = v > largest ? 0 : count_registers_at<false>(registers, static_cast<uint8_t>(v));
  }
  // The largest value takes every register at or above it.
  counts[kSketchMaxRho] =
      largest < kSketchMaxRho ? 0 : count_registers_at<true>(registers, kSketchMaxRho);
}

}  // namespace quarn

#else

namespace quarn {
void sketch_register_counts_avx512(const uint8_t* registers, int64_t* counts) {
  sketch_register_counts_scalar(registers, counts);
}
}  // namespace quarn

#endif
