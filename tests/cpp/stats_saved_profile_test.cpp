// Saved profiles: the byte format round-trips exactly, refuses every damaged
// or forged input with an error, and merged saved profiles equal the
// profile of the concatenated rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "core/arrow/arrow_profiler.hpp"
#include "core/engine/profile_builder.hpp"
#include "core/stats/profile_merge.hpp"
#include "core/stats/profile_serialization.hpp"
#include "core/stats/shape_assembly.hpp"
#include "tests/cpp/arrow_test_batch.hpp"
#include "tests/cpp/csv_temp_file.hpp"
#include "tests/cpp/profile_expectations.hpp"

namespace quarn {
namespace {

using testing_files::TempCsvFile;
using testing_profiles::expect_same_profile;

// Rows [first, last) of four columns: an int, a float missing on every
// seventh row, a text, and a column whose cells are all missing.
SavedProfile rows_of(int first, int last) {
  SavedProfile s;
  s.column_names = {"i", "f", "s", "empty"};
  PartialProfile& p = s.partial;
  reset_partial_profile(p, 4, true);
  p.accumulators[0].type_code = ColumnType::Int;
  p.accumulators[1].type_code = ColumnType::Float;
  p.accumulators[2].type_code = ColumnType::Str;
  for (int r = first; r < last; ++r) {
    const auto x = static_cast<double>(r);
    p.accumulators[0].add_number(x);
    p.sketches[0].add_number(x);
    const std::string text = "t" + std::to_string(r % 13);
    p.accumulators[2].add_text(text.data(), static_cast<int64_t>(text.size()));
    p.sketches[2].add_text(text.data(), text.size());
    p.accumulators[3].add_nulls(1);
    if (r % 7 == 0) {
      p.accumulators[1].add_nulls(1);
    } else {
      const double y = 2.0 * x + 300.0 * std::sin(1.7 * x);
      p.accumulators[1].add_number(y);
      p.sketches[1].add_number(y);
      p.pairs.at(0, 1).add_pair(x, y);
    }
    ++p.rows;
  }
  s.source.labels.file_path = "/data/part.csv";
  s.source.labels.file_name = "part.csv";
  s.source.labels.num_rows = p.rows;
  s.source.source_rows = p.rows;
  return s;
}

std::string encoded(const SavedProfile& s) {
  return encode_profile(s.partial, s.column_names, s.source);
}

DatasetProfile assembled(const SavedProfile& s) {
  return assemble_profile(s.partial, s.column_names, s.source.labels);
}

std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  return "";
}

TEST(SavedProfile, RoundTripKeepsEveryBitOfSparseAndDenseState) {
  // 20,000 distinct ints fill most registers (the dense layout); the 13
  // texts leave them sparse.
  for (const int rows : {0, 5, 20000}) {
    const SavedProfile original = rows_of(0, rows);
    const std::string bytes = encoded(original);
    const SavedProfile back = decode_profile(bytes, "mem");
    EXPECT_EQ(back.column_names, original.column_names);
    EXPECT_EQ(back.source.source_count, 1);
    EXPECT_EQ(back.source.source_rows, rows);
    for (size_t c = 0; c < 4; ++c) {
      EXPECT_EQ(back.partial.sketches[c].registers(), original.partial.sketches[c].registers());
    }
    expect_same_profile(assembled(back), assembled(original));
    EXPECT_EQ(encoded(back), bytes) << "encoding is not a function of the state";
  }
  // The sparse layout keeps a small profile far below 4 x 12 KiB.
  EXPECT_LT(encoded(rows_of(0, 5)).size(), 700u);
  // A register value that fits the dense layout's 6 bits but no run makes.
  SavedProfile forged = rows_of(0, 20000);
  forged.partial.sketches[0].raise_register(12345, 63);
  EXPECT_NE(
      error_of([&] { decode_profile(encoded(forged), "dense"); }).find("register out of range"),
      std::string::npos);
}

TEST(SavedProfile, EveryTruncationAndEveryFlippedByteIsRefused) {
  const std::string bytes = encoded(rows_of(0, 9));
  for (size_t length = 0; length < bytes.size(); ++length) {
    const std::string message =
        error_of([&] { decode_profile(bytes.substr(0, length), "f.qprof"); });
    EXPECT_NE(message.find("f.qprof"), std::string::npos) << "length " << length << ": " << message;
  }
  EXPECT_NE(error_of([&] { decode_profile(bytes + "x", "f"); }).find("after the payload"),
            std::string::npos);
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string damaged = bytes;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
    EXPECT_NE(error_of([&] { decode_profile(damaged, "f"); }), "") << "byte " << at;
  }
}

