#include "core/stats/quantile_sketch_bounds.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quarn {
namespace {

// The step per value the variants must match bit for bit.
bool chain_bounds(const std::vector<double>& xs, double& lo, double& hi) {
  double l = lo, h = hi;
  for (const double x : xs) {
    if (!std::isfinite(x)) return false;
    l = x < l ? x : l;
    h = x > h ? x : h;
  }
  lo = l;
  hi = h;
  return true;
}

TEST(StatsQuantileSketchBounds, EveryVariantFoldsLikeTheStepPerValue) {
  // Blocks whose bounds end at a zero of either sign, reached from either
  // zero or from elsewhere, around the vector widths and the masked tail,
  // and blocks with a NaN or an infinity anywhere, which leave the bounds.
  struct Kind {
    const char* name;
    double low, high;  // the nonzero values' range; zeros come on top
    double start_lo, start_hi;
  };
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const Kind kinds[] = {{"spread", -1e3, 1e3, 1.0, 2.0},
                        {"minimum at zero", 0.5, 9.0, 3.0, 3.0},
                        {"minimum at zero from -0.0", 0.5, 9.0, -0.0, 1.0},
                        {"maximum at zero", -9.0, -0.5, -3.0, -3.0},
                        {"maximum at zero from 0.0", -9.0, -0.5, -1.0, 0.0},
                        {"zeros only", 0.0, 0.0, 0.0, -0.0}};
  std::vector<size_t> sizes;
  for (size_t n = 0; n <= 40; ++n) sizes.push_back(n);
  std::mt19937_64 g(11);
  for (int i = 0; i < 20; ++i) sizes.push_back(41 + g() % 3000);
  for (const SketchBoundsVariant& variant : supported_sketch_bounds_kernels()) {
    for (const Kind& kind : kinds) {
      for (const size_t n : sizes) {
        for (int poison = 0; poison < 2; ++poison) {
          SCOPED_TRACE(std::string(variant.name) + ", " + kind.name + ", " + std::to_string(n) +
                       (poison ? " values with a non-finite one" : " values"));
          std::vector<double> xs(n);
          for (double& x : xs) {
            if (kind.low == kind.high || g() % 5 == 0) {
              x = g() % 2 == 0 ? 0.0 : -0.0;
            } else {
              x = std::uniform_real_distribution<double>(kind.low, kind.high)(g);
            }
          }
          if (poison && n > 0) {
            const double bad[] = {std::nan(""), kInf, -kInf};
            xs[g() % n] = bad[g() % 3];
          }
          double lo = kind.start_lo, hi = kind.start_hi;
          double expected_lo = lo, expected_hi = hi;
          const bool expected = chain_bounds(xs, expected_lo, expected_hi);
          EXPECT_EQ(variant.kernel(xs.data(), n, lo, hi), expected);
          EXPECT_EQ(std::bit_cast<uint64_t>(lo), std::bit_cast<uint64_t>(expected_lo));
          EXPECT_EQ(std::bit_cast<uint64_t>(hi), std::bit_cast<uint64_t>(expected_hi));
        }
      }
    }
  }
}

}  // namespace
}  // namespace quarn
