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
// The records behind the duplicates: every hash in the set carries how
// often its record occurred and where its first occurrence is (a `locator`:
// a CSV record's byte offset, an Arrow row's index in the source;
// kUnknownLocator when the producer has none), packed beside the hash. A
// settle adds up the occurrences of equal hashes, so the counts are exact
// and cost nothing per row. Counts of kCountCap and more are kept apart, in
// `large_counts`: a record needs that many rows to get there, so the table
// stays small. Locators are compared as numbers and the smallest wins, which
// is the first occurrence in source order when the parts are cut from one
// source, so the records shown (the most repeated, ties broken by hash) do
// not depend on how the rows were split. A set read back from saved bytes
// has neither (repeats_known is false).
//
// Memory: 16 bytes per distinct row while exact (the default budget of ten
// million distinct rows is 160 MB), plus at most 16 KiB of sketch and, until it
// settles, 64 KiB of recent rows. Adding a row passes it through the recent
// rows, which fold repeats of a record seen shortly before (repeat_cache.hpp),
// and appends 16 bytes for each row they let out to a pending buffer; the
// buffer is sorted into the set once it is half as large as the set (and at
// least two million rows, 32 MB, or the budget when smaller), so the pending
// rows add at most half the set's size beyond that floor and the cost stays
// O(n log n) over a run. The first settle sorts the pending rows into a
// scratch buffer that becomes the set (or, where the pending buffer has
// room for as many again, where they lie, and that buffer becomes the set,
// the pages of rows folded away given back); later ones sort them where
// they lie (or, when they are at most half as many as the pending buffer
// held before, into its written pages beyond them), so that no pages fault
// in for them, and merge them into the set in place, from the back, when the
// set's buffer has room for both parts' rows; only a set that may outgrow its
// buffer moves to a larger one (half as large again; the first rows' set has
// room for as many again, so the second settle merges in place), so at the
// peak of a settle the old set, the new one and the pending rows take at
// most three times the set's size (48 bytes per distinct row). Room is
// reserved, not written: only the rows written cost memory. The pending
// buffer is kept from one settle to the next up to the settle floor, so its
// pages are faulted in once, not once per settle, and given back by settle()
// once the rows are done.
// A run's sets are joined at its end side by side (row_set_join.hpp): settled
// ones stripe by stripe, and those with rows still pending (a table's rows
// that the workers gathered, a CSV chunk's rows about all distinct) in
// buckets, each row sorted once on its way to the union; either touches at
// most 16 bytes per row of the sets beside them, and the bucketed join none
// where one of the sets has room for the union (join_room): it is built in
// that set's buffer, the others' pages moved over. A CSV chunk's rows pass the
// recent rows, so only repeats far apart wait in its pending buffer; those
// that repeat more (its sketch finds a tenth of them repeated) settle in the
// chunk as before, so that the join takes room for about distinct rows only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/stats/distinct_sketch.hpp"
#include "core/stats/hashed_row.hpp"
#include "core/stats/repeat_cache.hpp"

namespace quarn {

inline constexpr int64_t kDefaultRowHashBudget = 10'000'000;

// The exact occurrence count of a record whose count reached kCountCap.
struct LargeCount {
  uint64_t hash = 0;
  int64_t count = 0;
};

// One of the most repeated records, for the reports.
struct RepeatedRowExample {
  int64_t count = 0;
  uint64_t locator = kUnknownLocator;
};

// The exact count of a settled set's row whose large counts are `large`
// (sorted, one per hash): rows at the cap are rare, so each is looked up.
inline int64_t exact_row_count(const HashedRow& row, const std::vector<LargeCount>& large) {
  if (row.capped_count() < kCountCap) return static_cast<int64_t>(row.capped_count());
  const auto it = std::lower_bound(large.begin(), large.end(), row.hash,
                                   [](const LargeCount& e, uint64_t h) { return e.hash < h; });
  // Every capped row has its large count; a missing one would be a bug, and
  // the cap is still a true lower bound.
  return it != large.end() && it->hash == row.hash ? it->count : static_cast<int64_t>(kCountCap);
}

struct DuplicateRows {
  int64_t count = 0;
  bool estimated = false;
  int64_t error = 0;  // the true count is within count +- error (0 when exact)
};

struct RowHashSet {
  // Sorted by hash, distinct; empty once the budget was passed.
  RowBuffer sorted;
  // Rows added (or merged in) since the last settle, in no order.
  RowBuffer pending;
  // Recent rows with their counts so far, not yet in `pending`
  // (repeat_cache.hpp); empty once the set settled.
  RepeatCache recent;
  // Sorted by hash: the exact counts of the set's rows at kCountCap.
  std::vector<LargeCount> large_counts;
  // Those of merged-in rows waiting in `pending`, one per such row.
  std::vector<LargeCount> pending_large_counts;
  // False once rows without counts and locators joined (a saved profile).
  bool repeats_known = true;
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

