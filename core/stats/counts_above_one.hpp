// Which counters of a frequent-values table count more than one value, in
// one pass: the survivors of a purge whose median count is 1 (a column of
// many distinct values). Bit j of words[k] is set when counter 64k + j
// counts more than one; the number set is returned. Exact integer compares,
// so every variant (the portable one, or AVX-512 where the processor has
// it, chosen once at run time) marks the same counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn {

struct FrequentEntry;

// `words` has room for (n + 63) / 64 words.
using CountsAboveOneKernel = size_t (*)(const FrequentEntry* entries, size_t n, uint64_t* words);

size_t mark_counts_above_one_scalar(const FrequentEntry* entries, size_t n, uint64_t* words);
size_t mark_counts_above_one_avx512(const FrequentEntry* entries, size_t n, uint64_t* words);

struct CountsAboveOneVariant {
  const char* name;
  CountsAboveOneKernel kernel;
};

// The variants this processor can execute, the portable one first.
std::vector<CountsAboveOneVariant> supported_counts_above_one_kernels();

// The variant the purge uses: the last supported one, or the portable one
// under QUARN_FORCE_SCALAR; chosen on the first call.
CountsAboveOneKernel counts_above_one_kernel();

}  // namespace quarn
