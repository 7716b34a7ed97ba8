// The whole mergeable state of a profiling run over some rows.
//
// Every producer (a CSV chunk scanner, the Arrow profiler, later a worker on
// another machine) folds its rows into one PartialProfile and nothing else.
// Partial profiles of consecutive row ranges merge in source order, and one
// function (assemble_profile, profile_assembly.hpp) turns the merged state
// into the DatasetProfile that every road returns. A PartialProfile belongs
// to one thread at a time; it holds no names, no paths and no pointers, so it
// can be copied, moved between threads and merged freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/stats/column_accumulator.hpp"
#include "core/stats/column_shape.hpp"
#include "core/stats/correlation.hpp"
#include "core/stats/distinct_sketch.hpp"
#include "core/stats/missing_patterns.hpp"
#include "core/stats/row_hash_set.hpp"

namespace quarn {

struct PartialProfile {
  // Per column, in source order. An accumulator's type_code is the type its
  // cells were read with: Unknown while only missing cells were seen.
  std::vector<ColumnAccumulator> accumulators;
  std::vector<DistinctSketch> sketches;
  // Pair state of every column pair; empty when correlations are skipped.
  PairTable pairs;
  // Per column, the shape summaries; empty when the run keeps no shape
  // (kevrola_core's runs and quarn's minimal profiles).
  std::vector<ColumnShape> shapes;
  // Whole-record state: the record hashes (duplicate rows) and the missing
  // cell patterns. The runs keep it with the shape (quarn's full profiles);
  // false after loading a profile saved without it, or merging one in.
  bool has_rows = false;
  RowHashSet row_hashes;
  MissingPatterns missing_patterns;
  int64_t rows = 0;

  size_t column_count() const { return accumulators.size(); }
  bool has_pairs() const { return !pairs.empty(); }
  bool has_shapes() const { return !shapes.empty(); }
};

// Fresh state for `columns` columns, reusing the storage `partial` has.
// with_rows: the producer feeds every record to the whole-record state.
void reset_partial_profile(PartialProfile& partial, size_t columns, bool with_pairs,
                           bool with_shapes = false, bool with_rows = false);

// Folds in the state of the rows that follow `into`'s rows in the source.
// An empty side is handled first: merging into a profile with no columns
// takes `later` as it is. The whole-record state survives only when both
// sides hold it (a merged count must cover every row). Throws std::invalid_argument when both sides
// have columns but their shapes differ (column count, pair state, shape state).
void merge_partial_profile(PartialProfile& into, const PartialProfile& later);
// The same for a profile that is not needed afterwards: its buffers (the
// whole profile, when `into` is empty) are taken instead of copied, and
// `later` is left valid but unspecified.
void merge_partial_profile(PartialProfile& into, PartialProfile&& later);

}  // namespace quarn
