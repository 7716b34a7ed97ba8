// Every variant of the sketch's register counts against a count register by
// register, for register contents of every kind.
#include "core/stats/sketch_register_counts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/stats/distinct_sketch.hpp"
#include "tests/cpp/sketch_register_fills.hpp"

namespace quarn {
namespace {

using Counts = std::array<int64_t, kSketchMaxRho + 1>;

TEST(StatsSketchRegisterCounts, EveryVariantCountsEachValueExactly) {
  std::mt19937_64 rng(3);
  const auto variants = supported_sketch_count_kernels();
  ASSERT_EQ(std::string(variants.front().name), "scalar");
  for (const RegisterFill& fill : kRegisterFills) {
    for (int round = 0; round < 3; ++round) {
      const std::vector<uint8_t> registers = fill_registers(fill, rng);
      Counts want{};
      for (const uint8_t r : registers) ++want[std::min<int>(r, kSketchMaxRho)];
      for (const auto& variant : variants) {
        Counts counts;
        counts.fill(-1);  // every entry must be written
        variant.kernel(registers.data(), counts.data());
        ASSERT_EQ(counts, want) << variant.name << " " << fill.name;
      }
    }
  }
}

}  // namespace
}  // namespace quarn
