// Duplicate rows: the set of whole-record hashes seen over some rows.
//
// Every record is reduced to one 64-bit hash (row_hash.hpp). While the rows
// have at most `budget` distinct hashes the set keeps them all, sorted, and
// the duplicate count (rows equal to an earlier row) is exact:
//     duplicates = rows - distinct hashes
// barring a 64-bit collision (about n^2 / 2^65: 3e-6 for ten million rows).
// Sets of other row ranges merge by taking each other's hashes, sorted in
// with linear merges, so rows that repeat across chunks count exactly as
// within one.
//
// Beyond the budget the hashes are dropped and the count becomes an
// estimate from a HyperLogLog sketch of the same hashes, which every set
// feeds from its first row on: rows - estimated distinct rows, reported with
// an error of two standard errors of that estimate (2 * 1.04 / sqrt(2^14) of
// the distinct count, about 1.6%).
//
// Memory: 8 bytes per distinct row while exact (the default budget of ten
// million distinct rows is 80 MB), plus at most 16 KiB of sketch. Adding a row
// appends to a pending buffer; the buffer is sorted into the set once it is
// as large as the set, so the cost stays O(n log n) over a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/stats/distinct_sketch.hpp"

namespace quarn {

inline constexpr int64_t kDefaultRowHashBudget = 10'000'000;

struct DuplicateRows {
  int64_t count = 0;
  bool estimated = false;
  int64_t error = 0;  // the true count is within count +- error (0 when exact)
};

struct RowHashSet {
  // Sorted, distinct; empty once the budget was passed.
  std::vector<uint64_t> sorted;
  // Hashes added since the last settle, in no order.
  std::vector<uint64_t> pending;
  // On the heap so that moving a partial profile stays cheap; a moved-from
  // set is only cleared or assigned to.
  std::unique_ptr<DistinctSketch> sketch = std::make_unique<DistinctSketch>();
  int64_t rows = 0;
  int64_t budget = kDefaultRowHashBudget;
  bool over_budget = false;

  RowHashSet() = default;
  RowHashSet(const RowHashSet& other);
  RowHashSet& operator=(const RowHashSet& other);
  RowHashSet(RowHashSet&&) noexcept = default;
  RowHashSet& operator=(RowHashSet&&) noexcept = default;

  void add(uint64_t hash) {
    ++rows;
    sketch->add_hash(hash);
    if (over_budget) return;
    pending.push_back(hash);
    if (pending.size() >= kSettleAtLeast && pending.size() >= sorted.size()) settle();
  }
  // Sorts the pending hashes into the set, dropping it when it outgrows the
  // budget.
  void settle();
  // Folds in the set of other rows (order does not matter for a set).
  void merge_from(const RowHashSet& other);
  DuplicateRows duplicates() const;
  void clear();

  static constexpr size_t kSettleAtLeast = size_t{1} << 16;
};

}  // namespace quarn
