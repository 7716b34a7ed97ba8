#include "core/stats/row_set_join.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "core/stats/row_pages.hpp"
#include "core/stats/row_sort.hpp"

namespace quarn {

namespace {

// Fewer rows than this per stripe and a job costs more than it saves.
constexpr size_t kRowsPerStripeAtLeast = size_t{1} << 16;

// One set's rows in a stripe, and its large counts in the same hash range.
struct Slice {
  const HashedRow* first = nullptr;
  const HashedRow* last = nullptr;
  const LargeCount* large_first = nullptr;
  const LargeCount* large_last = nullptr;
  const std::vector<LargeCount>* large = nullptr;  // the set's whole table
};

// A stripe's union, as written at its place in the output.
struct StripeUnion {
  size_t rows = 0;
  std::vector<LargeCount> large;  // sorted by hash
};

// The row of a record met in several sets: the counts add up (exactly,
// past the cap) and the smallest locator stays, as merge_distinct does.
// Those whose total reaches the cap note it in `joined`, in hash order.
HashedRow joined_row(uint64_t hash, uint64_t locator, int64_t total,
                     std::vector<LargeCount>& joined) {
  if (total >= static_cast<int64_t>(kCountCap)) joined.push_back({hash, total});
  return HashedRow::make(hash, locator, static_cast<uint64_t>(total));
}

// The union of two slices from `out` on; returns where it ends.
HashedRow* join_two(const Slice& a, const Slice& b, HashedRow* out,
                    std::vector<LargeCount>& joined) {
  const HashedRow* i = a.first;
  const HashedRow* j = b.first;
  while (i < a.last && j < b.last) {
    const HashedRow x = *i;
    const HashedRow y = *j;
    if (x.hash == y.hash) [[unlikely]] {
      *out++ = joined_row(x.hash, std::min(x.locator(), y.locator()),
                          exact_row_count(x, *a.large) + exact_row_count(y, *b.large), joined);
      ++i;
      ++j;
      continue;
    }
    // Which side goes next is a coin toss for hashes: selected without a
    // branch to mispredict.
    const bool from_a = x.hash < y.hash;
    *out++ = pick_row(from_a, x, y);
    i += static_cast<size_t>(from_a);
    j += static_cast<size_t>(!from_a);
  }
  out = std::copy(i, a.last, out);
  return std::copy(j, b.last, out);
}

// The union of any number of slices (the non-empty ones in `live`, which is
// used up) from `out` on: the smallest head hash of three or more slices
// taken at each step, until two are left for join_two.
HashedRow* join_slices(std::vector<Slice>& live, HashedRow* out, std::vector<LargeCount>& joined) {
  while (live.size() > 2) {
    uint64_t h = live[0].first->hash;
    for (const Slice& s : live) h = std::min(h, s.first->hash);
    size_t sets = 0;
    HashedRow only{};
    int64_t total = 0;
    uint64_t locator = kUnknownLocator;
    bool ended = false;
    for (Slice& s : live) {
      if (s.first->hash != h) continue;
      const HashedRow row = *s.first++;
      ended = ended || s.first == s.last;
      ++sets;
      only = row;
      total += exact_row_count(row, *s.large);
      locator = std::min(locator, row.locator());
    }
    *out++ = sets == 1 ? only : joined_row(h, locator, total, joined);
    if (ended) std::erase_if(live, [](const Slice& s) { return s.first == s.last; });
  }
  if (live.size() == 2) return join_two(live[0], live[1], out, joined);
  if (live.size() == 1) return std::copy(live[0].first, live[0].last, out);
  return out;
}

// Joins one stripe (a slice per set) into `out`. Its large counts are
// those of records in one set only, then those of records in several
// (which replace theirs), in hash order, as merge_distinct keeps them.
StripeUnion join_stripe(const std::vector<Slice>& slices, HashedRow* out) {
  std::vector<Slice> live;
  for (const Slice& s : slices)
    if (s.first < s.last) live.push_back(s);
  std::vector<LargeCount> joined;
  StripeUnion result;
  result.rows = static_cast<size_t>(join_slices(live, out, joined) - out);
  const auto before = [](const LargeCount& a, const LargeCount& b) { return a.hash < b.hash; };
  for (const Slice& s : slices) {
    for (const LargeCount* e = s.large_first; e < s.large_last; ++e) {
      if (!std::binary_search(joined.begin(), joined.end(), *e, before)) result.large.push_back(*e);
    }
  }
  result.large.insert(result.large.end(), joined.begin(), joined.end());
  std::sort(result.large.begin(), result.large.end(), before);
  return result;
}

// The distinct hashes of two sorted slices, counted without writing them.
size_t count_two(const HashedRow* i, const HashedRow* i_end, const HashedRow* j,
                 const HashedRow* j_end) {
  size_t count = 0;
  while (i < i_end && j < j_end) {
    const uint64_t x = i->hash;
    const uint64_t y = j->hash;
    // Both advance on a shared hash: stepped without a branch, as the join
    // picks its rows.
    i += static_cast<size_t>(x <= y);
    j += static_cast<size_t>(y <= x);
    ++count;
  }
  return count + static_cast<size_t>(i_end - i) + static_cast<size_t>(j_end - j);
}

// The size of one stripe's union, walked as join_slices walks it.
size_t count_stripe(const std::vector<Slice>& slices) {
  std::vector<Slice> live;
  for (const Slice& s : slices)
    if (s.first < s.last) live.push_back(s);
  size_t count = 0;
  while (live.size() > 2) {
    uint64_t h = live[0].first->hash;
    for (const Slice& s : live) h = std::min(h, s.first->hash);
    bool ended = false;
    for (Slice& s : live) {
      if (s.first->hash != h) continue;
      ++s.first;
      ended = ended || s.first == s.last;
    }
    ++count;
    if (ended) std::erase_if(live, [](const Slice& s) { return s.first == s.last; });
  }
  if (live.size() == 2)
    return count + count_two(live[0].first, live[0].last, live[1].first, live[1].last);
  if (live.size() == 1) return count + static_cast<size_t>(live[0].last - live[0].first);
  return count;
}

// The distinct hashes of sorted runs of distinct rows, counted stripe by
// stripe (at most `stripes` jobs handed to `run`) without writing them.
size_t count_union(const std::vector<const RowBuffer*>& runs, size_t stripes, const RunJobs& run) {
  size_t total = 0;
  for (const RowBuffer* rows : runs) total += rows->size();
  stripes = std::max<size_t>(1, std::min(stripes, total / kRowsPerStripeAtLeast));
  const auto cut = [&](const RowBuffer& rows, size_t t) {
    if (t == 0) return rows.data();
    if (t == stripes) return rows.data() + rows.size();
    const auto bound = static_cast<uint64_t>((static_cast<unsigned __int128>(t) << 64) / stripes);
    return rows.data() +
           (std::lower_bound(rows.begin(), rows.end(), bound,
                             [](const HashedRow& r, uint64_t h) { return r.hash < h; }) -
            rows.begin());
  };
  std::vector<size_t> counts(stripes);
  const auto count = [&](size_t t) {
    std::vector<Slice> slices;
    for (const RowBuffer* rows : runs) {
      Slice s;
      s.first = cut(*rows, t);
      s.last = cut(*rows, t + 1);
      slices.push_back(s);
    }
    counts[t] = count_stripe(slices);
  };
  if (stripes == 1) {
    count(0);
  } else {
    run(stripes, count);
  }
  size_t union_rows = 0;
  for (const size_t c : counts) union_rows += c;
  return union_rows;
}

// The top hash bits that cut the rows of sets with rows pending into
// buckets: 256 keep the pages a scatter writes to within the processor's
// page-translation cache, as in a settle (row_sort.cpp).
constexpr int kBucketBits = kRowTopBits;
constexpr size_t kBuckets = size_t{1} << kBucketBits;
constexpr int kBucketShift = 64 - kBucketBits;

size_t bucket_of(const HashedRow& row) {
  return static_cast<size_t>(row.hash >> kBucketShift);
}

// A run of rows of one set (settled or pending) that one job reads.
struct RowPiece {
  const HashedRow* first = nullptr;
  const HashedRow* last = nullptr;
};

// The sets' rows, settled and pending, cut into pieces of at most about
// `rows_per_piece` rows: sets of uneven sizes still keep every job busy.
std::vector<RowPiece> row_pieces(const std::vector<const RowHashSet*>& sets,
                                 size_t rows_per_piece) {
  std::vector<RowPiece> pieces;
  const auto cut = [&](const HashedRow* first, const HashedRow* last) {
    const auto rows = static_cast<size_t>(last - first);
    const size_t count = (rows + rows_per_piece - 1) / rows_per_piece;
    for (size_t i = 0; i < count; ++i)
      pieces.push_back({first + rows * i / count, first + rows * (i + 1) / count});
  };
  for (const RowHashSet* set : sets) {
    cut(set->sorted.data(), set->sorted.data() + set->sorted.size());
    cut(set->pending.data(), set->pending.data() + set->pending.size());
  }
  return pieces;
}

// Runs `count` jobs through `run`, or the one job here.
void run_all(const RunJobs& run, size_t count, const std::function<void(size_t)>& job) {
  if (count == 1) {
    job(0);
  } else {
    run(count, job);
  }
}

// The exact counts of rows at the cap, settled or pending, by hash (one
// entry per such row, as a settle takes them).
std::vector<LargeCount> merged_large_counts(const std::vector<const RowHashSet*>& sets) {
  std::vector<LargeCount> merged;
  for (const RowHashSet* set : sets) {
    merged.insert(merged.end(), set->large_counts.begin(), set->large_counts.end());
    merged.insert(merged.end(), set->pending_large_counts.begin(), set->pending_large_counts.end());
  }
  std::sort(merged.begin(), merged.end(),
            [](const LargeCount& a, const LargeCount& b) { return a.hash < b.hash; });
  return merged;
}

// How many rows of each piece fall in each bucket, side by side.
std::vector<std::array<size_t, kBuckets>> bucket_counts(const std::vector<RowPiece>& pieces,
                                                        const RunJobs& run) {
  std::vector<std::array<size_t, kBuckets>> counts(pieces.size());
  run_all(run, pieces.size(), [&](size_t i) {
    std::array<size_t, kBuckets>& c = counts[i];
    c.fill(0);
    for (const HashedRow* row = pieces[i].first; row < pieces[i].last; ++row) ++c[bucket_of(*row)];
  });
  return counts;
}

// Each bucket of `rows` (their hashes' top bits in turn, between
// bucket_start[b] and bucket_start[b + 1]) sorted in cache and its rows of
// one hash folded (row_sort.hpp), a stripe of buckets per job (the rows of
// one hash are in one bucket), each folded from its place on; the stripes
// then move down over the gaps the folded rows left, as the striped join
// does. Returns the union's large counts.
std::vector<LargeCount> fold_buckets(RowBuffer& rows, const std::vector<size_t>& bucket_start,
                                     const std::vector<LargeCount>& merged_large, size_t stripes,
                                     const RunJobs& run) {
  const size_t total = bucket_start[kBuckets];
  // Stripe t takes buckets [first_bucket[t], first_bucket[t + 1]), cut
  // where about as many rows lie below.
  std::vector<size_t> first_bucket(stripes + 1, kBuckets);
  first_bucket[0] = 0;
  for (size_t t = 1, b = 0; t < stripes; ++t) {
    const size_t rows_below = total / stripes * t;
    while (b < kBuckets && bucket_start[b] < rows_below) ++b;
    first_bucket[t] = std::max(b, first_bucket[t - 1]);
  }
  std::vector<StripeUnion> unions(stripes);
  run_all(run, stripes, [&](size_t t) {
    const size_t b0 = first_bucket[t];
    const size_t b1 = first_bucket[t + 1];
    if (b0 >= b1) return;
    // The large counts of this stripe's hashes, for its own combiner.
    const uint64_t low = static_cast<uint64_t>(b0) << kBucketShift;
    const auto from = std::lower_bound(merged_large.begin(), merged_large.end(), low,
                                       [](const LargeCount& e, uint64_t h) { return e.hash < h; });
    auto to = merged_large.end();
    if (b1 < kBuckets) {
      const uint64_t high = static_cast<uint64_t>(b1) << kBucketShift;
      to = std::lower_bound(from, merged_large.end(), high,
                            [](const LargeCount& e, uint64_t h) { return e.hash < h; });
    }
    const std::vector<LargeCount> stripe_large(from, to);
    RowCombiner combiner{stripe_large, unions[t].large};
    RowBuffer temp;
    HashedRow* const start = rows.data() + bucket_start[b0];
    HashedRow* kept = start;
    for (size_t b = b0; b < b1; ++b) {
      HashedRow* first = rows.data() + bucket_start[b];
      HashedRow* last = rows.data() + bucket_start[b + 1];
      sort_bucket(first, last, kBucketBits, temp);
      kept = combiner.fold(first, last, kept);
    }
    unions[t].rows = static_cast<size_t>(kept - start);
  });
  std::vector<LargeCount> large;
  size_t kept = 0;
  for (size_t t = 0; t < stripes; ++t) {
    const size_t start = bucket_start[first_bucket[t]];
    if (kept != start && unions[t].rows > 0) {
      std::memmove(rows.data() + kept, rows.data() + start, unions[t].rows * sizeof(HashedRow));
    }
    kept += unions[t].rows;
    large.insert(large.end(), unions[t].large.begin(), unions[t].large.end());
  }
  rows.resize(kept);
  return large;
}

// Where each bucket starts, from the pieces' counts (kBuckets + 1 entries).
std::vector<size_t> bucket_starts(const std::vector<std::array<size_t, kBuckets>>& counts) {
  std::vector<size_t> start(kBuckets + 1);
  size_t placed = 0;
  for (size_t b = 0; b < kBuckets; ++b) {
    start[b] = placed;
    for (const std::array<size_t, kBuckets>& c : counts) placed += c[b];
  }
  start[kBuckets] = placed;
  return start;
}

// The union of sets with rows still pending, into `out` (which it sizes):
// every set's rows, settled or not, are scattered into buckets by their top
// hash bits, and the buckets folded (fold_buckets). Every row is read and
// written once on its way to the union, where settling each set first and
// merging the settled sets would sort its pending rows into their set,
// merge them through it and write the set into the union, each step over
// fresh pages. Jobs take a piece of the sets' rows each (half a stripe's
// share at most, so that sets of uneven sizes keep every job busy), then a
// stripe of buckets each. Returns the union's large counts.
std::vector<LargeCount> join_in_buckets(const std::vector<const RowHashSet*>& sets, size_t stripes,
                                        const RunJobs& run, RowBuffer& out) {
  size_t total = 0;
  for (const RowHashSet* set : sets) total += set->sorted.size() + set->pending.size();
  if (total == 0) return {};
  stripes = std::max<size_t>(1, std::min(stripes, total / kRowsPerStripeAtLeast));
  const std::vector<RowPiece> pieces = row_pieces(sets, std::max<size_t>(1, total / (2 * stripes)));
  const size_t p = pieces.size();
  const std::vector<std::array<size_t, kBuckets>> counts = bucket_counts(pieces, run);
  const std::vector<size_t> bucket_start = bucket_starts(counts);
  // Where each piece's rows of each bucket go, p x kBuckets.
  std::vector<size_t> at(p * kBuckets);
  for (size_t b = 0; b < kBuckets; ++b) {
    size_t placed = bucket_start[b];
    for (size_t i = 0; i < p; ++i) {
      at[i * kBuckets + b] = placed;
      placed += counts[i][b];
    }
  }
  // Room without a write: the scatter writes every row.
  out.reserve(total);
  out.resize(total);
  run_all(run, p, [&](size_t i) {
    size_t* next = at.data() + i * kBuckets;
    HashedRow* const target = out.data();
    for (const HashedRow* row = pieces[i].first; row < pieces[i].last; ++row)
      target[next[bucket_of(*row)]++] = *row;
  });
  return fold_buckets(out, bucket_start, merged_large_counts(sets), stripes, run);
}

// Appends the rows of `from` to `to`, which has room for them. Where both
// are on pages of their own (row_pages.hpp), the whole pages of `from`'s
// rows move over as they are, from the first page boundary in `to`'s room
// on; its last rows fill the gap below (the rows are in no order), and only
// the rows of its last, partial page are copied. `from`'s pages go back
// when it is freed.
void append_rows(RowBuffer& to, const RowBuffer& from) {
  const size_t a = to.size();
  const size_t b = from.size();
  if (b == 0) return;
  constexpr size_t kRowBytes = sizeof(HashedRow);
  const size_t page = row_page_bytes();
  if (page % kRowBytes == 0 && on_own_row_pages(to.data(), to.capacity() * kRowBytes) &&
      on_own_row_pages(from.data(), from.capacity() * kRowBytes)) {
    const size_t per_page = page / kRowBytes;
    const size_t start = (a + per_page - 1) / per_page * per_page;
    const size_t moved = b / per_page * per_page;
    const size_t gap = start - a;
    if (moved > 0 && start + b <= to.capacity()) {
      to.resize(start + b);
      if (move_row_pages(to.data() + start, const_cast<HashedRow*>(from.data()),
                         moved * kRowBytes)) {
        std::memcpy(to.data() + start + moved, from.data() + moved, (b - moved) * kRowBytes);
        // b >= per_page > gap: the last rows lie above the gap.
        std::memcpy(to.data() + a, to.data() + start + b - gap, gap * kRowBytes);
        to.resize(a + b);
        return;
      }
      to.resize(a);
    }
  }
  to.insert(to.end(), from.begin(), from.end());
}

// join_in_buckets with the union built in the pending buffer of `host`
// (one of `sets`, with room for all their rows) rather than a fresh one:
// the other buffers' rows join it (append_rows) and are let go at once,
// and the buckets are sorted out in place. Fresh pages are written only
// for the rows that cannot move over as pages. The sets are changed from
// the start: on a failure they are left valid, holding no rows. Returns
// the union's large counts; `out` gets the rows.
std::vector<LargeCount> join_in_host(const std::vector<RowHashSet*>& sets, RowHashSet& host,
                                     size_t stripes, const RunJobs& run, RowBuffer& out) {
  const std::vector<LargeCount> merged_large =
      merged_large_counts(std::vector<const RowHashSet*>(sets.begin(), sets.end()));
  out.swap(host.pending);
  for (RowHashSet* set : sets) {
    if (set != &host) {
      append_rows(out, set->pending);
      RowBuffer().swap(set->pending);
    }
    append_rows(out, set->sorted);
    RowBuffer().swap(set->sorted);
    std::vector<LargeCount>().swap(set->large_counts);
    std::vector<LargeCount>().swap(set->pending_large_counts);
  }
  const size_t total = out.size();
  if (total == 0) return {};
  stripes = std::max<size_t>(1, std::min(stripes, total / kRowsPerStripeAtLeast));
  std::vector<RowPiece> pieces;
  const size_t piece_count = 2 * stripes;
  for (size_t i = 0; i < piece_count; ++i)
    pieces.push_back(
        {out.data() + total * i / piece_count, out.data() + total * (i + 1) / piece_count});
  const std::vector<size_t> bucket_start = bucket_starts(bucket_counts(pieces, run));
  partition_by_top_bits_in_parts(out.data(), bucket_start.data(), stripes, run);
  std::vector<LargeCount> large = fold_buckets(out, bucket_start, merged_large, stripes, run);
  // The pages of rows that folded away (repeats across rows) go back.
  give_back_rows_beyond(out, total);
  return large;
}

// The set among `sets` whose pending buffer has room for all `total` rows
// (and holds the most of them), or none.
RowHashSet* host_with_room(const std::vector<RowHashSet*>& sets, size_t total) {
  RowHashSet* host = nullptr;
  for (RowHashSet* set : sets) {
    if (set->pending.capacity() < total) continue;
    if (host == nullptr || set->pending.size() > host->pending.size()) host = set;
  }
  return host;
}

bool settled_within_budget(const RowHashSet& set) {
  return set.pending.empty() && set.recent.slots.empty() && set.pending_large_counts.empty() &&
         !set.over_budget;
}

// join_row_sets for sets of which some hold rows not yet settled (none
// over the budget): their union in buckets (join_in_buckets), built in the
// buffer of one of them when one has room for every row (join_in_host).
// Returns false, having joined nothing, when the union may be over the
// budget: the output would take room for every pending row, repeats and
// all, so such sets are better settled on their own first and counted by
// the striped join.
bool join_pending(RowHashSet& into, const std::vector<RowHashSet*>& later, size_t stripes,
                  const RunJobs& run) {
  std::vector<RowHashSet*> sets{&into};
  sets.insert(sets.end(), later.begin(), later.end());
  int64_t budget = into.budget;
  size_t total = 0;
  for (RowHashSet* set : sets) {
    // The same set, its rows all in `sorted` and `pending`.
    set->take_recent_rows();
    budget = std::min(budget, set->budget);
    total += set->sorted.size() + set->pending.size();
  }
  if (static_cast<int64_t>(total) > budget) {
    DistinctSketch all = *into.sketch;
    for (const RowHashSet* set : later) all.merge_from(*set->sketch);
    if (all.estimate() > 0.9 * static_cast<double>(budget)) return false;
  }
  RowBuffer out;
  std::vector<LargeCount> large;
  if (RowHashSet* host = host_with_room(sets, total)) {
    large = join_in_host(sets, *host, stripes, run, out);
  } else {
    large = join_in_buckets(std::vector<const RowHashSet*>(sets.begin(), sets.end()), stripes, run,
                            out);
  }
  // Only now does any other part of a set change: a failed job leaves them
  // as they were (but for the rows join_in_host took).
  for (const RowHashSet* set : later) {
    into.rows += set->rows;
    into.sketch->merge_from(*set->sketch);
    into.repeats_known = into.repeats_known && set->repeats_known;
  }
  into.budget = budget;
  into.sorted.swap(out);
  into.large_counts.swap(large);
  RowBuffer().swap(into.pending);
  std::vector<LargeCount>().swap(into.pending_large_counts);
  if (static_cast<int64_t>(into.sorted.size()) > budget) into.drop_rows_over_budget();
  for (RowHashSet* set : later) *set = RowHashSet();
  return true;
}

}  // namespace

void join_row_sets(RowHashSet& into, const std::vector<RowHashSet*>& later, size_t stripes,
                   const RunJobs& run) {
  if (later.empty()) return;
  const auto merge_one_by_one = [&] {
    for (RowHashSet* set : later) {
      into.merge_from(std::move(*set));
      *set = RowHashSet();
    }
  };
  const auto dropped = [](const RowHashSet* set) { return set->over_budget; };
  if (into.over_budget || std::any_of(later.begin(), later.end(), dropped))
    return merge_one_by_one();
  if (!settled_within_budget(into) ||
      !std::all_of(later.begin(), later.end(),
                   [](const RowHashSet* set) { return settled_within_budget(*set); })) {
    if (join_pending(into, later, stripes, run)) return;
    // A union that may outgrow the budget: every set's pending rows sorted
    // where they lie, side by side, and the union counted over them and the
    // settled rows before any set merges them in, so that a union over the
    // budget never takes more memory than the rows themselves. Else every
    // set settles and they are joined as settled sets are.
    std::vector<RowHashSet*> sets{&into};
    sets.insert(sets.end(), later.begin(), later.end());
    run(sets.size(), [&](size_t s) { sets[s]->sort_pending(); });
    int64_t budget = into.budget;
    std::vector<const RowBuffer*> runs;
    for (const RowHashSet* set : sets) {
      budget = std::min(budget, set->budget);
      runs.push_back(&set->sorted);
      runs.push_back(&set->pending);
    }
    if (static_cast<int64_t>(count_union(runs, stripes, run)) > budget) {
      for (const RowHashSet* set : later) {
        into.rows += set->rows;
        into.sketch->merge_from(*set->sketch);
        into.repeats_known = into.repeats_known && set->repeats_known;
      }
      into.budget = budget;
      into.drop_rows_over_budget();
      for (RowHashSet* set : later) *set = RowHashSet();
      return;
    }
    run(sets.size(), [&](size_t s) { sets[s]->settle(); });
    if (into.over_budget || std::any_of(later.begin(), later.end(), dropped))
      return merge_one_by_one();
  }
  std::vector<const RowHashSet*> sets{&into};
  sets.insert(sets.end(), later.begin(), later.end());
  const size_t n = sets.size();
  int64_t budget = into.budget;
  size_t total = 0;
  size_t largest = 0;
  for (const RowHashSet* set : sets) {
    budget = std::min(budget, set->budget);
    total += set->sorted.size();
    largest = std::max(largest, set->sorted.size());
  }
  // A union larger than one of its sets is over the budget already: its rows
  // are not worth joining.
  bool over = static_cast<int64_t>(largest) > budget;
  // Nor are those of a union that is counted over it. The count walks the
  // sets without writing the union (as many rows again as the sets hold,
  // every page of them faulted in, only to be dropped), so it is taken when
  // the union may be that large: the sets' rows add up to more than the
  // budget and the estimate of their distinct rows comes near it. Only the
  // work depends on the estimate; the union is dropped exactly when its
  // size is over the budget.
  bool count_first = false;
  if (!over && static_cast<int64_t>(total) > budget) {
    DistinctSketch all = *into.sketch;
    for (const RowHashSet* set : later) all.merge_from(*set->sketch);
    count_first = all.estimate() > 0.9 * static_cast<double>(budget);
  }
  RowBuffer out;
  std::vector<LargeCount> large;
  stripes = std::max<size_t>(1, std::min(stripes, total / kRowsPerStripeAtLeast));
  // Stripe t holds the hashes from t * 2^64 / stripes on; row_cut and
  // large_cut give where it starts in each set, (stripes + 1) x n.
  std::vector<size_t> row_cut((stripes + 1) * n);
  std::vector<size_t> large_cut((stripes + 1) * n);
  for (size_t s = 0; s < n; ++s) {
    row_cut[stripes * n + s] = sets[s]->sorted.size();
    large_cut[stripes * n + s] = sets[s]->large_counts.size();
  }
  for (size_t t = 1; t < stripes; ++t) {
    const auto bound = static_cast<uint64_t>((static_cast<unsigned __int128>(t) << 64) / stripes);
    for (size_t s = 0; s < n; ++s) {
      const RowBuffer& rows = sets[s]->sorted;
      const std::vector<LargeCount>& counts = sets[s]->large_counts;
      row_cut[t * n + s] = static_cast<size_t>(
          std::lower_bound(rows.begin(), rows.end(), bound,
                           [](const HashedRow& r, uint64_t h) { return r.hash < h; }) -
          rows.begin());
      large_cut[t * n + s] = static_cast<size_t>(
          std::lower_bound(counts.begin(), counts.end(), bound,
                           [](const LargeCount& e, uint64_t h) { return e.hash < h; }) -
          counts.begin());
    }
  }
  const auto slices_of = [&](size_t t) {
    std::vector<Slice> slices(n);
    for (size_t s = 0; s < n; ++s) {
      const HashedRow* rows = sets[s]->sorted.data();
      const LargeCount* counts = sets[s]->large_counts.data();
      slices[s] = {rows + row_cut[t * n + s], rows + row_cut[(t + 1) * n + s],
                   counts + large_cut[t * n + s], counts + large_cut[(t + 1) * n + s],
                   &sets[s]->large_counts};
    }
    return slices;
  };
  const auto run_stripes = [&](const std::function<void(size_t)>& job) {
    if (stripes == 1) {
      job(0);
    } else {
      run(stripes, job);
    }
  };
  if (!over && count_first) {
    std::vector<size_t> counts(stripes);
    run_stripes([&](size_t t) { counts[t] = count_stripe(slices_of(t)); });
    size_t union_rows = 0;
    for (const size_t c : counts) union_rows += c;
    over = static_cast<int64_t>(union_rows) > budget;
  }
  if (!over) {
    // Each stripe starts where it would if no record were in two sets.
    std::vector<size_t> starts(stripes);
    for (size_t t = 0; t < stripes; ++t) {
      for (size_t s = 0; s < n; ++s) starts[t] += row_cut[t * n + s];
    }
    // Room without a write: every job writes its own rows first.
    out.reserve(total);
    out.resize(total);
    std::vector<StripeUnion> unions(stripes);
    run_stripes([&](size_t t) { unions[t] = join_stripe(slices_of(t), out.data() + starts[t]); });
    size_t at = 0;
    for (size_t t = 0; t < stripes; ++t) {
      if (at != starts[t] && unions[t].rows > 0) {
        std::memmove(out.data() + at, out.data() + starts[t], unions[t].rows * sizeof(HashedRow));
      }
      at += unions[t].rows;
      large.insert(large.end(), unions[t].large.begin(), unions[t].large.end());
    }
    out.resize(at);
  }
  // Only now does any set change: a failed job leaves them as they were.
  for (const RowHashSet* set : later) {
    into.rows += set->rows;
    into.sketch->merge_from(*set->sketch);
    into.repeats_known = into.repeats_known && set->repeats_known;
  }
  into.budget = budget;
  if (!over) {
    into.sorted.swap(out);
    into.large_counts.swap(large);
  }
  if (over || static_cast<int64_t>(into.sorted.size()) > budget) into.drop_rows_over_budget();
  for (RowHashSet* set : later) *set = RowHashSet();
}

}  // namespace quarn
