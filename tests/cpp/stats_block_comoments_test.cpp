#include "core/stats/block_comoments.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/arrow/arrow_profiler.hpp"
#include "core/stats/comoment_kernel.hpp"
#include "core/stats/correlation.hpp"
#include "tests/cpp/arrow_test_batch.hpp"

namespace quarn {
namespace {

// Compares representations, not values: 0.0 and -0.0 count as different, and two NaNs with the
// same bits count as equal. The operator == would answer both the other way round.
bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof(double)) == 0;
}

// The reference values are part of the comparison, so two accumulators that describe the same
// moments from different references are not accepted as equal.
bool same_sums(const PairAccumulator& a, const PairAccumulator& b) {
  return a.count == b.count && same_bits(a.ref_x, b.ref_x) && same_bits(a.ref_y, b.ref_y) &&
         same_bits(a.sum_x, b.sum_x) && same_bits(a.sum_y, b.sum_y) &&
         same_bits(a.sum_xy, b.sum_xy) && same_bits(a.sum_xx, b.sum_xx) &&
         same_bits(a.sum_yy, b.sum_yy);
}

// Every variant continues every chain of the upper triangle exactly as the
// scalar kernel does: widths that are not multiples of a tile once padded,
// row counts on both sides of a panel, and chains that start from earlier
// sums rather than zero.
TEST(StatsComomentKernel, EveryVariantGivesTheScalarSumsToTheBit) {
  std::mt19937_64 rng(17);
  std::normal_distribution<double> normal(0.0, 1.0);
  const auto variants = supported_comoment_kernels();
  for (const size_t columns : {2, 3, 7, 16, 17, 33, 64, 70}) {
    for (const size_t rows : {1, 5, 63, 64, 65, 511, 600}) {
      const size_t width = padded_comoment_width(columns);
      // The padding columns stay zero, because only the first `columns` entries of a row are
      // filled below.
      std::vector<double> block(rows * width, 0.0);
      for (size_t r = 0; r < rows; ++r) {
        // The factor runs from 1 to 256 with the column, so products of mixed magnitude meet and a
        // different order of rounding can show in the last bits.
        for (size_t k = 0; k < columns; ++k) block[r * width + k] = normal(rng) * std::exp2(k % 9);
      }
      std::vector<double> start(width * width);
      for (double& p : start) p = normal(rng);
      std::vector<double> expected = start;
      comoment_products_scalar(block.data(), rows, width, expected.data());
      for (const auto& variant : variants) {
        std::vector<double> got = start;
        variant.kernel(block.data(), rows, width, got.data());
        // Only entries with i <= j < columns are compared. What a variant leaves below the
        // diagonal or in the padding is open.
        for (size_t i = 0; i < columns; ++i) {
          for (size_t j = i; j < columns; ++j) {
            ASSERT_TRUE(same_bits(got[i * width + j], expected[i * width + j]))
                << variant.name << " columns=" << columns << " rows=" << rows << " at " << i << ","
                << j;
          }
        }
      }
    }
  }
}

struct Columns {
  std::vector<std::vector<double>> values;
  // The pointers lead into `values`, so they hold only while the columns are neither resized nor
  // destroyed. first_row must not exceed the row count.
  std::vector<const double*> starts(size_t first_row) const {
    std::vector<const double*> out;
    for (const auto& column : values) out.push_back(column.data() + first_row);
    return out;
  }
};

// The same seed gives the same data. Column k is centred on offset times 1, 1.25 or 1.5, by k % 3.
// Leaving the drift aside, an even column has variance 2 and an odd one 1.25, so two even columns
// correlate at about 1 / 2 and an even with an odd one at -0.5 / sqrt(2.5), about -0.32.
Columns random_columns(size_t columns, size_t rows, double offset, double spread, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  Columns out;
  out.values.assign(columns, std::vector<double>(rows));
  for (size_t r = 0; r < rows; ++r) {
    const double shared = normal(rng);
    for (size_t k = 0; k < columns; ++k) {
      // Correlated neighbours, alternating signs, a slow drift of the mean.
      const double own = (k % 2 == 0 ? 1.0 : -0.5) * shared + normal(rng);
      out.values[k][r] = offset * (1.0 + 0.25 * static_cast<double>(k % 3)) +
                         spread * (own + 1e-3 * static_cast<double>(r));
    }
  }
  return out;
}