TEST(SavedProfile, ForeignAndNewerFilesSayWhatTheyAre) {
  std::string bytes = encoded(rows_of(0, 3));
  EXPECT_NE(error_of([&] {
              decode_profile("a,b\n1,2\n", "data.csv");
            }).find("Not a saved quarn profile (wrong magic number): data.csv"),
            std::string::npos);
  bytes[8] = static_cast<char>(kProfileFormatVersion + 1);
  EXPECT_NE(error_of([&] { decode_profile(bytes, "new.qprof"); }).find("newer than this quarn"),
            std::string::npos);
}

// States no run produces, written with a valid checksum: the decoder must
// check invariants itself rather than trust the checksum.
TEST(SavedProfile, ForgedStatesWithValidChecksumsAreRefused) {
  const struct {
    const char* what;
    std::function<void(SavedProfile&)> forge;
    const char* expected;
  } cases[] = {
      {"missing above cells", [](SavedProfile& s) { s.partial.accumulators[1].null_count = 1000; },
       "missing count"},
      {"cells above rows", [](SavedProfile& s) { s.partial.accumulators[0].total_count = 99; },
       "cell count"},
      {"register too large", [](SavedProfile& s) { s.partial.sketches[2].raise_register(7, 52); },
       "register out of range"},
      {"min above max", [](SavedProfile& s) { s.partial.accumulators[0].val_min = 1e9; },
       "minimum above maximum"},
      {"negative m2", [](SavedProfile& s) { s.partial.accumulators[1].m2 = -1.0; }, "even powers"},
      {"typeless values",
       [](SavedProfile& s) { s.partial.accumulators[0].type_code = ColumnType::Unknown; },
       "without a type"},
      {"pair count above values", [](SavedProfile& s) { s.partial.pairs.at(0, 1).count = 9; },
       "pair count"},
      {"unknown type code",
       [](SavedProfile& s) { s.partial.accumulators[2].type_code = static_cast<ColumnType>(9); },
       "unknown type code"},
      {"negative rows", [](SavedProfile& s) { s.partial.rows = -1; }, "negative row count"},
      {"no sources", [](SavedProfile& s) { s.source.source_count = 0; }, "source count"},
  };
  for (const auto& c : cases) {
    SavedProfile s = rows_of(0, 9);
    c.forge(s);
    const std::string message = error_of([&] { decode_profile(encoded(s), "forged"); });
    EXPECT_NE(message.find(c.expected), std::string::npos) << c.what << ": " << message;
  }
}

