#include "core/engine/run_memory.hpp"

#include <algorithm>

#include "core/stats/column_accumulator.hpp"
#include "core/stats/correlation.hpp"
#include "core/stats/distinct_sketch.hpp"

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

int64_t partial_profile_bytes(size_t columns) {
  const auto n = static_cast<int64_t>(columns);
  int64_t bytes = saturating_product(
      n, static_cast<int64_t>(sizeof(ColumnAccumulator) + sizeof(DistinctSketch)));
  if (columns <= max_correlation_columns) {
    bytes =
        saturating_sum(bytes, saturating_product(saturating_product(n, n),
                                                 static_cast<int64_t>(sizeof(PairAccumulator))));
  }
  return bytes;
}

int64_t estimate_run_bytes(size_t columns, int64_t chunks, int threads) {
  const int64_t partials =
      saturating_product(std::max<int64_t>(chunks, 1), partial_profile_bytes(columns));
  const int64_t scratch = saturating_product(
      std::max(threads, 1),
      saturating_sum(kBlockScratchBytes,
                     saturating_product(static_cast<int64_t>(columns), kScratchBytesPerColumn)));
  // The merged total is one more partial profile.
  return saturating_sum(saturating_sum(partials, scratch), partial_profile_bytes(columns));
}

}  // namespace quarn
