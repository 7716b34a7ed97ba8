/*
 * Checks each supported batch kernel that hashes integers held as doubles against the hash
 * word_key gives for the same integer, one value at a time.
 */
#include "core/stats/integer_key_hashes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/stats/frequent_values.hpp"

namespace quarn {
namespace {

TEST(IntegerKeyHashes, EveryVariantGivesTheKeysOfAddInteger) {
  // Exact integers of every magnitude up to 2^53 and both signs, -0.0 (the
  // integer 0), in blocks of every length around the lanes' width.
  std::mt19937_64 g(23);
  const auto variants = supported_integer_key_hash_kernels();
  for (const size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 31, 40, 1'000}) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<double> xs(n);
      for (double& x : xs) {
        // A width of 0 to 53 bits is drawn first, so small magnitudes are as common as large ones:
        // 3 bits masks with 7 and gives 0 to 7.
        const int bits = static_cast<int>(g() % 54);
        const auto magnitude = static_cast<int64_t>(g() & ((uint64_t{1} << bits) - 1));
        x = g() % 16 == 0 ? -0.0 : static_cast<double>(g() % 2 == 0 ? magnitude : -magnitude);
      }
      std::vector<uint64_t> want(n);
      for (size_t i = 0; i < n; ++i) {
        // The cast through int64_t turns -0.0 into 0, so both zeros must hash alike; negatives
        // wrap to their two's complement word.
        want[i] = frequent_detail::word_key(FrequentKind::Integer,
                                            static_cast<uint64_t>(static_cast<int64_t>(xs[i])))
                      .hash;
      }
      for (const auto& variant : variants) {
        std::vector<uint64_t> got(n);
        variant.kernel(xs.data(), n, got.data());
        ASSERT_EQ(got, want) << variant.name << ", " << n << " values";
      }
    }
  }
}

}  // namespace
}  // namespace quarn
