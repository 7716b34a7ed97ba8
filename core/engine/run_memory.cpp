#include "core/engine/run_memory.hpp"

#include <algorithm>

#include "core/stats/block_comoments.hpp"
#include "core/stats/column_accumulator.hpp"
#include "core/stats/column_shape_budget.hpp"
#include "core/stats/correlation.hpp"
#include "core/stats/distinct_sketch.hpp"
#include "core/stats/row_hash_set.hpp"

namespace quarn {

namespace {

// Saturating arithmetic: an absurd column count must give an absurd
// estimate, never a wrapped small one.
int64_t saturating_product(int64_t a, int64_t b) {
  if (a <= 0 || b <= 0) return 0;
  if (a > INT64_MAX / b) return INT64_MAX;
  return a * b;
}

int64_t saturating_sum(int64_t a, int64_t b) {
  return a > INT64_MAX - b ? INT64_MAX : a + b;
}

// A scanner's block of cells, numbers and masks (see chunk_scanner.cpp),
// its scratch per column, plus a line buffer.
constexpr int64_t kBlockScratchBytes = 65536 * (16 + 8 + 1) + (2 << 20);
constexpr int64_t kScratchBytesPerColumn = 64;

}  // namespace

int64_t pair_scratch_bytes(size_t columns) {
  if (columns > max_correlation_columns) return 0;
  return static_cast<int64_t>(BlockComoments::scratch_bytes(columns));
}

int64_t partial_profile_bytes(size_t columns, bool with_shape) {
  const auto n = static_cast<int64_t>(columns);
  const size_t per_column = sizeof(ColumnAccumulator) + sizeof(DistinctSketch) +
                            (with_shape ? kColumnShapeBytes : size_t{0});
  int64_t bytes = saturating_product(n, static_cast<int64_t>(per_column));
  if (columns <= max_correlation_columns) {
    bytes =
        saturating_sum(bytes, saturating_product(saturating_product(n, n),
                                                 static_cast<int64_t>(sizeof(PairAccumulator))));
  }
  return bytes;
}

int64_t row_hash_budget(int64_t max_memory_bytes, int64_t parts) {
  if (max_memory_bytes <= 0) return kDefaultRowHashBudget;
  // 16 bytes per record (hash, count, locator), and at the peak of a settle
  // the set, its pending rows (at most half as many) and the union being
  // built: three times that (row_hash_set.hpp).
  constexpr int64_t kBytesPerHash = 3 * static_cast<int64_t>(sizeof(HashedRow));
  const int64_t share = max_memory_bytes / 4 / std::max<int64_t>(parts, 1) / kBytesPerHash;
  return std::clamp<int64_t>(share, 1, kDefaultRowHashBudget);
}

int64_t estimate_run_bytes(size_t columns, int64_t chunks, int threads, bool with_shape) {
  const int64_t one_partial = partial_profile_bytes(columns, with_shape);
  const int64_t partials = saturating_product(std::max<int64_t>(chunks, 1), one_partial);
  const int64_t per_thread = saturating_sum(
      saturating_sum(kBlockScratchBytes,
                     saturating_product(static_cast<int64_t>(columns), kScratchBytesPerColumn)),
      pair_scratch_bytes(columns));
  const int64_t scratch = saturating_product(std::max(threads, 1), per_thread);
  // The merged total is one more partial profile.
  return saturating_sum(saturating_sum(partials, scratch), one_partial);
}

}  // namespace quarn
