// Run-time choice of the lowest level's sort.
#include "core/platform/cpu_features.hpp"
#include "core/stats/level_sort.hpp"

namespace quarn {

LevelSortKernel select_level_sort_kernel() {
  if (scalar_variants_forced()) return sort_level_keys_scalar;
  if (cpu_has_avx512f()) return sort_level_keys_avx512;
  return sort_level_keys_scalar;
}

std::vector<LevelSortVariant> supported_level_sort_kernels() {
  std::vector<LevelSortVariant> variants = {{"scalar", sort_level_keys_scalar}};
  if (cpu_has_avx512f()) variants.push_back({"avx512", sort_level_keys_avx512});
  return variants;
}

}  // namespace quarn
