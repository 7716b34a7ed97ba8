// Run-time choice of the integer to double conversion variant.
#include "core/platform/cpu_features.hpp"
#include "core/platform/kernel_choice.hpp"
#include "core/stats/integer_doubles.hpp"

namespace quarn {

std::vector<IntegerDoublesVariant> supported_integer_doubles_kernels() {
  std::vector<IntegerDoublesVariant> variants = {{"scalar", integer_doubles_scalar}};
  if (cpu_has_avx512dq()) variants.push_back({"avx512", integer_doubles_avx512});
  return variants;
}

IntegerDoublesKernel integer_doubles_kernel() {
  return preferred_variant(supported_integer_doubles_kernels()).kernel;
}

}  // namespace quarn