// Same rows, split into one, two and three CSV files: each part is scanned,
// saved, loaded and merged; the result is the profile of the whole file.
TEST(SavedProfile, MergedCsvPartsEqualTheWholeFile) {
  std::vector<std::string> lines;
  for (int r = 0; r < 900; ++r) {
    const std::string f = r % 11 == 0 ? "" : std::to_string(0.37 * r * r - 5.5 * r);
    lines.push_back(std::to_string(r * 3 - 400) + "," + f + ",w" + std::to_string(r % 17) + "," +
                    std::to_string(1e6 - r * 7.25) + "\n");
  }
  const std::string header = "a,b,c,d\n";
  auto file_of = [&](size_t from, size_t to) {
    std::string text = header;
    for (size_t k = from; k < to; ++k) text += lines[k];
    return text;
  };
  auto saved_scan = [](const std::string& path) {
    CsvScan scan = ProfileBuilder(path, CsvOptions{}, 2).scan({});
    ProfileSource source;
    source.labels.num_rows = scan.partial.rows;
    source.source_rows = scan.partial.rows;
    return decode_profile(encode_profile(scan.partial, scan.column_names, source), path);
  };
  const TempCsvFile whole(file_of(0, lines.size()));
  const DatasetProfile expected = assembled(saved_scan(whole.path()));
  ASSERT_GE(expected.correlations.size(), 2u);

  for (const std::vector<size_t>& cuts :
       std::vector<std::vector<size_t>>{{0, 900}, {0, 1, 900}, {0, 300, 301, 900}}) {
    SavedProfile merged;
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
      const TempCsvFile part(file_of(cuts[k], cuts[k + 1]));
      const SavedProfile one = saved_scan(part.path());
      if (k == 0) {
        merged = one;
      } else {
        merge_saved_profile(merged, one, ColumnMismatch::Refuse);
      }
    }
    EXPECT_EQ(merged.source.source_count, static_cast<int64_t>(cuts.size() - 1));
    expect_same_profile(assembled(merged), expected, {1e-12, false});
  }
}

// The same through the Arrow road: rows [from, to) as one batch of an
// int64, a nullable double and a text column, each part saved and loaded.
TEST(SavedProfile, MergedArrowPartsEqualTheWholeTable) {
  auto saved_rows = [](int from, int to) {
    std::vector<int64_t> ints;
    std::vector<double> floats;
    std::vector<bool> valid;
    std::vector<std::string> texts;
    for (int r = from; r < to; ++r) {
      ints.push_back(int64_t{r} * r - 7000);
      floats.push_back(3.0 * r + 40.0 * std::cos(0.3 * r));
      valid.push_back(r % 9 != 4);
      texts.push_back("v" + std::to_string(r % 23));
    }
    arrow_test::TestBatch batch(to - from, {arrow_test::fixed_column("l", ints),
                                            arrow_test::fixed_column("g", floats, valid),
                                            arrow_test::text_column("u", texts)});
    ArrowProfiler profiler("t", 0);
    profiler.consume_batch(batch.schema_ptr(), batch.array_ptr());
    ProfileSource source;
    source.labels.num_rows = to - from;
    return decode_profile(encode_profile(profiler.partial(), profiler.column_names(), source),
                          "part");
  };
  const DatasetProfile expected = assembled(saved_rows(0, 700));
  ASSERT_EQ(expected.correlations.size(), 1u);
  for (const std::vector<int>& cuts :
       std::vector<std::vector<int>>{{0, 700}, {0, 350, 700}, {0, 1, 699, 700}}) {
    SavedProfile merged = saved_rows(cuts[0], cuts[1]);
    for (size_t k = 1; k + 1 < cuts.size(); ++k) {
      merge_saved_profile(merged, saved_rows(cuts[k], cuts[k + 1]), ColumnMismatch::Refuse);
    }
    expect_same_profile(assembled(merged), expected, {1e-12, false});
  }
}

TEST(SavedProfile, MergeIsAssociativeAndLabelsCountSources) {
  SavedProfile a = rows_of(0, 400);
  SavedProfile b = rows_of(400, 1000);
  SavedProfile c = rows_of(1000, 1500);
  c.source.labels.file_name = "other.csv";
  SavedProfile left = a;
  merge_saved_profile(left, b, ColumnMismatch::Refuse);
  merge_saved_profile(left, c, ColumnMismatch::Refuse);
  SavedProfile bc = b;
  merge_saved_profile(bc, c, ColumnMismatch::Refuse);
  SavedProfile right = a;
  merge_saved_profile(right, bc, ColumnMismatch::Refuse);

  SavedProfile whole = rows_of(0, 1500);
  whole.source.labels.file_name = "3 sources";
  whole.source.labels.file_path = "";
  expect_same_profile(assembled(left), assembled(whole), {1e-12, true});
  expect_same_profile(assembled(right), assembled(whole), {1e-12, true});
  EXPECT_EQ(left.source.source_rows, 1500);
  // Sides that share a label keep it.
  EXPECT_EQ(bc.source.labels.file_name, "2 sources");
  SavedProfile ab = a;
  merge_saved_profile(ab, b, ColumnMismatch::Refuse);
  EXPECT_EQ(ab.source.labels.file_name, "part.csv");
}

