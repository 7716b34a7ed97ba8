#include "core/stats/correlation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quarn {
namespace {

// The length of x drives the loop, so y must hold at least as many values. Empty vectors give an
// accumulator with no rows, which the undefined cases rely on.
PairAccumulator pair_of(const std::vector<double>& x, const std::vector<double>& y) {
  PairAccumulator pair;
  for (size_t i = 0; i < x.size(); ++i) pair.add_pair(x[i], y[i]);
  return pair;
}

// Pearson r from centred sums in extended precision.
double reference_r(const std::vector<double>& x, const std::vector<double>& y) {
  long double mx = 0, my = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    mx += x[i];
    my += y[i];
  }
  mx /= x.size();
  my /= y.size();
  // The means must be complete before this second pass, since each product is taken about them. A
  // constant column would make the divisor zero, so callers pass only data with spread.
  long double sxy = 0, sxx = 0, syy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
  }
  return static_cast<double>(sxy / std::sqrt(sxx * syy));
}

// Four rows of y = a*x + b*z with x and z centred, orthogonal and of equal
// norm, so r is a / sqrt(a^2 + b^2).
std::pair<std::vector<double>, std::vector<double>> rows_with_r(double r) {
  // With r = 0.8, b is 0.6 and y becomes 11.4, 9.8, 10.2, 8.6. The cross sum is 3.2 and both
  // squared sums are 4, which gives 0.8 back. The added 10 moves the mean of y off zero without
  // changing r.
  const std::vector<double> x{1, -1, 1, -1};
  const std::vector<double> z{1, 1, -1, -1};
  const double b = std::sqrt(1.0 - r * r);
  std::vector<double> y;
  for (size_t i = 0; i < x.size(); ++i) y.push_back(r * x[i] + b * z[i] + 10.0);
  return {x, y};
}

PairAccumulator pair_with_r(double r) {
  const auto [x, y] = rows_with_r(r);
  return pair_of(x, y);
}

// The first row becomes the reference, and the sums hold differences from it, so that row adds
// zero to each of them. The inputs are small binary fractions, which is why the sums can be
// compared exactly.
TEST(StatsCorrelation, AddPairKeepsSumsAboutTheFirstRow) {
  const PairAccumulator pair = pair_of({1, 2, -3}, {4, 0.5, 2});
  EXPECT_EQ(pair.count, 3);
  EXPECT_EQ(pair.ref_x, 1.0);
  EXPECT_EQ(pair.ref_y, 4.0);
  // dx = 0, 1, -4 and dy = 0, -3.5, -2.
  EXPECT_EQ(pair.sum_x, -3.0);
  EXPECT_EQ(pair.sum_y, -5.5);
  EXPECT_EQ(pair.sum_xy, -3.5 + 8);
  EXPECT_EQ(pair.sum_xx, 17.0);
  EXPECT_EQ(pair.sum_yy, 12.25 + 4);
  // Centring removes what the choice of reference row put in: mean_x is 1 + (-3)/3 = 0, and m2x is
  // 17 - (-3)(-3)/3 = 14.
  const CentredPair c = centred(pair);
  EXPECT_EQ(c.mean_x, 0.0);
  EXPECT_DOUBLE_EQ(c.mean_y, 6.5 / 3);
  EXPECT_EQ(c.m2x, 14.0);
  // From the sums this is 4.5 - (-3)(-5.5)/3 = -1. The expected side reaches the same value from
  // the raw products 1*4 + 2*0.5 - 3*2, which need no correction because the mean of x is 0.
  EXPECT_NEAR(c.cxy, 4 + 1 - 6 - 0.0, 1e-15);
}

// The name becomes the suffix of the generated test name, so it must be unique and use only
// letters, digits and underscores. x and y must have equal length.
struct PearsonCase {
  const char* name;
  std::vector<double> x, y;
  double expected;  // NaN: undefined
};

class StatsPearson : public ::testing::TestWithParam<PearsonCase> {};

