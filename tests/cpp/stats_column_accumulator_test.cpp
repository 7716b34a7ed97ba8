/*
 * Checks the running statistics a column accumulator keeps: cell counts, extremes, text lengths,
 * and the mean with the central power sums up to the fourth. The same cells go in one at a time,
 * in batches, or as parts merged afterwards, and the results must agree. Three yardsticks are
 * used: worked numbers, the value-by-value accumulator, and a two-pass reference in long double.
 * Counts and extremes are compared exactly, while rounded results mostly get a tolerance scaled to
 * their size. The random generators have fixed seeds, so a failure repeats with the same standard
 * library, but an added or moved draw changes all the data after it.
 */
#include "core/stats/column_accumulator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quarn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Adds the values strictly one at a time, which makes the result the yardstick for the batch and
// merge tests. Going through add_numbers here would leave those tests comparing the batch path
// with itself.
ColumnAccumulator from_numbers(const std::vector<double>& values,
                               ColumnType type = ColumnType::Float) {
  ColumnAccumulator acc;
  acc.type_code = type;
  for (double x : values) acc.add_number(x);
  return acc;
}

// The texts are prefixes of one shared 64-byte buffer, so a length passed in must lie between 0
// and 64; a longer one would describe bytes past the buffer's end.
ColumnAccumulator from_text_lengths(const std::vector<int64_t>& lengths) {
  static const std::string kBytes(64, 'x');
  ColumnAccumulator acc;
  acc.type_code = ColumnType::Str;
  for (int64_t length : lengths) acc.add_text(kBytes.data(), length);
  return acc;
}

// Every field the running operations may touch, compared exactly.
void expect_identical(const ColumnAccumulator& a, const ColumnAccumulator& b) {
  // EXPECT_EQ on doubles compares with ==, so there is no tolerance, 0.0 equals -0.0, and a NaN in
  // a field fails even against itself. Tests that care about a zero's sign check signbit as well.
  EXPECT_EQ(a.type_code, b.type_code);
  EXPECT_EQ(a.total_count, b.total_count);
  EXPECT_EQ(a.null_count, b.null_count);
  EXPECT_EQ(a.shift, b.shift);
  EXPECT_EQ(a.scale_exponent, b.scale_exponent);
  EXPECT_EQ(a.shifted_mean, b.shifted_mean);
  EXPECT_EQ(a.m2, b.m2);
  EXPECT_EQ(a.val_min, b.val_min);
  EXPECT_EQ(a.val_max, b.val_max);
  EXPECT_EQ(a.m3, b.m3);
  EXPECT_EQ(a.m4, b.m4);
  EXPECT_EQ(a.min_str_len, b.min_str_len);
  EXPECT_EQ(a.max_str_len, b.max_str_len);
  EXPECT_EQ(a.mean_str_len, b.mean_str_len);
}

// Central moments of the same doubles, two passes in extended precision.
struct ReferenceMoments {
  // These are plain sums over the values, not divided by the count, to match what
  // central_power_sum returns.
  long double mean = 0, m2 = 0, m3 = 0, m4 = 0;
  // Natural magnitude of the k-th moment sum (sum of |d|^k), used to scale
  // tolerances so that near-zero odd moments are judged fairly.
  long double abs2 = 0, abs3 = 0, abs4 = 0;
};

// The first pass fixes the mean and the second sums powers of the distance from it, so no running
// update is involved. The values must be finite and at least one: an empty list divides 0 by 0 and
// makes the mean NaN.
ReferenceMoments two_pass(const std::vector<double>& values) {
  ReferenceMoments ref;
  long double sum = 0;
  for (double x : values) sum += x;
  ref.mean = sum / static_cast<long double>(values.size());
  for (double x : values) {
    const long double d = static_cast<long double>(x) - ref.mean;
    ref.m2 += d * d;
    ref.m3 += d * d * d;
    ref.m4 += d * d * d * d;
    ref.abs3 += std::fabs(d * d * d);
  }
  // Even powers are never negative, so their sums already are the sums of magnitudes; the cube is
  // the one that needs its own fabs sum.
  ref.abs2 = ref.m2;
  ref.abs4 = ref.m4;
  return ref;
}

