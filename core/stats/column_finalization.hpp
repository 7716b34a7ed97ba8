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
// The flags a column's counts imply: high nulls, constant, high cardinality.
void set_column_flags(ColumnProfile& column);
// Counts `infinities` cells that the accumulator set aside as missing (an
// Arrow ±inf) as values, `distinct_infinities` (0 to 2) of them distinct:
// quarn's engine shows them as values, counted apart and kept out of the
// moments. kevrola_core's profiles keep them missing.
void count_infinities_as_values(ColumnProfile& column, int64_t infinities,
                                int64_t distinct_infinities);

// Counts the column in the data-set totals (numeric or not, its missing
// cells) without keeping it.
void count_column(DatasetProfile& profile, const ColumnProfile& column);

// Counts the column in the data-set totals and appends a copy of it.
void append_column(DatasetProfile& profile, const ColumnProfile& column);

// Needs num_rows and num_cols set and every column appended.
void finish_dataset_totals(DatasetProfile& profile);

}  // namespace quarn
