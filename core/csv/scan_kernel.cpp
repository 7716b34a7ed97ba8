// Run-time choice of the scan variant.
#include "core/csv/scan_kernel.hpp"

#include <cstdlib>

namespace quarn {

namespace {

bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  // Safe to repeat; needed when the first query runs before the runtime's own
  // initialisation, e.g. from a static constructor.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool cpu_has_avx512bw() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
  return false;
#endif
}

}  // namespace

ScanKernel select_scan_kernel() {
  // Only the first character counts, so "1" and "10" force scalar while "0"
  // and "" leave the choice to the processor.
  const char* force = std::getenv("QUARN_FORCE_SCALAR");
  if (force != nullptr && force[0] == '1') return scan_scalar;
  if (cpu_has_avx512bw()) return scan_avx512;
  if (cpu_has_avx2()) return scan_avx2;
  return scan_scalar;
}

std::vector<std::pair<const char*, ScanKernel>> supported_scan_kernels() {
  std::vector<std::pair<const char*, ScanKernel>> kernels = {{"scalar", scan_scalar}};
  if (cpu_has_avx2()) kernels.emplace_back("avx2", scan_avx2);
  if (cpu_has_avx512bw()) kernels.emplace_back("avx512", scan_avx512);
  return kernels;
}

}  // namespace quarn
