// The portable count of leading-zero cells: one cell at a time.
#include "core/stats/leading_zero_cells.hpp"

namespace quarn {

int64_t count_leading_zero_cells_scalar(const FieldView* cells, size_t n) {
  int64_t found = 0;
  for (size_t i = 0; i < n; ++i) found += has_leading_zero_padded(cells[i]) ? 1 : 0;
  return found;
}

}  // namespace quarn
