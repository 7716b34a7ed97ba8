#include "core/stats/profile_serialization.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/stats/byte_codec.hpp"

namespace quarn {

namespace {

// The largest value a register can hold: rho of a word whose remaining
// 64 - precision bits are all zero (the stop bits cap it there).
constexpr uint8_t kMaxRegister = 64 - kSketchPrecision + 1;
constexpr uint8_t kSketchDense = 0;
constexpr uint8_t kSketchSparse = 1;
// A sparse register entry: a 2-byte index and a 1-byte value.
constexpr size_t kSparseEntryBytes = 3;
// Registers never exceed 51, so the dense layout packs each into 6 bits:
// four registers in three bytes, 12 KiB per sketch instead of 16.
static_assert(kMaxRegister < 64);
constexpr size_t kDenseSketchBytes = kSketchRegisters / 4 * 3;

// The reader's name for the input in its errors: "Damaged saved profile".
constexpr const char* kSavedProfile = "saved profile";

uint32_t payload_crc(const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32_z(crc32_z(0L, Z_NULL, 0), data, size));
}

// ---- writing -------------------------------------------------------------

void write_source(ByteWriter& w, const ProfileSource& s) {
  w.put_text(s.labels.file_path);
  w.put_text(s.labels.file_name);
  w.put_i64(s.labels.num_rows);
  w.put_f64(s.labels.scan_time_ms);
  w.put_bool(s.labels.is_sampled);
  w.put_i64(s.source_rows);
  w.put_bool(s.source_rows_estimated);
  w.put_i64(s.source_count);
}

// Version 4: a flag, then the dialect of a delimited text source.
void write_dialect(ByteWriter& w, const std::optional<SourceDialect>& dialect) {
  w.put_bool(dialect.has_value());
  if (!dialect) return;
  w.put_u8(static_cast<uint8_t>(dialect->delimiter));
  w.put_u8(static_cast<uint8_t>(dialect->quote));
  w.put_bool(dialect->has_header);
  w.put_u8(static_cast<uint8_t>(dialect->decimal));
  w.put_text(dialect->encoding);
}

// Only the running state is saved; the finalised fields are derived from it
// at assembly.
void write_accumulator(ByteWriter& w, const ColumnAccumulator& a) {
  w.put_u8(static_cast<uint8_t>(a.type_code));
  w.put_i64(a.total_count);
  w.put_i64(a.null_count);
  // The moments are kept about a shift and in a power-of-two unit; the
  // inverse unit is derived from the exponent on reading.
  w.put_f64(a.shift);
  w.put_i32(a.scale_exponent);
  w.put_f64(a.shifted_mean);
  w.put_f64(a.m2);
  w.put_f64(a.m3);
  w.put_f64(a.m4);
  w.put_f64(a.val_min);
  w.put_f64(a.val_max);
  w.put_i64(a.min_str_len);
  w.put_i64(a.max_str_len);
  w.put_f64(a.mean_str_len);
}

// Most sketches of small or low-cardinality columns have few non-zero
// registers: those are saved as (index, value) entries, the rest as the
// plain 16 KiB of registers, whichever is smaller.
void write_sketch(ByteWriter& w, const DistinctSketch& s) {
  const size_t used = s.used_registers();
  if (4 + used * kSparseEntryBytes < kDenseSketchBytes) {
    w.put_u8(kSketchSparse);
    w.put_u32(static_cast<uint32_t>(used));
    s.for_each_register([&w](size_t index, uint8_t value) {
      w.put_u16(static_cast<uint16_t>(index));
      w.put_u8(value);
    });
    return;
  }
  w.put_u8(kSketchDense);
  const std::array<uint8_t, kSketchRegisters> registers = s.registers();
  unsigned char packed[kDenseSketchBytes];
  for (size_t g = 0; g < kSketchRegisters / 4; ++g) {
    const uint8_t* r = registers.data() + 4 * g;
    const uint32_t bits =
        uint32_t{r[0]} | uint32_t{r[1]} << 6 | uint32_t{r[2]} << 12 | uint32_t{r[3]} << 18;
    packed[3 * g] = static_cast<unsigned char>(bits & 0xff);
    packed[3 * g + 1] = static_cast<unsigned char>((bits >> 8) & 0xff);
    packed[3 * g + 2] = static_cast<unsigned char>(bits >> 16);
  }
  w.put_bytes(packed, kDenseSketchBytes);
}

void write_pair(ByteWriter& w, const PairAccumulator& p) {
  w.put_i64(p.count);
  w.put_f64(p.ref_x);
  w.put_f64(p.ref_y);
  w.put_f64(p.sum_x);
  w.put_f64(p.sum_y);
  w.put_f64(p.sum_xy);
  w.put_f64(p.sum_xx);
  w.put_f64(p.sum_yy);
}

// The upper triangle only, and only pairs that shared a row: a table of
// 1000 columns has a million slots, most of them empty in wide data.
void write_pairs(ByteWriter& w, const PairTable& table) {
  uint64_t used = 0;
  for (size_t i = 0; i < table.num_cols; ++i) {
    for (size_t j = i + 1; j < table.num_cols; ++j) used += table.at(i, j).count != 0 ? 1 : 0;
  }
  w.put_u64(used);
  for (size_t i = 0; i < table.num_cols; ++i) {
    for (size_t j = i + 1; j < table.num_cols; ++j) {
      const PairAccumulator& p = table.at(i, j);
      if (p.count == 0) continue;
      w.put_u32(static_cast<uint32_t>(i));
      w.put_u32(static_cast<uint32_t>(j));
      write_pair(w, p);
    }
  }
}

// The summaries in their own serialised forms (each checks itself when it
// is read back), then the counters the column's kind is decided from.
void write_shape(ByteWriter& w, const ColumnShape& shape) {
  const std::vector<uint8_t> quantiles = serialize_quantile_sketch(shape.quantiles);
  const std::vector<uint8_t> frequent = serialize_frequent_values(shape.frequent);
  const std::vector<uint8_t> counts = serialize_value_counts(shape.counts);
  w.put_sized(quantiles.data(), quantiles.size());
  w.put_sized(frequent.data(), frequent.size());
  w.put_sized(counts.data(), counts.size());
  w.put_i64(shape.fractional_numbers);
  w.put_i64(shape.leading_zero_integers);
  w.put_i64(shape.unreadable_cells);
  w.put_i64(shape.date_cells);
  w.put_i64(shape.date_only_cells);
  w.put_bool(shape.frequent_dropped);
}

// ---- reading -------------------------------------------------------------

ProfileSource read_source(ByteReader& r) {
  ProfileSource s;
  s.labels.file_path = r.get_text("file path");
  s.labels.file_name = r.get_text("file name");
  s.labels.num_rows = r.get_i64("row count label");
  s.labels.scan_time_ms = r.get_f64("scan time");
  s.labels.is_sampled = r.get_bool("sampled flag");
  s.source_rows = r.get_i64("source row count");
  s.source_rows_estimated = r.get_bool("estimated flag");
  s.source_count = r.get_i64("source count");
  if (s.labels.num_rows < 0) r.fail("negative row count label");
  if (s.source_rows < -1) r.fail("negative source row count");
  if (s.source_count < 1) r.fail("source count below 1");
  if (!(s.labels.scan_time_ms >= 0.0)) r.fail("scan time is negative or not a number");
  return s;
}

// A dialect a CSV run could have read with: delimiter and quote single
// bytes that end neither a line nor a C string and differ from each other,
// a decimal mark '.' or ',' that is neither of them, and an encoding name
// of a few printable ASCII characters.
std::optional<SourceDialect> read_dialect(ByteReader& r) {
  if (!r.get_bool("dialect flag")) return std::nullopt;
  SourceDialect d;
  d.delimiter = static_cast<char>(r.get_u8("dialect"));
  d.quote = static_cast<char>(r.get_u8("dialect"));
  d.has_header = r.get_bool("dialect header flag");
  d.decimal = static_cast<char>(r.get_u8("dialect"));
  d.encoding = r.get_text("encoding name");
  const auto line_or_end = [](char c) { return c == '\n' || c == '\r' || c == '\0'; };
  if (line_or_end(d.delimiter) || line_or_end(d.quote) || d.delimiter == d.quote) {
    r.fail("a dialect delimiter or quote no run reads with");
  }
  if ((d.decimal != '.' && d.decimal != ',') || d.decimal == d.delimiter || d.decimal == d.quote) {
    r.fail("a dialect decimal mark no run reads with");
  }
  constexpr size_t kMaxEncodingName = 64;
  if (d.encoding.empty() || d.encoding.size() > kMaxEncodingName ||
      !std::all_of(d.encoding.begin(), d.encoding.end(),
                   [](char c) { return c > ' ' && c < 127; })) {
    r.fail("an encoding name that is not a short ASCII word");
  }
  return d;
}

ColumnAccumulator read_accumulator(ByteReader& r, int64_t rows, const std::string& column) {
  ColumnAccumulator a;
  const uint8_t type = r.get_u8("column type");
  if (type > static_cast<uint8_t>(ColumnType::Datetime)) {
    r.fail("unknown type code " + std::to_string(type) + " of column " + column);
  }
  a.type_code = static_cast<ColumnType>(type);
  a.total_count = r.get_i64("cell count");
  a.null_count = r.get_i64("missing count");
  a.shift = r.get_f64("shift");
  a.scale_exponent = r.get_i32("scale exponent");
  a.shifted_mean = r.get_f64("mean");
  a.m2 = r.get_f64("moments");
  a.m3 = r.get_f64("moments");
  a.m4 = r.get_f64("moments");
  a.val_min = r.get_f64("minimum");
  a.val_max = r.get_f64("maximum");
  a.min_str_len = r.get_i64("text length");
  a.max_str_len = r.get_i64("text length");
  a.mean_str_len = r.get_f64("text length");

  if (a.total_count < 0 || a.total_count > rows) {
    r.fail("cell count outside 0.." + std::to_string(rows) + " in column " + column);
  }
  if (a.null_count < 0 || a.null_count > a.total_count) {
    r.fail("missing count outside 0..cell count in column " + column);
  }
  // Any double's exponent lies within about +-1100; the unset marker is
  // the only other value.
  if (a.scale_exponent != ColumnAccumulator::kUnsetScaleExponent &&
      (a.scale_exponent < -1200 || a.scale_exponent > 1200)) {
    r.fail("scale exponent out of range in column " + column);
  }
  a.inverse_scale = a.scale_exponent == ColumnAccumulator::kUnsetScaleExponent
                        ? ColumnAccumulator::kUnsetInverseScale
                        : std::ldexp(1.0, -a.scale_exponent);
  if (!std::isfinite(a.shift) || !std::isfinite(a.shifted_mean)) {
    r.fail("shift or mean not finite in column " + column);
  }
  if (a.non_null_count() == 0) return a;
  if (a.type_code == ColumnType::Unknown) r.fail("values without a type in column " + column);
  if (carries_numbers(a.type_code)) {
    if (!(a.val_min <= a.val_max)) r.fail("minimum above maximum in column " + column);
    if (a.m2 < 0.0 || a.m4 < 0.0) r.fail("negative sum of even powers in column " + column);
  }
  if (carries_text_lengths(a.type_code)) {
    if (a.min_str_len < 0 || a.min_str_len > a.max_str_len) {
      r.fail("text lengths out of order in column " + column);
    }
    if (!(a.mean_str_len >= 0.0)) r.fail("negative mean text length in column " + column);
  }
  return a;
}

void read_sketch(ByteReader& r, DistinctSketch& s, const std::string& column) {
  const uint8_t kind = r.get_u8("sketch kind");
  if (kind == kSketchDense) {
    unsigned char packed[kDenseSketchBytes];
    r.get_bytes(packed, kDenseSketchBytes, "sketch registers");
    uint8_t* registers = s.dense_registers();
    uint8_t largest = 0;
    for (size_t g = 0; g < kSketchRegisters / 4; ++g) {
      const uint32_t bits = uint32_t{packed[3 * g]} | uint32_t{packed[3 * g + 1]} << 8 |
                            uint32_t{packed[3 * g + 2]} << 16;
      for (size_t k = 0; k < 4; ++k) {
        const auto v = static_cast<uint8_t>((bits >> (6 * k)) & 0x3f);
        registers[4 * g + k] = v;
        largest = v > largest ? v : largest;
      }
    }
    if (largest > kMaxRegister) r.fail("sketch register out of range in column " + column);
    return;
  }
  if (kind != kSketchSparse) r.fail("unknown sketch kind in column " + column);
  const uint32_t used = r.get_u32("sketch entry count");
  if (used > kSketchRegisters) r.fail("too many sketch entries in column " + column);
  r.need(used * kSparseEntryBytes, "sketch entries");
  int64_t previous = -1;
  for (uint32_t k = 0; k < used; ++k) {
    const uint16_t index = r.get_u16("sketch entry");
    const uint8_t value = r.get_u8("sketch entry");
    if (index >= kSketchRegisters || static_cast<int64_t>(index) <= previous) {
      r.fail("sketch entries out of order in column " + column);
    }
    if (value == 0 || value > kMaxRegister) {
      r.fail("sketch register out of range in column " + column);
    }
    s.raise_register(index, value);
    previous = index;
  }
}

PairAccumulator read_pair(ByteReader& r) {
  PairAccumulator p;
  p.count = r.get_i64("pair count");
  p.ref_x = r.get_f64("pair reference");
  p.ref_y = r.get_f64("pair reference");
  p.sum_x = r.get_f64("pair sums");
  p.sum_y = r.get_f64("pair sums");
  p.sum_xy = r.get_f64("pair sums");
  p.sum_xx = r.get_f64("pair sums");
  p.sum_yy = r.get_f64("pair sums");
  return p;
}

void read_pairs(ByteReader& r, PartialProfile& partial, const std::vector<std::string>& names) {
  const size_t n = partial.column_count();
  if (n > max_correlation_columns) r.fail("pair state for more columns than are ever paired");
  partial.pairs.reset(n);
  const uint64_t used = r.get_u64("pair entry count");
  constexpr size_t kEntryBytes = 4 + 4 + 8 + 5 * 8;
  if (used > n * (n - (n > 0 ? 1 : 0)) / 2) r.fail("more pair entries than column pairs");
  r.need(used * kEntryBytes, "pair entries");
  uint64_t previous = 0;
  for (uint64_t k = 0; k < used; ++k) {
    const uint32_t i = r.get_u32("pair index");
    const uint32_t j = r.get_u32("pair index");
    if (i >= j || j >= n) r.fail("pair entry outside the upper triangle");
    const uint64_t slot = static_cast<uint64_t>(i) * n + j;
    if (k > 0 && slot <= previous) r.fail("pair entries out of order");
    previous = slot;
    const PairAccumulator p = read_pair(r);
    const int64_t shared = std::min(partial.accumulators[i].non_null_count(),
                                    partial.accumulators[j].non_null_count());
    if (p.count <= 0 || p.count > shared) {
      r.fail("pair count above the values of columns " + names[i] + " and " + names[j]);
    }
    partial.pairs.at(i, j) = p;
  }
}

// A summary's own check of its blob, named with the column it belongs to.
template <typename Summary, typename Decode>
Summary read_summary(ByteReader& r, const char* field, const std::string& column, Decode decode) {
  const std::span<const uint8_t> blob = r.get_sized(field);
  try {
    return decode(blob);
  } catch (const std::invalid_argument& error) {
    // The summary's message starts with "[quarn] "; the file's reader adds
    // its own prefix and the file name.
    std::string_view what = error.what();
    if (what.starts_with("[quarn] ")) what.remove_prefix(8);
    r.fail(std::string(what) + " in column " + column);
  }
}

// What a run feeds to a column's shape, by the type its cells were read
// with (chunk_scanner.cpp fold_column, arrow_profiler.cpp fold_*): numbers
// go to the value counts and the quantile sketch (finite ones, which are
// the accumulator's values), and to the frequent values (infinities too,
// which the accumulator counts as missing) unless they were dropped;
// booleans only to the frequent values; texts to the value counts and the
// frequent values, and their leading dates to the sketch; dates and
// timestamps (not times of day) to the sketch and the frequent values.
// Returns what does not fit, or an empty string.
std::string shape_mismatch(const ColumnShape& shape, const ColumnAccumulator& a) {
  const int64_t values = a.non_null_count();
  const ValueCounts& counts = shape.counts;
  const bool numbers = a.type_code == ColumnType::Int || a.type_code == ColumnType::Float;
  const bool texts = a.type_code == ColumnType::Str;
  const bool instants = a.type_code == ColumnType::Datetime;
  for (const int64_t counter : {shape.fractional_numbers, shape.leading_zero_integers,
                                shape.unreadable_cells, shape.date_cells, shape.date_only_cells}) {
    if (counter < 0) return "negative shape counter";
  }
  // Each count is checked against the column below; first every one is held
  // to the largest row count (2^61), so that sums of a few cannot overflow.
  for (const int64_t counter :
       {shape.fractional_numbers, shape.leading_zero_integers, shape.unreadable_cells,
        shape.date_cells, counts.zeros, counts.negatives, counts.positive_infinities,
        counts.negative_infinities, counts.texts, shape.quantiles.count, shape.frequent.total}) {
    if (counter > kMaxProfileRows) return "a shape count above any row count";
  }
  const int64_t infinities = counts.positive_infinities + counts.negative_infinities;
  const int64_t number_counts = counts.zeros + counts.negatives + infinities;
  if (!numbers && (number_counts != 0 || shape.fractional_numbers != 0 ||
                   shape.leading_zero_integers != 0 || shape.frequent_dropped)) {
    return "number counts in a column of another type";
  }
  if (!texts && counts.texts != 0) return "text counts in a column of another type";
  if (!texts && !instants && shape.date_cells != 0) return "dates in a column of another type";
  if ((texts || instants) && shape.unreadable_cells != 0) {
    return "unreadable cells in a column that has none";
  }
  if (infinities > a.null_count) return "infinities above the missing count";
  if (shape.unreadable_cells > a.null_count - infinities) {
    return "unreadable cells above the missing count";
  }
  if (shape.date_only_cells > shape.date_cells) return "more date-only cells than dates";

  int64_t sketched = 0;
  int64_t frequent = 0;
  switch (a.type_code) {
    case ColumnType::Int:
    case ColumnType::Float:
      if (counts.zeros + counts.negatives > values) return "more zeros and negatives than values";
      if (shape.fractional_numbers + shape.leading_zero_integers > values) {
        return "fractional or leading-zero numbers above the values";
      }
      if (shape.frequent_dropped && shape.fractional_numbers == 0) {
        return "frequent values dropped without fractional numbers";
      }
      sketched = values;
      frequent = shape.frequent_dropped ? 0 : values + infinities;
      break;
    case ColumnType::Bool:
      frequent = values;
      break;
    case ColumnType::Str:
      if (counts.texts != values) return "text count is not the column's values";
      if (shape.date_cells > counts.texts) return "more dates than texts";
      if (values > 0 && (counts.min_chars > a.min_str_len || counts.max_chars > a.max_str_len)) {
        return "more characters than bytes";
      }
      sketched = shape.date_cells;
      frequent = values;
      break;
    case ColumnType::Datetime:
      if (shape.date_cells > values) return "more dates than values";
      sketched = shape.date_cells;
      frequent = shape.date_cells;
      break;
    case ColumnType::Unknown:
      break;
  }
  if (shape.quantiles.count != sketched) {
    return "quantile sketch count " + std::to_string(shape.quantiles.count) +
           " is not the column's " + std::to_string(sketched);
  }
  if (numbers && values > 0 &&
      (shape.quantiles.min != a.val_min || shape.quantiles.max != a.val_max)) {
    return "quantile sketch extremes are not the column's";
  }
  if (shape.frequent.total != frequent) {
    return "frequent values total " + std::to_string(shape.frequent.total) +
           " is not the column's " + std::to_string(frequent);
  }
  for (const FrequentEntry& entry : shape.frequent.entries) {
    const bool fits = numbers ? entry.kind != FrequentKind::Text
                      : texts ? entry.kind == FrequentKind::Text
                              : entry.kind == FrequentKind::Integer;
    if (!fits) return "a frequent value of another type";
  }
  return "";
}

ColumnShape read_shape(ByteReader& r, const ColumnAccumulator& a, const std::string& column) {
  ColumnShape shape;
  shape.quantiles =
      read_summary<QuantileSketch>(r, "quantile sketch", column, deserialize_quantile_sketch);
  shape.frequent =
      read_summary<FrequentValues>(r, "frequent values", column, deserialize_frequent_values);
  shape.counts = read_summary<ValueCounts>(r, "value counts", column, deserialize_value_counts);
  shape.fractional_numbers = r.get_i64("shape counters");
  shape.leading_zero_integers = r.get_i64("shape counters");
  shape.unreadable_cells = r.get_i64("shape counters");
  shape.date_cells = r.get_i64("shape counters");
  shape.date_only_cells = r.get_i64("shape counters");
  shape.frequent_dropped = r.get_bool("dropped flag");
  const std::string mismatch = shape_mismatch(shape, a);
  if (!mismatch.empty()) r.fail(mismatch + " in column " + column);
  return shape;
}

void read_shapes(ByteReader& r, PartialProfile& partial, const std::vector<std::string>& names) {
  // Bounded by the bytes present: every shape takes at least its three
  // blob lengths, five counters and a flag.
  r.need(partial.column_count() * (3 * 4 + 5 * 8 + 1), "shapes");
  partial.shapes.reserve(partial.column_count());
  for (size_t c = 0; c < partial.column_count(); ++c) {
    partial.shapes.push_back(read_shape(r, partial.accumulators[c], names[c]));
  }
}

// ---- whole-record state (version 3) ----------------------------------------

void write_rows(ByteWriter& w, const PartialProfile& partial) {
  const RowHashSet& set = partial.row_hashes;
  w.put_i64(set.rows);
  w.put_i64(set.budget);
  w.put_bool(set.over_budget);
  write_sketch(w, *set.sketch);
  // Saved settled: sorted and distinct, whatever was still pending.
  RowHashSet settled = set;
  settled.settle();
  w.put_u64(settled.sorted.size());
  // Hashes only: the records' locators and repeat counts belong to the run
  // that saw the records (a loaded profile shows no duplicate examples).
  for (const HashedRow& row : settled.sorted) w.put_u64(row.hash);
  const MissingPatterns& patterns = partial.missing_patterns;
  w.put_i64(patterns.complete_rows);
  const std::vector<uint8_t> counts = serialize_frequent_values(patterns.counts);
  w.put_sized(counts.data(), counts.size());
  w.put_u32(static_cast<uint32_t>(patterns.examples.size()));
  for (const MissingPatternExample& example : patterns.examples) {
    w.put_u64(example.key);
    w.put_u32(static_cast<uint32_t>(example.columns.size()));
    for (const uint32_t c : example.columns) w.put_u32(c);
  }
}

void read_row_hashes(ByteReader& r, PartialProfile& partial) {
  RowHashSet& set = partial.row_hashes;
  set.rows = r.get_i64("row hashes");
  if (set.rows != partial.rows) r.fail("row hashes cover another number of rows than the profile");
  set.budget = r.get_i64("row hashes");
  if (set.budget < 1) r.fail("row hash budget is not positive");
  set.over_budget = r.get_bool("row hash budget flag");
  read_sketch(r, *set.sketch, "of the rows");
  const uint64_t count = r.get_u64("row hashes");
  if (count > static_cast<uint64_t>(set.rows) || static_cast<int64_t>(count) > set.budget) {
    r.fail("more row hashes than rows or than the budget");
  }
  if (set.over_budget && count != 0) r.fail("row hashes kept beyond the budget");
  if (set.rows > 0 && !set.over_budget && count == 0) r.fail("rows without row hashes");
  r.need(count * 8, "row hashes");
  set.sorted.resize(count);
  for (uint64_t i = 0; i < count; ++i) {
    set.sorted[i] = HashedRow::make(r.get_u64("row hashes"), kUnknownLocator, 1);
    if (i > 0 && set.sorted[i].hash <= set.sorted[i - 1].hash)
      r.fail("row hashes are not sorted and distinct");
  }
  set.repeats_known = false;
}

void read_missing_patterns(ByteReader& r, PartialProfile& partial) {
  MissingPatterns& patterns = partial.missing_patterns;
  const size_t columns = partial.column_count();
  patterns.complete_rows = r.get_i64("missing patterns");
  patterns.counts = read_summary<FrequentValues>(r, "missing patterns", "of the rows",
                                                 deserialize_frequent_values);
  // Compared without adding, so forged counts near 2^63 cannot overflow.
  if (patterns.complete_rows < 0 || patterns.complete_rows > partial.rows ||
      patterns.counts.total != partial.rows - patterns.complete_rows) {
    r.fail("missing patterns do not cover the profile's rows");
  }
  for (const FrequentEntry& entry : patterns.counts.entries) {
    if (entry.kind != FrequentKind::Integer) r.fail("a missing pattern that is not a pattern key");
    uint64_t key;
    std::memcpy(&key, entry.kept, sizeof key);
    const bool narrow = columns <= kMaskPatternColumns;
    if (narrow && (key == 0 || (columns < 64 && (key >> columns) != 0))) {
      r.fail("a missing pattern of columns the profile lacks");
    }
  }
  const uint32_t examples = r.get_u32("missing pattern examples");
  if (columns <= kMaskPatternColumns && examples != 0) {
    r.fail("missing pattern examples in a narrow table");
  }
  r.need(size_t{examples} * 12, "missing pattern examples");
  for (uint32_t i = 0; i < examples; ++i) {
    MissingPatternExample example;
    example.key = r.get_u64("missing pattern examples");
    const uint32_t count = r.get_u32("missing pattern examples");
    if (count == 0 || count > columns)
      r.fail("a missing pattern example of no or too many columns");
    r.need(size_t{count} * 4, "missing pattern examples");
    example.columns.resize(count);
    for (uint32_t k = 0; k < count; ++k) {
      example.columns[k] = r.get_u32("missing pattern examples");
      if (example.columns[k] >= columns ||
          (k > 0 && example.columns[k] <= example.columns[k - 1])) {
        r.fail("a missing pattern example's columns are out of range or order");
      }
    }
    if (wide_pattern_key(example.columns.data(), count) != example.key ||
        (!patterns.examples.empty() && patterns.examples.back().key >= example.key)) {
      r.fail("a missing pattern example does not match its key or order");
    }
    patterns.examples.push_back(std::move(example));
  }
}

}  // namespace

