#include "core/stats/level_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quarn {
namespace {

// Values as a sketch's level sees them: distinct doubles, heavy ties, both
// zeros, subnormals and the extremes of the finite range.
std::vector<double> level_values(std::mt19937_64& rng, uint32_t size, int kind) {
  std::normal_distribution<double> normal(0.0, 1e3);
  std::uniform_int_distribution<int> small(-3, 3);
  const double specials[] = {0.0,
                             -0.0,
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::lowest(),
                             1.0,
                             -1.0};
  std::vector<double> values(size);
  for (double& v : values) {
    switch (kind) {
      case 0:
        v = normal(rng);
        break;
      case 1:
        v = small(rng);
        break;
      default:
        v = specials[rng() % std::size(specials)];
        break;
    }
  }
  return values;
}

TEST(StatsLevelSort, KeysFollowTheOrderOfTheValuesWithNegativeZeroFirst) {
  const double ascending[] = {
      std::numeric_limits<double>::lowest(),      -1e300, -1.0,
      -std::numeric_limits<double>::denorm_min(), -0.0,   0.0,
      std::numeric_limits<double>::denorm_min(),  1.0,    std::numeric_limits<double>::max()};
  for (size_t i = 0; i < std::size(ascending); ++i) {
    EXPECT_EQ(std::signbit(level_sort_value(level_sort_key(ascending[i]))),
              std::signbit(ascending[i]));
    EXPECT_EQ(level_sort_value(level_sort_key(ascending[i])), ascending[i]);
    if (i > 0) {
      EXPECT_LT(level_sort_key(ascending[i - 1]), level_sort_key(ascending[i])) << i;
    }
  }
}

// Sizes around the vector width, the blocks of the wide variants and the
// runs of their merges, up to a merged lowest level; past a power of two
// by a few keys or by many, so that a short part is cut into several
// blocks (128 + 16 + 8, 128 + 64 + 32 + 16 + 8 + a padded rest...).
std::vector<uint32_t> level_sizes(std::mt19937_64& rng) {
  std::vector<uint32_t> sizes = {1,   2,   3,   4,   5,   7,   8,   9,   15,  16,  17,
                                 63,  64,  65,  79,  127, 128, 129, 136, 148, 153, 200,
                                 241, 255, 256, 257, 300, 383, 511, 512, 513, 941};
  for (int i = 0; i < 40; ++i) sizes.push_back(1 + static_cast<uint32_t>(rng() % 3300));
  return sizes;
}

TEST(StatsLevelSort, EveryVariantSortsLikeTheStandardSort) {
  std::mt19937_64 rng(7);
  const std::vector<uint32_t> sizes = level_sizes(rng);
  for (const LevelSortVariant& variant : supported_level_sort_kernels()) {
    for (const uint32_t size : sizes) {
      for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(std::string(variant.name) + " size " + std::to_string(size) + " kind " +
                     std::to_string(kind));
        const std::vector<double> values = level_values(rng, size, kind);
        std::vector<int64_t> expected(size);
        for (uint32_t j = 0; j < size; ++j) expected[j] = level_sort_key(values[j]);
        std::sort(expected.begin(), expected.end());
        // Guards around the values and the scratch catch a write out of
        // bounds in a padded block or a masked tail.
        constexpr int64_t kGuard = 0x5a5a5a5a5a5a5a5a;
        const double guard = std::bit_cast<double>(kGuard);
        std::vector<double> buffer(size + 2, guard);
        std::vector<int64_t> scratch(2 * size + 2, kGuard);
        std::copy(values.begin(), values.end(), buffer.begin() + 1);
        variant.kernel(buffer.data() + 1, size, scratch.data() + 1);
        for (uint32_t j = 0; j < size; ++j) {
          ASSERT_EQ(std::bit_cast<int64_t>(buffer[j + 1]),
                    std::bit_cast<int64_t>(level_sort_value(expected[j])))
              << j;
        }
        EXPECT_EQ(std::bit_cast<int64_t>(buffer.front()), kGuard);
        EXPECT_EQ(std::bit_cast<int64_t>(buffer.back()), kGuard);
        EXPECT_EQ(scratch.front(), kGuard);
        EXPECT_EQ(scratch.back(), kGuard);
      }
    }
  }
}

