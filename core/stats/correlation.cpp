#include "core/stats/correlation.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <utility>

#include "core/stats/column_finalization.hpp"

namespace quarn {

namespace {

constexpr double kReportThreshold = 0.7;
constexpr double kVeryStrongThreshold = 0.9;
constexpr double kDegenerateDenominator = 1e-10;

}  // namespace

void PairTable::reset(size_t columns) {
  num_cols = columns;
  entries.assign(columns * columns, PairAccumulator{});
}

void PairTable::merge_from(const PairTable& other) {
  assert(other.num_cols == num_cols && other.entries.size() == entries.size());
  // Stay in bounds even if a caller breaks the shape contract.
  const size_t size = std::min(entries.size(), other.entries.size());
  for (size_t k = 0; k < size; ++k) {
    PairAccumulator& mine = entries[k];
    const PairAccumulator& theirs = other.entries[k];
    mine.count += theirs.count;
    mine.sum_x += theirs.sum_x;
    mine.sum_y += theirs.sum_y;
    mine.sum_xy += theirs.sum_xy;
    mine.sum_xx += theirs.sum_xx;
    mine.sum_yy += theirs.sum_yy;
  }
}

double pearson_r(const PairAccumulator& pair) {
  if (pair.count < 2) return std::numeric_limits<double>::quiet_NaN();
  const double n = static_cast<double>(pair.count);
  const double dx = n * pair.sum_xx - pair.sum_x * pair.sum_x;
  const double dy = n * pair.sum_yy - pair.sum_y * pair.sum_y;
  // Rounding can leave a tiny or negative spread for a column that is
  // constant over the shared rows; such a pair has no meaningful r.
  if (dx <= 0.0 || dy <= 0.0) return 0.0;
  const double d = std::sqrt(dx * dy);
  const double r = (n * pair.sum_xy - pair.sum_x * pair.sum_y) / d;
  if (d < kDegenerateDenominator) return 0.0;
  return r;
}

void collect_correlations(DatasetProfile& profile, const PairTable& table) {
  const size_t columns = profile.columns.size();
  if (columns > max_correlation_columns) return;
  // A producer that built no table (or a smaller one) has no sums to offer.
  if (table.num_cols < columns) return;

  for (size_t i = 0; i < columns; ++i) {
    if (!is_correlatable_type(profile.columns[i].type_str)) continue;
    for (size_t j = i + 1; j < columns; ++j) {
      if (!is_correlatable_type(profile.columns[j].type_str)) continue;
      const double r = pearson_r(table.at(i, j));
      if (std::isnan(r) || std::fabs(r) < kReportThreshold) continue;
      CorrelationResult result;
      result.col_a = profile.columns[i].name;
      result.col_b = profile.columns[j].name;
      result.r = r;
      result.direction = r > 0.0 ? "positive" : "negative";
      result.strength = std::fabs(r) >= kVeryStrongThreshold ? "very_strong" : "strong";
      profile.correlations.push_back(std::move(result));
    }
  }
  std::sort(profile.correlations.begin(), profile.correlations.end(),
            [](const CorrelationResult& a, const CorrelationResult& b) {
              return std::fabs(a.r) > std::fabs(b.r);
            });
}

}  // namespace quarn
