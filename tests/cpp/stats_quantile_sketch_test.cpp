#include "core/stats/quantile_sketch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/stats/byte_codec.hpp"
#include "core/stats/histogram.hpp"
#include "quantile_sketch_reference.hpp"

namespace quarn {
namespace {

// Also scales the histogram tolerance below: 0.02 of a million allows a count to be off by 20,000.
constexpr size_t kValues = 1'000'000;

struct Distribution {
  const char* name;
  std::function<double(std::mt19937_64&)> draw;
};

// Order matters, because tests pick entries by position: 0 is uniform, 1 normal, 2 lognormal, 3
// pareto and 5 ties. Inserting an entry before those changes what they test. Each draw builds a
// new distribution object, so a value depends on the generator's state alone.
std::vector<Distribution> distributions() {
  return {
      {"uniform", [](std::mt19937_64& g) { return std::uniform_real_distribution<>(0, 1)(g); }},
      {"normal", [](std::mt19937_64& g) { return std::normal_distribution<>(50, 10)(g); }},
      {"lognormal", [](std::mt19937_64& g) { return std::lognormal_distribution<>(0, 2)(g); }},
      {"pareto",
       [](std::mt19937_64& g) {
         // Inverse transform: since the uniform draw is below 1, the base stays above zero and the
         // power is finite. A draw of 0 gives the smallest value, 1, and a draw of 0.5 gives about
         // 1.88.
         return std::pow(1.0 - std::uniform_real_distribution<>(0, 1)(g), -1.0 / 1.1);
       }},
      {"cauchy", [](std::mt19937_64& g) { return std::cauchy_distribution<>(0, 1)(g); }},
      // Many ties: 12 values with very uneven frequencies.
      {"ties",
       [](std::mt19937_64& g) {
         // Cubing crowds the draws towards zero: the result is 0 for draws below about 0.437, so
         // some 44 percent of the values, while 11 needs a draw above about 0.971, some 3 percent.
         return std::floor(std::pow(std::uniform_real_distribution<>(0, 1)(g), 3) * 12);
       }},
  };
}

// Seeds a generator of its own, so the same distribution and seed repeat the same values whatever
// ran before.
std::vector<double> draw_values(const Distribution& d, uint64_t seed) {
  std::mt19937_64 g(seed);
  std::vector<double> values(kValues);
  for (double& v : values) v = d.draw(g);
  return values;
}

// Sketches of `parts` contiguous row ranges, merged in source order.
QuantileSketch sketch_in_parts(const std::vector<double>& values, size_t parts) {
  QuantileSketch whole;
  for (size_t p = 0; p < parts; ++p) {
    QuantileSketch part;
    // Multiplying before dividing makes each end equal the next begin and the last end equal the
    // size, so no row is lost or counted twice. Ten values in three parts split at 0, 3, 6 and 10.
    const size_t begin = values.size() * p / parts, end = values.size() * (p + 1) / parts;
    for (size_t i = begin; i < end; ++i) part.add(values[i]);
    // The first merge goes into an empty sketch, even when there is just one part.
    whole.merge_from(part);
  }
  return whole;
}

// Largest normalised rank error of the sketch against the sorted data, over
// quantile queries (distance from q to the exact rank interval of the answer,
// which is wide when the answer is a tied value) and rank queries.
double max_rank_error(const QuantileSketch& sketch, const std::vector<double>& sorted) {
  const QuantileView view = make_quantile_view(sketch);
  const double n = static_cast<double>(sorted.size());
  double worst = 0.0;
  for (int i = 1; i < 1000; ++i) {
    const double q = i / 1000.0;
    const double v = quantile(view, q);
    // The share of values strictly below the answer; the upper bound that follows gives the share
    // at or below it.
    const double lo =
        static_cast<double>(std::lower_bound(sorted.begin(), sorted.end(), v) - sorted.begin()) / n;
    const double hi =
        static_cast<double>(std::upper_bound(sorted.begin(), sorted.end(), v) - sorted.begin()) / n;
    // A q inside the interval counts as no error. If zeros fill ranks 0 to 0.44, the answer 0 for
    // q = 0.3 is exact, whereas for q = 0.45 it would be off by 0.01.
    worst = std::max(worst, q < lo ? lo - q : (q > hi ? q - hi : 0.0));
  }
  // Queries about a thousand stored values, spread evenly by rank, in the opposite direction: from
  // value to weight.
  for (size_t i = 0; i < sorted.size(); i += 997) {
    const double exact = static_cast<double>(
        std::upper_bound(sorted.begin(), sorted.end(), sorted[i]) - sorted.begin());
    // Weights are row counts, so dividing by n puts this error on the same scale as the quantile
    // error: 10,000 rows off in a million is 0.01.
    worst = std::max(
        worst, std::abs(static_cast<double>(weight_at_or_below(view, sorted[i])) - exact) / n);
  }
  return worst;
}

TEST(StatsQuantileSketch, RankErrorStaysWithinOnePercentWholeAndMerged) {
  uint64_t seed = 11;
  for (const Distribution& d : distributions()) {
    const std::vector<double> values = draw_values(d, ++seed);
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    // The same values are split in different ways, so one sorted copy serves all three runs.
    for (const size_t parts : {1, 2, 8}) {
      SCOPED_TRACE(std::string(d.name) + " in " + std::to_string(parts) + " parts");
      const QuantileSketch sketch = sketch_in_parts(values, parts);
      EXPECT_EQ(sketch.count, static_cast<int64_t>(kValues));
      // The extremes must be exact, unlike the quantiles, which may be off by the rank bound.
      EXPECT_EQ(sketch.min, sorted.front());
      EXPECT_EQ(sketch.max, sorted.back());
      EXPECT_LE(sketch.used, kQuantileSketchMaxItems);
      EXPECT_LE(max_rank_error(sketch, sorted), 0.01);
    }
  }
}

TEST(StatsQuantileSketch, TreeMergeOfManySmallPartsKeepsTheBound) {
  // Many tiny sketches merged pairwise exercise merges of unequal heights and
  // merges that must compress more than one level.
  const std::vector<double> values = draw_values(distributions()[1], 5);
  std::vector<QuantileSketch> layer;
  // Gives 334 sketches: 333 of 3,000 values and a last one of 1,000.
  for (size_t begin = 0; begin < values.size(); begin += 3'000) {
    QuantileSketch part;
    for (size_t i = begin; i < std::min(values.size(), begin + 3'000); ++i) part.add(values[i]);
    layer.push_back(std::move(part));
  }
  while (layer.size() > 1) {
    std::vector<QuantileSketch> next;
    for (size_t i = 0; i < layer.size(); i += 2) {
      // With an odd number of sketches the last moves up unmerged, and so later meets one built
      // from more merges. The layers shrink from 334 to 167, 84, 42, 21, 11, 6, 3, 2 and 1.
      if (i + 1 < layer.size()) layer[i].merge_from(layer[i + 1]);
      next.push_back(std::move(layer[i]));
    }
    layer = std::move(next);
  }
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(layer[0].count, static_cast<int64_t>(kValues));
  EXPECT_LE(max_rank_error(layer[0], sorted), 0.01);
}

TEST(StatsQuantileSketch, OrderedInputInUnequalPartsKeepsTheBound) {
  // Sorted columns (ids, timestamps) are where a biased choice of a sampled
  // group's value would show; parts of very different sizes merge sketches
  // that sample at different rates, and cut groups short.
  std::vector<double> ascending = draw_values(distributions()[2], 17);
  std::sort(ascending.begin(), ascending.end());
  const std::vector<double> descending(ascending.rbegin(), ascending.rend());
  // End positions of the parts, whose sizes are then 1, 9, 990, 39,000, 293,333, 166,667 and, for
  // the rest, 500,000.
  const std::vector<size_t> cuts = {1, 10, 1'000, 40'000, 333'333, 500'000};
  // as_const gives both pointers the same type, without which the braced list would not compile.
  for (const std::vector<double>* values : {&std::as_const(ascending), &descending}) {
    QuantileSketch whole;
    size_t begin = 0;
    // Runs once past the last cut, so that the remaining values form the final part.
    for (size_t part = 0; part <= cuts.size(); ++part) {
      const size_t end = part < cuts.size() ? cuts[part] : values->size();
      QuantileSketch piece;
      for (size_t i = begin; i < end; ++i) piece.add((*values)[i]);
      whole.merge_from(piece);
      begin = end;
    }
    // Guards the test itself: without sampling, the choice of a group's value would not be
    // exercised.
    EXPECT_GT(whole.sample_shift, 0);
    EXPECT_EQ(whole.count, static_cast<int64_t>(kValues));
    // The ascending copy is the sorted truth for both directions, as they hold the same values.
    EXPECT_LE(max_rank_error(whole, ascending), 0.01);
  }
}

TEST(StatsQuantileSketch, SmallInputsAreExactAndNonFiniteValuesAreIgnored) {
  QuantileSketch sketch;
  EXPECT_TRUE(std::isnan(quantile(make_quantile_view(sketch), 0.5)));
  for (double v :
       {5.0, std::numeric_limits<double>::quiet_NaN(), 1.0, std::numeric_limits<double>::infinity(),
        3.0, 2.0, -std::numeric_limits<double>::infinity(), 4.0}) {
    sketch.add(v);
  }
  const QuantileView view = make_quantile_view(sketch);
  // Three of the eight inputs are not finite and leave no trace in the count.
  EXPECT_EQ(sketch.count, 5);
  struct Case {
    double q, expected;
  };
  // A quantile is the smallest value whose share at or below it reaches q. With five values, q =
  // 0.2 needs one value and gives 1, while 0.21 needs 1.05, rounded up to two, and gives 2. A q
  // below zero answers with the minimum.
  for (const Case& c : {Case{0.0, 1.0}, Case{0.2, 1.0}, Case{0.21, 2.0}, Case{0.5, 3.0},
                        Case{0.8, 4.0}, Case{0.81, 5.0}, Case{1.0, 5.0}, Case{-3, 1.0}}) {
    EXPECT_EQ(quantile(view, c.q), c.expected) << c.q;
  }
  // Inclusive rank: 1, 2 and 3 are three of the five values. The strict weight checked next leaves
  // out the 3 itself and is 2.
  EXPECT_DOUBLE_EQ(normalized_rank(view, 3.0), 0.6);
  EXPECT_EQ(weight_below(view, 3.0), 2);
  EXPECT_EQ(weight_at_or_below(view, 0.5), 0);
}

TEST(StatsQuantileSketch, SameInputAndGroupingGiveIdenticalSketches) {
  const std::vector<double> values = draw_values(distributions()[2], 9);
  // Equal bytes mean that any random choice in the sketch comes from its own state and not from a
  // global or time-based source.
  const auto a = serialize_quantile_sketch(sketch_in_parts(values, 8));
  const auto b = serialize_quantile_sketch(sketch_in_parts(values, 8));
  EXPECT_EQ(a, b);
  // Merging into an empty sketch is the identity, on either side.
  QuantileSketch empty, whole = sketch_in_parts(values, 1);
  const auto before = serialize_quantile_sketch(whole);
  whole.merge_from(empty);
  EXPECT_EQ(serialize_quantile_sketch(whole), before);
  // The bytes include the coin and the sampling fields, so an empty target must take over the
  // other side's whole state, not just its items.
  empty.merge_from(whole);
  EXPECT_EQ(serialize_quantile_sketch(empty), before);
}

TEST(StatsQuantileSketch, SerialisedSketchReadsBackAndKeepsWorking) {
  const std::vector<double> values = draw_values(distributions()[0], 3);
  QuantileSketch original = sketch_in_parts(values, 2);
  const auto bytes = serialize_quantile_sketch(original);
  QuantileSketch copy = deserialize_quantile_sketch(bytes);
  EXPECT_EQ(serialize_quantile_sketch(copy), bytes);
  // Reading back equal bytes is not enough: the copy must also make the same choices on later
  // values, which needs the coin and any unfinished group restored.
  for (int i = 0; i < 10'000; ++i) {
    original.add(i);
    copy.add(i);
  }
  EXPECT_EQ(serialize_quantile_sketch(copy), serialize_quantile_sketch(original));
  EXPECT_EQ(serialize_quantile_sketch(deserialize_quantile_sketch(serialize_quantile_sketch({}))),
            serialize_quantile_sketch({}));
}

TEST(StatsQuantileSketch, MalformedBytesAreRejectedWithAClearError) {
  QuantileSketch sketch;
  // Values run from 0 to 976 with repeats; the corruptions below rely on these extremes and on the
  // even count of 5,000.
  for (int i = 0; i < 5'000; ++i) sketch.add(i % 977);
  const std::vector<uint8_t> good = serialize_quantile_sketch(sketch);
  // The edits below touch the second level's size, so several levels must exist.
  ASSERT_GT(sketch.num_levels, 2);
  // Header: magic 4, k 4, count 8, min 8, max 8, coin 8, levels 1, sample
  // shift 1, group seen 8, group pick 8, pending 8, then one u32 size per
  // level, then the items from the top level down.
  const size_t sizes_at = 66, items_at = sizes_at + 4 * sketch.num_levels;
  // Overwrites eight bytes in place, encoded by the codec's own writer, so the length stays the
  // same and the number alone is wrong.
  const auto f64_at = [](std::vector<uint8_t>& b, size_t at, double v) {
    std::vector<uint8_t> field;
    ByteWriter(field).put_f64(v);
    std::copy(field.begin(), field.end(), b.begin() + static_cast<long>(at));
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> corrupt;
  };
  // Offsets follow the header layout above. Byte 15 is the count's highest, so 0x80 sets its sign,
  // and flipping the lowest bit at byte 8 turns 5,000 into 5,001. An item of 976 placed first in
  // the top level is within the extremes but breaks the order, while -1 falls below the minimum of
  // 0.
  const std::vector<Case> cases = {
      {"magic", [](auto& b) { b[0] ^= 1; }},
      {"k", [](auto& b) { b[4] ^= 1; }},
      {"negative count", [](auto& b) { b[15] = 0x80; }},
      {"count off by one", [](auto& b) { b[8] ^= 1; }},
      {"min above max", [&](auto& b) { f64_at(b, 16, 1e9); }},
      {"NaN max", [&](auto& b) { f64_at(b, 24, std::nan("")); }},
      {"zero levels", [](auto& b) { b[40] = 0; }},
      {"too many levels", [](auto& b) { b[40] = 200; }},
      {"sample shift past int64 weights", [](auto& b) { b[41] = 62; }},
      {"a sampled group without sampling", [](auto& b) { b[42] = 1; }},
      {"a group position without sampling", [](auto& b) { b[50] = 1; }},
      {"level sizes", [&](auto& b) { b[sizes_at + 4] ^= 2; }},
      {"unsorted level", [&](auto& b) { f64_at(b, items_at, 976.0); }},
      {"item outside extremes", [&](auto& b) { f64_at(b, items_at, -1.0); }},
      {"trailing byte", [](auto& b) { b.push_back(0); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    c.corrupt(bad);
    EXPECT_THROW(deserialize_quantile_sketch(bad), std::invalid_argument) << c.name;
  }
  // Starts with no bytes at all and stops short of the full length, which would be valid.
  for (size_t length = 0; length < good.size(); length += 7) {
    EXPECT_THROW(deserialize_quantile_sketch(std::span(good.data(), length)), std::invalid_argument)
        << length;
  }
  try {
    deserialize_quantile_sketch(std::span(good.data(), 3));
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "[quarn] malformed quantile sketch: truncated");
  }
}

// Value streams for the comparison with the reference: distinct values,
// heavy ties, both zeros with NaN and infinities among them, and a sorted
// run.
std::vector<double> reference_stream(int kind, size_t size, std::mt19937_64& g) {
  std::vector<double> values(size);
  for (size_t i = 0; i < size; ++i) {
    switch (kind) {
      case 0:
        values[i] = std::normal_distribution<>(100, 15)(g);
        break;
      case 1:
        // The cast to signed comes before the subtraction; in unsigned arithmetic, 0 - 50 would
        // wrap to a huge number. The result is a whole number from -50 to 50.
        values[i] = static_cast<double>(static_cast<int64_t>(g() % 101) - 50);
        break;
      case 2: {
        // The two zeros compare equal but differ in their bits, so a byte comparison shows which
        // one was kept. 1e-310 is subnormal.
        const double odd[] = {0.0,
                              -0.0,
                              std::nan(""),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              1e-310,
                              -2.5};
        // About a third of the draws come from the odd values; the others are multiples of 1/32 up
        // to 31.21875, which doubles hold exactly.
        values[i] = g() % 3 == 0 ? odd[g() % std::size(odd)] : std::ldexp(double(g() % 1000), -5);
        break;
      }
      default:
        values[i] = static_cast<double>(i) * 0.5 - 1e4;
        break;
    }
  }
  return values;
}

TEST(StatsQuantileSketch, BuildsTheSameSketchesAsTheReferenceBitForBit) {
  // Sizes across the first compactions, the growth of the levels and the
  // start of sampling (about 29,000 values) and well into it; each stream
  // is sketched whole, and in parts of random sizes merged in order and
  // then added to, so merges of sketches at different sample shifts and
  // with groups cut short are compared too.
  const size_t sizes[] = {1,     7,     63,    64,     65,     599,    600,     601,
                          1'000, 1'640, 5'000, 28'000, 29'500, 40'000, 131'072, 400'000};
  // One generator supplies both the values and the split points across all the loops, so adding or
  // removing a size changes every random case after it.
  std::mt19937_64 g(2024);
  for (int kind = 0; kind < 4; ++kind) {
    for (const size_t size : sizes) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", " + std::to_string(size) + " values");
      const std::vector<double> values = reference_stream(kind, size, g);
      QuantileSketch whole, whole_reference;
      for (const double v : values) {
        whole.add(v);
        reference::add(whole_reference, v);
      }
      EXPECT_EQ(serialize_quantile_sketch(whole), serialize_quantile_sketch(whole_reference));
      // Compares the length of the item storage too, which equal bytes alone need not prove.
      EXPECT_EQ(whole.items.size(), whole_reference.items.size());

      QuantileSketch merged, merged_reference;
      size_t begin = 0;
      while (begin < size) {
        // A part has at least one value, so the loop ends, and at most size / 3 + 1: for 600
        // values, 1 to 201. In the stream with NaN and infinities a short part may hold nothing
        // finite, which merges an empty sketch.
        const size_t end = std::min(size, begin + 1 + static_cast<size_t>(g() % (size / 3 + 1)));
        QuantileSketch part, part_reference;
        for (size_t i = begin; i < end; ++i) {
          part.add(values[i]);
          reference::add(part_reference, values[i]);
        }
        merged.merge_from(part);
        reference::merge(merged_reference, part_reference);
        begin = end;
      }
      for (size_t i = 0; i < std::min<size_t>(size, 3'000); ++i) {
        merged.add(values[i]);
        reference::add(merged_reference, values[i]);
      }
      EXPECT_EQ(serialize_quantile_sketch(merged), serialize_quantile_sketch(merged_reference));
    }
  }
}

TEST(StatsQuantileSketch, AddingByTheRunBuildsTheSameSketchesAsTheReference) {
  // add_values over runs of random lengths (single values, runs that cross
  // a compaction, runs longer than a sampled group) against the reference's
  // value by value, from the first items to deep into sampling, with NaN
  // and infinities in the runs; then a merge and more runs after it.
  const size_t sizes[] = {1, 63, 601, 1'640, 29'500, 131'072, 400'000};
  std::mt19937_64 g(77);
  for (int kind = 0; kind < 4; ++kind) {
    for (const size_t size : sizes) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", " + std::to_string(size) + " values");
      const std::vector<double> values = reference_stream(kind, size, g);
      const auto add_in_runs = [&](QuantileSketch& sketch, size_t begin, size_t end) {
        while (begin < end) {
          // One run in four is at most 3 values long, the others up to 5,000, so short runs often
          // start where a long one left a group or level half full.
          const size_t cap = g() % 4 == 0 ? 3 : 5'000;
          const size_t run = std::min(end - begin, 1 + static_cast<size_t>(g() % cap));
          sketch.add_values(values.data() + begin, run);
          begin += run;
        }
      };
      QuantileSketch runs, reference_sketch;
      add_in_runs(runs, 0, size);
      for (const double v : values) reference::add(reference_sketch, v);
      EXPECT_EQ(serialize_quantile_sketch(runs), serialize_quantile_sketch(reference_sketch));
      EXPECT_EQ(runs.items.size(), reference_sketch.items.size());

      QuantileSketch later, later_reference;
      // The second half is already in the first sketch, so the merge counts those values twice, on
      // both sides of the comparison alike.
      add_in_runs(later, size / 2, size);
      for (size_t i = size / 2; i < size; ++i) reference::add(later_reference, values[i]);
      runs.merge_from(later);
      reference::merge(reference_sketch, later_reference);
      add_in_runs(runs, 0, std::min<size_t>(size, 5'000));
      for (size_t i = 0; i < std::min<size_t>(size, 5'000); ++i) {
        reference::add(reference_sketch, values[i]);
      }
      EXPECT_EQ(serialize_quantile_sketch(runs), serialize_quantile_sketch(reference_sketch));
    }
  }
}

TEST(StatsQuantileSketch, ItemsAheadLieInTheBufferAndCoverACompaction) {
  // Runs of the lengths a wide file's blocks give (and a single value, and
  // one longer than the lowest level), from the first item deep into
  // sampling: the items a prefetch asks for stay within the buffer and
  // take in the end of the items, and when the run compacts the lowest
  // level, the two lowest levels it sorts and merges.
  std::mt19937_64 g(5);
  std::normal_distribution<double> value;
  for (const size_t run : {size_t{1}, size_t{65}, size_t{163}, size_t{700}}) {
    SCOPED_TRACE(run);
    QuantileSketch sketch;
    std::vector<double> values(run);
    size_t compactions = 0;
    while (sketch.count < 40'000) {
      for (double& v : values) v = value(g);
      const SketchItemsAhead ahead = items_ahead(sketch, run);
      ASSERT_LE(ahead.begin, ahead.end);
      ASSERT_LE(ahead.end, sketch.items.size());
      EXPECT_LE(ahead.begin, size_t{sketch.used});
      EXPECT_EQ(ahead.end, std::min(size_t{sketch.used} + run, sketch.items.size()));
      const QuantileSketch before = sketch;
      sketch.add_values(values.data(), run);
      const bool lowest_compacted =
          before.sample_shift == 0 && sketch.level_sizes[0] < before.level_sizes[0] + run;
      if (lowest_compacted) {
        ++compactions;
        EXPECT_LE(ahead.begin, size_t{before.used} - before.level_sizes[0] - before.level_sizes[1]);
      }
    }
    EXPECT_GT(compactions, 0u);
  }
  EXPECT_EQ(items_ahead(QuantileSketch(), 65).end, 0u);
}

TEST(StatsQuantileSketch, BoundsAtZeroKeepTheSignOfTheFirstZeroLikeAdd) {
  // -0.0 and 0.0 compare equal, so a bound that reaches zero keeps the
  // first zero add() met, with its sign; a block's bounds must keep the
  // same one, wherever in the block and in which run the zeros come. Short
  // streams, so that the bounds are nearly all that differs.
  struct Case {
    const char* name;
    double low, high;  // the nonzero values' range
  };
  const Case cases[] = {
      {"minimum at zero", 0.5, 9.0}, {"maximum at zero", -9.0, -0.5}, {"zeros only", 0.0, 0.0}};
  std::mt19937_64 g(5);
  for (const Case& c : cases) {
    for (int trial = 0; trial < 300; ++trial) {
      SCOPED_TRACE(std::string(c.name) + ", trial " + std::to_string(trial));
      std::vector<double> values(1 + g() % 120);
      for (double& v : values) {
        if (g() % 6 == 0) {
          v = g() % 2 == 0 ? 0.0 : -0.0;
        } else {
          v = std::uniform_real_distribution<double>(c.low, c.high)(g);
        }
      }
      if (c.low == 0.0 && c.high == 0.0) {
        for (double& v : values) v = g() % 2 == 0 ? 0.0 : -0.0;
      }
      QuantileSketch finite, checked, reference_sketch;
      size_t begin = 0;
      while (begin < values.size()) {
        const size_t run = std::min(values.size() - begin, 1 + static_cast<size_t>(g() % 40));
        finite.add_finite_values(values.data() + begin, run);
        checked.add_values(values.data() + begin, run);
        begin += run;
      }
      for (const double v : values) reference::add(reference_sketch, v);
      EXPECT_EQ(std::signbit(finite.min), std::signbit(reference_sketch.min));
      EXPECT_EQ(std::signbit(finite.max), std::signbit(reference_sketch.max));
      EXPECT_EQ(serialize_quantile_sketch(finite), serialize_quantile_sketch(reference_sketch));
      EXPECT_EQ(serialize_quantile_sketch(checked), serialize_quantile_sketch(reference_sketch));
    }
  }
}

TEST(StatsHistogram, CountsAddUpExactlyAndFollowTheData) {
  for (const Distribution& d : {distributions()[1], distributions()[3], distributions()[5]}) {
    SCOPED_TRACE(d.name);
    const std::vector<double> values = draw_values(d, 21);
    // Built from a merged sketch, so the counts carry the error of merging as well.
    const Histogram h = make_histogram(make_quantile_view(sketch_in_parts(values, 4)));
    const size_t bins = h.counts.size();
    ASSERT_EQ(h.edges.size(), bins + 1);
    EXPECT_GE(bins, static_cast<size_t>(kHistogramMinBins));
    EXPECT_LE(bins, static_cast<size_t>(kHistogramMaxBins));
    EXPECT_EQ(h.edges.front(), *std::min_element(values.begin(), values.end()));
    EXPECT_EQ(h.edges.back(), *std::max_element(values.begin(), values.end()));
    EXPECT_TRUE(std::is_sorted(h.edges.begin(), h.edges.end()));
    std::vector<int64_t> exact(bins, 0);
    for (const double v : values) {
      // A value on an inner edge belongs to the bin at its right, and the search leaves out the
      // last edge so that the maximum falls in the last bin. With edges 0, 1, 2, 3, the value 1
      // gives index 2, hence bin 1, and 3 gives index 3, hence bin 2. The first edge is the
      // minimum, so the index is at least 1.
      const size_t bin = std::upper_bound(h.edges.begin(), h.edges.end() - 1, v) - h.edges.begin();
      ++exact[bin - 1];
    }
    int64_t total = 0;
    for (size_t i = 0; i < bins; ++i) {
      total += h.counts[i];
      // Each count is a difference of two rank estimates.
      EXPECT_LE(std::abs(h.counts[i] - exact[i]), static_cast<int64_t>(0.02 * kValues)) << i;
    }
    // Single bins may be off, but errors at a shared edge must cancel, so the total is exact.
    EXPECT_EQ(total, static_cast<int64_t>(kValues));
  }
}

TEST(StatsHistogram, DegenerateRanges) {
  EXPECT_TRUE(make_histogram(make_quantile_view(QuantileSketch{})).counts.empty());

  QuantileSketch constant;
  for (int i = 0; i < 100; ++i) constant.add(7.5);
  Histogram h = make_histogram(make_quantile_view(constant));
  // A single value gives one bin of zero width that holds every row.
  EXPECT_EQ(h.edges, (std::vector<double>{7.5, 7.5}));
  EXPECT_EQ(h.counts, (std::vector<int64_t>{100}));

  // A range wider than the largest double still gives finite ascending edges.
  QuantileSketch wide;
  // The width, 3.4e308, overflows a double to infinity, so edges computed from max - min would not
  // be finite.
  for (double v : {-1.7e308, 0.0, 1.7e308}) wide.add(v);
  h = make_histogram(make_quantile_view(wide));
  EXPECT_TRUE(
      std::all_of(h.edges.begin(), h.edges.end(), [](double e) { return std::isfinite(e); }));
  EXPECT_TRUE(std::is_sorted(h.edges.begin(), h.edges.end()));
  // Each outer bin holds one extreme and 0.0 lies in between; a single bin would be counted twice
  // and give 6.
  EXPECT_EQ(h.counts.front() + h.counts.back(), 2);
}

}  // namespace
}  // namespace quarn