// Keeps only the named columns of a profile, in the given order.
SavedProfile only_columns(const SavedProfile& s, const std::vector<size_t>& keep) {
  SavedProfile out;
  out.source = s.source;
  reset_partial_profile(out.partial, keep.size(), true);
  out.partial.rows = s.partial.rows;
  for (size_t k = 0; k < keep.size(); ++k) {
    out.column_names.push_back(s.column_names[keep[k]]);
    out.partial.accumulators[k] = s.partial.accumulators[keep[k]];
    out.partial.sketches[k] = s.partial.sketches[keep[k]];
    for (size_t m = k + 1; m < keep.size(); ++m) {
      PairAccumulator pair =
          s.partial.pairs.at(std::min(keep[k], keep[m]), std::max(keep[k], keep[m]));
      if (keep[k] > keep[m]) {
        std::swap(pair.sum_x, pair.sum_y);
        std::swap(pair.sum_xx, pair.sum_yy);
      }
      out.partial.pairs.at(k, m) = pair;
    }
  }
  return out;
}

TEST(SavedProfile, UnionMatchesColumnsByNameAndCountsAbsentOnesAsMissing) {
  // The later part lacks the text column and has the others reordered.
  const SavedProfile a = rows_of(0, 500);
  const SavedProfile b = only_columns(rows_of(500, 800), {1, 3, 0});
  const std::string refused = error_of([&] {
    SavedProfile x = a;
    merge_saved_profile(x, b, ColumnMismatch::Refuse);
  });
  EXPECT_NE(refused.find("only in the first: s"), std::string::npos) << refused;

  SavedProfile merged = a;
  merge_saved_profile(merged, b, ColumnMismatch::Union);
  // Expected: the whole table with the text column missing on rows 500..800.
  SavedProfile whole = rows_of(0, 800);
  SavedProfile text_part = rows_of(0, 500);
  whole.partial.accumulators[2] = text_part.partial.accumulators[2];
  whole.partial.accumulators[2].add_nulls(300);
  whole.partial.sketches[2] = text_part.partial.sketches[2];
  EXPECT_EQ(merged.column_names, whole.column_names);
  expect_same_profile(assembled(merged), assembled(whole), {1e-12, false});

  // A column that only a later side has is missing on the earlier rows.
  SavedProfile narrow = only_columns(rows_of(0, 500), {0});
  merge_saved_profile(narrow, rows_of(500, 800), ColumnMismatch::Union);
  EXPECT_EQ(narrow.column_names, (std::vector<std::string>{"i", "f", "s", "empty"}));
  EXPECT_EQ(narrow.partial.accumulators[2].null_count, 500);
  EXPECT_EQ(narrow.partial.accumulators[2].total_count, 800);
}

TEST(SavedProfile, TypesMeetByTheDocumentedRules) {
  SavedProfile ints = rows_of(0, 50);
  SavedProfile floats = rows_of(50, 100);
  floats.partial.accumulators[0].type_code = ColumnType::Float;
  // The all-missing column is undecided: it takes a decided type quietly.
  floats.partial.accumulators[3].type_code = ColumnType::Str;
  EXPECT_NE(error_of([&] {
              SavedProfile x = ints;
              merge_saved_profile(x, floats, ColumnMismatch::Refuse);
            }).find("differ in type: i (int and float)"),
            std::string::npos);
  SavedProfile widened = ints;
  merge_saved_profile(widened, floats, ColumnMismatch::Union);
  EXPECT_EQ(widened.partial.accumulators[0].type_code, ColumnType::Float);
  EXPECT_EQ(widened.partial.accumulators[3].type_code, ColumnType::Str);
  EXPECT_EQ(widened.partial.accumulators[0].val_max, 99.0);

  SavedProfile texts = rows_of(50, 100);
  texts.partial.accumulators[1].type_code = ColumnType::Str;
  EXPECT_NE(error_of([&] {
              SavedProfile x = ints;
              merge_saved_profile(x, texts, ColumnMismatch::Union);
            }).find("f (float and str)"),
            std::string::npos);
}

