// Run-time choice of the moment group kernel variant.
#include "core/platform/cpu_features.hpp"
#include "core/platform/kernel_choice.hpp"
#include "core/stats/moment_group.hpp"

namespace quarn {

// Lists the moment group kernels the processor reports support for, from the portable one to the
// widest, and picks one of them once: the static keeps the first call's pick for later calls.
std::vector<MomentGroupVariant> supported_moment_group_kernels() {
  std::vector<MomentGroupVariant> variants = {{"scalar", moment_groups_scalar}};
  if (cpu_has_avx2()) variants.push_back({"avx2", moment_groups_avx2});
  if (cpu_has_avx512f()) variants.push_back({"avx512", moment_groups_avx512});
  return variants;
}

MomentGroupKernel moment_group_kernel() {
  static const MomentGroupKernel chosen =
      preferred_variant(supported_moment_group_kernels()).kernel;
  return chosen;
}

}  // namespace quarn
