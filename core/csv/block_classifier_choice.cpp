// Run-time choice of the block classification variant.
#include <cstdlib>

#include "core/csv/block_classifier.hpp"

namespace quarn {

namespace {

// __builtin_cpu_init is safe to repeat and needed when the first query runs
// before the runtime's own initialisation, e.g. from a static constructor.
bool cpu_has_sse2() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

bool cpu_has_avx2() {
#if defined(__x86_64__)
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

BlockClassifier select_block_classifier() {
  // Only the first character counts, as for the header scan kernels: "1" and
  // "10" force scalar while "0" and "" leave the choice to the processor.
  const char* force = std::getenv("QUARN_FORCE_SCALAR");
  if (force != nullptr && force[0] == '1') return classify_blocks_scalar;
  if (cpu_has_avx512bw()) return classify_blocks_avx512;
  if (cpu_has_avx2()) return classify_blocks_avx2;
  if (cpu_has_sse2()) return classify_blocks_sse2;
  return classify_blocks_scalar;
}

std::vector<BlockClassifierVariant> supported_block_classifiers() {
  std::vector<BlockClassifierVariant> variants = {{"scalar", classify_blocks_scalar}};
  if (cpu_has_sse2()) variants.push_back({"sse2", classify_blocks_sse2});
  if (cpu_has_avx2()) variants.push_back({"avx2", classify_blocks_avx2});
  if (cpu_has_avx512bw()) variants.push_back({"avx512", classify_blocks_avx512});
  return variants;
}

}  // namespace quarn
