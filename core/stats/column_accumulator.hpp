// Running statistics of one column, built in a single pass with fixed memory.
//
// Every producer (a CSV chunk scanner, the Arrow profiler) keeps one of these
// per column and feeds it cell by cell; accumulators built over disjoint rows
// of the same column fold together with merge_from, so a parallel scan can be
// combined into the accumulator of the whole column up to rounding.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/stats/column_type.hpp"
#include "core/stats/moment_group.hpp"

namespace quarn {

struct ColumnAccumulator {
  static constexpr int32_t kUnsetScaleExponent = -100000;
  static constexpr double kUnsetInverseScale = HUGE_VAL;
  // Deviations (in scaled units) at most this large take the plain update;
  // a larger one, or the first non-zero one, first widens the scale.
  static constexpr double kScaledDeviationLimit = 256.0;
  // Values add_numbers summarises at a time.
  static constexpr size_t kMomentGroup = kMomentGroupSize;

  ColumnType type_code = ColumnType::Unknown;
  int64_t total_count = 0;
  int64_t null_count = 0;
  // The moments are kept on y = (x - shift) * 2^-scale_exponent: the shift
  // (the first value) removes a large common offset, which would otherwise
  // swamp the spread in rounding (1e15 + U(0, 1e6) loses its mean, 1e9 +
  // N(0, 1) its variance), and the power-of-two scale keeps |y| near 1, so
  // that y^4 neither overflows (spreads beyond 1e77) nor underflows (spreads
  // below 1e-77). Both are exact operations, so they cost no accuracy.
  // shifted_mean is the running mean of y, m2/m3/m4 the sums of the 2nd,
  // 3rd and 4th powers of y's deviations from it.
  double shift = 0.0;
  double inverse_scale = kUnsetInverseScale;
  double shifted_mean = 0.0;
  double m2 = 0.0;
  // Start at the ends of the finite range (not at infinities) so that the
  // first finite value replaces both.
  double val_min = DBL_MAX;
  double val_max = -DBL_MAX;
  double m3 = 0.0;
  double m4 = 0.0;
  // kUnsetScaleExponent (with an infinite inverse_scale) until a value
  // differs from the shift: all values so far are equal and carry no unit.
  int32_t scale_exponent = kUnsetScaleExponent;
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
  // The mean of the numbers, and the sum of the k-th powers (k = 2, 3, 4) of
  // their deviations from it, in the numbers' own unit (these may overflow
  // where the scaled sums do not; finalisation works on the scaled ones).
  double mean() const;
  double central_power_sum(int k) const;

  // Counts one cell carrying a number; NaN and infinities count as missing.
  void add_number(double x);
  // Counts `count` cells carrying numbers, as that many add_number calls
  // would up to rounding (the extremes and counts exactly), several times
  // faster: see add_number_group.
  void add_numbers(const double* xs, size_t count);
  // Counts one cell carrying text. Only the byte length matters here; the
  // bytes themselves go to the column's DistinctSketch.
  void add_text(const char* data, int64_t length);
  // Counts `count` text cells at once from their lengths' sum and extremes:
  // add_text's result up to rounding, with one division instead of one per
  // cell (each waiting for the last).
  void add_text_lengths(int64_t count, int64_t length_sum, int64_t shortest, int64_t longest);
  void add_nulls(int64_t k);
  // Counts k present cells that carry neither a number nor text (date and
  // time values): they are non-missing, and as values without text they
  // have length 0.
  void add_zero_length_values(int64_t k);
  // Folds in an accumulator built over other rows of the same column.
  void merge_from(const ColumnAccumulator& other);