TEST_P(StatsPearson, MatchesExpected) {
  const PearsonCase& c = GetParam();
  const double r = pearson_r(pair_of(c.x, c.y));
  // NaN compares false with everything, so EXPECT_NEAR could never pass for an undefined r and
  // needs its own branch.
  if (std::isnan(c.expected)) {
    EXPECT_TRUE(std::isnan(r)) << r;
  } else {
    EXPECT_NEAR(r, c.expected, 1e-12);
  }
}

// Two outcomes must stay apart: fewer than two shared rows give NaN, while a constant column with
// enough rows gives 0. In "partial" the cross sum is 4 and the squared sums are 4 and 5, so r is 4
// / sqrt(20), the same as 1 / sqrt(1.25).
INSTANTIATE_TEST_SUITE_P(
    Cases, StatsPearson,
    ::testing::Values(PearsonCase{"linear_up", {0, 1, 2, 5}, {1, 3, 5, 11}, 1.0},
                      PearsonCase{"two_rows", {3, 4}, {7, 9}, 1.0},
                      PearsonCase{"negated", {1, 2, 3, 4.5}, {-1, -2, -3, -4.5}, -1.0},
                      PearsonCase{"no_shared_row", {}, {}, NAN},
                      PearsonCase{"one_shared_row", {2}, {5}, NAN},
                      PearsonCase{"constant_x", {4, 4, 4}, {1, 2, 3}, 0.0},
                      PearsonCase{"constant_y", {1, 2, 3}, {-2, -2, -2}, 0.0},
                      PearsonCase{"uncorrelated", {1, -1, 1, -1}, {1, 1, -1, -1}, 0.0},
                      PearsonCase{
                          "partial", {1, -1, 1, -1}, {1.5, -0.5, 0.5, -1.5}, 1 / std::sqrt(1.25)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatsCorrelation, PearsonAgreesWithCentredComputation) {
  std::mt19937_64 rng(11);
  std::normal_distribution<double> normal(0.0, 1.0);
  // The weight sets how much of y comes from the value behind x: 0.0 makes the columns
  // independent, and 0.8 gives an r near 0.8 / sqrt(0.64 + 0.04) = 0.97. The offsets 50 and -7 and
  // the factor 3 leave r unchanged.
  for (double weight : {0.0, 0.3, 0.8, -0.95}) {
    std::vector<double> x, y;
    for (int i = 0; i < 5000; ++i) {
      const double a = normal(rng);
      x.push_back(50.0 + 3.0 * a);
      y.push_back(-7.0 + weight * a + (1.0 - std::fabs(weight)) * normal(rng));
    }
    EXPECT_NEAR(pearson_r(pair_of(x, y)), reference_r(x, y), 1e-9) << weight;
  }
}

// Pearson r from sums in quadruple precision about the exact means: the
// reference for data whose mean is far above its spread.
#if defined(__SIZEOF_FLOAT128__)
using Wide = __float128;
#else
using Wide = long double;
#endif

// Two passes, as the deviations need the finished means. Both columns must vary, or the quotient
// below divides by zero.
double exact_r(const std::vector<double>& x, const std::vector<double>& y) {
  Wide sx = 0, sy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sy += y[i];
  }
  const Wide mx = sx / static_cast<Wide>(x.size());
  const Wide my = sy / static_cast<Wide>(y.size());
  Wide sxy = 0, sxx = 0, syy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
  }
  // The quotient is formed in the wide type and narrowed only for std::sqrt. Squaring drops the
  // sign, so it is taken from sxy afterwards.
  const auto r2 = static_cast<long double>(sxy * sxy / (sxx * syy));
  return static_cast<double>(sxy < 0 ? -std::sqrt(r2) : std::sqrt(r2));
}

