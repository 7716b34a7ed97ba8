/*
 * Turns the merged per-column state into what a report shows: a refined kind for each column plus
 * quantiles, histogram, frequent values and text lengths. assemble_shapes pairs each column's
 * accumulator type, shape and finished profile; make_shape_profile settles the kind first, because
 * the kind decides whether date statistics are filled in. A separate pass,
 * count_infinities_as_values, adjusts the finished column profiles in place and then recomputes
 * the dataset totals.
 */
#include "core/stats/shape_assembly.hpp"

#include "core/stats/column_finalization.hpp"

#include <stdexcept>

namespace quarn {

namespace {

// The exact number of distinct values while the frequent values are exact,
// otherwise the distinct-count estimate.
int64_t distinct_values(const ColumnShape& shape, const ColumnProfile& column) {
  if (!shape.frequent_dropped && shape.frequent.exact()) {
    return static_cast<int64_t>(shape.frequent.entries.size());
  }
  return column.unique_approx;
}

// A single value is trivially distinct, so it never counts as an identifier: a one-row integer
// column stays "int".
bool mostly_unique(int64_t distinct, int64_t values) {
  return values > 1 &&
         static_cast<double>(distinct) >= kIdentifierMinDistinctShare * static_cast<double>(values);
}

}  // namespace

std::string refine_column_kind(ColumnType type, const ColumnShape& shape,
                               const ColumnProfile& column) {
  const int64_t values = column.non_null_count;
  switch (type) {
    // Bool has no test for zero values, so an all-null Bool column without unreadable cells is
    // still "bool", not "empty".
    case ColumnType::Bool:
      return shape.unreadable_cells > 0 ? "mixed" : "bool";
    case ColumnType::Int:
    case ColumnType::Float:
      if (shape.unreadable_cells > 0) return "mixed";
      if (values == 0) return "empty";
      // Integers written with leading zeros are codes (zip codes 00501).
      if (shape.leading_zero_integers > 0) return "id";
      if (shape.fractional_numbers > 0) return "float";
      // Infinities are not integers: a column of them is a float column.
      if (shape.counts.positive_infinities + shape.counts.negative_infinities > 0) return "float";
      // Reached only by whole, finite numbers without leading zeros; here near-uniqueness alone
      // makes an "id".
      return mostly_unique(distinct_values(shape, column), values) ? "id" : "int";
    case ColumnType::Datetime:
      if (values == 0) return "empty";
      // Values exist but none carries a date, so only times of day remain.
      if (shape.date_cells == 0) return "time";
      return shape.date_only_cells == shape.date_cells ? "date" : "datetime";
    case ColumnType::Str: {
      if (values == 0) return "empty";
      // Holds only when every text read as a date; one that did not sends the column on to the
      // text kinds.
      if (shape.date_cells == shape.counts.texts) {
        return shape.date_only_cells == shape.date_cells ? "date" : "datetime";
      }
      const int64_t distinct = distinct_values(shape, column);
      // Tested before "id", so a column that meets both rules is categorical. Both limits must
      // hold: the absolute one and the share of the values.
      if (distinct <= kCategoricalMaxDistinct &&
          static_cast<double>(distinct) <=
              kCategoricalMaxDistinctShare * static_cast<double>(values)) {
        return "categorical";
      }
      if (mostly_unique(distinct, values) && shape.counts.max_chars <= kIdentifierMaxChars &&
          shape.counts.blank_texts + shape.counts.empty_texts == 0) {
        return "id";
      }
      return "text";
    }
    case ColumnType::Unknown:
      break;
  }
  return "empty";
}

ShapeProfile make_shape_profile(ColumnType type, const ColumnShape& shape,
                                const ColumnProfile& column) {
  ShapeProfile out;
  out.kind = refine_column_kind(type, shape, column);
  const bool numbers = type == ColumnType::Int || type == ColumnType::Float;
  const bool dated = out.kind == "date" || out.kind == "datetime";
  out.instants = dated;
  out.date_only = out.kind == "date";
  // A text column whose kind came out as a date gets quantiles too, while a "time" column gets
  // none.
  if ((numbers || dated) && !shape.quantiles.empty()) {
    const QuantileView view = make_quantile_view(shape.quantiles);
    std::array<double, 7> values{};
    for (size_t i = 0; i < values.size(); ++i) values[i] = quantile(view, kReportedQuantiles[i]);
    out.quantiles = values;
    // Relies on the order of kReportedQuantiles: reordering its entries changes what positions 2
    // and 4 hold. Dates get no iqr.
    if (numbers) out.iqr = values[4] - values[2];
    out.first = view.min;
    out.last = view.max;
    out.histogram = make_histogram(view);
  }
  if (!shape.frequent_dropped) out.top_values = top_frequent_values(shape.frequent);
  if (numbers) {
    out.zeros = shape.counts.zeros;
    out.negatives = shape.counts.negatives;
    out.infinite = shape.counts.positive_infinities + shape.counts.negative_infinities;
  }
  if (type == ColumnType::Str) {
    out.empty_texts = shape.counts.empty_texts;
    // Without texts there are no lengths to report, so these three fields keep their defaults.
    if (shape.counts.texts > 0) {
      out.min_chars = shape.counts.min_chars;
      out.max_chars = shape.counts.max_chars;
      out.mean_chars = shape.counts.mean_chars();
    }
  }
  return out;
}

std::vector<ShapeProfile> assemble_shapes(const PartialProfile& partial,
                                          const DatasetProfile& profile) {
  std::vector<ShapeProfile> shapes;
  if (!partial.has_shapes()) return shapes;
  // Shapes and columns are matched by position alone, so a differing count would describe the
  // wrong column or read past the end.
  if (profile.columns.size() != partial.shapes.size()) {
    throw std::invalid_argument(
        "[quarn] Column shapes do not match the profile: " + std::to_string(partial.shapes.size()) +
        " shapes for " + std::to_string(profile.columns.size()) + " columns");
  }
  shapes.reserve(partial.shapes.size());
  for (size_t c = 0; c < partial.shapes.size(); ++c) {
    shapes.push_back(make_shape_profile(partial.accumulators[c].type_code, partial.shapes[c],
                                        profile.columns[c]));
  }
  return shapes;
}

void count_infinities_as_values(DatasetProfile& profile, const PartialProfile& partial) {
  // A mismatch leaves the profile untouched here, where assemble_shapes throws.
  if (!partial.has_shapes() || partial.shapes.size() != profile.columns.size()) return;
  // Summed again from the columns after each is adjusted, so the total agrees with their null
  // counts before finish_dataset_totals runs.
  profile.total_null_cells = 0;
  for (size_t c = 0; c < profile.columns.size(); ++c) {
    count_infinities_as_values(profile.columns[c], partial.shapes[c].counts);
    profile.total_null_cells += profile.columns[c].null_count;
  }
  finish_dataset_totals(profile);
}

// The last argument is how many distinct infinities occur, 0 to 2: three positive and two negative
// cells pass 5 and 2.
void count_infinities_as_values(ColumnProfile& column, const ValueCounts& counts) {
  count_infinities_as_values(
      column, counts.positive_infinities + counts.negative_infinities,
      (counts.positive_infinities > 0 ? 1 : 0) + (counts.negative_infinities > 0 ? 1 : 0));
}

}  // namespace quarn
