// The offsets of the set bits of a run of 64-bit masks, written to an array
// in one pass: block k's bit i is offset 64 k + i. A splitter that knows how
// many fields a record should hold reads its field ends from this array by
// index, with no bit step and no branch per field.
//
// Every variant gives exactly the scalar one's offsets; one is chosen once,
// at run time, from what the processor reports (QUARN_FORCE_SCALAR=1 picks
// the scalar one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn {

// A variant may write this many entries past the last offset it reports, so
// the caller's array needs that much room beyond the number of set bits.
inline constexpr size_t kBitPositionsSlack = 64;

// Writes the offsets of the set bits of words[0], words[stride],
// words[2 stride], ... (count words; word k covers offsets [64 k, 64 k + 64))
// to `out` in rising order and returns how many there are. The stride lets
// one mask of an array of records be read in place. Offsets are 32 bits:
// the caller keeps count * 64 below 2^32.
using BitPositionsKernel = size_t (*)(const uint64_t* words, size_t stride, size_t count,
                                      uint32_t* out);

size_t bit_positions_scalar(const uint64_t* words, size_t stride, size_t count, uint32_t* out);
size_t bit_positions_bmi(const uint64_t* words, size_t stride, size_t count, uint32_t* out);
size_t bit_positions_avx512(const uint64_t* words, size_t stride, size_t count, uint32_t* out);

struct BitPositionsVariant {
  const char* name;
  BitPositionsKernel kernel;
};

// The variants this processor runs, scalar first.
std::vector<BitPositionsVariant> supported_bit_positions_kernels();

// The widest variant, unless QUARN_FORCE_SCALAR starts with "1" (read on
// every call).
BitPositionsKernel bit_positions_kernel();

}  // namespace quarn
