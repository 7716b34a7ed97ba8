#include "core/stats/row_hash_set.hpp"

#include "core/stats/row_pages.hpp"
#include "core/stats/row_sort.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace quarn {

namespace {

bool large_before(const LargeCount& a, const LargeCount& b) {
  return a.hash < b.hash;
}

}  // namespace

RowHashSet::RowHashSet(const RowHashSet& other)
    : sorted(other.sorted),
      pending(other.pending),
      recent(other.recent),
      large_counts(other.large_counts),
      pending_large_counts(other.pending_large_counts),
      repeats_known(other.repeats_known),
      sketch(other.sketch ? std::make_unique<DistinctSketch>(*other.sketch)
                          : std::make_unique<DistinctSketch>()),
      rows(other.rows),
      budget(other.budget),
      over_budget(other.over_budget),
      settle_at_least(other.settle_at_least),
      settle_at_least_while_distinct(other.settle_at_least_while_distinct),
      join_room(other.join_room),
      wait_decided_(other.wait_decided_),
      waiting_(other.waiting_) {}

RowHashSet& RowHashSet::operator=(const RowHashSet& other) {
  if (this != &other) *this = RowHashSet(other);
  return *this;
}

void RowHashSet::add_rows(const uint64_t* hashes, const int64_t* locators, size_t count) {
  rows += static_cast<int64_t>(count);
  // The block at once: its register updates take no branch.
  sketch->add_hashes(hashes, count);
  for (size_t i = 0; i < count && !over_budget;) {
    if (pending.capacity() == 0) pending.reserve(pending_room());
    // The rows up to the next settle, so that settles come where add()
    // would bring them and the pending buffer stays within its room (each
    // row lets at most one out of the recent rows), and up to the end of the
    // recent rows' window.
    const size_t due_at = std::max(settle_floor(), (sorted.size() + 1) / 2);
    const size_t take =
        std::min({count - i, due_at > pending.size() ? due_at - pending.size() : size_t{1},
                  size_t{recent.window_left}});
    const size_t at = pending.size();
    pending.resize(at + take);
    HashedRow* out = pending.data() + at;
    if (recent.bypassing) {
      for (size_t k = 0; k < take; ++k) {
        out[k] = HashedRow::make(hashes[i + k], static_cast<uint64_t>(locators[i + k]), 1);
      }
    } else {
      if (recent.slots.empty()) recent.slots.assign(RepeatCache::kSlots, HashedRow{0, 0});
      out = cache_rows(recent, hashes + i, locators + i, take, out);
      pending.resize(static_cast<size_t>(out - pending.data()));
    }
    i += take;
    recent.window_left -= static_cast<uint32_t>(take);
    if (recent.window_left == 0) next_cache_window(recent);
    if (settle_due() && !wait_for_more_rows()) settle_pending();
  }
}

bool RowHashSet::rows_about_distinct() const {
  if (over_budget) return false;
  const auto let_in = static_cast<double>(sorted.size() + pending.size());
  return sketch->estimate() >= 0.9 * let_in;
}

bool RowHashSet::wait_for_more_rows() {
  if (wait_decided_) return false;
  wait_decided_ = true;
  if (floor_for(settle_at_least_while_distinct) <= settle_floor() || !sorted.empty() ||
      !large_counts.empty() || !rows_about_distinct())
    return false;
  waiting_ = true;
  return true;
}

void RowHashSet::settle() {
  take_recent_rows();
  settle_pending();
  release_pending();
  RowBuffer().swap(scratch_);
}

void RowHashSet::sort_pending() {
  take_recent_rows();
  if (over_budget || pending.empty()) return;
  std::sort(pending_large_counts.begin(), pending_large_counts.end(), large_before);
  std::vector<LargeCount> incoming_large;
  RowCombiner combiner{pending_large_counts, incoming_large};
  pending_written_ = std::max(pending_written_, pending.size());
  pending.resize(sort_distinct_in_place(pending.data(), pending.size(), combiner));
  pending_large_counts.swap(incoming_large);
}

void RowHashSet::release_pending() {
  RowBuffer().swap(pending);
  pending_written_ = 0;
}

