#include "core/engine/chunk_scanner.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "core/csv/cell_rules.hpp"
#include "core/csv/field_view.hpp"
#include "core/csv/record_splitter.hpp"
#include "core/engine/complete_row_pairs.hpp"
#include "core/engine/line_reader.hpp"
#include "core/engine/profile_builder.hpp"

namespace quarn {

namespace {

void prepare_result(ChunkResult& result, const std::vector<std::string>& names,
                    bool skip_correlations) {
  const size_t columns = names.size();
  // A re-scan reuses the result: start from fresh records in the same storage.
  result.accumulators.clear();
  result.accumulators.resize(columns);
  result.sketches.clear();
  result.sketches.resize(columns);
  if (skip_correlations) {
    result.pairs.entries.clear();
    result.pairs.num_cols = 0;
  } else {
    result.pairs.reset(columns);
  }
  result.rows = 0;
  for (size_t c = 0; c < columns; ++c) result.accumulators[c].name = names[c];
}

// Per-chunk working state of the record loop, sized once so that folding a
// record allocates nothing.
struct RecordScratch {
  std::vector<ColumnType> types;
  std::vector<FieldView> fields;
  // The columns that gave a number in the current record, and those numbers,
  // side by side so the pair loop walks two dense arrays.
  std::vector<uint32_t> numeric_columns;
  std::vector<double> numeric_values;
  // Columns whose type the current record decided as a numeric one.
  std::vector<uint32_t> newly_numeric;
};

// The distinct-count hash of a numeric cell. Whole numbers beyond 2^53 are
// hashed as the integers written (the double rounds neighbours together, so
// a million ids from 1e18 counted as a few thousand); every other number
// hashes as its double, as on the Arrow road.
inline uint64_t numeric_cell_hash(FieldView field, double value) {
  constexpr double kTwoTo53 = 9007199254740992.0;
  if (std::fabs(value) < kTwoTo53) return hash_number(value);
  const std::optional<IntegerCell> integer = parse_integer_cell(field);
  if (!integer) return hash_number(value);
  if (!integer->negative) return hash_unsigned_integer(integer->magnitude);
  constexpr uint64_t kInt64MinMagnitude = uint64_t{1} << 63;
  if (integer->magnitude > kInt64MinMagnitude) return hash_number(value);
  // Negating in unsigned arithmetic gives the two's complement bits, which
  // for 2^63 are INT64_MIN's.
  return hash_integer(static_cast<int64_t>(0 - integer->magnitude));
}

inline bool gives_numbers(ColumnType type) {
  return type == ColumnType::Int || type == ColumnType::Float || type == ColumnType::Bool;
}

// Folds one record and returns how many of its cells gave a number (those
// are left at the front of the scratch's numeric arrays).
inline size_t fold_record(const std::vector<FieldView>& fields, size_t columns,
                          RecordScratch& scratch, ColumnAccumulator* accumulators,
                          DistinctSketch* sketches) {
  ColumnType* types = scratch.types.data();
  uint32_t* numeric_columns = scratch.numeric_columns.data();
  double* numeric_values = scratch.numeric_values.data();
  size_t numeric = 0;
  const size_t present = std::min(fields.size(), columns);

  for (size_t c = 0; c < present; ++c) {
    const FieldView field = fields[c];
    ColumnAccumulator& acc = accumulators[c];
    if (is_null_marker(field)) {
      acc.add_nulls(1);
      continue;
    }
    ColumnType type = types[c];
    if (type == ColumnType::Unknown) {
      type = infer_cell_type(field);
      types[c] = type;
      acc.type_code = type;
      if (gives_numbers(type)) scratch.newly_numeric.push_back(static_cast<uint32_t>(c));
    }
    switch (type) {
      case ColumnType::Int:
      case ColumnType::Float: {
        const std::optional<double> value = parse_numeric_cell(field);
        if (!value) {
          acc.add_nulls(1);
          break;
        }
        acc.add_number(*value);
        sketches[c].add_hash(numeric_cell_hash(field, *value));
        numeric_columns[numeric] = static_cast<uint32_t>(c);
        numeric_values[numeric] = *value;
        ++numeric;
        break;
      }
      case ColumnType::Bool: {
        const std::optional<bool> value = parse_boolean_cell(field);
        if (!value) {
          acc.add_nulls(1);
          break;
        }
        const double x = *value ? 1.0 : 0.0;
        acc.add_number(x);
        sketches[c].add_number(x);
        numeric_columns[numeric] = static_cast<uint32_t>(c);
        numeric_values[numeric] = x;
        ++numeric;
        break;
      }
      default:
        acc.add_text(field.data(), static_cast<int64_t>(field.size()));
        sketches[c].add_text(field.data(), field.size());
        break;
    }
  }
  // A short record's missing fields are empty, and an empty field is missing.
  for (size_t c = present; c < columns; ++c) accumulators[c].add_nulls(1);
  return numeric;
}

// Adds the record's values to every pair of columns that both gave a number,
// one pair entry at a time.
inline void fold_sparse_pairs(const RecordScratch& scratch, size_t numeric, PairTable& pairs) {
  const uint32_t* numeric_columns = scratch.numeric_columns.data();
  const double* numeric_values = scratch.numeric_values.data();
  PairAccumulator* entries = pairs.entries.data();
  const size_t columns = pairs.num_cols;
  for (size_t i = 0; i + 1 < numeric; ++i) {
    PairAccumulator* row = entries + numeric_columns[i] * columns;
    const double x = numeric_values[i];
    for (size_t j = i + 1; j < numeric; ++j) row[numeric_columns[j]].add_pair(x, numeric_values[j]);
  }
}

}  // namespace

void scan_chunk(const ChunkTask& task) {
  const ProfileBuilder& builder = *task.builder;
  const std::vector<std::string>& names = *task.column_names;
  ChunkResult& result = (*task.results)[static_cast<size_t>(task.chunk_index)];
  const size_t columns = names.size();
  const char delimiter = builder.options.delimiter;
  const char quote = builder.options.quote;

  // Sized before the file is touched, so the builder never meets a result
  // with fewer columns than the file.
  prepare_result(result, names, task.skip_correlations);

  RecordScratch scratch;
  if (task.imposed_types != nullptr) {
    scratch.types = *task.imposed_types;
    for (size_t c = 0; c < columns; ++c) result.accumulators[c].type_code = scratch.types[c];
  } else {
    scratch.types.assign(columns, ColumnType::Unknown);
  }
  scratch.fields.reserve(columns + 4);
  scratch.numeric_columns.resize(columns);
  scratch.numeric_values.resize(columns);
  scratch.newly_numeric.reserve(columns);

  // Records in which every numeric column gave a number (the usual case)
  // take the dense path; the set of numeric columns grows as types are
  // decided.
  const bool gather_pairs = !task.skip_correlations;
  CompleteRowPairs complete_rows;
  if (gather_pairs) {
    reserve_complete_row_pairs(complete_rows, columns);
    for (size_t c = 0; c < columns; ++c) {
      if (gives_numbers(scratch.types[c])) {
        add_numeric_column(complete_rows, result.pairs, static_cast<uint32_t>(c));
      }
    }
  }

  LineReader reader;
  if (!open_line_reader(reader, builder.path.c_str(), task.lone_cr_line_ends)) {
    throw std::runtime_error("[quarn] Cannot open file for scanning: " + builder.path);
  }
  if (!skip_to_line_start(reader, task.start)) {
    throw std::runtime_error("[quarn] Cannot seek in file: " + builder.path);
  }

  ColumnAccumulator* accumulators = result.accumulators.data();
  DistinctSketch* sketches = result.sketches.data();
  FieldView line;
  while (reader.position < task.end) {
    if (!read_record(reader, line)) break;
    if (line.empty()) continue;
    split_record(line.data(), static_cast<int64_t>(line.size()), delimiter, quote, scratch.fields);
    scratch.newly_numeric.clear();
    const size_t numeric = fold_record(scratch.fields, columns, scratch, accumulators, sketches);
    if (gather_pairs) {
      for (const uint32_t c : scratch.newly_numeric) {
        add_numeric_column(complete_rows, result.pairs, c);
      }
      // A record's numeric columns are always among the chunk's numeric
      // columns, so equal counts mean equal sets, in the same order.
      if (numeric == complete_rows.columns.size()) {
        if (numeric > 1) add_complete_row(complete_rows, scratch.numeric_values.data());
      } else if (numeric > 1) {
        fold_sparse_pairs(scratch, numeric, result.pairs);
      }
    }
    ++result.rows;
    if (task.row_limit > 0 && result.rows >= task.row_limit) break;
  }
  if (gather_pairs) flush_complete_rows(complete_rows, result.pairs);
}

}  // namespace quarn
