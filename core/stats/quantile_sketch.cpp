#include "core/stats/quantile_sketch.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/stats/byte_codec.hpp"
#include "core/stats/distinct_sketch.hpp"
#include "core/stats/level_merge.hpp"
#include "core/stats/level_sort.hpp"
#include "core/stats/quantile_sketch_bounds.hpp"

namespace quarn {

namespace {

using quantile_detail::total_capacity;

constexpr uint64_t kCoinStep = 0x9e3779b97f4a7c15ULL;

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

LevelStack stack_of(QuantileSketch& s) {
  return {s.items.data(), s.level_sizes.data(), s.num_levels, s.used,      s.coin_state,
          s.sample_shift, s.group_seen,         s.pending,    s.group_pick};
}

uint64_t next_random(uint64_t& state) {
  state = fmix64(state + kCoinStep);
  return state;
}

// A uniform draw in [0, 1).
double unit_draw(uint64_t& state) {
  return static_cast<double>(next_random(state) >> 11) * 0x1.0p-53;
}

// A uniform position in a group of `size` values (a multiply, no division).
uint64_t draw_position(uint64_t& state, uint64_t size) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(next_random(state)) * size) >> 64);
}

// Sorts the unsorted lowest level and halves it. Short levels (a sketch that samples, or
// a merge) go to std::sort; longer ones, every compaction of a sketch's
// lowest level while it fills, to the processor's variant of the level
// sort (level_sort.hpp), which sorts the values' bits mapped so that their
// order is the numeric one with -0.0 below 0.0: a total order in which only
// the same bits tie, so every variant, and any correct sort, gives the same
// level. The items are finite (add drops NaN), so the mapping is exact.
//
// A compaction reads only every other item of the sorted level and, for an
// odd size, its largest: the level sort's halving variant writes just
// those (the promoted items to scratch[0, size / 2), the largest to
// level[size - 1]), without mapping the whole sorted level back.
void sort_and_halve_lowest_level(double* level, uint32_t size, uint32_t pick, double* scratch) {
  if (size < 64) {
    std::sort(level, level + size);
    for (uint32_t i = 0; i < size / 2; ++i) scratch[i] = level[2 * i + pick];
    return;
  }
  static const LevelHalvingKernel sort_and_halve = select_level_halving_kernel();
  sort_and_halve(level, size, pick, reinterpret_cast<int64_t*>(scratch));
}

// Levels below h end the buffer, so the offset counts back from `used`:
// compactions are mostly of the lowest levels, which makes this short.
uint32_t level_offset(const LevelStack& s, int h) {
  uint32_t offset = s.used;
  for (int j = 0; j <= h; ++j) offset -= s.sizes[j];
  return offset;
}

