// The reference variant: a fixed run of eight bit steps per round, whatever
// the word holds, so the only branch is the round count, which follows the
// field density of the file rather than each field. Unused steps write the
// past-the-end offset 64 k + 64 into the slack; they are not counted.
#include <bit>

#include "core/csv/bit_positions.hpp"

namespace quarn {

size_t bit_positions_scalar(const uint64_t* words, size_t stride, size_t count, uint32_t* out) {
  size_t written = 0;
  for (size_t k = 0; k < count; ++k) {
    uint64_t bits = words[k * stride];
    if (bits == 0) continue;
    const auto base = static_cast<uint32_t>(k * 64);
    const auto set = static_cast<size_t>(std::popcount(bits));
    uint32_t* to = out + written;
    for (size_t round = 0; round < set; round += 8) {
      for (size_t i = 0; i < 8; ++i) {
        to[round + i] = base + static_cast<uint32_t>(std::countr_zero(bits));
        bits &= bits - 1;
      }
    }
    written += set;
  }
  return written;
}

}  // namespace quarn
