// Joining a run's settled record-hash sets (row_hash_set.hpp) at its end,
// side by side.
//
// Merged one after another (merge_from), k sets cost k - 1 walks over the
// growing union on one thread, each into a fresh buffer whose pages fault
// in one at a time while the run's other threads idle. Record hashes are
// uniform over 64 bits, so every set is cut at the same hash boundaries
// (binary searches) into stripes of about equal size; all rows of a record
// fall in one stripe, so each stripe's union depends on that stripe alone.
// The stripes are joined by separate jobs straight into the output, each
// job writing, and so faulting in, its own part of it.
//
// Where a stripe's rows belong is known only once the stripes below it are
// joined. Rather than a first walk to count the records in several sets,
// each stripe is written where it would start if no record were in two
// sets (at the sum of the sets' rows below it), and the stripes then move
// down over the gaps the shared records left, in order: nothing moves when
// the sets share no record (a run whose rows repeat only within a part),
// and at most the union moves once otherwise, a copy at memory speed.
//
// Memory: the output takes room for, and touches at most, the sum of the
// sets' rows (16 bytes each; the union's size when no record is in two
// sets), beside the sets, which are let go once it is complete: at the peak
// twice the sets' rows, as when merging them one by one. A union that may
// outgrow the budget (the sets' rows add up to more, and their sketches'
// estimate comes within a tenth of it) is first counted, stripe by stripe,
// without being written; one counted over the budget is never written, so
// a run over the budget peaks at its sets' rows alone.
//
// The joined set is the one the merges one after another give: the same
// rows with the same counts (the large ones too) and smallest locators, the
// same row count and sketch, and over the budget (the smallest of the
// sets') exactly when those merges would have gone over it: along them the
// union only grows and the budget only shrinks, so one look at the whole
// union decides. Sets over budget already are merged one by one.
//
// Sets with rows still pending (a run's workers hand theirs over
// unsettled, and so do a CSV run's chunks whose rows are about all
// distinct) are joined in buckets instead: every row, settled or pending,
// is scattered by its top hash bits into the output, and each bucket is
// sorted in cache and its rows of one hash folded, as a settle folds them;
// the buckets' stripes then move down over the gaps, as above. That sorts
// each pending row once, where settling each set first would sort it into
// its set, merge it through the set, and merge the set again here. The
// output then takes room for all the sets' rows, repeats not yet folded
// included, so the sets of a union that may outgrow the budget (as above)
// are settled first, side by side, and joined as settled sets are.
//
// Such an output would be as many fresh pages again as the sets hold. So
// where one of the sets has room for every row in its pending buffer (a
// run's sets reserve it: RowHashSet::join_room), the union is built there
// instead: the other sets' buffers hand their pages over as they are
// (row_pages.hpp; rows that do not fill a page are copied), the rows are
// sorted into their buckets where they lie, and the buckets are folded as
// above. The sets' rows then take their pages once, and the run peaks at
// them alone.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "core/stats/row_hash_set.hpp"

namespace quarn {

// Runs job(0), ..., job(count - 1), side by side or not, and returns once
// every one of them has returned; then rethrows a job's failure, if any.
using RunJobs = std::function<void(size_t count, const std::function<void(size_t)>& job)>;

// `into` becomes what into.merge_from(std::move(*set)) for each set of
// `later` in turn gives, joined in at most `stripes` jobs handed to `run`;
// the sets of `later` are left empty, their memory given back. When `run`
// throws, every set is left as it was (the same set, though its recent rows
// may have moved to its pending ones), unless the union was being built in
// the buffer of one of them: then the sets are left valid but without rows,
// their buffers taken.
void join_row_sets(RowHashSet& into, const std::vector<RowHashSet*>& later, size_t stripes,
                   const RunJobs& run);

}  // namespace quarn
