// Merging a compaction's promoted items into the level above, and the
// levels of two sketches into one: the other part of a sketch's cost that
// comes in processor-specific variants (the lowest level's sort is the
// first, level_sort.hpp).
//
// Both runs are sorted by the doubles' order, and on equal doubles the
// first run's items come first. Equal doubles are the same bits except
// -0.0 and 0.0, so that rule decides only where the two zeros go. Every
// variant gives exactly the scalar one's result: a wide variant merges the
// keys of level_sort_key, whose order agrees with that rule whenever no
// -0.0 is among the items, and hands runs that hold one to the scalar
// variant. A variant is chosen once, at run time, from what the processor
// reports.
#pragma once

#include <cstdint>
#include <vector>

namespace quarn {

// Room beyond the two runs' lengths that a merge's scratch must have.
inline constexpr uint32_t kLevelMergeSlack = 4;

// Merges a[0, na) and b[0, nb) into out[0, na + nb). `out` may be `a`
// itself (a compaction merges into the level above in place), not b;
// `scratch` holds na + nb + kLevelMergeSlack doubles and overlaps none of
// them.
using LevelMergeKernel = void (*)(const double* a, uint32_t na, const double* b, uint32_t nb,
                                  double* out, double* scratch);

void merge_levels_scalar(const double* a, uint32_t na, const double* b, uint32_t nb, double* out,
                         double* scratch);
void merge_levels_avx512(const double* a, uint32_t na, const double* b, uint32_t nb, double* out,
                         double* scratch);

struct LevelMergeVariant {
  const char* name;
  LevelMergeKernel kernel;
};

// The widest variant the processor runs, unless the environment variable
// QUARN_FORCE_SCALAR starts with "1" (read on every call).
LevelMergeKernel select_level_merge_kernel();

// The variants this processor can execute, scalar first; for tests and
// benchmarks that run each one explicitly.
std::vector<LevelMergeVariant> supported_level_merge_kernels();

}  // namespace quarn
