// Sums of products of every pair of columns of a dense block of rows: the
// inner loop of the pair co-moments (block_comoments.hpp), and the one part
// of them that comes in processor-specific variants.
//
// Every output element is one chain of fused multiply-adds over the rows in
// their order, p = fma(x_ri, x_rj, p) for r = 0, 1, ..., starting from the
// value it held on entry. The variants differ only in how many chains run
// side by side (register tiles of several columns by several columns) and in
// walking the rows in panels that stay in cache; no chain is reordered or
// split, so every variant gives exactly the scalar kernel's sums. A variant is
// chosen once, at run time, from what the processor reports, never from the
// compiler flags of the build machine.
#pragma once

#include <cstddef>
#include <vector>

namespace quarn {

// The block's row width (columns plus zero padding) is a multiple of this, so
// that every variant's tiles cover it without edge cases.
inline constexpr size_t kComomentWidthMultiple = 16;

// Rows per panel: a panel of a few hundred columns stays in the second-level
// cache while every tile of the triangle walks it.
inline constexpr size_t kComomentPanelRows = 64;

inline constexpr size_t padded_comoment_width(size_t columns) {
  return (columns + kComomentWidthMultiple - 1) / kComomentWidthMultiple * kComomentWidthMultiple;
}

// `rows` holds row_count rows of `width` values each, row after row; width is
// a multiple of kComomentWidthMultiple. For every i <= j < width,
// products[i * width + j] continues its chain over the rows. Elements below
// the diagonal may be touched and hold nothing meaningful.
using ComomentKernel = void (*)(const double* rows, size_t row_count, size_t width,
                                double* products);

void comoment_products_scalar(const double* rows, size_t row_count, size_t width, double* products);
void comoment_products_avx2(const double* rows, size_t row_count, size_t width, double* products);
void comoment_products_avx512(const double* rows, size_t row_count, size_t width, double* products);

struct ComomentKernelVariant {
  const char* name;
  ComomentKernel kernel;
};

// The widest variant the processor runs, unless the environment variable
// QUARN_FORCE_SCALAR starts with "1" (read on every call).
ComomentKernel select_comoment_kernel();

// The variants this processor can execute, scalar first; for tests and
// benchmarks that run each one explicitly.
std::vector<ComomentKernelVariant> supported_comoment_kernels();

}  // namespace quarn