// Each tolerance is rel times the size of the terms summed, not of the result. For 1, 2, 3 the
// cubes are -1, 0 and 1: m3 is 0, but abs3 is 2, so rel = 1e-12 still allows 2e-12 where a
// tolerance relative to m3 would allow nothing. The mean's scale adds the root of abs2 for the
// same reason, as a mean can be near 0 among large values.
void expect_moments_near(const ColumnAccumulator& acc, const ReferenceMoments& ref, double rel) {
  const double mean_scale =
      std::fabs(static_cast<double>(ref.mean)) + std::sqrt(static_cast<double>(ref.abs2));
  EXPECT_NEAR(acc.mean(), static_cast<double>(ref.mean), rel * mean_scale);
  EXPECT_NEAR(acc.central_power_sum(2), static_cast<double>(ref.m2),
              rel * static_cast<double>(ref.abs2));
  EXPECT_NEAR(acc.central_power_sum(3), static_cast<double>(ref.m3),
              rel * static_cast<double>(ref.abs3));
  EXPECT_NEAR(acc.central_power_sum(4), static_cast<double>(ref.m4),
              rel * static_cast<double>(ref.abs4));
}

// With the minimum at the largest double and the maximum at the lowest, whatever finite value
// comes first can replace both. Missing cells must leave these starting values alone, so code
// reading the extremes has to look at non_null_count first.
TEST(StatsColumnAccumulator, StartsAtTheEndsOfTheFiniteRange) {
  ColumnAccumulator acc;
  acc.add_nulls(3);
  EXPECT_EQ(acc.type_code, ColumnType::Unknown);
  EXPECT_EQ(acc.total_count, 3);
  EXPECT_EQ(acc.null_count, 3);
  EXPECT_EQ(acc.non_null_count(), 0);
  EXPECT_EQ(acc.val_min, DBL_MAX);
  EXPECT_EQ(acc.val_max, -DBL_MAX);
  EXPECT_EQ(acc.min_str_len, INT64_MAX);
  EXPECT_EQ(acc.max_str_len, 0);
}

TEST(StatsColumnAccumulator, NonFiniteNumbersCountOnlyAsMissing) {
  for (double bad : {kNaN, kInf, -kInf}) {
    ColumnAccumulator acc = from_numbers({4.0, -1.0, 9.5});
    // A copy with both counts raised by one states the whole expected effect; the exact comparison
    // then shows that mean, sums and extremes did not move at all.
    ColumnAccumulator expected = acc;
    expected.total_count += 1;
    expected.null_count += 1;
    acc.add_number(bad);
    SCOPED_TRACE(bad);
    expect_identical(acc, expected);
  }
}

// An infinity let through would stay as the maximum, and a NaN would spoil the mean. The two bad
// cells come first here, so the -3.0 has to be treated as the column's first value although two
// cells were counted before it.
TEST(StatsColumnAccumulator, FirstFiniteValueAfterNonFiniteSetsBothExtremes) {
  const ColumnAccumulator acc = from_numbers({kInf, kNaN, -3.0});
  EXPECT_EQ(acc.val_min, -3.0);
  EXPECT_EQ(acc.val_max, -3.0);
  EXPECT_EQ(acc.mean(), -3.0);
  EXPECT_EQ(acc.non_null_count(), 1);
}

// The expected m2, m3 and m4 are undivided sums. For 1, 2, 3, 4, 10 the mean is 4 and the
// deviations are -3, -2, -1, 0 and 6, so m2 = 9 + 4 + 1 + 0 + 36 = 50, m3 = -27 - 8 - 1 + 0 + 216
// = 180 and m4 = 81 + 16 + 1 + 0 + 1296 = 1394.
struct MomentCase {
  std::vector<double> values;
  double mean, m2, m3, m4, val_min, val_max;
};

class StatsAccumulatorMoments : public ::testing::TestWithParam<MomentCase> {};

