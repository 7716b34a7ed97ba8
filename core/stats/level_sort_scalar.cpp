// The portable variant: a least-significant-digit radix sort on the keys'
// bytes, which skips the bytes every key shares (for most columns the sign
// and exponent ones). A level's items come in random order, so a
// comparison sort's branches would be mispredicted half the time.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "core/stats/level_sort.hpp"

namespace quarn {

namespace {

void sort_keys(int64_t* keys, uint32_t size, int64_t* scratch) {
  // Unsigned digits in the keys' order: the sign bit flipped.
  constexpr uint64_t kSign = uint64_t{1} << 63;
  constexpr int kDigits = 8;
  std::array<std::array<uint32_t, 256>, kDigits> counts{};
  for (uint32_t i = 0; i < size; ++i) {
    const uint64_t bits = static_cast<uint64_t>(keys[i]) ^ kSign;
    for (int d = 0; d < kDigits; ++d) ++counts[static_cast<size_t>(d)][(bits >> (8 * d)) & 0xff];
  }
  int64_t* from = keys;
  int64_t* to = scratch;
  const uint64_t first = static_cast<uint64_t>(keys[0]) ^ kSign;
  for (int d = 0; d < kDigits; ++d) {
    std::array<uint32_t, 256>& count = counts[static_cast<size_t>(d)];
    if (count[(first >> (8 * d)) & 0xff] == size) continue;  // one digit for all
    uint32_t running = 0;
    for (uint32_t& c : count) {
      const uint32_t here = c;
      c = running;
      running += here;
    }
    for (uint32_t i = 0; i < size; ++i) {
      const uint64_t bits = static_cast<uint64_t>(from[i]) ^ kSign;
      to[count[(bits >> (8 * d)) & 0xff]++] = from[i];
    }
    std::swap(from, to);
  }
  if (from != keys) std::memcpy(keys, from, sizeof(int64_t) * size);
}

}  // namespace

void sort_level_scalar(double* values, uint32_t size, int64_t* scratch) {
  if (size < 2) return;
  int64_t* keys = scratch;
  for (uint32_t i = 0; i < size; ++i) keys[i] = level_sort_key(values[i]);
  sort_keys(keys, size, scratch + size);
  for (uint32_t i = 0; i < size; ++i) values[i] = level_sort_value(keys[i]);
}

void sort_and_halve_level_scalar(double* values, uint32_t size, uint32_t pick, int64_t* scratch) {
  sort_level_scalar(values, size, scratch);
  // Forward in place: item i is written at or below position 2i + pick,
  // where it was read.
  pick_level_items_scalar(values, size, pick, reinterpret_cast<double*>(scratch));
}

void pick_level_items_scalar(const double* level, uint32_t size, uint32_t pick, double* out) {
  for (uint32_t i = 0; i < size / 2; ++i) out[i] = level[2 * i + pick];
}

}  // namespace quarn
