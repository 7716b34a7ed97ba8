/*
 * Follows a column from its running sums to the figures that are reported, and then the columns to
 * the totals of a dataset. Cells go into a ColumnAccumulator and, where distinct counts matter,
 * into a DistinctSketch; finalize_moments must run before make_column_profile, which combines both
 * and blanks the fields that do not suit the type. append_column and finish_dataset_totals then
 * gather the profiles. The moments are checked against worked examples, against sums in wider
 * precision on extreme data, and against the same data in another unit.
 */
#include "core/stats/column_finalization.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace quarn {
namespace {

TEST(StatsColumnFinalization, TypeStringsAndGroups) {
  struct Case {
    ColumnType type;
    const char* text;
    bool numeric, correlatable;
  };
  // Bool is the one type here that is numeric but not correlatable. The codes 6 and -1 match none
  // of the named types and must fall back to "unknown" instead of failing.
  for (const Case& c :
       {Case{ColumnType::Unknown, "unknown", false, false},
        Case{ColumnType::Int, "int", true, true}, Case{ColumnType::Float, "float", true, true},
        Case{ColumnType::Str, "str", false, false}, Case{ColumnType::Bool, "bool", true, false},
        Case{ColumnType::Datetime, "datetime", false, false},
        Case{static_cast<ColumnType>(6), "unknown", false, false},
        Case{static_cast<ColumnType>(-1), "unknown", false, false}}) {
    EXPECT_STREQ(type_string(c.type), c.text);
    // The group tests take the type string, not the enum, so they depend on the exact text that
    // type_string returns.
    EXPECT_EQ(is_numeric_type(c.text), c.numeric) << c.text;
    EXPECT_EQ(is_correlatable_type(c.text), c.correlatable) << c.text;
  }
  // The match is case-sensitive, and an empty string belongs to neither group.
  EXPECT_FALSE(is_numeric_type("Int"));
  EXPECT_FALSE(is_correlatable_type(""));
}

struct FinalCase {
  std::vector<double> values;
  double mean, variance, skewness, kurtosis;
};

class StatsFinalizedMoments : public ::testing::TestWithParam<FinalCase> {};

TEST_P(StatsFinalizedMoments, MatchWorkedExample) {
  const FinalCase& c = GetParam();
  ColumnAccumulator acc;
  acc.type_code = ColumnType::Float;
  DistinctSketch sketch;
  // Both objects see the same cells: the moments come from the accumulator, the distinct count
  // from the sketch.
  for (double x : c.values) {
    acc.add_number(x);
    sketch.add_number(x);
  }
  finalize_moments(acc);
  const ColumnProfile column = make_column_profile("c", acc, sketch);
  const double tol = 1e-12;
  EXPECT_NEAR(column.mean, c.mean, tol * (1 + std::fabs(c.mean)));
  EXPECT_NEAR(column.variance, c.variance, tol * (1 + c.variance));
  EXPECT_NEAR(column.stddev, std::sqrt(c.variance), tol * (1 + c.variance));
  EXPECT_NEAR(column.skewness, c.skewness, 1e-12);
  EXPECT_NEAR(column.kurtosis, c.kurtosis, 1e-12);
  EXPECT_EQ(column.null_pct, 0.0);
}

// Small counts fix some results at 0: the variance needs two values, skewness three and kurtosis
// four, because their formulas divide by n - 1, n - 2 and n - 3. So {1, 3} has no skewness and {0,
// 0, 10} has a skewness of sqrt(3) but no kurtosis. A constant column gets 0 for its shape as
// well.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, StatsFinalizedMoments,
    ::testing::Values(FinalCase{{1, 3}, 2, 2, 0, 0}, FinalCase{{1, 2, 3}, 2, 1, 0, 0},
                      FinalCase{{1, 2, 3, 4}, 2.5, 5.0 / 3, 0, -1.2},
                      FinalCase{{0, 0, 10}, 10.0 / 3, 100.0 / 3, 1.7320508075688767, 0},
                      FinalCase{{1, 2, 3, 4, 10}, 4, 12.5, 1.6970562748477143, 3.152},
                      FinalCase{{7, 7, 7, 7, 7}, 7, 0, 0, 0}, FinalCase{{-8.25}, -8.25, 0, 0, 0},
                      // Spread far below the constant guard: no shape statistics.
                      FinalCase{{1.0, 1.0 + 0x1p-52, 1.0, 1.0}, 1.0 + 0x1p-54, 0x1p-106, 0, 0}));

