#include "core/stats/record_cell_fold.hpp"
#include "core/stats/row_hash.hpp"

namespace quarn {

// Without a branch on the cell: in a column with gaps whether a cell is
// missing is a coin toss.
void fold_record_cells_scalar(const uint8_t* given, size_t n, const uint64_t* given_hashes,
                              RecordCellColumn column, uint64_t* hashes, uint64_t* patterns,
                              uint32_t* missing) {
  size_t k = 0;
  for (size_t r = 0; r < n; ++r) {
    const bool present = given[r] != 0;
    hashes[r] = fold_cell_hash(hashes[r], present ? given_hashes[k] : kMissingCellHash);
    if (column.wide) {
      patterns[r] = present ? patterns[r] : fold_cell_hash(patterns[r], column.column_key);
    } else {
      patterns[r] |= present ? 0 : column.bit;
    }
    missing[r] += present ? 0 : 1;
    k += present ? 1 : 0;
  }
}

}  // namespace quarn
