#include "core/stats/profile_merge.hpp"

#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace quarn {

namespace {

// Columns are matched by name; a name that repeats within one profile (a
// CSV header may repeat one) is matched by its occurrence: the second "x"
// of one side pairs with the second "x" of the other.
using ColumnKey = std::pair<std::string, int>;

std::vector<ColumnKey> column_keys(const std::vector<std::string>& names) {
  std::map<std::string, int> seen;
  std::vector<ColumnKey> keys;
  keys.reserve(names.size());
  for (const std::string& name : names) keys.emplace_back(name, seen[name]++);
  return keys;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

bool compatible(ColumnType a, ColumnType b, ColumnMismatch mode) {
  if (a == b || a == ColumnType::Unknown || b == ColumnType::Unknown) return true;
  const bool numbers = (a == ColumnType::Int || a == ColumnType::Float) &&
                       (b == ColumnType::Int || b == ColumnType::Float);
  return numbers && mode == ColumnMismatch::Union;
}

// The type both sides' cells are read as, once compatible() said yes.
ColumnType common_type(ColumnType a, ColumnType b) {
  if (a == ColumnType::Unknown) return b;
  if (b == ColumnType::Unknown || a == b) return a;
  return ColumnType::Float;
}

// `p` laid out on the union's columns: column c of p goes to place[c];
// columns p lacks hold p.rows missing cells (and an empty shape: missing
// cells feed no shape summary). Pair sums follow their columns; a pair
// whose order flips in the union swaps x and y.
PartialProfile widened(const PartialProfile& p, const std::vector<size_t>& place,
                       size_t union_columns, bool with_pairs, bool with_shapes) {
  PartialProfile out;
  reset_partial_profile(out, union_columns, with_pairs, with_shapes);
  // No whole-record state: a record hash covers the record's columns, so
  // records of other columns cannot be compared, nor their missing
  // patterns laid on the union's.
  out.rows = p.rows;
  std::vector<bool> present(union_columns, false);
  for (size_t c = 0; c < place.size(); ++c) {
    out.accumulators[place[c]] = p.accumulators[c];
    out.sketches[place[c]] = p.sketches[c];
    if (with_shapes) out.shapes[place[c]] = p.shapes[c];
    present[place[c]] = true;
  }
  for (size_t u = 0; u < union_columns; ++u) {
    if (!present[u]) out.accumulators[u].add_nulls(p.rows);
  }
  if (!with_pairs) return out;
  for (size_t i = 0; i < place.size(); ++i) {
    for (size_t j = i + 1; j < place.size(); ++j) {
      PairAccumulator pair = p.pairs.at(i, j);
      if (pair.count == 0) continue;
      size_t a = place[i];
      size_t b = place[j];
      if (a > b) {
        std::swap(a, b);
        std::swap(pair.sum_x, pair.sum_y);
        std::swap(pair.sum_xx, pair.sum_yy);
      }
      out.pairs.at(a, b) = pair;
    }
  }
  return out;
}

// Whether `p` has shape state for its columns. A profile of no columns has
// no shape to lack, and does not stop the other side from keeping its own.
bool keeps_shape(const PartialProfile& p) {
  return p.has_shapes() || p.column_count() == 0;
}

}  // namespace

ProfileSource merged_source(const ProfileSource& a, const ProfileSource& b) {
  ProfileSource out;
  const bool same_label =
      a.labels.file_path == b.labels.file_path && a.labels.file_name == b.labels.file_name;
  out.source_count = a.source_count + b.source_count;
  if (same_label) {
    out.labels.file_path = a.labels.file_path;
    out.labels.file_name = a.labels.file_name;
  } else {
    out.labels.file_name = std::to_string(out.source_count) + " sources";
  }
  out.labels.num_rows = a.labels.num_rows + b.labels.num_rows;
  out.labels.scan_time_ms = a.labels.scan_time_ms + b.labels.scan_time_ms;
  out.labels.is_sampled = a.labels.is_sampled || b.labels.is_sampled;
  out.source_rows = a.source_rows >= 0 && b.source_rows >= 0 ? a.source_rows + b.source_rows : -1;
  out.source_rows_estimated = a.source_rows_estimated || b.source_rows_estimated;
  // One way of reading describes the merge only when every part was read
  // that way; otherwise none does.
  if (a.dialect == b.dialect) out.dialect = a.dialect;
  return out;
}

void merge_saved_profile(SavedProfile& into, const SavedProfile& later, ColumnMismatch mode) {
  // A profile of nothing (no columns, no rows) takes the other's columns.
  const auto is_blank = [](const SavedProfile& p) {
    return p.partial.column_count() == 0 && p.partial.rows == 0;
  };
  if (is_blank(into) || is_blank(later)) {
    ProfileSource source = merged_source(into.source, later.source);
    if (is_blank(into)) {
      into.partial = later.partial;
      into.column_names = later.column_names;
    }
    into.source = std::move(source);
    return;
  }
  const std::vector<ColumnKey> ours = column_keys(into.column_names);
  const std::vector<ColumnKey> theirs = column_keys(later.column_names);
  std::map<ColumnKey, size_t> our_place;
  for (size_t c = 0; c < ours.size(); ++c) our_place[ours[c]] = c;

  // Where each of the later side's columns lands in the result.
  std::vector<std::string> names = into.column_names;
  std::vector<size_t> their_place(theirs.size());
  std::vector<std::string> only_theirs;
  std::vector<std::string> clashes;
  for (size_t c = 0; c < theirs.size(); ++c) {
    const auto found = our_place.find(theirs[c]);
    if (found == our_place.end()) {
      only_theirs.push_back(later.column_names[c]);
      their_place[c] = names.size();
      names.push_back(later.column_names[c]);
      continue;
    }
    their_place[c] = found->second;
    const ColumnType a = into.partial.accumulators[found->second].type_code;
    const ColumnType b = later.partial.accumulators[c].type_code;
    if (!compatible(a, b, mode)) {
      clashes.push_back(later.column_names[c] + " (" + type_string(a) + " and " + type_string(b) +
                        ")");
    }
  }
  if (!clashes.empty()) {
    throw std::invalid_argument("[quarn] Cannot merge profiles whose columns differ in type: " +
                                joined(clashes));
  }
  const bool same_layout = names.size() == ours.size() && ours.size() == theirs.size();
  bool in_order = same_layout;
  for (size_t c = 0; in_order && c < their_place.size(); ++c) in_order = their_place[c] == c;

  if (mode == ColumnMismatch::Refuse && !in_order) {
    std::vector<std::string> only_ours;
    std::map<ColumnKey, bool> theirs_set;
    for (const ColumnKey& key : theirs) theirs_set[key] = true;
    for (size_t c = 0; c < ours.size(); ++c) {
      if (!theirs_set.contains(ours[c])) only_ours.push_back(into.column_names[c]);
    }
    std::string what;
    if (!only_ours.empty()) what += "only in the first: " + joined(only_ours);
    if (!only_theirs.empty()) {
      what += std::string(what.empty() ? "" : "; ") + "only in the second: " + joined(only_theirs);
    }
    if (what.empty()) what = "the same columns in another order: " + joined(later.column_names);
    throw std::invalid_argument(
        "[quarn] Cannot merge profiles whose columns differ (" + what +
        "); merge with on_mismatch=\"union\" to combine them: " + joined(names));
  }

  ProfileSource source = merged_source(into.source, later.source);
  const size_t width = names.size();
  const bool with_pairs =
      into.partial.has_pairs() && later.partial.has_pairs() && width <= max_correlation_columns;
  // A profile without shape (a minimal run, a version 1 file) cannot tell
  // the shape of its rows, so the merge keeps none: a shape of only some of
  // the rows would report quantiles and top values of part of the data as
  // the whole's.
  const bool with_shapes = keeps_shape(into.partial) && keeps_shape(later.partial);
  PartialProfile rest;
  if (in_order && into.partial.has_pairs() == later.partial.has_pairs()) {
    rest = later.partial;  // the common case: same columns, positional merge
    if (!with_shapes) {
      into.partial.shapes.clear();
      rest.shapes.clear();
    }
  } else {
    std::vector<size_t> identity(ours.size());
    for (size_t c = 0; c < identity.size(); ++c) identity[c] = c;
    PartialProfile widened_into = widened(into.partial, identity, width, with_pairs, with_shapes);
    rest = widened(later.partial, their_place, width, with_pairs, with_shapes);
    if (in_order) {
      // The same columns in the same order (only the pair state differs):
      // the records still compare, so their state carries over.
      widened_into.has_rows = into.partial.has_rows;
      widened_into.row_hashes = std::move(into.partial.row_hashes);
      widened_into.missing_patterns = std::move(into.partial.missing_patterns);
      rest.has_rows = later.partial.has_rows;
      rest.row_hashes = later.partial.row_hashes;
      rest.missing_patterns = later.partial.missing_patterns;
    }
    into.partial = std::move(widened_into);
  }
  for (size_t c = 0; c < width; ++c) {
    const ColumnType t =
        common_type(into.partial.accumulators[c].type_code, rest.accumulators[c].type_code);
    into.partial.accumulators[c].type_code = t;
    rest.accumulators[c].type_code = t;
  }
  merge_partial_profile(into.partial, rest);
  into.column_names = std::move(names);
  into.source = std::move(source);
}

}  // namespace quarn
