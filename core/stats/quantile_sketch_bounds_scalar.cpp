// The portable variant: eight lanes of plain doubles, unrolled so that they
// stay in registers (the compiler may pair them into vectors). Finiteness
// is tested by the exponent bits, without a branch.
#include <bit>
#include <cstdint>

#include "core/stats/quantile_sketch_bounds.hpp"

namespace quarn {

bool fold_sketch_bounds_scalar(const double* xs, size_t n, double& lo, double& hi) {
  constexpr uint64_t kExponent = 0x7ff0000000000000ULL;
  constexpr size_t kLanes = 8;
  double lane_lo[kLanes], lane_hi[kLanes];
  for (size_t k = 0; k < kLanes; ++k) {
    lane_lo[k] = lo;
    lane_hi[k] = hi;
  }
  uint64_t not_finite = 0;
  size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
#pragma GCC unroll 8
    for (size_t k = 0; k < kLanes; ++k) {
      const double x = xs[i + k];
      lane_lo[k] = x < lane_lo[k] ? x : lane_lo[k];
      lane_hi[k] = x > lane_hi[k] ? x : lane_hi[k];
      not_finite |= (std::bit_cast<uint64_t>(x) & kExponent) == kExponent ? 1 : 0;
    }
  }
  for (; i < n; ++i) {
    const double x = xs[i];
    lane_lo[0] = x < lane_lo[0] ? x : lane_lo[0];
    lane_hi[0] = x > lane_hi[0] ? x : lane_hi[0];
    not_finite |= (std::bit_cast<uint64_t>(x) & kExponent) == kExponent ? 1 : 0;
  }
  if (not_finite != 0) return false;
  double new_lo = lane_lo[0], new_hi = lane_hi[0];
  for (size_t k = 1; k < kLanes; ++k) {
    new_lo = lane_lo[k] < new_lo ? lane_lo[k] : new_lo;
    new_hi = lane_hi[k] > new_hi ? lane_hi[k] : new_hi;
  }
  lo = settle_zero_bound(new_lo, lo, xs, n);
  hi = settle_zero_bound(new_hi, hi, xs, n);
  return true;
}

}  // namespace quarn
