// Run-time choice of the level merge.
#include "core/platform/cpu_features.hpp"
#include "core/platform/kernel_choice.hpp"
#include "core/stats/level_merge.hpp"

namespace quarn {

LevelMergeKernel select_level_merge_kernel() {
  // The list is a temporary; the kernel's function pointer is copied out before it is destroyed.
  return preferred_variant(supported_level_merge_kernels()).kernel;
}

std::vector<LevelMergeVariant> supported_level_merge_kernels() {
  std::vector<LevelMergeVariant> variants = {{"scalar", merge_levels_scalar}};
  // Callers may run every listed variant, so one whose instructions the processor lacks must stay
  // out.
  if (cpu_has_avx512f()) variants.push_back({"avx512", merge_levels_avx512});
  return variants;
}

}  // namespace quarn
