#include "core/stats/row_hash_set.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace quarn {

namespace {

// Merges the sorted distinct `extra` into the sorted distinct `set`.
void merge_sorted_unique(std::vector<uint64_t>& set, const std::vector<uint64_t>& extra) {
  if (extra.empty()) return;
  std::vector<uint64_t> merged;
  merged.reserve(set.size() + extra.size());
  std::set_union(set.begin(), set.end(), extra.begin(), extra.end(), std::back_inserter(merged));
  set.swap(merged);
}

}  // namespace

RowHashSet::RowHashSet(const RowHashSet& other)
    : sorted(other.sorted),
      pending(other.pending),
      sketch(other.sketch ? std::make_unique<DistinctSketch>(*other.sketch)
                          : std::make_unique<DistinctSketch>()),
      rows(other.rows),
      budget(other.budget),
      over_budget(other.over_budget) {}

RowHashSet& RowHashSet::operator=(const RowHashSet& other) {
  if (this != &other) *this = RowHashSet(other);
  return *this;
}

void RowHashSet::settle() {
  if (over_budget) {
    pending.clear();
    return;
  }
  if (pending.empty()) return;
  std::sort(pending.begin(), pending.end());
  pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
  merge_sorted_unique(sorted, pending);
  pending.clear();
  if (static_cast<int64_t>(sorted.size()) > budget) {
    over_budget = true;
    std::vector<uint64_t>().swap(sorted);
    std::vector<uint64_t>().swap(pending);
  }
}

void RowHashSet::merge_from(const RowHashSet& other) {
  rows += other.rows;
  sketch->merge_from(*other.sketch);
  budget = std::min(budget, other.budget);
  if (other.over_budget) over_budget = true;
  if (over_budget) {
    std::vector<uint64_t>().swap(sorted);
    std::vector<uint64_t>().swap(pending);
    return;
  }
  // The other side's hashes join the pending ones: a run merges many small
  // parts into one large set, and sorting them in only once the pending
  // hashes are as many as the set keeps that O(n log n) over the run.
  pending.insert(pending.end(), other.pending.begin(), other.pending.end());
  pending.insert(pending.end(), other.sorted.begin(), other.sorted.end());
  if (pending.size() >= kSettleAtLeast && pending.size() >= sorted.size()) settle();
}

DuplicateRows RowHashSet::duplicates() const {
  DuplicateRows result;
  if (!over_budget) {
    // Counting pending hashes without sorting the set in place: a copy of
    // the (small) pending part, as settle() would do.
    std::vector<uint64_t> extra = pending;
    std::sort(extra.begin(), extra.end());
    extra.erase(std::unique(extra.begin(), extra.end()), extra.end());
    int64_t distinct = static_cast<int64_t>(sorted.size());
    for (const uint64_t h : extra) {
      distinct += std::binary_search(sorted.begin(), sorted.end(), h) ? 0 : 1;
    }
    result.count = rows - distinct;
    return result;
  }
  const double distinct =
      std::clamp(sketch->estimate(), rows > 0 ? 1.0 : 0.0, static_cast<double>(rows));
  result.estimated = true;
  result.count = rows - static_cast<int64_t>(std::llround(distinct));
  result.error = static_cast<int64_t>(
      std::ceil(2.0 * 1.04 / std::sqrt(static_cast<double>(kSketchRegisters)) * distinct));
  return result;
}

void RowHashSet::clear() {
  sorted.clear();
  pending.clear();
  // A moved-from set has no sketch left.
  if (sketch) {
    *sketch = DistinctSketch();
  } else {
    sketch = std::make_unique<DistinctSketch>();
  }
  rows = 0;
  over_budget = false;
}

}  // namespace quarn
