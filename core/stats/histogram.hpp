// The histogram of a numeric column, derived from its quantile sketch when a
// profile is assembled (no extra pass, no extra state per column).
//
// Bins are equal-width over [min, max]. Their number follows the
// Freedman-Diaconis rule on the sketched interquartile range (width
// 2 * IQR / n^(1/3)), clamped to 20..50 so that a report always shows a
// readable shape; a zero IQR gives 20 bins, and a constant column one bin.
// Bins are [left, right) except the last, which also holds max. Counts come
// from the sketch's cumulative weights at the edges, so each is an estimate
// within the sketch's rank error at its two edges, and together they add up
// exactly to the number of values the sketch was fed.
#pragma once

#include <cstdint>
#include <vector>

#include "core/stats/quantile_sketch.hpp"

namespace quarn {

inline constexpr int kHistogramMinBins = 20;
inline constexpr int kHistogramMaxBins = 50;

struct Histogram {
  std::vector<double> edges;    // bins + 1 ascending edges, edges[0] = min, last = max
  std::vector<int64_t> counts;  // one per bin; sums to the sketch's count
};

// Empty (no edges, no counts) for an empty sketch.
Histogram make_histogram(const QuantileView& view);

}  // namespace quarn
