// Turning a column's accumulator and sketch into its ColumnProfile, and
// deriving the data-set totals. Both the CSV and the Arrow run end with the
// same sequence: per column finalize_moments, make_column_profile,
// append_column; then collect_correlations; then finish_dataset_totals.
#pragma once

#include <string_view>

#include "core/stats/column_accumulator.hpp"
#include "core/stats/column_type.hpp"
#include "core/stats/distinct_sketch.hpp"
#include "core/stats/result_records.hpp"

namespace quarn {

// "int", "float", "str", "bool", "datetime"; "unknown" for anything else.
const char* type_string(ColumnType type);

// Columns that carry moments: "int", "float" and "bool".
bool is_numeric_type(std::string_view type_str);
// Columns that take part in the correlation report: "int" and "float".
bool is_correlatable_type(std::string_view type_str);

// Fills the accumulator's finalised fields (null_pct, final_mean, variance,
// stddev, skewness, kurtosis) from its counts and running moments.
void finalize_moments(ColumnAccumulator& acc);

ColumnProfile make_column_profile(const ColumnAccumulator& acc, const DistinctSketch& sketch);

// Counts the column in the data-set totals and appends a copy of it.
void append_column(DatasetProfile& profile, const ColumnProfile& column);

// Needs num_rows and num_cols set and every column appended.
void finish_dataset_totals(DatasetProfile& profile);

}  // namespace quarn
