// Run-time choice of the short decimal kernel variant.
#include "core/csv/short_decimals.hpp"
#include "core/platform/cpu_features.hpp"
#include "core/platform/kernel_choice.hpp"

namespace quarn {

std::vector<ShortDecimalVariant> supported_short_decimal_kernels() {
  // The scalar kernel goes in untested, so the list is never empty; the AVX-512 one joins only
  // where both BW and DQ are reported.
  std::vector<ShortDecimalVariant> variants = {{"scalar", parse_short_decimals_scalar}};
  if (cpu_has_avx512bw() && cpu_has_avx512dq())
    variants.push_back({"avx512", parse_short_decimals_avx512});
  return variants;
}

// Builds the list again on every call; scan_chunk asks once per chunk.
ShortDecimalKernel short_decimal_kernel() {
  return preferred_variant(supported_short_decimal_kernels()).kernel;
}

}  // namespace quarn
