// Python view of the three result records. Property order is the order in
// which Python lists them; list properties hand out views that keep their
// profile alive instead of copies, so writes through them reach the profile.
#include <cstdio>
#include <string>

#include <nanobind/stl/string.h>

#include "bindings/bindings.hpp"
#include "bindings/python_text.hpp"

namespace nb = nanobind;

namespace quarn {
namespace {

// One template covers the plain fields. The getter returns a copy, and the setter replaces just
// this field: assigning num_rows does not recompute total_cells or any percentage.
template <typename T>
void def_profile_field(nb::class_<DatasetProfileObject>& cls, const char* name,
                       T DatasetProfile::*field) {
  cls.def_prop_rw(
      name, [field](const DatasetProfileObject& self) { return self.record.*field; },
      [field](DatasetProfileObject& self, T value) { self.record.*field = std::move(value); });
}

// The text counterpart of def_profile_field. Reading and writing back is not neutral for invalid
// UTF-8: a name holding the single byte E9 reads as U+FFFD, and assigning that text stores its
// three-byte encoding instead.
void def_profile_text(nb::class_<DatasetProfileObject>& cls, const char* name,
                      std::string DatasetProfile::*field) {
  cls.def_prop_rw(
      name, [field](const DatasetProfileObject& self) { return python_text(self.record.*field); },
      [field](DatasetProfileObject& self, std::string value) {
        self.record.*field = std::move(value);
      });
}

// A read-write text field of a record, read with replacement (python_text.hpp).
template <typename Record>
void def_text_rw(nb::class_<Record>& cls, const char* name, std::string Record::*field) {
  cls.def_prop_rw(
      name, [field](const Record& self) { return python_text(self.*field); },
      [field](Record& self, std::string value) { self.*field = std::move(value); });
}

// Without a setter, assigning to the property from Python raises AttributeError.
template <typename Record>
void def_text_ro(nb::class_<Record>& cls, const char* name, std::string Record::*field) {
  cls.def_prop_ro(name, [field](const Record& self) { return python_text(self.*field); });
}

// Builds a list of views into `records`, each keeping `owner` alive.
template <typename Record>
nb::list record_views(std::vector<Record>& records, nb::handle owner) {
  // The list is new on each read, so appending to it does not change the profile, while writing to
  // an element does. The elements are pointers into `records`, so that vector must not reallocate
  // or be destroyed while a view exists.
  nb::list views;
  // The loop variable must be a reference: with a copy, the views would point at a local that is
  // gone after each turn.
  for (Record& record : records) {
    views.append(nb::cast(&record, nb::rv_policy::reference_internal, owner));
  }
  return views;
}

// Checks and copies the whole sequence before the caller changes anything. str and bytes are
// refused by name because they are sequences too, and an empty one would otherwise pass as "no
// columns". Sets and generators fail the sequence check.
std::vector<ColumnProfile> copy_column_sequence(nb::handle value) {
  if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) ||
      !PySequence_Check(value.ptr())) {
    throw nb::type_error("columns must be a sequence of ColumnProfile");
  }
  std::vector<ColumnProfile> copies;
  for (nb::handle item : nb::borrow<nb::sequence>(value)) {
    if (!nb::isinstance<ColumnProfile>(item)) {
      throw nb::type_error("columns must be a sequence of ColumnProfile");
    }
    // Copying detaches the profile from the objects given: later writes to them do not reach it.
    copies.push_back(nb::cast<const ColumnProfile&>(item));
  }
  return copies;
}

// "%f" gives six decimals, so 0.98765432 shows as 0.987654. A coefficient between -1 and 1 fits
// the buffer easily, and snprintf would cut anything longer. The result may hold invalid UTF-8
// from the column names, so the caller decodes it.
std::string correlation_repr(const CorrelationResult& c) {
  char r_text[64];
  std::snprintf(r_text, sizeof r_text, "%f", c.r);
  return "<Correlation '" + c.col_a + "' <-> '" + c.col_b + "' r=" + r_text + ">";
}

}  // namespace