std::string encode_profile(const PartialProfile& partial, const std::vector<std::string>& names,
                           const ProfileSource& source) {
  if (names.size() != partial.column_count()) {
    throw std::invalid_argument(
        "[quarn] Column names do not match the profile state: " + std::to_string(names.size()) +
        " names for " + std::to_string(partial.column_count()) + " columns");
  }
  std::vector<uint8_t> payload;
  ByteWriter w(payload);
  write_source(w, source);
  w.put_i64(partial.rows);
  w.put_u32(static_cast<uint32_t>(partial.column_count()));
  w.put_u8(static_cast<uint8_t>(kSketchPrecision));
  for (size_t c = 0; c < partial.column_count(); ++c) {
    w.put_text(names[c]);
    write_accumulator(w, partial.accumulators[c]);
    write_sketch(w, partial.sketches[c]);
  }
  w.put_bool(partial.has_pairs());
  if (partial.has_pairs()) write_pairs(w, partial.pairs);
  // Version 3's section sits before the shapes, so that the shapes still
  // end the payload, as in version 2.
  w.put_bool(partial.has_rows);
  if (partial.has_rows) write_rows(w, partial);
  w.put_bool(partial.has_shapes());
  if (partial.has_shapes()) {
    for (const ColumnShape& shape : partial.shapes) write_shape(w, shape);
  }
  // Version 4's section ends the payload: the bytes of an older version are
  // a prefix of a newer one's without the new flags.
  write_dialect(w, source.dialect);

  // The header goes first, once the payload and its checksum are known.
  std::vector<uint8_t> header;
  ByteWriter h(header);
  h.put_bytes(kProfileMagic, sizeof kProfileMagic);
  h.put_u32(kProfileFormatVersion);
  h.put_u32(0);  // flags: none defined
  h.put_u64(payload.size());
  h.put_u32(payload_crc(payload.data(), payload.size()));
  h.put_u32(0);  // reserved
  std::string out;
  out.reserve(header.size() + payload.size());
  out.append(reinterpret_cast<const char*>(header.data()), header.size());
  out.append(reinterpret_cast<const char*>(payload.data()), payload.size());
  return out;
}

