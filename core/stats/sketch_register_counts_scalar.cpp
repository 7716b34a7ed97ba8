#include <cstddef>

#include "core/stats/distinct_sketch.hpp"
#include "core/stats/sketch_register_counts.hpp"

namespace quarn {

void sketch_register_counts_scalar(const uint8_t* registers, int64_t* counts) {
  // Neighbouring registers mostly hold the same few values: counted into
  // one table, each increment would wait for the one before it to the same
  // count. Eight tables, one per register of eight, then summed.
  constexpr size_t kTables = 8;
  static_assert(kSketchRegisters % kTables == 0);
  uint32_t tables[kTables][kSketchMaxRho + 1] = {};
  for (size_t i = 0; i < kSketchRegisters; i += kTables) {
    for (size_t t = 0; t < kTables; ++t) {
      const uint8_t r = registers[i + t];
      ++tables[t][r < kSketchMaxRho ? r : kSketchMaxRho];
    }
  }
  for (int v = 0; v <= kSketchMaxRho; ++v) {
    int64_t sum = 0;
    for (size_t t = 0; t < kTables; ++t) sum += tables[t][v];
    counts[v] = sum;
  }
}

}  // namespace quarn
