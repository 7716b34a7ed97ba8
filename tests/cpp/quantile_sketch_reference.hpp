// The quantile sketch's add and merge as they were before the lowest level
// got its own sort and the per-value path was inlined, kept word for word
// (the sketch's methods became free functions over the same record) so that
// the tests can check that the faster code builds exactly the same sketches:
// the same items, levels, coins and bytes for the same values and merges.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/stats/distinct_sketch.hpp"
#include "core/stats/quantile_sketch.hpp"

namespace quarn::reference {

namespace sketch_detail {
using quantile_detail::total_capacity;

inline constexpr uint64_t kCoinStep = 0x9e3779b97f4a7c15ULL;

// The levels of a sketch as raw storage, so the same compaction serves the
// sketch's own buffer and the larger temporary buffer of a merge.
struct LevelStack {
  double* items;
  uint32_t* sizes;
  int& num_levels;
  uint32_t& used;
  uint64_t& coin_state;
  int& sample_shift;
  uint64_t& group_seen;
  double& pending;
  uint64_t& group_pick;
};

inline LevelStack stack_of(QuantileSketch& s) {
  return {s.items.data(), s.level_sizes.data(), s.num_levels, s.used,      s.coin_state,
          s.sample_shift, s.group_seen,         s.pending,    s.group_pick};
}

inline uint64_t next_random(uint64_t& state) {
  state = fmix64(state + kCoinStep);
  return state;
}

// A uniform draw in [0, 1).
inline double unit_draw(uint64_t& state) {
  return static_cast<double>(next_random(state) >> 11) * 0x1.0p-53;
}

// A uniform position in a group of `size` values (a multiply, no division).
inline uint64_t draw_position(uint64_t& state, uint64_t size) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(next_random(state)) * size) >> 64);
}

// Sorts the unsorted lowest level. Beyond a few dozen items a radix sort on
// the values' bits (mapped so that their unsigned order is the numeric
// order) beats comparison sorting, whose branches random data mispredict
// half the time; digits that every item shares are skipped, which for most
// columns are the sign and exponent bytes. Equal values compare equal either
// way (-0.0 and 0.0 may swap), so the sketch sees the same sorted level.
inline void sort_lowest_level(double* level, uint32_t size, double* scratch) {
  if (size < 64) {
    std::sort(level, level + size);
    return;
  }
  constexpr int kDigits = 8;
  uint64_t* keys = reinterpret_cast<uint64_t*>(scratch);
  uint64_t* other = keys + size;
  std::array<std::array<uint32_t, 256>, kDigits> counts{};
  for (uint32_t i = 0; i < size; ++i) {
    uint64_t bits = std::bit_cast<uint64_t>(level[i]);
    bits = (bits >> 63) != 0 ? ~bits : bits ^ (uint64_t{1} << 63);
    keys[i] = bits;
    for (int d = 0; d < kDigits; ++d) ++counts[static_cast<size_t>(d)][(bits >> (8 * d)) & 0xff];
  }
  for (int d = 0; d < kDigits; ++d) {
    std::array<uint32_t, 256>& count = counts[static_cast<size_t>(d)];
    if (count[(keys[0] >> (8 * d)) & 0xff] == size) continue;  // one digit for all
    uint32_t running = 0;
    for (uint32_t& c : count) {
      const uint32_t here = c;
      c = running;
      running += here;
    }
    for (uint32_t i = 0; i < size; ++i) other[count[(keys[i] >> (8 * d)) & 0xff]++] = keys[i];
    std::swap(keys, other);
  }
  for (uint32_t i = 0; i < size; ++i) {
    const uint64_t bits = keys[i];
    level[i] = std::bit_cast<double>((bits >> 63) != 0 ? bits ^ (uint64_t{1} << 63) : ~bits);
  }
}

// Levels below h end the buffer, so the offset counts back from `used`:
// compactions are mostly of the lowest levels, which makes this short.
inline uint32_t level_offset(const LevelStack& s, int h) {
  uint32_t offset = s.used;
  for (int j = 0; j <= h; ++j) offset -= s.sizes[j];
  return offset;
}

