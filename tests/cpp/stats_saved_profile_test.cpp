// Saved profiles: the byte format round-trips exactly, refuses every damaged
// or forged input with an error, and merged saved profiles equal the
// profile of the concatenated rows.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/arrow/arrow_profiler.hpp"
#include "core/engine/profile_builder.hpp"
#include "core/stats/profile_merge.hpp"
#include "core/stats/profile_serialization.hpp"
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
      EXPECT_EQ(back.partial.sketches[c].registers, original.partial.sketches[c].registers);
    }
    expect_same_profile(assembled(back), assembled(original));
    EXPECT_EQ(encoded(back), bytes) << "encoding is not a function of the state";
  }
  // The sparse layout keeps a small profile far below 4 x 12 KiB.
  EXPECT_LT(encoded(rows_of(0, 5)).size(), 700u);
  // A register value that fits the dense layout's 6 bits but no run makes.
  SavedProfile forged = rows_of(0, 20000);
  forged.partial.sketches[0].registers[12345] = 63;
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
      {"register too large", [](SavedProfile& s) { s.partial.sketches[2].registers[7] = 52; },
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

}  // namespace
}  // namespace quarn
