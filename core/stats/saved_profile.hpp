// A profile as it is saved, shipped between processes and merged: the whole
// mergeable state of some rows with the column names and the description of
// where the rows came from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/stats/partial_profile.hpp"
#include "core/stats/profile_assembly.hpp"

namespace quarn {

// What the state knows about its source beyond the rows themselves.
struct ProfileSource {
  ProfileLabels labels;
  // Rows of the source when known; -1 when not (a sampled source of unknown
  // size). An estimate when source_rows_estimated is set.
  int64_t source_rows = -1;
  bool source_rows_estimated = false;
  // How many profiled sources (files, partitions) were merged into this one.
  int64_t source_count = 1;
};

struct SavedProfile {
  PartialProfile partial;
  std::vector<std::string> column_names;
  ProfileSource source;
};

}  // namespace quarn
