/*
 * Resets a partial profile to fresh state and merges the profile of later rows into an earlier
 * one. Both public merges go through one template, which handles an empty side, then runs its
 * checks, and only then changes the target. Column state merges position by position, so both
 * sides must already have the same layout.
 */
#include "core/stats/partial_profile.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace quarn {

void reset_partial_profile(PartialProfile& partial, size_t columns, bool with_pairs,
                           bool with_shapes, bool with_rows) {
  partial.accumulators.clear();
  partial.accumulators.resize(columns);
  partial.sketches.clear();
  partial.sketches.resize(columns);
  if (with_pairs) {
    partial.pairs.reset(columns);
  } else {
    // The merge compares num_cols even without pairs, so a count left from an earlier use would
    // make it refuse a matching profile.
    partial.pairs.entries.clear();
    partial.pairs.num_cols = 0;
  }
  partial.shapes.clear();
  if (with_shapes) partial.shapes.resize(columns);
  partial.has_rows = with_rows;
  partial.row_hashes.clear();
  partial.missing_patterns = MissingPatterns();
  partial.rows = 0;
}

namespace {

// Both forms of merge_partial_profile: `later` is a const or a temporary
// profile, and from a temporary the storage that can be taken is taken.
template <typename Later>
void merge_later(PartialProfile& into, Later&& later) {
  if (later.column_count() == 0 && later.rows == 0) return;
  // Rows count as well as columns: a profile with rows but no columns is not empty and goes
  // through the checks below.
  if (into.column_count() == 0 && into.rows == 0) {
    into = std::forward<Later>(later);
    return;
  }
  if (into.column_count() != later.column_count()) {
    throw std::invalid_argument("[quarn] Cannot merge profiles with different column counts: " +
                                std::to_string(into.column_count()) + " and " +
                                std::to_string(later.column_count()));
  }
  if (into.has_pairs() != later.has_pairs() || into.pairs.num_cols != later.pairs.num_cols) {
    throw std::invalid_argument(
        "[quarn] Cannot merge profiles: one holds correlation state and the other does not");
  }
  if (into.has_shapes() != later.has_shapes()) {
    throw std::invalid_argument(
        "[quarn] Cannot merge profiles: one holds column shape state and the other does not");
  }
  // Saved profiles come from outside, so their sums are checked before
  // anything changes: every count of a column is at most the profile's rows,
  // and the text lengths in characters have a sum of their own.
  int64_t rows = 0;
  // The overflow test comes first because rows holds a wrapped value when the addition overflows.
  // Two sides of 2^60 rows pass, as their sum is exactly 2^61; one row more is refused.
  if (__builtin_add_overflow(into.rows, later.rows, &rows) || rows > (int64_t{1} << 61)) {
    throw std::invalid_argument("[quarn] Cannot merge profiles: more than 2^61 rows in all");
  }
  if (into.has_shapes()) {
    for (size_t c = 0; c < into.column_count(); ++c) {
      // This sum serves only the check and is dropped; the shapes are merged further down.
      int64_t chars = 0;
      if (__builtin_add_overflow(into.shapes[c].counts.total_chars,
                                 later.shapes[c].counts.total_chars, &chars)) {
        throw std::invalid_argument(
            "[quarn] Cannot merge profiles: the text lengths of a column exceed 2^63 characters");
      }
    }
  }
  // The checks above have left the target untouched, so a refused merge keeps its earlier state;
  // new checks belong before this line.
  into.rows = rows;
  for (size_t c = 0; c < into.column_count(); ++c) {
    into.accumulators[c].merge_from(later.accumulators[c]);
    into.sketches[c].merge_from(later.sketches[c]);
    if (into.has_shapes()) into.shapes[c].merge_from(later.shapes[c]);
  }
  if (into.has_pairs()) into.pairs.merge_from(later.pairs);
  if (into.has_rows && later.has_rows) {
    // The cast applies to row_hashes alone, so the later side's missing_patterns can still be read
    // on the next line.
    into.row_hashes.merge_from(std::forward<Later>(later).row_hashes);
    into.missing_patterns.merge_from(later.missing_patterns);
  } else if (into.has_rows) {
    // Only the target holds record state here, so it is dropped. In the opposite case nothing
    // needs doing: the flag is already false and the later side's records are ignored.
    into.has_rows = false;
    into.row_hashes.clear();
    into.missing_patterns = MissingPatterns();
  }
}

}  // namespace

void merge_partial_profile(PartialProfile& into, const PartialProfile& later) {
  merge_later(into, later);
}

void merge_partial_profile(PartialProfile& into, PartialProfile&& later) {
  merge_later(into, std::move(later));
}

}  // namespace quarn
