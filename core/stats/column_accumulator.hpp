// Running statistics of one column, built in a single pass with fixed memory.
//
// Every producer (a CSV chunk scanner, the Arrow profiler) keeps one of these
// per column and feeds it cell by cell; accumulators built over disjoint rows
// of the same column fold together with merge_from, so a parallel scan can be
// combined into the accumulator of the whole column up to rounding.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "core/stats/column_type.hpp"

namespace quarn {

struct ColumnAccumulator {
  ColumnType type_code = ColumnType::Unknown;
  int64_t total_count = 0;
  int64_t null_count = 0;
  // Running mean and sums of 2nd/3rd/4th powers of deviations from it.
  double mean = 0.0;
  double m2 = 0.0;
  // Start at the ends of the finite range (not at infinities) so that the
  // first finite value replaces both.
  double val_min = DBL_MAX;
  double val_max = -DBL_MAX;
  double m3 = 0.0;
  double m4 = 0.0;
  int64_t min_str_len = INT64_MAX;
  int64_t max_str_len = 0;
  double mean_str_len = 0.0;
  // Written once by finalize_moments; never read or merged before that.
  double final_mean = 0.0;
  double variance = 0.0;
  double stddev = 0.0;
  double skewness = 0.0;
  double kurtosis = 0.0;
  double null_pct = 0.0;

  int64_t non_null_count() const { return total_count - null_count; }

  // Counts one cell carrying a number; NaN and infinities count as missing.
  void add_number(double x);
  // Counts one cell carrying text. Only the byte length matters here; the
  // bytes themselves go to the column's DistinctSketch.
  void add_text(const char* data, int64_t length);
  void add_nulls(int64_t k);
  // Counts k present cells that carry neither a number nor text (date and
  // time values): they are non-missing, and as values without text they
  // have length 0.
  void add_zero_length_values(int64_t k);
  // Folds in an accumulator built over other rows of the same column.
  void merge_from(const ColumnAccumulator& other);
};

inline void ColumnAccumulator::add_number(double x) {
  ++total_count;
  if (!std::isfinite(x)) {
    ++null_count;
    return;
  }
  const double n = static_cast<double>(total_count - null_count);
  if (x < val_min) val_min = x;
  if (x > val_max) val_max = x;

  // Incremental central moments. The higher sums are updated from the
  // previous lower ones, so m4 must go first, then m3, then m2.
  const double d = x - mean;
  const double dn = d / n;
  const double dn2 = dn * dn;
  const double term1 = d * dn * (n - 1.0);
  mean += dn;
  m4 += term1 * dn2 * (n * n - 3.0 * n + 3.0) + 6.0 * dn2 * m2 - 4.0 * dn * m3;
  m3 += term1 * dn * (n - 2.0) - 3.0 * dn * m2;
  m2 += term1;
}

inline void ColumnAccumulator::add_text(const char* /*data*/, int64_t length) {
  ++total_count;
  if (length < min_str_len) min_str_len = length;
  if (length > max_str_len) max_str_len = length;
  const double n = static_cast<double>(total_count - null_count);
  mean_str_len += (static_cast<double>(length) - mean_str_len) / n;
}

inline void ColumnAccumulator::add_nulls(int64_t k) {
  total_count += k;
  null_count += k;
}

inline void ColumnAccumulator::add_zero_length_values(int64_t k) {
  if (k <= 0) return;
  total_count += k;
  min_str_len = 0;
  const double n = static_cast<double>(total_count - null_count);
  mean_str_len -= mean_str_len * static_cast<double>(k) / n;
}

inline void ColumnAccumulator::merge_from(const ColumnAccumulator& other) {
  if (other.total_count == 0) return;
  const int64_t count_a = non_null_count();
  const int64_t count_b = other.non_null_count();

  // The earliest decided type wins, so merging in chunk order keeps the type
  // of the first chunk that saw a value.
  if (type_code == ColumnType::Unknown) type_code = other.type_code;
  total_count += other.total_count;
  null_count += other.null_count;

  const bool is_text = type_code == ColumnType::Str || type_code == ColumnType::Datetime;
  if (count_b > 0) {
    if (count_a == 0) {
      val_min = other.val_min;
      val_max = other.val_max;
    } else {
      if (other.val_min < val_min) val_min = other.val_min;
      if (other.val_max > val_max) val_max = other.val_max;
    }
    if (is_text) {
      if (count_a == 0) {
        min_str_len = other.min_str_len;
        max_str_len = other.max_str_len;
        mean_str_len = other.mean_str_len;
        mean = other.mean;
        m2 = other.m2;
        m3 = other.m3;
        m4 = other.m4;
        return;
      }
      if (other.min_str_len < min_str_len) min_str_len = other.min_str_len;
      if (other.max_str_len > max_str_len) max_str_len = other.max_str_len;
      mean_str_len += (other.mean_str_len - mean_str_len) * static_cast<double>(count_b) /
                      static_cast<double>(count_a + count_b);
    }
  }
  if (!is_text || count_b == 0) {
    if (count_a == 0) {
      mean = other.mean;
      m2 = other.m2;
      m3 = other.m3;
      m4 = other.m4;
      return;
    }
    if (count_b == 0) return;
  }

  // Pairwise combination of central moments (Chan et al., Pebay).
  const double na = static_cast<double>(count_a);
  const double nb = static_cast<double>(count_b);
  const double n = na + nb;
  const double d = other.mean - mean;
  const double d2 = d * d;
  const double a_m2 = m2;
  const double a_m3 = m3;
  mean += d * nb / n;
  m2 = a_m2 + other.m2 + d2 * na * nb / n;
  m3 = a_m3 + other.m3 + d2 * d * na * nb * (na - nb) / (n * n) +
       3.0 * d * (na * other.m2 - nb * a_m2) / n;
  m4 = m4 + other.m4 + d2 * d2 * na * nb * (na * na - na * nb + nb * nb) / (n * n * n) +
       6.0 * d2 * (na * na * other.m2 + nb * nb * a_m2) / (n * n) +
       4.0 * d * (na * other.m3 - nb * a_m3) / n;
}

}  // namespace quarn
