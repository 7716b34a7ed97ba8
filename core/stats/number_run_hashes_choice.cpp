// Run-time choice of the number run hash kernel variant.
#include "core/platform/cpu_features.hpp"
#include "core/platform/kernel_choice.hpp"
#include "core/stats/number_run_hashes.hpp"

namespace quarn {

// Lists the run hash kernels, each entry pairing a float64 kernel with its int64 counterpart. The
// two pickers hand the same list to preferred_variant and read different fields of the entry it
// returns, rebuilding the list on every call.
std::vector<NumberRunHashVariant> supported_number_run_hash_kernels() {
  std::vector<NumberRunHashVariant> variants = {
      {"scalar", hash_number_run_scalar, hash_integer_run_scalar}};
  if (cpu_has_avx512dq())
    variants.push_back({"avx512", hash_number_run_avx512, hash_integer_run_avx512});
  return variants;
}

NumberRunHashKernel number_run_hash_kernel() {
  return preferred_variant(supported_number_run_hash_kernels()).kernel;
}

IntegerRunHashKernel integer_run_hash_kernel() {
  return preferred_variant(supported_number_run_hash_kernels()).integer_kernel;
}

}  // namespace quarn
