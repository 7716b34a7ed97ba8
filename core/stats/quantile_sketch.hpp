// Approximate quantiles and ranks of one column: a KLL sketch over doubles.
//
// The sketch keeps a stack of levels; an item at level h stands for
// 2^(h + sample_shift) values. The lowest level takes new items unsorted;
// when the whole sketch is full, the lowest level at or over its capacity is
// sorted and compacted: every other item (odd or even positions, chosen by a
// coin) moves up one level with twice the weight, and an odd item out stays
// behind. The level at depth d below the top holds max(8, floor(k * (2/3)^d))
// items.
//
// Sampling below the levels: compacting the small lowest levels is what a
// value costs (a sort and a merge every few values), so the stack keeps at
// most kQuantileSketchMaxPhysicalLevels levels. When it would grow past
// them, its lowest level is compacted into the next and dropped, and the
// values of each group of 2^sample_shift that follow are represented by one
// of them chosen uniformly at random (its position is drawn when the group
// starts, so a value costs a count and a comparison). A group cut short by
// a merge is represented by the value it holds so far: its weight is below
// 2^sample_shift, so this errs by less than one group. This
// is the sampler of the KLL paper (Karnin, Lang, Liberty 2016), which keeps
// its error bound: a group's sample errs by at most its own weight, like a
// compaction at that level, and the levels kept above it carry most of the
// error either way.
//
// Accuracy: with k = 600 and six levels the normalised rank error of any
// single query is below 1% with at least 99% confidence: over 30 runs of
// 1M random lognormal values the largest error over 999 quantiles averaged
// 0.44% (worst 0.59%; plain KLL with k = 300 and every level: 0.53%, worst
// 0.83%), see the tests and bench/shape_bench.cpp. Sampling starts after
// about 29,000 values; before, the sketch is a plain KLL sketch. Merging sketches built
// over disjoint rows gives a sketch with the same guarantee for the union.
//
// Determinism: coins and sample draws come from a counter-based hash
// (splitmix-style) carried in the sketch, never a global generator, so the
// same values fed in the same order and merged in the same grouping give
// bit-identical sketches. The lowest level's sort (level_sort.hpp) and a
// block's bounds (quantile_sketch_bounds.hpp) run in the processor's
// variant; every variant gives the same bits, so the sketch is the same on
// every machine.
//
// Memory: the items live in one buffer of at most kQuantileSketchMaxItems
// doubles (1640 items, 12.8 KiB), which starts at 4 items with the first
// value and doubles as the items need it (a column that never sees a number
// pays nothing, one that sees a few numbers pays for a few), plus about 130
// bytes in the sketch itself. The buffer's size is storage only: where
// compactions happen depends on the item counts, never on the allocation,
// so a sketch is the same whatever its buffer. Compaction uses a stack
// scratch of twice the largest buffer; adding a value allocates only when the
// buffer doubles. Merging allocates a temporary buffer once.
//
// Values: NaN and infinities are ignored (the caller counts infinities
// apart), so min, max and every quantile are finite. Dates and datetimes are
// fed as int64 microseconds converted to double: exact within 2^53 us of the
// epoch (years 1685 to 2255), rounded to at most 32 us for other years up to
// 9999, far below any rank the sketch can resolve.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quarn {

inline constexpr int kQuantileSketchK = 600;
inline constexpr int kQuantileSketchMinLevelItems = 8;
// Compacting level h needs at least 8 items of weight 2^h, i.e. 2^(h+3)
// values, so fewer than 2^63 values never need more than 61 levels.
inline constexpr int kQuantileSketchMaxLevels = 61;
// Levels held as items; values below them are sampled (see above). The two
// lowest of them sit at the minimum capacity.
inline constexpr int kQuantileSketchMaxPhysicalLevels = 6;

