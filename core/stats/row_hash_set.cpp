#include "core/stats/row_hash_set.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace quarn {

namespace {

// A lambda rather than a function, so that the sorts inline it.
constexpr auto hash_before = [](const HashedRow& a, const HashedRow& b) { return a.hash < b.hash; };

bool large_before(const LargeCount& a, const LargeCount& b) {
  return a.hash < b.hash;
}

// Sorts rows by hash. Record hashes are uniform over 64 bits, so one
// scatter by the top 11 bits into 2048 buckets (few enough for the writes
// to stay in cache), then sorting each bucket where it fits in cache, beats
// one comparison sort over the whole buffer. `scratch` takes the rows and is
// handed back holding the old buffer.
void sort_by_hash(RowBuffer& rows, RowBuffer& scratch) {
  const size_t n = rows.size();
  if (n < 4096) {
    std::sort(rows.begin(), rows.end(), hash_before);
    return;
  }
  constexpr int kBits = 11;
  constexpr int kShift = 64 - kBits;
  std::array<size_t, (size_t{1} << kBits) + 1> starts{};
  for (const HashedRow& row : rows) ++starts[(row.hash >> kShift) + 1];
  for (size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
  scratch.resize(n);
  {
    std::array<size_t, size_t{1} << kBits> next;
    std::copy(starts.begin(), starts.end() - 1, next.begin());
    HashedRow* out = scratch.data();
    for (const HashedRow& row : rows) out[next[row.hash >> kShift]++] = row;
  }
  for (size_t b = 0; b + 1 < starts.size(); ++b) {
    std::sort(scratch.data() + starts[b], scratch.data() + starts[b + 1], hash_before);
  }
  rows.swap(scratch);
}

// The exact count of `row` of a set whose large counts are `large`, sorted;
// `cursor` walks `large` forwards as the rows asked about ascend.
int64_t exact_count(const HashedRow& row, const std::vector<LargeCount>& large, size_t& cursor) {
  if (row.capped_count() < kCountCap) return static_cast<int64_t>(row.capped_count());
  for (; cursor < large.size() && large[cursor].hash < row.hash; ++cursor) {
  }
  // Every capped row has its large count; a missing one would be a bug, and
  // the cap is still a true lower bound.
  return cursor < large.size() && large[cursor].hash == row.hash ? large[cursor].count
                                                                 : static_cast<int64_t>(kCountCap);
}

}  // namespace

RowHashSet::RowHashSet(const RowHashSet& other)
    : sorted(other.sorted),
      pending(other.pending),
      large_counts(other.large_counts),
      pending_large_counts(other.pending_large_counts),
      repeats_known(other.repeats_known),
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
    pending_large_counts.clear();
    return;
  }
  if (pending.empty()) return;
  {
    RowBuffer scratch;
    sort_by_hash(pending, scratch);
  }
  std::sort(pending_large_counts.begin(), pending_large_counts.end(), large_before);

  // One walk over the set and the sorted pending rows builds the union; a
  // record's rows add up their counts and keep the smallest locator.
  RowBuffer merged(sorted.size() + pending.size());
  HashedRow* out = merged.data();
  std::vector<LargeCount> large;
  size_t i = 0, set_cursor = 0, pending_cursor = 0;
  for (size_t j = 0; j < pending.size();) {
    const uint64_t h = pending[j].hash;
    uint64_t locator = kUnknownLocator;
    int64_t count = 0;
    for (; j < pending.size() && pending[j].hash == h; ++j) {
      locator = std::min(locator, pending[j].locator());
      if (pending[j].capped_count() < kCountCap) {
        count += static_cast<int64_t>(pending[j].capped_count());
        continue;
      }
      // A merged-in row at the cap brought its exact count along.
      for (; pending_cursor < pending_large_counts.size() &&
             pending_large_counts[pending_cursor].hash < h;
           ++pending_cursor) {
      }
      count += pending_cursor < pending_large_counts.size() &&
                       pending_large_counts[pending_cursor].hash == h
                   ? pending_large_counts[pending_cursor++].count
                   : static_cast<int64_t>(kCountCap);
    }
    for (; i < sorted.size() && sorted[i].hash < h; ++i) {
      *out++ = sorted[i];
      if (sorted[i].capped_count() == kCountCap) {
        large.push_back({sorted[i].hash, exact_count(sorted[i], large_counts, set_cursor)});
      }
    }
    if (i < sorted.size() && sorted[i].hash == h) {
      locator = std::min(locator, sorted[i].locator());
      count += exact_count(sorted[i], large_counts, set_cursor);
      ++i;
    }
    *out++ = HashedRow::make(h, locator, static_cast<uint64_t>(count));
    if (count >= static_cast<int64_t>(kCountCap)) large.push_back({h, count});
  }
  for (; i < sorted.size(); ++i) {
    *out++ = sorted[i];
    if (sorted[i].capped_count() == kCountCap) {
      large.push_back({sorted[i].hash, exact_count(sorted[i], large_counts, set_cursor)});
    }
  }
  merged.resize(static_cast<size_t>(out - merged.data()));
  sorted.swap(merged);
  RowBuffer().swap(merged);
  large_counts.swap(large);
  pending.clear();
  pending_large_counts.clear();
  if (static_cast<int64_t>(sorted.size()) > budget) {
    over_budget = true;
    RowBuffer().swap(sorted);
    RowBuffer().swap(pending);
    std::vector<LargeCount>().swap(large_counts);
  }
}