TEST_P(StatsAccumulatorMoments, MatchWorkedExample) {
  const MomentCase& c = GetParam();
  const ColumnAccumulator acc = from_numbers(c.values);
  EXPECT_DOUBLE_EQ(acc.mean(), c.mean);
  EXPECT_NEAR(acc.central_power_sum(2), c.m2, 1e-12 * (1 + std::fabs(c.m2)));
  // The third sum borrows the fourth's size for its tolerance, because its own terms can cancel to
  // 0 while rounding errors remain. The added 1 keeps the tolerance above zero for constant
  // columns, where every sum is 0.
  EXPECT_NEAR(acc.central_power_sum(3), c.m3, 1e-12 * (1 + std::fabs(c.m4)));
  EXPECT_NEAR(acc.central_power_sum(4), c.m4, 1e-12 * (1 + std::fabs(c.m4)));
  EXPECT_EQ(acc.val_min, c.val_min);
  EXPECT_EQ(acc.val_max, c.val_max);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, StatsAccumulatorMoments,
    ::testing::Values(MomentCase{{5.0}, 5, 0, 0, 0, 5, 5}, MomentCase{{1, 2, 3}, 2, 2, 0, 2, 1, 3},
                      MomentCase{{0, 0, 10}, 10.0 / 3, 200.0 / 3, 2000.0 / 9, 20000.0 / 9, 0, 10},
                      MomentCase{{-2, -2, -2, -2}, -2, 0, 0, 0, -2, -2},
                      MomentCase{{1, 2, 3, 4, 10}, 4, 50, 180, 1394, 1, 10}));

TEST(StatsColumnAccumulator, MergeOfPartsEqualsOnePass) {
  ColumnAccumulator merged = from_numbers({1, 2});
  merged.merge_from(from_numbers({3}));
  const ColumnAccumulator direct = from_numbers({1, 2, 3});
  EXPECT_EQ(merged.total_count, 3);
  EXPECT_DOUBLE_EQ(merged.mean(), 2);
  EXPECT_DOUBLE_EQ(merged.central_power_sum(2), 2);
  // An absolute tolerance is needed here: EXPECT_DOUBLE_EQ allows a few units in the last place,
  // which around an expected 0 is practically nothing.
  EXPECT_NEAR(merged.central_power_sum(3), 0, 1e-15);
  EXPECT_DOUBLE_EQ(merged.central_power_sum(4), 2);
  EXPECT_EQ(merged.val_min, direct.val_min);
  EXPECT_EQ(merged.val_max, direct.val_max);
}

// An empty text is a present value of length 0, not a missing cell, so it brings the minimum down
// from INT64_MAX to 0 and counts as non-null.
TEST(StatsColumnAccumulator, TextLengths) {
  ColumnAccumulator empty_text;
  empty_text.add_text("", 0);
  EXPECT_EQ(empty_text.min_str_len, 0);
  EXPECT_EQ(empty_text.max_str_len, 0);
  EXPECT_EQ(empty_text.non_null_count(), 1);

  // Missing cells between texts do not dilute the mean length.
  ColumnAccumulator with_nulls = from_text_lengths({3});
  with_nulls.add_nulls(5);
  with_nulls.add_text("abcdefg", 7);
  EXPECT_EQ(with_nulls.min_str_len, 3);
  EXPECT_EQ(with_nulls.max_str_len, 7);
  // The mean is (3 + 7) / 2 = 5; dividing by all seven cells would give about 1.43.
  EXPECT_DOUBLE_EQ(with_nulls.mean_str_len, 5.0);

  ColumnAccumulator merged = from_text_lengths({2, 4});
  merged.merge_from(from_text_lengths({6}));
  EXPECT_EQ(merged.min_str_len, 2);
  EXPECT_EQ(merged.max_str_len, 6);
  // Parts are weighted by their number of texts: a mean of 3 over two and a mean of 6 over one
  // give (3 * 2 + 6) / 3 = 4. Averaging the two means would give 4.5.
  EXPECT_DOUBLE_EQ(merged.mean_str_len, 4.0);
  EXPECT_EQ(merged.total_count, 3);
}

