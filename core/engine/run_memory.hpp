// What a CSV run will hold in memory, known before anything is allocated.
//
// Every chunk keeps a whole partial profile until the merge (a distinct
// sketch per column and, up to max_correlation_columns, a pair entry per
// column pair), and every running scanner its block scratch and pair-sum
// scratch. Wide files make
// both large, so the builder checks the estimate against a budget first and
// refuses a run that cannot fit with a clear error instead of being killed
// by the operating system halfway.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn {

// Bytes of one chunk's partial profile for `columns` columns; with_shape
// counts each column's shape summaries at their full size.
int64_t partial_profile_bytes(size_t columns, bool with_shape = false);

// Bytes of a folding thread's pair-sum scratch (the block co-moment kernel's
// block and sums) for `columns` columns; 0 when correlations are skipped.
int64_t pair_scratch_bytes(size_t columns);

// The most distinct record hashes (duplicate rows, core/stats/row_hash_set.hpp)
// each of a run's `parts` partial profiles keeps exactly: ten million (80 MB)
// by default; with a memory limit, small enough that the parts' hashes and
// a merge's copy of them stay within a quarter of it.
int64_t row_hash_budget(int64_t max_memory_bytes, int64_t parts);

// Bytes of a run whose `chunks` partial profiles are alive at once while
// `threads` scanners run.
int64_t estimate_run_bytes(size_t columns, int64_t chunks, int threads, bool with_shape = false);

}  // namespace quarn
