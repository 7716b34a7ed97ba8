// What the shape of a numeric column counts over a block of its numbers, in
// one pass: zeros, negatives, infinities, NaN and numbers with a fraction.
// The counts are exact integers, so every variant (the two lanes of every
// x86-64 processor, or eight lanes of AVX-512 where the processor has them,
// chosen once at run time) gives the same counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn {

struct NumberBlockCounts {
  int64_t zeros = 0;
  int64_t negatives = 0;  // finite and below zero
  int64_t positive_infinities = 0;
  int64_t negative_infinities = 0;
  int64_t not_a_number = 0;
  // Finite numbers that are not exact integers (is_exact_integer: below
  // 2^53 in magnitude and without a fraction).
  int64_t fractional = 0;
};

using NumberCountKernel = NumberBlockCounts (*)(const double* xs, size_t n);

// Adds the counts of xs[from..n), one value at a time: the tail every
// variant leaves past its last full step.
void count_numbers_one_by_one(const double* xs, size_t from, size_t n, NumberBlockCounts& counts);

NumberBlockCounts count_block_numbers_scalar(const double* xs, size_t n);
NumberBlockCounts count_block_numbers_avx512(const double* xs, size_t n);

struct NumberCountVariant {
  const char* name;
  NumberCountKernel kernel;
};

// The variants this processor can execute, the portable one first.
std::vector<NumberCountVariant> supported_number_count_kernels();

// The variant the shapes use: the last supported one, or the portable one
// under QUARN_FORCE_SCALAR; chosen on the first call.
NumberCountKernel number_count_kernel();

inline NumberBlockCounts count_block_numbers(const double* xs, size_t n) {
  static const NumberCountKernel kernel = number_count_kernel();
  return kernel(xs, n);
}

}  // namespace quarn
