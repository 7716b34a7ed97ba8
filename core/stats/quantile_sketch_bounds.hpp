// The quantile sketch's minimum and maximum over a block of values: the one
// pass over every value a block costs the sketch (a sampled group costs a
// pick, not a step per value), so it comes in processor-specific variants.
//
// A step per value (`lo = x < lo ? x : lo`, the same for hi) is one chain of
// dependent minimums and one of maximums; the variants run the values in
// lanes, each lane its own chains, and check in the same pass that every
// value is finite. Lanes and chain can disagree only between -0.0 and 0.0,
// the one pair of equal doubles with different bits: once the chain's bound
// reaches zero it keeps the first zero it met, a lane the first of its own.
// So a bound that ends at zero is settled apart (settle_zero_bound), and
// every variant gives exactly the chain's bits. A variant is chosen once, at
// run time, from what the processor reports.
#pragma once

#include <cstddef>
#include <vector>

namespace quarn {

// If every value of xs[0..n) is finite, folds them into lo and hi exactly
// as the step per value would and returns true; otherwise returns false
// and leaves lo and hi as they were.
using SketchBoundsKernel = bool (*)(const double* xs, size_t n, double& lo, double& hi);

bool fold_sketch_bounds_scalar(const double* xs, size_t n, double& lo, double& hi);
bool fold_sketch_bounds_avx512(const double* xs, size_t n, double& lo, double& hi);

// The chain's bound from a lanes' one, `bound`, over values that started
// at `start`: they differ only when the bound is a zero, and then the chain
// kept `start` if it was a zero (nothing moves a bound from one zero to the
// other), or else the first zero of xs, which holds one.
inline double settle_zero_bound(double bound, double start, const double* xs, size_t n) {
  if (bound != 0.0) return bound;
  if (start == 0.0) return start;
  for (size_t i = 0; i < n; ++i) {
    if (xs[i] == 0.0) return xs[i];
  }
  return bound;
}

struct SketchBoundsVariant {
  const char* name;
  SketchBoundsKernel kernel;
};

// The widest variant the processor runs, unless the environment variable
// QUARN_FORCE_SCALAR starts with "1" (read on every call).
SketchBoundsKernel select_sketch_bounds_kernel();

// The variants this processor can execute, scalar first; for tests and
// benchmarks that run each one explicitly.
std::vector<SketchBoundsVariant> supported_sketch_bounds_kernels();

}  // namespace quarn