namespace quantile_detail {

// Capacity of the level `depth` levels below the top one.
inline constexpr std::array<uint32_t, kQuantileSketchMaxLevels> kLevelCapacity = [] {
  std::array<uint32_t, kQuantileSketchMaxLevels> caps{};
  double c = kQuantileSketchK;
  for (auto& cap : caps) {
    const auto floored = static_cast<uint32_t>(c);
    cap = floored > kQuantileSketchMinLevelItems ? floored : kQuantileSketchMinLevelItems;
    c = c * 2.0 / 3.0;
  }
  return caps;
}();

// Capacity of level h of a sketch of `levels` levels.
inline constexpr uint32_t level_capacity(int levels, int h) {
  return kLevelCapacity[static_cast<size_t>(levels - 1 - h)];
}

// Capacity of a whole sketch of `levels` levels, for every level count: the
// check runs on every added value, so it is a table look-up, not a sum.
// Capacity of a whole sketch of `levels` levels, for every level count.
inline constexpr std::array<uint32_t, kQuantileSketchMaxLevels + 1> kTotalCapacity = [] {
  std::array<uint32_t, kQuantileSketchMaxLevels + 1> totals{};
  for (int levels = 1; levels <= kQuantileSketchMaxLevels; ++levels) {
    for (int h = 0; h < levels; ++h)
      totals[static_cast<size_t>(levels)] += level_capacity(levels, h);
  }
  return totals;
}();

inline constexpr uint32_t total_capacity(int levels) {
  return kTotalCapacity[static_cast<size_t>(levels)];
}

}  // namespace quantile_detail

inline constexpr uint32_t kQuantileSketchMaxItems =
    quantile_detail::total_capacity(kQuantileSketchMaxPhysicalLevels);
static_assert(kQuantileSketchMaxItems * sizeof(double) <= 14 * 1024,
              "the memory stated above and in the column shape budget");
// Room for the level sizes: a sketch never holds more than the physical
// levels (the one above them is added only to be compacted into at once).
inline constexpr int kQuantileSketchLevelSlots = kQuantileSketchMaxPhysicalLevels + 2;
// The first buffer of items.
inline constexpr uint32_t kQuantileSketchFirstItems = 4;

struct QuantileSketch;

namespace quantile_detail {

// The long ways of QuantileSketch::add, out of line: an item that needs the
// buffer to grow or the levels to compact, and a sampled group that is
// complete.
void push_item(QuantileSketch& sketch, double x);
void finish_group(QuantileSketch& sketch);

}  // namespace quantile_detail

struct QuantileSketch {
  // Level h occupies items[offset(h), offset(h) + level_sizes[h]); levels are
  // laid out from the top one down, so level 0 is last and grows at the end.
  std::vector<double> items;
  std::array<uint32_t, kQuantileSketchLevelSlots> level_sizes{};
  int num_levels = 1;
  uint32_t used = 0;
  int64_t count = 0;
  double min = 0.0;
  double max = 0.0;
  uint64_t coin_state = 0;
  // An item of level h stands for 2^(h + sample_shift) values. While the
  // shift is 0 every value is an item and the group below is empty.
  int sample_shift = 0;
  // The group of values being sampled: `group_seen` of its 2^sample_shift
  // so far, and the position in the group, drawn when it starts, whose
  // value stands for all of them. `pending` holds that value once it came,
  // until then the group's first value (or an item folded in), meaningful
  // while group_seen > 0.
  uint64_t group_seen = 0;
  uint64_t group_pick = 0;
  double pending = 0.0;

