#include "core/stats/row_hash_set.hpp"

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

// Insertion sort of a few rows.
inline void sort_few(HashedRow* first, HashedRow* last) {
  for (HashedRow* i = first + 1; i < last; ++i) {
    const HashedRow row = *i;
    HashedRow* j = i;
    for (; j > first && row.hash < j[-1].hash; --j) *j = j[-1];
    *j = row;
  }
}

// Sorts a bucket of rows that share their top `top_bits` hash bits, in
// cache: two stable counting scatters by the next 2 * `bits` bits, the
// lower digit into `temp`, then the higher one back in place, leave the rows
// in order of those bits (about four times as many values as rows, so
// nearly every row's prefix is its own), then the few runs of rows that
// share a prefix are sorted where they lie. Unlike a scatter into
// sub-buckets of a few rows each and an insertion sort of every one, no
// step here branches on how the hashes compare, but for the rare shared
// prefix. A long run (hashes that differ only in their low bits, or one
// record repeated many times) is sorted the same way by the bits below the
// prefix; rows of one hash stop that at once, so repeats cost a walk over
// them rather than a comparison sort.
void sort_bucket(HashedRow* first, HashedRow* last, int top_bits, RowBuffer& temp) {
  const auto n = static_cast<size_t>(last - first);
  if (n <= 32) {
    sort_few(first, last);
    return;
  }
  const uint64_t one_hash = first->hash;
  const HashedRow* other = first + 1;
  for (; other < last && other->hash == one_hash; ++other) {
  }
  if (other == last) return;
  constexpr int kMaxDigitBits = 11;
  // Rows that are not all equal differ below their shared prefix, so bits
  // are left, an even number of them (each level takes two digits of equal
  // width below an even number of top bits): at least one digit bit.
  const int left_bits = 64 - top_bits;
  const int bits = std::min(std::clamp(static_cast<int>(std::bit_width(n)) - 1, 4, kMaxDigitBits),
                            left_bits / 2);
  const int low_shift = left_bits - 2 * bits;
  const int high_shift = low_shift + bits;
  const uint64_t mask = (uint64_t{1} << bits) - 1;
  const size_t digits = size_t{1} << bits;
  std::array<uint32_t, size_t{1} << kMaxDigitBits> low;
  std::array<uint32_t, size_t{1} << kMaxDigitBits> high;
  std::fill_n(low.begin(), digits, 0U);
  std::fill_n(high.begin(), digits, 0U);
  for (const HashedRow* row = first; row < last; ++row) {
    ++low[(row->hash >> low_shift) & mask];
    ++high[(row->hash >> high_shift) & mask];
  }
  // Counts become where each digit's rows start.
  uint32_t low_at = 0, high_at = 0;
  for (size_t d = 0; d < digits; ++d) {
    const uint32_t l = low[d], h = high[d];
    low[d] = low_at;
    high[d] = high_at;
    low_at += l;
    high_at += h;
  }
  temp.resize(n);
  HashedRow* const spread = temp.data();
  for (const HashedRow* row = first; row < last; ++row)
    spread[low[(row->hash >> low_shift) & mask]++] = *row;
  for (const HashedRow* row = spread; row < spread + n; ++row)
    first[high[(row->hash >> high_shift) & mask]++] = *row;
  if (low_shift == 0) return;  // every bit sorted
  for (HashedRow* lo = first; lo < last;) {
    const uint64_t prefix = lo->hash >> low_shift;
    HashedRow* hi = lo + 1;
    for (; hi < last && hi->hash >> low_shift == prefix; ++hi) {
    }
    if (hi - lo > 32) {
      sort_bucket(lo, hi, 64 - low_shift, temp);
    } else if (hi - lo > 1) {
      sort_few(lo, hi);
    }
    lo = hi;
  }
}

// Equal hashes of sorted rows folded into one row each: the counts add up
// (a merged-in row at the cap brings its exact count in `merged_large`,
// sorted, one entry per such row) and the smallest locator is kept. The
// exact counts of the rows that end at the cap go to `large`, in hash
// order. Fed range by range in hash order (a hash never spans two ranges).
struct RowCombiner {
  const std::vector<LargeCount>& merged_large;
  std::vector<LargeCount>& large;
  size_t cursor = 0;

  // Writes the folded rows of [first, last) from `out` on (out <= first)
  // and returns where they end.
  HashedRow* fold(const HashedRow* first, const HashedRow* last, HashedRow* out) {
    for (const HashedRow* row = first; row < last;) {
      const HashedRow seen = *row;
      // Most rows are alone, seen once: kept as they are.
      if ((row + 1 == last || row[1].hash != seen.hash) && seen.capped_count() < kCountCap) {
        *out++ = seen;
        ++row;
        continue;
      }
      const uint64_t h = seen.hash;
      uint64_t locator = kUnknownLocator;
      int64_t count = 0;
      for (; row < last && row->hash == h; ++row) {
        locator = std::min(locator, row->locator());
        if (row->capped_count() < kCountCap) {
          count += static_cast<int64_t>(row->capped_count());
          continue;
        }
        for (; cursor < merged_large.size() && merged_large[cursor].hash < h; ++cursor) {
        }
        count += cursor < merged_large.size() && merged_large[cursor].hash == h
                     ? merged_large[cursor++].count
                     : static_cast<int64_t>(kCountCap);
      }
      *out++ = HashedRow::make(h, locator, static_cast<uint64_t>(count));
      if (count >= static_cast<int64_t>(kCountCap)) large.push_back({h, count});
    }
    return out;
  }
};

