// Run-time choice of the sketch's bounds pass.
#include "core/platform/cpu_features.hpp"
#include "core/platform/kernel_choice.hpp"
#include "core/stats/quantile_sketch_bounds.hpp"

namespace quarn {

// Builds the list of runnable kernels afresh on each call and hands it to preferred_variant, whose
// pick is returned as a plain function pointer.
SketchBoundsKernel select_sketch_bounds_kernel() {
  return preferred_variant(supported_sketch_bounds_kernels()).kernel;
}

std::vector<SketchBoundsVariant> supported_sketch_bounds_kernels() {
  std::vector<SketchBoundsVariant> variants = {{"scalar", fold_sketch_bounds_scalar}};
  // Checked before listing, since executing AVX-512 instructions on a processor without them
  // faults; appended, so scalar stays first.
  if (cpu_has_avx512f()) variants.push_back({"avx512", fold_sketch_bounds_avx512});
  return variants;
}

}  // namespace quarn
