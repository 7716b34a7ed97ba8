// The shape summaries must stay within the memory their budget states (the
// static_assert in column_shape_budget.hpp), also after merges and reads,
// where a copied or grown vector could silently hold more than stated.
#include "core/stats/column_shape_budget.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quarn {
namespace {

TEST(StatsColumnShapeBudget, BuffersKeepTheirStatedSizeThroughMergesAndReads) {
  QuantileSketch quantiles, more_quantiles;
  FrequentValues frequent, more_frequent;
  EXPECT_EQ(quantiles.items.capacity(), 0u);  // nothing until the first value
  EXPECT_EQ(frequent.entries.capacity(), 0u);
  for (int i = 0; i < 300'000; ++i) {
    more_quantiles.add(i * 0.5);
    more_frequent.add_integer(i % 700);  // below capacity: the copy is small
  }
  quantiles.merge_from(more_quantiles);  // into an empty side: a copy
  frequent.merge_from(more_frequent);
  for (int i = 0; i < 300'000; ++i) {
    quantiles.add(-i);
    frequent.add_integer(i);  // far beyond capacity: purges
  }
  quantiles.merge_from(more_quantiles);
  frequent.merge_from(more_frequent);
  QuantileSketch read_quantiles = deserialize_quantile_sketch(serialize_quantile_sketch(quantiles));
  FrequentValues read_frequent = deserialize_frequent_values(serialize_frequent_values(frequent));
  for (const QuantileSketch* q : {&quantiles, &read_quantiles}) {
    EXPECT_LE(q->items.capacity(), kQuantileSketchMaxItems);
  }
  for (const FrequentValues* f : {&frequent, &read_frequent}) {
    EXPECT_LE(f->entries.capacity(), kFrequentCapacity);
    EXPECT_LE(f->index.capacity(), kFrequentIndexSlots);
  }
}

// The storage grows with what the summaries hold, and is storage only: a
// summary that had its full storage from the start (as every summary once
// did) ends in the same state, byte for byte, through adds and merges.
QuantileSketch full_size_quantiles() {
  QuantileSketch s;
  s.items.resize(kQuantileSketchMaxItems);
  return s;
}

FrequentValues full_size_frequent() {
  FrequentValues f;
  f.entries.reserve(kFrequentCapacity);
  f.index.assign(kFrequentIndexSlots, 0);
  return f;
}

TEST(StatsColumnShapeBudget, StorageGrowsWithTheValuesAndChangesNoResult) {
  std::mt19937_64 rng(11);
  // Across the first buffers, the full ones, a purge and sampling.
  for (const size_t n : {size_t{1}, size_t{3}, size_t{4}, size_t{5}, size_t{600}, size_t{1639},
                         size_t{1640}, size_t{1641}, size_t{3000}, size_t{40'000}}) {
    SCOPED_TRACE(n);
    QuantileSketch grown_q, full_q = full_size_quantiles();
    FrequentValues grown_f, full_f = full_size_frequent();
    std::lognormal_distribution<double> value(0.0, 2.0);
    for (size_t i = 0; i < n; ++i) {
      const double x = value(rng);
      grown_q.add(x);
      full_q.add(x);
      // Few repeats early, many distinct later: exact counts, then purges.
      const auto key = static_cast<int64_t>(i < 2000 ? i % 700 : rng() % 5000);
      grown_f.add_integer(key);
      full_f.add_integer(key);
      if (i % 5 == 0) {
        const std::string text = "v" + std::to_string(key % 97);
        grown_f.add_text(text.data(), text.size());
        full_f.add_text(text.data(), text.size());
      }
    }
    EXPECT_EQ(serialize_quantile_sketch(grown_q), serialize_quantile_sketch(full_q));
    EXPECT_EQ(serialize_frequent_values(grown_f), serialize_frequent_values(full_f));
    // The storage: at most twice what was added (compactions free items
    // but keep the buffer), from a small first buffer, up to the full size.
    EXPECT_LE(grown_q.items.capacity(),
              std::min<size_t>(kQuantileSketchMaxItems,
                               std::max<size_t>(kQuantileSketchFirstItems, 2 * n)));
    const size_t counters =
        std::min(kFrequentCapacity, std::max(kFrequentFirstCapacity, 2 * (n + (n + 4) / 5)));
    EXPECT_LE(grown_f.entries.capacity(), counters);
    EXPECT_LE(grown_f.index.capacity(), kFrequentSlotsPerCounter * counters);

    // Merges of every storage combination give one state, and a small
    // summary merged into another stays small.
    QuantileSketch small_q;
    FrequentValues small_f;
    for (int i = 0; i < 3; ++i) {
      small_q.add(-i);
      small_f.add_integer(i);
    }
    for (const bool grown_into : {false, true}) {
      QuantileSketch into_q = grown_into ? grown_q : full_q;
      FrequentValues into_f = grown_into ? grown_f : full_f;
      into_q.merge_from(small_q);
      into_q.merge_from(full_q);
      into_f.merge_from(small_f);
      into_f.merge_from(full_f);
      QuantileSketch reference_q = full_q;
      FrequentValues reference_f = full_f;
      QuantileSketch full_small_q = full_size_quantiles();
      full_small_q.merge_from(small_q);
      reference_q.merge_from(full_small_q);
      reference_q.merge_from(full_q);
      reference_f.merge_from(small_f);
      reference_f.merge_from(full_f);
      EXPECT_EQ(serialize_quantile_sketch(into_q), serialize_quantile_sketch(reference_q));
      EXPECT_EQ(serialize_frequent_values(into_f), serialize_frequent_values(reference_f));
    }
    QuantileSketch few;
    few.merge_from(small_q);
    few.merge_from(small_q);
    EXPECT_LE(few.items.capacity(), 8u);
  }
}

}  // namespace
}  // namespace quarn