// The rows split into `parts` consecutive pieces, each summed on its own and
// merged in order, as the chunks of a parallel scan are.
double r_in_parts(const std::vector<double>& x, const std::vector<double>& y, size_t parts) {
  PairAccumulator total;
  for (size_t p = 0; p < parts; ++p) {
    PairAccumulator part;
    // The end of one piece is the same expression as the start of the next, so each row lands in
    // exactly one piece even when the division is uneven: 20000 rows in 3 parts split at 6666 and
    // 13333.
    for (size_t i = x.size() * p / parts; i < x.size() * (p + 1) / parts; ++i) {
      part.add_pair(x[i], y[i]);
    }
    // Each piece has its own first row as reference, so the merge has to bring sums about
    // different origins together. The first merge goes into an accumulator without rows, so even
    // parts = 1 covers that path.
    merge_pair(total, part);
  }
  return pearson_r(total);
}

// Offsets far above the spread made raw power sums cancel: independent
// columns came out with r = 23, and correlated ones with r off by 0.2.
TEST(StatsCorrelation, HardPairsMatchExactReferenceWhateverTheSplit) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> hour(0.0, 3600.0);
  struct Case {
    const char* name;
    std::vector<double> x, y;
  };
  std::vector<Case> cases(5);
  cases[0].name = "independent 1e9 + N(0,1)";
  cases[1].name = "1e8 + 0..99 against itself + 1";
  cases[2].name = "a = 1e8 + N(0,1), b = a + N(0,1)";
  cases[3].name = "epoch seconds with microseconds against load";
  cases[4].name = "ids from 1e15 against a price";
  // All cases draw from one generator in a fixed order, so adding or moving a draw changes the
  // data of every case that uses random values.
  for (int i = 0; i < 20000; ++i) {
    cases[0].x.push_back(1e9 + normal(rng));
    cases[0].y.push_back(1e9 + normal(rng));
    cases[1].x.push_back(1e8 + i % 100);
    cases[1].y.push_back(1e8 + i % 100 + 1);
    const double a = 1e8 + normal(rng);
    cases[2].x.push_back(a);
    cases[2].y.push_back(a + normal(rng));
    const double offset = std::round(hour(rng) * 1e6) / 1e6;
    cases[3].x.push_back(1.7e9 + offset);
    cases[3].y.push_back(offset / 3600.0 + 0.3 * normal(rng));
    // These ids are whole numbers below 2^53 and so exact as doubles, but their squares near 1e30
    // are not. Sums of raw squares would lose the spread of the ids, while differences from a
    // nearby reference keep it.
    cases[4].x.push_back(1e15 + 7.0 * i);
    cases[4].y.push_back(250.0 + 1e-4 * i + 0.5 * normal(rng));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double exact = exact_r(c.x, c.y);
    const double whole = r_in_parts(c.x, c.y, 1);
    EXPECT_NEAR(whole, exact, 1e-9);
    for (const size_t parts : {2, 3, 8}) {
      const double r = r_in_parts(c.x, c.y, parts);
      // Agreement between splits is held to a tighter bound than agreement with the reference, so
      // that the number of chunks in a scan has no visible effect on r.
      EXPECT_NEAR(r, whole, 1e-12) << parts << " parts";
      EXPECT_LE(std::fabs(r), 1.0);
    }
  }
}