SavedProfile decode_profile(std::string_view bytes, const std::string& origin) {
  if (bytes.size() < sizeof kProfileMagic ||
      std::memcmp(bytes.data(), kProfileMagic, sizeof kProfileMagic) != 0) {
    throw std::invalid_argument("[quarn] Not a saved quarn profile (wrong magic number): " +
                                origin);
  }
  const std::span<const uint8_t> all(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ByteReader header(all.first(std::min(all.size(), kProfileHeaderBytes)), kSavedProfile, origin);
  char magic[sizeof kProfileMagic];
  header.get_bytes(magic, sizeof magic, "header");
  const uint32_t version = header.get_u32("header");
  if (version > kProfileFormatVersion) {
    throw std::invalid_argument("[quarn] Saved profile has format version " +
                                std::to_string(version) + ", newer than this quarn reads (" +
                                std::to_string(kProfileFormatVersion) +
                                "); upgrade quarn: " + origin);
  }
  if (version == 0) header.fail("format version 0");
  const uint32_t flags = header.get_u32("header");
  const uint64_t payload = header.get_u64("header");
  const uint32_t crc = header.get_u32("header");
  const uint32_t reserved = header.get_u32("header");
  if (flags != 0 || reserved != 0) header.fail("unknown flags in the header");
  const size_t available = bytes.size() - kProfileHeaderBytes;
  if (payload > available) header.fail("truncated: the payload is cut short");
  if (payload < available) header.fail("unexpected bytes after the payload");
  const std::span<const uint8_t> payload_bytes = all.subspan(kProfileHeaderBytes);
  if (payload_crc(payload_bytes.data(), payload_bytes.size()) != crc) {
    header.fail("checksum mismatch");
  }

  ByteReader r(payload_bytes, kSavedProfile, origin);
  SavedProfile saved;
  saved.source = read_source(r);
  PartialProfile& partial = saved.partial;
  partial.rows = r.get_i64("row count");
  if (partial.rows < 0) r.fail("negative row count");
  if (partial.rows > kMaxProfileRows) r.fail("row count above 2^61");
  const uint32_t columns = r.get_u32("column count");
  if (r.get_u8("sketch precision") != kSketchPrecision) r.fail("sketch precision this build lacks");
  for (uint32_t c = 0; c < columns; ++c) {
    // Bounded by the bytes present: every column takes at least its fixed
    // fields, so a forged count cannot make us allocate without data.
    r.need(4 + 1 + 8 * 11 + 1, "columns");
    saved.column_names.push_back(r.get_text("column name"));
    partial.accumulators.push_back(read_accumulator(r, partial.rows, saved.column_names.back()));
    partial.sketches.emplace_back();
    read_sketch(r, partial.sketches.back(), saved.column_names.back());
  }
  if (r.get_bool("pair flag")) read_pairs(r, partial, saved.column_names);
  // Versions 1 and 2 have no whole-record state, and version 3's record
  // hashes are of another kind: reported as unknown.
  if (version >= kFirstFormatVersionWithRows && r.get_bool("record flag")) {
    partial.has_rows = true;
    read_row_hashes(r, partial);
    read_missing_patterns(r, partial);
    if (version < kFirstFormatVersionWithCellRowHashes) {
      partial.has_rows = false;
      partial.row_hashes.clear();
      partial.missing_patterns = MissingPatterns();
    }
  }
  // Version 1 ends here: its profiles keep no shape, as a minimal run's.
  if (version >= kFirstFormatVersionWithShapes && r.get_bool("shape flag")) {
    read_shapes(r, partial, saved.column_names);
  }
  // Versions 1 to 3 keep no dialect: the loaded profile shows none.
  if (version >= kFirstFormatVersionWithDialect) saved.source.dialect = read_dialect(r);
  if (r.remaining() != 0) r.fail("unexpected bytes after the last record");
  return saved;
}

}  // namespace quarn