// Feeds the rows in blocks of `block_rows`, flushing every `flush_every`
// blocks, into a fresh table of `columns` columns.
PairTable sum_blocks(BlockComoments& sums, const Columns& data, size_t block_rows,
                     size_t flush_every) {
  const size_t columns = data.values.size();
  // Reads the length of the first column, so at least one column is required and the others must
  // be as long.
  const size_t rows = data.values[0].size();
  PairTable table;
  table.reset(columns);
  std::vector<size_t> table_columns(columns);
  // Block column k goes to table column k, an identity mapping.
  for (size_t k = 0; k < columns; ++k) table_columns[k] = k;
  size_t blocks = 0;
  for (size_t first = 0; first < rows; first += block_rows) {
    const auto starts = data.starts(first);
    // The last block may be short: 1300 rows in blocks of 512 give 512, 512 and 276.
    sums.add_block(starts.data(), columns, std::min(block_rows, rows - first));
    if (++blocks % flush_every == 0) sums.flush_into(table, table_columns.data());
  }
  // Picks up the blocks added since the last periodic flush. With three blocks and a flush every
  // two, the third reaches the table only here; when the counts divide evenly, nothing is pending.
  sums.flush_into(table, table_columns.data());
  return table;
}

TEST(StatsBlockComoments, EveryVariantGivesTheScalarTableToTheBit) {
  const Columns data = random_columns(37, 1300, 1e6, 3.0, 5);
  BlockComoments scalar(comoment_products_scalar);
  const PairTable expected = sum_blocks(scalar, data, 512, 2);
  for (const auto& variant : supported_comoment_kernels()) {
    BlockComoments sums(variant.kernel);
    const PairTable got = sum_blocks(sums, data, 512, 2);
    for (size_t a = 0; a < 37; ++a) {
      for (size_t b = a + 1; b < 37; ++b) {
        ASSERT_TRUE(same_sums(got.at(a, b), expected.at(a, b)))
            << variant.name << " " << a << "," << b;
      }
    }
  }
}

// A block of several columns shifts and sums them side by side; each
// pair's sums must be those of the same two columns summed alone, to the
// bit, whatever the column count leaves past the last full group of them.
TEST(StatsBlockComoments, WideBlocksGiveEachPairItsSumsAlone) {
  for (const size_t columns : {2, 3, 4, 5, 7, 8, 9, 13}) {
    const Columns data = random_columns(columns, 1100, 1e4, 2.0, 40 + columns);
    BlockComoments wide;
    const PairTable together = sum_blocks(wide, data, 300, 3);
    for (size_t a = 0; a < columns; ++a) {
      for (size_t b = a + 1; b < columns; ++b) {
        Columns pair;
        pair.values = {data.values[a], data.values[b]};
        BlockComoments narrow;
        const PairTable alone = sum_blocks(narrow, pair, 300, 3);
        ASSERT_TRUE(same_sums(together.at(a, b), alone.at(0, 1)))
            << columns << " columns, pair " << a << "," << b;
      }
    }
  }
}

// Means, centred sums and r against two-pass sums in extended precision, on
// columns whose offset is up to 1e9 times their spread, however the rows are
// cut into blocks and flushes.
TEST(StatsBlockComoments, CentredSumsMatchTwoPassReferenceOnHardData) {
  struct Case {
    double offset;
    double spread;
    size_t block_rows;
    size_t flush_every;
  };
  // 2000 rows make four blocks of 512, so a flush every 100 blocks is not reached and the second
  // case flushes once, at the end. The last case goes to the other extreme with blocks of a single
  // row.
  const Case cases[] = {
      {0.0, 1.0, 512, 1},   {1e9, 1.0, 512, 100}, {1e9, 1.0, 7, 3},
      {-1e6, 1e-3, 300, 2}, {5.0, 1e3, 1, 50},
  };
  for (const Case& c : cases) {
    const Columns data = random_columns(5, 2000, c.offset, c.spread, 11);
    BlockComoments sums;
    const PairTable table = sum_blocks(sums, data, c.block_rows, c.flush_every);
    for (size_t a = 0; a < 5; ++a) {
      for (size_t b = a + 1; b < 5; ++b) {
        const auto& x = data.values[a];
        const auto& y = data.values[b];
        const long double n = static_cast<long double>(x.size());
        long double mx = 0, my = 0;
        for (size_t r = 0; r < x.size(); ++r) {
          mx += x[r];
          my += y[r];
        }
        mx /= n;
        my /= n;
        long double sxx = 0, syy = 0, sxy = 0;
        for (size_t r = 0; r < x.size(); ++r) {
          sxx += (x[r] - mx) * (x[r] - mx);
          syy += (y[r] - my) * (y[r] - my);
          sxy += (x[r] - mx) * (y[r] - my);
        }
        const CentredPair got = centred(table.at(a, b));
        const std::string where = "offset=" + std::to_string(c.offset) +
                                  " block=" + std::to_string(c.block_rows) + " pair " +
                                  std::to_string(a) + "," + std::to_string(b);
        EXPECT_EQ(got.count, 2000) << where;
        // By the Cauchy-Schwarz inequality |sxy| is at most this, which makes it a fair unit for
        // the error of cxy even when sxy itself is close to zero.
        const double scale = static_cast<double>(std::sqrt(sxx * syy));
        // At offset 1e9 and spread 1 this allows about 4e-7, while neighbouring doubles near 1e9
        // already lie about 1.2e-7 apart.
        EXPECT_NEAR(got.mean_x, static_cast<double>(mx),
                    1e-12 * c.spread + 4e-16 * std::fabs(c.offset))
            << where;
        EXPECT_NEAR(got.m2x, static_cast<double>(sxx), 1e-11 * static_cast<double>(sxx)) << where;
        EXPECT_NEAR(got.cxy, static_cast<double>(sxy), 1e-11 * scale) << where;
        EXPECT_NEAR(pearson_r(table.at(a, b)), static_cast<double>(sxy / std::sqrt(sxx * syy)),
                    1e-12)
            << where;
      }
    }
  }
}

