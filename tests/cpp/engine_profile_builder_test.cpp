#include "core/engine/profile_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/cpp/csv_temp_file.hpp"
#include "tests/cpp/profile_expectations.hpp"

namespace quarn {
namespace {

using testing_files::TempCsvFile;

// Runs one build with standard output captured, so a test can check that
// the core prints nothing.
DatasetProfile run_build(const std::string& path, int threads, bool is_sampled = false,
                         long long sample_size = 1000000, std::string* printed = nullptr,
                         CsvOptions options = {}) {
  ProfileBuilder builder(path, options, threads);
  ::testing::internal::CaptureStdout();
  // Declared outside the try block so that it outlives it: the capture has to be closed between a
  // successful build and the return.
  DatasetProfile profile;
  try {
    profile = builder.build(is_sampled, sample_size);
  } catch (...) {
    ::testing::internal::GetCapturedStdout();
    // The capture is closed before rethrowing because GoogleTest allows one stdout capturer at a
    // time. Left open, it would abort the next test that starts one and swallow the output in
    // between.
    throw;
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  if (printed != nullptr) *printed = out;
  return profile;
}

// The tolerance is absolute up to a magnitude of 1 and relative above it: a = 0.5 allows 1e-9,
// while a = 1e6 allows 1e-3. The scale comes from the first argument, so callers pass the measured
// value there.
void expect_close(double a, double b, const std::string& what) {
  EXPECT_NEAR(a, b, 1e-9 * std::max(1.0, std::fabs(a))) << what;
}

// Thread counts change the order in which floating-point terms are summed.
void expect_same_profile(const DatasetProfile& a, const DatasetProfile& b) {
  testing_profiles::expect_same_profile(a, b, {1e-9, true});
}

// --- Generated files with known contents ---------------------------------------

// What the generator wrote into one column, worked out independently of the
// profiler: counts, long-double sums and extremes, text lengths.
struct ColumnTruth {
  std::string type_str;
  // Counts cells that give the column no value, which includes texts in a column expected to be
  // typed as int, not just blank or NA cells.
  int64_t nulls = 0;
  // Also acts as a switch: while it is zero, the test leaves the mean and the extremes of the
  // column unchecked.
  int64_t numbers = 0;
  long double sum = 0;
  // Starts at the largest double so that the first number replaces it. The matching start for max
  // is -DBL_MAX, because DBL_MIN is a tiny positive value and would hide negative maxima.
  double min = DBL_MAX;
  double max = -DBL_MAX;
  int64_t texts = 0;
  int64_t min_len = INT64_MAX;
  int64_t max_len = 0;

  void number(double x) {
    ++numbers;
    sum += x;
    min = std::min(min, x);
    max = std::max(max, x);
  }
  // Takes the length in bytes of the field's content, without the quotes that may surround it in
  // the file.
  void text(size_t length) {
    ++texts;
    min_len = std::min<int64_t>(min_len, static_cast<int64_t>(length));
    max_len = std::max<int64_t>(max_len, static_cast<int64_t>(length));
  }
};

struct GeneratedCsv {
  std::string bytes;
  // Data records only: neither the header nor the empty lines mixed in between are counted.
  int64_t rows = 0;
  std::vector<ColumnTruth> truth;  // empty for hand-written files
};

struct Shape {
  const char* line_end = "\n";
  int rows = 1500;
  bool final_line_end = true;
  // Zero turns the feature off. With 97, an empty line goes in ahead of records 3, 100, 197 and so
  // on.
  int empty_line_every = 0;
  // Zero turns it off; otherwise the records whose index leaves remainder 7 get a long name, of
  // long_text_bytes plus the record index.
  int long_text_every = 0;
  size_t long_text_bytes = 0;
};

// The buffer holds 63 characters plus the terminator, and snprintf would cut a longer result
// short. The values formatted here stay far below that.
std::string fixed(double x, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, x);
  return text;
}

// Columns: id (int), price (float, 10% NA), price2 (2*price + noise, 5%
// empty), name (text, some quoted with commas, 5% empty), flag (bool), late
// (missing for the first 60% of rows, then ints), flip (ints, but from row
// 100 on mostly texts, so chunks that begin there decide "str"), rev (first
// cell is text, the rest numbers, so later chunks decide a numeric type),
// empty (always missing).
GeneratedCsv generate(const Shape& shape, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(100.0, 15.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  GeneratedCsv out;
  // The index into truth is the column's position in the header, so the order of the pushes into
  // cells below must match both.
  out.truth.resize(9);
  out.truth[0].type_str = "int";
  out.truth[1].type_str = "float";
  out.truth[2].type_str = "float";
  out.truth[3].type_str = "str";
  out.truth[4].type_str = "bool";
  out.truth[5].type_str = "int";
  out.truth[6].type_str = "int";
  out.truth[7].type_str = "str";
  out.truth[8].type_str = "unknown";
  std::string& b = out.bytes;
  b = std::string("id,price,price2,name,flag,late,flip,rev,empty") + shape.line_end;
  const char* flags[] = {"true", "false", "yes", "no", "TRUE"};
  for (int i = 0; i < shape.rows; ++i) {
    if (shape.empty_line_every > 0 && i % shape.empty_line_every == 3) b += shape.line_end;
    std::vector<std::string> cells;
    cells.push_back(std::to_string(i));
    out.truth[0].number(i);

    // Drawn and kept even if the price cell turns out missing, since price2 is derived from it
    // either way.
    const double price = normal(rng);
    const std::string price_text = fixed(price, 4);
    const bool price_missing = unit(rng) < 0.10;
    if (price_missing) {
      cells.push_back("NA");
      ++out.truth[1].nulls;
    } else {
      cells.push_back(price_text);
      // The truth is read back from the printed text, not taken from the original double. Printing
      // to four digits rounds, for example 101.23456 to 101.2346, and the extremes are later
      // compared exactly.
      out.truth[1].number(std::strtod(price_text.c_str(), nullptr));
    }

    if (unit(rng) < 0.05) {
      cells.push_back("");
      ++out.truth[2].nulls;
    } else {
      // The added term has a mean of about 6.67 and a spread of 1, against a spread of 30 for
      // 2*price, so the two price columns stay strongly correlated.
      const std::string twice = fixed(2.0 * price + normal(rng) / 15.0, 3);
      cells.push_back(twice);
      out.truth[2].number(std::strtod(twice.c_str(), nullptr));
    }

    // Lies in 0..399 because unit stays below 1. The name, late and rev columns share this one
    // draw.
    const int k = static_cast<int>(unit(rng) * 400);
    if (shape.long_text_every > 0 && i % shape.long_text_every == 7) {
      // Adding the row index makes the lengths differ: with 65520 bytes and a step of 40, rows 7,
      // 47 and 87 get 65527, 65567 and 65607.
      const size_t length = shape.long_text_bytes + static_cast<size_t>(i);
      cells.push_back(std::string(length, 'L'));
      out.truth[3].text(length);
    } else if (unit(rng) < 0.05) {
      cells.push_back("");
      ++out.truth[3].nulls;
    } else if (k % 3 == 0) {
      // The comma belongs to the field, so the cell needs quotes, but the truth counts the inner
      // text: k = 12 gives n,12 with 4 bytes, although the cell takes 6.
      const std::string inner = "n," + std::to_string(k);
      cells.push_back("\"" + inner + "\"");
      out.truth[3].text(inner.size());
    } else {
      const std::string name = "name" + std::to_string(k);
      cells.push_back(name);
      out.truth[3].text(name.size());
    }

    const int f = static_cast<int>(unit(rng) * 5);
    cells.push_back(flags[f]);
    // Booleans enter the statistics as 1 and 0, which makes the mean the share of true values.
    // Indexes 0, 2 and 4 are true, yes and TRUE.
    out.truth[4].number(f == 0 || f == 2 || f == 4 ? 1.0 : 0.0);

    // Integer arithmetic: 1500 rows leave the first 900 missing. With two or more threads, an
    // early chunk can then see no value here at all, and the type has to come from a later one.
    if (i < shape.rows * 6 / 10) {
      cells.push_back("");
      ++out.truth[5].nulls;
    } else {
      cells.push_back(std::to_string(k - 200));
      out.truth[5].number(k - 200);
    }

    // In 1500 rows this gives 240 ints (the first 100 plus 140 later ones) and 1260 texts. The
    // expected type is still int, because the rows at the start of the file decide it.
    if (i < 100 || i % 10 == 0) {
      cells.push_back(std::to_string(i % 50));
      out.truth[6].number(i % 50);
    } else {
      cells.push_back("t" + std::to_string(i % 37));
      ++out.truth[6].nulls;  // text in an int column
    }

    // One leading text makes the whole column "str", so the later numbers are measured as texts
    // too: k = 399 prints as 49.9 and counts as 4 bytes.
    const std::string rev = i == 0 ? "abc" : fixed(k / 8.0, 1);
    cells.push_back(rev);
    out.truth[7].text(rev.size());

    // Alternates the two spellings of a missing value, so that neither of them gives the column a
    // type.
    cells.push_back(i % 2 == 0 ? "" : "NA");
    ++out.truth[8].nulls;

    for (size_t c = 0; c < cells.size(); ++c) {
      if (c > 0) b += ',';
      b += cells[c];
    }
    ++out.rows;
    // Leaves out the terminator after the last record alone, and only if the shape asks for it.
    if (shape.final_line_end || i + 1 < shape.rows) b += shape.line_end;
  }
  return out;
}

// Leaves truth empty, so the per-column checks loop zero times for these files. What remains is
// the row count and the agreement between thread counts.
GeneratedCsv handwritten(std::string bytes, int64_t rows) {
  GeneratedCsv out;
  out.bytes = std::move(bytes);
  out.rows = rows;
  return out;
}

struct FileCase {
  const char* label;
  GeneratedCsv csv;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FileCase. Without it, a failing case would be shown as a dump of the object's raw bytes instead
// of its label.
void PrintTo(const FileCase& c, std::ostream* os) {
  *os << c.label;
}

std::vector<FileCase> file_cases() {
  Shape crlf;
  crlf.line_end = "\r\n";
  crlf.empty_line_every = 97;
  Shape lone_cr;
  lone_cr.line_end = "\r";
  lone_cr.empty_line_every = 113;
  Shape unterminated;
  unterminated.final_line_end = false;
  unterminated.rows = 777;
  Shape long_lines;
  long_lines.rows = 240;
  long_lines.long_text_every = 40;
  long_lines.long_text_bytes = 65520;  // lines from just below to well above 64 KiB
  Shape huge_line;
  huge_line.rows = 30;
  // With 30 rows, row 7 is the only one that matches, and its name is 200007 bytes long.
  huge_line.long_text_every = 25;
  huge_line.long_text_bytes = 200000;
  return {
      {"lf", generate(Shape{}, 1)},
      {"crlf_with_empty_lines", generate(crlf, 2)},
      {"lone_cr", generate(lone_cr, 3)},
      {"last_line_unterminated", generate(unterminated, 4)},
      {"long_lines", generate(long_lines, 5)},
      {"line_of_200000_bytes", generate(huge_line, 6)},
      {"shorter_than_thread_count", handwritten("a\n1\n", 1)},
      {"tiny_unterminated", handwritten("a,b\n1,x", 1)},
      {"tiny_with_blank_lines", handwritten("x\n\n\r\n5\n\n", 1)},
      {"header_only", handwritten("a,b,c\n", 0)},
      {"header_only_unterminated", handwritten("a,b,c", 0)},
  };
}

class SameProfileForAnyThreadCount : public ::testing::TestWithParam<FileCase> {};

TEST_P(SameProfileForAnyThreadCount, MatchesTheFileAndEveryChunking) {
  const GeneratedCsv& csv = GetParam().csv;
  TempCsvFile file(csv.bytes);
  const DatasetProfile one = run_build(file.path(), 1);
  // Stops here on a mismatch, since the column figures below would then all be measured against
  // the wrong number of records.
  ASSERT_EQ(one.num_rows, csv.rows);
  for (size_t c = 0; c < csv.truth.size(); ++c) {
    const ColumnTruth& t = csv.truth[c];
    const ColumnProfile& p = one.columns[c];
    const std::string where = "column " + p.name;
    EXPECT_EQ(p.type_str, t.type_str) << where;
    EXPECT_EQ(p.total_count, csv.rows) << where;
    EXPECT_EQ(p.null_count, t.nulls) << where;
    // The generator fills either numbers or texts for a column, never both, so at most one of the
    // two blocks runs. The always missing column runs neither.
    if (t.numbers > 0) {
      EXPECT_EQ(p.non_null_count, t.numbers) << where;
      expect_close(p.mean, static_cast<double>(t.sum / t.numbers), where + " mean");
      // Exact comparison is right for the extremes: each is one parsed cell carried through
      // unchanged, whereas the mean depends on the order of summation.
      EXPECT_EQ(p.val_min, t.min) << where;
      EXPECT_EQ(p.val_max, t.max) << where;
    }
    if (t.texts > 0) {
      EXPECT_EQ(p.non_null_count, t.texts) << where;
      EXPECT_EQ(p.min_str_len, t.min_len) << where;
      EXPECT_EQ(p.max_str_len, t.max_len) << where;
    }
  }
  // Compared with the one-thread profile, which was checked against the truth just above, so
  // agreement here extends that check to these chunkings.
  for (const int threads : {2, 3, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    expect_same_profile(run_build(file.path(), threads), one);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SameProfileForAnyThreadCount, ::testing::ValuesIn(file_cases()));

#if defined(__SIZEOF_FLOAT128__)
using Wide = __float128;
#else
using Wide = long double;
#endif

// Pearson r over the rows where both columns have a number, from sums in
// quadruple precision about the exact means.
double exact_r(const std::vector<double>& x, const std::vector<double>& y) {
  // Sums cover just the rows where both columns have a number, so a column's mean can differ from
  // one pair to the next. The caller must supply at least one such row and some spread in both
  // columns, or the divisions become 0/0.
  Wide sx = 0, sy = 0, n = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::isnan(x[i]) || std::isnan(y[i])) continue;
    sx += x[i];
    sy += y[i];
    n += 1;
  }
  const Wide mx = sx / n;
  const Wide my = sy / n;
  // A second pass is needed because the deviations are taken from the finished means. Subtracting
  // first keeps the digits that raw sums of squares would lose for values near 1e9.
  Wide sxy = 0, sxx = 0, syy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::isnan(x[i]) || std::isnan(y[i])) continue;
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
  }
  // Working with r squared means that the square root is taken in long double, for which std::sqrt
  // has an overload. Squaring drops the sign, so it is put back from sxy: -3 with 2 and 5 gives
  // 9/10, then -0.949.
  const auto r2 = static_cast<long double>(sxy * sxy / (sxx * syy));
  return static_cast<double>(sxy < 0 ? -std::sqrt(r2) : std::sqrt(r2));
}

// Columns whose mean is far above their spread (timestamps, ids, prices),
// some with gaps so that both the complete-row and the sparse pair routes
// run. Whatever the chunking, the mean keeps its digits, every pair whose
// exact |r| reaches 0.7 is reported within 1e-9 of it and no other pair is,
// and 60,000 ids from 1e18 count as 60,000 distinct values.
TEST(ProfileBuilder, HardNumbersHoldAtAnyThreadCount) {
  constexpr int kRows = 60000;
  std::mt19937_64 rng(31);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const std::vector<std::string> names{"big", "x",     "y",    "a",      "b",
                                       "ids", "epoch", "load", "noise1", "noise2"};
  std::vector<std::vector<double>> values(names.size());
  std::string bytes;
  for (size_t c = 0; c < names.size(); ++c) bytes += (c ? "," : "") + names[c];
  bytes += "\n";
  char cell[64];
  for (int i = 0; i < kRows; ++i) {
    // Column b adds noise of the same spread to a, so their exact r is about 1/sqrt(2) = 0.707,
    // just above the 0.7 cut. An error in the third digit could therefore lose the pair.
    const double a = 1e8 + normal(rng);
    // Spreads one hour over the rows, 0.06 seconds apart, and rounds to the six decimals that the
    // epoch cell is printed with.
    const double epoch_offset = std::round(3600.0 * i / kRows * 1e6) / 1e6;
    // The elements share one buffer. This works because a braced list is evaluated from left to
    // right, and each element becomes its own string before the next snprintf overwrites the
    // buffer. The 17 significant digits let a double survive the trip through text.
    const std::vector<std::string> cells{
        (std::snprintf(cell, sizeof cell, "%.17g", 1e15 + 1e6 * unit(rng)), cell),
        std::to_string(100000000 + i % 100),
        std::to_string(100000001 + i % 100),
        (std::snprintf(cell, sizeof cell, "%.17g", a), cell),
        unit(rng) < 0.1 ? "" : (std::snprintf(cell, sizeof cell, "%.17g", a + normal(rng)), cell),
        std::to_string(1000000000000000000LL + i),
        (std::snprintf(cell, sizeof cell, "%.6f", 1.7e9 + epoch_offset), cell),
        (std::snprintf(cell, sizeof cell, "%.17g", epoch_offset / 3600 + 0.2 * normal(rng)), cell),
        unit(rng) < 0.05 ? "NA"
                         : (std::snprintf(cell, sizeof cell, "%.17g", 1e9 + normal(rng)), cell),
        (std::snprintf(cell, sizeof cell, "%.17g", 1e9 + normal(rng)), cell)};
    for (size_t c = 0; c < cells.size(); ++c) {
      bytes += (c ? "," : "") + cells[c];
      const bool missing = cells[c].empty() || cells[c] == "NA";
      // NAN marks a gap, which exact_r skips. For ids the conversion is lossy: doubles near 1e18
      // are 128 apart, so 60,000 ids fall onto roughly 470 values, and a distinct count taken from
      // doubles would fail below.
      values[c].push_back(missing ? NAN : std::strtod(cells[c].c_str(), nullptr));
    }
    bytes += "\n";
  }
  TempCsvFile file(bytes);

  Wide big_sum = 0;
  for (double v : values[0]) big_sum += v;
  const double big_mean = static_cast<double>(big_sum / kRows);
  // Keyed by column names in file order, so the lookups below also require that col_a is the
  // earlier column of a reported pair.
  std::map<std::pair<std::string, std::string>, double> strong;
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t j = i + 1; j < names.size(); ++j) {
      const double r = exact_r(values[i], values[j]);
      // Nothing generated here sits within 1e-6 of the cut.
      ASSERT_GT(std::fabs(std::fabs(r) - 0.7), 1e-6) << names[i] << " " << names[j];
      if (std::fabs(r) >= 0.7) strong[{names[i], names[j]}] = r;
    }
  }
  ASSERT_GE(strong.size(), 4u);  // x~y, a~b, epoch~load and more

