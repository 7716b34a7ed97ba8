// One comparison of two finished profiles for every test that checks that
// two roads, two thread counts or a merge agree.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "core/stats/result_records.hpp"

namespace quarn::testing_profiles {

struct Agreement {
  // 0 asks for bit-identical sums; otherwise the relative tolerance of every
  // statistic that is a sum of floating-point terms (the order of the terms
  // may differ between the two runs).
  double relative_tolerance = 0.0;
  // Also compare file_path and file_name.
  bool same_source = true;
};

inline void expect_close(double a, double b, double tolerance, const std::string& what) {
  if (tolerance == 0.0) {
    EXPECT_EQ(a, b) << what;
  } else {
    EXPECT_NEAR(a, b, tolerance * std::max(1.0, std::fabs(a))) << what;
  }
}

// Field by field: everything that counts or compares exactly must match
// exactly; sums follow the agreement's tolerance. Pairs with equal |r| have
// no defined order, so correlations are matched by pair.
inline void expect_same_profile(const DatasetProfile& a, const DatasetProfile& b,
                                const Agreement& agreement = {}) {
  const double tol = agreement.relative_tolerance;
  if (agreement.same_source) {
    EXPECT_EQ(a.file_path, b.file_path);
    EXPECT_EQ(a.file_name, b.file_name);
  }
  EXPECT_EQ(a.num_rows, b.num_rows);
  EXPECT_EQ(a.num_cols, b.num_cols);
  EXPECT_EQ(a.num_numeric, b.num_numeric);
  EXPECT_EQ(a.num_string, b.num_string);
  EXPECT_EQ(a.total_null_cells, b.total_null_cells);
  EXPECT_EQ(a.total_cells, b.total_cells);
  EXPECT_EQ(a.overall_null_pct, b.overall_null_pct);
  EXPECT_EQ(a.is_sampled, b.is_sampled);
  ASSERT_EQ(a.columns.size(), b.columns.size());
  for (size_t c = 0; c < a.columns.size(); ++c) {
    const ColumnProfile& x = a.columns[c];
    const ColumnProfile& y = b.columns[c];
    const std::string where = "column " + x.name;
    EXPECT_EQ(x.name, y.name);
    EXPECT_EQ(x.type_str, y.type_str) << where;
    EXPECT_EQ(x.total_count, y.total_count) << where;
    EXPECT_EQ(x.null_count, y.null_count) << where;
    EXPECT_EQ(x.non_null_count, y.non_null_count) << where;
    EXPECT_EQ(x.unique_approx, y.unique_approx) << where;
    EXPECT_EQ(x.null_pct, y.null_pct) << where;
    EXPECT_EQ(x.unique_pct, y.unique_pct) << where;
    expect_close(x.mean, y.mean, tol, where + " mean");
    expect_close(x.variance, y.variance, tol, where + " variance");
    expect_close(x.stddev, y.stddev, tol, where + " stddev");
    expect_close(x.skewness, y.skewness, tol, where + " skewness");
    expect_close(x.kurtosis, y.kurtosis, tol, where + " kurtosis");
    EXPECT_EQ(x.val_min, y.val_min) << where;
    EXPECT_EQ(x.val_max, y.val_max) << where;
    EXPECT_EQ(x.range, y.range) << where;
    EXPECT_EQ(x.min_str_len, y.min_str_len) << where;
    EXPECT_EQ(x.max_str_len, y.max_str_len) << where;
    expect_close(x.mean_str_len, y.mean_str_len, tol, where + " mean_str_len");
    EXPECT_EQ(x.has_high_nulls, y.has_high_nulls) << where;
    EXPECT_EQ(x.is_constant, y.is_constant) << where;
    EXPECT_EQ(x.is_high_cardinality, y.is_high_cardinality) << where;
  }
  std::map<std::pair<std::string, std::string>, const CorrelationResult*> by_pair;
  for (const CorrelationResult& r : b.correlations) by_pair[{r.col_a, r.col_b}] = &r;
  ASSERT_EQ(a.correlations.size(), b.correlations.size());
  for (const CorrelationResult& r : a.correlations) {
    const auto found = by_pair.find({r.col_a, r.col_b});
    ASSERT_NE(found, by_pair.end()) << r.col_a << "/" << r.col_b;
    expect_close(r.r, found->second->r, tol, r.col_a + "/" + r.col_b);
    EXPECT_EQ(r.strength, found->second->strength);
    EXPECT_EQ(r.direction, found->second->direction);
  }
}

}  // namespace quarn::testing_profiles
