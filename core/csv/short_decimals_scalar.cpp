/*
 * Reads short plain decimals one cell at a time, with ok[k] telling whether values[k] holds a
 * number.
 */
#include "core/csv/plain_decimal.hpp"
#include "core/csv/short_decimals.hpp"

namespace quarn {

void parse_short_decimals_scalar(const FieldView* cells, size_t n, double* values, uint8_t* ok) {
  for (size_t k = 0; k < n; ++k) {
    const FieldView cell = cells[k];
    const size_t sign = !cell.empty() && cell[0] == '-' ? 1 : 0;
    // The minus is not counted: "-12345678" has 8 bytes and goes to the parser, while "" and "-"
    // have 0 and are refused.
    const size_t bytes = cell.size() - sign;
    ok[k] = bytes >= 1 && bytes <= 8 &&
            parse_plain_decimal(cell.data(), cell.data() + cell.size(), values[k]);
  }
}

}  // namespace quarn