// Rounding can take |C| past sqrt(Mx My) by an ulp; r is clamped. A column
// constant over the shared rows gives no r at any magnitude, while the same
// relative spread at any magnitude gives the same r.
TEST(StatsCorrelation, ClampedAndJudgedRelativeToTheMean) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<double> x;
    // The offset runs through the powers of two from 2^0 to 2^39 while the spread stays within 1
    // either side, so the ratio of mean to spread grows with the trial number.
    const double offset = std::ldexp(1.0, trial % 40);
    for (int i = 0; i < 50; ++i) x.push_back(offset + uniform(rng));
    std::vector<double> negated;
    for (double v : x) negated.push_back(-v);
    const double same = pearson_r(pair_of(x, x));
    // The true value is exactly 1, so the upper bound has no tolerance: a single rounding step
    // above it would fail here.
    ASSERT_LE(same, 1.0);
    ASSERT_GE(same, 1.0 - 1e-12);
    ASSERT_GE(pearson_r(pair_of(x, negated)), -1.0);
  }
  const std::vector<double> y{1, 2, 3, 5};
  // Squares of the deviations must stay in the double range: spreads from
  // about 1e-154 to 1e154.
  for (const double scale : {1e-150, 1e-12, 1.0, 1e12, 1e150}) {
    SCOPED_TRACE(scale);
    // Equal values differ from the first row by exactly 0 at every scale, so the zero result is
    // compared without tolerance.
    const std::vector<double> flat(4, 3.0 * scale);
    EXPECT_EQ(pearson_r(pair_of(flat, y)), 0.0);
    std::vector<double> scaled;
    // At 1e150 the squared deviations are around 1e300, and at 1e-150 around 1e-300, both still
    // normal doubles. The factor cancels in r, so the unscaled columns serve as the reference.
    for (double v : {2.0, 1.0, 4.0, 4.0}) scaled.push_back(v * scale);
    EXPECT_NEAR(pearson_r(pair_of(scaled, y)), pearson_r(pair_of({2, 1, 4, 4}, y)), 1e-15);
  }
}

TEST(StatsCorrelation, PairTableResetMergeAndReuse) {
  PairTable table;
  EXPECT_TRUE(table.empty());
  table.reset(4);
  EXPECT_FALSE(table.empty());
  EXPECT_EQ(table.num_cols, 4u);
  ASSERT_EQ(table.entries.size(), 16u);
  EXPECT_EQ(&table.at(1, 3), &table.entries[7]);

  // Rows split over two producers merge to the table of all rows.
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<int> value(-20, 20);
  PairTable whole, first, second;
  whole.reset(3);
  first.reset(3);
  second.reset(3);
  for (int row = 0; row < 200; ++row) {
    const double cells[3] = {double(value(rng)), double(value(rng)), double(value(rng))};
    PairTable& part = row < 77 ? first : second;
    for (size_t i = 0; i < 3; ++i) {
      for (size_t j = i + 1; j < 3; ++j) {
        whole.at(i, j).add_pair(cells[i], cells[j]);
        part.at(i, j).add_pair(cells[i], cells[j]);
      }
    }
  }
  // A copy holds the same sums (the zeroed storage copies like any vector).
  const PairTable copy = second;
  for (size_t k = 0; k < second.entries.size(); ++k) {
    EXPECT_EQ(copy.entries[k].count, second.entries[k].count);
    EXPECT_EQ(copy.entries[k].sum_xy, second.entries[k].sum_xy);
  }
  first.merge_from(second);
  for (size_t k = 0; k < whole.entries.size(); ++k) {
    const CentredPair a = centred(first.entries[k]);
    const CentredPair b = centred(whole.entries[k]);
    EXPECT_EQ(a.count, b.count);
    EXPECT_NEAR(a.mean_x, b.mean_x, 1e-13);
    EXPECT_NEAR(a.mean_y, b.mean_y, 1e-13);
    EXPECT_NEAR(a.m2x, b.m2x, 1e-12 * b.m2x);
    EXPECT_NEAR(a.m2y, b.m2y, 1e-12 * b.m2y);
    EXPECT_NEAR(a.cxy, b.cxy, 1e-12 * std::sqrt(b.m2x * b.m2y));
  }
  EXPECT_EQ(first.at(0, 0).count, 0);
  EXPECT_EQ(first.at(2, 1).count, 0);

  // Resetting to the same shape zeroes every pair and keeps the storage;
  // to another shape, every entry is zero in new storage.
  const PairAccumulator* storage = first.entries.data();
  first.reset(3);
  EXPECT_EQ(first.entries.data(), storage);
  for (const PairAccumulator& entry : first.entries) {
    EXPECT_EQ(entry.count, 0);
    EXPECT_EQ(entry.sum_xy, 0.0);
    EXPECT_EQ(entry.ref_x, 0.0);
  }
  first.at(0, 2).add_pair(1.0, 2.0);
  first.reset(2);
  EXPECT_EQ(first.entries.size(), 4u);
  for (const PairAccumulator& entry : first.entries) {
    EXPECT_EQ(entry.count, 0);
    EXPECT_EQ(entry.sum_x, 0.0);
  }
}