// Halves level h into level h + 1. `scratch` holds at least 2 * size(h)
// items (the lowest level's sort needs them).
inline void compact_level(LevelStack& s, int h, double* scratch) {
  const uint32_t above = level_offset(s, h + 1);
  const uint32_t above_size = s.sizes[h + 1];
  const uint32_t start = above + above_size;
  const uint32_t size = s.sizes[h];
  double* level = s.items + start;
  // Level 0 is filled unsorted; every higher level is kept sorted.
  if (h == 0) sort_lowest_level(level, size, scratch);

  const uint32_t pick = static_cast<uint32_t>(next_random(s.coin_state) & 1);
  const uint32_t odd = size & 1;
  const uint32_t promoted = size / 2;
  // With an odd size the largest item stays behind at this level.
  const double left_behind = odd ? level[size - 1] : 0.0;
  for (uint32_t i = 0; i < promoted; ++i) scratch[i] = level[2 * i + pick];

  // Merge from the back: the write position never passes the unread part of
  // the level above, which sits in place at the front of the output range.
  // Once the promoted items are used up, the rest of the level above is
  // already in place. Equal items keep the level above's ones first.
  double* out = s.items + above;
  int64_t a = static_cast<int64_t>(above_size) - 1;
  int64_t b = static_cast<int64_t>(promoted) - 1;
  int64_t w = a + b + 1;
  if (static_cast<uint64_t>(promoted) * 8 < above_size) {
    // A few items into a long level (the usual case for the lowest levels,
    // which fill while the top is not full): find each one's place by
    // binary search and move the run of larger items in one copy, instead
    // of stepping through the whole level.
    while (b >= 0) {
      const double v = scratch[b--];
      const int64_t place = std::upper_bound(out, out + a + 1, v) - out;
      const int64_t larger = a + 1 - place;
      std::memmove(out + w - larger + 1, out + place, sizeof(double) * static_cast<size_t>(larger));
      w -= larger;
      a = place - 1;
      out[w--] = v;
    }
  } else {
    // Comparable lengths: a linear merge, written without a branch (a
    // conditional move): on random data a branch here is mispredicted half
    // the time.
    while (a >= 0 && b >= 0) {
      const double from_above = out[a];
      const double from_level = scratch[b];
      const bool take_above = from_above > from_level;
      out[w--] = take_above ? from_above : from_level;
      a -= take_above ? 1 : 0;
      b -= take_above ? 0 : 1;
    }
    while (b >= 0) out[w--] = scratch[b--];
  }
  const uint32_t new_end = above + above_size + promoted;
  if (odd) s.items[new_end] = left_behind;
  // Close the gap: the levels below h move down by the promoted count.
  const uint32_t below_start = start + size;
  std::memmove(s.items + new_end + odd, s.items + below_start,
               sizeof(double) * (s.used - below_start));
  s.sizes[h + 1] += promoted;
  s.sizes[h] = odd;
  s.used -= promoted;
}

inline void add_level(LevelStack& s) {
  if (s.num_levels + 1 >= kQuantileSketchLevelSlots) {
    throw std::length_error("[quarn] quantile sketch: too many values");
  }
  // Levels are laid out from the top down, so the new, empty top level sits
  // at offset 0 and nothing moves.
  s.sizes[s.num_levels] = 0;
  ++s.num_levels;
}

// Folds an item standing for `weight` values into the group being sampled;
// the group stays below 2^sample_shift values. The item takes the first
// `weight` positions of the group, the values seen so far the next ones,
// and the position that stands for the group is drawn again.
inline void fold_into_group(LevelStack& s, double item, uint64_t weight) {
  const uint64_t seen = s.group_seen + weight;
  s.group_pick = draw_position(s.coin_state, uint64_t{1} << s.sample_shift);
  if (s.group_seen == 0 || s.group_pick < weight) s.pending = item;
  s.group_seen = seen;
}

