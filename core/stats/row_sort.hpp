// Sorting record-hash rows (hashed_row.hpp) by hash and folding the rows
// of one hash into one: what a record-hash set's settle (row_hash_set.hpp)
// and the join of a run's sets (row_set_join.hpp) do with rows in no order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/stats/hashed_row.hpp"
#include "core/stats/row_hash_set.hpp"

namespace quarn {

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
  HashedRow* fold(const HashedRow* first, const HashedRow* last, HashedRow* out);
};

// Sorts a bucket of rows that share their top `top_bits` hash bits where
// they lie, in cache, with `temp` as room for as many rows.
void sort_bucket(HashedRow* first, HashedRow* last, int top_bits, RowBuffer& temp);

// Sorts `n` rows by hash into `out`, one row per distinct hash (`combiner`);
// `out` has room for the `n` rows and does not overlap them. Returns how many
// distinct rows it got.
size_t sort_distinct(const HashedRow* rows, size_t n, HashedRow* out, RowCombiner& combiner);

// The top hash bits that partition_by_top_bits sorts rows by.
inline constexpr int kRowTopBits = 8;

// Sorts `rows` into buckets by their top kRowTopBits hash bits where they lie,
// bucket b ending up in [bucket_start[b], bucket_start[b + 1]) (257
// entries: where the rows of each bucket go, by a count of them).
void partition_by_top_bits(HashedRow* rows, const size_t* bucket_start);

// partition_by_top_bits in `parts` jobs handed to `run` (count, job), then
// a pass on this thread over the few rows they left out of place. The rows
// end up in the same buckets, in another order within each.
void partition_by_top_bits_in_parts(
    HashedRow* rows, const size_t* bucket_start, size_t parts,
    const std::function<void(size_t, const std::function<void(size_t)>&)>& run);

// sort_distinct where the rows lie: the distinct rows, sorted, from `rows`
// on (the same rows, in the same order). Touches no memory beyond them, at
// about the cost of the scatter into another buffer.
size_t sort_distinct_in_place(HashedRow* rows, size_t n, RowCombiner& combiner);

}  // namespace quarn