// A CSV scan that keeps its shapes: numbers with a leading zero, an
// unreadable cell and an infinity, fractional numbers, texts that start as
// dates, and a column whose cells are all missing.
SavedProfile shaped_rows(int rows, int threads = 1) {
  std::string csv = "n,f,t,empty\n";
  for (int r = 0; r < rows; ++r) {
    csv += (r == 3 ? std::string("007") : std::to_string(r * 37 % 101 - 20)) + ",";
    csv += (r == 5   ? std::string("oops")
            : r == 6 ? std::string("inf")
                     : std::to_string(0.25 * r * r - 3.0)) +
           ",";
    csv += (r < rows / 2 ? "2024-03-" + std::to_string(10 + r % 18) : "w" + std::to_string(r % 9));
    csv += ",\n";
  }
  const TempCsvFile file(csv);
  ProfileBuilder builder(file.path(), CsvOptions{}, threads);
  builder.with_shape = true;
  CsvScan scan = builder.scan({});
  SavedProfile s;
  s.partial = std::move(scan.partial);
  s.column_names = std::move(scan.column_names);
  s.source.labels.num_rows = s.partial.rows;
  return s;
}

// Every byte of a shape's state: the summaries' own forms and the counters.
std::vector<uint8_t> shape_bytes(const ColumnShape& shape) {
  std::vector<uint8_t> out = serialize_quantile_sketch(shape.quantiles);
  for (const std::vector<uint8_t>& part :
       {serialize_frequent_values(shape.frequent), serialize_value_counts(shape.counts)}) {
    out.insert(out.end(), part.begin(), part.end());
  }
  for (const int64_t v :
       {shape.fractional_numbers, shape.leading_zero_integers, shape.unreadable_cells,
        shape.date_cells, shape.date_only_cells, int64_t{shape.frequent_dropped}}) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof v);
  }
  return out;
}

TEST(SavedProfile, ShapesRoundTripAndMergeAfterLoadingAsBefore) {
  const SavedProfile original = shaped_rows(400, 2);
  ASSERT_TRUE(original.partial.has_shapes());
  ASSERT_GT(original.partial.shapes[1].unreadable_cells, 0);
  ASSERT_GT(original.partial.shapes[0].leading_zero_integers, 0);
  ASSERT_GT(original.partial.shapes[2].date_cells, 0);
  const std::string bytes = encoded(original);
  const SavedProfile back = decode_profile(bytes, "mem");
  ASSERT_EQ(back.partial.shapes.size(), original.partial.shapes.size());
  for (size_t c = 0; c < back.partial.shapes.size(); ++c) {
    EXPECT_EQ(shape_bytes(back.partial.shapes[c]), shape_bytes(original.partial.shapes[c])) << c;
  }
  EXPECT_EQ(encoded(back), bytes);
  // A loaded state goes on merging exactly as the state it was saved from.
  SavedProfile merged_loaded = back;
  SavedProfile merged_live = original;
  merge_saved_profile(merged_loaded, decode_profile(bytes, "again"), ColumnMismatch::Refuse);
  merge_saved_profile(merged_live, original, ColumnMismatch::Refuse);
  for (size_t c = 0; c < merged_live.partial.shapes.size(); ++c) {
    EXPECT_EQ(shape_bytes(merged_loaded.partial.shapes[c]),
              shape_bytes(merged_live.partial.shapes[c]));
  }
}

// The CRC and length of the payload, restamped after an edit of its bytes.
std::string restamped(std::string bytes, uint32_t version = kProfileFormatVersion) {
  const uint64_t payload = bytes.size() - kProfileHeaderBytes;
  const auto* data = reinterpret_cast<const Bytef*>(bytes.data()) + kProfileHeaderBytes;
  const auto crc = static_cast<uint32_t>(crc32_z(crc32_z(0L, Z_NULL, 0), data, payload));
  std::memcpy(bytes.data() + 8, &version, 4);
  std::memcpy(bytes.data() + 16, &payload, 8);
  std::memcpy(bytes.data() + 24, &crc, 4);
  return bytes;
}