void RowHashSet::take_recent_rows() {
  if (recent.slots.empty()) return;
  if (!over_budget) {
    // Room for exactly these rows, not the doubling that growing by them
    // would reserve.
    const auto held =
        static_cast<size_t>(std::count_if(recent.slots.begin(), recent.slots.end(),
                                          [](const HashedRow& r) { return r.packed != 0; }));
    if (pending.capacity() < pending.size() + held) pending.reserve(pending.size() + held);
    const size_t at = pending.size();
    pending.resize(at + held);
    flush_cache(recent, pending.data() + at);
  }
  RowBuffer().swap(recent.slots);
}

void RowHashSet::settle_pending() {
  if (over_budget) {
    pending.clear();
    pending_large_counts.clear();
    return;
  }
  if (pending.empty()) return;
  const bool becomes_set = sorted.empty() && large_counts.empty();
  std::sort(pending_large_counts.begin(), pending_large_counts.end(), large_before);
  std::vector<LargeCount> incoming_large;
  RowCombiner combiner{pending_large_counts, incoming_large};
  const size_t n = pending.size();
  pending_written_ = std::max(pending_written_, n);
  if (std::adjacent_find(pending.begin(), pending.end(),
                         [](const HashedRow& a, const HashedRow& b) { return a.hash >= b.hash; }) ==
      pending.end()) {
    // Sorted already, one row per hash (sort_pending; rows in no order stop
    // the look at once): merged in as they are, their large counts those
    // of their rows at the cap.
    if (becomes_set) {
      sorted.swap(pending);
      large_counts.swap(pending_large_counts);
      pending_large_counts.clear();
      release_pending();
    } else {
      merge_distinct(pending.data(), n, pending_large_counts);
      pending.clear();
      pending_large_counts.clear();
      if (pending.capacity() > pending_room()) release_pending();
    }
  } else if (!becomes_set && 2 * n <= pending_written_ && 2 * n <= pending.capacity() &&
             pending.capacity() <= pending_room()) {
    // At most half as many rows as the pending buffer held before (the
    // last rows of a run, once a full buffer settled): sorted into its pages
    // beyond them, written already, rather than into a scratch buffer whose
    // pages would fault in, and merged from there.
    pending.resize(2 * n);
    const size_t kept = sort_distinct(pending.data(), n, pending.data() + n, combiner);
    merge_distinct(pending.data() + n, kept, incoming_large);
    pending.clear();
    pending_large_counts.clear();
  } else if (!becomes_set) {
    // Sorted where they lie, rather than into a scratch buffer whose pages
    // would fault in beside them, and merged from there.
    const size_t kept = sort_distinct_in_place(pending.data(), n, combiner);
    merge_distinct(pending.data(), kept, incoming_large);
    pending.clear();
    pending_large_counts.clear();
    // The buffer is kept for the next rows up to the settle floor; what a
    // merge grew it to beyond that goes back.
    if (pending.capacity() > pending_room()) release_pending();
  } else if (pending.capacity() >= 2 * n &&
             on_own_row_pages(pending.data(), pending.capacity() * sizeof(HashedRow))) {
    // The first rows, in a buffer with room for as many again (a set
    // handed over to a join has it): sorted where they lie, and the buffer
    // becomes the set, its pages written already, rather than a copy whose
    // pages would fault in beside them. The pages of rows folded away go
    // back; the next rows take a new buffer.
    pending.resize(sort_distinct_in_place(pending.data(), n, combiner));
    give_back_rows_beyond(pending, n);
    sorted.swap(pending);
    large_counts.swap(incoming_large);
    pending_large_counts.clear();
    release_pending();
  } else {
    // The first rows, sorted into a copy that becomes the set. It gets room
    // for as many again (untouched, so it costs no memory until used), so
    // that the next settle (due once as many rows came) merges in place,
    // rather than moving the set to a new buffer whose pages fault in while
    // the old one is still held.
    if (scratch_.capacity() < n) {
      RowBuffer().swap(scratch_);
      scratch_.reserve(2 * n);
    }
    scratch_.resize(n);
    scratch_.resize(sort_distinct(pending.data(), n, scratch_.data(), combiner));
    pending.clear();
    pending_large_counts.clear();
    // The buffer is kept for the next rows up to the settle floor; what a
    // merge grew it to beyond that goes back.
    if (pending.capacity() > pending_room()) release_pending();
    sorted.swap(scratch_);
    large_counts.swap(incoming_large);
    scratch_.clear();
    if (scratch_.capacity() > settle_floor() + settle_floor() / 2) RowBuffer().swap(scratch_);
  }
  if (static_cast<int64_t>(sorted.size()) > budget) drop_rows_over_budget();
}

