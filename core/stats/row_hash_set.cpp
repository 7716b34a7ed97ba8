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

// Sorts a bucket of rows that share their top hash bits: a counting scatter
// by the next 8 bits into `temp` (the bucket fits in cache), then insertion
// sort of each sub-bucket of a few rows, written back in place. A large
// sub-bucket (one record repeated many times, whose rows are equal and do
// not move) takes std::sort.
void sort_bucket(HashedRow* first, HashedRow* last, int shift, RowBuffer& temp) {
  const auto n = static_cast<size_t>(last - first);
  if (n <= 32) {
    for (HashedRow* i = first + 1; i < last; ++i) {
      const HashedRow row = *i;
      HashedRow* j = i;
      for (; j > first && row.hash < j[-1].hash; --j) *j = j[-1];
      *j = row;
    }
    return;
  }
  std::array<uint32_t, 257> starts{};
  for (const HashedRow* row = first; row < last; ++row) ++starts[((row->hash >> shift) & 255) + 1];
  for (size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
  temp.resize(n);
  std::array<uint32_t, 256> next;
  std::copy(starts.begin(), starts.end() - 1, next.begin());
  for (const HashedRow* row = first; row < last; ++row)
    temp[next[(row->hash >> shift) & 255]++] = *row;
  for (size_t b = 0; b < 256; ++b) {
    HashedRow* lo = temp.data() + starts[b];
    HashedRow* hi = temp.data() + starts[b + 1];
    if (hi - lo > 32) {
      std::sort(lo, hi, hash_before);
      continue;
    }
    for (HashedRow* i = lo + 1; i < hi; ++i) {
      const HashedRow row = *i;
      HashedRow* j = i;
      for (; j > lo && row.hash < j[-1].hash; --j) *j = j[-1];
      *j = row;
    }
  }
  std::copy(temp.begin(), temp.begin() + static_cast<std::ptrdiff_t>(n), first);
}

// Sorts rows by hash. Record hashes are uniform over 64 bits, so a scatter
// by the top 11 bits into 2048 buckets (few enough for the writes to stay
// in cache), then a cache-resident sort of each bucket (sort_bucket), does
// in about two passes over memory what a comparison sort does in log n.
void sort_by_hash(RowBuffer& rows) {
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
  RowBuffer scattered(n);
  {
    std::array<size_t, size_t{1} << kBits> next;
    std::copy(starts.begin(), starts.end() - 1, next.begin());
    HashedRow* out = scattered.data();
    for (const HashedRow& row : rows) out[next[row.hash >> kShift]++] = row;
  }
  RowBuffer temp;
  for (size_t b = 0; b + 1 < starts.size(); ++b) {
    sort_bucket(scattered.data() + starts[b], scattered.data() + starts[b + 1], kShift - 8, temp);
  }
  rows.swap(scattered);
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
  sort_by_hash(pending);
  std::sort(pending_large_counts.begin(), pending_large_counts.end(), large_before);
  merge_sorted(pending, pending_large_counts);
  pending.clear();
  pending_large_counts.clear();
  // The buffer is kept for the next rows up to the settle floor; what a
  // merge grew it to beyond that goes back.
  if (pending.capacity() > settle_floor()) RowBuffer().swap(pending);
}

// One walk over the set and the sorted `incoming` rows builds the union; a
// record's rows add up their counts (those at the cap from
// `incoming_large`, sorted by hash) and keep the smallest locator.
void RowHashSet::merge_sorted(const RowBuffer& incoming,
                              const std::vector<LargeCount>& incoming_large) {
  RowBuffer merged(sorted.size() + incoming.size());
  HashedRow* out = merged.data();
  std::vector<LargeCount> large;
  size_t i = 0, set_cursor = 0, incoming_cursor = 0;
  for (size_t j = 0; j < incoming.size();) {
    const uint64_t h = incoming[j].hash;
    uint64_t locator = kUnknownLocator;
    int64_t count = 0;
    for (; j < incoming.size() && incoming[j].hash == h; ++j) {
      locator = std::min(locator, incoming[j].locator());
      if (incoming[j].capped_count() < kCountCap) {
        count += static_cast<int64_t>(incoming[j].capped_count());
        continue;
      }
      // A merged-in row at the cap brought its exact count along.
      for (; incoming_cursor < incoming_large.size() && incoming_large[incoming_cursor].hash < h;
           ++incoming_cursor) {
      }
      count += incoming_cursor < incoming_large.size() && incoming_large[incoming_cursor].hash == h
                   ? incoming_large[incoming_cursor++].count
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
  large_counts.swap(large);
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
  // Two settled sets (a run's chunks at its end) merge in one walk.
  if (pending.empty() && other.pending.empty()) {
    merge_sorted(other.sorted, other.large_counts);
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
  if (settle_due()) settle();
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
