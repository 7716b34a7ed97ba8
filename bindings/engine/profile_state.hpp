// What quarn's engine hands to Python after a run: the run's whole mergeable
// state with the names and labels that assembly needs, and what the run
// measured. Python holds it as an opaque object and asks it for the
// assembled profile as plain dicts and lists.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/csv/csv_options.hpp"
#include "core/engine/profile_builder.hpp"
#include "core/engine/ragged_records.hpp"
#include "core/stats/partial_profile.hpp"
#include "core/stats/profile_assembly.hpp"
#include "core/stats/result_records.hpp"
#include "core/stats/saved_profile.hpp"
#include "core/stats/shape_assembly.hpp"

namespace quarn {

struct ProfileState {
  PartialProfile partial;
  std::vector<std::string> column_names;
  ProfileLabels labels;
  // Rows of the source, when known; -1 when not. A sampled CSV run gives an
  // estimate (see source_rows_estimated).
  int64_t source_rows = -1;
  bool source_rows_estimated = false;
  // Sources (files, partitions) merged into this state; 1 for one run.
  int64_t source_count = 1;
  RunReport report;
  // A CSV run's ragged records; other runs have none.
  bool from_csv = false;
  RaggedRecords ragged;
  // How a CSV source was read: set by a CSV run, kept by saving, and by a
  // merge whose parts agree.
  std::optional<SourceDialect> dialect;
};

// The assembled profile as a dict of the DatasetProfile fields, with
// "columns" and "correlations" as lists of dicts. Texts that are not valid
// UTF-8 are decoded with U+FFFD in place of the bytes that do not fit.
// Each column also carries its shape keys ("kind", "quantiles", ...): from
// shapes[c] when the run kept shapes, None otherwise.
nanobind::dict profile_to_dict(const DatasetProfile& profile,
                               const std::vector<ShapeProfile>& shapes);

// Text for Python from bytes that may not be UTF-8.
nanobind::str decoded_text(const std::string& bytes);

// The saved bytes of a state (core/stats/profile_serialization.hpp) as a
// Python bytes object.
nanobind::bytes state_to_bytes(const ProfileState& state);
// The state saved in `data`; ValueError naming `origin` when it is damaged.
ProfileState state_from_bytes(nanobind::bytes data, const std::string& origin);

void bind_profile_state(nanobind::module_& m);
// state_from_bytes and merge_states, the module functions of saved states.
void bind_saved_states(nanobind::module_& m);
void bind_csv_run(nanobind::module_& m);
void bind_batch_run(nanobind::module_& m);

}  // namespace quarn