struct ColumnDef {
  std::string name;
  std::string type_str;
};

// Sets only the names, the types and the column count. The position in defs is the index used for
// the table, so tables must be filled in the same order.
DatasetProfile profile_with(const std::vector<ColumnDef>& defs) {
  DatasetProfile profile;
  for (const ColumnDef& def : defs) {
    ColumnProfile column;
    column.name = def.name;
    column.type_str = def.type_str;
    profile.columns.push_back(column);
  }
  profile.num_cols = static_cast<int64_t>(defs.size());
  return profile;
}

TEST(StatsCorrelation, ReportsStrongPairsLabelledAndOrdered) {
  DatasetProfile profile =
      profile_with({{"a", "int"}, {"b", "float"}, {"c", "float"}, {"d", "int"}, {"e", "float"}});
  PairTable table;
  table.reset(5);
  table.at(0, 1) = pair_with_r(0.8);
  table.at(0, 2) = pair_with_r(-0.95);
  table.at(1, 2) = pair_with_r(0.9);
  table.at(0, 3) = pair_with_r(0.5);               // too weak
  table.at(1, 3) = pair_with_r(-0.75);             // strong, negative
  table.at(2, 3) = pair_with_r(0.69);              // just below the cut
  table.at(0, 4) = pair_of({1}, {2});              // one shared row: undefined
  table.at(3, 4) = pair_of({5, 5, 5}, {1, 2, 3});  // constant over shared rows
  // Never read: lower half and diagonal.
  table.at(4, 0) = pair_with_r(1.0);
  // An r of 1.0 would lead the sorted list if either of these entries were read, so a wrong index
  // range shows up at once.
  table.at(2, 2) = pair_with_r(1.0);

  collect_correlations(profile, table);
  struct Expected {
    const char *a, *b;
    double r;
    const char *direction, *strength;
  };
  // Ordered by |r| descending, whatever the sign: -0.95 comes before 0.9, and -0.75 comes last.
  const std::vector<Expected> expected{{"a", "c", -0.95, "negative", "very_strong"},
                                       {"b", "c", 0.9, "positive", "very_strong"},
                                       {"a", "b", 0.8, "positive", "strong"},
                                       {"b", "d", -0.75, "negative", "strong"}};
  ASSERT_EQ(profile.correlations.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    const CorrelationResult& got = profile.correlations[k];
    SCOPED_TRACE(k);
    EXPECT_EQ(got.col_a, expected[k].a);
    EXPECT_EQ(got.col_b, expected[k].b);
    EXPECT_NEAR(got.r, expected[k].r, 1e-12);
    EXPECT_EQ(got.direction, expected[k].direction);
    // 0.9 built from rounded sums may land either side of the cut; the
    // others are far from it.
    if (std::fabs(std::fabs(expected[k].r) - 0.9) > 1e-9) {
      EXPECT_EQ(got.strength, expected[k].strength);
    }
  }
  EXPECT_EQ(profile.columns.size(), 5u);
}

TEST(StatsCorrelation, StrengthCutsAreInclusive) {
  // Hand-made sums give exactly 0.9; two rows on a falling line give exactly -1.
  PairAccumulator exact_nine;
  exact_nine.count = 10;
  exact_nine.sum_xx = 10;  // dx = 100
  exact_nine.sum_yy = 10;  // dy = 100
  exact_nine.sum_xy = 9;   // numerator 90, d = 100
  ASSERT_EQ(pearson_r(exact_nine), 0.9);

  DatasetProfile profile = profile_with({{"x", "float"}, {"y", "float"}, {"z", "int"}});
  PairTable table;
  table.reset(3);
  table.at(0, 1) = exact_nine;
  // The differences are 0, 1 and 0, -2, so the centred sums are 0.5, 2 and -1, and r is -1 /
  // sqrt(1) without rounding. The entry for (1, 2) stays without rows and must not be reported.
  table.at(0, 2) = pair_of({1, 2}, {3, 1});
  collect_correlations(profile, table);
  ASSERT_EQ(profile.correlations.size(), 2u);
  EXPECT_EQ(profile.correlations[0].r, -1.0);
  EXPECT_EQ(profile.correlations[0].strength, "very_strong");
  EXPECT_EQ(profile.correlations[1].r, 0.9);
  EXPECT_EQ(profile.correlations[1].strength, "very_strong");
}