  // Moves the moments to the unit 2^exponent (at least the current one).
  void widen_scale(int32_t exponent);
  // The update for a value whose deviation does not fit the current scale.
  void add_number_rescaling(double x, double n);
  // Whether a group of kMomentGroup values with these summaries (on the
  // current unit) may be added at once: every value finite and within
  // kScaledDeviationLimit of the running mean.
  bool group_fits(const MomentGroupSums& group) const;
  // Adds a group that fits, xs being its values.
  void add_number_group(const double* xs, const MomentGroupSums& group);
  void add_scaled_deviation(double d, double n);
  void copy_moments_from(const ColumnAccumulator& other);
};

namespace accumulator_detail {

// The exponent e with 2^(e-1) <= |x| < 2^e, for finite non-zero x.
inline int32_t exponent_above(double x) {
  return static_cast<int32_t>(std::ilogb(x)) + 1;
}

// (a - b) * 2^-exponent without overflowing when a - b does.
inline double scaled_difference(double a, double b, int32_t exponent) {
  const double d = a - b;
  if (std::isfinite(d)) return std::ldexp(d, -exponent);
  return std::ldexp(a, -exponent) - std::ldexp(b, -exponent);
}

// The exponent of a - b, computed without overflowing.
inline int32_t difference_exponent(double a, double b) {
  const double d = a - b;
  if (std::isfinite(d)) return exponent_above(d);
  return exponent_above(0.5 * a - 0.5 * b) + 1;
}

}  // namespace accumulator_detail

inline void ColumnAccumulator::add_number(double x) {
  ++total_count;
  if (!std::isfinite(x)) {
    ++null_count;
    return;
  }
  const int64_t count = total_count - null_count;
  if (x < val_min) val_min = x;
  if (x > val_max) val_max = x;
  // The first value is taken by assignment: it is the shift, its deviation
  // is zero and no product of it is formed (an overflowing square times a
  // zero weight would make every moment NaN).
  if (count == 1) {
    shift = x;
    return;
  }
  const double n = static_cast<double>(count);
  // With the scale unset the product is 0 * inf (NaN) or inf, so both the
  // all-equal case and the first non-zero deviation take the slow path.
  const double d = (x - shift) * inverse_scale - shifted_mean;
  if (!(std::fabs(d) <= kScaledDeviationLimit)) return add_number_rescaling(x, n);
  add_scaled_deviation(d, n);
}

// Value by value, each update divides by the new count and the next one
// waits for it, so a long column runs at the speed of that chain. A group's
// own mean and central sums need no division per value and no order, and one
// pairwise combination (as merge_from does) adds them: the same moments up to
// rounding, with the group's values summed about their own mean, which is if
// anything the more accurate.
inline void ColumnAccumulator::add_numbers(const double* xs, size_t count) {
  size_t i = 0;
  // Until a unit is set (the first value, then copies of it) only the value
  // by value path knows what to do.
  for (; i < count && scale_exponent == kUnsetScaleExponent; ++i) add_number(xs[i]);
  const MomentGroupKernel kernel = moment_group_kernel();
  MomentGroupSums groups[kMomentGroupsPerCall];
  while (i + kMomentGroup <= count) {
    // The summaries depend on the unit alone, so a run of groups is
    // summarised at once; a group that widens the unit ends the run, and
    // the next one is summarised on the new unit.
    const size_t wanted = std::min((count - i) / kMomentGroup, kMomentGroupsPerCall);
    const double unit = inverse_scale;
    kernel(xs + i, wanted, shift, unit, groups);
    for (size_t g = 0; g < wanted; ++g) {
      const double* group = xs + i;
      i += kMomentGroup;
      if (group_fits(groups[g])) {
        add_number_group(group, groups[g]);
        continue;
      }
      for (size_t j = 0; j < kMomentGroup; ++j) add_number(group[j]);
      if (inverse_scale != unit) break;
    }
  }
  for (; i < count; ++i) add_number(xs[i]);
}

namespace accumulator_detail {

// The first of xs[0..n) that equals zero (0 or -0), for a group that holds one.
inline double first_zero(const double* xs, size_t n) {
  for (size_t j = 0; j < n; ++j) {
    if (xs[j] == 0.0) return xs[j];
  }
  return 0.0;
}

}  // namespace accumulator_detail

// A value fits when |(x - shift) * inverse_scale - shifted_mean| is at most
// the limit. Rounding never reverses an order, and the unit is positive, so
// the deviations of the group's extremes are the smallest and the largest
// of its deviations: testing those two tests every value.
inline bool ColumnAccumulator::group_fits(const MomentGroupSums& group) const {
  if (!group.finite) return false;
  const double above = (group.highest - shift) * inverse_scale - shifted_mean;
  const double below = (group.lowest - shift) * inverse_scale - shifted_mean;
  return above <= kScaledDeviationLimit && below >= -kScaledDeviationLimit;
}

inline void ColumnAccumulator::add_number_group(const double* xs, const MomentGroupSums& group) {
  constexpr size_t G = kMomentGroup;
  // Value by value, the earliest of equal extremes wins; the values here
  // are finite, so equal values differ in their bits only as 0 and -0, and
  // the group's zero is then the first one, looked up when it is taken.
  const double group_lo = group.lowest;
  const double group_hi = group.highest;
  if (group_lo < val_min)
    val_min = group_lo == 0.0 ? accumulator_detail::first_zero(xs, G) : group_lo;
  if (group_hi > val_max)
    val_max = group_hi == 0.0 ? accumulator_detail::first_zero(xs, G) : group_hi;
  const double group_mean = group.mean;
  const double b_m2 = group.m2;
  const double b_m3 = group.m3;
  const double b_m4 = group.m4;

  // The pairwise combination of merge_from, both sides in the same unit.
  const double na = static_cast<double>(total_count - null_count);
  const double nb = static_cast<double>(G);
  static_assert(G == 16, "the running mean's update below relies on a power of two");
  const double n = na + nb;
  const double inv_n = 1.0 / n;
  const double d = group_mean - shifted_mean;
  const double d2 = d * d;
  const double a_m2 = m2;
  const double a_m3 = m3;
  // The running mean is the chain every group waits on. nb is 16, so
  // d * nb and nb * inv_n are exact and d * (nb * inv_n) rounds as
  // (d * nb) * inv_n does, with one multiply fewer in the chain.
  shifted_mean += d * (nb * inv_n);
  m2 = a_m2 + b_m2 + d2 * na * nb * inv_n;
  m3 = a_m3 + b_m3 + d2 * d * na * nb * (na - nb) * inv_n * inv_n +
       3.0 * d * (na * b_m2 - nb * a_m2) * inv_n;
  m4 = m4 + b_m4 + d2 * d2 * na * nb * (na * na - na * nb + nb * nb) * inv_n * inv_n * inv_n +
       6.0 * d2 * (na * na * b_m2 + nb * nb * a_m2) * inv_n * inv_n +
       4.0 * d * (na * b_m3 - nb * a_m3) * inv_n;
  total_count += static_cast<int64_t>(G);
}

inline void ColumnAccumulator::add_scaled_deviation(double d, double n) {
  // Incremental central moments. The higher sums are updated from the
  // previous lower ones, so m4 must go first, then m3, then m2.
  const double dn = d / n;
  const double dn2 = dn * dn;
  const double term1 = d * dn * (n - 1.0);
  shifted_mean += dn;
  m4 += term1 * dn2 * (n * n - 3.0 * n + 3.0) + 6.0 * dn2 * m2 - 4.0 * dn * m3;
  m3 += term1 * dn * (n - 2.0) - 3.0 * dn * m2;
  m2 += term1;
}

inline void ColumnAccumulator::widen_scale(int32_t exponent) {
  if (exponent <= scale_exponent) return;
  if (scale_exponent != kUnsetScaleExponent) {
    // Exact powers of two: nothing is lost unless a term underflows, and a
    // term that small is negligible next to the deviation that forced the
    // wider unit.
    const int32_t step = scale_exponent - exponent;
    shifted_mean = std::ldexp(shifted_mean, step);
    m2 = std::ldexp(m2, 2 * step);
    m3 = std::ldexp(m3, 3 * step);
    m4 = std::ldexp(m4, 4 * step);
  }
  scale_exponent = exponent;
  inverse_scale = std::ldexp(1.0, -exponent);
}

inline void ColumnAccumulator::add_number_rescaling(double x, double n) {
  using accumulator_detail::scaled_difference;
  const bool unset = scale_exponent == kUnsetScaleExponent;
  // Another value equal to all before it: every moment stays zero.
  if (unset && x == shift) return;
  // A unit at least as wide as x's distance from the shift keeps the scaled
  // value below 1, so nothing below overflows; then widen further if the
  // distance from the running mean still exceeds the limit.
  int32_t exponent = std::max(scale_exponent, accumulator_detail::difference_exponent(x, shift));
  const double mean_there = unset ? 0.0 : std::ldexp(shifted_mean, scale_exponent - exponent);
  const double d = scaled_difference(x, shift, exponent) - mean_there;
  if (!(std::fabs(d) <= kScaledDeviationLimit)) exponent += accumulator_detail::exponent_above(d);
  widen_scale(exponent);
  add_scaled_deviation(scaled_difference(x, shift, exponent) - shifted_mean, n);
}

inline double ColumnAccumulator::mean() const {
  if (scale_exponent == kUnsetScaleExponent) return shift;
  return shift + std::ldexp(shifted_mean, scale_exponent);
}

inline double ColumnAccumulator::central_power_sum(int k) const {
  if (scale_exponent == kUnsetScaleExponent) return 0.0;
  const double sum = k == 2 ? m2 : k == 3 ? m3 : m4;
  return std::ldexp(sum, k * scale_exponent);
}

inline void ColumnAccumulator::copy_moments_from(const ColumnAccumulator& other) {
  shift = other.shift;
  inverse_scale = other.inverse_scale;
  scale_exponent = other.scale_exponent;
  shifted_mean = other.shifted_mean;
  m2 = other.m2;
  m3 = other.m3;
  m4 = other.m4;
}

inline void ColumnAccumulator::add_text(const char* /*data*/, int64_t length) {
  ++total_count;
  if (length < min_str_len) min_str_len = length;
  if (length > max_str_len) max_str_len = length;
  const double n = static_cast<double>(total_count - null_count);
  mean_str_len += (static_cast<double>(length) - mean_str_len) / n;
}

inline void ColumnAccumulator::add_text_lengths(int64_t count, int64_t length_sum, int64_t shortest,
                                                int64_t longest) {
  if (count <= 0) return;
  total_count += count;
  if (shortest < min_str_len) min_str_len = shortest;
  if (longest > max_str_len) max_str_len = longest;
  const double n = static_cast<double>(total_count - null_count);
  const double k = static_cast<double>(count);
  mean_str_len += (static_cast<double>(length_sum) - k * mean_str_len) / n;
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

  const bool is_text = carries_text_lengths(type_code);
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
        copy_moments_from(other);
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
      copy_moments_from(other);
      return;
    }
    if (count_b == 0) return;
  }

  // Bring the other side to this side's shift and a common unit wide enough
  // for both sides' moments and for the distance between their means. The
  // distance is taken as (shift difference) + (scaled mean difference), so
  // that two nearby large shifts subtract exactly.
  using accumulator_detail::scaled_difference;
  const bool mine_unset = scale_exponent == kUnsetScaleExponent;
  const bool theirs_unset = other.scale_exponent == kUnsetScaleExponent;
  // Both sides hold one repeated value each: equal ones merge to themselves.
  if (mine_unset && theirs_unset && other.shift == shift) return;
  // At least as wide as the distance between the shifts (a distance between
  // two values of the column), so the scaled distance stays below 1.
  int32_t exponent = std::max(scale_exponent, other.scale_exponent);
  if (other.shift != shift) {
    exponent = std::max(exponent, accumulator_detail::difference_exponent(other.shift, shift));
  }
  auto mean_distance = [&](int32_t e) {
    const double theirs =
        theirs_unset ? 0.0 : std::ldexp(other.shifted_mean, other.scale_exponent - e);
    const double mine = mine_unset ? 0.0 : std::ldexp(shifted_mean, scale_exponent - e);
    return scaled_difference(other.shift, shift, e) + (theirs - mine);
  };
  const double distance = mean_distance(exponent);
  if (!(std::fabs(distance) <= kScaledDeviationLimit)) {
    exponent += accumulator_detail::exponent_above(distance);
  }
  const double d = mean_distance(exponent);
  widen_scale(exponent);
  const int32_t other_step = theirs_unset ? 0 : other.scale_exponent - exponent;
  const double b_m2 = theirs_unset ? 0.0 : std::ldexp(other.m2, 2 * other_step);
  const double b_m3 = theirs_unset ? 0.0 : std::ldexp(other.m3, 3 * other_step);
  const double b_m4 = theirs_unset ? 0.0 : std::ldexp(other.m4, 4 * other_step);

  // Pairwise combination of central moments (Chan et al., Pebay).
  const double na = static_cast<double>(count_a);
  const double nb = static_cast<double>(count_b);
  const double n = na + nb;
  const double d2 = d * d;
  const double a_m2 = m2;
  const double a_m3 = m3;
  shifted_mean += d * nb / n;
  m2 = a_m2 + b_m2 + d2 * na * nb / n;
  m3 = a_m3 + b_m3 + d2 * d * na * nb * (na - nb) / (n * n) + 3.0 * d * (na * b_m2 - nb * a_m2) / n;
  m4 = m4 + b_m4 + d2 * d2 * na * nb * (na * na - na * nb + nb * nb) / (n * n * n) +
       6.0 * d2 * (na * na * b_m2 + nb * nb * a_m2) / (n * n) +
       4.0 * d * (na * b_m3 - nb * a_m3) / n;
}

}  // namespace quarn
