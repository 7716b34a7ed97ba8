/*
 * Turns merged profile state into the reported result without changing that state. Each column is
 * finalised on its own and appended in source order; correlated pairs follow when the state holds
 * them, and the dataset totals are derived last, once the columns are in place.
 */
#include "core/stats/profile_assembly.hpp"

#include <stdexcept>

#include "core/stats/column_finalization.hpp"

namespace quarn {

DatasetProfile assemble_profile(const PartialProfile& partial,
                                const std::vector<std::string>& names,
                                const ProfileLabels& labels) {
  const size_t columns = partial.column_count();
  if (names.size() != columns) {
    throw std::invalid_argument(
        "[quarn] Column names do not match the profile state: " + std::to_string(names.size()) +
        " names for " + std::to_string(columns) + " columns");
  }
  DatasetProfile profile;
  profile.file_path = labels.file_path;
  profile.file_name = labels.file_name;
  // The reported row count is the label's, which may differ from partial.rows, the rows folded
  // into the state.
  profile.num_rows = labels.num_rows;
  profile.num_cols = static_cast<int64_t>(columns);
  profile.scan_time_ms = labels.scan_time_ms;
  profile.is_sampled = labels.is_sampled;
  profile.columns.reserve(columns);
  for (size_t c = 0; c < columns; ++c) {
    append_column(profile, assemble_column(partial, names[c], c));
  }
  if (partial.has_pairs()) collect_correlations(profile, partial.pairs);
  finish_dataset_totals(profile);
  return profile;
}

// c must be below column_count(); the loop in assemble_profile keeps to that.
ColumnProfile assemble_column(const PartialProfile& partial, const std::string& name, size_t c) {
  // Finalising writes into the accumulator, so it works on a copy: the
  // state stays mergeable after assembly.
  ColumnAccumulator acc = partial.accumulators[c];
  finalize_moments(acc);
  return make_column_profile(name, acc, partial.sketches[c]);
}

}  // namespace quarn
