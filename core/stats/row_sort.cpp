#include "core/stats/row_sort.hpp"

#include <algorithm>
#include <array>
#include <bit>

namespace quarn {

namespace {

// Insertion sort of a few rows.
inline void sort_few(HashedRow* first, HashedRow* last) {
  for (HashedRow* i = first + 1; i < last; ++i) {
    const HashedRow row = *i;
    HashedRow* j = i;
    for (; j > first && row.hash < j[-1].hash; --j) *j = j[-1];
    *j = row;
  }
}

}  // namespace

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

HashedRow* RowCombiner::fold(const HashedRow* first, const HashedRow* last, HashedRow* out) {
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

namespace {

constexpr int kTopBits = kRowTopBits;
constexpr size_t kTopBuckets = size_t{1} << kTopBits;
constexpr int kTopShift = 64 - kTopBits;

size_t top_bucket(const HashedRow& row) {
  return static_cast<size_t>(row.hash >> kTopShift);
}

}  // namespace

// Each row is moved once, into the next free slot of its bucket. Following
// one cycle of swaps at a time, each swap waits for the row the one before it brought (a cache miss
// among 256 places to write): about four times as slow as the scatter of
// sort_distinct. So the next kSwapsAtOnce rows of a bucket are swapped
// to their buckets at once, their loads independent of each other: each
// swap places one row for good, and those it brings in are looked at in
// turn. The rows' buckets are read before the swaps: a swap writes the row
// it takes from, other buckets' free slots, and this one's next free slot,
// which lies at or below the row it places, so none of the rows yet to go
// changes under it.
void partition_by_top_bits(HashedRow* rows, const size_t* bucket_start) {
  constexpr size_t kSwapsAtOnce = 32;
  constexpr size_t kPrefetchRows = 8;
  std::array<size_t, kTopBuckets> next;
  for (size_t b = 0; b < kTopBuckets; ++b) next[b] = bucket_start[b];
  for (size_t b = 0; b < kTopBuckets; ++b) {
    const size_t end = bucket_start[b + 1];
    while (end - next[b] >= kSwapsAtOnce) {
      HashedRow* const at = rows + next[b];
      std::array<size_t, kSwapsAtOnce> to;
      for (size_t k = 0; k < kSwapsAtOnce; ++k) to[k] = top_bucket(at[k]);
      for (size_t k = 0; k < kSwapsAtOnce; ++k) {
        // The bucket's next rows, a few swaps into it from here: 256 places
        // to write are more than the processor follows on its own.
        __builtin_prefetch(rows + next[to[k]] + kPrefetchRows, 1);
        std::swap(at[k], rows[next[to[k]]++]);
      }
    }
    while (next[b] < end) {
      HashedRow row = rows[next[b]];
      size_t d = top_bucket(row);
      while (d != b) {
        std::swap(row, rows[next[d]++]);
        d = top_bucket(row);
      }
      rows[next[b]++] = row;
    }
  }
}

namespace {

// One job's share of every bucket in partition_by_top_bits_in_parts: rows
// [first[b], next[b]) are in place, [next[b], last[b]) are yet to go, and
// [last[b], end[b]) are rows of other buckets whose shares were full.
struct PartShare {
  std::array<size_t, kTopBuckets> first;
  std::array<size_t, kTopBuckets> next;
  std::array<size_t, kTopBuckets> last;
  std::array<size_t, kTopBuckets> end;
};

// partition_by_top_bits within one job's shares only, so that jobs touch
// no row of each other's. A row whose bucket's share is full (this job's
// rows of that bucket outnumber its share there) is set aside at the top of
// the share it was met in, for the pass that follows.
void partition_share(HashedRow* rows, PartShare& share) {
  constexpr size_t kSwapsAtOnce = 32;
  constexpr size_t kPrefetchRows = 8;
  std::array<size_t, kTopBuckets>& next = share.next;
  std::array<size_t, kTopBuckets>& last = share.last;
  for (size_t b = 0; b < kTopBuckets; ++b) {
    // As partition_by_top_bits, but with a row set aside swapped for the
    // share's top row, which lies above the rows swapped at once.
    while (last[b] - next[b] >= 2 * kSwapsAtOnce) {
      HashedRow* const at = rows + next[b];
      std::array<size_t, kSwapsAtOnce> to;
      for (size_t k = 0; k < kSwapsAtOnce; ++k) to[k] = top_bucket(at[k]);
      for (size_t k = 0; k < kSwapsAtOnce; ++k) {
        const size_t d = to[k];
        if (d != b && next[d] == last[d]) {
          std::swap(at[k], rows[--last[b]]);
          continue;
        }
        __builtin_prefetch(rows + next[d] + kPrefetchRows, 1);
        std::swap(at[k], rows[next[d]++]);
      }
    }
    while (next[b] < last[b]) {
      HashedRow row = rows[next[b]];
      size_t d = top_bucket(row);
      while (d != b && next[d] < last[d]) {
        std::swap(row, rows[next[d]++]);
        d = top_bucket(row);
      }
      if (d == b) {
        rows[next[b]++] = row;
      } else {
        --last[b];
        rows[next[b]] = rows[last[b]];
        rows[last[b]] = row;
      }
    }
  }
}

// The slots of one bucket that the jobs left holding rows set aside, share
// after share.
struct LeftSlots {
  const std::vector<PartShare>* shares;
  size_t bucket;
  size_t part = 0;
  size_t at = 0;

  // Moves to the first slot left from here on; false when there is none.
  bool settle() {
    const std::vector<PartShare>& s = *shares;
    for (; part < s.size(); ++part, at = part < s.size() ? s[part].last[bucket] : 0) {
      if (at < s[part].end[bucket]) return true;
    }
    return false;
  }
};

}  // namespace

// The rows go to buckets as in partition_by_top_bits, each job over a
// share of every bucket (its rows and its room alike), so that no two jobs
// touch the same row. A job's rows of a bucket rarely match its share of
// it exactly, the counts being random: the rows left over (a few per
// share) are set aside, and the slots they hold, as many in each bucket as
// the bucket lacks rows, are sorted out on this thread, row by row.
void partition_by_top_bits_in_parts(
    HashedRow* rows, const size_t* bucket_start, size_t parts,
    const std::function<void(size_t, const std::function<void(size_t)>&)>& run) {
  if (parts <= 1) {
    partition_by_top_bits(rows, bucket_start);
    return;
  }
  std::vector<PartShare> shares(parts);
  for (size_t b = 0; b < kTopBuckets; ++b) {
    const size_t start = bucket_start[b];
    const size_t size = bucket_start[b + 1] - start;
    for (size_t p = 0; p < parts; ++p) {
      shares[p].first[b] = shares[p].next[b] = start + size * p / parts;
      shares[p].last[b] = shares[p].end[b] = start + size * (p + 1) / parts;
    }
  }
  run(parts, [&](size_t p) { partition_share(rows, shares[p]); });
  std::vector<LeftSlots> left;
  left.reserve(kTopBuckets);
  for (size_t b = 0; b < kTopBuckets; ++b) left.push_back({&shares, b, 0, shares[0].last[b]});
  // As the cycles of partition_by_top_bits, over the slots left: a bucket
  // has as many of them as rows of its own among them, so a row's bucket
  // always has a slot left for it.
  for (size_t b = 0; b < kTopBuckets; ++b) {
    LeftSlots& here = left[b];
    while (here.settle()) {
      HashedRow row = rows[here.at];
      size_t d = top_bucket(row);
      while (d != b) {
        LeftSlots& there = left[d];
        there.settle();
        std::swap(row, rows[there.at++]);
        d = top_bucket(row);
      }
      rows[here.at++] = row;
    }
  }
}

size_t sort_distinct_in_place(HashedRow* rows, size_t n, RowCombiner& combiner) {
  RowBuffer temp;
  if (n < 4096) {
    sort_bucket(rows, rows + n, 0, temp);
    return static_cast<size_t>(combiner.fold(rows, rows + n, rows) - rows);
  }
  std::array<size_t, kTopBuckets + 1> starts{};
  for (const HashedRow* row = rows; row < rows + n; ++row) ++starts[top_bucket(*row) + 1];
  for (size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
  partition_by_top_bits(rows, starts.data());
  HashedRow* kept = rows;
  for (size_t b = 0; b < kTopBuckets; ++b) {
    HashedRow* first = rows + starts[b];
    HashedRow* last = rows + starts[b + 1];
    sort_bucket(first, last, kTopBits, temp);
    kept = combiner.fold(first, last, kept);
  }
  return static_cast<size_t>(kept - rows);
}

}  // namespace quarn
