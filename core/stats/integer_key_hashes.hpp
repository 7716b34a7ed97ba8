// The frequent values' hashes of a block of integers, in one pass: for each
// of xs[0..n), numbers that are all exact integers (is_exact_integer), the
// hash of its integer key (frequent_values.hpp: fmix64 of its int64 bits
// with the integers' salt). The hashes are exact integer arithmetic, so
// every variant (the portable one, or eight lanes of AVX-512 where the
// processor has them, chosen once at run time) gives the same hashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn {

using IntegerKeyHashKernel = void (*)(const double* xs, size_t n, uint64_t* hashes);

void hash_integer_keys_scalar(const double* xs, size_t n, uint64_t* hashes);
void hash_integer_keys_avx512(const double* xs, size_t n, uint64_t* hashes);

struct IntegerKeyHashVariant {
  const char* name;
  IntegerKeyHashKernel kernel;
};

// The variants this processor can execute, the portable one first.
std::vector<IntegerKeyHashVariant> supported_integer_key_hash_kernels();

// The variant the frequent values use: the last supported one, or the
// portable one under QUARN_FORCE_SCALAR; chosen on the first call.
IntegerKeyHashKernel integer_key_hash_kernel();

}  // namespace quarn
