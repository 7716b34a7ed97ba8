// Whether a run of bytes is all ASCII (every byte below 0x80). In ASCII text
// every byte is a character, so a block of cells known to be ASCII has its
// lengths in characters in the byte lengths its fold sums anyway, and no
// cell needs its code points counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/stats/text_word.hpp"

namespace quarn {

// Bytes ORed together, 64 bytes a round in four 16-byte lanes that do not
// wait on each other (the compiler's generic vectors: SSE2 registers of the
// baseline instruction set, plain words elsewhere; ORed one word at a time
// into one register the rounds ran at a load per cycle), with a test
// between rounds of 1 KiB so that a block that is not ASCII stops early.
inline bool all_ascii(const char* data, size_t size) {
  using Lane = uint64_t __attribute__((vector_size(16)));
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  constexpr size_t kRound = 1024;
  const auto load = [](const char* p) {
    Lane lane;
    std::memcpy(&lane, p, sizeof lane);
    return lane;
  };
  size_t i = 0;
  while (i + 64 <= size) {
    const size_t stop = size - i >= kRound ? i + kRound : i + (size - i) / 64 * 64;
    Lane a = {0, 0}, b = {0, 0}, c = {0, 0}, d = {0, 0};
    for (; i < stop; i += 64) {
      a |= load(data + i);
      b |= load(data + i + 16);
      c |= load(data + i + 32);
      d |= load(data + i + 48);
    }
    const Lane high = (a | b) | (c | d);
    if (((high[0] | high[1]) & kHighBits) != 0) return false;
  }
  uint64_t high = 0;
  for (; i + 8 <= size; i += 8) high |= load_text_word(data + i);
  if (i < size) high |= short_text_word(data + i, size - i);
  return (high & kHighBits) == 0;
}

}  // namespace quarn