TEST(StatsColumnAccumulator, MergeWithEmptySides) {
  // An accumulator that never saw a cell changes nothing, not even a type
  // still to be decided.
  ColumnAccumulator undecided;
  undecided.add_nulls(2);
  const ColumnAccumulator before = undecided;
  ColumnAccumulator typed_but_empty;
  typed_but_empty.type_code = ColumnType::Int;
  undecided.merge_from(typed_but_empty);
  expect_identical(undecided, before);

  // Into a side with only missing cells: the other's extremes and moments
  // are taken as they are.
  const ColumnAccumulator numbers = from_numbers({0, 0, 10}, ColumnType::Int);
  ColumnAccumulator only_nulls;
  only_nulls.add_nulls(4);
  only_nulls.merge_from(numbers);
  EXPECT_EQ(only_nulls.type_code, ColumnType::Int);
  EXPECT_EQ(only_nulls.total_count, 7);
  EXPECT_EQ(only_nulls.null_count, 4);
  EXPECT_EQ(only_nulls.val_min, 0);
  EXPECT_EQ(only_nulls.val_max, 10);
  // Compared exactly, unlike the other merge results: with no values on the receiving side, the
  // moments have to be carried over rather than recomputed, which could round them.
  EXPECT_EQ(only_nulls.mean(), numbers.mean());
  EXPECT_EQ(only_nulls.central_power_sum(2), numbers.central_power_sum(2));
  EXPECT_EQ(only_nulls.central_power_sum(3), numbers.central_power_sum(3));
  EXPECT_EQ(only_nulls.central_power_sum(4), numbers.central_power_sum(4));

  // Merging missing-only cells into values keeps the values' statistics.
  ColumnAccumulator values = numbers;
  ColumnAccumulator more_nulls;
  more_nulls.add_nulls(6);
  values.merge_from(more_nulls);
  // Merging a side of six missing cells must leave the same state as calling add_nulls(6)
  // directly.
  ColumnAccumulator expected = numbers;
  expected.add_nulls(6);
  expect_identical(values, expected);
}

TEST(StatsColumnAccumulator, MergeIntoMissingOnlyTakesTextStatistics) {
  ColumnAccumulator only_nulls;
  only_nulls.add_nulls(1);
  only_nulls.merge_from(from_text_lengths({5, 1}));
  EXPECT_EQ(only_nulls.type_code, ColumnType::Str);
  EXPECT_EQ(only_nulls.min_str_len, 1);
  EXPECT_EQ(only_nulls.max_str_len, 5);
  EXPECT_DOUBLE_EQ(only_nulls.mean_str_len, 3.0);
  EXPECT_EQ(only_nulls.non_null_count(), 2);
}

// The receiving side keeps its type once it has one; only Unknown gives way to the other side's.
TEST(StatsColumnAccumulator, FirstDecidedTypeWins) {
  struct Case {
    ColumnType a, b, expected;
  };
  for (const Case& c : {Case{ColumnType::Unknown, ColumnType::Float, ColumnType::Float},
                        Case{ColumnType::Int, ColumnType::Float, ColumnType::Int},
                        Case{ColumnType::Bool, ColumnType::Str, ColumnType::Bool},
                        Case{ColumnType::Datetime, ColumnType::Unknown, ColumnType::Datetime}}) {
    ColumnAccumulator a;
    a.type_code = c.a;
    a.add_nulls(1);
    ColumnAccumulator b;
    b.type_code = c.b;
    // The missing cell matters: a side without any cell is ignored in a merge, type included, so
    // without it the Unknown case would never take over Float.
    b.add_nulls(1);
    a.merge_from(b);
    EXPECT_EQ(a.type_code, c.expected);
  }
}

// The type of the receiving side decides which statistics live on. The text lengths of the other
// side are dropped, and the length fields stay at their starting values, yet its two cells still
// count as non-null and pull the mean from 3 down to (2 + 4 + 0 + 0) / 4 = 1.5.
TEST(StatsColumnAccumulator, NumericSideKeepsTypeAndWeighsTextCellsAsZeros) {
  ColumnAccumulator a = from_numbers({2, 4}, ColumnType::Int);
  a.merge_from(from_text_lengths({3, 8}));
  EXPECT_EQ(a.type_code, ColumnType::Int);
  EXPECT_EQ(a.total_count, 4);
  EXPECT_EQ(a.null_count, 0);
  EXPECT_EQ(a.min_str_len, INT64_MAX);
  EXPECT_EQ(a.max_str_len, 0);
  EXPECT_EQ(a.mean_str_len, 0.0);
  // The text side's untouched moments enter as two values of 0.
  const ColumnAccumulator as_if_zeros = from_numbers({2, 4, 0, 0});
  EXPECT_DOUBLE_EQ(a.mean(), as_if_zeros.mean());
  EXPECT_DOUBLE_EQ(a.central_power_sum(2), as_if_zeros.central_power_sum(2));
  EXPECT_DOUBLE_EQ(a.central_power_sum(3), as_if_zeros.central_power_sum(3));
  EXPECT_DOUBLE_EQ(a.central_power_sum(4), as_if_zeros.central_power_sum(4));
}

