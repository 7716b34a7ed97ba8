// Turning a column's accumulator and sketch into its ColumnProfile, and
// deriving the data-set totals: the steps of assemble_profile
// (profile_assembly.hpp), which every road calls.
#pragma once

#include <string>

#include "core/stats/column_accumulator.hpp"
#include "core/stats/column_type.hpp"
#include "core/stats/distinct_sketch.hpp"
#include "core/stats/result_records.hpp"

namespace quarn {

// Fills the accumulator's finalised fields (null_pct, final_mean, variance,
// stddev, skewness, kurtosis) from its counts and running moments.
void finalize_moments(ColumnAccumulator& acc);

ColumnProfile make_column_profile(const std::string& name, const ColumnAccumulator& acc,
                                  const DistinctSketch& sketch);

// Counts the column in the data-set totals and appends a copy of it.
void append_column(DatasetProfile& profile, const ColumnProfile& column);

// Needs num_rows and num_cols set and every column appended.
void finish_dataset_totals(DatasetProfile& profile);

}  // namespace quarn
