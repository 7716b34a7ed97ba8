/*
 * Plain conversion loop that also finishes the AVX-512 variant's tail.
 */
#include "core/stats/integer_doubles.hpp"

namespace quarn {

void integer_doubles_scalar(const int64_t* vs, size_t n, double* out) {
  // Inexact past 2^53: 2^53 + 1 gives 2^53.
  for (size_t k = 0; k < n; ++k) out[k] = static_cast<double>(vs[k]);
}

}  // namespace quarn
