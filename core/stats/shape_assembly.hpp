// The shape of each column as a profile reports it, assembled from a run's
// merged shape state next to (and without changing) the ColumnProfile that
// assemble_profile gives. Only quarn's engine asks for it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/stats/column_shape.hpp"
#include "core/stats/frequent_values.hpp"
#include "core/stats/histogram.hpp"
#include "core/stats/partial_profile.hpp"
#include "core/stats/result_records.hpp"

namespace quarn {

// The quantiles a profile reports, in the order of ShapeProfile::quantiles.
inline constexpr std::array<double, 7> kReportedQuantiles = {0.01, 0.05, 0.25, 0.50,
                                                             0.75, 0.95, 0.99};

// Refined kinds are decided from at most this many distinct texts, and a
// categorical column has at most this share of distinct values.
inline constexpr int64_t kCategoricalMaxDistinct = 50;
inline constexpr double kCategoricalMaxDistinctShare = 0.5;
// A column whose distinct values are at least this share of its values is
// unique enough to be an identifier (the distinct count may be an estimate).
inline constexpr double kIdentifierMinDistinctShare = 0.99;
// Texts longer than this are prose, not codes, however unique.
inline constexpr int64_t kIdentifierMaxChars = 40;

struct ShapeProfile {
  // "int", "float", "bool", "date", "datetime", "time", "categorical", "id",
  // "text", "mixed", or "empty" for a column with no value at all.
  std::string kind;
  // The quantile values are instants (microseconds since the epoch, UTC);
  // date_only says they are dates.
  bool instants = false;
  bool date_only = false;
  // Empty when quantiles do not apply (texts, booleans, no value).
  std::optional<std::array<double, 7>> quantiles;
  std::optional<double> iqr;  // numbers only
  std::optional<double> first;
  std::optional<double> last;
  Histogram histogram;  // no edges when quantiles do not apply
  // Empty for a column of fractional numbers with more than 1024 distinct
  // values, whose frequent values are not kept (see ColumnShape).
  std::optional<std::vector<FrequentValue>> top_values;
  // Numbers only.
  std::optional<int64_t> zeros;
  std::optional<int64_t> negatives;
  std::optional<int64_t> infinite;
  // Texts only.
  std::optional<int64_t> empty_texts;
  std::optional<int64_t> min_chars;
  std::optional<int64_t> max_chars;
  std::optional<double> mean_chars;
};

// The refined kind of a column from its read type, its shape state and its
// finished profile (for the distinct count).
std::string refine_column_kind(ColumnType type, const ColumnShape& shape,
                               const ColumnProfile& column);

ShapeProfile make_shape_profile(ColumnType type, const ColumnShape& shape,
                                const ColumnProfile& column);

// Shows the ±inf cells that each column's shape counted as values in
// `profile` (assembled from `partial`), its columns and totals: they were
// missing for the moments. Does nothing when the state keeps no shape.
void count_infinities_as_values(DatasetProfile& profile, const PartialProfile& partial);
// The same for one column, whose shape counted `counts`.
void count_infinities_as_values(ColumnProfile& column, const ValueCounts& counts);

// One ShapeProfile per column of `profile`, which must have been assembled
// from `partial`; empty when the state keeps no shape.
std::vector<ShapeProfile> assemble_shapes(const PartialProfile& partial,
                                          const DatasetProfile& profile);

}  // namespace quarn
