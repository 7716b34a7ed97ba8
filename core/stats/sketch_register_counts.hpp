// How many of a dense distinct sketch's registers (distinct_sketch.hpp) hold
// each value: the histogram its estimate is computed from, for the 2^14
// registers at once. The variants give the same counts for every register
// content; one is chosen once, at run time, from what the processor reports.
#pragma once

#include <cstdint>
#include <vector>

namespace quarn {

// counts[v] = the registers holding v, for v below kSketchMaxRho, and
// counts[kSketchMaxRho] those holding kSketchMaxRho or more (a loaded sketch
// may hold any byte); every entry up to kSketchMaxRho is written.
using SketchCountKernel = void (*)(const uint8_t* registers, int64_t* counts);

void sketch_register_counts_scalar(const uint8_t* registers, int64_t* counts);
void sketch_register_counts_avx512(const uint8_t* registers, int64_t* counts);

struct SketchCountVariant {
  const char* name;
  SketchCountKernel kernel;
};

// The variants this processor can execute, scalar first.
std::vector<SketchCountVariant> supported_sketch_count_kernels();

// The last supported variant, or the scalar one under QUARN_FORCE_SCALAR.
SketchCountKernel sketch_count_kernel();

}  // namespace quarn
