// The shape of one column, gathered in the same single pass as its moments:
// a quantile sketch, its most frequent values, the counts people look for,
// and what the refined kind of the column is decided from.
//
// Numbers (and, in a text column, the instants of cells that read as ISO
// dates) go to the quantile sketch; every value goes to the frequent values;
// value counts see numbers and texts. A text column's sketch only means
// something when every one of its texts was a date (date_cells == texts);
// otherwise assembly ignores it. Date, time and timestamp columns of the
// Arrow road feed their instants, in microseconds, to the sketch as well.
//
// Memory stays within the column budget (column_shape_budget.hpp): the
// sketch and the frequent values allocate at their first value and grow
// with what they hold, so a column that never sees one pays only for the
// counters below, and one that sees a few pays for a few.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "core/csv/date_rules.hpp"
#include "core/stats/frequent_values.hpp"
#include "core/stats/quantile_sketch.hpp"
#include "core/stats/value_counts.hpp"

namespace quarn {

struct ColumnShape {
  QuantileSketch quantiles;
  FrequentValues frequent;
  ValueCounts counts;
  // Finite numbers with a fractional part: a column of integers written as
  // numbers stays an integer column until one of these turns up.
  int64_t fractional_numbers = 0;
  // Integer cells written with a leading zero (zip codes, account numbers):
  // codes, not quantities.
  int64_t leading_zero_integers = 0;
  // Cells of a numeric column that were not missing and did not read as a
  // number (the CSV road counts them as missing): the column is mixed.
  int64_t unreadable_cells = 0;
  // Text cells that read as an ISO date or date-time, and how many of them
  // held a date only.
  int64_t date_cells = 0;
  int64_t date_only_cells = 0;
  // The column's fractional numbers were too many distinct values for exact
  // counts: its frequent values are dropped and no number is added to them.
  // Measured values rarely repeat, so a summary of their heavy hitters would
  // show counts of 1 at a third of the column's cost.
  bool frequent_dropped = false;

  // Drops the frequent values of a column of fractional numbers once they
  // are no longer exact; the same rule after every add and merge, so the
  // outcome does not depend on how the rows were cut.
  void drop_inexact_fractional_values() {
    if (fractional_numbers == 0 || frequent.exact()) return;
    frequent = FrequentValues();
    frequent_dropped = true;
  }

  void merge_from(const ColumnShape& other) {
    quantiles.merge_from(other.quantiles);
    if (frequent_dropped || other.frequent_dropped) {
      frequent = FrequentValues();
      frequent_dropped = true;
    } else {
      frequent.merge_from(other.frequent);
    }
    counts.merge_from(other.counts);
    fractional_numbers += other.fractional_numbers;
    leading_zero_integers += other.leading_zero_integers;
    unreadable_cells += other.unreadable_cells;
    date_cells += other.date_cells;
    date_only_cells += other.date_only_cells;
    drop_inexact_fractional_values();
  }
};

// Integral doubles within 2^53 are exact integers: they are counted as
// integers by the frequent values on both roads, so the same table read
// from CSV or from Arrow gives the same values.
inline bool is_exact_integer(double x) {
  constexpr double kTwoTo53 = 9007199254740992.0;
  return x > -kTwoTo53 && x < kTwoTo53 && x == static_cast<double>(static_cast<int64_t>(x));
}

// One finite or infinite number of a numeric column.
inline void add_shape_number(ColumnShape& shape, double x) {
  shape.counts.add_number(x);
  shape.quantiles.add(x);
  const bool integer = is_exact_integer(x);
  shape.fractional_numbers += !integer && std::isfinite(x) ? 1 : 0;
  if (shape.frequent_dropped) return;
  if (integer) {
    shape.frequent.add_integer(static_cast<int64_t>(x));
  } else {
    shape.frequent.add_number(x);
    shape.drop_inexact_fractional_values();
  }
}

// What the shape counts over a block of numbers, in one pass.
struct NumberBlockCounts {
  int64_t zeros = 0;
  int64_t negatives = 0;  // finite and below zero
  int64_t positive_infinities = 0;
  int64_t negative_infinities = 0;
  int64_t not_a_number = 0;
  // Finite numbers that are not exact integers (is_exact_integer).
  int64_t fractional = 0;
};

// The counts of xs[0..n), two values at a time in a pair of lanes (plain
// vector types: SSE2 on every x86-64, with no choice at run time needed):
// every test is one compare, a lane's count goes down by its all-ones
// mask. A number is an exact integer when adding and taking away 2^52
// leaves its magnitude as it was (rounding drops any fraction below 2^52;
// from 2^52 on every double is an integer), and it is below 2^53.
inline NumberBlockCounts count_block_numbers(const double* xs, size_t n) {
  using Lanes = double __attribute__((vector_size(16)));
  using Counts = int64_t __attribute__((vector_size(16)));
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kTwoTo52 = 4503599627370496.0;
  constexpr double kTwoTo53 = 9007199254740992.0;
  const Lanes zero = {0.0, 0.0}, inf = {kInf, kInf}, minus_inf = {-kInf, -kInf};
  const Lanes two_to_52 = {kTwoTo52, kTwoTo52}, two_to_53 = {kTwoTo53, kTwoTo53};
  Counts zeros = {}, below = {}, positive = {}, negative = {}, nan = {}, fractional = {};
  size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    Lanes x;
    std::memcpy(&x, xs + i, sizeof x);
    const Lanes magnitude = x < zero ? -x : x;
    // Strict IEEE arithmetic (no fast-math) keeps both roundings.
    const Lanes rounded = (magnitude + two_to_52) - two_to_52;
    const Counts whole = (magnitude >= two_to_52) | (rounded == magnitude);
    const Counts finite = magnitude < inf;
    const Counts integer = whole & (magnitude < two_to_53);
    zeros += x == zero;
    below += x < zero;
    positive += x == inf;
    negative += x == minus_inf;
    nan += x != x;
    fractional += finite & ~integer;
  }
  NumberBlockCounts counts;
  // The masks are -1 per true lane: the sums are negative counts.
  counts.zeros = -(zeros[0] + zeros[1]);
  counts.positive_infinities = -(positive[0] + positive[1]);
  counts.negative_infinities = -(negative[0] + negative[1]);
  counts.negatives = -(below[0] + below[1]) - counts.negative_infinities;
  counts.not_a_number = -(nan[0] + nan[1]);
  counts.fractional = -(fractional[0] + fractional[1]);
  for (; i < n; ++i) {
    const double x = xs[i];
    counts.zeros += x == 0.0 ? 1 : 0;
    counts.negatives += x < 0.0 && x != -kInf ? 1 : 0;
    counts.positive_infinities += x == kInf ? 1 : 0;
    counts.negative_infinities += x == -kInf ? 1 : 0;
    counts.not_a_number += std::isnan(x) ? 1 : 0;
    counts.fractional += !is_exact_integer(x) && std::isfinite(x) ? 1 : 0;
  }
  return counts;
}

