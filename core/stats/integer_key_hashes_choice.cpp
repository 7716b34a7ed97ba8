// Run-time choice of the integer key hash kernel variant.
#include "core/platform/cpu_features.hpp"
#include "core/platform/kernel_choice.hpp"
#include "core/stats/integer_key_hashes.hpp"

namespace quarn {

std::vector<IntegerKeyHashVariant> supported_integer_key_hash_kernels() {
  std::vector<IntegerKeyHashVariant> variants = {{"scalar", hash_integer_keys_scalar}};
  if (cpu_has_avx512dq()) variants.push_back({"avx512", hash_integer_keys_avx512});
  return variants;
}

IntegerKeyHashKernel integer_key_hash_kernel() {
  return preferred_variant(supported_integer_key_hash_kernels()).kernel;
}

}  // namespace quarn