TEST(SavedProfile, VersionOneBytesLoadAsProfilesWithoutShape) {
  SavedProfile plain = shaped_rows(50);
  plain.partial.shapes.clear();
  plain.partial.has_rows = false;  // as a minimal run's
  // Each version is the next one without its last flag: version 3 lacks
  // the dialect flag that ends the payload, version 2 also the record flag,
  // version 1 also the shape flag.
  const std::string v4 = encoded(plain);
  ASSERT_EQ(v4.substr(v4.size() - 3), std::string(3, '\0'));
  const std::string v3 = restamped(v4.substr(0, v4.size() - 1), 3);
  const std::string v2 = restamped(v4.substr(0, v4.size() - 2), 2);
  const std::string v1 = restamped(v4.substr(0, v4.size() - 3), 1);
  for (const std::string& old : {v1, v2, v3}) {
    const SavedProfile back = decode_profile(old, "old.qprof");
    EXPECT_FALSE(back.partial.has_shapes());
    EXPECT_FALSE(back.partial.has_rows);
    EXPECT_FALSE(back.source.dialect.has_value());
    expect_same_profile(assembled(back), assembled(plain));
    EXPECT_EQ(encoded(back), v4);
  }
  // A version 1 payload ends before the flag; one more byte is not its.
  EXPECT_NE(error_of([&] {
              decode_profile(restamped(v2, 1), "old.qprof");
            }).find("unexpected bytes after the last record"),
            std::string::npos);
}

// Version 3 hashed text cells into record hashes otherwise than today: its
// whole-record state is read and checked, then reported unknown, so a merge
// never counts its rows against today's hashes.
TEST(SavedProfile, VersionThreeRecordStateLoadsAsUnknown) {
  SavedProfile with_rows = shaped_rows(50);
  ASSERT_TRUE(with_rows.partial.has_rows);
  const std::string v4 = encoded(with_rows);
  ASSERT_EQ(v4.back(), '\0');  // no dialect
  const SavedProfile back = decode_profile(restamped(v4.substr(0, v4.size() - 1), 3), "v3.qprof");
  EXPECT_FALSE(back.partial.has_rows);
  EXPECT_TRUE(back.partial.has_shapes());
  EXPECT_TRUE(decode_profile(v4, "v4.qprof").partial.has_rows);
}

// Shape states no run produces, written with a valid checksum: each is
// checked against its own column.
TEST(SavedProfile, ForgedShapesAreRefusedNamingTheColumn) {
  const struct {
    const char* what;
    std::function<void(SavedProfile&)> forge;
    const char* expected;
  } cases[] = {
      {"sketch fed a value the column did not count",
       [](SavedProfile& s) { s.partial.shapes[0].quantiles.add(1.0); },
       "quantile sketch count 61 is not the column's 60 in column n"},
      {"sketch of a text column without its dates",
       [](SavedProfile& s) { s.partial.shapes[2].quantiles = QuantileSketch(); },
       "quantile sketch count 0 is not the column's 30 in column t"},
      {"sketch extremes", [](SavedProfile& s) { s.partial.shapes[1].quantiles.max += 1.0; },
       "extremes are not the column's in column f"},
      {"frequent values of other rows",
       [](SavedProfile& s) { s.partial.shapes[2].frequent.add_text("zz", 2); },
       "frequent values total 61 is not the column's 60 in column t"},
      {"unreadable cells above the missing ones",
       [](SavedProfile& s) { s.partial.shapes[1].unreadable_cells = 60; },
       "unreadable cells above the missing count in column f"},
      {"infinities above the missing cells",
       [](SavedProfile& s) { s.partial.shapes[1].counts.negative_infinities = 5; },
       "infinities above the missing count in column f"},
      {"counter above the values",
       [](SavedProfile& s) { s.partial.shapes[0].leading_zero_integers = 61; },
       "leading-zero numbers above the values in column n"},
      {"negative counter", [](SavedProfile& s) { s.partial.shapes[2].date_cells = -1; },
       "negative shape counter in column t"},
      {"texts in a number column",
       [](SavedProfile& s) { s.partial.shapes[0].counts.add_text("a", 1); },
       "text counts in a column of another type in column n"},
      {"dates only above dates", [](SavedProfile& s) { s.partial.shapes[2].date_only_cells = 31; },
       "more date-only cells than dates in column t"},
      {"values in a column of missing cells",
       [](SavedProfile& s) { s.partial.shapes[3].frequent.add_integer(4); },
       "frequent values total 1 is not the column's 0 in column empty"},
      {"dropped frequent values of integers",
       [](SavedProfile& s) {
         s.partial.shapes[0].frequent = FrequentValues();
         s.partial.shapes[0].frequent_dropped = true;
       },
       "dropped without fractional numbers in column n"},
  };
  for (const auto& c : cases) {
    SavedProfile s = shaped_rows(60);
    c.forge(s);
    const std::string message = error_of([&] { decode_profile(encoded(s), "forged.qprof"); });
    EXPECT_NE(message.find(c.expected), std::string::npos) << c.what << ": " << message;
    EXPECT_NE(message.find("forged.qprof"), std::string::npos) << c.what;
  }
}

