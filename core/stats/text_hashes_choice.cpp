// Run-time choice of the text hash kernel variant.
#include "core/platform/cpu_features.hpp"
#include "core/platform/kernel_choice.hpp"
#include "core/stats/text_hashes.hpp"

namespace quarn {

std::vector<TextHashVariant> supported_text_hash_kernels() {
  std::vector<TextHashVariant> variants = {
      {"scalar", hash_texts_scalar, hash_offset_texts32_scalar, hash_offset_texts64_scalar}};
  // The AVX-512 kernels are compiled for instructions that other processors fault on, so they are
  // listed only after this check, and last, because the choice below goes by position.
  if (cpu_has_avx512dq()) {
    variants.push_back(
        {"avx512", hash_texts_avx512, hash_offset_texts32_avx512, hash_offset_texts64_avx512});
  }
  return variants;
}

TextHashVariant text_hash_kernels() {
  return preferred_variant(supported_text_hash_kernels());
}

}  // namespace quarn