// Random data in a few shapes, with missing and non-finite cells mixed in.
std::vector<double> random_column(std::mt19937_64& rng, int shape, size_t size) {
  std::normal_distribution<double> normal(3.0, 2.0);
  std::exponential_distribution<double> exponential(0.5);
  std::uniform_int_distribution<int> small_ints(-50, 50);
  // Kinds 0, 1 and 2 out of 30 become NaN and the two infinities, so about one cell in ten counts
  // as missing; the other 27 take a value of the chosen shape.
  std::uniform_int_distribution<int> cell_kind(0, 29);
  std::vector<double> values;
  values.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    const int kind = cell_kind(rng);
    if (kind == 0) {
      values.push_back(kNaN);
    } else if (kind == 1) {
      values.push_back(kInf);
    } else if (kind == 2) {
      values.push_back(-kInf);
    } else if (shape == 0) {
      values.push_back(normal(rng));
    } else if (shape == 1) {
      values.push_back(exponential(rng) * 1e3);
    } else {
      values.push_back(small_ints(rng));
    }
  }
  return values;
}

// Leaves the reference just the cells that the accumulator counts as values, in their original
// order.
std::vector<double> finite_only(const std::vector<double>& values) {
  std::vector<double> kept;
  for (double x : values) {
    if (std::isfinite(x)) kept.push_back(x);
  }
  return kept;
}

// Columns on which the batch update must fall back or widen its unit: a
// constant run before the first change, a large offset, a spread growing by
// orders of magnitude, tiny values, and cells that are not finite.
std::vector<std::vector<double>> hard_columns(std::mt19937_64& rng) {
  std::vector<std::vector<double>> columns;
  for (int shape = 0; shape < 3; ++shape) columns.push_back(random_column(rng, shape, 5000));
  std::normal_distribution<double> unit(0.0, 1.0);
  std::vector<double> constant_then_varied(40, 7.25);
  std::vector<double> offset, growing, tiny, finite_normal;
  for (int i = 0; i < 5000; ++i) {
    constant_then_varied.push_back(7.25 + unit(rng));
    offset.push_back(1e9 + unit(rng));
    // The integer division doubles the spread every 20 values, up to 2^249 at the end. Fourth
    // powers then reach about 2^996, still inside the range of doubles (below 2^1024); a longer
    // column or faster growth would overflow the fourth sum.
    growing.push_back(unit(rng) * std::ldexp(1.0, i / 20));
    // Squares of these values are near 1e-600, below the smallest double. The reference sums
    // become 0 when cast to double, and so do their tolerances, so the accumulator has to return
    // exactly 0 for them.
    tiny.push_back(1e-300 * unit(rng));
    finite_normal.push_back(unit(rng) * 3.0 - 1.0);
  }
  for (auto* column : {&constant_then_varied, &offset, &growing, &tiny, &finite_normal}) {
    columns.push_back(*column);
  }
  return columns;
}

TEST(StatsColumnAccumulator, BatchUpdateMatchesValueByValue) {
  std::mt19937_64 rng(20261216);
  std::uniform_int_distribution<size_t> call_size(1, 300);
  for (const std::vector<double>& values : hard_columns(rng)) {
    const ColumnAccumulator one_by_one = from_numbers(values);
    // Batches of random lengths, as the scan's blocks and batches give them.
    ColumnAccumulator batched;
    batched.type_code = ColumnType::Float;
    for (size_t i = 0; i < values.size();) {
      // Capped at what is left, so the last batch ends exactly at the column's end.
      const size_t count = std::min(call_size(rng), values.size() - i);
      batched.add_numbers(values.data() + i, count);
      i += count;
    }
    SCOPED_TRACE(testing::Message() << "first value " << values[0] << ", cells " << values.size());
    EXPECT_EQ(batched.total_count, one_by_one.total_count);
    EXPECT_EQ(batched.null_count, one_by_one.null_count);
    EXPECT_EQ(batched.val_min, one_by_one.val_min);
    EXPECT_EQ(batched.val_max, one_by_one.val_max);
    // The exact comparison above treats 0.0 and -0.0 as equal, so the sign of a zero extreme needs
    // its own check.
    EXPECT_EQ(std::signbit(batched.val_min), std::signbit(one_by_one.val_min));
    // The reference works on the values less the first one (exact here), so
    // that an offset of 1e9 does not cost its own sum the digits checked.
    std::vector<double> shifted = finite_only(values);
    const double first = shifted.front();
    for (double& x : shifted) x -= first;
    const ReferenceMoments exact = two_pass(shifted);
    for (const ColumnAccumulator& acc : {batched, one_by_one}) {
      ColumnAccumulator moved = acc;
      // The shift is what gets subtracted from a value before scaling, so lowering it by the first
      // value moves the mean to the reference's origin and leaves the central sums as they are. It
      // is done on a copy to keep the compared accumulators intact.
      moved.shift -= first;
      expect_moments_near(moved, exact, 1e-12);
    }
  }
}

