// Run-time choice of the block classification variant.
#include "core/csv/block_classifier.hpp"
#include "core/platform/cpu_features.hpp"
#include "core/platform/kernel_choice.hpp"

namespace quarn {

// Probes the processor's features afresh on each call to build the candidate list, then keeps only
// the function pointer of the entry preferred_variant picks.
BlockClassifier select_block_classifier() {
  return preferred_variant(supported_block_classifiers()).classify;
}

std::vector<BlockClassifierVariant> supported_block_classifiers() {
  // Scalar needs no processor feature, so the list is never empty; later entries go from narrower
  // to wider.
  std::vector<BlockClassifierVariant> variants = {{"scalar", classify_blocks_scalar}};
  if (cpu_has_sse2()) variants.push_back({"sse2", classify_blocks_sse2});
  if (cpu_has_avx2()) variants.push_back({"avx2", classify_blocks_avx2});
  if (cpu_has_avx512bw()) variants.push_back({"avx512", classify_blocks_avx512});
  return variants;
}

}  // namespace quarn
