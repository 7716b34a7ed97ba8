// Every variant of the sketch's register picks against the scalar one, and
// the scalar one against a count of the leading zeros bit by bit.
#include "core/stats/sketch_register_picks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/stats/distinct_sketch.hpp"

namespace quarn {
namespace {

// Random hashes, and the ones at the edges of the picks: zero, all ones,
// and every single bit, which walks rho through all its values.
std::vector<uint64_t> hashes_to_pick(std::mt19937_64& rng) {
  std::vector<uint64_t> hashes = {0, ~uint64_t{0}};
  for (int bit = 0; bit < 64; ++bit) hashes.push_back(uint64_t{1} << bit);
  for (int k = 0; k < 3000; ++k) {
    // Fewer set bits now and then, for long runs of leading zeros.
    uint64_t h = rng();
    if (k % 3 == 0) h &= rng() & rng();
    hashes.push_back(h);
  }
  return hashes;
}

TEST(StatsSketchRegisterPicks, ScalarPicksTheTopBitsAndTheLeadingZerosBelow) {
  std::mt19937_64 rng(7);
  const std::vector<uint64_t> hashes = hashes_to_pick(rng);
  for (const uint64_t h : hashes) {
    uint16_t index = 0;
    uint8_t rho = 0;
    sketch_picks_scalar(&h, 1, &index, &rho);
    EXPECT_EQ(index, h >> (64 - kSketchPrecision)) << h;
    int zeros = 0;
    for (int bit = 63 - kSketchPrecision; bit >= 0 && ((h >> bit) & 1) == 0; --bit) ++zeros;
    EXPECT_EQ(rho, zeros + 1) << h;
  }
}

TEST(StatsSketchRegisterPicks, EveryVariantPicksAsTheScalarOne) {
  std::mt19937_64 rng(11);
  const std::vector<uint64_t> hashes = hashes_to_pick(rng);
  const auto variants = supported_sketch_pick_kernels();
  ASSERT_EQ(std::string(variants.front().name), "scalar");
  // Blocks of every length up to the largest, at every start modulo 8.
  for (size_t start = 0; start + kSketchPickBlock <= hashes.size(); start += 37) {
    const size_t n = 1 + (start * 7) % kSketchPickBlock;
    std::vector<uint16_t> want_indexes(n);
    std::vector<uint8_t> want_rhos(n);
    sketch_picks_scalar(hashes.data() + start, n, want_indexes.data(), want_rhos.data());
    for (const auto& variant : variants) {
      std::vector<uint16_t> indexes(n);
      std::vector<uint8_t> rhos(n);
      variant.kernel(hashes.data() + start, n, indexes.data(), rhos.data());
      ASSERT_EQ(indexes, want_indexes) << variant.name << " start " << start;
      ASSERT_EQ(rhos, want_rhos) << variant.name << " start " << start;
    }
  }
}

}  // namespace
}  // namespace quarn