// Mean, variance, G1 and G2 by two passes in quadruple precision (113-bit
// significand), whose range (to 1e4932) holds fourth powers of any double.
// Even 80-bit sums are too coarse here: about 1e15 they lose enough of the
// mean to move G1 by 1e-11.
#if defined(__SIZEOF_FLOAT128__)
using Wide = __float128;
#else
using Wide = long double;
#endif

struct ExactShape {
  long double mean = 0, variance = 0, skewness = 0, kurtosis = 0;
};

// Needs at least four values that are not all equal, since it divides by n - 3 and by m2 without a
// check.
ExactShape exact_shape(const std::vector<double>& values) {
  const auto count = static_cast<Wide>(values.size());
  Wide sum = 0;
  for (double x : values) sum += x;
  const Wide mean = sum / count;
  Wide w2 = 0, w3 = 0, w4 = 0;
  for (double x : values) {
    const Wide d = x - mean;
    w2 += d * d;
    w3 += d * d * d;
    w4 += d * d * d * d;
  }
  // The deviations and their sums are where digits would be lost; once they are added up, long
  // double is enough for the remaining ratios and roots.
  const auto n = static_cast<long double>(values.size());
  const auto m2 = static_cast<long double>(w2);
  const auto m3 = static_cast<long double>(w3);
  const auto m4 = static_cast<long double>(w4);
  ExactShape e;
  e.mean = static_cast<long double>(mean);
  e.variance = m2 / (n - 1);
  const long double g1 = (m3 / n) / std::pow(m2 / n, 1.5L);
  const long double g2 = (m4 / n) / ((m2 / n) * (m2 / n)) - 3;
  // Corrects the population skewness g1 for the sample size. For {0, 0, 10}, g1 is about 0.7071
  // and the factor sqrt(6) / 1, which gives 1.732.
  e.skewness = std::sqrt(n * (n - 1)) / (n - 2) * g1;
  // For {1, 2, 3, 4}, m2 = 5 and m4 = 10.25, so g2 = 2.5625 / 1.5625 - 3 = -1.36 and the result is
  // 3 / 2 * (5 * -1.36 + 6) = -1.2.
  e.kurtosis = (n - 1) / ((n - 2) * (n - 3)) * ((n + 1) * g2 + 6);
  return e;
}

// The column split into `parts` consecutive pieces, each accumulated on its
// own and merged in order, as the chunks of a parallel scan are.
ColumnAccumulator accumulate_in_parts(const std::vector<double>& values, size_t parts) {
  ColumnAccumulator total;
  total.type_code = ColumnType::Float;
  for (size_t p = 0; p < parts; ++p) {
    ColumnAccumulator part;
    part.type_code = ColumnType::Float;
    // The end of one piece is computed exactly like the start of the next, so no value is skipped
    // or taken twice. Five values in two parts become the ranges 0 to 2 and 2 to 5. With more
    // parts than values, some pieces are empty.
    for (size_t i = values.size() * p / parts; i < values.size() * (p + 1) / parts; ++i) {
      part.add_number(values[i]);
    }
    // Even a single part goes through a merge, into a total that has no cells yet.
    total.merge_from(part);
  }
  // Runs once, after the last merge, because the final figures are derived from the complete sums.
  finalize_moments(total);
  return total;
}

// finite_variance is false for columns whose variance is too large for a double; the test then
// expects infinity and checks the other figures as usual.
struct HardColumn {
  const char* name;
  std::function<double(std::mt19937_64&)> draw;
  bool finite_variance = true;
};

