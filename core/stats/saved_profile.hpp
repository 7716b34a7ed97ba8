// A profile as it is saved, shipped between processes and merged: the whole
// mergeable state of some rows with the column names and the description of
// where the rows came from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/stats/partial_profile.hpp"
#include "core/stats/profile_assembly.hpp"

namespace quarn {

// How a delimited text source was read, kept with its profile so that a
// loaded profile shows what the saved one showed. Plain bytes: the record
// does not depend on the CSV reader's options.
struct SourceDialect {
  char delimiter = ',';
  char quote = '"';
  bool has_header = true;
  char decimal = '.';
  // The source's text encoding (a Python codec name such as "utf-8").
  std::string encoding = "utf-8";

  bool operator==(const SourceDialect&) const = default;
};

// What the state knows about its source beyond the rows themselves.
struct ProfileSource {
  ProfileLabels labels;
  // Rows of the source when known; -1 when not (a sampled source of unknown
  // size). An estimate when source_rows_estimated is set.
  int64_t source_rows = -1;
  bool source_rows_estimated = false;
  // How many profiled sources (files, partitions) were merged into this one.
  int64_t source_count = 1;
  // Absent for sources that are not delimited text, for saved profiles of
  // format versions before 4, and for merges whose parts were read
  // differently.
  std::optional<SourceDialect> dialect;
};

struct SavedProfile {
  PartialProfile partial;
  std::vector<std::string> column_names;
  ProfileSource source;
};

}  // namespace quarn