// Registers the three records with nanobind, which must happen before any of them is converted to
// Python. No constructor is bound, so Python code obtains these objects from a profile and cannot
// build them itself.
void bind_result_classes(nb::module_& m) {
  nb::class_<ColumnProfile> column(m, "ColumnProfile");
  def_text_rw(column, "name", &ColumnProfile::name);
  def_text_rw(column, "type_str", &ColumnProfile::type_str);
  column.def_rw("total_count", &ColumnProfile::total_count)
      .def_rw("null_count", &ColumnProfile::null_count)
      .def_rw("non_null_count", &ColumnProfile::non_null_count)
      .def_rw("null_pct", &ColumnProfile::null_pct)
      .def_rw("unique_approx", &ColumnProfile::unique_approx)
      .def_rw("unique_pct", &ColumnProfile::unique_pct)
      .def_rw("mean", &ColumnProfile::mean)
      .def_rw("stddev", &ColumnProfile::stddev)
      .def_rw("variance", &ColumnProfile::variance)
      .def_rw("skewness", &ColumnProfile::skewness)
      .def_rw("kurtosis", &ColumnProfile::kurtosis)
      .def_rw("val_min", &ColumnProfile::val_min)
      .def_rw("val_max", &ColumnProfile::val_max)
      .def_rw("range", &ColumnProfile::range)
      .def_rw("min_str_len", &ColumnProfile::min_str_len)
      .def_rw("max_str_len", &ColumnProfile::max_str_len)
      .def_rw("mean_str_len", &ColumnProfile::mean_str_len)
      .def_rw("has_high_nulls", &ColumnProfile::has_high_nulls)
      .def_rw("is_constant", &ColumnProfile::is_constant)
      .def_rw("is_high_cardinality", &ColumnProfile::is_high_cardinality)
      .def("__repr__", [](const ColumnProfile& c) {
        return python_text("<ColumnProfile '" + c.name + "' (" + c.type_str + ")>");
      });

  nb::class_<CorrelationResult> correlation(m, "CorrelationResult");
  def_text_ro(correlation, "col_a", &CorrelationResult::col_a);
  def_text_ro(correlation, "col_b", &CorrelationResult::col_b);
  correlation.def_ro("r", &CorrelationResult::r);
  def_text_ro(correlation, "direction", &CorrelationResult::direction);
  def_text_ro(correlation, "strength", &CorrelationResult::strength);
  correlation.def("__repr__",
                  [](const CorrelationResult& c) { return python_text(correlation_repr(c)); });

  // Python's DatasetProfile is the DatasetProfileObject wrapper, which holds the record together
  // with the column vectors it has replaced.
  nb::class_<DatasetProfileObject> profile(m, "DatasetProfile");
  def_profile_text(profile, "file_name", &DatasetProfile::file_name);
  def_profile_text(profile, "file_path", &DatasetProfile::file_path);
  def_profile_field(profile, "num_rows", &DatasetProfile::num_rows);
  def_profile_field(profile, "num_cols", &DatasetProfile::num_cols);
  def_profile_field(profile, "num_numeric", &DatasetProfile::num_numeric);
  def_profile_field(profile, "num_string", &DatasetProfile::num_string);
  def_profile_field(profile, "overall_null_pct", &DatasetProfile::overall_null_pct);
  def_profile_field(profile, "total_null_cells", &DatasetProfile::total_null_cells);
  def_profile_field(profile, "total_cells", &DatasetProfile::total_cells);
  def_profile_field(profile, "scan_time_ms", &DatasetProfile::scan_time_ms);
  def_profile_field(profile, "is_sampled", &DatasetProfile::is_sampled);
  // The getter takes the raw handle, since record_views needs the Python object itself as the
  // owner to keep alive.
  profile.def_prop_rw(
      "columns",
      [](nb::handle self) {
        return record_views(nb::cast<DatasetProfileObject&>(self).record.columns, self);
      },
      [](DatasetProfileObject& self, nb::handle value) {
        // Copying comes first for two reasons: a TypeError leaves the old columns in place, and
        // `p.columns = p.columns` still reads its views from live records.
        std::vector<ColumnProfile> copies = copy_column_sequence(value);
        if (!self.record.columns.empty()) {
          // Views handed out earlier point into the old vector. Moving a vector keeps its heap
          // buffer, so those addresses stay valid, but writes through them now reach the retired
          // columns, not the new ones. Nothing here empties the list, so each replacement holds
          // its memory as long as the profile lives.
          self.retired_columns.push_back(std::move(self.record.columns));
        }
        // The counts are not adjusted: num_cols keeps its value even when the new list has another
        // length.
        self.record.columns = std::move(copies);
      });
  // Read-only as a property, so this vector is not replaced from Python and needs no retiring.
  profile.def_prop_ro("correlations", [](nb::handle self) {
    return record_views(nb::cast<DatasetProfileObject&>(self).record.correlations, self);
  });
  profile.def("__repr__", [](const DatasetProfileObject& self) {
    const DatasetProfile& p = self.record;
    // The text is joined as raw bytes and decoded once, so a file name in another encoding cannot
    // make repr raise.
    return python_text("<DatasetProfile '" + p.file_name + "' " + std::to_string(p.num_rows) +
                       " rows x " + std::to_string(p.num_cols) + " cols>");
  });
}

}  // namespace quarn
