// Run-time choice of the number count kernel variant.
#include "core/platform/cpu_features.hpp"
#include "core/platform/kernel_choice.hpp"
#include "core/stats/number_block_counts.hpp"

namespace quarn {

// Lists the number count kernels the processor reports support for and picks one from that list;
// nothing is cached here, so every call to number_count_kernel builds the list again.
std::vector<NumberCountVariant> supported_number_count_kernels() {
  std::vector<NumberCountVariant> variants = {{"scalar", count_block_numbers_scalar}};
  if (cpu_has_avx512f()) variants.push_back({"avx512", count_block_numbers_avx512});
  return variants;
}

NumberCountKernel number_count_kernel() {
  return preferred_variant(supported_number_count_kernels()).kernel;
}

}  // namespace quarn
