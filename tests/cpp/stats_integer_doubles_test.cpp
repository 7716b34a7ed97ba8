// Every variant of the int64 to double conversion against the scalar cast,
// on values that round (beyond 2^53, ties to even) and at the ends of int64.
#include "core/stats/integer_doubles.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quarn {
namespace {

TEST(StatsIntegerDoubles, EveryVariantRoundsAsTheScalarCast) {
  std::mt19937_64 rng(53);
  std::vector<int64_t> vs = {0,
                             -1,
                             std::numeric_limits<int64_t>::min(),
                             std::numeric_limits<int64_t>::max(),
                             (int64_t{1} << 53) + 1,
                             (int64_t{1} << 53) + 3,
                             -(int64_t{1} << 53) - 1};
  for (int k = 0; k < 3000; ++k) {
    // Every magnitude, so that about half the values round.
    const int64_t v = static_cast<int64_t>(rng() >> (rng() % 64));
    vs.push_back(k % 2 == 0 ? v : -v);
  }
  const auto variants = supported_integer_doubles_kernels();
  ASSERT_EQ(std::string(variants.front().name), "scalar");
  for (size_t start = 0; start + 600 <= vs.size(); start += 97) {
    const size_t n = 1 + start % 599;
    std::vector<double> want(n);
    for (size_t k = 0; k < n; ++k) want[k] = static_cast<double>(vs[start + k]);
    for (const auto& variant : variants) {
      std::vector<double> got(n);
      variant.kernel(vs.data() + start, n, got.data());
      ASSERT_EQ(got, want) << variant.name << " start " << start;
    }
  }
}

}  // namespace
}  // namespace quarn
