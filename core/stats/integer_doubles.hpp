// A run of int64 values as doubles, each rounded as static_cast<double>
// rounds it (to nearest, ties to even), for the pair sums of an integer
// column (ArrowProfiler::fold_pairs). The baseline instruction set converts
// one value at a time; AVX-512DQ converts eight. Every variant gives the
// same doubles; one is chosen once, at run time, from what the processor
// reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn {

// out[k] = static_cast<double>(vs[k]) for k < n.
using IntegerDoublesKernel = void (*)(const int64_t* vs, size_t n, double* out);

void integer_doubles_scalar(const int64_t* vs, size_t n, double* out);
void integer_doubles_avx512(const int64_t* vs, size_t n, double* out);

struct IntegerDoublesVariant {
  const char* name;
  IntegerDoublesKernel kernel;
};

// The variants this processor can execute, scalar first.
std::vector<IntegerDoublesVariant> supported_integer_doubles_kernels();

// The last supported variant, or the scalar one under QUARN_FORCE_SCALAR.
IntegerDoublesKernel integer_doubles_kernel();

}  // namespace quarn