// Doubles the weight of every level: the lowest level is compacted into the
// next one whole and dropped; an odd item out joins the group being sampled,
// whose values now go one level higher.
inline void raise_sample_shift(LevelStack& s, double* scratch) {
  if (s.num_levels < 2) add_level(s);
  compact_level(s, 0, scratch);
  const bool left_behind = s.sizes[0] == 1;
  const double item = left_behind ? s.items[s.used - 1] : 0.0;
  s.used -= s.sizes[0];
  for (int h = 0; h + 1 < s.num_levels; ++h) s.sizes[h] = s.sizes[h + 1];
  s.sizes[s.num_levels - 1] = 0;
  --s.num_levels;
  const uint64_t old_weight = uint64_t{1} << s.sample_shift;
  ++s.sample_shift;
  if (left_behind) {
    fold_into_group(s, item, old_weight);
  } else {
    // The group is twice as long now: its position is drawn again.
    s.group_pick = draw_position(s.coin_state, uint64_t{1} << s.sample_shift);
  }
}

// Compacts the lowest level at or over its capacity until the stack fits its
// total capacity; a stack of the most levels samples its lowest one instead
// of growing.
inline void compress(LevelStack& s, double* scratch) {
  while (s.used >= total_capacity(s.num_levels)) {
    int h = 0;
    while (s.sizes[h] < quantile_detail::level_capacity(s.num_levels, h)) ++h;
    if (h == s.num_levels - 1) {
      if (s.num_levels == kQuantileSketchMaxPhysicalLevels) {
        raise_sample_shift(s, scratch);
        continue;
      }
      add_level(s);
    }
    compact_level(s, h, scratch);
  }
}

// Makes room for `needed` items: the buffer doubles (from a small first
// one) up to the largest a sketch can fill. Reserving the exact size first
// keeps the allocation to that size, where growing by resize alone could
// overshoot it.
inline void reserve_items(QuantileSketch& sketch, size_t needed) {
  if (sketch.items.size() >= needed) return;
  size_t size = std::max<size_t>(sketch.items.size() * 2, kQuantileSketchFirstItems);
  size = std::min<size_t>(std::max(size, needed), kQuantileSketchMaxItems);
  sketch.items.reserve(size);
  sketch.items.resize(size);
}

// One item of the lowest level's weight. It goes in before any compaction,
// so that a compaction that raises the sample shift weighs it as it came.
inline void push_item(QuantileSketch& sketch, double x) {
  reserve_items(sketch, size_t{sketch.used} + 1);
  sketch.items[sketch.used++] = x;
  ++sketch.level_sizes[0];
  if (sketch.used >= total_capacity(sketch.num_levels)) {
    double scratch[2 * kQuantileSketchMaxItems];
    LevelStack stack = stack_of(sketch);
    compress(stack, scratch);
  }
}

// Raises a sketch's sample shift to `shift`, in place.
inline void raise_to(QuantileSketch& sketch, int shift) {
  double scratch[2 * kQuantileSketchMaxItems];
  LevelStack stack = stack_of(sketch);
  while (sketch.sample_shift < shift) raise_sample_shift(stack, scratch);
}

}  // namespace sketch_detail

inline void add(QuantileSketch& self, double x) {
  using namespace sketch_detail;
  if (!std::isfinite(x)) return;
  if (self.count == 0) {
    self.min = x;
    self.max = x;
  } else {
    self.min = x < self.min ? x : self.min;
    self.max = x > self.max ? x : self.max;
  }
  ++self.count;
  if (self.sample_shift == 0) {
    push_item(self, x);
    return;
  }
  const uint64_t position = self.group_seen++;
  // The group's first value stands in until the drawn position comes.
  if (position == 0 || position == self.group_pick) self.pending = x;
  if (self.group_seen == uint64_t{1} << self.sample_shift) {
    self.group_seen = 0;
    self.group_pick = draw_position(self.coin_state, uint64_t{1} << self.sample_shift);
    push_item(self, self.pending);
  }
}