// Offsets far above the spread, spreads far from 1, and first values whose
// square overflows: each broke the single running update in its own way
// (cancelled variance, zero shape statistics, NaN). Every one must match the
// exact values whatever the split. Skewed draws keep G1 and G2 away from 0,
// so the relative tolerances mean something.
TEST(StatsColumnFinalization, MomentsHoldAtAnyOffsetAndScale) {
  std::gamma_distribution<double> gamma(2.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1e6);
  // In the 2e154 column the square of a value, about 4e308, exceeds the largest double, yet the
  // standard deviation is near 2.8e152 and the variance near 8e304 still fits. For the two columns
  // marked false the variance itself is out of range. The lambdas hold the distributions by
  // reference, so those must outlive the list.
  const std::vector<HardColumn> columns{
      {"1e9 + N(0,1)", [&](auto& rng) { return 1e9 + normal(rng); }},
      {"1e9 + gamma", [&](auto& rng) { return 1e9 + gamma(rng); }},
      {"1e15 + U(0,1e6)", [&](auto& rng) { return 1e15 + uniform(rng); }},
      {"lognormal x 1e-11", [&](auto& rng) { return std::exp(normal(rng)) * 1e-11; }},
      {"gamma x 1e-12", [&](auto& rng) { return gamma(rng) * 1e-12; }},
      {"gamma x 1e-300", [&](auto& rng) { return gamma(rng) * 1e-300; }},
      {"gamma x 1e150", [&](auto& rng) { return gamma(rng) * 1e150; }},
      {"2e154 (1 + gamma / 100)", [&](auto& rng) { return 2e154 * (1.0 + gamma(rng) / 100); }},
      {"1e300 (1 + gamma / 10)", [&](auto& rng) { return 1e300 * (1.0 + gamma(rng) / 10); }, false},
      {"gamma x 1e200", [&](auto& rng) { return gamma(rng) * 1e200; }, false},
  };
  for (const HardColumn& column : columns) {
    // Each column starts its generator from the same seed.
    std::mt19937_64 rng(2024);
    std::vector<double> values(20000);
    for (double& x : values) x = column.draw(rng);
    const ExactShape exact = exact_shape(values);
    SCOPED_TRACE(column.name);
    double first_skewness = 0;
    // The single part must stay first in this list: its skewness is stored below and the other
    // splits are compared with it.
    for (const size_t parts : {1, 2, 3, 8}) {
      SCOPED_TRACE(parts);
      const ColumnAccumulator acc = accumulate_in_parts(values, parts);
      // A few ulps of the mean, plus rounding at the scale of the spread.
      const double mean = static_cast<double>(exact.mean);
      // The root is taken before narrowing to double. For the 1e-300 column the narrowed variance
      // is 0, while the spread is still about 1.4e-300.
      const auto spread = static_cast<double>(std::sqrt(exact.variance));
      EXPECT_NEAR(acc.final_mean, mean, 4 * std::fabs(mean) * 0x1p-52 + 1e-12 * spread);
      if (column.finite_variance) {
        // The variance of the 1e-300 column underflows to 0, truly; its
        // standard deviation does not.
        const double variance = static_cast<double>(exact.variance);
        // Where the variance underflows, the tolerance is 0 too, so the result must be exactly 0.
        EXPECT_NEAR(acc.variance, variance, 1e-12 * variance);
        EXPECT_NEAR(acc.stddev, spread, 1e-12 * spread);
      } else {
        EXPECT_EQ(acc.variance, HUGE_VAL);  // beyond the double range, truly
      }
      const double skewness = static_cast<double>(exact.skewness);
      const double kurtosis = static_cast<double>(exact.kurtosis);
      // The small absolute term keeps a floor under the tolerance should the expected value come
      // close to 0.
      EXPECT_NEAR(acc.skewness, skewness, 1e-9 * std::fabs(skewness) + 1e-12);
      EXPECT_NEAR(acc.kurtosis, kurtosis, 1e-9 * std::fabs(kurtosis) + 1e-12);
      if (parts == 1) first_skewness = acc.skewness;
      // Splits are held to each other more tightly than to the reference: 1e-12 against 1e-9,
      // relative.
      EXPECT_NEAR(acc.skewness, first_skewness, 1e-12 * std::fabs(first_skewness));
    }
  }
}

