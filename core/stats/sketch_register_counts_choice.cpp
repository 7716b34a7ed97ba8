// Run-time choice of the sketch register count kernel variant.
#include "core/platform/cpu_features.hpp"
#include "core/platform/kernel_choice.hpp"
#include "core/stats/sketch_register_counts.hpp"

namespace quarn {

std::vector<SketchCountVariant> supported_sketch_count_kernels() {
  std::vector<SketchCountVariant> variants = {{"scalar", sketch_register_counts_scalar}};
  if (cpu_has_avx512bw()) variants.push_back({"avx512", sketch_register_counts_avx512});
  return variants;
}

SketchCountKernel sketch_count_kernel() {
  return preferred_variant(supported_sketch_count_kernels()).kernel;
}

}  // namespace quarn