// Byte edits inside the shape section of the last column (the empty one):
// its record ends in three sized summaries, five i64 counters and a flag,
// and the payload then ends in the dialect flag.
TEST(SavedProfile, DamagedShapeRecordsAreRefused) {
  const std::string bytes = encoded(shaped_rows(20));
  const size_t shapes_end = bytes.size() - 1;
  const size_t counters = shapes_end - 41;
  const size_t counts_blob = counters - serialize_value_counts(ValueCounts()).size();
  const auto put = [](std::string& b, size_t at, auto value) {
    std::memcpy(b.data() + at, &value, sizeof value);
  };
  const struct {
    const char* what;
    std::function<std::string()> edit;
    const char* expected;
  } cases[] = {
      {"summary cut short by a byte",
       [&] {
         std::string b = bytes;
         put(b, counts_blob - 4, uint32_t(counters - counts_blob - 1));
         return b.erase(counters - 1, 1);
       },
       "malformed value counts: truncated in column empty"},
      {"summary longer than the file",
       [&] {
         std::string b = bytes;
         put(b, counts_blob - 4, uint32_t{1} << 30);
         return b;
       },
       "truncated in value counts"},
      {"counter above the cells",
       [&] {
         std::string b = bytes;
         put(b, counters + 16, int64_t{21});
         return b;
       },
       "unreadable cells above the missing count in column empty"},
      {"counter past any row count",
       [&] {
         std::string b = bytes;
         put(b, counters + 16, (int64_t{1} << 61) + 1);
         return b;
       },
       "a shape count above any row count in column empty"},
      {"flag neither 0 nor 1",
       [&] {
         std::string b = bytes;
         b[shapes_end - 1] = 2;
         return b;
       },
       "dropped flag is neither 0 nor 1"},
      {"shape record cut off",
       [&] { return bytes.substr(0, shapes_end - 3) + bytes.substr(shapes_end); },
       "truncated in shape counters"},
  };
  for (const auto& c : cases) {
    const std::string message = error_of([&] { decode_profile(restamped(c.edit()), "cut.qprof"); });
    EXPECT_NE(message.find(c.expected), std::string::npos) << c.what << ": " << message;
    EXPECT_NE(message.find("cut.qprof"), std::string::npos) << c.what;
  }
}