TEST(StatsCorrelation, OnlyIntAndFloatColumnsTakePart) {
  DatasetProfile profile = profile_with({{"flag1", "bool"},
                                         {"flag2", "bool"},
                                         {"label", "str"},
                                         {"when", "datetime"},
                                         {"n", "int"},
                                         {"mystery", "unknown"}});
  PairTable table;
  table.reset(6);
  // Every pair is given a perfect r, so only the column types can keep it out. "n" is the one
  // numeric column and has no numeric partner.
  for (size_t i = 0; i < 6; ++i) {
    for (size_t j = i + 1; j < 6; ++j) table.at(i, j) = pair_with_r(1.0);
  }
  collect_correlations(profile, table);
  EXPECT_TRUE(profile.correlations.empty());
}

TEST(StatsCorrelation, EarlierColumnIsAlwaysColA) {
  DatasetProfile profile = profile_with({{"a", "int"}, {"b", "int"}, {"c", "int"}});
  PairTable table;
  table.reset(3);
  // c = a + b over four rows: every pair correlates above 0.7.
  const std::vector<double> a{1, 2, 3, 4}, b{2, 3, 5, 6}, c{3, 5, 8, 10};
  table.at(0, 1) = pair_of(a, b);
  table.at(0, 2) = pair_of(a, c);
  table.at(1, 2) = pair_of(b, c);
  collect_correlations(profile, table);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const CorrelationResult& result : profile.correlations) {
    pairs.emplace_back(result.col_a, result.col_b);
  }
  // The report is ordered by |r|, so the pairs are sorted by name before comparing. A pair
  // reported the wrong way round, such as b with a, would still fail.
  std::sort(pairs.begin(), pairs.end());
  const std::vector<std::pair<std::string, std::string>> expected{
      {"a", "b"}, {"a", "c"}, {"b", "c"}};
  EXPECT_EQ(pairs, expected);
  for (size_t k = 1; k < profile.correlations.size(); ++k) {
    EXPECT_GE(std::fabs(profile.correlations[k - 1].r), std::fabs(profile.correlations[k].r));
  }
}

TEST(StatsCorrelation, ColumnLimit) {
  // Exactly at the limit the last two columns are still analysed.
  std::vector<ColumnDef> defs(max_correlation_columns, ColumnDef{"s", "str"});
  defs[max_correlation_columns - 2] = {"p", "int"};
  defs[max_correlation_columns - 1] = {"q", "float"};
  DatasetProfile at_limit = profile_with(defs);
  PairTable table;
  table.reset(max_correlation_columns);
  table.at(max_correlation_columns - 2, max_correlation_columns - 1) = pair_with_r(-1.0);
  collect_correlations(at_limit, table);
  ASSERT_EQ(at_limit.correlations.size(), 1u);
  EXPECT_EQ(at_limit.correlations[0].col_a, "p");
  EXPECT_EQ(at_limit.correlations[0].col_b, "q");

  // One more column: no table is built and nothing is reported.
  defs.push_back({"t", "int"});
  DatasetProfile over_limit = profile_with(defs);
  // The table has no entries, so the column count has to be checked before any entry is accessed.
  // Three columns are numeric here, so the empty result comes from the limit and not from the
  // types.
  collect_correlations(over_limit, PairTable{});
  EXPECT_TRUE(over_limit.correlations.empty());
  EXPECT_EQ(over_limit.columns.size(), max_correlation_columns + 1);
}

}  // namespace
}  // namespace quarn
