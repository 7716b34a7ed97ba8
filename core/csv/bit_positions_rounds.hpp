// The bit walk the scalar and the BMI variants of bit_positions share: a
// fixed run of eight bit steps per round, whatever the word holds, so the
// only branch is the round count, which follows the field density of the
// file rather than each field. Unused steps write the past-the-end offset
// 64 k + 64 into the slack; they are not counted. Internal to those
// variants: inlined into each, it takes their instruction set.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/platform/bit_count.hpp"

namespace quarn::bit_positions_detail {

// With kPopcount the caller is compiled for the popcount instruction.
template <bool kPopcount>
[[gnu::always_inline]] inline size_t offsets_in_rounds(const uint64_t* words, size_t stride,
                                                       size_t count, uint32_t* out) {
  size_t written = 0;
  for (size_t k = 0; k < count; ++k) {
    uint64_t bits = words[k * stride];
    if (bits == 0) continue;
    const auto base = static_cast<uint32_t>(k * 64);
    size_t set = 0;
    if constexpr (kPopcount) {
      set = static_cast<size_t>(__builtin_popcountll(bits));
    } else {
      set = count_bits_in_bytes(bits);
    }
    uint32_t* to = out + written;
    for (size_t round = 0; round < set; round += 8) {
#pragma GCC unroll 8
      for (size_t i = 0; i < 8; ++i) {
        to[round + i] = base + static_cast<uint32_t>(std::countr_zero(bits));
        bits &= bits - 1;
      }
    }
    written += set;
  }
  return written;
}

}  // namespace quarn::bit_positions_detail