// Scaling by a power of two is exact, and the moments are kept in a unit
// taken from the data, so the shape statistics come out bit for bit the
// same in any unit; the constant verdict is relative and scales along.
TEST(StatsColumnFinalization, ShapeDoesNotDependOnTheUnit) {
  const std::vector<std::vector<double>> columns{
      {1, 2, 3, 4, 10}, {5, 5, 5, 5}, {-3, 0.25, 7, 7, 7, 1e3}, {0, 0, 0, 1}};
  for (const std::vector<double>& column : columns) {
    const ColumnAccumulator unit = accumulate_in_parts(column, 1);
    // The scaling stays exact over this range: 0.25 * 2^-1000 is still a normal number and 1000 *
    // 2^960 is still below the largest double.
    for (const int exponent : {-1000, -400, -60, 60, 400, 960}) {
      std::vector<double> scaled;
      for (double x : column) scaled.push_back(std::ldexp(x, exponent));
      for (const size_t parts : {1, 2}) {
        const ColumnAccumulator acc = accumulate_in_parts(scaled, parts);
        SCOPED_TRACE(std::to_string(exponent) + " " + std::to_string(parts));
        if (parts == 1) {
          EXPECT_EQ(acc.skewness, unit.skewness);
          EXPECT_EQ(acc.kurtosis, unit.kurtosis);
        } else {
          // Two parts are joined by extra arithmetic that one part does not need, so the last bits
          // may differ here.
          EXPECT_NEAR(acc.skewness, unit.skewness, 1e-14);
          EXPECT_NEAR(acc.kurtosis, unit.kurtosis, 1e-14);
        }
        EXPECT_DOUBLE_EQ(acc.final_mean, std::ldexp(unit.final_mean, exponent));
        // A variance carries the square of the unit, hence twice the exponent. At 960 it overflows
        // to infinity for the varied columns, and the comparison is skipped; at -1000 it becomes 0
        // and is still compared.
        const double variance = std::ldexp(unit.variance, 2 * exponent);
        if (std::isfinite(variance)) {
          EXPECT_DOUBLE_EQ(acc.variance, variance);
        }
      }
    }
  }
}

ColumnAccumulator accumulator(ColumnType type) {
  ColumnAccumulator acc;
  acc.type_code = type;
  return acc;
}

// Takes the accumulator by value, so finalizing does not touch the caller's copy.
ColumnProfile finalize_and_profile(ColumnAccumulator acc, const DistinctSketch& sketch,
                                   const std::string& name = "c") {
  finalize_moments(acc);
  return make_column_profile(name, acc, sketch);
}

TEST(StatsColumnFinalization, ConstantColumn) {
  ColumnAccumulator acc = accumulator(ColumnType::Int);
  DistinctSketch sketch;
  for (int i = 0; i < 5; ++i) {
    acc.add_number(7);
    sketch.add_number(7);
  }
  const ColumnProfile column = finalize_and_profile(acc, sketch);
  EXPECT_EQ(column.unique_approx, 1);
  EXPECT_TRUE(column.is_constant);
  EXPECT_EQ(column.stddev, 0.0);
  EXPECT_EQ(column.val_min, 7.0);
  EXPECT_EQ(column.val_max, 7.0);
  EXPECT_EQ(column.range, 0.0);
  // One distinct value among five cells is 20 percent.
  EXPECT_DOUBLE_EQ(column.unique_pct, 20.0);
}

TEST(StatsColumnFinalization, ColumnWithoutValues) {
  // Never a cell, and only missing cells: both report 100% missing and no
  // statistics, whatever the accumulator's untouched extremes hold.
  for (int64_t nulls : {0, 6}) {
    ColumnAccumulator acc = accumulator(ColumnType::Unknown);
    acc.add_nulls(nulls);
    const ColumnProfile column = finalize_and_profile(acc, DistinctSketch{}, "empty");
    SCOPED_TRACE(nulls);
    EXPECT_EQ(column.name, "empty");
    EXPECT_EQ(column.type_str, "unknown");
    EXPECT_EQ(column.total_count, nulls);
    EXPECT_EQ(column.null_count, nulls);
    EXPECT_EQ(column.non_null_count, 0);
    // With no cells at all the share would be 0 / 0, so 100 is a fixed answer for that case, not a
    // computed one.
    EXPECT_EQ(column.null_pct, 100.0);
    EXPECT_EQ(column.unique_approx, 0);
    EXPECT_EQ(column.unique_pct, 0.0);
    EXPECT_TRUE(column.has_high_nulls);
    // A column with no values counts as constant, although its distinct count is 0 rather than 1.
    EXPECT_TRUE(column.is_constant);
    EXPECT_FALSE(column.is_high_cardinality);
    for (double field :
         {column.mean, column.stddev, column.variance, column.skewness, column.kurtosis,
          column.val_min, column.val_max, column.range, column.mean_str_len}) {
      EXPECT_EQ(field, 0.0);
    }
    EXPECT_EQ(column.min_str_len, 0);
    EXPECT_EQ(column.max_str_len, 0);
  }

  // A numeric column whose cells were all missing still shows no extremes.
  ColumnAccumulator typed = accumulator(ColumnType::Float);
  // NaN is recorded as a missing cell, which makes one missing out of one. The type stays float,
  // so the zeros below do not come from the type.
  typed.add_number(NAN);
  const ColumnProfile column = finalize_and_profile(typed, DistinctSketch{});
  EXPECT_EQ(column.type_str, "float");
  EXPECT_EQ(column.val_min, 0.0);
  EXPECT_EQ(column.val_max, 0.0);
  EXPECT_EQ(column.null_pct, 100.0);
}

