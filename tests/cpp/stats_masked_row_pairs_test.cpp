// Pair sums of records with gaps, a block at a time (masked_row_pairs.hpp),
// against two-pass sums in quadruple precision over the rows where both
// columns have a number.
#include "core/stats/masked_row_pairs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quarn {
namespace {

#if defined(__SIZEOF_FLOAT128__)
using Wide = __float128;
#else
using Wide = long double;
#endif

struct ExactPair {
  int64_t count = 0;
  double mean_x = 0, mean_y = 0, m2x = 0, m2y = 0, cxy = 0;
};

ExactPair exact_pair(const std::vector<std::vector<double>>& x,
                     const std::vector<std::vector<uint8_t>>& given, size_t a, size_t b) {
  Wide n = 0, sx = 0, sy = 0;
  for (size_t r = 0; r < x.size(); ++r) {
    if (!given[r][a] || !given[r][b]) continue;
    n += 1;
    sx += x[r][a];
    sy += x[r][b];
  }
  ExactPair out;
  out.count = static_cast<int64_t>(n);
  if (n == 0) return out;
  const Wide mx = sx / n, my = sy / n;
  Wide m2x = 0, m2y = 0, cxy = 0;
  for (size_t r = 0; r < x.size(); ++r) {
    if (!given[r][a] || !given[r][b]) continue;
    const Wide dx = x[r][a] - mx, dy = x[r][b] - my;
    m2x += dx * dx;
    m2y += dy * dy;
    cxy += dx * dy;
  }
  out.mean_x = static_cast<double>(mx);
  out.mean_y = static_cast<double>(my);
  out.m2x = static_cast<double>(m2x);
  out.m2y = static_cast<double>(m2y);
  out.cxy = static_cast<double>(cxy);
  return out;
}

// Columns far from zero against their spread, tiny ones, and one that is
// missing for most records; missing cells hold NaN, infinities or stale
// numbers, which the sums must never see. Flushed in the middle and at the
// end into one table, as a chunk's column changes and its end do.
TEST(MaskedRowPairs, PairSumsMatchExactSumsOverSharedRows) {
  const double offsets[] = {0.0, 1e9, -1e6, 1e-3, 5.0, 123456.789};
  const double spreads[] = {1.0, 1.0, 10.0, 1e-6, 100.0, 0.01};
  const double gap_rates[] = {0.3, 0.05, 0.0, 0.5, 0.9, 0.2};
  constexpr size_t kColumns = 6;
  constexpr size_t kRows = 1337;  // five blocks and a part
  std::mt19937_64 rng(17);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double garbage[] = {std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(), -1e300, 42.0};
  std::vector<std::vector<double>> values(kRows, std::vector<double>(kColumns));
  std::vector<std::vector<uint8_t>> given(kRows, std::vector<uint8_t>(kColumns));
  for (size_t r = 0; r < kRows; ++r) {
    for (size_t c = 0; c < kColumns; ++c) {
      given[r][c] = unit(rng) >= gap_rates[c] ? 1 : 0;
      values[r][c] = offsets[c] + spreads[c] * normal(rng);
    }
  }
  MaskedRowPairs pairs;
  reset_masked_row_pairs(pairs, kColumns);
  PairTable table;
  table.reset(kColumns);
  for (size_t r = 0; r < kRows; ++r) {
    std::vector<double> row = values[r];
    for (size_t c = 0; c < kColumns; ++c) {
      if (!given[r][c]) row[c] = garbage[(r + c) % 4];
    }
    add_masked_row(pairs, row.data(), given[r].data());
    if (r == 600) flush_masked_rows(pairs, table);
  }
  flush_masked_rows(pairs, table);
  for (size_t a = 0; a < kColumns; ++a) {
    for (size_t b = a + 1; b < kColumns; ++b) {
      SCOPED_TRACE("pair " + std::to_string(a) + "," + std::to_string(b));
      const ExactPair want = exact_pair(values, given, a, b);
      const CentredPair got = centred(table.at(a, b));
      ASSERT_EQ(got.count, want.count);
      ASSERT_GT(want.count, 10);
      const double scale_x = spreads[a] * spreads[a] * static_cast<double>(want.count);
      const double scale_y = spreads[b] * spreads[b] * static_cast<double>(want.count);
      EXPECT_NEAR(got.mean_x, want.mean_x, 1e-13 * (std::fabs(offsets[a]) + spreads[a]));
      EXPECT_NEAR(got.mean_y, want.mean_y, 1e-13 * (std::fabs(offsets[b]) + spreads[b]));
      EXPECT_NEAR(got.m2x, want.m2x, 1e-9 * scale_x);
      EXPECT_NEAR(got.m2y, want.m2y, 1e-9 * scale_y);
      EXPECT_NEAR(got.cxy, want.cxy, 1e-9 * std::sqrt(scale_x * scale_y));
    }
  }
}

TEST(MaskedRowPairs, PairsWithoutSharedRowsStayEmpty) {
  MaskedRowPairs pairs;
  reset_masked_row_pairs(pairs, 3);
  PairTable table;
  table.reset(3);
  const double row_a[] = {1.0, 2.0, 0.0};
  const uint8_t given_a[] = {1, 1, 0};
  const double row_b[] = {0.0, 5.0, 7.0};
  const uint8_t given_b[] = {0, 1, 1};
  add_masked_row(pairs, row_a, given_a);
  add_masked_row(pairs, row_b, given_b);
  flush_masked_rows(pairs, table);
  EXPECT_EQ(table.at(0, 1).count, 1);
  EXPECT_EQ(table.at(1, 2).count, 1);
  EXPECT_EQ(table.at(0, 2).count, 0);
  EXPECT_EQ(table.at(0, 2).sum_xy, 0.0);
}

}  // namespace
}  // namespace quarn
