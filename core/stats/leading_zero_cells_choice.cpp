// Run-time choice of the leading-zero cells kernel variant.
#include <cstring>

#include "core/platform/cpu_features.hpp"
#include "core/platform/kernel_choice.hpp"
#include "core/stats/leading_zero_cells.hpp"

namespace quarn {

namespace {

// The AVX-512 variant reads a cell's length and address as words 0 and 1
// of its view, the layout of the standard library this was written for;
// any other layout keeps the portable variant.
bool views_are_length_then_address() {
  static const char text[] = "00501";
  const FieldView view(text, 3);
  uint64_t words[2];
  static_assert(sizeof(FieldView) == sizeof words);
  std::memcpy(words, &view, sizeof words);
  return words[0] == 3 && words[1] == reinterpret_cast<uintptr_t>(text);
}

}  // namespace

std::vector<LeadingZeroCellsVariant> supported_leading_zero_cells_kernels() {
  std::vector<LeadingZeroCellsVariant> variants = {{"scalar", count_leading_zero_cells_scalar}};
  if (cpu_has_avx512f() && views_are_length_then_address()) {
    variants.push_back({"avx512", count_leading_zero_cells_avx512});
  }
  return variants;
}

LeadingZeroCellsKernel leading_zero_cells_kernel() {
  return preferred_variant(supported_leading_zero_cells_kernels()).kernel;
}

}  // namespace quarn