TEST(StatsColumnFinalization, FlagThresholdsAreStrict) {
  struct Case {
    int values, distinct, nulls;
    bool high_nulls, high_cardinality;
  };
  // 1 of 5 missing is exactly 20%; 9 distinct of 10 exactly 90%.
  for (const Case& c : {Case{4, 4, 1, false, true}, Case{7, 7, 2, true, true},
                        Case{10, 9, 0, false, false}, Case{10, 10, 0, false, true}}) {
    ColumnAccumulator acc = accumulator(ColumnType::Int);
    DistinctSketch sketch;
    for (int i = 0; i < c.values; ++i) {
      // Ten values modulo 9 give 0 to 8 and then 0 again, which is nine distinct values.
      const double x = i % c.distinct;
      acc.add_number(x);
      sketch.add_number(x);
    }
    acc.add_nulls(c.nulls);
    // With 7 values and 2 missing the share is 2 / 9, about 22 percent and above the limit. With 4
    // and 1 it is exactly 20 percent and stays unflagged.
    const ColumnProfile column = finalize_and_profile(acc, sketch);
    SCOPED_TRACE(testing::Message() << c.values << "/" << c.distinct << "/" << c.nulls);
    EXPECT_EQ(column.unique_approx, c.distinct);
    EXPECT_EQ(column.has_high_nulls, c.high_nulls);
    EXPECT_EQ(column.is_high_cardinality, c.high_cardinality);
  }
}

TEST(StatsColumnFinalization, TextColumnShowsLengthsOnly) {
  for (ColumnType type : {ColumnType::Str, ColumnType::Datetime}) {
    ColumnAccumulator acc = accumulator(type);
    DistinctSketch sketch;
    for (const std::string text : {"ab", "abcdef", "", "abcdef"}) {
      acc.add_text(text.data(), static_cast<int64_t>(text.size()));
      sketch.add_text(text.data(), text.size());
    }
    acc.add_nulls(1);
    const ColumnProfile column = finalize_and_profile(acc, sketch);
    EXPECT_EQ(column.min_str_len, 0);
    EXPECT_EQ(column.max_str_len, 6);
    // The lengths 2, 6, 0 and 6 add to 14 over four texts.
    EXPECT_DOUBLE_EQ(column.mean_str_len, 3.5);
    EXPECT_EQ(column.unique_approx, 3);
    // The two shares have different divisors: 3 distinct of the 4 texts present, but 1 missing of
    // all 5 cells.
    EXPECT_DOUBLE_EQ(column.unique_pct, 75.0);
    EXPECT_DOUBLE_EQ(column.null_pct, 20.0);
    for (double field : {column.mean, column.stddev, column.variance, column.skewness,
                         column.kurtosis, column.val_min, column.val_max, column.range}) {
      EXPECT_EQ(field, 0.0);
    }
  }
}

TEST(StatsColumnFinalization, NumericColumnsShowNoLengths) {
  ColumnAccumulator acc = accumulator(ColumnType::Float);
  for (double x : {2.5, -1.0, 4.0}) acc.add_number(x);
  const ColumnProfile column = finalize_and_profile(acc, DistinctSketch{});
  // The accumulator's untouched minimum length is INT64_MAX; the profile must show 0 in its place.
  EXPECT_EQ(column.min_str_len, 0);
  EXPECT_EQ(column.max_str_len, 0);
  EXPECT_EQ(column.mean_str_len, 0.0);
  EXPECT_EQ(column.val_min, -1.0);
  EXPECT_EQ(column.val_max, 4.0);
  EXPECT_EQ(column.range, 5.0);
}