// The batch update finds a group's extremes in several chains; value by
// value the earliest of equal extremes wins, which shows only when the
// extreme is a zero of either sign. Columns of zeros of both signs among
// values on one side of zero make many groups' minimum (or maximum) a zero.
TEST(StatsColumnAccumulator, BatchExtremesKeepTheFirstZerosSign) {
  std::mt19937_64 rng(5150);
  std::uniform_int_distribution<int> pick(0, 5);
  std::uniform_int_distribution<size_t> call_size(1, 100);
  for (const double side : {1.0, -1.0}) {
    for (int trial = 0; trial < 50; ++trial) {
      // A first value of the other sign starts the column with the zeros
      // not yet an extreme; a mix of both keeps them from staying one.
      std::vector<double> values = {trial % 2 == 0 ? 0.25 * side : -0.25 * side, 0.5 * side};
      for (int i = 0; i < 600; ++i) {
        const int kind = pick(rng);
        // A third of the values are zeros, split between the two signs; kinds 2 to 5 give
        // magnitudes from 0.25 to 0.625 on the chosen side.
        values.push_back(kind == 0 ? 0.0 : kind == 1 ? -0.0 : side * 0.125 * kind);
      }
      const ColumnAccumulator one_by_one = from_numbers(values);
      ColumnAccumulator batched;
      batched.type_code = ColumnType::Float;
      for (size_t i = 0; i < values.size();) {
        const size_t count = std::min(call_size(rng), values.size() - i);
        batched.add_numbers(values.data() + i, count);
        i += count;
      }
      ASSERT_EQ(std::signbit(batched.val_min), std::signbit(one_by_one.val_min)) << trial;
      ASSERT_EQ(std::signbit(batched.val_max), std::signbit(one_by_one.val_max)) << trial;
      ASSERT_EQ(batched.val_min, one_by_one.val_min) << trial;
      ASSERT_EQ(batched.val_max, one_by_one.val_max) << trial;
    }
  }
}