TEST(SavedProfile, DialectRoundTripsAndSurvivesOnlyAgreeingMerges) {
  SavedProfile semicolon = rows_of(0, 40);
  semicolon.source.dialect = SourceDialect{';', '\'', false, ',', "cp1252"};
  const SavedProfile back = decode_profile(encoded(semicolon), "d.qprof");
  ASSERT_TRUE(back.source.dialect.has_value());
  EXPECT_EQ(*back.source.dialect, *semicolon.source.dialect);

  // Parts read alike keep their dialect; any difference, or a part without
  // one (an Arrow source, an older file), leaves the merge without.
  SavedProfile later = rows_of(40, 80);
  later.source.dialect = semicolon.source.dialect;
  SavedProfile same = semicolon;
  merge_saved_profile(same, later, ColumnMismatch::Refuse);
  EXPECT_EQ(same.source.dialect, semicolon.source.dialect);
  for (const auto& other :
       {std::optional<SourceDialect>{},
        std::optional<SourceDialect>{SourceDialect{';', '\'', false, ',', "utf-8"}},
        std::optional<SourceDialect>{SourceDialect{';', '\'', false, '.', "cp1252"}}}) {
    later.source.dialect = other;
    SavedProfile mixed = semicolon;
    merge_saved_profile(mixed, later, ColumnMismatch::Refuse);
    EXPECT_FALSE(mixed.source.dialect.has_value());
    EXPECT_FALSE(decode_profile(encoded(mixed), "m").source.dialect.has_value());
  }

  // A dialect no run reads with is refused like any other forged state.
  const std::vector<std::pair<SourceDialect, std::string>> forged = {
      {{',', ',', true, '.', "utf-8"}, "delimiter or quote"},
      {{'\n', '"', true, '.', "utf-8"}, "delimiter or quote"},
      {{',', '"', true, ',', "utf-8"}, "decimal mark"},
      {{';', '"', true, 'x', "utf-8"}, "decimal mark"},
      {{';', '"', true, '.', ""}, "encoding name"},
      {{';', '"', true, '.', "utf 8"}, "encoding name"},
      {{';', '"', true, '.', std::string(65, 'a')}, "encoding name"},
  };
  for (const auto& [dialect, expected] : forged) {
    SavedProfile bad = rows_of(0, 5);
    bad.source.dialect = dialect;
    const std::string message = error_of([&] { decode_profile(encoded(bad), "bad.qprof"); });
    EXPECT_NE(message.find(expected), std::string::npos) << message;
    EXPECT_NE(message.find("bad.qprof"), std::string::npos) << message;
  }
}

TEST(SavedProfile, MergesKeepShapesOnlyWhenEverySideHasThem) {
  // Shapes follow their columns through a union: the later side lacks the
  // text column and has the others in another order.
  const SavedProfile first = shaped_rows(80);
  SavedProfile later = shaped_rows(80);
  const std::vector<size_t> keep = {1, 3, 0};
  SavedProfile narrow = only_columns(later, keep);
  narrow.partial.shapes.clear();
  for (const size_t c : keep) narrow.partial.shapes.push_back(later.partial.shapes[c]);
  SavedProfile merged = first;
  merge_saved_profile(merged, narrow, ColumnMismatch::Union);
  ASSERT_TRUE(merged.partial.has_shapes());
  EXPECT_EQ(shape_bytes(merged.partial.shapes[2]), shape_bytes(first.partial.shapes[2]));
  ColumnShape both = first.partial.shapes[1];
  both.merge_from(later.partial.shapes[1]);
  EXPECT_EQ(shape_bytes(merged.partial.shapes[1]), shape_bytes(both));
  EXPECT_EQ(encoded(decode_profile(encoded(merged), "m")), encoded(merged));

  // A side without shape (minimal, or a version 1 file) leaves none, in
  // either order and either mode; a profile of no columns takes no part.
  SavedProfile minimal = shaped_rows(80);
  minimal.partial.shapes.clear();
  for (const ColumnMismatch mode : {ColumnMismatch::Refuse, ColumnMismatch::Union}) {
    SavedProfile a = first;
    merge_saved_profile(a, minimal, mode);
    SavedProfile b = minimal;
    merge_saved_profile(b, first, mode);
    EXPECT_FALSE(a.partial.has_shapes());
    EXPECT_FALSE(b.partial.has_shapes());
    expect_same_profile(assembled(a), assembled(b), {1e-12, true});
  }
  SavedProfile nothing;
  nothing.partial.rows = 3;
  merge_saved_profile(nothing, first, ColumnMismatch::Union);
  EXPECT_TRUE(nothing.partial.has_shapes());
}

}  // namespace
}  // namespace quarn
