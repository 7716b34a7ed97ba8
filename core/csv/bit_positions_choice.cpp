// Run-time choice of the bit positions variant.
#include "core/csv/bit_positions.hpp"
#include "core/platform/cpu_features.hpp"
#include "core/platform/kernel_choice.hpp"

namespace quarn {

// Scalar goes in unconditionally, so the list is never empty; wider variants follow in rising
// order, each behind its own processor check.
std::vector<BitPositionsVariant> supported_bit_positions_kernels() {
  std::vector<BitPositionsVariant> variants = {{"scalar", bit_positions_scalar}};
  if (cpu_has_popcnt_bmi()) variants.push_back({"bmi", bit_positions_bmi});
  if (cpu_has_avx512vbmi2()) variants.push_back({"avx512", bit_positions_avx512});
  return variants;
}

// Builds the list anew on each call; the returned function pointer stays valid after that
// temporary list is gone.
BitPositionsKernel bit_positions_kernel() {
  return preferred_variant(supported_bit_positions_kernels()).kernel;
}

}  // namespace quarn
