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

namespace quarn {
namespace {

using Counts = std::array<int64_t, kSketchMaxRho + 1>;

struct Fill {
  const char* name;
  int smallest, largest;  // registers drawn from [smallest, largest]
  int zero_share;         // percent of registers left empty
  size_t run;             // registers in a row given one draw
};

// Values a hash gives, any byte (above the largest value, as a loaded
// sketch may hold), the few small values of a short column, runs of one
// value (a lane counting past 255 would wrap), and every register alike.
constexpr Fill kFills[] = {{"hash values", 0, kSketchMaxRho, 0, 1},
                           {"every byte", 0, 255, 0, 1},
                           {"mostly empty", 1, 3, 95, 1},
                           {"long runs", 0, kSketchMaxRho, 30, 97},
                           {"all empty", 0, 0, 0, 1},
                           {"all at the largest", kSketchMaxRho, kSketchMaxRho, 0, 1},
                           {"all at 255", 255, 255, 0, 1}};

std::vector<uint8_t> fill_registers(const Fill& fill, std::mt19937_64& rng) {
  std::vector<uint8_t> registers(kSketchRegisters);
  const auto span = static_cast<uint64_t>(fill.largest - fill.smallest + 1);
  for (size_t i = 0; i < kSketchRegisters; i += fill.run) {
    const bool empty = static_cast<int>(rng() % 100) < fill.zero_share;
    const auto value = static_cast<uint8_t>(empty ? 0 : fill.smallest + rng() % span);
    std::fill_n(registers.begin() + static_cast<std::ptrdiff_t>(i),
                std::min(fill.run, kSketchRegisters - i), value);
  }
  return registers;
}

TEST(StatsSketchRegisterCounts, EveryVariantCountsEachValueExactly) {
  std::mt19937_64 rng(3);
  const auto variants = supported_sketch_count_kernels();
  ASSERT_EQ(std::string(variants.front().name), "scalar");
  for (const Fill& fill : kFills) {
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
