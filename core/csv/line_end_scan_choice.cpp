// Run-time choice of the line-end scan variant.
#include "core/csv/line_end_scan.hpp"
#include "core/platform/cpu_features.hpp"
#include "core/platform/kernel_choice.hpp"

namespace quarn {

LineEndScan select_line_end_scan() {
  return preferred_variant(supported_line_end_scans()).scan;
}

std::vector<LineEndScanVariant> supported_line_end_scans() {
  // Scalar needs no processor feature, so the list is never empty and select_line_end_scan always
  // has an entry to return.
  std::vector<LineEndScanVariant> variants = {{"scalar", find_line_end_or_nul_scalar}};
  // Listed only after its check: executing unsupported vector instructions would kill the process.
  if (cpu_has_avx2()) variants.push_back({"avx2", find_line_end_or_nul_avx2});
  if (cpu_has_avx512bw()) variants.push_back({"avx512", find_line_end_or_nul_avx512});
  return variants;
}

}  // namespace quarn
