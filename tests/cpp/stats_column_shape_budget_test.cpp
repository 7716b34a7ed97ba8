// The shape summaries must stay within the memory their budget states (the
// static_assert in column_shape_budget.hpp), also after merges and reads,
// where a copied or grown vector could silently hold more than stated.
#include "core/stats/column_shape_budget.hpp"

#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace
}  // namespace quarn
