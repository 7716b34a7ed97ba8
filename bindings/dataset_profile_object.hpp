// What a Python DatasetProfile instance holds: the record itself, plus every
// column vector that a `columns` assignment replaced.
//
// Elements read from `columns` are views into the record's vector that keep
// the Python profile alive. Replacing the vector would free what those views
// point at, so the old vector is moved (its buffer, and so every element
// address, unchanged) into `retired_columns` and lives as long as the profile.
#pragma once

#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/stats/result_records.hpp"

namespace quarn {

struct DatasetProfileObject {
  DatasetProfile record;
  std::vector<std::vector<ColumnProfile>> retired_columns;
};

// Moves a finished profile into a new Python DatasetProfile instance.
inline nanobind::object to_python_profile(DatasetProfile&& profile) {
  return nanobind::cast(DatasetProfileObject{std::move(profile), {}}, nanobind::rv_policy::move);
}

}  // namespace quarn
