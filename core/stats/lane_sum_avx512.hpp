// The sum of a vector's eight 64-bit lanes, for the AVX-512 counting
// kernels. Stored and added rather than reduced in lanes: GCC's own
// reduction and the lane extracts leave it warning of an undefined register
// they never read. Include only from files whose functions are compiled for
// AVX-512F and run after the processor reported it.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>

namespace quarn {

__attribute__((target("avx512f"))) inline int64_t sum_of_lanes(__m512i lanes) {
  alignas(64) int64_t each[8];
  _mm512_store_si512(each, lanes);
  int64_t sum = 0;
  for (const int64_t lane : each) sum += lane;
  return sum;
}

}  // namespace quarn

#endif
