// Run-time choice of the sketch register pick kernel variant.
#include "core/platform/cpu_features.hpp"
#include "core/platform/kernel_choice.hpp"
#include "core/stats/sketch_register_picks.hpp"

namespace quarn {

std::vector<SketchPickVariant> supported_sketch_pick_kernels() {
  std::vector<SketchPickVariant> variants = {{"scalar", sketch_picks_scalar}};
  if (cpu_has_avx512cd()) variants.push_back({"avx512", sketch_picks_avx512});
  return variants;
}

SketchPickKernel sketch_pick_kernel() {
  return preferred_variant(supported_sketch_pick_kernels()).kernel;
}

}  // namespace quarn
