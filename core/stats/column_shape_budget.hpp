// Memory per column of the shape summaries, checked at compile time.
//
// Each column of a scan keeps, besides its ColumnAccumulator and its
// DistinctSketch (at most 16 KiB), these mergeable summaries of its shape,
// at their largest (each starts empty and doubles as it fills):
//   QuantileSketch   12.8 KiB of items + 0.1 KiB
//   FrequentValues   32 KiB of counters + 16 KiB of index
//   ValueCounts      80 bytes
// about 61 KiB in all (77 KiB with the distinct-count sketch), within the
// 64 KiB a column's shape may add to it. The histogram is derived from the quantile sketch
// when a profile is assembled and keeps no state; date parsing keeps none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/stats/column_accumulator.hpp"
#include "core/stats/distinct_sketch.hpp"
#include "core/stats/frequent_values.hpp"
#include "core/stats/quantile_sketch.hpp"
#include "core/stats/value_counts.hpp"

namespace quarn {

inline constexpr size_t kColumnShapeBudget = 64 * 1024;

inline constexpr size_t kQuantileSketchBytes =
    sizeof(QuantileSketch) + kQuantileSketchMaxItems * sizeof(double);
inline constexpr size_t kFrequentValuesBytes = sizeof(FrequentValues) +
                                               kFrequentCapacity * sizeof(FrequentEntry) +
                                               kFrequentIndexSlots * sizeof(uint16_t);
inline constexpr size_t kColumnShapeBytes =
    kQuantileSketchBytes + kFrequentValuesBytes + sizeof(ValueCounts);

static_assert(kColumnShapeBytes <= kColumnShapeBudget,
              "a column's shape summaries must fit their memory budget");

}  // namespace quarn