inline void merge(QuantileSketch& self, const QuantileSketch& other) {
  using namespace sketch_detail;
  if (other.empty()) return;
  if (self.empty()) {
    self = other;
    return;
  }
  // Both sides at the same weights first: the finer one is raised (a copy
  // when it is the other side).
  QuantileSketch raised;
  const QuantileSketch* later = &other;
  if (other.sample_shift < self.sample_shift) {
    raised = other;
    raise_to(raised, self.sample_shift);
    later = &raised;
  } else if (self.sample_shift < other.sample_shift) {
    raise_to(self, other.sample_shift);
  }

  const int levels = std::max(self.num_levels, later->num_levels);
  std::array<uint32_t, kQuantileSketchLevelSlots> sizes{};
  uint32_t merged_used = 0;
  for (int h = 0; h < levels; ++h) {
    const uint32_t mine = h < self.num_levels ? self.level_sizes[h] : 0;
    const uint32_t theirs = h < later->num_levels ? later->level_sizes[h] : 0;
    sizes[h] = mine + theirs;
    merged_used += sizes[h];
  }
  // The merged levels may hold up to twice a sketch's capacity (and one item
  // from the groups) until they are compressed again; the scratch after
  // them holds twice as many for sorting.
  std::vector<double> buffer(merged_used + 1 + 2 * (merged_used + 1));
  double* scratch = buffer.data() + merged_used + 1;
  const auto offset_in = [](const QuantileSketch& s, int h) {
    uint32_t offset = 0;
    for (int j = s.num_levels - 1; j > h; --j) offset += s.level_sizes[j];
    return offset;
  };
  uint32_t write = 0;
  for (int h = levels - 1; h >= 0; --h) {
    const double* a = self.items.data() + (h < self.num_levels ? offset_in(self, h) : 0);
    const uint32_t na = h < self.num_levels ? self.level_sizes[h] : 0;
    const double* b = later->items.data() + (h < later->num_levels ? offset_in(*later, h) : 0);
    const uint32_t nb = h < later->num_levels ? later->level_sizes[h] : 0;
    if (h == 0) {
      std::copy(a, a + na, buffer.data() + write);
      std::copy(b, b + nb, buffer.data() + write + na);
    } else {
      std::merge(a, a + na, b, b + nb, buffer.data() + write);
    }
    write += na + nb;
  }
  int merged_levels = levels;
  int shift = self.sample_shift;
  uint64_t coin = fmix64(self.coin_state ^ (later->coin_state * kCoinStep + 1));
  uint64_t seen = self.group_seen;
  double item = self.pending;
  uint64_t pick = self.group_pick;
  LevelStack stack{buffer.data(), sizes.data(), merged_levels, merged_used, coin,
                   shift,         seen,         item,          pick};

  // The two groups being sampled become one; past a whole group, one item
  // of full weight goes to the lowest level, kept with the probability
  // that leaves each side's expected weight unchanged.
  if (later->group_seen > 0) {
    const uint64_t group = uint64_t{1} << shift;
    if (seen + later->group_seen < group) {
      fold_into_group(stack, later->pending, later->group_seen);
    } else {
      const double g = static_cast<double>(seen + later->group_seen);
      const double keep_mine =
          static_cast<double>(group - later->group_seen) / (2.0 * static_cast<double>(group) - g);
      const bool mine_full = unit_draw(coin) < keep_mine;
      buffer[merged_used++] = mine_full ? item : later->pending;
      ++sizes[0];
      item = mine_full ? later->pending : item;
      seen = seen + later->group_seen - group;
      pick = draw_position(coin, group);
    }
  }
  if (merged_used >= total_capacity(merged_levels)) compress(stack, scratch);

  reserve_items(self, merged_used);
  std::copy(buffer.data(), buffer.data() + merged_used, self.items.data());
  self.level_sizes = sizes;
  self.num_levels = merged_levels;
  self.used = merged_used;
  self.coin_state = coin;
  self.sample_shift = shift;
  self.group_seen = seen;
  self.pending = item;
  self.group_pick = pick;
  self.count += other.count;
  self.min = std::min(self.min, other.min);
  self.max = std::max(self.max, other.max);
}

}  // namespace quarn::reference
