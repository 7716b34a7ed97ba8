// The set bits of a word, counted in its own bytes: the portable build has
// no popcount instruction, so std::popcount there is a library call per
// word, which costs more than the loops that count mask bits around it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn {

[[gnu::always_inline]] inline size_t count_bits_in_bytes(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ULL;
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<size_t>((x * 0x0101010101010101ULL) >> 56);
}

}  // namespace quarn