  bool empty() const { return count == 0; }
  // Inline, since it runs for every value: the call and the checks of the
  // long ways cost as much as the common case, a store and two counts.
  void add(double x) {
    if (!std::isfinite(x)) return;
    if (count == 0) {
      min = x;
      max = x;
    } else {
      // Stored only when they move, which is rare after the first values:
      // the item store below might alias them for the compiler, so an
      // unconditional update would chain every add through memory.
      if (x < min) min = x;
      if (x > max) max = x;
    }
    ++count;
    if (sample_shift == 0) {
      // Room in the buffer, and the item does not fill the levels.
      if (used < items.size() && used + 1 < quantile_detail::total_capacity(num_levels)) {
        items[used++] = x;
        ++level_sizes[0];
        return;
      }
      quantile_detail::push_item(*this, x);
      return;
    }
    const uint64_t position = group_seen++;
    // The group's first value stands in until the drawn position comes.
    if (position == 0 || position == group_pick) pending = x;
    if (group_seen == uint64_t{1} << sample_shift) quantile_detail::finish_group(*this);
  }
  // add() for each of xs[0..n) in turn, giving the same sketch bit for bit,
  // at a lower cost per value: the lowest level takes the values by the
  // stretch, and a sampled group costs a pick, not a step per value.
  void add_values(const double* xs, size_t n);
  // The same for values the caller knows to be finite (no NaN, no
  // infinity), which spares the pass that looks for them.
  void add_finite_values(const double* xs, size_t n);
  // Folds in a sketch built over other rows of the same column. The result
  // depends on the order of merges (through the coin), never on timing.
  void merge_from(const QuantileSketch& other);
};

// The items, [begin, end), that the next add_values of about `n` values
// will touch: the end of the items, where the values go, and when they will
// fill the levels, the two lowest levels too, which the compaction sorts
// and merges. Within the buffer; empty for a sketch without one.
struct SketchItemsAhead {
  size_t begin = 0;
  size_t end = 0;
};

inline SketchItemsAhead items_ahead(const QuantileSketch& sketch, size_t n) {
  SketchItemsAhead ahead{sketch.used,
                         std::min<size_t>(size_t{sketch.used} + n, sketch.items.size())};
  if (sketch.sample_shift == 0 &&
      size_t{sketch.used} + n + 1 >= quantile_detail::total_capacity(sketch.num_levels)) {
    ahead.begin -= size_t{sketch.level_sizes[0]} + sketch.level_sizes[1];
  }
  ahead.begin = std::min(ahead.begin, ahead.end);
  return ahead;
}

// Asks the processor for those items ahead of the add: a scan that visits
// many columns in turn finds each column's items out of cache, and a
// caller that knows which sketch comes next calls this while it still has
// other work to do. Reads the sketch, changes nothing. Always inlined: GCC
// takes a function whose only effect is a prefetch for one without
// effects, and drops the call.
[[gnu::always_inline]] inline void prefetch_for_values(const QuantileSketch& sketch, size_t n) {
  const SketchItemsAhead ahead = items_ahead(sketch, n);
  constexpr size_t kLineItems = 64 / sizeof(double);
  const double* items = sketch.items.data();
  for (size_t i = ahead.begin & ~(kLineItems - 1); i < ahead.end; i += kLineItems) {
    __builtin_prefetch(items + i);
  }
}

// The sketch's items sorted with their cumulative weights: built once when a
// profile is assembled, then queried many times.
struct QuantileView {
  std::vector<double> values;
  std::vector<int64_t> cumulative_weights;  // weight of values[0..i]
  int64_t count = 0;
  double min = 0.0;
  double max = 0.0;
};

QuantileView make_quantile_view(const QuantileSketch& sketch);

// The smallest sketched value whose normalised rank is at least q; q is
// clamped to [0, 1]; 0 gives the exact minimum and 1 the exact maximum.
// NaN for an empty sketch.
double quantile(const QuantileView& view, double q);
// Estimated number of values <= x (inclusive) and < x (exclusive).
int64_t weight_at_or_below(const QuantileView& view, double x);
int64_t weight_below(const QuantileView& view, double x);
// Estimated fraction of values <= x; NaN for an empty sketch.
double normalized_rank(const QuantileView& view, double x);

std::vector<uint8_t> serialize_quantile_sketch(const QuantileSketch& sketch);
// Throws std::invalid_argument on anything that is not a sketch written by
// serialize_quantile_sketch (wrong header, sizes, order, weights, NaN...).
QuantileSketch deserialize_quantile_sketch(std::span<const uint8_t> bytes);

}  // namespace quarn
