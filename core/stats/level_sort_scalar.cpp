// The portable variant: a least-significant-digit radix sort on the keys'
// bytes, which skips the bytes every key shares (for most columns the sign
// and exponent ones). A level's items come in random order, so a
// comparison sort's branches would be mispredicted half the time. Also
// here: the merge of sorted runs that the wide variants end with, written
// with conditional moves for the same reason.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "core/stats/level_sort.hpp"

namespace quarn {

namespace {

// One run into `out`: from both runs the smaller head goes first (the
// first run's on a tie, which for keys means the same bits). A merge step
// waits for the one before it (which side moved decides the next load), so
// the smallest keys are taken from the front and the largest from the back
// in the same loop: two independent chains, twice the keys per step. Each
// end takes at most as many steps as the shorter run holds, so neither
// reads past a run; what is left in the middle is merged plainly.
inline void merge_two(const int64_t* a, const int64_t* a_end, const int64_t* b,
                      const int64_t* b_end, int64_t* out) {
  const size_t sizes = static_cast<size_t>((a_end - a) + (b_end - b));
  const size_t both_ends =
      std::min<size_t>(sizes / 2, static_cast<size_t>(std::min(a_end - a, b_end - b)));
  const int64_t* a_last = a_end - 1;
  const int64_t* b_last = b_end - 1;
  int64_t* out_last = out + sizes - 1;
  for (size_t step = 0; step < both_ends; ++step) {
    const int64_t x = *a;
    const int64_t y = *b;
    const bool take_b = y < x;
    *out++ = take_b ? y : x;
    a += take_b ? 0 : 1;
    b += take_b ? 1 : 0;
    const int64_t u = *a_last;
    const int64_t v = *b_last;
    const bool take_a_last = u > v;
    *out_last-- = take_a_last ? u : v;
    a_last -= take_a_last ? 1 : 0;
    b_last -= take_a_last ? 0 : 1;
  }
  a_end = a_last + 1;
  b_end = b_last + 1;
  while (a != a_end && b != b_end) {
    const int64_t x = *a;
    const int64_t y = *b;
    const bool take_b = y < x;
    *out++ = take_b ? y : x;
    a += take_b ? 0 : 1;
    b += take_b ? 1 : 0;
  }
  out = std::copy(a, a_end, out);
  std::copy(b, b_end, out);
}

}  // namespace

void merge_sorted_runs(int64_t* keys, uint32_t size, uint32_t run, int64_t* scratch) {
  int64_t* from = keys;
  int64_t* to = scratch;
  for (; run < size; run *= 2) {
    for (uint32_t begin = 0; begin < size; begin += 2 * run) {
      const uint32_t middle = std::min(size, begin + run);
      const uint32_t end = std::min(size, begin + 2 * run);
      merge_two(from + begin, from + middle, from + middle, from + end, to + begin);
    }
    std::swap(from, to);
  }
  if (from != keys) std::memcpy(keys, from, sizeof(int64_t) * size);
}

void sort_level_keys_scalar(int64_t* keys, uint32_t size, int64_t* scratch) {
  if (size < 2) return;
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

}  // namespace quarn