// The numbers xs[0..n) of a numeric column, in order: exactly what
// add_shape_number does for each, by the block. The counts come from one
// pass in vector lanes, the quantile sketch takes the block at once, and
// only the frequent values, whose table each value may change, go value by
// value, and not at all once dropped.
inline void add_shape_numbers(ColumnShape& shape, const double* xs, size_t n) {
  const NumberBlockCounts counts = count_block_numbers(xs, n);
  shape.counts.zeros += counts.zeros;
  shape.counts.negatives += counts.negatives;
  shape.counts.positive_infinities += counts.positive_infinities;
  shape.counts.negative_infinities += counts.negative_infinities;
  if (counts.positive_infinities + counts.negative_infinities + counts.not_a_number == 0) {
    shape.quantiles.add_finite_values(xs, n);
  } else {
    shape.quantiles.add_values(xs, n);
  }
  if (shape.frequent_dropped) {
    shape.fractional_numbers += counts.fractional;
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    const double x = xs[i];
    if (is_exact_integer(x)) {
      shape.frequent.add_integer(static_cast<int64_t>(x));
      continue;
    }
    shape.fractional_numbers += std::isfinite(x) ? 1 : 0;
    shape.frequent.add_number(x);
    shape.drop_inexact_fractional_values();
    if (shape.frequent_dropped) {
      // What is left of the block adds to the fractional count only.
      shape.fractional_numbers += count_block_numbers(xs + i + 1, n - i - 1).fractional;
      break;
    }
  }
}

// One present text. Dates are looked for only while every text of the
// column so far was one: the first text that is not settles that the column
// is text, and later cells skip the parse.
// `hash` is the text's hash_text, which the caller computed for the column's
// distinct-count sketch.
inline void add_shape_text(ColumnShape& shape, const char* data, size_t length, uint64_t hash) {
  if (shape.date_cells == shape.counts.texts) {
    const std::optional<CellTime> time = parse_cell_time(data, data + length);
    if (time) {
      ++shape.date_cells;
      shape.date_only_cells += time->date_only ? 1 : 0;
      shape.quantiles.add(static_cast<double>(time->micros));
    }
  }
  shape.counts.add_text(data, length);
  shape.frequent.add_hashed_text(hash, data, length);
}

// One present instant of a date or timestamp column, in microseconds.
inline void add_shape_instant(ColumnShape& shape, int64_t micros, bool date_only) {
  ++shape.date_cells;
  shape.date_only_cells += date_only ? 1 : 0;
  shape.quantiles.add(static_cast<double>(micros));
  shape.frequent.add_integer(micros);
}

}  // namespace quarn
