// One column's cells of a block folded into its records' running state
// (row_hash.hpp, missing_patterns.hpp): a cell that gave a value folds its
// hash into the record's hash; a missing one folds the missing-cell hash,
// marks the column in the record's pattern (a bit of a narrow table's mask,
// or a term of a wide table's pattern hash) and counts one more missing
// cell. The state is exact integer arithmetic, so every variant (the
// portable one, or eight records to a vector where the processor has
// AVX-512, chosen once at run time) gives the same state to the bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn {

// What a record's state takes from one column.
struct RecordCellColumn {
  uint64_t bit = 0;         // the column's bit in a narrow table's mask
  uint64_t column_key = 0;  // the column's term in a wide table's pattern hash
  bool wide = false;
};

// For every r < n: given[r] (0 or 1) tells whether record r's cell gave a
// value; the hashes of the cells that did are given_hashes[0..), in record
// order. Updates hashes[r], patterns[r] and missing[r].
using RecordCellFoldKernel = void (*)(const uint8_t* given, size_t n, const uint64_t* given_hashes,
                                      RecordCellColumn column, uint64_t* hashes, uint64_t* patterns,
                                      uint32_t* missing);

void fold_record_cells_scalar(const uint8_t* given, size_t n, const uint64_t* given_hashes,
                              RecordCellColumn column, uint64_t* hashes, uint64_t* patterns,
                              uint32_t* missing);
void fold_record_cells_avx512(const uint8_t* given, size_t n, const uint64_t* given_hashes,
                              RecordCellColumn column, uint64_t* hashes, uint64_t* patterns,
                              uint32_t* missing);

struct RecordCellFoldVariant {
  const char* name;
  RecordCellFoldKernel kernel;
};

// The variants this processor can execute, the portable one first.
std::vector<RecordCellFoldVariant> supported_record_cell_fold_kernels();

// The last supported variant, or the portable one under QUARN_FORCE_SCALAR.
RecordCellFoldKernel record_cell_fold_kernel();

}  // namespace quarn