// Halves level h into level h + 1. `scratch` holds at least 2 * size(h)
// items (the lowest level's sort needs them) and at least size(h + 1) +
// size(h) + kLevelMergeSlack (the promoted items and the merge's scratch).
void compact_level(LevelStack& s, int h, double* scratch) {
  const uint32_t above = level_offset(s, h + 1);
  const uint32_t above_size = s.sizes[h + 1];
  const uint32_t start = above + above_size;
  const uint32_t size = s.sizes[h];
  double* level = s.items + start;
  const uint32_t pick = static_cast<uint32_t>(next_random(s.coin_state) & 1);
  const uint32_t odd = size & 1;
  const uint32_t promoted = size / 2;
  // Level 0 is filled unsorted; every higher level is kept sorted.
  if (h == 0) {
    sort_and_halve_lowest_level(level, size, pick, scratch);
  } else {
    static const LevelPickKernel pick_items = select_level_pick_kernel();
    pick_items(level, size, pick, scratch);
  }
  // With an odd size the largest item stays behind at this level.
  const double left_behind = odd ? level[size - 1] : 0.0;

  // The level above sits in place at the front of the output range. Equal
  // items keep the level above's ones first.
  double* out = s.items + above;
  if (static_cast<uint64_t>(promoted) * 8 < above_size) {
    // A few items into a long level (the usual case for the lowest levels,
    // which fill while the top is not full): find each one's place by
    // binary search and move the run of larger items in one copy, instead
    // of stepping through the whole level. The placing goes from the back:
    // the write position never passes the unread part of the level above,
    // and once the promoted items are used up, the rest of it is already in
    // place.
    int64_t a = static_cast<int64_t>(above_size) - 1;
    int64_t b = static_cast<int64_t>(promoted) - 1;
    int64_t w = a + b + 1;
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
    // Comparable lengths: a linear merge, in the processor's variant.
    static const LevelMergeKernel merge_levels = select_level_merge_kernel();
    merge_levels(out, above_size, scratch, promoted, out, scratch + promoted);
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

void add_level(LevelStack& s) {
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
void fold_into_group(LevelStack& s, double item, uint64_t weight) {
  const uint64_t seen = s.group_seen + weight;
  s.group_pick = draw_position(s.coin_state, uint64_t{1} << s.sample_shift);
  if (s.group_seen == 0 || s.group_pick < weight) s.pending = item;
  s.group_seen = seen;
}

// Doubles the weight of every level: the lowest level is compacted into the
// next one whole and dropped; an odd item out joins the group being sampled,
// whose values now go one level higher.
void raise_sample_shift(LevelStack& s, double* scratch) {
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
void compress(LevelStack& s, double* scratch) {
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
void reserve_items(QuantileSketch& sketch, size_t needed) {
  if (sketch.items.size() >= needed) return;
  size_t size = std::max<size_t>(sketch.items.size() * 2, kQuantileSketchFirstItems);
  size = std::min<size_t>(std::max(size, needed), kQuantileSketchMaxItems);
  sketch.items.reserve(size);
  sketch.items.resize(size);
}

// Raises a sketch's sample shift to `shift`, in place.
void raise_to(QuantileSketch& sketch, int shift) {
  double scratch[2 * kQuantileSketchMaxItems];
  LevelStack stack = stack_of(sketch);
  while (sketch.sample_shift < shift) raise_sample_shift(stack, scratch);
}

}  // namespace

namespace quantile_detail {

// One item of the lowest level's weight. It goes in before any compaction,
// so that a compaction that raises the sample shift weighs it as it came.
void push_item(QuantileSketch& sketch, double x) {
  reserve_items(sketch, size_t{sketch.used} + 1);
  sketch.items[sketch.used++] = x;
  ++sketch.level_sizes[0];
  if (sketch.used >= total_capacity(sketch.num_levels)) {
    double scratch[2 * kQuantileSketchMaxItems];
    LevelStack stack = stack_of(sketch);
    compress(stack, scratch);
  }
}

void finish_group(QuantileSketch& sketch) {
  sketch.group_seen = 0;
  sketch.group_pick = draw_position(sketch.coin_state, uint64_t{1} << sketch.sample_shift);
  push_item(sketch, sketch.pending);
}

}  // namespace quantile_detail

namespace {

// The bounds of a block, in the processor's variant (quantile_sketch_bounds.hpp).
bool fold_bounds(const double* xs, size_t n, double& lo, double& hi) {
  static const SketchBoundsKernel fold = select_sketch_bounds_kernel();
  return fold(xs, n, lo, hi);
}

// A run of finite values whose bounds are already in the sketch, in order:
// exactly what add() does for each, with the lowest level filled by the
// stretch that fits without a compaction, and each sampled group stepped
// over whole (its pending value is the one add() would leave: the drawn
// position's if the run reaches it, else the group's first).
void take_finite_run(QuantileSketch& s, const double* xs, size_t n) {
  s.count += static_cast<int64_t>(n);
  size_t i = 0;
  while (i < n) {
    if (s.sample_shift == 0) {
      // add() stores while used < items.size() and used + 1 < capacity.
      const size_t fill_to =
          std::min<size_t>(s.items.size(), total_capacity(s.num_levels) - size_t{1});
      if (s.used >= fill_to) {
        quantile_detail::push_item(s, xs[i++]);
        continue;
      }
      const size_t take = std::min(fill_to - s.used, n - i);
      std::memcpy(s.items.data() + s.used, xs + i, sizeof(double) * take);
      s.used += static_cast<uint32_t>(take);
      s.level_sizes[0] += static_cast<uint32_t>(take);
      i += take;
      continue;
    }
    const uint64_t group = uint64_t{1} << s.sample_shift;
    if (s.group_seen == 0) {
      // Whole groups while the lowest level has room: what finish_group
      // does for each (a draw for the next group, the drawn value stored),
      // without the calls, as none of them compacts. The state is held in
      // locals: through the sketch, every store of an item could change
      // the pending value, and each step would wait for it in memory.
      const size_t fill_to =
          std::min<size_t>(s.items.size(), total_capacity(s.num_levels) - size_t{1});
      double* items = s.items.data();
      const uint32_t first = s.used;
      uint32_t used = first;
      uint64_t coin = s.coin_state;
      uint64_t pick = s.group_pick;
      while (used < fill_to && n - i >= group) {
        items[used++] = xs[i + pick];
        pick = draw_position(coin, group);
        i += group;
      }
      if (used > first) {
        s.pending = items[used - 1];
        s.level_sizes[0] += used - first;
        s.used = used;
        s.coin_state = coin;
        s.group_pick = pick;
      }
      if (i == n) break;
    }
    const uint64_t start = s.group_seen;
    const uint64_t take = std::min<uint64_t>(group - start, n - i);
    if (start == 0) s.pending = xs[i];
    if (s.group_pick >= start && s.group_pick < start + take) {
      s.pending = xs[i + (s.group_pick - start)];
    }
    s.group_seen = start + take;
    i += take;
    if (s.group_seen == group) quantile_detail::finish_group(s);
  }
}

// add() for each of a run of finite values: the bounds, then the items.
void add_finite_run(QuantileSketch& s, const double* xs, size_t n) {
  if (s.count == 0) {
    s.min = xs[0];
    s.max = xs[0];
  }
  fold_bounds(xs, n, s.min, s.max);
  take_finite_run(s, xs, n);
}

}  // namespace

void QuantileSketch::add_finite_values(const double* xs, size_t n) {
  if (n > 0) add_finite_run(*this, xs, n);
}

void QuantileSketch::add_values(const double* xs, size_t n) {
  if (n == 0) return;
  // The usual block holds no NaN and no infinity: the pass over its bounds
  // tells, and the block goes in as one run.
  double lo = count == 0 ? xs[0] : min;
  double hi = count == 0 ? xs[0] : max;
  if (fold_bounds(xs, n, lo, hi)) {
    min = lo;
    max = hi;
    take_finite_run(*this, xs, n);
    return;
  }
  size_t begin = 0;
  while (begin < n) {
    size_t end = begin;
    while (end < n && std::isfinite(xs[end])) ++end;
    if (end > begin) add_finite_run(*this, xs + begin, end - begin);
    begin = end + 1;  // past the value add() would ignore
  }
}

void QuantileSketch::merge_from(const QuantileSketch& other) {
  if (other.empty()) return;
  if (empty()) {
    *this = other;
    return;
  }
  // Both sides at the same weights first: the finer one is raised (a copy
  // when it is the other side).
  QuantileSketch raised;
  const QuantileSketch* later = &other;
  if (other.sample_shift < sample_shift) {
    raised = other;
    raise_to(raised, sample_shift);
    later = &raised;
  } else if (sample_shift < other.sample_shift) {
    raise_to(*this, other.sample_shift);
  }

  const int levels = std::max(num_levels, later->num_levels);
  std::array<uint32_t, kQuantileSketchLevelSlots> sizes{};
  uint32_t merged_used = 0;
  for (int h = 0; h < levels; ++h) {
    const uint32_t mine = h < num_levels ? level_sizes[h] : 0;
    const uint32_t theirs = h < later->num_levels ? later->level_sizes[h] : 0;
    sizes[h] = mine + theirs;
    merged_used += sizes[h];
  }
  // The merged levels may hold up to twice a sketch's capacity (and one item
  // from the groups) until they are compressed again; the scratch after
  // them holds twice as many for sorting, and room for the merges.
  std::vector<double> buffer(merged_used + 1 + 2 * (merged_used + 1) + kLevelMergeSlack);
  double* scratch = buffer.data() + merged_used + 1;
  const auto offset_in = [](const QuantileSketch& s, int h) {
    uint32_t offset = 0;
    for (int j = s.num_levels - 1; j > h; --j) offset += s.level_sizes[j];
    return offset;
  };
  static const LevelMergeKernel merge_levels = select_level_merge_kernel();
  uint32_t write = 0;
  for (int h = levels - 1; h >= 0; --h) {
    const double* a = items.data() + (h < num_levels ? offset_in(*this, h) : 0);
    const uint32_t na = h < num_levels ? level_sizes[h] : 0;
    const double* b = later->items.data() + (h < later->num_levels ? offset_in(*later, h) : 0);
    const uint32_t nb = h < later->num_levels ? later->level_sizes[h] : 0;
    if (h == 0) {
      std::copy(a, a + na, buffer.data() + write);
      std::copy(b, b + nb, buffer.data() + write + na);
    } else {
      // This sketch's items first on ties, like std::merge.
      merge_levels(a, na, b, nb, buffer.data() + write, scratch);
    }
    write += na + nb;
  }
  int merged_levels = levels;
  int shift = sample_shift;
  uint64_t coin = fmix64(coin_state ^ (later->coin_state * kCoinStep + 1));
  uint64_t seen = group_seen;
  double item = pending;
  uint64_t pick = group_pick;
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

  reserve_items(*this, merged_used);
  std::copy(buffer.data(), buffer.data() + merged_used, items.data());
  level_sizes = sizes;
  num_levels = merged_levels;
  used = merged_used;
  coin_state = coin;
  sample_shift = shift;
  group_seen = seen;
  pending = item;
  group_pick = pick;
  count += other.count;
  min = std::min(min, other.min);
  max = std::max(max, other.max);
}

QuantileView make_quantile_view(const QuantileSketch& sketch) {
  QuantileView view;
  view.count = sketch.count;
  view.min = sketch.min;
  view.max = sketch.max;
  if (sketch.empty()) return view;
  std::vector<std::pair<double, int64_t>> weighted;
  weighted.reserve(sketch.used);
  uint32_t offset = 0;
  for (int h = sketch.num_levels - 1; h >= 0; --h) {
    const int64_t weight = int64_t{1} << (h + sketch.sample_shift);
    for (uint32_t i = 0; i < sketch.level_sizes[h]; ++i) {
      weighted.emplace_back(sketch.items[offset + i], weight);
    }
    offset += sketch.level_sizes[h];
  }
  if (sketch.group_seen > 0) {
    weighted.emplace_back(sketch.pending, static_cast<int64_t>(sketch.group_seen));
  }
  std::sort(weighted.begin(), weighted.end());
  int64_t running = 0;
  for (const auto& [value, weight] : weighted) {
    running += weight;
    if (!view.values.empty() && view.values.back() == value) {
      view.cumulative_weights.back() = running;
    } else {
      view.values.push_back(value);
      view.cumulative_weights.push_back(running);
    }
  }
  return view;
}

double quantile(const QuantileView& view, double q) {
  if (view.count == 0 || std::isnan(q)) return std::numeric_limits<double>::quiet_NaN();
  if (q <= 0.0) return view.min;
  if (q >= 1.0) return view.max;
  const double target = q * static_cast<double>(view.count);
  const auto it =
      std::lower_bound(view.cumulative_weights.begin(), view.cumulative_weights.end(), target,
                       [](int64_t w, double t) { return static_cast<double>(w) < t; });
  if (it == view.cumulative_weights.end()) return view.max;
  return view.values[static_cast<size_t>(it - view.cumulative_weights.begin())];
}

int64_t weight_at_or_below(const QuantileView& view, double x) {
  const auto it = std::upper_bound(view.values.begin(), view.values.end(), x);
  if (it == view.values.begin()) return 0;
  return view.cumulative_weights[static_cast<size_t>(it - view.values.begin()) - 1];
}

int64_t weight_below(const QuantileView& view, double x) {
  const auto it = std::lower_bound(view.values.begin(), view.values.end(), x);
  if (it == view.values.begin()) return 0;
  return view.cumulative_weights[static_cast<size_t>(it - view.values.begin()) - 1];
}

double normalized_rank(const QuantileView& view, double x) {
  if (view.count == 0) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(weight_at_or_below(view, x)) / static_cast<double>(view.count);
}

namespace {

constexpr uint32_t kQuantileMagic = 0x31534b51;  // "QKS1"

}  // namespace

std::vector<uint8_t> serialize_quantile_sketch(const QuantileSketch& sketch) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.put_u32(kQuantileMagic);
  w.put_u32(kQuantileSketchK);
  w.put_i64(sketch.count);
  w.put_f64(sketch.min);
  w.put_f64(sketch.max);
  w.put_u64(sketch.coin_state);
  w.put_u8(static_cast<uint8_t>(sketch.num_levels));
  w.put_u8(static_cast<uint8_t>(sketch.sample_shift));
  w.put_u64(sketch.group_seen);
  w.put_u64(sketch.group_pick);
  w.put_f64(sketch.pending);
  for (int h = 0; h < sketch.num_levels; ++h) w.put_u32(sketch.level_sizes[h]);
  for (uint32_t i = 0; i < sketch.used; ++i) w.put_f64(sketch.items[i]);
  return out;
}

QuantileSketch deserialize_quantile_sketch(std::span<const uint8_t> bytes) {
  ByteReader r(bytes, "quantile sketch");
  r.check(r.get_u32() == kQuantileMagic, "not a quantile sketch");
  r.check(r.get_u32() == kQuantileSketchK, "accuracy parameter differs from this build");
  QuantileSketch s;
  s.count = r.get_i64();
  s.min = r.get_f64();
  s.max = r.get_f64();
  s.coin_state = r.get_u64();
  s.num_levels = r.get_u8();
  s.sample_shift = r.get_u8();
  s.group_seen = r.get_u64();
  s.group_pick = r.get_u64();
  s.pending = r.get_f64();
  r.check(s.count >= 0, "negative count");
  r.check(s.num_levels >= 1 && s.num_levels <= kQuantileSketchMaxPhysicalLevels, "level count");
  // The heaviest item, 2^(levels - 1 + shift), must be a count an int64 holds.
  r.check(s.num_levels - 1 + s.sample_shift <= 62, "sample shift");
  const uint64_t group = uint64_t{1} << s.sample_shift;
  r.check(s.group_seen < group && s.group_pick < group, "sampled group");
  uint64_t used = 0;
  for (int h = 0; h < s.num_levels; ++h) {
    s.level_sizes[h] = r.get_u32();
    used += s.level_sizes[h];
  }
  r.check(used <= total_capacity(s.num_levels), "more items than the levels hold");
  r.check(r.remaining() == used * sizeof(double), "item count does not match the levels");
  s.used = static_cast<uint32_t>(used);
  if (s.count == 0) {
    r.check(used == 0 && s.num_levels == 1 && s.min == 0.0 && s.max == 0.0 && s.sample_shift == 0 &&
                s.group_seen == 0 && s.group_pick == 0 && s.pending == 0.0,
            "an empty sketch with items");
    return s;
  }
  r.check(std::isfinite(s.min) && std::isfinite(s.max) && s.min <= s.max, "extremes");
  r.check(s.group_seen == 0 || (s.pending >= s.min && s.pending <= s.max),
          "sampled value outside the extremes or NaN");
  s.items.resize(used);
  // The items' weights and the group being sampled must add up to the
  // count: 2^(h + shift) per item at level h.
  int64_t weight = static_cast<int64_t>(s.group_seen);
  r.check(weight <= s.count, "weights exceed the count");
  uint32_t offset = 0;
  for (int h = s.num_levels - 1; h >= 0; --h) {
    const uint32_t size = s.level_sizes[h];
    for (uint32_t i = 0; i < size; ++i) {
      const double v = r.get_f64();
      r.check(v >= s.min && v <= s.max, "item outside the extremes or NaN");
      r.check(h == 0 || i == 0 || s.items[offset + i - 1] <= v, "level out of order");
      s.items[offset + i] = v;
    }
    const int64_t level_weight = int64_t{1} << (h + s.sample_shift);
    r.check(size == 0 || level_weight <= (s.count - weight) / size, "weights exceed the count");
    weight += level_weight * size;
    offset += size;
  }
  r.check(weight == s.count, "weights do not add up to the count");
  r.expect_end();
  return s;
}

}  // namespace quarn