TEST(StatsLevelSort, EveryVariantHalvesTheSortedLevel) {
  // What a compaction keeps of the sorted level, with either coin: every
  // other item from the coin's position on, and the largest for an odd
  // size, written where the compaction reads them.
  std::mt19937_64 rng(11);
  const std::vector<uint32_t> sizes = level_sizes(rng);
  constexpr int64_t kGuard = 0x5a5a5a5a5a5a5a5a;
  for (const LevelSortVariant& variant : supported_level_sort_kernels()) {
    for (const uint32_t size : sizes) {
      for (int kind = 0; kind < 3; ++kind) {
        const uint32_t pick = static_cast<uint32_t>(rng() & 1);
        SCOPED_TRACE(std::string(variant.name) + " size " + std::to_string(size) + " kind " +
                     std::to_string(kind) + " pick " + std::to_string(pick));
        const std::vector<double> values = level_values(rng, size, kind);
        std::vector<int64_t> sorted(size);
        for (uint32_t j = 0; j < size; ++j) sorted[j] = level_sort_key(values[j]);
        std::sort(sorted.begin(), sorted.end());
        std::vector<double> buffer(size + 2, std::bit_cast<double>(kGuard));
        std::vector<int64_t> scratch(2 * size + 2, kGuard);
        std::copy(values.begin(), values.end(), buffer.begin() + 1);
        variant.halving(buffer.data() + 1, size, pick, scratch.data() + 1);
        for (uint32_t i = 0; i < size / 2; ++i) {
          ASSERT_EQ(scratch[i + 1], std::bit_cast<int64_t>(level_sort_value(sorted[2 * i + pick])))
              << i;
        }
        if (size % 2 != 0) {
          EXPECT_EQ(std::bit_cast<int64_t>(buffer[size]),
                    std::bit_cast<int64_t>(level_sort_value(sorted[size - 1])));
        }
        EXPECT_EQ(std::bit_cast<int64_t>(buffer.front()), kGuard);
        EXPECT_EQ(std::bit_cast<int64_t>(buffer.back()), kGuard);
        EXPECT_EQ(scratch.front(), kGuard);
        EXPECT_EQ(scratch.back(), kGuard);
      }
    }
  }
}

TEST(StatsLevelSort, EveryVariantPicksEveryOtherItemOfASortedLevel) {
  // A compaction of a level above the lowest: the items at the coin's
  // positions, by position only, and nothing written past them.
  std::mt19937_64 rng(13);
  const std::vector<uint32_t> sizes = level_sizes(rng);
  constexpr int64_t kGuard = 0x5a5a5a5a5a5a5a5a;
  for (const LevelSortVariant& variant : supported_level_sort_kernels()) {
    for (const uint32_t size : sizes) {
      const uint32_t pick = static_cast<uint32_t>(rng() & 1);
      SCOPED_TRACE(std::string(variant.name) + " size " + std::to_string(size) + " pick " +
                   std::to_string(pick));
      std::vector<double> level = level_values(rng, size, static_cast<int>(rng() % 3));
      std::sort(level.begin(), level.end());
      std::vector<double> out(size / 2 + 2, std::bit_cast<double>(kGuard));
      variant.picking(level.data(), size, pick, out.data() + 1);
      for (uint32_t i = 0; i < size / 2; ++i) {
        ASSERT_EQ(std::bit_cast<int64_t>(out[i + 1]), std::bit_cast<int64_t>(level[2 * i + pick]))
            << i;
      }
      EXPECT_EQ(std::bit_cast<int64_t>(out.front()), kGuard);
      EXPECT_EQ(std::bit_cast<int64_t>(out.back()), kGuard);
    }
  }
}

}  // namespace
}  // namespace quarn
