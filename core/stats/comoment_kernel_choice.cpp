// Run-time choice of the co-moment kernel variant.
#include <cstdlib>

#include "core/stats/comoment_kernel.hpp"

namespace quarn {

namespace {

// __builtin_cpu_init is safe to repeat and needed when the first query runs
// before the runtime's own initialisation, e.g. from a static constructor.
bool cpu_has_avx2_fma() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

bool cpu_has_avx512f() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
#else
  return false;
#endif
}

}  // namespace

ComomentKernel select_comoment_kernel() {
  // The same switch as the CSV kernels: only the first character counts.
  const char* force = std::getenv("QUARN_FORCE_SCALAR");
  if (force != nullptr && force[0] == '1') return comoment_products_scalar;
  if (cpu_has_avx512f()) return comoment_products_avx512;
  if (cpu_has_avx2_fma()) return comoment_products_avx2;
  return comoment_products_scalar;
}

std::vector<ComomentKernelVariant> supported_comoment_kernels() {
  std::vector<ComomentKernelVariant> variants = {{"scalar", comoment_products_scalar}};
  if (cpu_has_avx2_fma()) variants.push_back({"avx2", comoment_products_avx2});
  if (cpu_has_avx512f()) variants.push_back({"avx512", comoment_products_avx512});
  return variants;
}

}  // namespace quarn