// Sorts `rows` by hash into `out`, one row per distinct hash (RowCombiner).
// Record hashes are uniform over 64 bits, so a scatter by the top 8 bits
// into 256 buckets, then a cache-resident sort of each bucket
// (sort_bucket), does in about two passes over memory what a comparison
// sort does in log n; each bucket's equal rows are folded while it is
// still in cache. 256 buckets keep the pages the scatter writes to within
// the processor's page-translation cache (2048 did not: every write then
// walked the page tables). `out` has room for the `n` rows and does not
// overlap them; returns how many distinct rows it got.
size_t sort_distinct(const HashedRow* rows, size_t n, HashedRow* out, RowCombiner& combiner) {
  RowBuffer temp;
  if (n < 4096) {
    // Too few rows to scatter: sorted as one bucket.
    std::copy(rows, rows + n, out);
    sort_bucket(out, out + n, 0, temp);
    return static_cast<size_t>(combiner.fold(out, out + n, out) - out);
  }
  constexpr int kBits = 8;
  constexpr int kShift = 64 - kBits;
  std::array<size_t, (size_t{1} << kBits) + 1> starts{};
  for (const HashedRow* row = rows; row < rows + n; ++row) ++starts[(row->hash >> kShift) + 1];
  for (size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
  {
    std::array<size_t, size_t{1} << kBits> next;
    std::copy(starts.begin(), starts.end() - 1, next.begin());
    for (const HashedRow* row = rows; row < rows + n; ++row)
      out[next[row->hash >> kShift]++] = *row;
  }
  HashedRow* kept = out;
  for (size_t b = 0; b + 1 < starts.size(); ++b) {
    HashedRow* first = out + starts[b];
    HashedRow* last = out + starts[b + 1];
    sort_bucket(first, last, kBits, temp);
    kept = combiner.fold(first, last, kept);
  }
  return static_cast<size_t>(kept - out);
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
      over_budget(other.over_budget) {}

RowHashSet& RowHashSet::operator=(const RowHashSet& other) {
  if (this != &other) *this = RowHashSet(other);
  return *this;
}

void RowHashSet::add_rows(const uint64_t* hashes, const int64_t* locators, size_t count) {
  rows += static_cast<int64_t>(count);
  // The block at once: its register updates take no branch.
  sketch->add_hashes(hashes, count);
  for (size_t i = 0; i < count && !over_budget;) {
    if (pending.capacity() == 0) pending.reserve(settle_floor());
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
    if (settle_due()) settle_pending();
  }
}

void RowHashSet::settle() {
  take_recent_rows();
  settle_pending();
  release_pending();
  RowBuffer().swap(scratch_);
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
  if (!becomes_set && 2 * n <= pending_written_ && 2 * n <= pending.capacity() &&
      pending.capacity() <= settle_floor()) {
    // At most half as many rows as the pending buffer held before (the
    // last rows of a run, once a full buffer settled): sorted into its pages
    // beyond them, written already, rather than into a scratch buffer whose
    // pages would fault in, and merged from there.
    pending.resize(2 * n);
    const size_t kept = sort_distinct(pending.data(), n, pending.data() + n, combiner);
    merge_distinct(pending.data() + n, kept, incoming_large);
    pending.clear();
    pending_large_counts.clear();
  } else {
    // The sorted copy gets room to spare (untouched, so it costs no memory
    // until used): when it becomes the set, the next settles merge into it
    // in place. The first rows' copy, which always becomes the set, gets
    // room for as many again, so that the next settle (due once as many
    // rows came) merges in place too, rather than moving the set to a new
    // buffer whose pages fault in while the old one is still held.
    if (scratch_.capacity() < n) {
      RowBuffer().swap(scratch_);
      scratch_.reserve(becomes_set ? 2 * n : n + n / 2);
    }
    scratch_.resize(n);
    scratch_.resize(sort_distinct(pending.data(), n, scratch_.data(), combiner));
    pending.clear();
    pending_large_counts.clear();
    // The buffer is kept for the next rows up to the settle floor; what a
    // merge grew it to beyond that goes back before the set may grow.
    if (pending.capacity() > settle_floor()) release_pending();
    if (becomes_set) {
      // The first rows: the sorted copy is the set.
      sorted.swap(scratch_);
      large_counts.swap(incoming_large);
      scratch_.clear();
    } else {
      merge_distinct(scratch_.data(), scratch_.size(), incoming_large);
      scratch_.clear();
    }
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
}

}  // namespace quarn
