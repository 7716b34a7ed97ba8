#include "bindings/engine/profile_state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include <nanobind/stl/string.h>

#include "core/stats/column_type.hpp"
#include "core/stats/correlation.hpp"

#include "core/stats/column_finalization.hpp"
#include "core/stats/instant_text.hpp"
#include "core/stats/shape_assembly.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace quarn {

nb::str decoded_text(const std::string& bytes) {
  PyObject* text =
      PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace");
  if (text == nullptr) throw nb::python_error();
  return nb::steal<nb::str>(text);
}

namespace {

nb::dict column_to_dict(const ColumnProfile& c) {
  nb::dict d;
  d["name"] = decoded_text(c.name);
  d["type_str"] = c.type_str;
  d["total_count"] = c.total_count;
  d["null_count"] = c.null_count;
  d["non_null_count"] = c.non_null_count;
  d["null_pct"] = c.null_pct;
  d["unique_approx"] = c.unique_approx;
  d["unique_pct"] = c.unique_pct;
  d["mean"] = c.mean;
  d["stddev"] = c.stddev;
  d["variance"] = c.variance;
  d["skewness"] = c.skewness;
  d["kurtosis"] = c.kurtosis;
  d["val_min"] = c.val_min;
  d["val_max"] = c.val_max;
  d["range"] = c.range;
  d["min_str_len"] = c.min_str_len;
  d["max_str_len"] = c.max_str_len;
  d["mean_str_len"] = c.mean_str_len;
  d["has_high_nulls"] = c.has_high_nulls;
  d["is_constant"] = c.is_constant;
  d["is_high_cardinality"] = c.is_high_cardinality;
  return d;
}

template <typename T>
nb::object optional_value(const std::optional<T>& value) {
  return value ? nb::cast(*value) : nb::none();
}

// A number of a column's shape as Python shows it: an instant as ISO text,
// anything else as a float.
nb::object shape_number(const ShapeProfile& shape, double value) {
  if (shape.instants)
    return decoded_text(format_instant(static_cast<int64_t>(value), shape.date_only));
  return nb::float_(value);
}

nb::object shape_number(const ShapeProfile& shape, const std::optional<double>& value) {
  return value ? shape_number(shape, *value) : nb::none();
}

// A frequent value as Python shows it, in the column's kind: booleans as
// bool, instants as ISO text, integers of a float column as float. A text
// kept in part (long values keep their first bytes) ends in an ellipsis.
nb::object frequent_value_object(const ShapeProfile& shape, const FrequentValue& value) {
  switch (value.kind) {
    case FrequentKind::Text: {
      nb::str text = decoded_text(value.text);
      if (value.text_truncated) return nb::str("{}\u2026").format(text);
      return text;
    }
    case FrequentKind::Number:
      return nb::float_(value.number);
    case FrequentKind::Integer:
      if (shape.kind == "bool") return nb::bool_(value.integer != 0);
      if (shape.instants) return decoded_text(format_instant(value.integer, shape.date_only));
      if (shape.kind == "float") return nb::float_(static_cast<double>(value.integer));
      return nb::int_(value.integer);
  }
  return nb::none();
}

nb::list top_values_list(const ShapeProfile& shape, const std::vector<FrequentValue>& values) {
  nb::list top;
  for (const FrequentValue& value : values) {
    nb::dict entry;
    entry["value"] = frequent_value_object(shape, value);
    entry["count"] = value.count;
    entry["share"] = value.share;
    entry["error"] = value.error;
    top.append(entry);
  }
  return top;
}

// The most repeated records a profile shows.
constexpr size_t kShownDuplicateExamples = 5;

constexpr const char* kQuantileKeys[] = {"p1", "p5", "p25", "p50", "p75", "p95", "p99"};
constexpr const char* kShapeKeys[] = {
    "kind",  "quantiles", "iqr",      "first",       "last",      "histogram", "top_values",
    "zeros", "negatives", "infinite", "empty_texts", "min_chars", "max_chars", "mean_chars"};

// The shape keys of a column of a run that kept no shape: every one None.
void add_missing_shape(nb::dict& d) {
  for (const char* key : kShapeKeys) d[key] = nb::none();
}

void add_shape(nb::dict& d, const ShapeProfile& shape) {
  d["kind"] = shape.kind;
  if (shape.quantiles) {
    nb::dict quantiles;
    for (size_t i = 0; i < shape.quantiles->size(); ++i) {
      quantiles[kQuantileKeys[i]] = shape_number(shape, (*shape.quantiles)[i]);
    }
    d["quantiles"] = quantiles;
  } else {
    d["quantiles"] = nb::none();
  }
  d["iqr"] = optional_value(shape.iqr);
  d["first"] = shape_number(shape, shape.first);
  d["last"] = shape_number(shape, shape.last);
  if (shape.histogram.counts.empty()) {
    d["histogram"] = nb::none();
  } else {
    nb::list edges;
    for (const double edge : shape.histogram.edges) edges.append(shape_number(shape, edge));
    nb::list counts;
    for (const int64_t count : shape.histogram.counts) counts.append(count);
    nb::dict histogram;
    histogram["edges"] = edges;
    histogram["counts"] = counts;
    d["histogram"] = histogram;
  }
  if (!shape.top_values) {
    d["top_values"] = nb::none();
  } else {
    d["top_values"] = top_values_list(shape, *shape.top_values);
  }
  d["zeros"] = optional_value(shape.zeros);
  d["negatives"] = optional_value(shape.negatives);
  d["infinite"] = optional_value(shape.infinite);
  d["empty_texts"] = optional_value(shape.empty_texts);
  d["min_chars"] = optional_value(shape.min_chars);
  d["max_chars"] = optional_value(shape.max_chars);
  d["mean_chars"] = optional_value(shape.mean_chars);
}

nb::dict correlation_to_dict(const CorrelationResult& r) {
  nb::dict d;
  d["col_a"] = decoded_text(r.col_a);
  d["col_b"] = decoded_text(r.col_b);
  d["r"] = r.r;
  d["direction"] = r.direction;
  d["strength"] = r.strength;
  return d;
}

nb::dict report_to_dict(const RunReport& report) {
  nb::dict d;
  d["threads"] = report.threads;
  d["chunks"] = report.chunks;
  d["scan_ms"] = report.scan_ms;
  d["merge_ms"] = report.merge_ms;
  d["rows"] = report.rows;
  d["file_bytes"] = report.file_bytes;
  d["correlations_skipped"] = report.correlations_skipped;
  d["chunks_read_again"] = report.chunks_read_again;
  return d;
}

nb::object dialect_to_dict(const ProfileState& state) {
  if (!state.dialect) return nb::none();
  const SourceDialect& dialect = *state.dialect;
  nb::dict d;
  d["delimiter"] = nb::str(&dialect.delimiter, 1);
  d["quote"] = nb::str(&dialect.quote, 1);
  d["encoding"] = dialect.encoding;
  d["header"] = dialect.has_header;
  d["decimal"] = nb::str(&dialect.decimal, 1);
  return d;
}

nb::object ragged_to_dict(const ProfileState& state) {
  if (!state.from_csv) return nb::none();
  nb::dict d;
  d["too_few"] = state.ragged.too_few;
  d["too_many"] = state.ragged.too_many;
  nb::list lines;
  for (const int64_t line : state.ragged.first_lines) lines.append(line);
  d["first_lines"] = lines;
  return d;
}

// pearson_r reads a pair in which one column has no spread over the shared
// rows as r = 0, so that such a pair is never listed. In the matrix a user
// reads, "no spread" must not look like "no relation": such an entry is NaN.
// The rule is pearson_r's own (spread at most 2^-50 of the mean).
bool pair_side_has_no_spread(const CentredPair& pair) {
  const double n = static_cast<double>(pair.count);
  const auto flat = [n](double m2, double mean) {
    return !(m2 > 0.0) || std::sqrt(m2 / n) <= 0x1p-50 * std::fabs(mean);
  };
  return flat(pair.m2x, pair.mean_x) || flat(pair.m2y, pair.mean_y);
}

// Every int/float column pair's r from the state's pair sums, with the same
// pearson_r the assembly lists pairs by, so a listed pair's r is the matrix
// entry to the bit. None when the state holds no pair sums (correlations
// skipped, or a state without them).
nb::object correlation_matrix(const ProfileState& state) {
  const PartialProfile& partial = state.partial;
  const size_t columns = partial.column_count();
  if (!partial.has_pairs() || columns > max_correlation_columns ||
      partial.pairs.num_cols < columns || state.column_names.size() != columns) {
    return nb::none();
  }
  std::vector<size_t> numeric;
  for (size_t c = 0; c < columns; ++c) {
    if (is_correlatable(partial.accumulators[c].type_code)) numeric.push_back(c);
  }
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> r(numeric.size() * numeric.size(), kNaN);
  {
    nb::gil_scoped_release unlocked;
    for (size_t a = 0; a < numeric.size(); ++a) {
      const ColumnAccumulator& acc = partial.accumulators[numeric[a]];
      // A column correlates perfectly with itself once it has a spread.
      if (acc.non_null_count() >= 2 && acc.val_min < acc.val_max) r[a * numeric.size() + a] = 1.0;
      for (size_t b = a + 1; b < numeric.size(); ++b) {
        const PairAccumulator& pair = partial.pairs.at(numeric[a], numeric[b]);
        double value = pearson_r(pair);
        if (value == 0.0 && pair.count >= 2 && pair_side_has_no_spread(centred(pair))) {
          value = kNaN;
        }
        r[a * numeric.size() + b] = value;
        r[b * numeric.size() + a] = value;
      }
    }
  }
  nb::list names;
  for (const size_t c : numeric) names.append(decoded_text(state.column_names[c]));
  nb::list rows;
  for (size_t a = 0; a < numeric.size(); ++a) {
    nb::list row;
    for (size_t b = 0; b < numeric.size(); ++b) row.append(nb::float_(r[a * numeric.size() + b]));
    rows.append(row);
  }
  nb::dict result;
  result["columns"] = names;
  result["r"] = rows;
  return result;
}

// {"count", "estimated", "error", "examples"}; None for a
// state without record hashes (a minimal run, a profile saved before them, a
// union of other columns). "examples" are the most repeated records as
// {"count", "at"}: "at" is where the record's first occurrence is (a CSV
// record's byte offset, an Arrow row's index; None when not known), for the
// package to read it back. A loaded profile has none.
nb::object duplicate_rows_to_dict(ProfileState& self) {
  if (!self.partial.has_rows) return nb::none();
  DuplicateRows duplicates;
  std::vector<RepeatedRowExample> examples;
  {
    nb::gil_scoped_release unlocked;
    RowHashSet& set = self.partial.row_hashes;
    // Settling changes nothing the state shows; it sorts the rows merged
    // last into the set, which the repeat counts need.
    set.settle();
    duplicates = set.duplicates();
    examples = set.top_repeated(kShownDuplicateExamples);
  }
  nb::list shown;
  for (const RepeatedRowExample& example : examples) {
    nb::dict entry;
    entry["count"] = example.count;
    entry["at"] = example.locator == kUnknownLocator ? nb::none() : nb::int_(example.locator);
    shown.append(entry);
  }
  nb::dict d;
  d["count"] = duplicates.count;
  d["estimated"] = duplicates.estimated;
  d["error"] = duplicates.error;
  d["examples"] = shown;
  return d;
}

// {"complete_rows", "patterns": [{"columns", "count", "share", "error"}]},
// the most common patterns with a missing cell first; None as above.
nb::object missing_patterns_to_dict(const ProfileState& self) {
  if (!self.partial.has_rows) return nb::none();
  const MissingPatterns& patterns = self.partial.missing_patterns;
  const std::vector<MissingPattern> top =
      top_missing_patterns(patterns, self.partial.column_count());
  const auto rows = static_cast<double>(std::max<int64_t>(patterns.rows(), 1));
  nb::list list;
  for (const MissingPattern& pattern : top) {
    nb::list columns;
    for (const uint32_t c : pattern.columns) {
      columns.append(decoded_text(self.column_names[c]));
    }
    nb::dict entry;
    entry["columns"] = columns;
    entry["count"] = pattern.count;
    entry["share"] = static_cast<double>(pattern.count) / rows;
    entry["error"] = pattern.error;
    list.append(entry);
  }
  nb::dict d;
  d["complete_rows"] = patterns.complete_rows;
  d["patterns"] = list;
  return d;
}

// A column's record with its shape keys: from `shape`, or every one None
// when the state keeps no shape.
nb::dict column_record_to_dict(const ColumnProfile& column, const ShapeProfile* shape) {
  nb::dict d = column_to_dict(column);
  if (shape != nullptr) {
    add_shape(d, *shape);
  } else {
    add_missing_shape(d);
  }
  return d;
}

// What assemble_profile and assemble_shapes refuse, refused alike by the
// assembly of single columns.
void check_assemblable(const ProfileState& state) {
  const size_t columns = state.partial.column_count();
  if (state.column_names.size() != columns) {
    throw std::invalid_argument("[quarn] Column names do not match the profile state: " +
                                std::to_string(state.column_names.size()) + " names for " +
                                std::to_string(columns) + " columns");
  }
  if (state.partial.has_shapes() && state.partial.shapes.size() != columns) {
    throw std::invalid_argument("[quarn] Column shapes do not match the profile: " +
                                std::to_string(state.partial.shapes.size()) + " shapes for " +
                                std::to_string(columns) + " columns");
  }
}

// Column c as assemble() gives it: assemble_profile's record with the
// infinities its shape counted shown as values (count_infinities_as_values).
ColumnProfile engine_column(const ProfileState& state, size_t c) {
  ColumnProfile column = assemble_column(state.partial, state.column_names[c], c);
  if (state.partial.has_shapes()) {
    count_infinities_as_values(column, state.partial.shapes[c].counts);
  }
  return column;
}

// The profile's fields without its columns: the totals and correlations
// of assemble(), found one column at a time so that no list of every
// column's record is held.
DatasetProfile profile_summary(const ProfileState& state) {
  check_assemblable(state);
  const PartialProfile& partial = state.partial;
  const size_t columns = partial.column_count();
  DatasetProfile summary;
  summary.file_path = state.labels.file_path;
  summary.file_name = state.labels.file_name;
  summary.num_rows = state.labels.num_rows;
  summary.num_cols = static_cast<int64_t>(columns);
  summary.scan_time_ms = state.labels.scan_time_ms;
  summary.is_sampled = state.labels.is_sampled;
  // Correlations name their columns: kept only where pairs are reported.
  const bool keep_columns = partial.has_pairs() && columns <= max_correlation_columns;
  for (size_t c = 0; c < columns; ++c) {
    ColumnProfile column = engine_column(state, c);
    count_column(summary, column);
    if (keep_columns) summary.columns.push_back(std::move(column));
  }
  if (keep_columns) collect_correlations(summary, partial.pairs);
  summary.columns.clear();
  finish_dataset_totals(summary);
  return summary;
}

void add_dataset_fields(nb::dict& d, const DatasetProfile& profile) {
  d["file_name"] = decoded_text(profile.file_name);
  d["file_path"] = decoded_text(profile.file_path);
  d["num_rows"] = profile.num_rows;
  d["num_cols"] = profile.num_cols;
  d["num_numeric"] = profile.num_numeric;
  d["num_string"] = profile.num_string;
  d["overall_null_pct"] = profile.overall_null_pct;
  d["total_null_cells"] = profile.total_null_cells;
  d["total_cells"] = profile.total_cells;
  d["scan_time_ms"] = profile.scan_time_ms;
  d["is_sampled"] = profile.is_sampled;
}

nb::list correlations_to_list(const DatasetProfile& profile) {
  nb::list correlations;
  for (const CorrelationResult& r : profile.correlations) {
    correlations.append(correlation_to_dict(r));
  }
  return correlations;
}

}  // namespace

