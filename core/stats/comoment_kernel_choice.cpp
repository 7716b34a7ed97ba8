// Run-time choice of the co-moment kernel variant.
#include "core/platform/cpu_features.hpp"
#include "core/platform/kernel_choice.hpp"
#include "core/stats/comoment_kernel.hpp"

namespace quarn {

ComomentKernel select_comoment_kernel() {
  return preferred_variant(supported_comoment_kernels()).kernel;
}

std::vector<ComomentKernelVariant> supported_comoment_kernels() {
  // The scalar entry goes in unconditionally, so the list is never empty and the selection has a
  // kernel on every processor; the later entries are appended from narrower to wider registers.
  std::vector<ComomentKernelVariant> variants = {{"scalar", comoment_products_scalar}};
  if (cpu_has_avx2_fma()) variants.push_back({"avx2", comoment_products_avx2});
  if (cpu_has_avx512f()) variants.push_back({"avx512", comoment_products_avx512});
  return variants;
}

}  // namespace quarn