TEST(StatsColumnFinalization, BoolColumnMeanIsShareOfTrue) {
  ColumnAccumulator acc = accumulator(ColumnType::Bool);
  DistinctSketch sketch;
  for (bool b : {true, false, true, true}) {
    // Stored as 1 and 0, so the mean 3 / 4 is the share of true and the range is 1 once both
    // values occur.
    acc.add_number(b ? 1.0 : 0.0);
    sketch.add_number(b ? 1.0 : 0.0);
  }
  const ColumnProfile column = finalize_and_profile(acc, sketch);
  EXPECT_EQ(column.type_str, "bool");
  EXPECT_DOUBLE_EQ(column.mean, 0.75);
  EXPECT_EQ(column.unique_approx, 2);
  EXPECT_EQ(column.range, 1.0);
}

// The sketch can overshoot by its error (or be fed anything); the count
// shown never exceeds the values counted, so the share stays at most 100%.
TEST(StatsColumnFinalization, EstimateIsCappedAtNonMissingCount) {
  for (const uint8_t register_value : {uint8_t{1}, uint8_t{51}, uint8_t{255}}) {
    ColumnAccumulator acc = accumulator(ColumnType::Int);
    acc.add_number(3);
    acc.add_number(4);
    acc.add_nulls(1);
    DistinctSketch sketch;
    // Writes the registers directly, past the hashing, so that the estimate has nothing to do with
    // the two values added above.
    std::memset(sketch.dense_registers(), register_value, kSketchRegisters);
    const ColumnProfile column = finalize_and_profile(acc, sketch);
    SCOPED_TRACE(static_cast<int>(register_value));
    // The cap is the two values present, not the three cells. The flags follow the capped figure:
    // 2 of 2 is high cardinality and more than one distinct value.
    EXPECT_EQ(column.unique_approx, 2);
    EXPECT_DOUBLE_EQ(column.unique_pct, 100.0);
    EXPECT_TRUE(column.is_high_cardinality);
    EXPECT_FALSE(column.is_constant);
  }
}

TEST(StatsColumnFinalization, DatasetTotals) {
  DatasetProfile profile;
  profile.num_rows = 4;
  profile.num_cols = 3;
  struct Column {
    ColumnType type;
    int64_t nulls;
  };
  for (const Column& c :
       {Column{ColumnType::Bool, 1}, Column{ColumnType::Str, 2}, Column{ColumnType::Unknown, 4}}) {
    ColumnAccumulator acc = accumulator(c.type);
    acc.add_nulls(c.nulls);
    // Fills the column up to the row count. The text column gets numbers as well, which does not
    // matter here, because the totals checked below rest on types, missing counts and the table's
    // size.
    for (int64_t i = c.nulls; i < profile.num_rows; ++i) acc.add_number(1);
    append_column(profile, finalize_and_profile(acc, DistinctSketch{}));
  }
  finish_dataset_totals(profile);
  EXPECT_EQ(profile.columns.size(), 3u);
  EXPECT_EQ(profile.num_numeric, 1);
  // Every type that is not numeric counts as string here, so the unknown column is included.
  EXPECT_EQ(profile.num_string, 2);
  EXPECT_EQ(profile.total_null_cells, 7);
  EXPECT_EQ(profile.total_cells, 12);
  // 1 + 2 + 4 = 7 missing cells out of 4 * 3 = 12, about 58.3 percent.
  EXPECT_DOUBLE_EQ(profile.overall_null_pct, 700.0 / 12.0);
  EXPECT_EQ(profile.columns[2].type_str, "unknown");

  // Without rows there are no cells, even if columns report missing ones.
  profile.num_rows = 0;
  // Called again on the same profile, so the totals have to be recomputed and not added to the
  // earlier ones.
  finish_dataset_totals(profile);
  EXPECT_EQ(profile.total_cells, 0);
  // A dataset without cells reports 0 percent missing, unlike a single column without cells, which
  // reports 100.
  EXPECT_EQ(profile.overall_null_pct, 0.0);

  // A product beyond int64 saturates instead of overflowing.
  profile.num_rows = INT64_MAX / 2 + 1;
  // The row count is now 2^62; times three columns it passes the largest int64, 2^63 - 1.
  finish_dataset_totals(profile);
  EXPECT_EQ(profile.total_cells, INT64_MAX);
}

}  // namespace
}  // namespace quarn
