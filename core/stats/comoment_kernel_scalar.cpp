// The reference kernel: one chain per element, rows in order, no tiling.
// std::fma is the same correctly rounded operation as the vector variants'
// fused multiply-adds, so their sums agree to the bit.
#include <cmath>

#include "core/stats/comoment_kernel.hpp"

namespace quarn {

void comoment_products_scalar(const double* rows, size_t row_count, size_t width,
                              double* products) {
  for (size_t r = 0; r < row_count; ++r) {
    const double* row = rows + r * width;
    for (size_t i = 0; i < width; ++i) {
      const double x = row[i];
      double* out = products + i * width;
      for (size_t j = i; j < width; ++j) out[j] = std::fma(x, row[j], out[j]);
    }
  }
}

}  // namespace quarn