// A group is taken at once exactly when every one of its values, put on the
// unit, is finite and within the limit of the running mean; the test on the
// group's two extremes must agree with that test value by value, also for
// values right at the limit and beyond the range of doubles.
TEST(StatsColumnAccumulator, GroupFitsExactlyWhenEveryValueFits) {
  std::mt19937_64 rng(404);
  std::normal_distribution<double> normal(0.0, 1.0);
  const double limit = ColumnAccumulator::kScaledDeviationLimit;
  int taken = 0, refused = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    ColumnAccumulator acc;
    acc.shift = normal(rng) * 100.0;
    // The exponents run from -10 to 9. Shift, scale and running mean are set by hand, since the
    // fit test depends on these and no values need to have been added.
    acc.widen_scale(static_cast<int32_t>(rng() % 20) - 10);
    acc.shifted_mean = normal(rng) * 10.0;
    // The spread is a quarter, a half, one or two times the limit, so that some groups fit and
    // others do not.
    const double spread = std::ldexp(limit, static_cast<int>(rng() % 4) - 2);
    std::vector<double> xs(ColumnAccumulator::kMomentGroup);
    for (double& y : xs) y = acc.shifted_mean + normal(rng) * spread;
    // Values whose deviation is the limit itself or its neighbours.
    if (trial % 3 == 0) {
      const double edge = acc.shifted_mean + (rng() % 2 == 0 ? limit : -limit);
      // One time in three the value steps toward zero, otherwise away from it, landing just inside
      // or just outside the limit.
      xs[rng() % xs.size()] = std::nextafter(edge, rng() % 3 == 0 ? 0.0 : edge * 2);
    }
    // Up to here the values were on the scaled unit; this is the inverse of the mapping used in
    // the check below. It rounds, so a value placed at the limit may end up on either side, which
    // is why the expected answer is worked out from the final xs.
    for (double& y : xs) y = y / acc.inverse_scale + acc.shift;
    if (trial % 11 == 0) xs[rng() % xs.size()] = trial % 2 ? kInf : kNaN;
    if (trial % 13 == 0) xs[rng() % xs.size()] = -std::numeric_limits<double>::max();
    bool every = true;
    for (const double x : xs) {
      // Written as "within the limit" so that a NaN, for which every comparison is false, counts
      // as not fitting; testing for "beyond the limit" would let it pass.
      every &= std::fabs((x - acc.shift) * acc.inverse_scale - acc.shifted_mean) <= limit;
    }
    MomentGroupSums group;
    moment_group_kernel()(xs.data(), 1, acc.shift, acc.inverse_scale, &group);
    ASSERT_EQ(acc.group_fits(group), every) << trial;
    (every ? taken : refused) += 1;
  }
  // Agreement means little if nearly all groups fall on one side, so both answers must occur often
  // among the 20000 trials.
  EXPECT_GT(taken, 1000);
  EXPECT_GT(refused, 1000);
}

TEST(StatsColumnAccumulator, BatchTextLengthsMatchOneByOne) {
  std::mt19937_64 rng(99);
  std::uniform_int_distribution<int64_t> length(0, 40);
  ColumnAccumulator one_by_one, batched;
  for (ColumnAccumulator* acc : {&one_by_one, &batched}) {
    acc->type_code = ColumnType::Str;
    acc->add_nulls(3);
  }
  static const std::string kBytes(64, 'x');
  for (int block = 0; block < 50; ++block) {
    // These are the neutral starting values, and block 0 passes them on unchanged: an empty block
    // must alter neither the counts nor the extremes nor the mean.
    int64_t count = 0, sum = 0, shortest = INT64_MAX, longest = 0;
    for (int i = 0; i < block; ++i) {
      const int64_t n = length(rng);
      one_by_one.add_text(kBytes.data(), n);
      ++count;
      sum += n;
      shortest = std::min(shortest, n);
      longest = std::max(longest, n);
    }
    batched.add_text_lengths(count, sum, shortest, longest);
  }
  EXPECT_EQ(batched.total_count, one_by_one.total_count);
  EXPECT_EQ(batched.min_str_len, one_by_one.min_str_len);
  EXPECT_EQ(batched.max_str_len, one_by_one.max_str_len);
  // The mean is updated 1225 times on one side and once per block on the other, so the two round
  // differently and cannot be compared exactly.
  EXPECT_NEAR(batched.mean_str_len, one_by_one.mean_str_len, 1e-12 * one_by_one.mean_str_len);
}

TEST(StatsColumnAccumulator, MergeOfAnyOrderedSplitMatchesOnePass) {
  std::mt19937_64 rng(20240611);
  for (int shape = 0; shape < 3; ++shape) {
    for (int parts = 2; parts <= 8; ++parts) {
      const std::vector<double> values = random_column(rng, shape, 3000);
      const ColumnAccumulator one_pass = from_numbers(values);

      // Random cut points, possibly equal, so some parts are empty.
      std::uniform_int_distribution<size_t> cut(0, values.size());
      std::vector<size_t> cuts{0, values.size()};
      // Together with the two ends this gives parts + 1 bounds; sorted, they cut the column into
      // consecutive pieces that are merged in their original order.
      for (int k = 1; k < parts; ++k) cuts.push_back(cut(rng));
      std::sort(cuts.begin(), cuts.end());

      // Starts without a type or a cell, so the Float checked below has to come from the merged
      // parts.
      ColumnAccumulator merged;
      for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        ColumnAccumulator part;
        part.type_code = ColumnType::Float;
        for (size_t i = cuts[k]; i < cuts[k + 1]; ++i) part.add_number(values[i]);
        merged.merge_from(part);
      }

      SCOPED_TRACE(testing::Message() << "shape " << shape << ", parts " << parts);
      EXPECT_EQ(merged.type_code, ColumnType::Float);
      EXPECT_EQ(merged.total_count, one_pass.total_count);
      EXPECT_EQ(merged.null_count, one_pass.null_count);
      EXPECT_EQ(merged.val_min, one_pass.val_min);
      EXPECT_EQ(merged.val_max, one_pass.val_max);
      expect_moments_near(merged, two_pass(finite_only(values)), 1e-12);
      expect_moments_near(one_pass, two_pass(finite_only(values)), 1e-12);
      const double rel = 1e-12;
      EXPECT_NEAR(merged.mean(), one_pass.mean(), rel * std::fabs(one_pass.mean()));
      // The second and fourth sums have no negative terms and cannot cancel, so a tolerance
      // relative to the result itself is meaningful. The third can, and is checked only against
      // the reference above.
      EXPECT_NEAR(merged.central_power_sum(2), one_pass.central_power_sum(2),
                  rel * one_pass.central_power_sum(2));
      EXPECT_NEAR(merged.central_power_sum(4), one_pass.central_power_sum(4),
                  rel * one_pass.central_power_sum(4));
    }
  }
}