nb::dict profile_to_dict(const DatasetProfile& profile, const std::vector<ShapeProfile>& shapes) {
  nb::dict d;
  add_dataset_fields(d, profile);
  nb::list columns;
  for (size_t i = 0; i < profile.columns.size(); ++i) {
    columns.append(
        column_record_to_dict(profile.columns[i], i < shapes.size() ? &shapes[i] : nullptr));
  }
  d["columns"] = columns;
  d["correlations"] = correlations_to_list(profile);
  return d;
}

void bind_profile_state(nb::module_& m) {
  nb::class_<ProfileState>(m, "ProfileState",
                           "The mergeable state of a profiling run; assemble() gives the profile.")
      .def(
          "assemble",
          [](const ProfileState& self) {
            DatasetProfile profile;
            std::vector<ShapeProfile> shapes;
            {
              nb::gil_scoped_release unlocked;
              profile = assemble_profile(self.partial, self.column_names, self.labels);
              count_infinities_as_values(profile, self.partial);
              shapes = assemble_shapes(self.partial, profile);
            }
            return profile_to_dict(profile, shapes);
          },
          "The profile as plain dicts and lists.")
      .def(
          "summary",
          [](const ProfileState& self) {
            DatasetProfile summary;
            {
              nb::gil_scoped_release unlocked;
              summary = profile_summary(self);
            }
            nb::dict d;
            add_dataset_fields(d, summary);
            d["correlations"] = correlations_to_list(summary);
            return d;
          },
          "assemble() without \"columns\": the totals and correlations; column(i) gives "
          "the columns one at a time.")
      .def(
          "column",
          [](const ProfileState& self, int64_t index) {
            const auto columns = static_cast<int64_t>(self.partial.column_count());
            if (index < 0 || index >= columns) {
              throw nb::index_error(("column " + std::to_string(index) + " of " +
                                     std::to_string(columns) + " columns")
                                        .c_str());
            }
            check_assemblable(self);
            const auto c = static_cast<size_t>(index);
            const ColumnProfile column = engine_column(self, c);
            if (!self.partial.has_shapes()) return column_record_to_dict(column, nullptr);
            const ShapeProfile shape = make_shape_profile(self.partial.accumulators[c].type_code,
                                                          self.partial.shapes[c], column);
            return column_record_to_dict(column, &shape);
          },
          "index"_a, "Column `index` of assemble()[\"columns\"], assembled alone.")
      .def_prop_ro("column_count",
                   [](const ProfileState& self) { return self.partial.column_count(); })
      .def_prop_ro(
          "column_names",
          [](const ProfileState& self) {
            nb::list names;
            for (const std::string& name : self.column_names) names.append(decoded_text(name));
            return names;
          },
          "The column names in source order, as the columns' records name them.")
      .def("correlation_matrix", &correlation_matrix,
           "Every int/float column pair's r as {\"columns\": names, \"r\": rows}, NaN where "
           "a pair has fewer than two shared rows or no spread; None without pair sums.")
      .def("to_bytes", &state_to_bytes,
           "The saved bytes of the state (column names, counts, sketches, pair sums, source).")
      // Pickled as its saved bytes, so a pickle is checked like a saved file.
      .def("__getstate__", &state_to_bytes)
      .def("__setstate__",
           [](ProfileState& self, nb::bytes data) {
             new (&self) ProfileState(state_from_bytes(data, "<pickle>"));
           })
      .def_prop_ro("rows", [](const ProfileState& self) { return self.partial.rows; })
      .def_prop_ro("with_shape", [](const ProfileState& self) { return self.partial.has_shapes(); })
      .def_prop_ro("source_count", [](const ProfileState& self) { return self.source_count; })
      .def_prop_ro("source_rows",
                   [](const ProfileState& self) -> nb::object {
                     if (self.source_rows < 0) return nb::none();
                     return nb::int_(self.source_rows);
                   })
      .def_prop_ro("source_rows_estimated",
                   [](const ProfileState& self) { return self.source_rows_estimated; })
      .def_prop_ro("dialect", &dialect_to_dict,
                   "The CSV dialect the run read with (None for other sources).")
      .def_prop_ro("ragged_rows", &ragged_to_dict,
                   "Records with too few or too many fields (None for other sources).")
      .def_prop_ro("report", [](const ProfileState& self) { return report_to_dict(self.report); })
      .def_prop_ro("duplicate_rows", &duplicate_rows_to_dict,
                   "Rows equal to an earlier row: {\"count\", \"estimated\", \"error\"}, or None "
                   "when the run kept no record hashes.")
      .def_prop_ro("missing_patterns", &missing_patterns_to_dict,
                   "{\"complete_rows\", \"patterns\"}: the most common sets of missing "
                   "columns, or None when the run kept no record state.");
}

}  // namespace quarn
