// The plain decimals of at most eight bytes after the sign (42, -7, 12.6223,
// -0.5), nearly every cell of a numeric file, read for a whole column of a
// block at once: where the processor has AVX-512, eight cells to a vector,
// their digits checked, the point removed and the digits combined in vector
// lanes, where a cell at a time took some seventy instructions.
//
// A cell of this form gives the double parse_plain_decimal gives (its digits
// make an exact whole number below 10^8, and one IEEE division by an exact
// power of ten rounds it correctly), in every variant, to the bit. Any other
// cell, empty ones included, is left to the general rules. A variant is
// chosen once, at run time, from what the processor reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/csv/field_view.hpp"

namespace quarn {

// For every k < n: ok[k] = 1 and values[k] = the cell's number when
// cells[k] is a plain decimal (parse_plain_decimal's form) of at most eight
// bytes after an optional '-'; ok[k] = 0 otherwise, and values[k] may hold anything.
// Every non-empty cell must be followed by kPlainDecimalPadding readable
// bytes (plain_decimal.hpp); an empty cell is never read.
using ShortDecimalKernel = void (*)(const FieldView* cells, size_t n, double* values, uint8_t* ok);

void parse_short_decimals_scalar(const FieldView* cells, size_t n, double* values, uint8_t* ok);
void parse_short_decimals_avx512(const FieldView* cells, size_t n, double* values, uint8_t* ok);

struct ShortDecimalVariant {
  const char* name;
  ShortDecimalKernel kernel;
};

// The variants this processor can execute, the portable one first.
std::vector<ShortDecimalVariant> supported_short_decimal_kernels();

// The last supported variant, or the portable one under QUARN_FORCE_SCALAR.
ShortDecimalKernel short_decimal_kernel();

}  // namespace quarn
