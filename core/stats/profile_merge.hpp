// Merging saved profiles by column name: the profile of the concatenated
// rows of several sources.
//
// Positional merging (merge_partial_profile) needs identical shapes. Sources
// made on different days or machines may not have them, so this merge
// matches columns by name and either refuses a difference with an error that
// names the columns, or forms the documented union:
//   - the result's columns are the first profile's, then each column first
//     seen in a later profile, in order of appearance;
//   - a column missing from one side counts as missing cells for that
//     side's rows;
//   - a column whose type is undecided on one side (all its cells missing)
//     takes the other side's type (in both modes);
//   - int meets float: the column becomes float (in union mode only; every
//     number is folded the same way, so moments and extremes stay exact);
//   - any other type difference is an error in both modes, since text
//     lengths and moments cannot describe one column together;
//   - column shapes (quantiles, frequent values, value counts) merge with
//     their columns; when one side keeps no shape (a minimal profile, a
//     version 1 file), the result keeps none.
// The merge is exact: counts, extremes and sketches equal those of the
// concatenated data, moments and pair sums agree up to rounding, and the
// result does not depend on how the sources are grouped.
#pragma once

#include <vector>

#include "core/stats/saved_profile.hpp"

namespace quarn {

enum class ColumnMismatch { Refuse, Union };

// Folds `later` (the rows after `into`'s rows) into `into`, names and
// source description included. Throws std::invalid_argument naming the
// columns when they cannot be merged under `mode`.
void merge_saved_profile(SavedProfile& into, const SavedProfile& later, ColumnMismatch mode);

// The description of the merged source: the common label when every side
// shares it, else "<n> sources"; row counts add up; sampled if any side is.
ProfileSource merged_source(const ProfileSource& a, const ProfileSource& b);

}  // namespace quarn
