#include "core/stats/quantile_sketch.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/stats/byte_codec.hpp"
#include "core/stats/distinct_sketch.hpp"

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
};

// Levels below h end the buffer, so the offset counts back from `used`:
// compactions are mostly of the lowest levels, which makes this short.
uint32_t level_offset(const LevelStack& s, int h) {
  uint32_t offset = s.used;
  for (int j = 0; j <= h; ++j) offset -= s.sizes[j];
  return offset;
}

// Halves level h into level h + 1. `scratch` holds at least size(h) / 2 items.
void compact_level(LevelStack& s, int h, double* scratch) {
  const uint32_t above = level_offset(s, h + 1);
  const uint32_t above_size = s.sizes[h + 1];
  const uint32_t start = above + above_size;
  const uint32_t size = s.sizes[h];
  double* level = s.items + start;
  // Level 0 is filled unsorted; every higher level is kept sorted.
  if (h == 0) std::sort(level, level + size);

  s.coin_state = fmix64(s.coin_state + kCoinStep);
  const uint32_t pick = static_cast<uint32_t>(s.coin_state & 1);
  const uint32_t odd = size & 1;
  const uint32_t promoted = size / 2;
  // With an odd size the largest item stays behind at this level.
  const double left_behind = odd ? level[size - 1] : 0.0;
  for (uint32_t i = 0; i < promoted; ++i) scratch[i] = level[2 * i + pick];

  // Merge from the back: the write position never passes the unread part of
  // the level above, which sits in place at the front of the output range.
  // The selection is written without a branch (a conditional move): on
  // random data a branch here is mispredicted half the time, and this merge
  // runs at every compaction. Once the promoted items are used up, the rest
  // of the level above is already in place.
  double* out = s.items + above;
  int64_t a = static_cast<int64_t>(above_size) - 1;
  int64_t b = static_cast<int64_t>(promoted) - 1;
  int64_t w = a + b + 1;
  while (a >= 0 && b >= 0) {
    const double from_above = out[a];
    const double from_level = scratch[b];
    const bool take_above = from_above > from_level;
    out[w--] = take_above ? from_above : from_level;
    a -= take_above ? 1 : 0;
    b -= take_above ? 0 : 1;
  }
  while (b >= 0) out[w--] = scratch[b--];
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
  if (s.num_levels >= kQuantileSketchMaxLevels) {
    throw std::length_error("[quarn] quantile sketch: too many values");
  }
  // Levels are laid out from the top down, so the new, empty top level sits
  // at offset 0 and nothing moves.
  s.sizes[s.num_levels] = 0;
  ++s.num_levels;
}

// Compacts the lowest level at or over its capacity until the stack fits its
// total capacity.
void compress(LevelStack& s, double* scratch) {
  while (s.used >= total_capacity(s.num_levels)) {
    int h = 0;
    while (s.sizes[h] < quantile_detail::level_capacity(s.num_levels, h)) ++h;
    if (h == s.num_levels - 1) add_level(s);
    compact_level(s, h, scratch);
  }
}

}  // namespace

void QuantileSketch::add(double x) {
  if (!std::isfinite(x)) return;
  if (items.empty()) items.resize(kQuantileSketchMaxItems);
  if (used >= total_capacity(num_levels)) {
    double scratch[kQuantileSketchMaxItems / 2 + 1];
    LevelStack stack{items.data(), level_sizes.data(), num_levels, used, coin_state};
    compress(stack, scratch);
  }
  items[used++] = x;
  ++level_sizes[0];
  if (count == 0) {
    min = x;
    max = x;
  } else {
    min = x < min ? x : min;
    max = x > max ? x : max;
  }
  ++count;
}