void RowHashSet::drop_rows_over_budget() {
  over_budget = true;
  RowBuffer().swap(sorted);
  release_pending();
  RowBuffer().swap(scratch_);
  RowBuffer().swap(recent.slots);
  std::vector<LargeCount>().swap(large_counts);
  std::vector<LargeCount>().swap(pending_large_counts);
}

// The union of the set and `incoming`: a record in both adds up its counts
// (the exact ones for rows at the cap) and keeps the smallest locator. Only
// the records in both shrink the union below the two parts' rows, and
// counting them first would be a walk over both as costly as the merge, so
// the parts' rows decide where it goes. When the set's buffer has room for
// them it is written in place, from the back, as if no record were in
// both (a set row only ever moves up, past rows already read); the rows
// then move down over the gap the shared records left, which is none for
// a run whose rows repeat only within a settle. Else it is written from the
// front into a buffer half as large again (or as large as both parts),
// which later settles fill in place.
void RowHashSet::merge_distinct(const HashedRow* incoming, size_t count,
                                const std::vector<LargeCount>& incoming_large) {
  if (count == 0) return;
  const size_t old_size = sorted.size();
  const size_t at_most = old_size + count;
  // Counts at the cap of records in both parts, in hash order.
  std::vector<LargeCount> joined_large;
  const auto joined = [&](HashedRow mine, HashedRow in) {
    const int64_t total = exact_row_count(mine, large_counts) + exact_row_count(in, incoming_large);
    if (total >= static_cast<int64_t>(kCountCap)) joined_large.push_back({in.hash, total});
    return HashedRow::make(in.hash, std::min(mine.locator(), in.locator()),
                           static_cast<uint64_t>(total));
  };
  if (sorted.capacity() >= at_most) {
    sorted.resize(at_most);
    HashedRow* const rows = sorted.data();
    size_t i = old_size, j = count, out = at_most;
    while (i > 0 && j > 0) {
      const HashedRow in = incoming[j - 1];
      const HashedRow mine = rows[i - 1];
      if (mine.hash == in.hash) [[unlikely]] {
        rows[--out] = joined(mine, in);
        --i;
        --j;
        continue;
      }
      // Which side goes next is a coin toss for hashes: selected without a
      // branch to mispredict.
      const bool from_set = mine.hash > in.hash;
      rows[--out] = pick_row(from_set, mine, in);
      i -= static_cast<size_t>(from_set);
      j -= static_cast<size_t>(!from_set);
    }
    for (; j > 0; --j) rows[--out] = incoming[j - 1];
    // What is left of the set lies below every incoming row, where it was.
    if (out != i) {
      std::memmove(rows + i, rows + out, (at_most - out) * sizeof(HashedRow));
      sorted.resize(i + (at_most - out));
    }
    std::reverse(joined_large.begin(), joined_large.end());
  } else {
    RowBuffer grown;
    grown.reserve(std::max(at_most, old_size + old_size / 2));
    grown.resize(at_most);
    const HashedRow* const rows = sorted.data();
    HashedRow* const target = grown.data();
    size_t i = 0, j = 0, out = 0;
    while (i < old_size && j < count) {
      const HashedRow in = incoming[j];
      const HashedRow mine = rows[i];
      if (mine.hash == in.hash) [[unlikely]] {
        target[out++] = joined(mine, in);
        ++i;
        ++j;
        continue;
      }
      const bool from_set = mine.hash < in.hash;
      target[out++] = pick_row(from_set, mine, in);
      i += static_cast<size_t>(from_set);
      j += static_cast<size_t>(!from_set);
    }
    out = static_cast<size_t>(std::copy(rows + i, rows + old_size, target + out) - target);
    out = static_cast<size_t>(std::copy(incoming + j, incoming + count, target + out) - target);
    grown.resize(out);
    sorted.swap(grown);
  }
  if (!incoming_large.empty() || !joined_large.empty()) {
    // Large counts of records in one part only, then those of records in
    // both (which replace theirs), in hash order.
    const auto in_both = [&](uint64_t h) {
      return std::binary_search(joined_large.begin(), joined_large.end(), LargeCount{h, 0},
                                large_before);
    };
    std::vector<LargeCount> large;
    for (const LargeCount& e : large_counts)
      if (!in_both(e.hash)) large.push_back(e);
    for (const LargeCount& e : incoming_large)
      if (!in_both(e.hash)) large.push_back(e);
    large.insert(large.end(), joined_large.begin(), joined_large.end());
    std::sort(large.begin(), large.end(), large_before);
    large_counts.swap(large);
  }
}

