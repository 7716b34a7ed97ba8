// Run-time choice of the scan variant.
#include "core/csv/scan_kernel.hpp"

#include "core/platform/cpu_features.hpp"

namespace quarn {

// Turns processor checks into scan variants: one function returns the first match, so the widest
// must be tested first, and the other collects every match.
ScanKernel select_scan_kernel() {
  if (scalar_variants_forced()) return scan_scalar;
  if (cpu_has_avx512bw()) return scan_avx512;
  if (cpu_has_avx2()) return scan_avx2;
  return scan_scalar;
}

std::vector<std::pair<const char*, ScanKernel>> supported_scan_kernels() {
  std::vector<std::pair<const char*, ScanKernel>> kernels = {{"scalar", scan_scalar}};
  // scalar_variants_forced() is not consulted here, so forcing scalar leaves the vector variants
  // listed.
  if (cpu_has_avx2()) kernels.emplace_back("avx2", scan_avx2);
  if (cpu_has_avx512bw()) kernels.emplace_back("avx512", scan_avx512);
  return kernels;
}

}  // namespace quarn
