// The pair sums of incomplete records kept by fields: every kernel variant
// gives add_pair's sums to the bit, and the fields pass through the pair
// table unchanged.
#include "core/stats/sparse_pair_sums.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/stats/correlation.hpp"

namespace quarn {
namespace {

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof(double)) == 0;
}

void expect_same_sums(const PairAccumulator& got, const PairAccumulator& want,
                      const std::string& what) {
  EXPECT_EQ(got.count, want.count) << what;
  EXPECT_TRUE(same_bits(got.ref_x, want.ref_x)) << what;
  EXPECT_TRUE(same_bits(got.ref_y, want.ref_y)) << what;
  EXPECT_TRUE(same_bits(got.sum_x, want.sum_x)) << what;
  EXPECT_TRUE(same_bits(got.sum_y, want.sum_y)) << what;
  EXPECT_TRUE(same_bits(got.sum_xy, want.sum_xy)) << what;
  EXPECT_TRUE(same_bits(got.sum_xx, want.sum_xx)) << what;
  EXPECT_TRUE(same_bits(got.sum_yy, want.sum_yy)) << what;
}

// A value of one of the shapes that make rounding matter: a large common
// offset with a small spread, mixed signs and scales, zeros of both signs.
double hard_value(std::mt19937_64& rng, size_t column) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  switch (column % 5) {
    case 0:
      return 1e9 + unit(rng);
    case 1:
      return unit(rng) * 1e-3;
    case 2:
      return std::ldexp(unit(rng), static_cast<int>(rng() % 80) - 40);
    case 3:
      return (rng() % 3 == 0) ? (rng() % 2 ? 0.0 : -0.0) : std::round(unit(rng) * 100.0);
    default:
      return unit(rng) * 7.5;
  }
}

// Records with random gaps over a table with some columns not numeric (and
// one that turns numeric part way, the way a column decided late joins),
// added through each variant and by add_pair record by record. Half way the
// table takes a merge from elsewhere, as when the complete records' sums are
// flushed into it: the fields are stored to the table and loaded back.
TEST(StatsSparsePairSums, EveryVariantGivesAddPairSumsToTheBit) {
  for (const size_t columns : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 20, 33, 63, 64}) {
    for (const SparsePairKernelVariant& variant : supported_sparse_pair_kernels()) {
      const std::string what = std::string(variant.name) + " " + std::to_string(columns);
      std::mt19937_64 rng(columns * 7919);
      SparsePairSums sums;
      reset_sparse_pair_sums(sums, columns);
      // What the run's memory estimate counts for them (run_memory.cpp).
      const size_t held = sums.numeric.size() + sums.count.size() * sizeof(int64_t) +
                          7 * sums.sum_x.size() * sizeof(double);
      EXPECT_EQ(held, sparse_pair_sums_bytes(columns)) << what;
      PairTable table;
      table.reset(columns);
      PairTable expected;
      expected.reset(columns);
      std::vector<uint8_t> numeric(columns);
      for (size_t c = 0; c < columns; ++c) numeric[c] = c % 6 == 4 ? 0 : 1;
      const size_t late_column = columns / 2;
      numeric[late_column] = 0;
      for (size_t c = 0; c < columns; ++c) sums.numeric[c] = numeric[c];

      // A record with room up to the padded stride; what lies past the
      // columns must never reach a sum.
      const size_t stride = sparse_pair_stride(columns);
      std::vector<double> values(stride);
      std::vector<uint8_t> given(stride);
      const int records = 300;
      for (int r = 0; r < records; ++r) {
        if (r == records / 3) {
          store_sparse_pair_sums(sums, table);
          numeric[late_column] = 1;
          load_sparse_pair_sums(sums, table);
          sums.numeric[late_column] = 1;
        }
        if (r == records / 2) {
          store_sparse_pair_sums(sums, table);
          PairAccumulator merged_in;
          for (int k = 0; k < 5; ++k) merged_in.add_pair(k * 0.5, 3.0 - k);
          merge_pair(table.at(0, columns - 1), merged_in);
          merge_pair(expected.at(0, columns - 1), merged_in);
          load_sparse_pair_sums(sums, table);
        }
        for (size_t c = 0; c < columns; ++c) {
          given[c] = rng() % 10 < 7 ? 1 : 0;
          values[c] = given[c] ? hard_value(rng, c) : 0.0;
        }
        for (size_t c = columns; c < stride; ++c) {
          given[c] = 1;
          values[c] = std::numeric_limits<double>::quiet_NaN();
        }
        variant.kernel(sums, values.data(), given.data());
        for (size_t a = 0; a < columns; ++a) {
          if (!(given[a] && numeric[a])) continue;
          for (size_t c = a + 1; c < columns; ++c) {
            if (given[c] && numeric[c]) expected.at(a, c).add_pair(values[a], values[c]);
          }
        }
      }
      store_sparse_pair_sums(sums, table);
      for (size_t a = 0; a < columns; ++a) {
        for (size_t c = a + 1; c < columns; ++c) {
          expect_same_sums(table.at(a, c), expected.at(a, c),
                           what + " pair " + std::to_string(a) + "," + std::to_string(c));
        }
      }
    }
  }
}

}  // namespace
}  // namespace quarn