TEST(StatsBlockComoments, RefusesABlockOfOtherColumnsBeforeAFlush) {
  const Columns data = random_columns(4, 10, 0.0, 1.0, 3);
  BlockComoments sums;
  const auto starts = data.starts(0);
  // Leaves a block of four columns pending, which fixes the column count until a flush.
  sums.add_block(starts.data(), 4, 10);
  EXPECT_THROW(sums.add_block(starts.data(), 3, 10), std::logic_error);
  // The columns hold only ten rows, so the refusal has to come before any row is read.
  EXPECT_THROW(sums.add_block(starts.data(), 4, BlockComoments::kMaxBlockRows + 1),
               std::logic_error);
}

// The Arrow road with gaps: float columns with nulls, NaN and infinities in
// some blocks, beside complete columns, across several blocks. Forcing the
// scalar kernel changes no bit of any pair, and r matches the pairwise
// complete reference.
TEST(StatsBlockComoments, ArrowPairsWithGapsAreExactAndKernelIndependent) {
  constexpr size_t kColumns = 9;
  constexpr size_t kRows = 1500;
  const Columns data = random_columns(kColumns, kRows, 1e8, 1.0, 23);
  std::vector<std::vector<double>> cells = data.values;
  std::vector<std::vector<bool>> valid(kColumns, std::vector<bool>(kRows, true));
  // Column 1: one null in the second block only; column 4: NaN and +inf in
  // the first block; column 7: every third row null throughout.
  valid[1][700] = false;
  cells[4][3] = std::nan("");
  cells[4][400] = INFINITY;
  for (size_t r = 0; r < kRows; r += 3) valid[7][r] = false;

  // Each call builds its own batch and profiler, so nothing carries over from one run to the next.
  auto profile_pairs = [&] {
    std::vector<arrow_test::TestColumn> columns;
    for (size_t k = 0; k < kColumns; ++k) {
      columns.push_back(arrow_test::fixed_column<double>("g", cells[k], valid[k]));
      columns.back().name = "c" + std::to_string(k);
    }
    arrow_test::TestBatch batch(kRows, std::move(columns));
    ArrowProfiler profiler("t", kRows);
    profiler.consume_batch(batch.schema_ptr(), batch.array_ptr());
    return profiler.partial().pairs;
  };
  // Set before the profiler is built and removed before the second run, so the two runs differ
  // only in this variable.
  setenv("QUARN_FORCE_SCALAR", "1", 1);
  const PairTable scalar = profile_pairs();
  unsetenv("QUARN_FORCE_SCALAR");
  const PairTable chosen = profile_pairs();

  for (size_t a = 0; a < kColumns; ++a) {
    for (size_t b = a + 1; b < kColumns; ++b) {
      ASSERT_TRUE(same_sums(chosen.at(a, b), scalar.at(a, b))) << a << "," << b;
      std::vector<long double> x, y;
      for (size_t r = 0; r < kRows; ++r) {
        // A row counts for a pair only if both cells are present and finite. Columns 1 and 7 lose
        // 500 rows to the regular nulls and row 700 besides, which leaves 999; columns 1 and 4
        // keep 1497.
        if (valid[a][r] && valid[b][r] && std::isfinite(cells[a][r]) &&
            std::isfinite(cells[b][r])) {
          x.push_back(cells[a][r]);
          y.push_back(cells[b][r]);
        }
      }
      long double mx = 0, my = 0;
      for (size_t r = 0; r < x.size(); ++r) {
        mx += x[r];
        my += y[r];
      }
      // Even the pairs with the most gaps keep 999 rows, so the divisor is not zero.
      mx /= x.size();
      my /= y.size();
      long double sxx = 0, syy = 0, sxy = 0;
      for (size_t r = 0; r < x.size(); ++r) {
        sxx += (x[r] - mx) * (x[r] - mx);
        syy += (y[r] - my) * (y[r] - my);
        sxy += (x[r] - mx) * (y[r] - my);
      }
      EXPECT_EQ(chosen.at(a, b).count, static_cast<int64_t>(x.size())) << a << "," << b;
      EXPECT_NEAR(pearson_r(chosen.at(a, b)), static_cast<double>(sxy / std::sqrt(sxx * syy)),
                  1e-12)
          << a << "," << b;
    }
  }
}

}  // namespace
}  // namespace quarn