  std::map<std::pair<std::string, std::string>, double> single_thread;
  for (const int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const DatasetProfile profile = run_build(file.path(), threads);
    // Doubles near 1e15 are 0.125 apart, so 0.5 allows an error of four steps.
    EXPECT_NEAR(profile.columns[0].mean, big_mean, 0.5);
    const ColumnProfile& ids = profile.columns[5];
    EXPECT_NEAR(static_cast<double>(ids.unique_approx), kRows, 0.025 * kRows);
    // The distinct count is an estimate that may land above the row count, but the percentage must
    // not pass 100.
    EXPECT_LE(ids.unique_pct, 100.0);
    std::map<std::pair<std::string, std::string>, double> reported;
    for (const CorrelationResult& c : profile.correlations) {
      reported[{c.col_a, c.col_b}] = c.r;
      EXPECT_LE(std::fabs(c.r), 1.0);
    }
    // Equal sizes, together with finding each expected pair below, prove that no extra pair was
    // reported.
    ASSERT_EQ(reported.size(), strong.size());
    for (const auto& [pair, r] : strong) {
      // Checked before the subscript, which would insert a zero for a missing pair.
      ASSERT_TRUE(reported.count(pair)) << pair.first << " " << pair.second;
      EXPECT_NEAR(reported[pair], r, 1e-9) << pair.first << " " << pair.second;
      // Filled in the first round, so 1 must stay first in the list of thread counts. The later
      // rounds are held to 1e-12 of it, tighter than the 1e-9 allowed against the exact value.
      if (threads == 1) single_thread[pair] = reported[pair];
      EXPECT_NEAR(reported[pair], single_thread[pair], 1e-12) << pair.first << " " << pair.second;
    }
  }
}

