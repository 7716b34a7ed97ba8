#include "core/stats/level_merge.hpp"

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

// A sorted run as a level holds it: distinct doubles, heavy ties, zeros of
// one sign only (ties the key merge must place like the scalar one), both
// zeros in any order among equal items, the extremes of the range, a few
// zeros of both signs among distinct doubles (a column of "-0" and "0"
// cells), and zeros at a run's end or making up all of it.
std::vector<double> sorted_run(std::mt19937_64& rng, uint32_t size, int kind) {
  std::normal_distribution<double> normal(0.0, 1e3);
  const double specials[] = {std::numeric_limits<double>::lowest(),
                             -std::numeric_limits<double>::denorm_min(),
                             0.0,
                             std::numeric_limits<double>::denorm_min(),
                             1.0,
                             std::numeric_limits<double>::max()};
  std::vector<double> run(size);
  for (double& v : run) {
    switch (kind) {
      case 0:
        v = normal(rng);
        break;
      case 1:
        v = static_cast<double>(static_cast<int>(rng() % 7) - 3);
        break;
      case 2:
        v = rng() % 2 == 0 ? 0.0 : static_cast<double>(rng() % 5) - 2.0;
        break;
      case 3:
        v = rng() % 2 == 0 ? (rng() % 2 == 0 ? 0.0 : -0.0) : static_cast<double>(rng() % 5) - 2.0;
        break;
      case 4:
        v = specials[rng() % std::size(specials)];
        break;
      case 5:
        v = rng() % 16 == 0 ? (rng() % 2 == 0 ? 0.0 : -0.0) : normal(rng);
        break;
      default:
        v = rng() % 4 == 0 ? (rng() % 2 == 0 ? 0.0 : -0.0) : -std::fabs(normal(rng)) * (kind - 6);
        break;
    }
  }
  // Sorted by value only: equal zeros keep their random signs' order.
  std::stable_sort(run.begin(), run.end());
  return run;
}

std::vector<uint64_t> bits_of(const double* xs, size_t n) {
  std::vector<uint64_t> bits(n);
  for (size_t i = 0; i < n; ++i) bits[i] = std::bit_cast<uint64_t>(xs[i]);
  return bits;
}

TEST(StatsLevelMerge, EveryVariantMergesLikeTheStandardStableMergeBitForBit) {
  // Lengths around the vector width, the short-run cut-over and a
  // compaction's usual shapes, up to two merged sketches' levels, with the
  // output apart from the runs and in place over the first one.
  std::vector<std::pair<uint32_t, uint32_t>> lengths = {
      {0, 0},   {0, 1},     {1, 0},   {1, 1},   {7, 8},     {8, 8},       {9, 7},
      {15, 17}, {16, 16},   {0, 40},  {40, 0},  {31, 1},    {1, 31},      {100, 3},
      {3, 100}, {117, 104}, {600, 5}, {64, 64}, {399, 400}, {1640, 1640}, {1200, 77}};
  std::mt19937_64 rng(11);
  for (int i = 0; i < 30; ++i) {
    lengths.emplace_back(static_cast<uint32_t>(rng() % 900), static_cast<uint32_t>(rng() % 900));
  }
  constexpr double kGuard = 12345.678;
  for (const LevelMergeVariant& variant : supported_level_merge_kernels()) {
    for (const auto& [na, nb] : lengths) {
      for (int kind = 0; kind < 8; ++kind) {
        for (const bool in_place : {false, true}) {
          SCOPED_TRACE(std::string(variant.name) + " lengths " + std::to_string(na) + "+" +
                       std::to_string(nb) + " kind " + std::to_string(kind) +
                       (in_place ? " in place" : ""));
          const std::vector<double> a = sorted_run(rng, na, kind);
          const std::vector<double> b = sorted_run(rng, nb, kind);
          // std::merge is stable: on equal items the first run's go first.
          std::vector<double> expected(na + nb);
          std::merge(a.begin(), a.end(), b.begin(), b.end(), expected.begin());

          // Guards around the output and the scratch catch a write out of
          // bounds.
          std::vector<double> out(na + nb + 2, kGuard);
          std::vector<double> scratch(na + nb + kLevelMergeSlack + 2, kGuard);
          std::copy(a.begin(), a.end(), out.begin() + 1);
          const double* first = in_place ? out.data() + 1 : a.data();
          variant.kernel(first, na, b.data(), nb, out.data() + 1, scratch.data() + 1);
          EXPECT_EQ(bits_of(out.data() + 1, na + nb), bits_of(expected.data(), na + nb));
          EXPECT_EQ(out.front(), kGuard);
          EXPECT_EQ(out.back(), kGuard);
          EXPECT_EQ(scratch.front(), kGuard);
          EXPECT_EQ(scratch.back(), kGuard);
        }
      }
    }
  }
}

}  // namespace
}  // namespace quarn
