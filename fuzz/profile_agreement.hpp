// Whether two profiles of the same input agree, for fuzz targets that run the
// same input two ways. Counts, types, extremes, text lengths and sketch
// estimates must be identical. Floating-point sums may differ in their last
// bits because the terms are added in another order, so moments are compared
// within a tolerance, and only where the data leave them meaningful: a column
// whose spread is tiny next to its magnitude (or whose squares overflow) has
// moments that are mostly rounding noise in either order, which is a limit
// of the arithmetic, not a disagreement between the two runs.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "core/stats/result_records.hpp"

namespace quarn::fuzzing {

inline bool same_value(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

// |a - b| within tolerance * scale, or both the same non-finite value.
inline bool close_enough(double a, double b, double tolerance, double scale) {
  if (same_value(a, b)) return true;
  if (!std::isfinite(a) || !std::isfinite(b)) return false;
  return std::fabs(a - b) <= tolerance * std::max(1.0, scale);
}

inline double magnitude(const ColumnProfile& c) {
  return std::max(std::fabs(c.val_min), std::fabs(c.val_max));
}

// Moments beyond the mean are worth comparing: the values are not so large
// that their powers overflow, and their spread is not lost in rounding.
inline bool well_conditioned(const ColumnProfile& c) {
  const double scale = magnitude(c);
  return std::isfinite(scale) && scale < 1e100 && std::isfinite(c.stddev) &&
         c.stddev >= 1e-2 * scale;
}

// Empty when the profiles agree; otherwise what differs first.
inline std::string first_difference(const DatasetProfile& a, const DatasetProfile& b) {
  const auto differs = [](const std::string& what) { return what; };
  if (a.num_rows != b.num_rows) return differs("num_rows");
  if (a.num_cols != b.num_cols || a.columns.size() != b.columns.size()) return "num_cols";
  if (a.num_numeric != b.num_numeric || a.num_string != b.num_string) return "column kinds";
  if (a.total_null_cells != b.total_null_cells || a.total_cells != b.total_cells) return "cells";
  for (size_t i = 0; i < a.columns.size(); ++i) {
    const ColumnProfile& x = a.columns[i];
    const ColumnProfile& y = b.columns[i];
    const std::string where = "column " + std::to_string(i) + " ";
    if (x.name != y.name || x.type_str != y.type_str) return where + "name or type";
    if (x.total_count != y.total_count || x.null_count != y.null_count ||
        x.non_null_count != y.non_null_count) {
      return where + "counts";
    }
    if (x.unique_approx != y.unique_approx) return where + "unique_approx";
    if (!same_value(x.val_min, y.val_min) || !same_value(x.val_max, y.val_max) ||
        !same_value(x.range, y.range)) {
      return where + "extremes";
    }
    if (x.min_str_len != y.min_str_len || x.max_str_len != y.max_str_len) {
      return where + "text lengths";
    }
    if (!close_enough(x.mean_str_len, y.mean_str_len, 1e-12, x.mean_str_len)) {
      return where + "mean_str_len";
    }
    if (x.has_high_nulls != y.has_high_nulls || x.is_constant != y.is_constant ||
        x.is_high_cardinality != y.is_high_cardinality) {
      return where + "flags";
    }
    const double scale = magnitude(x);
    if (scale < 1e100) {
      if (!close_enough(x.mean, y.mean, 1e-9, scale)) return where + "mean";
      if (!close_enough(x.variance, y.variance, 1e-9, scale * scale)) return where + "variance";
    }
    if (well_conditioned(x) && well_conditioned(y)) {
      if (!close_enough(x.stddev, y.stddev, 1e-6, x.stddev)) return where + "stddev";
      if (!close_enough(x.skewness, y.skewness, 1e-6, std::fabs(x.skewness))) {
        return where + "skewness";
      }
      if (!close_enough(x.kurtosis, y.kurtosis, 1e-6, std::fabs(x.kurtosis))) {
        return where + "kurtosis";
      }
    }
  }

  // Correlations: only between well-conditioned columns, and a pair may be
  // listed by one run only when its |r| sits at a reporting threshold.
  // A name may belong to several columns; every one of them must qualify.
  std::multimap<std::string, size_t> columns_named;
  for (size_t i = 0; i < a.columns.size(); ++i) columns_named.emplace(a.columns[i].name, i);
  const auto all_well_conditioned = [&](const std::string& name) {
    const auto [first, last] = columns_named.equal_range(name);
    return first != last && std::all_of(first, last, [&](const auto& named) {
             return well_conditioned(a.columns[named.second]) &&
                    well_conditioned(b.columns[named.second]);
           });
  };
  const auto comparable = [&](const CorrelationResult& r) {
    return all_well_conditioned(r.col_a) && all_well_conditioned(r.col_b);
  };
  const auto at_threshold = [](double r) {
    const double m = std::fabs(r);
    return std::fabs(m - 0.7) < 1e-6 || std::fabs(m - 0.9) < 1e-6;
  };
  // Columns may share a name, so several pairs can carry the same two names;
  // a pair agrees when the other run lists a pair of those names with a close r.
  const auto one_way = [&](const DatasetProfile& p, const DatasetProfile& q) -> std::string {
    std::multimap<std::pair<std::string, std::string>, double> listed;
    for (const CorrelationResult& r : q.correlations)
      listed.emplace(std::pair{r.col_a, r.col_b}, r.r);
    for (const CorrelationResult& r : p.correlations) {
      if (!comparable(r)) continue;
      const auto [first, last] = listed.equal_range({r.col_a, r.col_b});
      if (first == last) {
        if (at_threshold(r.r)) continue;
        return "correlation " + r.col_a + "/" + r.col_b + " listed once";
      }
      const bool matched = std::any_of(first, last, [&](const auto& other) {
        return close_enough(r.r, other.second, 1e-6, 1.0);
      });
      if (!matched) {
        return "correlation " + r.col_a + "/" + r.col_b + ": r " + std::to_string(r.r) +
               " has no match in the other run";
      }
    }
    return "";
  };
  std::string difference = one_way(a, b);
  if (difference.empty()) difference = one_way(b, a);
  return difference;
}

}  // namespace quarn::fuzzing
