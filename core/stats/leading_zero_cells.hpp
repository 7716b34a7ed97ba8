// Integer cells written with a leading zero ("00501", "-007"): codes such as
// zip codes rather than quantities. Whitespace around a cell is ignored. A
// block of integer cells counts them in one pass, which comes in
// processor-specific variants: the portable one tests a cell at a time, the
// AVX-512 one eight cells at once, reading each cell's first bytes with one
// gather. Both make the same integer tests on the same bytes, so every
// variant gives the same count; one is chosen once, at run time, from what
// the processor reports.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/csv/field_view.hpp"

namespace quarn {

// Whether `cell` is an integer written with a leading zero, for any cell.
inline bool has_leading_zero(FieldView cell) {
  const char* first = cell.data();
  const char* last = first + cell.size();
  while (first != last && (*first == ' ' || *first == '\t')) ++first;
  if (first != last && (*first == '-' || *first == '+')) ++first;
  return last - first >= 2 && first[0] == '0' && first[1] >= '0' && first[1] <= '9';
}

// has_leading_zero of a cell that gave a number and whose first four bytes
// can be read whatever its length (a cell of a block's padded text), without
// a branch on its bytes: a code column mixes cells with and without a
// leading zero at random, and each test of the first byte was a coin toss
// for the branch predictor. Only a cell that begins with whitespace, which
// no writer of numbers usually leaves, takes the loop above.
[[gnu::always_inline]] inline bool has_leading_zero_padded(FieldView cell) {
  static_assert(std::endian::native == std::endian::little, "byte i of a word is its ith byte");
  uint32_t bytes = 0;
  std::memcpy(&bytes, cell.data(), sizeof bytes);
  const auto head = static_cast<uint8_t>(bytes);
  if (head == ' ' || head == '\t') [[unlikely]]
    return has_leading_zero(cell);
  const uint32_t sign = static_cast<uint32_t>(head == '-') | static_cast<uint32_t>(head == '+');
  const uint32_t digits = bytes >> (8 * sign);
  const auto second = static_cast<uint8_t>((digits >> 8) - '0');
  return (cell.size() >= sign + 2) & ((digits & 0xFF) == '0') & (second <= 9);
}

// How many of cells[0, n) have a leading zero: has_leading_zero_padded of
// each, so each cell's first four bytes must be readable.
using LeadingZeroCellsKernel = int64_t (*)(const FieldView* cells, size_t n);

int64_t count_leading_zero_cells_scalar(const FieldView* cells, size_t n);
int64_t count_leading_zero_cells_avx512(const FieldView* cells, size_t n);

struct LeadingZeroCellsVariant {
  const char* name;
  LeadingZeroCellsKernel kernel;
};

// The variants this processor can execute, the portable one first.
std::vector<LeadingZeroCellsVariant> supported_leading_zero_cells_kernels();

// The last supported variant, or the portable one under QUARN_FORCE_SCALAR.
LeadingZeroCellsKernel leading_zero_cells_kernel();

}  // namespace quarn
