#include "core/engine/run_memory.hpp"

#include <algorithm>

#include "core/stats/block_comoments.hpp"
#include "core/stats/column_accumulator.hpp"
#include "core/stats/column_shape.hpp"
#include "core/stats/column_shape_budget.hpp"
#include "core/stats/correlation.hpp"
#include "core/stats/distinct_sketch.hpp"
#include "core/stats/masked_row_pairs.hpp"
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
// its scratch per column (a block of wide records holds one record: 16
// bytes of cell, 8 of number and 1 of mask per column, plus the split
// record's fields, the pair and missing-cell lists and decided_at), plus a
// line buffer.
constexpr int64_t kBlockScratchBytes = 65536 * (16 + 8 + 1) + (2 << 20);
constexpr int64_t kScratchBytesPerColumn = 96;

// What an allocation costs beyond the bytes asked for (malloc's header and
// rounding to 16 bytes).
constexpr int64_t kAllocationOverhead = 32;

// What grows in a column, at its full size.
constexpr int64_t full_growing_bytes(bool with_shape) {
  int64_t bytes = static_cast<int64_t>(kSketchRegisters) + kAllocationOverhead;
  if (with_shape) {
    bytes += static_cast<int64_t>(kQuantileSketchMaxItems * sizeof(double) +
                                  kFrequentCapacity * sizeof(FrequentEntry) +
                                  kFrequentIndexSlots * sizeof(uint16_t)) +
             3 * kAllocationOverhead;
  }
  return bytes;
}

// The allocations a column's first value can make: the sketch's first
// table, and with the shape the quantile sketch's first items and the
// frequent values' first counters and index.
constexpr int64_t first_value_bytes(bool with_shape) {
  int64_t bytes = kSketchSparseMinSlots * sizeof(uint32_t) + kAllocationOverhead;
  if (with_shape) {
    bytes +=
        static_cast<int64_t>(kQuantileSketchFirstItems * sizeof(double) +
                             kFrequentFirstCapacity * sizeof(FrequentEntry) +
                             kFrequentSlotsPerCounter * kFrequentFirstCapacity * sizeof(uint16_t)) +
        3 * kAllocationOverhead;
  }
  return bytes;
}

// The most any further value can add: a distinct-count sketch holds at most
// kSketchBytesPerValue per value; the quantile items at most double their
// count (8 bytes each); the frequent counters at most double theirs (32
// bytes each) with eight 2-byte index slots per counter, rounded up to a
// power of two (so sixteen).
constexpr int64_t later_value_bytes(bool with_shape) {
  int64_t bytes = static_cast<int64_t>(kSketchBytesPerValue);
  if (with_shape) {
    bytes += static_cast<int64_t>(2 * sizeof(double) + 2 * sizeof(FrequentEntry) +
                                  2 * kFrequentSlotsPerCounter * 2 * sizeof(uint16_t));
  }
  return bytes;
}

}  // namespace

int64_t pair_scratch_bytes(size_t columns) {
  if (columns > max_correlation_columns) return 0;
  // The block kernel's scratch, and the incomplete records' pair sums.
  return static_cast<int64_t>(BlockComoments::scratch_bytes(columns) +
                              masked_row_pairs_bytes(columns));
}

int64_t most_values_in(int64_t data_bytes) {
  return std::max<int64_t>(0, data_bytes) / 2 + 1;
}

int64_t partial_profile_bytes(size_t columns, bool with_shape, int64_t values, int64_t parts) {
  const auto n = static_cast<int64_t>(columns);
  parts = std::max<int64_t>(parts, 1);
  const int64_t column_cells = saturating_product(parts, n);
  const size_t fixed_per_column =
      sizeof(ColumnAccumulator) + sizeof(DistinctSketch) + (with_shape ? sizeof(ColumnShape) : 0);
  int64_t growing = saturating_product(column_cells, full_growing_bytes(with_shape));
  if (values >= 0) {
    const int64_t by_values = saturating_sum(
        saturating_product(std::min(column_cells, values), first_value_bytes(with_shape)),
        saturating_product(values, later_value_bytes(with_shape)));
    growing = std::min(growing, by_values);
  }
  int64_t bytes = saturating_sum(
      saturating_product(column_cells, static_cast<int64_t>(fixed_per_column)), growing);
  if (columns <= max_correlation_columns) {
    bytes = saturating_sum(
        bytes, saturating_product(
                   parts, saturating_product(saturating_product(n, n),
                                             static_cast<int64_t>(sizeof(PairAccumulator)))));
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

int64_t estimate_run_bytes(size_t columns, int64_t chunks, int threads, bool with_shape,
                           int64_t values) {
  // The chunks share the file's values between them; the merged total holds
  // all of them once more.
  const int64_t partials =
      partial_profile_bytes(columns, with_shape, values, std::max<int64_t>(chunks, 1));
  const int64_t merged = partial_profile_bytes(columns, with_shape, values, 1);
  const int64_t per_thread = saturating_sum(
      saturating_sum(kBlockScratchBytes,
                     saturating_product(static_cast<int64_t>(columns), kScratchBytesPerColumn)),
      pair_scratch_bytes(columns));
  const int64_t scratch = saturating_product(std::max(threads, 1), per_thread);
  const int64_t result = saturating_product(static_cast<int64_t>(columns), kResultBytesPerColumn);
  return saturating_sum(saturating_sum(saturating_sum(partials, scratch), merged), result);
}

}  // namespace quarn