  void add(uint64_t hash, uint64_t locator = kUnknownLocator) {
    const auto at = static_cast<int64_t>(std::min(locator, kUnknownLocator));
    add_rows(&hash, &at, 1);
  }
  // add() for a block of rows at once: `hashes` finished, `locators` not
  // negative.
  void add_rows(const uint64_t* hashes, const int64_t* locators, size_t count);
  // Sorts the pending rows into the set, dropping it when it outgrows the
  // budget, and gives back the buffers adding rows works in (call it once
  // the rows are done; adding more later allocates them again).
  void settle();
  // The pending rows (and the recent ones) sorted where they lie, one row
  // per hash, and left pending: a join counts their union with other sets
  // before any set merges them in (row_set_join.hpp), which a settle then
  // does without sorting them again.
  void sort_pending();
  // The recent rows moved to the pending ones, and their room given back
  // (the same set, its rows all in `sorted` and `pending`).
  void take_recent_rows();
  // Folds in the set of other rows (order does not matter for a set).
  void merge_from(const RowHashSet& other);
  // The same for a set that is not needed afterwards: its unsorted rows are
  // taken whole when this set has none waiting (each batch of a run hands
  // over its rows this way), leaving `other` valid but unspecified.
  void merge_from(RowHashSet&& other);
  DuplicateRows duplicates() const;
  // The `limit` most repeated records of a settled set, most frequent first
  // (ties by hash); empty when the count is an estimate or the repeats are
  // not known.
  std::vector<RepeatedRowExample> top_repeated(size_t limit) const;
  void clear();
  // Drops the rows for good: from here on the count is the sketch's
  // estimate (what a settle or merge does once the set outgrows its budget).
  void drop_rows_over_budget();

  // Pending rows are sorted in once there are at least `settle_at_least`
  // (fewer under a small budget, which must be checked as often), and at
  // least half as many as the set holds: each settle moves the whole set, so
  // a run over a few million rows settles a handful of times, and a chunk of
  // up to two million rows sorts its rows once and merges nothing. A run's
  // workers gather a table's rows in sets that its end joins unsettled
  // (row_set_join.hpp), where every row is sorted once: theirs wait for
  // twice as many, so that a worker's share of a table of millions of rows
  // is not sorted into its set only to be sorted again there (a CSV chunk's
  // wait as long while they are about all distinct).
  static constexpr size_t kSettleAtLeast = size_t{2} << 20;
  static constexpr size_t kSettleAtLeastBeforeJoin = size_t{4} << 20;
  static constexpr size_t kSettleAtLeastUnderBudget = size_t{1} << 16;
  size_t settle_at_least = kSettleAtLeast;
  // A set that is handed over unsettled unless its rows repeat (a CSV
  // chunk's) waits for this many pending rows before its first settle when
  // its sketch finds them about all distinct (0: it never waits). Distinct
  // rows take their room in the set anyway, so waiting costs no memory and
  // spares a sort that the join does again; rows that repeat settle at
  // settle_at_least as before, so that their repeats fold early and the
  // pending buffer stays small.
  size_t settle_at_least_while_distinct = 0;
  size_t settle_floor() const {
    return floor_for(waiting_ ? settle_at_least_while_distinct : settle_at_least);
  }
  bool settle_due() const {
    return pending.size() >= settle_floor() && 2 * pending.size() >= sorted.size();
  }
  // Rows a set handed over unsettled reserves room for in its pending
  // buffer (0: none beyond the rows up to a settle): the join of a run's
  // sets (row_set_join.hpp) builds the union in place in the buffer of the
  // one with room for every row, taking the others' pages over rather than
  // writing fresh ones. Room is address space only: pages cost memory once
  // rows are written to them.
  size_t join_room = 0;
  // The room the pending buffer takes: for the rows up to a settle, or up
  // to the first one of a set that may wait, or those of the join.
  size_t pending_room() const {
    return std::max({settle_floor(), floor_for(settle_at_least_while_distinct), join_room});
  }
  // Whether the rows let into the set are about all distinct by its sketch
  // (a tenth of them may repeat): a set whose rows repeat more than that is
  // better settled before it is joined, as its repeats then fold at once.
  bool rows_about_distinct() const;

 private:
  // The first rows sorted and combined, one row per distinct hash, on
  // their way to becoming the set (see Memory above).
  RowBuffer scratch_;
  // How many rows the pending buffer has held at most since it was
  // allocated (a lower bound): its pages up to there are written.
  size_t pending_written_ = 0;
  // Whether the set has decided if its first settle waits, and whether it
  // does (settle_at_least_while_distinct).
  bool wait_decided_ = false;
  bool waiting_ = false;

  size_t floor_for(size_t at_least) const {
    return std::clamp(static_cast<size_t>(std::max<int64_t>(budget, 0)), kSettleAtLeastUnderBudget,
                      std::max(at_least, kSettleAtLeastUnderBudget));
  }
  // At the first settle due: whether it waits for more rows instead
  // (settle_at_least_while_distinct), raising the floor when it does (the
  // pending buffer has room for them: pending_room).
  bool wait_for_more_rows();

  // Gives back the pending buffer.
  void release_pending();
  // The rows other's recent rows hold, appended to the pending ones.
  void append_recent_rows(const RepeatCache& other);
  // settle() without giving back the working buffers: the one adding rows
  // and merging other sets calls.
  void settle_pending();
  // Folds distinct rows sorted by hash (and the exact counts of those at the
  // cap, sorted) into the set.
  void merge_distinct(const HashedRow* incoming, size_t count,
                      const std::vector<LargeCount>& incoming_large);
};

}  // namespace quarn
