// Whether a run of bytes is all ASCII (every byte below 0x80). In ASCII text
// every byte is a character, so a block of cells known to be ASCII has its
// lengths in characters in the byte lengths its fold sums anyway, and no
// cell needs its code points counted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/stats/text_word.hpp"

namespace quarn {

// Words ORed together, 64 bytes a round (plain loads the compiler keeps in
// vector registers of the baseline instruction set), with a test between
// rounds of 1 KiB so that a block that is not ASCII stops early.
inline bool all_ascii(const char* data, size_t size) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  constexpr size_t kRound = 1024;
  size_t i = 0;
  while (i + 64 <= size) {
    const size_t stop = size - i >= kRound ? i + kRound : i + (size - i) / 64 * 64;
    uint64_t high = 0;
    for (; i < stop; i += 64) {
      for (size_t k = 0; k < 64; k += 8) high |= load_text_word(data + i + k);
    }
    if ((high & kHighBits) != 0) return false;
  }
  uint64_t high = 0;
  for (; i + 8 <= size; i += 8) high |= load_text_word(data + i);
  if (i < size) high |= short_text_word(data + i, size - i);
  return (high & kHighBits) == 0;
}

}  // namespace quarn
