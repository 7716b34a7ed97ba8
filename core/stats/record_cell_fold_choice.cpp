// Run-time choice of the record cell fold kernel variant.
#include "core/platform/cpu_features.hpp"
#include "core/platform/kernel_choice.hpp"
#include "core/stats/record_cell_fold.hpp"

namespace quarn {

std::vector<RecordCellFoldVariant> supported_record_cell_fold_kernels() {
  std::vector<RecordCellFoldVariant> variants = {{"scalar", fold_record_cells_scalar}};
  if (cpu_has_avx512dq()) variants.push_back({"avx512", fold_record_cells_avx512});
  return variants;
}

RecordCellFoldKernel record_cell_fold_kernel() {
  return preferred_variant(supported_record_cell_fold_kernels()).kernel;
}

}  // namespace quarn
