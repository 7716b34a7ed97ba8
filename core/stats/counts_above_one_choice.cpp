// Run-time choice of the counts-above-one kernel variant.
#include "core/platform/cpu_features.hpp"
#include "core/platform/kernel_choice.hpp"
#include "core/stats/counts_above_one.hpp"

namespace quarn {

std::vector<CountsAboveOneVariant> supported_counts_above_one_kernels() {
  std::vector<CountsAboveOneVariant> variants = {{"scalar", mark_counts_above_one_scalar}};
  // Goes after the scalar entry because the last supported variant is preferred; without the test,
  // a processor lacking AVX-512F could be handed instructions it cannot execute.
  if (cpu_has_avx512f()) variants.push_back({"avx512", mark_counts_above_one_avx512});
  return variants;
}

CountsAboveOneKernel counts_above_one_kernel() {
  // The list is a temporary, but the function pointer copied out of it stays valid.
  return preferred_variant(supported_counts_above_one_kernels()).kernel;
}

}  // namespace quarn
