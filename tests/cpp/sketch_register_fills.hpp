// Register contents of every kind for the distinct-count sketch's tests:
// values a hash gives, any byte (above the largest value, as a loaded sketch
// may hold), the few small values of a short column, runs of one value (a
// lane counting past 255 would wrap), and every register alike.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "core/stats/distinct_sketch.hpp"

namespace quarn {

struct RegisterFill {
  const char* name;
  int smallest, largest;  // registers drawn from [smallest, largest]
  int zero_share;         // percent of registers left empty
  size_t run;             // registers in a row given one draw
};

inline constexpr RegisterFill kRegisterFills[] = {
    {"hash values", 0, kSketchMaxRho, 0, 1},
    {"every byte", 0, 255, 0, 1},
    {"mostly empty", 1, 3, 95, 1},
    {"long runs", 0, kSketchMaxRho, 30, 97},
    {"all empty", 0, 0, 0, 1},
    {"all at the largest", kSketchMaxRho, kSketchMaxRho, 0, 1},
    {"all at 255", 255, 255, 0, 1}};

inline std::vector<uint8_t> fill_registers(const RegisterFill& fill, std::mt19937_64& rng) {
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

}  // namespace quarn
