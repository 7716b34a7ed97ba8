// Run-time choice of the lowest level's sort.
#include "core/platform/cpu_features.hpp"
#include "core/platform/kernel_choice.hpp"
#include "core/stats/level_sort.hpp"

namespace quarn {

// All three selectors rank the same supported list and differ only in the field they take, so a
// function for an instruction set the processor lacks is never a candidate.
LevelSortKernel select_level_sort_kernel() {
  return preferred_variant(supported_level_sort_kernels()).kernel;
}

LevelHalvingKernel select_level_halving_kernel() {
  return preferred_variant(supported_level_sort_kernels()).halving;
}

LevelPickKernel select_level_pick_kernel() {
  return preferred_variant(supported_level_sort_kernels()).picking;
}

std::vector<LevelSortVariant> supported_level_sort_kernels() {
  std::vector<LevelSortVariant> variants = {
      {"scalar", sort_level_scalar, sort_and_halve_level_scalar, pick_level_items_scalar}};
  // The check guards execution: an AVX-512 function would stop on an illegal instruction
  // elsewhere.
  if (cpu_has_avx512f()) {
    variants.push_back(
        {"avx512", sort_level_avx512, sort_and_halve_level_avx512, pick_level_items_avx512});
  }
  return variants;
}

}  // namespace quarn
