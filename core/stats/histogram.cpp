#include "core/stats/histogram.hpp"

#include <algorithm>
#include <cmath>

namespace quarn {

namespace {

int bin_count(const QuantileView& view) {
  const double iqr = quantile(view, 0.75) - quantile(view, 0.25);
  if (!(iqr > 0.0)) return kHistogramMinBins;
  const double width = 2.0 * iqr / std::cbrt(static_cast<double>(view.count));
  const double bins = std::ceil((view.max - view.min) / width);
  // Comparing as doubles first keeps a huge ratio (or inf) from overflowing
  // the conversion.
  if (!(bins < kHistogramMaxBins)) return kHistogramMaxBins;
  return std::max(kHistogramMinBins, static_cast<int>(bins));
}

}  // namespace

Histogram make_histogram(const QuantileView& view) {
  Histogram histogram;
  if (view.count == 0) return histogram;
  if (view.min == view.max) {
    histogram.edges = {view.min, view.max};
    histogram.counts = {view.count};
    return histogram;
  }
  const int bins = bin_count(view);
  histogram.edges.resize(static_cast<size_t>(bins) + 1);
  histogram.counts.resize(static_cast<size_t>(bins));
  for (int i = 0; i < bins; ++i) {
    // std::lerp is monotonic, exact at both ends and does not overflow when
    // max - min exceeds the largest double.
    histogram.edges[static_cast<size_t>(i)] =
        std::lerp(view.min, view.max, static_cast<double>(i) / bins);
  }
  histogram.edges.back() = view.max;
  // Cumulative weights at the edges are non-decreasing integers from 0 to the
  // count, so their differences are non-negative and add up exactly.
  int64_t below_left = 0;
  for (int i = 0; i < bins; ++i) {
    const int64_t below_right =
        i + 1 == bins ? view.count
                      : weight_below(view, histogram.edges[static_cast<size_t>(i) + 1]);
    histogram.counts[static_cast<size_t>(i)] = below_right - below_left;
    below_left = below_right;
  }
  return histogram;
}

}  // namespace quarn