TEST(ProfileBuilder, HeaderOnlyFileGivesEmptyUnknownColumns) {
  TempCsvFile file("a,b,c\n");
  const DatasetProfile p = run_build(file.path(), 4);
  EXPECT_EQ(p.num_rows, 0);
  EXPECT_EQ(p.num_cols, 3);
  EXPECT_EQ(p.total_cells, 0);
  // With no cells the share of nulls would be 0/0; it has to come out as 0, not NaN.
  EXPECT_EQ(p.overall_null_pct, 0.0);
  // Columns of unknown type are counted among the string columns.
  EXPECT_EQ(p.num_string, 3);
  EXPECT_TRUE(p.correlations.empty());
  for (const ColumnProfile& c : p.columns) EXPECT_EQ(c.type_str, "unknown");
}

TEST(ProfileBuilder, FileFieldsReportAndProgressWithoutPrinting) {
  const std::string bytes = "x,y\n1,2\n2,4\n3,7\n";
  TempCsvFile file(bytes);
  ProfileBuilder builder(file.path(), CsvOptions{}, 3);
  RunControl control;
  // The builder is given a plain pointer, so control has to stay alive until build returns.
  builder.control = &control;
  std::vector<long long> reported;
  builder.progress_callback = [&](long long rows) { reported.push_back(rows); };
  ::testing::internal::CaptureStdout();
  const DatasetProfile p = builder.build(false, 1000000);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // One call with the total of 3 rows is expected, not one call per chunk.
  EXPECT_EQ(reported, std::vector<long long>{3});
  const RunReport& report = builder.last_report;
  EXPECT_EQ(report.threads, 3);
  // The three data lines have 4 bytes each, so three threads get one record apiece.
  EXPECT_EQ(report.chunks, 3);
  EXPECT_EQ(report.rows, 3);
  EXPECT_EQ(report.file_bytes, static_cast<int64_t>(bytes.size()));
  EXPECT_FALSE(report.correlations_skipped);
  EXPECT_DOUBLE_EQ(p.scan_time_ms, report.scan_ms + report.merge_ms);
  // Every byte of the file is counted once, whatever the chunk boundaries.
  EXPECT_EQ(control.bytes_done.load(), static_cast<int64_t>(bytes.size()));
  // The total is 16 bytes: the 4 of the header line count as well as the 12 of data.
  EXPECT_EQ(control.bytes_total.load(), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(p.file_path, file.path());
  EXPECT_EQ(p.file_name, file_name_of(file.path()));
  EXPECT_GT(p.scan_time_ms, 0.0);
  ASSERT_EQ(p.correlations.size(), 1u);
  EXPECT_EQ(p.correlations[0].col_a, "x");
  // The deviations give 5 / sqrt(2 * 12.667), so r is about 0.993.
  EXPECT_EQ(p.correlations[0].strength, "very_strong");
}

// A chunk that took a column for another type than the file's first cell
// gave it is read again only when its cells would fold otherwise: whole
// numbers where the file starts with fractions fold as the same numbers,
// unless the column joins the pair sums at another record.
TEST(ProfileBuilder, ChunksReadAgainOnlyWhenTheirCellsFoldOtherwise) {
  struct Case {
    const char* what;
    // x's cell in rows 400 on (row 400 is before the middle of the file,
    // where the second of two chunks starts); rows before hold "1.5".
    std::string (*later_x)(int row);
    int64_t read_again;
    const char* x_type;
  };
  const Case cases[] = {
      {"whole numbers after fractions", [](int) { return std::string("175"); }, 0, "float"},
      {"a missing cell, then whole numbers",
       [](int row) { return std::string(row < 600 ? "" : "175"); }, 1, "float"},
      {"text after numbers", [](int) { return std::string("abc"); }, 1, "float"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = "x,y\n";
    for (int row = 0; row < 1000; ++row) {
      bytes += row < 400 ? std::string("1.5") : c.later_x(row);
      bytes += "," + std::to_string(row % 7) + ".25\n";
    }
    TempCsvFile file(bytes);
    for (const bool with_shape : {false, true}) {
      SCOPED_TRACE(with_shape ? "with shape" : "moments only");
      const auto build = [&](int threads, RunReport* report) {
        ProfileBuilder builder(file.path(), CsvOptions{}, threads);
        builder.with_shape = with_shape;
        const DatasetProfile profile = builder.build(false, 1000000);
        if (report != nullptr) *report = builder.last_report;
        return profile;
      };
      const DatasetProfile one = build(1, nullptr);
      RunReport report;
      const DatasetProfile two = build(2, &report);
      ASSERT_EQ(report.chunks, 2);
      EXPECT_EQ(report.chunks_read_again, c.read_again);
      EXPECT_EQ(two.columns[0].type_str, c.x_type);
      expect_same_profile(two, one);
    }
  }
}

TEST(ProfileBuilder, FailuresThrowAndSkipTheProgressCallback) {
  TempCsvFile empty("");
  TempCsvFile text("a,b\n1,2\n");
  struct Case {
    std::string path;
    CsvOptions options;
    std::string message;
  };
  CsvOptions headerless;
  headerless.has_header = false;
  const std::vector<Case> cases = {
      {empty.path(), {}, "[quarn] Failed to read header from: " + empty.path()},
      {text.path(), headerless, "[quarn] No columns found in: " + text.path()},
  };
  for (const Case& c : cases) {
    ProfileBuilder builder(c.path, c.options, 2);
    bool called = false;
    builder.progress_callback = [&](long long) { called = true; };
    try {
      builder.build(false, 0);
      // Reached only if build returned normally. An exception of another type is not caught here
      // and fails the test through GoogleTest.
      ADD_FAILURE() << "expected a failure for " << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_FALSE(called);
  }
}

TEST(ProfileBuilder, SamplingLimitsEachChunk) {
  std::string bytes = "n\n";
  // Each line takes 5 bytes, so 500 data bytes split evenly into 4 chunks of 125 bytes, which
  // begin at 1000, 1025, 1050 and 1075.
  for (int i = 0; i < 100; ++i) bytes += std::to_string(1000 + i) + "\n";  // equal-length lines
  TempCsvFile file(bytes);
  struct Case {
    bool is_sampled;
    long long sample_size;
    int64_t rows;
  };
  // 4 chunks of 25 records: a sample of 40 takes 10 from each; sizes below
  // the thread count (limit 0) and negative sizes scan everything.
  for (const Case& c : {Case{true, 40, 40}, Case{true, 3, 100}, Case{true, -8, 100},
                        Case{false, 40, 100}, Case{true, 1000000, 100}}) {
    const DatasetProfile p = run_build(file.path(), 4, c.is_sampled, c.sample_size);
    EXPECT_EQ(p.num_rows, c.rows) << c.sample_size;
    // The flag repeats what was requested, even where the limit had no effect and the whole file
    // was read.
    EXPECT_EQ(p.is_sampled, c.is_sampled);
  }
  // Every chunk contributes its first records, not just the first chunk.
  const DatasetProfile sampled = run_build(file.path(), 4, true, 40);
  EXPECT_EQ(sampled.columns[0].val_min, 1000.0);
  // The last chunk starts at 1075. A sample taken from the first chunk alone would end at 1009.
  EXPECT_GE(sampled.columns[0].val_max, 1075.0);
}

CsvScan spread_scan(const std::string& path, int threads, int64_t sample_size) {
  ProfileBuilder builder(path, CsvOptions{}, threads);
  return builder.scan({SampleMode::Spread, sample_size});
}

TEST(ProfileBuilder, SpreadSampleCoversTheFileWhateverTheThreadCount) {
  // Sorted ids: a sample from the start of each thread range would be biased
  // low; one spread over the file has about the file's mean.
  std::string bytes = "id,v\n";
  for (int i = 1; i <= 20000; ++i) bytes += std::to_string(i) + "," + std::to_string(i % 10) + "\n";
  TempCsvFile file(bytes);
  // Covers samples smaller than the thread count as well as one larger than the file, which has to
  // stop at 20000 rows.
  for (const int64_t n : {int64_t{1}, int64_t{3}, int64_t{1000}, int64_t{50000}}) {
    SCOPED_TRACE(n);
    const CsvScan one = spread_scan(file.path(), 1, n);
    EXPECT_EQ(one.partial.rows, std::min<int64_t>(n, 20000));
    for (const int threads : {2, 3, 8}) {
      const CsvScan other = spread_scan(file.path(), threads, n);
      ASSERT_EQ(other.partial.rows, one.partial.rows);
      // Compared without a tolerance: the thread count must change neither the chosen records nor
      // the resulting mean.
      EXPECT_EQ(other.partial.accumulators[0].mean(), one.partial.accumulators[0].mean());
      EXPECT_TRUE(other.partial.sketches[0].registers() == one.partial.sketches[0].registers());
    }
    // Samples of 1 or 3 records are too small to say anything about the mean or the record size.
    if (n >= 1000) {
      EXPECT_NEAR(one.partial.accumulators[0].mean(), 10000.5, 300.0);
      EXPECT_GE(one.partial.accumulators[0].val_max, 19900.0);
      // The mean record size scales the sample up to the file's row count.
      const double estimate = static_cast<double>(one.partial.rows) *
                              static_cast<double>(one.report.file_bytes) /
                              static_cast<double>(one.report.sampled_bytes);
      // The file has 148,899 bytes, about 7.44 per record, so 1000 sampled records of some 7,445
      // bytes scale up to about 20,000. The margin is 1000 rows.
      EXPECT_NEAR(estimate, 20000.0, 20000.0 * 0.05);
    }
  }
}

// Only the last two columns are numeric (and perfectly correlated), which
// keeps the pair loop small while the table has its full size.
std::string wide_file(int columns) {
  std::string bytes;
  for (int c = 0; c < columns; ++c) bytes += (c ? ",c" : "c") + std::to_string(c);
  bytes += "\n";
  for (int row = 0; row < 5; ++row) {
    for (int c = 0; c < columns; ++c) {
      if (c) bytes += ",";
      if (c == columns - 2) {
        // The two numeric columns hold 0, 1, 4, 9, 16 and 1, 3, 9, 19, 33. The second is a linear
        // function of the first, hence r = 1.
        bytes += std::to_string(row * row);
      } else if (c == columns - 1) {
        bytes += std::to_string(2 * row * row + 1);
      } else {
        bytes += "s" + std::to_string(row);
      }
    }
    bytes += "\n";
  }
  return bytes;
}

TEST(ProfileBuilder, CorrelationsUpToAThousandColumnsThenNone) {
  {
    TempCsvFile file(wide_file(1000));
    std::string printed;
    const DatasetProfile p = run_build(file.path(), 2, false, 0, &printed);
    EXPECT_EQ(printed, "");
    ASSERT_EQ(p.correlations.size(), 1u);
    EXPECT_EQ(p.correlations[0].col_a, "c998");
    EXPECT_EQ(p.correlations[0].col_b, "c999");
  }
  {
    TempCsvFile file(wide_file(1001));
    std::string printed;
    const DatasetProfile p = run_build(file.path(), 2, false, 0, &printed);
    // The notice is the front end's to print; the core only reports.
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(p.correlations.empty());
    // Past the limit only the correlations are dropped; the columns are still profiled in full,
    // and 33 is the last row's 2 * 16 + 1.
    ASSERT_EQ(p.columns.size(), 1001u);
    EXPECT_EQ(p.columns[1000].type_str, "int");
    EXPECT_EQ(p.columns[1000].val_max, 33.0);
  }
}

TEST(ProfileBuilderHelpers, ThreadCountFromHardware) {
  // Zero is what std::thread::hardware_concurrency returns when the count is unknown, and it maps
  // to 4. Larger counts are capped at 8.
  const std::pair<unsigned, int> cases[] = {{0, 4}, {1, 1}, {2, 2}, {8, 8}, {16, 8}};
  for (const auto& [hardware, threads] : cases) {
    EXPECT_EQ(choose_thread_count(hardware), threads) << hardware;
  }
}

TEST(ProfileBuilderHelpers, FileNameAfterLastSeparator) {
  // Both slash kinds separate, and the later one wins, whichever kind it is. A path that ends in a
  // separator gives an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"data.csv", "data.csv"},        {"/tmp/d/data.csv", "data.csv"},
      {"C:\\d\\data.csv", "data.csv"}, {"dir/", ""},
      {"a\\b/c.csv", "c.csv"},         {"", ""}};
  for (const auto& [path, name] : cases) EXPECT_EQ(file_name_of(path), name) << path;
}

}  // namespace
}  // namespace quarn