void RowHashSet::merge_from(const RowHashSet& other) {
  rows += other.rows;
  sketch->merge_from(*other.sketch);
  budget = std::min(budget, other.budget);
  if (other.over_budget) over_budget = true;
  repeats_known = repeats_known && other.repeats_known;
  if (over_budget) {
    RowBuffer().swap(sorted);
    RowBuffer().swap(pending);
    std::vector<LargeCount>().swap(large_counts);
    std::vector<LargeCount>().swap(pending_large_counts);
    return;
  }
  // The other side's rows join the pending ones: a run merges many small
  // parts into one large set, and sorting them in only once the pending
  // rows are half as many as the set keeps that O(n log n) over the run.
  pending.insert(pending.end(), other.pending.begin(), other.pending.end());
  pending.insert(pending.end(), other.sorted.begin(), other.sorted.end());
  pending_large_counts.insert(pending_large_counts.end(), other.pending_large_counts.begin(),
                              other.pending_large_counts.end());
  pending_large_counts.insert(pending_large_counts.end(), other.large_counts.begin(),
                              other.large_counts.end());
  if (pending.size() >= kSettleAtLeast && 2 * pending.size() >= sorted.size()) settle();
}

DuplicateRows RowHashSet::duplicates() const {
  DuplicateRows result;
  if (!over_budget) {
    // Counting pending hashes without sorting the set in place: a copy of
    // the (small) pending part, as settle() would do.
    std::vector<uint64_t> extra(pending.size());
    for (size_t i = 0; i < pending.size(); ++i) extra[i] = pending[i].hash;
    std::sort(extra.begin(), extra.end());
    extra.erase(std::unique(extra.begin(), extra.end()), extra.end());
    int64_t distinct = static_cast<int64_t>(sorted.size());
    const auto row_before = [](const HashedRow& row, uint64_t h) { return row.hash < h; };
    for (const uint64_t h : extra) {
      const auto it = std::lower_bound(sorted.begin(), sorted.end(), h, row_before);
      distinct += it != sorted.end() && it->hash == h ? 0 : 1;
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

std::vector<RepeatedRowExample> RowHashSet::top_repeated(size_t limit) const {
  std::vector<RepeatedRowExample> result;
  if (over_budget || !repeats_known || limit == 0) return result;
  // One pass keeping the best `limit` rows, best first; the set is sorted by
  // hash, so among equal counts the first one met has the smaller hash.
  std::vector<std::pair<int64_t, const HashedRow*>> best;
  size_t cursor = 0;
  for (const HashedRow& row : sorted) {
    if (row.capped_count() < 2) continue;
    const int64_t count = exact_count(row, large_counts, cursor);
    if (best.size() == limit && count <= best.back().first) continue;
    auto at = std::upper_bound(best.begin(), best.end(), count,
                               [](int64_t c, const auto& entry) { return c > entry.first; });
    best.insert(at, {count, &row});
    if (best.size() > limit) best.pop_back();
  }
  for (const auto& [count, row] : best) result.push_back({count, row->locator()});
  return result;
}

void RowHashSet::clear() {
  sorted.clear();
  pending.clear();
  large_counts.clear();
  pending_large_counts.clear();
  repeats_known = true;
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
