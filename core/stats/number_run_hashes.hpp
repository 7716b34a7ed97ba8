// The hashes of a run of float64 numbers (or of int64 ones), in one pass: each value's
// hash_number (distinct_sketch.hpp), kept for the distinct sketch when the
// value is finite, and folded into its record's running hash
// (fold_cell_hash, row_hash.hpp) unless it is NaN, which the record counts
// as missing. The hashes are exact integer arithmetic, so every variant (the
// portable one, or eight lanes of AVX-512 where the processor has them,
// chosen once at run time) gives the same hashes and records to the bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn {

// Writes the hashes of the finite values of xs[0..n), in order, to
// finite_hashes (room for n) and returns how many there are. When records is
// not null, records[k] takes the hash of xs[k] for every xs[k] that is not
// NaN; the records of NaN values are left as they were, for the caller to
// count as missing.
using NumberRunHashKernel = size_t (*)(const double* xs, size_t n, uint64_t* finite_hashes,
                                       uint64_t* records);

size_t hash_number_run_scalar(const double* xs, size_t n, uint64_t* finite_hashes,
                              uint64_t* records);
size_t hash_number_run_avx512(const double* xs, size_t n, uint64_t* finite_hashes,
                              uint64_t* records);

// The same for a run of int64 values, which are all present and finite:
// writes each value as a double to values, each hash_integer to hashes, and
// when records is not null folds each hash into records[k].
using IntegerRunHashKernel = void (*)(const int64_t* vs, size_t n, double* values, uint64_t* hashes,
                                      uint64_t* records);

void hash_integer_run_scalar(const int64_t* vs, size_t n, double* values, uint64_t* hashes,
                             uint64_t* records);
void hash_integer_run_avx512(const int64_t* vs, size_t n, double* values, uint64_t* hashes,
                             uint64_t* records);

struct NumberRunHashVariant {
  const char* name;
  NumberRunHashKernel kernel;
  IntegerRunHashKernel integer_kernel;
};

// The variants this processor can execute, the portable one first.
std::vector<NumberRunHashVariant> supported_number_run_hash_kernels();

// The variant the Arrow road uses: the last supported one, or the portable
// one under QUARN_FORCE_SCALAR; chosen on the first call.
NumberRunHashKernel number_run_hash_kernel();
IntegerRunHashKernel integer_run_hash_kernel();

}  // namespace quarn