void RowHashSet::append_recent_rows(const RepeatCache& other) {
  for (const HashedRow& slot : other.slots)
    if (slot.packed != 0) pending.push_back(slot);
}

void RowHashSet::merge_from(const RowHashSet& other) {
  rows += other.rows;
  sketch->merge_from(*other.sketch);
  budget = std::min(budget, other.budget);
  if (other.over_budget) over_budget = true;
  repeats_known = repeats_known && other.repeats_known;
  if (over_budget) {
    drop_rows_over_budget();
    return;
  }
  // Two settled sets (a run's chunks at its end) merge in one walk (this
  // one's recent rows, if any, stay where they are).
  if (pending.empty() && other.pending.empty() && other.recent.slots.empty()) {
    if (sorted.empty() && large_counts.empty()) {
      sorted = other.sorted;
      large_counts = other.large_counts;
    } else {
      merge_distinct(other.sorted.data(), other.sorted.size(), other.large_counts);
    }
    if (static_cast<int64_t>(sorted.size()) > budget) drop_rows_over_budget();
    return;
  }
  // The other side's rows join the pending ones: a run merges many small
  // parts into one large set, and sorting them in only once the pending
  // rows are half as many as the set keeps that O(n log n) over the run.
  pending.insert(pending.end(), other.pending.begin(), other.pending.end());
  pending.insert(pending.end(), other.sorted.begin(), other.sorted.end());
  append_recent_rows(other.recent);
  pending_large_counts.insert(pending_large_counts.end(), other.pending_large_counts.begin(),
                              other.pending_large_counts.end());
  pending_large_counts.insert(pending_large_counts.end(), other.large_counts.begin(),
                              other.large_counts.end());
  if (settle_due()) settle_pending();
}

void RowHashSet::merge_from(RowHashSet&& other) {
  const bool only_pending =
      !other.pending.empty() && other.sorted.empty() && other.large_counts.empty();
  if (over_budget || other.over_budget || !only_pending || !pending.empty() ||
      !pending_large_counts.empty()) {
    merge_from(static_cast<const RowHashSet&>(other));
    return;
  }
  // What the copying merge does, with the other side's pending rows taken
  // as they are rather than appended to an empty buffer.
  rows += other.rows;
  sketch->merge_from(*other.sketch);
  budget = std::min(budget, other.budget);
  repeats_known = repeats_known && other.repeats_known;
  pending.swap(other.pending);
  std::swap(pending_written_, other.pending_written_);
  pending_large_counts.swap(other.pending_large_counts);
  append_recent_rows(other.recent);
  if (settle_due()) settle_pending();
}

DuplicateRows RowHashSet::duplicates() const {
  DuplicateRows result;
  if (!over_budget) {
    // Counting pending hashes without sorting the set in place: a copy of
    // the (small) pending part, as settle() would do.
    std::vector<uint64_t> extra(pending.size());
    for (size_t i = 0; i < pending.size(); ++i) extra[i] = pending[i].hash;
    for (const HashedRow& slot : recent.slots)
      if (slot.packed != 0) extra.push_back(slot.hash);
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
  for (const HashedRow& row : sorted) {
    if (row.capped_count() < 2) continue;
    const int64_t count = exact_row_count(row, large_counts);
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
  recent = RepeatCache();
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
  wait_decided_ = false;
  waiting_ = false;
}

}  // namespace quarn
