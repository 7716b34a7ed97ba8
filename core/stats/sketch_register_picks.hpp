// The register each of a run of hashes updates in a dense distinct sketch
// (distinct_sketch.hpp), and the value it offers there: the index and rho of
// DistinctSketch::add_hash, computed for a block of hashes at once so that
// the sketch's update loop is left with the register loads and stores. The
// variants give the same picks for every hash; one is chosen once, at run
// time, from what the processor reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn {

// The most hashes one call picks for (the sketch's buffer size).
inline constexpr size_t kSketchPickBlock = 256;

// indexes[k] and rhos[k] for hashes[k], k < n (n at most kSketchPickBlock).
using SketchPickKernel = void (*)(const uint64_t* hashes, size_t n, uint16_t* indexes,
                                  uint8_t* rhos);

void sketch_picks_scalar(const uint64_t* hashes, size_t n, uint16_t* indexes, uint8_t* rhos);
void sketch_picks_avx512(const uint64_t* hashes, size_t n, uint16_t* indexes, uint8_t* rhos);

struct SketchPickVariant {
  const char* name;
  SketchPickKernel kernel;
};

// The variants this processor can execute, scalar first.
std::vector<SketchPickVariant> supported_sketch_pick_kernels();

// The last supported variant, or the scalar one under QUARN_FORCE_SCALAR.
SketchPickKernel sketch_pick_kernel();

}  // namespace quarn
