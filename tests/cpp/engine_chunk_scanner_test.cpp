#include "core/engine/chunk_scanner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/csv/cell_rules.hpp"
#include "core/csv/doubled_quotes.hpp"
#include "core/engine/profile_builder.hpp"
#include "core/stats/distinct_sketch.hpp"
#include "core/stats/frequent_values.hpp"
#include "core/stats/masked_row_pairs.hpp"
#include "core/stats/quantile_sketch.hpp"
#include "core/stats/value_counts.hpp"
#include "tests/cpp/csv_reference_splitter.hpp"
#include "tests/cpp/csv_temp_file.hpp"

namespace quarn {
namespace {

using testing_files::TempCsvFile;

struct ScanSetup {
  // 0 means no limit: scans left at the default read all records of their range.
  int64_t row_limit = 0;
  bool skip_correlations = false;
  bool lone_cr_line_ends = false;
  // When empty, columns decide their types from the data. An entry of Unknown leaves that column's
  // decision to the data as well.
  std::vector<ColumnType> imposed_types;
  // Not owned; null for scans that need neither progress nor cancellation.
  RunControl* control = nullptr;
};

// Scans [start, end) of the file into `result`, as one pool task would.
void scan_into(PartialProfile& result, const std::string& path,
               const std::vector<std::string>& names, int64_t start, int64_t end,
               const ScanSetup& setup = {}) {
  ChunkTask task;
  task.path = path;
  task.column_count = names.size();
  task.start = start;
  task.end = end;
  task.row_limit = setup.row_limit;
  task.skip_correlations = setup.skip_correlations;
  task.lone_cr_line_ends = setup.lone_cr_line_ends;
  task.imposed_types = setup.imposed_types;
  task.control = setup.control;
  scan_chunk(task, result);
}

PartialProfile scan_range(const std::string& path, const std::vector<std::string>& names,
                          int64_t start, int64_t end, const ScanSetup& setup = {}) {
  PartialProfile result;
  scan_into(result, path, names, start, end, setup);
  return result;
}

// bytes has to be the string the file was written from: its size is the end of the range, and an
// end past the file makes the scan throw.
PartialProfile scan_whole(const TempCsvFile& file, const std::string& bytes,
                          const std::vector<std::string>& names, const ScanSetup& setup = {}) {
  return scan_range(file.path(), names, 0, static_cast<int64_t>(bytes.size()), setup);
}

TEST(ChunkScanner, FirstNonMissingCellDecidesTheChunkType) {
  const std::string bytes = "a,b\nNA,NA\n12,abc\nabc,12\n2.5,\n";
  TempCsvFile file(bytes);
  const PartialProfile r = scan_whole(file, bytes, {"a", "b"});
  EXPECT_EQ(r.rows, 4);
  const ColumnAccumulator& a = r.accumulators[0];
  // 12 makes the column Int, and the later 2.5 still counts as a number: (12 + 2.5) / 2 = 7.25.
  EXPECT_EQ(a.type_code, ColumnType::Int);
  EXPECT_EQ(a.total_count, 4);
  EXPECT_EQ(a.null_count, 2);  // NA, and the text abc in a numeric column
  EXPECT_DOUBLE_EQ(a.mean(), 7.25);
  EXPECT_EQ(a.val_min, 2.5);
  EXPECT_EQ(a.val_max, 12.0);
  const ColumnAccumulator& b = r.accumulators[1];
  EXPECT_EQ(b.type_code, ColumnType::Str);
  EXPECT_EQ(b.null_count, 2);   // NA and the empty field
  EXPECT_EQ(b.min_str_len, 2);  // the later 12 is text
  EXPECT_EQ(b.max_str_len, 3);
  EXPECT_NEAR(r.sketches[1].estimate(), 2.0, 0.01);
}

TEST(ChunkScanner, BooleanCellsCountAsOneAndZero) {
  const std::string bytes = "f\nyes\nno\n1\n2\nTRUE\n";
  TempCsvFile file(bytes);
  const PartialProfile r = scan_whole(file, bytes, {"f"});
  const ColumnAccumulator& f = r.accumulators[0];
  EXPECT_EQ(f.type_code, ColumnType::Bool);
  EXPECT_EQ(f.total_count, 5);
  EXPECT_EQ(f.null_count, 1);  // 2 is no boolean
  // yes, 1 and TRUE give 1 and no gives 0, so the mean is 3 / 4. The sketch likewise sees two
  // values, not four spellings.
  EXPECT_DOUBLE_EQ(f.mean(), 0.75);
  EXPECT_NEAR(r.sketches[0].estimate(), 2.0, 0.01);
}

TEST(ChunkScanner, ShortRecordsArePaddedAndSurplusFieldsDropped) {
  const std::string bytes = "a,b,c\n1\n1,2,3,4,5\n\"x\ny\",7\n";
  TempCsvFile file(bytes);
  const PartialProfile r = scan_whole(file, bytes, {"a", "b", "c"});
  // The quoted line feed ends the record: "x and y",7 are two records.
  EXPECT_EQ(r.rows, 4);
  // By split_record's rules the quote in y",7 opens a quoted part in mid-field, so that record is
  // the single field ,7 and gives column b nothing. Column a gets two numbers and two texts; b
  // gets just the 2 and c just the 3 of the long record, hence three nulls each.
  EXPECT_EQ(r.accumulators[0].total_count, 4);
  EXPECT_EQ(r.accumulators[0].null_count, 2);
  EXPECT_EQ(r.accumulators[1].null_count, 3);
  EXPECT_EQ(r.accumulators[2].null_count, 3);
  EXPECT_EQ(r.accumulators[2].val_max, 3.0);
}

TEST(ChunkScanner, PairSumsOnlyWhereBothColumnsGaveNumbers) {
  const std::string bytes = "x,y,s,z\n1,2,t,3\n2,,u,5\n3,6,v,7\n";
  TempCsvFile file(bytes);
  const PartialProfile r = scan_whole(file, bytes, {"x", "y", "s", "z"});
  // The table covers the text column too, so pairs keep the column numbers of the file, and those
  // with s, column 2, stay at count 0.
  ASSERT_EQ(r.pairs.num_cols, 4u);
  // x, y share rows 1 and 3: (1, 2), (3, 6); x, z share all three rows.
  const CentredPair xy = centred(r.pairs.at(0, 1));
  EXPECT_EQ(xy.count, 2);
  EXPECT_EQ(xy.mean_y, 4.0);
  EXPECT_EQ(xy.cxy, 4.0);  // (1 - 2)(2 - 4) + (3 - 2)(6 - 4)
  const CentredPair xz = centred(r.pairs.at(0, 3));
  EXPECT_EQ(xz.count, 3);
  EXPECT_EQ(xz.m2y, 8.0);  // z = 3, 5, 7 about 5
  EXPECT_EQ(r.pairs.at(1, 3).count, 2);
  EXPECT_EQ(r.pairs.at(0, 2).count, 0);
  EXPECT_EQ(r.pairs.at(2, 3).count, 0);
}

// Pair sums that took other routes (other reference rows, other summation
// orders, blocks merged by the parallel formula) agree in centred form, to
// rounding.
void expect_same_centred_pair(const PairAccumulator& got, const PairAccumulator& want) {
  const CentredPair w = centred(want);
  const CentredPair g = centred(got);
  EXPECT_EQ(g.count, w.count);
  const double tol = 1e-12 * (1.0 + w.m2x + w.m2y);
  EXPECT_NEAR(g.mean_x, w.mean_x, 1e-12 * (1.0 + std::fabs(w.mean_x)));
  EXPECT_NEAR(g.mean_y, w.mean_y, 1e-12 * (1.0 + std::fabs(w.mean_y)));
  EXPECT_NEAR(g.m2x, w.m2x, tol);
  EXPECT_NEAR(g.m2y, w.m2y, tol);
  EXPECT_NEAR(g.cxy, w.cxy, tol);
}

// Records where every numeric column has a number and records with gaps take
// different routes into the pair table; both must add up to the plain
// definition: one add_pair per row for every pair of columns with numbers.
TEST(ChunkScanner, PairTableMatchesRowByRowDefinition) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int columns = 7;
  // Column kinds: numbers, booleans, text; some columns are missing for a
  // long stretch first, so the set of numeric columns grows mid-chunk.
  const char kinds[columns] = {'n', 'n', 'b', 't', 'n', 'n', 'n'};
  const int first_row[columns] = {0, 30, 0, 0, 120, 0, 200};
  const double gap_rate[columns] = {0.0, 0.05, 0.02, 0.1, 0.0, 0.3, 0.01};
  std::vector<std::string> names;
  std::string bytes;
  for (int c = 0; c < columns; ++c) {
    names.push_back("c" + std::to_string(c));
    bytes += (c ? "," : "") + names.back();
  }
  bytes += "\n";
  PairTable expected;
  expected.reset(columns);
  for (int row = 0; row < 400; ++row) {
    std::vector<std::pair<int, double>> numbers;
    for (int c = 0; c < columns; ++c) {
      if (c) bytes += ",";
      if (row < first_row[c] || unit(rng) < gap_rate[c]) continue;
      if (kinds[c] == 't') {
        bytes += "t" + std::to_string(row % 13);
      } else if (kinds[c] == 'b') {
        const bool value = unit(rng) < 0.5;
        bytes += value ? "true" : "false";
        numbers.emplace_back(c, value ? 1.0 : 0.0);
      } else {
        const double value = std::round(unit(rng) * 1000.0) / 8.0 - 40.0;
        bytes += std::to_string(value);
        numbers.emplace_back(c, value);
      }
    }
    bytes += "\n";
    for (size_t i = 0; i < numbers.size(); ++i) {
      for (size_t j = i + 1; j < numbers.size(); ++j) {
        expected.at(numbers[i].first, numbers[j].first)
            .add_pair(numbers[i].second, numbers[j].second);
      }
    }
  }
  TempCsvFile file(bytes);
  const PartialProfile r = scan_whole(file, bytes, names);
  for (int a = 0; a < columns; ++a) {
    for (int b = a + 1; b < columns; ++b) {
      const PairAccumulator& want = expected.at(a, b);
      const PairAccumulator& got = r.pairs.at(a, b);
      SCOPED_TRACE("pair " + std::to_string(a) + "," + std::to_string(b));
      expect_same_centred_pair(got, want);
    }
  }
}

// Incomplete records of tables up to kMaskedPairMaxColumns columns are
// summed by blocks, wider ones by add_pair: the same numeric columns with
// and without enough text columns beside them to cross over must give the
// same pair statistics, to rounding, across blocks, with a column decided
// late.
TEST(ChunkScanner, IncompleteRecordPairsDoNotDependOnTheTableWidth) {
  constexpr int kNumeric = 9;
  const int text_columns = static_cast<int>(kMaskedPairMaxColumns);
  std::mt19937_64 rng(7);
  std::string narrow_bytes;
  std::string wide_bytes;
  std::vector<std::string> narrow_names;
  for (int c = 0; c < kNumeric; ++c) narrow_names.push_back("n" + std::to_string(c));
  std::vector<std::string> wide_names = narrow_names;
  for (int t = 0; t < text_columns; ++t) wide_names.push_back("t" + std::to_string(t));
  const auto header = [](const std::vector<std::string>& names) {
    std::string line;
    for (size_t c = 0; c < names.size(); ++c) line += (c ? "," : "") + names[c];
    return line + "\n";
  };
  narrow_bytes = header(narrow_names);
  wide_bytes = header(wide_names);
  for (int row = 0; row < 3000; ++row) {
    std::string record;
    for (int c = 0; c < kNumeric; ++c) {
      if (c) record += ",";
      // Column 5 is empty for its first 1500 records: decided in a later
      // block, when the fields already hold sums.
      const bool missing = (c == 5 && row < 1500) || rng() % 100 < static_cast<uint64_t>(8 + 4 * c);
      if (!missing) record += std::to_string(static_cast<int64_t>(rng() % 20001) - 10000) + ".25";
    }
    narrow_bytes += record + "\n";
    for (int t = 0; t < text_columns; ++t) record += ",x" + std::to_string(t);
    wide_bytes += record + "\n";
  }
  TempCsvFile narrow_file(narrow_bytes);
  TempCsvFile wide_file(wide_bytes);
  const PartialProfile narrow = scan_whole(narrow_file, narrow_bytes, narrow_names);
  const PartialProfile wide = scan_whole(wide_file, wide_bytes, wide_names);
  for (int a = 0; a < kNumeric; ++a) {
    for (int b = a + 1; b < kNumeric; ++b) {
      const PairAccumulator& x = narrow.pairs.at(a, b);
      const PairAccumulator& y = wide.pairs.at(a, b);
      SCOPED_TRACE("pair " + std::to_string(a) + "," + std::to_string(b));
      EXPECT_GT(x.count, 0);
      expect_same_centred_pair(x, y);
    }
  }
}

TEST(ChunkScanner, SkippedCorrelationsLeaveNoPairTable) {
  const std::string bytes = "x,y\n1,2\n3,4\n";
  TempCsvFile file(bytes);
  ScanSetup setup;
  setup.skip_correlations = true;
  const PartialProfile r = scan_whole(file, bytes, {"x", "y"}, setup);
  EXPECT_EQ(r.rows, 2);
  EXPECT_TRUE(r.pairs.empty());
}

TEST(ChunkScanner, RowLimitStopsAfterThatManyRecords) {
  std::string bytes = "n\n";
  for (int i = 0; i < 25; ++i) bytes += std::to_string(i) + "\n\n";  // empty lines never count
  TempCsvFile file(bytes);
  ScanSetup setup;
  setup.row_limit = 10;
  const PartialProfile r = scan_whole(file, bytes, {"n"}, setup);
  // These are the numbers 0 to 9. If the blank line after each number used up the limit, just five
  // would be read.
  EXPECT_EQ(r.rows, 10);
  EXPECT_EQ(r.accumulators[0].total_count, 10);
  EXPECT_EQ(r.accumulators[0].val_max, 9.0);
}

TEST(ChunkScanner, EmptyRangeStillSizesItsResult) {
  const std::string bytes = "a,b\n1,2\n3,4\n";
  TempCsvFile file(bytes);
  // Offset 6 lies inside the record 1,2, and the empty range must not count it. The pair table
  // still has its 2 * 2 entries.
  const PartialProfile r = scan_range(file.path(), {"a", "b"}, 6, 6);
  EXPECT_EQ(r.rows, 0);
  ASSERT_EQ(r.accumulators.size(), 2u);
  EXPECT_EQ(r.sketches.size(), 2u);
  EXPECT_EQ(r.pairs.entries.size(), 4u);
}

TEST(ChunkScanner, ImposedTypesOverrideTheChunksOwnDecision) {
  const std::string bytes = "a,b\nabc,\n12,x\n";
  TempCsvFile file(bytes);
  ScanSetup setup;
  // Left to itself, column a would become Str because of abc; imposed as Int, it counts abc as
  // null and has the mean 12. Column b skips its empty first cell and takes Str from x.
  setup.imposed_types = {ColumnType::Int, ColumnType::Unknown};
  const PartialProfile r = scan_whole(file, bytes, {"a", "b"}, setup);
  EXPECT_EQ(r.accumulators[0].type_code, ColumnType::Int);
  EXPECT_EQ(r.accumulators[0].null_count, 1);
  EXPECT_EQ(r.accumulators[0].mean(), 12.0);
  EXPECT_EQ(r.accumulators[1].type_code, ColumnType::Str);  // decided as usual
}

TEST(ChunkScanner, RescanIntoAUsedResultStartsAfresh) {
  const std::string bytes = "a,b\n1,2\n3,4\n";
  TempCsvFile file(bytes);
  PartialProfile result;
  const std::vector<std::string> names = {"a", "b"};
  scan_into(result, file.path(), names, 0, static_cast<int64_t>(bytes.size()));
  // Folding on top of the first scan would give 4 rows and a pair count of 4.
  scan_into(result, file.path(), names, 0, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(result.rows, 2);
  EXPECT_EQ(result.accumulators[0].total_count, 2);
  EXPECT_EQ(result.pairs.at(0, 1).count, 2);
}

TEST(ChunkScanner, UnopenableFileFailsLoudlyWithSizedResult) {
  const std::string path = "/nonexistent/quarn/data.csv";
  PartialProfile result;
  try {
    scan_into(result, path, {"a", "b", "c"}, 0, 100);
    FAIL() << "expected an exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "[quarn] Cannot open file for scanning: /nonexistent/quarn/data.csv");
  }
  // The result is still looked at after the throw: it must have been sized before the open failed,
  // so its holder finds an entry per column and no rows.
  EXPECT_EQ(result.accumulators.size(), 3u);
  EXPECT_EQ(result.sketches.size(), 3u);
  EXPECT_EQ(result.rows, 0);
}

TEST(ChunkScanner, RangeEndingPastTheFileMeansTheFileShrank) {
  const std::string bytes = "a\n1\n2\n";
  TempCsvFile file(bytes);
  try {
    // Asking for ten bytes more than the file has looks to the scan like a file cut short after
    // its size was taken.
    scan_range(file.path(), {"a"}, 0, static_cast<int64_t>(bytes.size()) + 10);
    FAIL() << "expected an exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "[quarn] File changed while profiling: " + file.path());
  }
}

TEST(ChunkScanner, CancellationStopsTheScanAndProgressCountsTheRange) {
  std::string bytes = "a,b\n";
  for (int i = 0; i < 20000; ++i) bytes += std::to_string(i) + "," + std::to_string(i % 7) + "\n";
  TempCsvFile file(bytes);
  const auto size = static_cast<int64_t>(bytes.size());
  RunControl control;
  ScanSetup setup;
  setup.control = &control;
  const PartialProfile whole = scan_range(file.path(), {"a", "b"}, 0, size, setup);
  EXPECT_EQ(whole.rows, 20000);
  // The range starts at 0, so the header's bytes count as done too and the total is the full file
  // size.
  EXPECT_EQ(control.bytes_done.load(), size);

  // Set before the scan begins, so the outcome does not depend on timing.
  control.cancel_requested = true;
  EXPECT_THROW(scan_range(file.path(), {"a", "b"}, 0, size, setup), RunCancelled);
}

// --- Chunk boundaries --------------------------------------------------------

struct SweepFile {
  const char* label;
  std::string bytes;
  int64_t records;  // data records (non-empty lines after the header)
  bool lone_cr_line_ends;
  int64_t stride;  // split points tried: every stride-th byte plus all near line ends
};

// GoogleTest finds this overload through the argument's type. It keeps the file contents, over
// 70000 bytes in one case, out of the test output.
void PrintTo(const SweepFile& f, std::ostream* os) {
  *os << f.label;
}

// Builds 40 records of id, text and x, with empty lines before records 4, 13, 22 and 31. The text
// is empty for multiples of 5 and otherwise quoted with a comma inside, such as "t,7" for record
// 1, so a cut can fall within quotes. A long_line above 0 replaces the text of record 17 by that
// many bytes.
SweepFile make_sweep_file(const char* label, const char* line_end, bool lone_cr,
                          size_t long_line = 0) {
  std::string bytes = std::string("id,text,x") + line_end;
  int64_t records = 0;
  for (int i = 0; i < 40; ++i) {
    if (i % 9 == 4) bytes += line_end;  // empty line
    std::string text = i % 5 == 0 ? "" : "\"t," + std::to_string(i * 7) + "\"";
    if (long_line > 0 && i == 17) text = std::string(long_line, 'L');
    bytes += std::to_string(i) + "," + text + "," + std::to_string(i * 0.25);
    ++records;
    if (i != 39) bytes += line_end;  // the last line has no line end
  }
  // Stride 1 tries each byte of the small files. For the long one that would mean over 70000 pairs
  // of scans; 1009 brings it down to about 70, plus those near line ends.
  return {label, bytes, records, lone_cr, long_line > 0 ? 1009 : 1};
}

class ChunkBoundarySweep : public ::testing::TestWithParam<SweepFile> {};

// Every split of the file into two chunks folds each record exactly once:
// the counts and the sketches of the two halves merge into those of the
// whole file.
TEST_P(ChunkBoundarySweep, EveryRecordFoldedOnceWhereverTheCutFalls) {
  const SweepFile& f = GetParam();
  TempCsvFile file(f.bytes);
  const std::vector<std::string> names = {"id", "text", "x"};
  ScanSetup setup;
  setup.lone_cr_line_ends = f.lone_cr_line_ends;
  const auto size = static_cast<int64_t>(f.bytes.size());
  const PartialProfile whole = scan_range(file.path(), names, 0, size, setup);
  // The whole-file scan is checked against the generator's count first, because the halves are
  // then measured against it.
  ASSERT_EQ(whole.rows, f.records);

  std::vector<int64_t> cuts;
  // Cut 0 leaves the first part empty; with stride 1 the cut at size leaves the second part empty.
  for (int64_t b = 0; b <= size; b += f.stride) cuts.push_back(b);
  for (int64_t i = 0; i < size; ++i) {
    if (f.bytes[static_cast<size_t>(i)] != '\n' && f.bytes[static_cast<size_t>(i)] != '\r') {
      continue;
    }
    // For a line end at i the cuts fall one byte before it, right before it, right after it and
    // one byte further. With CR LF this includes the cut between the two. A cut listed twice is
    // just tried again.
    for (int64_t d = -1; d <= 2; ++d) {
      if (i + d >= 0 && i + d <= size) cuts.push_back(i + d);
    }
  }

  for (const int64_t cut : cuts) {
    std::vector<PartialProfile> parts(2);
    scan_into(parts[0], file.path(), names, 0, cut, setup);
    scan_into(parts[1], file.path(), names, cut, size, setup);
    // A record lost at the cut would give 39, one folded by both parts 41.
    ASSERT_EQ(parts[0].rows + parts[1].rows, f.records) << "cut at " << cut;
    for (size_t c = 0; c < names.size(); ++c) {
      // The parts are merged in file order, after each has decided its column types from its own
      // records alone.
      ColumnAccumulator merged = parts[0].accumulators[c];
      merged.merge_from(parts[1].accumulators[c]);
      DistinctSketch sketch = parts[0].sketches[c];
      sketch.merge_from(parts[1].sketches[c]);
      ASSERT_EQ(merged.total_count, whole.accumulators[c].total_count) << "cut " << cut;
      ASSERT_EQ(merged.null_count, whole.accumulators[c].null_count) << "cut " << cut;
      ASSERT_EQ(merged.max_str_len, whole.accumulators[c].max_str_len) << "cut " << cut;
      // Equal registers are a stricter check than equal estimates. A value added twice leaves a
      // distinct sketch as it was, so double folding shows in the counts above, not here.
      ASSERT_TRUE(sketch.registers() == whole.sketches[c].registers()) << "cut " << cut;
    }
  }
}

// The first three files hold the same records and differ in their line ends. lone_cr needs its
// flag, because a file without any LF would otherwise be one single line. The fourth has a 70000
// byte field, so many of its cuts fall far from the nearest line end.
INSTANTIATE_TEST_SUITE_P(Files, ChunkBoundarySweep,
                         ::testing::Values(make_sweep_file("lf", "\n", false),
                                           make_sweep_file("crlf", "\r\n", false),
                                           make_sweep_file("lone_cr", "\r", true),
                                           make_sweep_file("long_line", "\n", false, 70000)));

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

// A column's expected accumulator figures, from the reference cells.
struct ExpectedColumn {
  int64_t nulls = 0;
  int64_t shortest = INT64_MAX;
  int64_t longest = 0;
  int64_t texts = 0;
  int64_t length_sum = 0;
  double smallest = DBL_MAX;
  double largest = -DBL_MAX;
};

// Thousands of records (several blocks, every staging offset) with quoted
// fields holding delimiters and doubled quotes, fields ending in a quote,
// ragged records and numbers short, long, signed and missing: the scanner's
// cells, read with quotes collapsed, against the reference splitter's
// fields of each record. Every line holds an even number of quotes, so each
// is one record.
TEST(ChunkScanner, CellsMatchTheReferenceSplitterAcrossBlocks) {
  std::mt19937_64 g(11);
  const char* texts[] = {"plain",     "\"a,b\"",  "\"say \"\"hi\"\"\"",          "x\"y\"", "\"\"",
                         "\"q\"\"\"", "tail\"\"", "\"long field, with, commas\""};
  const char* numbers[] = {
      "12.6223", "-0.5",           "-0", "42",        "",          "NA", "1234567.25",
      "-9.5e3",  "0.000000000123", " 7", "-12345678", "99999999.5"};
  std::string bytes = "t,n,u\n";
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) {
    const std::string first = texts[g() % std::size(texts)];
    std::string line =
        first + "," + numbers[g() % std::size(numbers)] + "," + texts[g() % std::size(texts)];
    if (g() % 50 == 0) line += ",surplus";
    if (g() % 60 == 0) line = first;
    lines.push_back(line);
    bytes += line + "\n";
  }
  TempCsvFile file(bytes);
  ChunkTask task;
  task.path = file.path();
  task.options.quoted_line_breaks = true;
  task.column_count = 3;
  task.end = static_cast<int64_t>(bytes.size());
  task.imposed_types = {ColumnType::Str, ColumnType::Float, ColumnType::Str};
  PartialProfile r;
  const ChunkOutcome outcome = scan_chunk(task, r);

  std::vector<ExpectedColumn> want(3);
  int64_t too_few = 0, too_many = 0;
  for (const std::string& line : lines) {
    bool doubled = false;
    std::vector<std::string> fields = reference::split_fields(line, ',', '"', &doubled);
    too_few += fields.size() < 3 ? 1 : 0;
    too_many += fields.size() > 3 ? 1 : 0;
    fields.resize(3);
    for (size_t c = 0; c < 3; ++c) {
      std::string cell = fields[c];
      if (doubled) cell.resize(collapse_doubled_quotes(cell.data(), cell.size(), '"'));
      ExpectedColumn& e = want[c];
      if (c == 1) {
        const std::optional<double> x = parse_numeric_cell(cell);
        if (!x) {
          ++e.nulls;
          continue;
        }
        e.smallest = std::min(e.smallest, *x);
        e.largest = std::max(e.largest, *x);
      } else if (is_null_marker(cell)) {
        ++e.nulls;
      } else {
        e.shortest = std::min<int64_t>(e.shortest, static_cast<int64_t>(cell.size()));
        e.longest = std::max<int64_t>(e.longest, static_cast<int64_t>(cell.size()));
        ++e.texts;
        e.length_sum += static_cast<int64_t>(cell.size());
      }
    }
  }
  EXPECT_EQ(r.rows, 3000);
  EXPECT_EQ(outcome.ragged.too_few, too_few);
  EXPECT_EQ(outcome.ragged.too_many, too_many);
  for (size_t c = 0; c < 3; ++c) {
    const ColumnAccumulator& acc = r.accumulators[c];
    EXPECT_EQ(acc.null_count, want[c].nulls) << c;
    if (c == 1) {
      EXPECT_EQ(acc.val_min, want[c].smallest);
      EXPECT_EQ(acc.val_max, want[c].largest);
    } else {
      EXPECT_EQ(acc.min_str_len, want[c].shortest) << c;
      EXPECT_EQ(acc.max_str_len, want[c].longest) << c;
      // A collapsed pair shortens a text by one byte.
      EXPECT_NEAR(acc.mean_str_len,
                  static_cast<double>(want[c].length_sum) / static_cast<double>(want[c].texts),
                  1e-9)
          << c;
    }
  }
}

// A file of 200 columns, whose blocks hold a few hundred records (each
// column's fold then asks ahead for the next columns' shapes): every
// column's shape is the one a scan of that column alone builds, with
// blocks of their own length. Floats with repeats and without, integers,
// missing and unreadable cells, and a text column here and there (whose
// neighbours are numeric), through compactions of the quantile sketch;
// the first, middle and last columns of the table.
TEST(ChunkScanner, WideBlocksGiveEachColumnTheShapeItHasAlone) {
  constexpr size_t kColumns = 200;
  constexpr int kRows = 2500;
  std::mt19937_64 g(23);
  std::normal_distribution<double> normal;
  const auto cell = [&](size_t c) -> std::string {
    if (c % 37 == 5) return "t" + std::to_string(g() % 40);
    if (g() % 97 == 0) return g() % 2 == 0 ? "" : "oops";
    if (c % 3 == 1) return std::to_string(static_cast<int64_t>(g() % 300) - 100);
    if (c % 3 == 2) return std::to_string(std::round(normal(g) * 10) / 10);
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f", normal(g) * 100);
    return text;
  };
  std::vector<std::string> names;
  for (size_t c = 0; c < kColumns; ++c) names.push_back("c" + std::to_string(c));
  std::vector<std::vector<std::string>> cells(kColumns);
  std::string bytes;
  for (size_t c = 0; c < kColumns; ++c) bytes += (c ? "," : "") + names[c];
  bytes += "\n";
  for (int r = 0; r < kRows; ++r) {
    for (size_t c = 0; c < kColumns; ++c) {
      cells[c].push_back(cell(c));
      bytes += (c ? "," : "") + cells[c].back();
    }
    bytes += "\n";
  }
  const auto scan_with_shape = [](const std::string& file_bytes,
                                  const std::vector<std::string>& columns) {
    TempCsvFile file(file_bytes);
    ChunkTask task;
    task.path = file.path();
    task.column_count = columns.size();
    task.end = static_cast<int64_t>(file_bytes.size());
    task.with_shape = true;
    task.skip_correlations = true;
    PartialProfile result;
    scan_chunk(task, result);
    return result;
  };
  const PartialProfile wide = scan_with_shape(bytes, names);
  ASSERT_EQ(wide.shapes.size(), kColumns);
  for (const size_t c : {size_t{0}, size_t{1}, size_t{2}, size_t{4}, size_t{6}, size_t{100},
                         size_t{197}, size_t{198}, size_t{199}}) {
    SCOPED_TRACE(c);
    std::string alone_bytes = names[c] + "\n";
    for (const std::string& text : cells[c]) alone_bytes += text + "\n";
    const PartialProfile alone = scan_with_shape(alone_bytes, {names[c]});
    const ColumnShape& got = wide.shapes[c];
    const ColumnShape& want = alone.shapes[0];
    EXPECT_EQ(serialize_quantile_sketch(got.quantiles), serialize_quantile_sketch(want.quantiles));
    EXPECT_EQ(serialize_frequent_values(got.frequent), serialize_frequent_values(want.frequent));
    EXPECT_EQ(serialize_value_counts(got.counts), serialize_value_counts(want.counts));
    EXPECT_EQ(got.fractional_numbers, want.fractional_numbers);
    EXPECT_EQ(got.unreadable_cells, want.unreadable_cells);
    EXPECT_EQ(got.frequent_dropped, want.frequent_dropped);
    EXPECT_EQ(wide.accumulators[c].type_code, alone.accumulators[0].type_code);
  }
}

// A table wide enough for blocks of a few hundred records, so each block
// visits every column with a few hundred cells: each column's sketch against
// one fed its own cells' hashes one by one. Columns of numbers (each its own
// values, some few and some many, so sketches of both forms), text,
// booleans, a column missing until its 1500th record and one that is always
// missing; with and without the shape and whole-record state, whose folds
// hand over their hashes by separate paths.
TEST(ChunkScanner, EachColumnsSketchTakesExactlyItsOwnCells) {
  constexpr size_t kColumns = 152;
  constexpr int kRecords = 2000;
  std::mt19937_64 g(5);
  std::string bytes;
  for (size_t c = 0; c < kColumns; ++c) bytes += (c == 0 ? "c" : ",c") + std::to_string(c);
  bytes += "\n";
  std::vector<DistinctSketch> want(kColumns);
  std::vector<ColumnType> want_types(kColumns);
  for (int r = 0; r < kRecords; ++r) {
    for (size_t c = 0; c < kColumns; ++c) {
      std::string cell;
      const size_t kind = c % 5;
      if (kind == 0 || kind == 1) {
        // Up to 2000 distinct values per column, each column's apart.
        const auto value = static_cast<int64_t>(c * 100000 + g() % (1 + c * 13));
        if (g() % 10 != 0) {
          cell = std::to_string(value) + ".5";
          want[c].add_number(static_cast<double>(value) + 0.5);
        }
        want_types[c] = ColumnType::Float;
      } else if (kind == 2) {
        cell = "w" + std::to_string(c) + "_" + std::to_string(g() % (1 + c * 7));
        want[c].add_text(cell.data(), cell.size());
        want_types[c] = ColumnType::Str;
      } else if (kind == 3) {
        const bool value = g() % 2 == 0;
        cell = value ? "true" : "false";
        want[c].add_number(value ? 1.0 : 0.0);
        want_types[c] = ColumnType::Bool;
      } else if (c % 10 == 4) {
        if (r >= 1500) {
          cell = std::to_string(r);
          want[c].add_number(r);
        }
        want_types[c] = ColumnType::Int;
      } else {
        want_types[c] = ColumnType::Unknown;
      }
      bytes += (c == 0 ? "" : ",") + cell;
    }
    bytes += "\n";
  }
  TempCsvFile file(bytes);
  const int64_t header = static_cast<int64_t>(bytes.find('\n') + 1);
  struct Fold {
    bool with_shape;
    bool with_rows;
  };
  for (const Fold fold : {Fold{false, false}, Fold{true, false}, Fold{true, true}}) {
    ChunkTask task;
    task.path = file.path();
    task.column_count = kColumns;
    task.start = header;
    task.end = static_cast<int64_t>(bytes.size());
    task.with_shape = fold.with_shape;
    task.with_rows = fold.with_rows;
    PartialProfile result;
    scan_chunk(task, result);
    ASSERT_EQ(result.rows, kRecords);
    const std::string what =
        std::string(fold.with_shape ? "shape" : "no shape") + (fold.with_rows ? " rows" : "");
    for (size_t c = 0; c < kColumns; ++c) {
      ASSERT_EQ(result.accumulators[c].type_code, want_types[c]) << what << " column " << c;
      ASSERT_EQ(result.sketches[c].registers(), want[c].registers()) << what << " column " << c;
      // The same form and memory too: each sketch took the same adds in
      // the same order.
      EXPECT_EQ(result.sketches[c].is_dense(), want[c].is_dense()) << what << " column " << c;
      EXPECT_EQ(result.sketches[c].heap_bytes(), want[c].heap_bytes()) << what << " column " << c;
    }
  }
}

}  // namespace
}  // namespace quarn
