// The portable variant: runs of four sorted by a sorting network, then
// merged pairwise. Both steps choose with conditional moves, not branches:
// a level's items come in random order, so a branch on a comparison would
// be mispredicted half the time, and a level is too short for a radix
// sort's counting passes to pay for themselves.
#include <algorithm>
#include <cstring>
#include <utility>

#include "core/stats/level_sort.hpp"

namespace quarn {

namespace {

inline void order_pair(int64_t& a, int64_t& b) {
  const int64_t low = a < b ? a : b;
  const int64_t high = a < b ? b : a;
  a = low;
  b = high;
}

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
  uint32_t i = 0;
  for (; i + 4 <= size; i += 4) {
    int64_t* k = keys + i;
    order_pair(k[0], k[1]);
    order_pair(k[2], k[3]);
    order_pair(k[0], k[2]);
    order_pair(k[1], k[3]);
    order_pair(k[1], k[2]);
  }
  std::sort(keys + i, keys + size);
  merge_sorted_runs(keys, size, 4, scratch);
}

}  // namespace quarn
