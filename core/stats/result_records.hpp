// The three plain value records every profiling run returns.
//
// A DatasetProfile owns its column and correlation lists by value; records
// never point into one another or into the run that produced them, so a
// profile can be moved into the Python object that outlives the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn {

struct ColumnProfile {
  std::string name;
  std::string type_str;
  int64_t total_count = 0;
  int64_t null_count = 0;
  int64_t non_null_count = 0;
  int64_t unique_approx = 0;
  double null_pct = 0.0;
  double unique_pct = 0.0;
  double mean = 0.0;
  double stddev = 0.0;
  double variance = 0.0;
  double skewness = 0.0;
  double kurtosis = 0.0;
  double val_min = 0.0;
  double val_max = 0.0;
  double range = 0.0;
  int64_t min_str_len = 0;
  int64_t max_str_len = 0;
  double mean_str_len = 0.0;
  bool has_high_nulls = false;
  bool is_constant = false;
  bool is_high_cardinality = false;
};

struct CorrelationResult {
  std::string col_a;
  std::string col_b;
  double r = 0.0;
  std::string direction;
  std::string strength;
};

struct DatasetProfile {
  std::string file_path;
  std::string file_name;
  int64_t num_rows = 0;
  int64_t num_cols = 0;
  int64_t num_numeric = 0;
  int64_t num_string = 0;
  double overall_null_pct = 0.0;
  int64_t total_null_cells = 0;
  int64_t total_cells = 0;
  double scan_time_ms = 0.0;
  bool is_sampled = false;
  std::vector<ColumnProfile> columns;
  std::vector<CorrelationResult> correlations;
};

}  // namespace quarn
