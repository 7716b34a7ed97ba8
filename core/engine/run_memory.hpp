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

// The most values (present cells) a CSV of `data_bytes` bytes after its
// header can hold: a present cell takes at least one byte, and every cell
// but the file's last is followed by a delimiter or a line end.
int64_t most_values_in(int64_t data_bytes);

// Bytes of `parts` partial profiles of `columns` columns that together hold
// at most `values` values (-1: unknown); with_shape counts each column's
// shape summaries.
//
// A column's sketches and summaries start empty and grow with what they
// hold, up to their full size (distinct_sketch.hpp, quantile_sketch.hpp,
// frequent_values.hpp). So the bound is the fixed records of every column
// plus, for what grows, the smaller of
//   every column of every part at full size, and
//   the first value's allocations for each column that can get one (at
//   most min(parts x columns, values) of them) plus the most any further
//   value can add, times the values.
// A wide file of few rows then costs what its cells hold, not what its
// columns could hold.
int64_t partial_profile_bytes(size_t columns, bool with_shape = false, int64_t values = -1,
                              int64_t parts = 1);

// Bytes of a folding thread's pair-sum scratch (the block co-moment kernel's
// block and sums) for `columns` columns; 0 when correlations are skipped.
int64_t pair_scratch_bytes(size_t columns);

// The most distinct record hashes (duplicate rows, core/stats/row_hash_set.hpp)
// each of a run's `parts` partial profiles keeps exactly: ten million (160 MB)
// by default; with a memory limit, small enough that the parts' hashes and
// a merge's copy of them stay within a quarter of it.
int64_t row_hash_budget(int64_t max_memory_bytes, int64_t parts);

// The profile a run hands back, per column, beside the run's merged state:
// the column names and the per-column slots of its records, which are built
// from the state only when read (about 160 bytes a column measured through
// quarn.profile on files of a million columns and one row, full or empty).
inline constexpr int64_t kResultBytesPerColumn = 512;

// Bytes of a run whose `chunks` partial profiles are alive at once while
// `threads` scanners run, over a file holding at most `values` values (-1:
// unknown, every column counted at full size), and of the profile it hands
// back.
int64_t estimate_run_bytes(size_t columns, int64_t chunks, int threads, bool with_shape = false,
                           int64_t values = -1);

}  // namespace quarn
