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
// A column whose spread over the shared rows is at most this share of its
// mean is constant there: its deviations are rounding, not data.
constexpr double kConstantRelativeSpread = 0x1p-50;

bool is_constant(double m2, double mean, double n) {
  if (!(m2 > 0.0)) return true;
  return std::sqrt(m2 / n) <= kConstantRelativeSpread * std::fabs(mean);
}

}  // namespace

void PairTable::reset(size_t columns) {
  const bool same_shape = columns == num_cols && entries.size() == columns * columns;
  num_cols = columns;
  if (same_shape) {
    // Only the upper triangle is ever written, so only it needs zeroing;
    // the rest stays as calloc gave it (unmapped, in a wide table).
    for (size_t i = 0; i + 1 < columns; ++i) {
      std::fill(&at(i, i + 1), &at(i, i + 1) + (columns - i - 1), PairAccumulator{});
    }
    return;
  }
  // Fresh storage, so that resize leaves calloc's zeros (the allocator's
  // contract) and a wide table's untouched pages stay unmapped.
  decltype(entries)().swap(entries);
  entries.resize(columns * columns);
}

CentredPair centred(const PairAccumulator& pair) {
  CentredPair c;
  c.count = pair.count;
  if (pair.count == 0) return c;
  const double n = static_cast<double>(pair.count);
  const double offset_x = pair.sum_x / n;
  const double offset_y = pair.sum_y / n;
  c.mean_x = pair.ref_x + offset_x;
  c.mean_y = pair.ref_y + offset_y;
  c.m2x = pair.sum_xx - offset_x * pair.sum_x;
  c.m2y = pair.sum_yy - offset_y * pair.sum_y;
  c.cxy = pair.sum_xy - offset_x * pair.sum_y;
  return c;
}

namespace {

// Stores a centred pair as sums about the rounded means: the small residual
// of each mean's rounding stays in sum_x / sum_y, so nothing is lost.
void store_centred(PairAccumulator& pair, const CentredPair& c, double exact_offset_x, double ref_x,
                   double exact_offset_y, double ref_y) {
  const double n = static_cast<double>(c.count);
  pair.count = c.count;
  pair.ref_x = ref_x + exact_offset_x;
  pair.ref_y = ref_y + exact_offset_y;
  const double residual_x = (ref_x - pair.ref_x) + exact_offset_x;
  const double residual_y = (ref_y - pair.ref_y) + exact_offset_y;
  pair.sum_x = n * residual_x;
  pair.sum_y = n * residual_y;
  pair.sum_xx = c.m2x + n * residual_x * residual_x;
  pair.sum_yy = c.m2y + n * residual_y * residual_y;
  pair.sum_xy = c.cxy + n * residual_x * residual_y;
}

}  // namespace

void recentre_pair(PairAccumulator& pair) {
  if (pair.count == 0) return;
  const double n = static_cast<double>(pair.count);
  store_centred(pair, centred(pair), pair.sum_x / n, pair.ref_x, pair.sum_y / n, pair.ref_y);
}

void merge_pair(PairAccumulator& into, const PairAccumulator& from) {
  if (from.count == 0) return;
  if (into.count == 0) {
    into = from;
    return;
  }
  const CentredPair a = centred(into);
  const CentredPair b = centred(from);
  const double na = static_cast<double>(a.count);
  const double nb = static_cast<double>(b.count);
  const double n = na + nb;
  // The distance between the means as (reference difference) + (offset
  // difference): nearby large references subtract exactly.
  const double delta_x = (from.ref_x - into.ref_x) + (from.sum_x / nb - into.sum_x / na);
  const double delta_y = (from.ref_y - into.ref_y) + (from.sum_y / nb - into.sum_y / na);
  const double weight = na * nb / n;
  CentredPair merged;
  merged.count = a.count + b.count;
  merged.m2x = a.m2x + b.m2x + delta_x * delta_x * weight;
  merged.m2y = a.m2y + b.m2y + delta_y * delta_y * weight;
  merged.cxy = a.cxy + b.cxy + delta_x * delta_y * weight;
  // The merged means, relative to this side's reference.
  const double offset_x = into.sum_x / na + delta_x * (nb / n);
  const double offset_y = into.sum_y / na + delta_y * (nb / n);
  store_centred(into, merged, offset_x, into.ref_x, offset_y, into.ref_y);
}

void PairTable::merge_from(const PairTable& other) {
  assert(other.num_cols == num_cols && other.entries.size() == entries.size());
  // Stay in bounds even if a caller breaks the shape contract.
  const size_t columns = entries.size() == other.entries.size() ? num_cols : 0;
  for (size_t i = 0; i < columns; ++i) {
    for (size_t j = i + 1; j < columns; ++j) merge_pair(at(i, j), other.at(i, j));
  }
}

double pearson_r(const PairAccumulator& pair) {
  if (pair.count < 2) return std::numeric_limits<double>::quiet_NaN();
  const CentredPair c = centred(pair);
  const double n = static_cast<double>(c.count);
  if (!std::isfinite(c.m2x) || !std::isfinite(c.m2y) || !std::isfinite(c.cxy)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (is_constant(c.m2x, c.mean_x, n) || is_constant(c.m2y, c.mean_y, n)) return 0.0;
  // One square root of the product where it is finite (exact cases such as
  // r = 0.9 from sums 9, 10, 10 stay exact), two where it would overflow.
  const double product = c.m2x * c.m2y;
  const double denominator = std::isfinite(product) && product > 0.0
                                 ? std::sqrt(product)
                                 : std::sqrt(c.m2x) * std::sqrt(c.m2y);
  const double r = c.cxy / denominator;
  return std::clamp(r, -1.0, 1.0);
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
