// Tiles of 8 columns by 16 columns: per row, two 8-wide loads of the later
// columns, eight broadcasts of the earlier ones and sixteen fused
// multiply-adds into accumulators held in registers for a panel of rows.
// Compiled for AVX-512F per function; only called after the processor
// reported it.
#include "core/stats/comoment_kernel.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>

namespace quarn {

namespace {

constexpr size_t kTileRows = 8;
constexpr size_t kTileCols = 16;

__attribute__((target("avx512f"))) void tile_8x16(const double* rows, size_t first_row,
                                                  size_t end_row, size_t width, size_t i0,
                                                  size_t j0, double* products) {
  double* out = products + i0 * width + j0;
  __m512d low[kTileRows];
  __m512d high[kTileRows];
  // Unrolled so that the accumulators are registers, not a stack array.
#pragma GCC unroll 8
  for (size_t t = 0; t < kTileRows; ++t) {
    low[t] = _mm512_loadu_pd(out + t * width);
    high[t] = _mm512_loadu_pd(out + t * width + 8);
  }
  for (size_t r = first_row; r < end_row; ++r) {
    const double* row = rows + r * width;
    const __m512d y0 = _mm512_loadu_pd(row + j0);
    const __m512d y1 = _mm512_loadu_pd(row + j0 + 8);
#pragma GCC unroll 8
    for (size_t t = 0; t < kTileRows; ++t) {
      const __m512d x = _mm512_set1_pd(row[i0 + t]);
      low[t] = _mm512_fmadd_pd(x, y0, low[t]);
      high[t] = _mm512_fmadd_pd(x, y1, high[t]);
    }
  }
#pragma GCC unroll 8
  for (size_t t = 0; t < kTileRows; ++t) {
    _mm512_storeu_pd(out + t * width, low[t]);
    _mm512_storeu_pd(out + t * width + 8, high[t]);
  }
}

}  // namespace

void comoment_products_avx512(const double* rows, size_t row_count, size_t width,
                              double* products) {
  for (size_t panel = 0; panel < row_count; panel += kComomentPanelRows) {
    const size_t panel_end = std::min(row_count, panel + kComomentPanelRows);
    for (size_t i0 = 0; i0 < width; i0 += kTileRows) {
      for (size_t j0 = i0 / kTileCols * kTileCols; j0 < width; j0 += kTileCols) {
        tile_8x16(rows, panel, panel_end, width, i0, j0, products);
      }
    }
  }
}

}  // namespace quarn

#else

namespace quarn {
void comoment_products_avx512(const double* rows, size_t row_count, size_t width,
                              double* products) {
  comoment_products_scalar(rows, row_count, width, products);
}
}  // namespace quarn

#endif