TEST(StatsColumnAccumulator, LargeOffsetWithUnitSpreadKeepsVariance) {
  // A naive sum of squares loses every digit here: the squares are ~1e18
  // while the spread is ~1. The inputs themselves carry only ~1e-7 of
  // resolution, which bounds how close any double computation can get.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> spread(0.0, 1.0);
  std::vector<double> values;
  for (int i = 0; i < 100000; ++i) values.push_back(1e9 + spread(rng));

  const ReferenceMoments ref = two_pass(values);
  const double expected_variance =
      static_cast<double>(ref.m2) / (static_cast<double>(values.size()) - 1.0);
  // Checks the data before the accumulator is judged: a uniform spread over [0, 1) has variance
  // 1/12, about 0.0833.
  ASSERT_NEAR(expected_variance, 1.0 / 12.0, 1e-3);

  ColumnAccumulator one_pass = from_numbers(values);
  EXPECT_NEAR(one_pass.central_power_sum(2) / (static_cast<double>(values.size()) - 1.0),
              expected_variance, 1e-6 * expected_variance);
  EXPECT_NEAR(one_pass.mean(), static_cast<double>(ref.mean), 1e-6);

  // The parts hold 12345, 37655, 49999 and 1 values, so the merges include a very uneven one,
  // where a single value joins 99999.
  const std::vector<size_t> cuts{0, 12345, 50000, 99999, values.size()};
  ColumnAccumulator merged;
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    ColumnAccumulator part;
    for (size_t i = cuts[k]; i < cuts[k + 1]; ++i) part.add_number(values[i]);
    merged.merge_from(part);
  }
  EXPECT_NEAR(merged.central_power_sum(2) / (static_cast<double>(values.size()) - 1.0),
              expected_variance, 1e-6 * expected_variance);
  EXPECT_NEAR(merged.central_power_sum(4), static_cast<double>(ref.m4),
              1e-7 * static_cast<double>(ref.m4));
}

// Both sides end with six cells, two of them missing, and a mean length of (4 + 0 + 0 + 0) / 4 =
// 1.
TEST(StatsColumnAccumulator, ValuesWithoutTextCountLikeEmptyTexts) {
  ColumnAccumulator bulk;
  ColumnAccumulator one_by_one;
  for (ColumnAccumulator* acc : {&bulk, &one_by_one}) {
    acc->add_text("abcd", 4);
    acc->add_nulls(2);
  }
  bulk.add_zero_length_values(3);
  // Adding no values must change nothing; the counts compared below would show a stray cell.
  bulk.add_zero_length_values(0);
  for (int i = 0; i < 3; ++i) one_by_one.add_text("", 0);
  EXPECT_EQ(bulk.total_count, one_by_one.total_count);
  EXPECT_EQ(bulk.null_count, one_by_one.null_count);
  EXPECT_EQ(bulk.min_str_len, 0);
  EXPECT_EQ(bulk.max_str_len, one_by_one.max_str_len);
  EXPECT_DOUBLE_EQ(bulk.mean_str_len, one_by_one.mean_str_len);
}

}  // namespace
}  // namespace quarn
