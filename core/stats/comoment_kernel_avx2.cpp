// Tiles of 4 columns by 8 columns: per row, two loads of the later columns,
// four broadcasts of the earlier ones and eight fused multiply-adds into
// accumulators that stay in registers for a whole panel of rows. Compiled
// for AVX2 and FMA per function; only called after the processor reported
// both.
#include "core/stats/comoment_kernel.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>

namespace quarn {

namespace {

constexpr size_t kTileRows = 4;
constexpr size_t kTileCols = 8;

__attribute__((target("avx2,fma"))) void tile_4x8(const double* rows, size_t first_row,
                                                  size_t end_row, size_t width, size_t i0,
                                                  size_t j0, double* products) {
  double* out = products + i0 * width + j0;
  __m256d c00 = _mm256_loadu_pd(out);
  __m256d c01 = _mm256_loadu_pd(out + 4);
  __m256d c10 = _mm256_loadu_pd(out + width);
  __m256d c11 = _mm256_loadu_pd(out + width + 4);
  __m256d c20 = _mm256_loadu_pd(out + 2 * width);
  __m256d c21 = _mm256_loadu_pd(out + 2 * width + 4);
  __m256d c30 = _mm256_loadu_pd(out + 3 * width);
  __m256d c31 = _mm256_loadu_pd(out + 3 * width + 4);
  for (size_t r = first_row; r < end_row; ++r) {
    const double* row = rows + r * width;
    const __m256d y0 = _mm256_loadu_pd(row + j0);
    const __m256d y1 = _mm256_loadu_pd(row + j0 + 4);
    __m256d x = _mm256_broadcast_sd(row + i0);
    c00 = _mm256_fmadd_pd(x, y0, c00);
    c01 = _mm256_fmadd_pd(x, y1, c01);
    x = _mm256_broadcast_sd(row + i0 + 1);
    c10 = _mm256_fmadd_pd(x, y0, c10);
    c11 = _mm256_fmadd_pd(x, y1, c11);
    x = _mm256_broadcast_sd(row + i0 + 2);
    c20 = _mm256_fmadd_pd(x, y0, c20);
    c21 = _mm256_fmadd_pd(x, y1, c21);
    x = _mm256_broadcast_sd(row + i0 + 3);
    c30 = _mm256_fmadd_pd(x, y0, c30);
    c31 = _mm256_fmadd_pd(x, y1, c31);
  }
  _mm256_storeu_pd(out, c00);
  _mm256_storeu_pd(out + 4, c01);
  _mm256_storeu_pd(out + width, c10);
  _mm256_storeu_pd(out + width + 4, c11);
  _mm256_storeu_pd(out + 2 * width, c20);
  _mm256_storeu_pd(out + 2 * width + 4, c21);
  _mm256_storeu_pd(out + 3 * width, c30);
  _mm256_storeu_pd(out + 3 * width + 4, c31);
}

}  // namespace

void comoment_products_avx2(const double* rows, size_t row_count, size_t width, double* products) {
  for (size_t panel = 0; panel < row_count; panel += kComomentPanelRows) {
    const size_t panel_end = std::min(row_count, panel + kComomentPanelRows);
    for (size_t i0 = 0; i0 < width; i0 += kTileRows) {
      // The first tile that reaches the diagonal; tiles left of it hold only
      // elements below it.
      for (size_t j0 = i0 / kTileCols * kTileCols; j0 < width; j0 += kTileCols) {
        tile_4x8(rows, panel, panel_end, width, i0, j0, products);
      }
    }
  }
}

}  // namespace quarn

#else

namespace quarn {
void comoment_products_avx2(const double* rows, size_t row_count, size_t width, double* products) {
  comoment_products_scalar(rows, row_count, width, products);
}
}  // namespace quarn

#endif
