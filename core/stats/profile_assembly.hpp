// The one assembly of a DatasetProfile from a run's merged partial profile,
// shared by every road (CSV, Arrow, merged profiles).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/stats/partial_profile.hpp"
#include "core/stats/result_records.hpp"

namespace quarn {

// What the state itself does not know: where the rows came from.
struct ProfileLabels {
  std::string file_path;
  std::string file_name;
  // The row count the profile reports (the CSV road reports the rows it
  // scanned, the Arrow road the total its producer announced).
  int64_t num_rows = 0;
  double scan_time_ms = 0.0;
  bool is_sampled = false;
};

// Finalises every column (names[c] names column c), reports the strongly
// correlated pairs when the state holds pair sums, and derives the totals.
// Throws std::invalid_argument when names and state disagree in size.
DatasetProfile assemble_profile(const PartialProfile& partial,
                                const std::vector<std::string>& names, const ProfileLabels& labels);

// Column c of assemble_profile's result (named `name`), assembled alone: a
// very wide profile builds each column's record when it is asked for
// instead of holding all of them at once.
ColumnProfile assemble_column(const PartialProfile& partial, const std::string& name, size_t c);

}  // namespace quarn
