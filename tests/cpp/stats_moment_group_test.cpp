// Every variant of the moment group kernel against the scalar one, to the
// bit, and the kernel's sums against a long-double reference.
#include "core/stats/moment_group.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quarn {
namespace {

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof(double)) == 0;
}

// Groups of many kinds: spreads from 1e-300 to 1e300 around offsets, signed
// zeros, exact ties, and a value that does not fit (too far, infinite, NaN)
// at every position.
std::vector<double> random_group(std::mt19937_64& rng, int kind) {
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> xs(kMomentGroupSize);
  const double scale = std::ldexp(1.0, static_cast<int>(rng() % 40) - 20);
  for (double& x : xs) {
    switch (kind) {
      case 0:
        x = normal(rng) * scale;
        break;
      case 1:
        x = 1e9 + normal(rng);
        break;
      case 2:
        x = (rng() & 1) ? 0.0 : -0.0;
        break;
      case 3:
        x = static_cast<double>(rng() % 3);
        break;
      default:
        x = normal(rng) * 1e-300;
        break;
    }
  }
  return xs;
}

// Runs of groups of every kind, some spoiled by a value that is not finite
// on the unit, summarised by each variant in calls of every length.
TEST(StatsMomentGroup, EveryVariantGivesTheScalarSummariesToTheBit) {
  std::mt19937_64 rng(23);
  const auto variants = supported_moment_group_kernels();
  ASSERT_EQ(std::string(variants.front().name), "scalar");
  const double misfits[] = {
      std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  for (int trial = 0; trial < 1000; ++trial) {
    const size_t groups = 1 + rng() % kMomentGroupsPerCall;
    std::vector<double> xs;
    for (size_t g = 0; g < groups; ++g) {
      std::vector<double> group = random_group(rng, static_cast<int>(rng() % 5));
      if (rng() % 5 == 0) group[rng() % kMomentGroupSize] = misfits[rng() % 4];
      xs.insert(xs.end(), group.begin(), group.end());
    }
    const double shift = xs[rng() % xs.size()] * (trial % 3 == 0 ? 1.0 : 0.999);
    const double inverse_scale = std::ldexp(1.0, static_cast<int>(rng() % 8) - 2);
    std::vector<MomentGroupSums> want(groups);
    moment_groups_scalar(xs.data(), groups, shift, inverse_scale, want.data());
    for (const auto& variant : variants) {
      std::vector<MomentGroupSums> got(groups);
      variant.kernel(xs.data(), groups, shift, inverse_scale, got.data());
      for (size_t g = 0; g < groups; ++g) {
        ASSERT_EQ(got[g].finite, want[g].finite) << variant.name << " trial " << trial;
        if (!want[g].finite) continue;
        // Either zero may stand for a zero extreme.
        EXPECT_TRUE(same_bits(got[g].mean, want[g].mean) && same_bits(got[g].m2, want[g].m2) &&
                    same_bits(got[g].m3, want[g].m3) && same_bits(got[g].m4, want[g].m4) &&
                    got[g].lowest == want[g].lowest && got[g].highest == want[g].highest)
            << variant.name << " trial " << trial << " group " << g;
      }
    }
  }
}

TEST(StatsMomentGroup, SumsMatchALongDoubleReference) {
  std::mt19937_64 rng(5);
  for (int trial = 0; trial < 200; ++trial) {
    const std::vector<double> xs = random_group(rng, trial % 2);
    const double shift = xs[0];
    // The unit of the widest deviation, as the accumulator would choose.
    double widest = 0;
    for (const double x : xs) widest = std::fmax(widest, std::fabs(x - shift));
    const double inverse_scale = std::ldexp(1.0, -(std::ilogb(widest) + 1));
    MomentGroupSums got;
    moment_group_kernel()(xs.data(), 1, shift, inverse_scale, &got);
    ASSERT_TRUE(got.finite);
    EXPECT_EQ(got.lowest, *std::min_element(xs.begin(), xs.end()));
    EXPECT_EQ(got.highest, *std::max_element(xs.begin(), xs.end()));
    long double mean = 0;
    for (const double x : xs) mean += (static_cast<long double>(x) - shift) * inverse_scale;
    mean /= kMomentGroupSize;
    long double m2 = 0, m4 = 0;
    for (const double x : xs) {
      const long double d = (static_cast<long double>(x) - shift) * inverse_scale - mean;
      m2 += d * d;
      m4 += d * d * d * d;
    }
    EXPECT_NEAR(got.mean, static_cast<double>(mean), 1e-12 * (1 + std::fabs(got.mean)));
    EXPECT_NEAR(got.m2, static_cast<double>(m2), 1e-12 * static_cast<double>(m2));
    EXPECT_NEAR(got.m4, static_cast<double>(m4), 1e-11 * static_cast<double>(m4));
  }
}

}  // namespace
}  // namespace quarn