void QuantileSketch::merge_from(const QuantileSketch& other) {
  if (other.empty()) return;
  if (empty()) {
    *this = other;
    return;
  }
  const int levels = std::max(num_levels, other.num_levels);
  std::array<uint32_t, kQuantileSketchMaxLevels> sizes{};
  uint32_t merged_used = 0;
  for (int h = 0; h < levels; ++h) {
    const uint32_t mine = h < num_levels ? level_sizes[h] : 0;
    const uint32_t theirs = h < other.num_levels ? other.level_sizes[h] : 0;
    sizes[h] = mine + theirs;
    merged_used += sizes[h];
  }
  // The merged levels may hold up to twice a sketch's capacity until they are
  // compressed again.
  std::vector<double> buffer(merged_used + (merged_used / 2 + 1));
  double* scratch = buffer.data() + merged_used;
  const auto offset_in = [](const QuantileSketch& s, int h) {
    uint32_t offset = 0;
    for (int j = s.num_levels - 1; j > h; --j) offset += s.level_sizes[j];
    return offset;
  };
  uint32_t write = 0;
  for (int h = levels - 1; h >= 0; --h) {
    const double* a = items.data() + (h < num_levels ? offset_in(*this, h) : 0);
    const uint32_t na = h < num_levels ? level_sizes[h] : 0;
    const double* b = other.items.data() + (h < other.num_levels ? offset_in(other, h) : 0);
    const uint32_t nb = h < other.num_levels ? other.level_sizes[h] : 0;
    if (h == 0) {
      std::copy(a, a + na, buffer.data() + write);
      std::copy(b, b + nb, buffer.data() + write + na);
    } else {
      std::merge(a, a + na, b, b + nb, buffer.data() + write);
    }
    write += na + nb;
  }
  int merged_levels = levels;
  uint64_t coin = fmix64(coin_state ^ (other.coin_state * kCoinStep + 1));
  LevelStack stack{buffer.data(), sizes.data(), merged_levels, merged_used, coin};
  if (merged_used >= total_capacity(merged_levels)) compress(stack, scratch);

  std::copy(buffer.data(), buffer.data() + merged_used, items.data());
  level_sizes = sizes;
  num_levels = merged_levels;
  used = merged_used;
  coin_state = coin;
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
    const int64_t weight = int64_t{1} << h;
    for (uint32_t i = 0; i < sketch.level_sizes[h]; ++i) {
      weighted.emplace_back(sketch.items[offset + i], weight);
    }
    offset += sketch.level_sizes[h];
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
  r.check(s.count >= 0, "negative count");
  r.check(s.num_levels >= 1 && s.num_levels <= kQuantileSketchMaxLevels, "level count");
  uint64_t used = 0;
  for (int h = 0; h < s.num_levels; ++h) {
    s.level_sizes[h] = r.get_u32();
    used += s.level_sizes[h];
  }
  r.check(used <= total_capacity(s.num_levels), "more items than the levels hold");
  r.check(r.remaining() == used * sizeof(double), "item count does not match the levels");
  s.used = static_cast<uint32_t>(used);
  if (s.count == 0) {
    r.check(used == 0 && s.num_levels == 1 && s.min == 0.0 && s.max == 0.0,
            "an empty sketch with items");
    return s;
  }
  r.check(std::isfinite(s.min) && std::isfinite(s.max) && s.min <= s.max, "extremes");
  s.items.resize(kQuantileSketchMaxItems);
  // The items' weights must add up to the count: 2^h per item at level h.
  int64_t weight = 0;
  uint32_t offset = 0;
  for (int h = s.num_levels - 1; h >= 0; --h) {
    const uint32_t size = s.level_sizes[h];
    for (uint32_t i = 0; i < size; ++i) {
      const double v = r.get_f64();
      r.check(v >= s.min && v <= s.max, "item outside the extremes or NaN");
      r.check(h == 0 || i == 0 || s.items[offset + i - 1] <= v, "level out of order");
      s.items[offset + i] = v;
    }
    const int64_t level_weight = int64_t{1} << h;
    r.check(size == 0 || level_weight <= (s.count - weight) / size, "weights exceed the count");
    weight += level_weight * size;
    offset += size;
  }
  r.check(weight == s.count, "weights do not add up to the count");
  r.expect_end();
  return s;
}

}  // namespace quarn
