#include "core/stats/column_finalization.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quarn {

namespace {

constexpr double kHighNullPct = 20.0;
constexpr double kHighCardinalityPct = 90.0;
// A column whose standard deviation is at most this share of its mean is
// treated as constant for the shape statistics, which stay 0: its values
// differ only in their last few bits, where skewness and kurtosis describe
// rounding rather than data. Relative, so the verdict does not depend on the
// unit (a column in metres and the same column in picometres agree).
constexpr double kConstantRelativeSpread = 0x1p-50;

// Rounds half up. The estimate is never negative, but a sketch fed
// adversarial hashes can estimate beyond the int64 range, where a plain
// conversion would be undefined, so saturate there.
int64_t round_estimate(double estimate) {
  const double rounded = estimate + 0.5;
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (!(rounded < kTwoTo63)) return INT64_MAX;
  if (rounded < 0.0) return 0;
  return static_cast<int64_t>(rounded);
}

}  // namespace

void finalize_moments(ColumnAccumulator& acc) {
  const int64_t count = acc.non_null_count();
  if (count <= 0) {
    acc.null_pct = 100.0;
    return;
  }
  acc.null_pct = static_cast<double>(acc.null_count) * 100.0 / static_cast<double>(acc.total_count);
  acc.final_mean = acc.mean();
  if (count == 1 || acc.scale_exponent == ColumnAccumulator::kUnsetScaleExponent) return;

  // Everything below works on the scaled sums and applies the unit only to
  // the results that carry it: the shape statistics are ratios in which it
  // cancels, so they neither overflow nor depend on the unit.
  const double n = static_cast<double>(count);
  const double scaled_variance = acc.m2 / (n - 1.0);
  const double scaled_stddev = std::sqrt(scaled_variance);
  acc.variance = std::ldexp(scaled_variance, 2 * acc.scale_exponent);
  acc.stddev = std::ldexp(scaled_stddev, acc.scale_exponent);
  if (count < 3 || !(acc.stddev > kConstantRelativeSpread * std::fabs(acc.final_mean))) return;

  // Adjusted Fisher-Pearson coefficient G1.
  acc.skewness =
      (acc.m3 / (scaled_stddev * scaled_stddev * scaled_stddev)) * (n / ((n - 1.0) * (n - 2.0)));
  if (count < 4) return;

  // Sample excess kurtosis G2.
  acc.kurtosis = (acc.m4 / (scaled_variance * scaled_variance)) *
                     (n * (n + 1.0) / ((n - 1.0) * (n - 2.0) * (n - 3.0))) -
                 3.0 * (n - 1.0) * (n - 1.0) / ((n - 2.0) * (n - 3.0));
}

ColumnProfile make_column_profile(const std::string& name, const ColumnAccumulator& acc,
                                  const DistinctSketch& sketch) {
  ColumnProfile column;
  column.name = name;
  column.type_str = type_string(acc.type_code);
  column.total_count = acc.total_count;
  column.null_count = acc.null_count;
  column.non_null_count = acc.non_null_count();
  column.null_pct = acc.null_pct;
  // Never more distinct values than values: the estimate can overshoot by
  // its error, and a share above 100% would be plainly wrong.
  column.unique_approx = std::min(round_estimate(sketch.estimate()), column.non_null_count);
  column.unique_pct = column.non_null_count > 0
                          ? static_cast<double>(column.unique_approx) * 100.0 /
                                static_cast<double>(column.non_null_count)
                          : 0.0;

  if (carries_numbers(acc.type_code)) {
    column.mean = acc.final_mean;
    column.stddev = acc.stddev;
    column.variance = acc.variance;
    column.skewness = acc.skewness;
    column.kurtosis = acc.kurtosis;
    if (column.non_null_count > 0) {
      column.val_min = acc.val_min;
      column.val_max = acc.val_max;
      column.range = acc.val_max - acc.val_min;
    }
  } else if (carries_text_lengths(acc.type_code) && column.non_null_count > 0) {
    column.min_str_len = acc.min_str_len;
    column.max_str_len = acc.max_str_len;
    column.mean_str_len = acc.mean_str_len;
  }

  set_column_flags(column);
  return column;
}

void set_column_flags(ColumnProfile& column) {
  column.has_high_nulls = column.null_pct > kHighNullPct;
  column.is_constant = column.unique_approx < 2;
  column.is_high_cardinality = column.unique_pct > kHighCardinalityPct;
}

void count_infinities_as_values(ColumnProfile& column, int64_t infinities,
                                int64_t distinct_infinities) {
  if (infinities <= 0 || infinities > column.null_count) return;
  column.null_count -= infinities;
  column.non_null_count += infinities;
  column.null_pct = column.total_count > 0 ? static_cast<double>(column.null_count) * 100.0 /
                                                 static_cast<double>(column.total_count)
                                           : 0.0;
  column.unique_approx =
      std::min(column.unique_approx + distinct_infinities, column.non_null_count);
  column.unique_pct = static_cast<double>(column.unique_approx) * 100.0 /
                      static_cast<double>(column.non_null_count);
  set_column_flags(column);
}

void count_column(DatasetProfile& profile, const ColumnProfile& column) {
  if (is_numeric_type(column.type_str)) {
    ++profile.num_numeric;
  } else {
    ++profile.num_string;
  }
  profile.total_null_cells += column.null_count;
}

void append_column(DatasetProfile& profile, const ColumnProfile& column) {
  count_column(profile, column);
  profile.columns.push_back(column);
}

void finish_dataset_totals(DatasetProfile& profile) {
  // The Arrow road takes its row total from the caller and refuses one that
  // would overflow here; saturating keeps the product defined for any other.
  if (__builtin_mul_overflow(profile.num_rows, profile.num_cols, &profile.total_cells)) {
    profile.total_cells = INT64_MAX;
  }
  profile.overall_null_pct = profile.total_cells > 0
                                 ? static_cast<double>(profile.total_null_cells) * 100.0 /
                                       static_cast<double>(profile.total_cells)
                                 : 0.0;
}

}  // namespace quarn
