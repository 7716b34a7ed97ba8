// The shape of every column, folded in the same pass as the moments on the
// CSV and Arrow roads, merged across chunks and assembled beside the
// unchanged ColumnProfile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/arrow/arrow_format.hpp"
#include "core/arrow/arrow_profiler.hpp"
#include "core/engine/profile_builder.hpp"
#include "core/stats/column_shape.hpp"
#include "core/stats/instant_text.hpp"
#include "core/stats/profile_assembly.hpp"
#include "core/stats/shape_assembly.hpp"
#include "tests/cpp/arrow_test_batch.hpp"
#include "tests/cpp/csv_temp_file.hpp"
#include "tests/cpp/profile_expectations.hpp"

namespace quarn {
namespace {

using arrow_test::bool_column;
using arrow_test::fixed_column;
using arrow_test::TestBatch;
using arrow_test::text_column;
using testing_files::TempCsvFile;

// Scans the file into mergeable partial results and stops short of assembling a profile, so tests
// can inspect or merge the partials themselves. The shape switch has to be set on the builder
// before scan() runs.
CsvScan scan_file(const std::string& path, int threads, bool with_shape) {
  ProfileBuilder builder(path, CsvOptions{}, threads);
  builder.with_shape = with_shape;
  return builder.scan(SamplePlan{});
}

// Takes the row count from the scanned partial, so the labels agree with what was folded.
DatasetProfile assembled(const CsvScan& scan) {
  ProfileLabels labels;
  labels.num_rows = scan.partial.rows;
  return assemble_profile(scan.partial, scan.column_names, labels);
}

// Shapes come back in column order, so index c pairs each with its header name. A scan without
// shapes gives an empty map, and at() in the tests then throws instead of comparing defaults.
std::map<std::string, ShapeProfile> shapes_by_name(const CsvScan& scan) {
  const DatasetProfile profile = assembled(scan);
  const std::vector<ShapeProfile> shapes = assemble_shapes(scan.partial, profile);
  std::map<std::string, ShapeProfile> out;
  for (size_t c = 0; c < shapes.size(); ++c) out[scan.column_names[c]] = shapes[c];
  return out;
}

// 60 rows; each column is built to be one refined kind.
std::string kinds_file() {
  std::string csv = "count,price,zip,flag,day,moment,colour,note,code,score,token,blank\n";
  for (int r = 0; r < 60; ++r) {
    csv += std::to_string(r % 7) + ",";                                // int
    // A single fractional cell at row 40, after forty integers, has to turn the whole column into
    // float.
    csv += (r == 40 ? std::string("99.5") : std::to_string(r)) + ",";  // int, then float
    // Gives 01000 to 01059: digits with a leading zero and no repeats, which must come out as an
    // id and not as a number.
    csv += "0" + std::to_string(1000 + r) + ",";                       // zip codes
    csv += (r % 3 == 0 ? "true" : "false") + std::string(",");         // bool
    // The padding keeps two digits: r % 28 = 8 gives "09" and 9 gives "10". Sixty rows cover days
    // 01 to 28, which are the first and last dates the test expects.
    csv += "2024-01-" + std::string(r % 28 < 9 ? "0" : "") + std::to_string(r % 28 + 1) + ",";
    csv += "2024-03-01T10:" + std::string(r < 10 ? "0" : "") + std::to_string(r) + ":00Z,";
    csv += std::string(r % 2 == 0 ? "red" : "blue") + ",";  // categorical
    // Unique, but prose: longer than any code.
    csv += "note number " + std::to_string(r) + " says that the square is " +
           std::to_string(r * r) + ",";
    csv += "A" + std::to_string(r) + ",";                                  // unique codes
    // One unparsable cell among the digits 0 to 4 makes the column mixed.
    csv += (r == 30 ? std::string("n/a!") : std::to_string(r % 5)) + ",";  // mixed
    // Some tokens repeat, such as "yy y2" in rows 2 and 33, leaving 46 distinct values in 60 rows.
    // That keeps the column from being unique like the codes. The comma after the token also opens
    // the twelfth cell, which stays empty in each row and makes the blank column.
    csv += std::string(r % 4 == 0 ? "x" : "yy y") + std::to_string(r % 31) + ",";
    csv += "\n";
  }
  return csv;
}

TEST(ColumnShape, CsvColumnsGetTheirRefinedKinds) {
  const TempCsvFile file(kinds_file());
  const auto shapes = shapes_by_name(scan_file(file.path(), 1, true));
  const std::map<std::string, std::string> expected = {
      {"count", "int"},          {"price", "float"}, {"zip", "id"},
      {"flag", "bool"},          {"day", "date"},    {"moment", "datetime"},
      {"colour", "categorical"}, {"note", "text"},   {"code", "id"},
      {"score", "mixed"},        {"token", "text"},  {"blank", "empty"}};
  for (const auto& [name, kind] : expected) EXPECT_EQ(shapes.at(name).kind, kind) << name;

  // Dates are instants: quantiles in microseconds, shown as ISO dates.
  const ShapeProfile& day = shapes.at("day");
  // These must hold before the optionals are dereferenced below, so a missing value ends the test
  // here.
  ASSERT_TRUE(day.quantiles && day.first && day.last);
  EXPECT_EQ(format_instant(static_cast<int64_t>(*day.first), true), "2024-01-01");
  EXPECT_EQ(format_instant(static_cast<int64_t>(*day.last), true), "2024-01-28");
  // A date column has quantiles but leaves the interquartile range unset.
  EXPECT_FALSE(day.iqr);

  // Statistics that do not apply stay empty, never zero.
  const ShapeProfile& colour = shapes.at("colour");
  EXPECT_FALSE(colour.quantiles);
  EXPECT_FALSE(colour.zeros);
  EXPECT_TRUE(colour.histogram.counts.empty());
  // Lengths of "red" and "blue".
  EXPECT_EQ(colour.min_chars, 3);
  EXPECT_EQ(colour.max_chars, 4);
  EXPECT_FALSE(shapes.at("flag").quantiles);
  EXPECT_FALSE(shapes.at("count").empty_texts);
  EXPECT_EQ(shapes.at("count").zeros, 9);  // rows 0, 7, ..., 56
}

// Integers, floats that repeat, texts with empty and blank ones: the exact
// parts of the shape must not depend on how the file was cut.
std::string merge_file(int rows) {
  // The fixed seed makes the file the same on each run with a given standard library.
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal(50.0, 20.0);
  std::string csv = "n,x,t\n";
  for (int r = 0; r < rows; ++r) {
    // The cast comes before the subtraction because rng() is unsigned and would wrap below zero.
    // The result lies in -100 to 199, at most 300 distinct integers with zeros and negatives among
    // them.
    csv += std::to_string(static_cast<int>(rng() % 300) - 100) + ",";
    char x[32];
    // Three decimals with a spread of 20 give thousands of distinct values over 20000 rows, far
    // more than columns n and t have.
    std::snprintf(x, sizeof x, "%.3f", normal(rng));
    csv += x;
    csv += ",";
    const int t = static_cast<int>(rng() % 40);
    // Draw 0 writes a quoted empty text, draw 1 two quoted spaces, and the rest w2 to w39, so t
    // has at most 40 distinct texts.
    csv += t == 0 ? "\"\"" : t == 1 ? "\"  \"" : "w" + std::to_string(t);
    csv += "\n";
  }
  return csv;
}

TEST(ColumnShape, CsvChunksMergeToTheSingleChunkShape) {
  const TempCsvFile file(merge_file(20000));
  const CsvScan one = scan_file(file.path(), 1, true);
  const auto single = shapes_by_name(one);
  for (const int threads : {2, 5}) {
    const CsvScan many = scan_file(file.path(), threads, true);
    // Proves the file really was cut. If it were scanned as one chunk, the comparisons below would
    // pass without testing a merge.
    ASSERT_EQ(many.report.chunks, threads);
    const auto merged = shapes_by_name(many);
    for (const std::string name : {"n", "x", "t"}) {
      const ShapeProfile& a = single.at(name);
      const ShapeProfile& b = merged.at(name);
      EXPECT_EQ(a.kind, b.kind) << name;
      EXPECT_EQ(a.zeros, b.zeros) << name;
      EXPECT_EQ(a.negatives, b.negatives) << name;
      EXPECT_EQ(a.empty_texts, b.empty_texts) << name;
      EXPECT_EQ(a.min_chars, b.min_chars) << name;
      EXPECT_EQ(a.max_chars, b.max_chars) << name;
      EXPECT_EQ(a.first, b.first) << name;
      EXPECT_EQ(a.last, b.last) << name;
      // Bin counts are not compared with the single scan; the merged histogram must only account
      // for each non-null cell. The accumulator index below knows just n and x, so it relies on
      // the text column having no quantiles.
      if (a.quantiles) {
        int64_t total = 0;
        for (const int64_t count : b.histogram.counts) total += count;
        const ColumnAccumulator& acc = many.partial.accumulators[name == "n" ? 0 : 1];
        EXPECT_EQ(total, acc.total_count - acc.null_count) << name;
      }
      // n and t have few distinct values: exact counts whatever the cuts.
      // x's measurements are too many distinct values: none are kept.
      if (name == "x") {
        EXPECT_FALSE(b.top_values) << threads;
        // Leaves before the lists are dereferenced, since x has none.
        continue;
      }
      ASSERT_TRUE(a.top_values && b.top_values) << name;
      ASSERT_EQ(a.top_values->size(), b.top_values->size()) << name;
      // Entries are compared by position, so values with equal counts must also come out in the
      // same order however the file was cut.
      for (size_t i = 0; i < a.top_values->size(); ++i) {
        EXPECT_EQ((*a.top_values)[i].count, (*b.top_values)[i].count) << name;
        EXPECT_EQ((*a.top_values)[i].integer, (*b.top_values)[i].integer) << name;
        EXPECT_EQ((*a.top_values)[i].text, (*b.top_values)[i].text) << name;
        // A zero error marks the merged count as exact and not an estimate.
        EXPECT_EQ((*b.top_values)[i].error, 0) << name;
      }
    }
  }
}

TEST(ColumnShape, KeepingNoShapeChangesNothingElse) {
  const TempCsvFile file(kinds_file());
  // Both scans use two threads, so the shape switch is the one difference between them.
  const CsvScan with = scan_file(file.path(), 2, true);
  const CsvScan without = scan_file(file.path(), 2, false);
  EXPECT_TRUE(with.partial.has_shapes());
  EXPECT_FALSE(without.partial.has_shapes());
  EXPECT_TRUE(assemble_shapes(without.partial, assembled(without)).empty());
  testing_profiles::expect_same_profile(assembled(with), assembled(without));

  // Merges into a copy. A partial with shapes must refuse one without, as the merged shape would
  // describe just some of the rows.
  PartialProfile into = with.partial;
  EXPECT_THROW(merge_partial_profile(into, without.partial), std::invalid_argument);
}

// Number streams for the block-wise shape: wide integers (the frequent
// values purge), few fractional values (kept exact), many fractional
// values after integers (dropped partway through a block), and the values
// that are counted apart or not at all (both zeros, infinities, NaN,
// integers past 2^53).
std::vector<double> shape_stream(int kind, size_t size, std::mt19937_64& g) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double odd[] = {0.0, -0.0, kInf, -kInf, std::nan(""), 1e300, -9007199254740993.0, -2.5};
  std::vector<double> values(size);
  for (size_t i = 0; i < size; ++i) {
    // The cast to signed comes before the subtraction, giving -50000 to 49999.
    const auto n = static_cast<int64_t>(g() % 100'000) - 50'000;
    switch (kind) {
      case 0:
        values[i] = static_cast<double>(n);
        break;
      case 1:
        // The remainder keeps the sign, so n = -45 gives -5 or -0.625. Whole numbers from -39 to
        // 39 and their eighths make at most 149 distinct values.
        values[i] = g() % 2 == 0 ? static_cast<double>(n % 40) : static_cast<double>(n % 40) / 8.0;
        break;
      case 2:
        // With 5000 values the first 1666 are whole and the rest are sixteenths: n = 24 gives 1.5,
        // while n = 32 still gives the whole number 2.
        values[i] = i < size / 3 ? static_cast<double>(n) : static_cast<double>(n) / 16.0;
        break;
      default:
        // About one value in four comes from the odd list; the others are halves between -449.5
        // and 449.5.
        values[i] = g() % 4 == 0 ? odd[g() % std::size(odd)] : static_cast<double>(n % 900) / 2.0;
        break;
    }
  }
  return values;
}

TEST(ColumnShape, EveryNumberCountVariantCountsAsOneByOne) {
  // Blocks of every length around the lanes' widths, of values on every
  // side of each test: signed zeros, infinities, NaN, fractions, and
  // integers around 2^52 and 2^53.
  const double special[] = {0.0,
                            -0.0,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(),
                            0.5,
                            -2.25,
                            4503599627370495.5,
                            4503599627370496.0,
                            -9007199254740991.0,
                            9007199254740992.0,
                            1e300,
                            5e-324,
                            -7.0};
  std::mt19937_64 g(41);
  const auto variants = supported_number_count_kernels();
  for (size_t n = 0; n <= 264; n += n < 40 ? 1 : 56) {
    for (int trial = 0; trial < 50; ++trial) {
      std::vector<double> xs(n);
      for (double& x : xs) x = special[g() % std::size(special)];
      // Every other block finite only, which the lanes count in one pass.
      if (trial % 2 == 1) {
        for (double& x : xs) x = std::isfinite(x) ? x : -2.25;
      }
      NumberBlockCounts want;
      count_numbers_one_by_one(xs.data(), 0, n, want);
      for (const auto& variant : variants) {
        const NumberBlockCounts got = variant.kernel(xs.data(), n);
        ASSERT_EQ(std::vector({got.zeros, got.negatives, got.positive_infinities,
                               got.negative_infinities, got.not_a_number, got.fractional}),
                  std::vector({want.zeros, want.negatives, want.positive_infinities,
                               want.negative_infinities, want.not_a_number, want.fractional}))
            << variant.name << ", " << n << " values";
      }
    }
  }
  // The one-by-one tail against the column's own definitions.
  for (const double x : special) {
    NumberBlockCounts one;
    count_numbers_one_by_one(&x, 0, 1, one);
    EXPECT_EQ(one.fractional, !is_exact_integer(x) && std::isfinite(x) ? 1 : 0) << x;
  }
}

TEST(ColumnShape, NumbersByTheBlockGiveTheShapeOfNumbersOneByOne) {
  // One generator feeds both the streams and the block sizes, so changing any draw changes all the
  // cases after it.
  std::mt19937_64 g(31);
  for (int kind = 0; kind < 4; ++kind) {
    for (const size_t size : {700, 5'000, 60'000}) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", " + std::to_string(size) + " values");
      const std::vector<double> values = shape_stream(kind, size, g);
      ColumnShape one_by_one, by_block;
      for (const double x : values) add_shape_number(one_by_one, x);
      for (size_t begin = 0; begin < size;) {
        // Blocks hold 1 to 3000 values and the last is capped at what remains, so the cuts fall at
        // irregular places and begin ends exactly on size.
        const size_t block = std::min(size - begin, 1 + static_cast<size_t>(g() % 3'000));
        add_shape_numbers(by_block, values.data() + begin, block);
        begin += block;
      }
      // Comparing the serialized forms checks the stored state of the sketch, where comparing a
      // few quantiles could hide a difference.
      EXPECT_EQ(serialize_quantile_sketch(by_block.quantiles),
                serialize_quantile_sketch(one_by_one.quantiles));
      EXPECT_EQ(serialize_frequent_values(by_block.frequent),
                serialize_frequent_values(one_by_one.frequent));
      EXPECT_EQ(by_block.frequent_dropped, one_by_one.frequent_dropped);
      EXPECT_EQ(by_block.fractional_numbers, one_by_one.fractional_numbers);
      const ValueCounts& a = by_block.counts;
      const ValueCounts& b = one_by_one.counts;
      EXPECT_EQ(std::vector({a.zeros, a.negatives, a.positive_infinities, a.negative_infinities}),
                std::vector({b.zeros, b.negatives, b.positive_infinities, b.negative_infinities}));
      // The 700-value stream has at most 467 sixteenths, so the drop is asserted just for the
      // longer ones, where it must have happened.
      if (kind == 2 && size >= 5'000) {
        EXPECT_TRUE(by_block.frequent_dropped);
      }
      // Guards the stream itself: negative infinity is drawn about once in 32 values, some 22
      // times in 700, so the special values really were exercised.
      if (kind == 3) {
        EXPECT_GT(a.negative_infinities, 0);
      }
    }
  }
}

// Which value a table met first decides its order on ties, so blocks that
// begin with either value, and with a value the table has not met yet,
// must leave the table as one add per cell does.
TEST(ColumnShape, BooleansByTheBlockGiveTheTableOfOneAddPerCell) {
  std::mt19937_64 g(17);
  for (const double share_true : {0.0, 0.5, 0.9}) {
    SCOPED_TRACE("share of trues " + std::to_string(share_true));
    std::bernoulli_distribution is_true(share_true);
    std::vector<bool> values(20'000);
    for (size_t i = 0; i < values.size(); ++i) values[i] = is_true(g);
    // Mostly trues: a long run of falses first, so that the trues are new
    // to the table in a later block. Otherwise both values are new to the
    // first block, which decides their order.
    if (share_true > 0.8) std::fill(values.begin(), values.begin() + 3'000, false);
    ColumnShape one_by_one, by_block;
    for (const bool v : values) one_by_one.frequent.add_integer(v ? 1 : 0);
    for (size_t begin = 0; begin < values.size();) {
      const size_t block = std::min(values.size() - begin, 1 + static_cast<size_t>(g() % 700));
      int64_t trues = 0;
      for (size_t i = begin; i < begin + block; ++i) trues += values[i] ? 1 : 0;
      add_shape_booleans(by_block, trues, static_cast<int64_t>(block) - trues, values[begin]);
      begin += block;
    }
    EXPECT_EQ(serialize_frequent_values(by_block.frequent),
              serialize_frequent_values(one_by_one.frequent));
  }
}

// A stream of texts of every kind the text counts tell apart: random UTF-8,
// empty, whitespace only, long, dates of each accepted form; with
// `dates_until` > 0 the first that many texts are all dates. With `ascii`
// every byte is below 0x80. Half the other texts are categories, short and
// long, drawn with a skew from `categories` values: a few repeat within a
// block, many fill the frequent values past their capacity.
std::vector<std::string> text_stream(size_t size, size_t dates_until, std::mt19937_64& g,
                                     bool ascii, uint64_t categories) {
  const std::vector<std::string> dates = {"2024-01-31",
                                          "2024/01/31",
                                          "2024-01-31T10:00",
                                          "2024-01-31 10:00:59",
                                          "2024-02-29T23:59:59.5",
                                          "2024-01-31T10:00:00,123456789Z",
                                          "0001-01-01T00:00+05:30",
                                          "9999-12-31 23:59:59-1200",
                                          "2023-06-15T08:30:00+02"};
  const std::vector<std::string> words =
      ascii ? std::vector<std::string>{"", " ", "\t \r\n", "x", "NA"}
            : std::vector<std::string>{"", " ", "\t \r\n", "x", "é", "日本語", "NA"};
  std::vector<std::string> texts(size);
  for (size_t i = 0; i < size; ++i) {
    std::string& t = texts[i];
    const uint64_t kind = i < dates_until ? 0 : g() % 8;
    if (kind >= 4) {
      const uint64_t n = std::min(g() % categories, g() % categories);
      t = (n % 2 == 0 ? "c" : "a category of a longer name, ") + std::to_string(n);
    } else if (kind == 0) {
      t = dates[g() % dates.size()];
    } else if (kind == 1) {
      t = words[g() % words.size()];
    } else if (kind == 2) {
      t.assign(g() % 3'000, static_cast<char>('a' + g() % 3));
    } else {
      // Random bytes, stray continuation bytes and invalid leads among them.
      const size_t n = g() % 30;
      for (size_t k = 0; k < n; ++k) t += static_cast<char>(g() % (ascii ? 128 : 256));
    }
  }
  return texts;
}

// The block's counters kept apart (begin_shape_texts ... end_shape_texts)
// must leave the shape as adding each text to the shape's own did, wherever
// the blocks are cut and wherever the first text that is not a date falls;
// blocks of ASCII texts, told so, take their lengths from the byte sums.
TEST(ColumnShape, TextsByTheBlockGiveTheShapeOfTextsOneByOne) {
  std::mt19937_64 g(43);
  struct Stream {
    uint64_t categories;
    bool ascii;
    size_t dates_until;
  };
  std::vector<Stream> streams;
  for (const uint64_t categories : {uint64_t{8}, uint64_t{5'000}}) {
    for (const bool ascii : {false, true}) {
      for (const size_t dates_until : {size_t{0}, size_t{1}, size_t{2'500}, size_t{20'000}}) {
        streams.push_back({categories, ascii, dates_until});
      }
    }
  }
  for (const Stream& stream : streams) {
    const size_t dates_until = stream.dates_until;
    SCOPED_TRACE("dates until " + std::to_string(dates_until) + (stream.ascii ? ", ascii" : "") +
                 ", categories " + std::to_string(stream.categories));
    const std::vector<std::string> texts =
        text_stream(20'000, dates_until, g, stream.ascii, stream.categories);
    // The reference: every text straight onto the shape's own counters.
    ColumnShape one_by_one;
    std::vector<double> want_instants;
    for (const std::string& t : texts) {
      if (one_by_one.date_cells == one_by_one.counts.texts) {
        if (const auto time = parse_cell_time(t.data(), t.data() + t.size())) {
          ++one_by_one.date_cells;
          one_by_one.date_only_cells += time->date_only ? 1 : 0;
          want_instants.push_back(static_cast<double>(time->micros));
        }
      }
      one_by_one.counts.add_text(t.data(), t.size());
      one_by_one.frequent.add_text(t.data(), t.size());
    }
    ColumnShape by_block;
    std::vector<double> instants(texts.size());
    size_t instant_count = 0;
    for (size_t begin = 0; begin < texts.size();) {
      const size_t block = std::min(texts.size() - begin, 1 + static_cast<size_t>(g() % 3'000));
      // A block is told it is ASCII when it is, unless a coin says to
      // count its code points anyway.
      bool ascii = g() % 2 == 0;
      TextByteLengths lengths{0, INT64_MAX, 0};
      for (size_t i = begin; i < begin + block; ++i) {
        const auto n = static_cast<int64_t>(texts[i].size());
        lengths = {lengths.total + n, std::min(lengths.shortest, n), std::max(lengths.longest, n)};
        for (const char c : texts[i]) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      }
      ShapeTexts block_texts;
      begin_shape_texts(block_texts, by_block, ascii);
      for (size_t i = begin; i < begin + block; ++i) {
        const std::string& t = texts[i];
        add_shape_text(block_texts, by_block, t.data(), t.size(), hash_text(t.data(), t.size()),
                       instants.data(), instant_count);
      }
      end_shape_texts(by_block, block_texts, lengths);
      begin += block;
    }
    // The counts by plain per-character loops as well.
    int64_t empty = 0, blank = 0, shortest = INT64_MAX, longest = 0, chars = 0;
    for (const std::string& t : texts) {
      int64_t n = 0;
      bool all_blank = !t.empty();
      for (const char c : t) {
        n += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 1;
        all_blank = all_blank && std::strchr(" \t\n\v\f\r", c) != nullptr && c != '\0';
      }
      empty += t.empty() ? 1 : 0;
      blank += all_blank ? 1 : 0;
      shortest = std::min(shortest, n);
      longest = std::max(longest, n);
      chars += n;
    }
    const ValueCounts& c = by_block.counts;
    EXPECT_EQ(
        std::vector(
            {c.texts, c.empty_texts, c.blank_texts, c.min_chars, c.max_chars, c.total_chars}),
        std::vector({static_cast<int64_t>(texts.size()), empty, blank, shortest, longest, chars}));
    instants.resize(instant_count);
    EXPECT_EQ(instants, want_instants);
    EXPECT_EQ(by_block.date_cells, one_by_one.date_cells);
    EXPECT_EQ(by_block.date_only_cells, one_by_one.date_only_cells);
    EXPECT_EQ(serialize_value_counts(by_block.counts), serialize_value_counts(one_by_one.counts));
    EXPECT_EQ(serialize_frequent_values(by_block.frequent),
              serialize_frequent_values(one_by_one.frequent));
    if (dates_until == texts.size()) {
      EXPECT_EQ(by_block.date_cells, by_block.counts.texts);
    }
  }
}

TEST(ColumnShape, CsvCountsIntegersWrittenWithALeadingZero) {
  // Cell, and whether it is an integer written with a leading zero.
  const std::vector<std::pair<std::string, bool>> cells = {
      {"007", true},   {" 007", true},  {"\t05", true},   {"-007", true}, {"+01", true},
      {"00", true},    {"0", false},    {"7", false},     {"70", false},  {"-0", false},
      {"0.5", false},  {"00.5", false}, {"-0.25", false}, {"0 ", false},  {"1e3", false},
      {"007.0", true}, {"", false},     {"12", false},    {"-7", false},  {"08", true}};
  // The same cells alone, and after and among thousands of distinct
  // measured values (the column's frequent values dropped), with missing
  // cells between them.
  for (const bool measured : {false, true}) {
    std::string csv = "code\n";
    int64_t expected = 0;
    if (measured) {
      for (int i = 0; i < 3'000; ++i) csv += std::to_string(i) + ".25\n";
    }
    for (int repeat = 0; repeat < 50; ++repeat) {
      for (const auto& [cell, leading_zero] : cells) {
        csv += "\"" + cell + "\"\n";
        expected += leading_zero ? 1 : 0;
        if (measured && repeat % 3 == 0) csv += std::to_string(repeat) + ".125\n\n";
      }
    }
    const TempCsvFile file(csv);
    for (const int threads : {1, 3}) {
      const CsvScan scan = scan_file(file.path(), threads, true);
      ASSERT_EQ(scan.partial.shapes.size(), 1u);
      EXPECT_EQ(scan.partial.shapes[0].leading_zero_integers, expected) << threads;
      EXPECT_EQ(scan.partial.shapes[0].frequent_dropped, measured) << threads;
    }
  }
  // A column of integers only, unquoted, every cell given: its blocks count
  // the leading zeros without asking which cells gave a number. The file
  // ends in a one-byte cell without a line end, so the last cell's test
  // reads past the record.
  const std::vector<std::pair<std::string, bool>> integers = {
      {"007", true}, {" 007", true}, {"\t05", true},  {"-007", true}, {"+01", true}, {"00", true},
      {"0", false},  {"7", false},   {"70", false},   {"-0", false},  {"-7", false}, {"08", true},
      {"+5", false}, {"-05", true},  {"  -09", true}, {"1", false}};
  std::string csv = "code\n";
  int64_t expected = 0;
  for (int repeat = 0; repeat < 300; ++repeat) {
    for (const auto& [cell, leading_zero] : integers) {
      csv += cell + "\n";
      expected += leading_zero ? 1 : 0;
    }
  }
  csv += "0";
  const TempCsvFile file(csv);
  for (const int threads : {1, 3}) {
    const CsvScan scan = scan_file(file.path(), threads, true);
    ASSERT_EQ(scan.partial.shapes.size(), 1u);
    EXPECT_EQ(scan.partial.shapes[0].leading_zero_integers, expected) << threads;
    EXPECT_EQ(scan.partial.shapes[0].fractional_numbers, 0) << threads;
  }
}

TEST(ColumnShape, ArrowRoadCountsInfinitiesApartAndReadsInstants) {
  const double inf = std::numeric_limits<double>::infinity();
  // 2024-01-31 is day 19753; 1969-12-31T23:59:59.999999 is -1001 ns floored.
  const std::vector<int32_t> days = {19753, 0, -1};
  const std::vector<int64_t> nanos = {1706659200123456789, -1001, 0};
  TestBatch batch(3,
                  {fixed_column<double>("g", {1.5, inf, -inf}), fixed_column<int32_t>("tdD", days),
                   fixed_column<int64_t>("tsn:UTC", nanos), bool_column({true, false, true}),
                   text_column("u", {"2024-02-29", "", "2024-02-28"}),
                   fixed_column<int32_t>("tts", {1, 2, 3})});
  ArrowProfiler profiler("t", 3);
  profiler.with_shape = true;
  profiler.consume_batch(batch.schema_ptr(), batch.array_ptr());
  const DatasetProfile profile = profiler.finalize();
  const std::vector<ShapeProfile> shapes = assemble_shapes(profiler.partial(), profile);
  ASSERT_EQ(shapes.size(), 6u);

  // Both signs of infinity go into the one count, and the mean below leaves them out too.
  EXPECT_EQ(shapes[0].infinite, 2);
  EXPECT_EQ(shapes[0].kind, "float");
  EXPECT_EQ(shapes[0].last, 1.5);  // the sketch holds finite values only
  EXPECT_EQ(profile.columns[0].mean, 1.5);

  EXPECT_EQ(shapes[1].kind, "date");
  // First and last are the smallest and largest values, not the order of arrival: day -1 comes
  // last in the batch.
  EXPECT_EQ(format_instant(static_cast<int64_t>(*shapes[1].first), true), "1969-12-31");
  EXPECT_EQ(format_instant(static_cast<int64_t>(*shapes[1].last), true), "2024-01-31");

  EXPECT_EQ(shapes[2].kind, "datetime");
  // Nanoseconds round down, not toward zero: -1001 ns becomes -2 microseconds, hence .999998. In
  // the positive value the trailing 789 ns are dropped.
  EXPECT_EQ(format_instant(static_cast<int64_t>(*shapes[2].first), false),
            "1969-12-31T23:59:59.999998");
  EXPECT_EQ(format_instant(static_cast<int64_t>(*shapes[2].last), false),
            "2024-01-31T00:00:00.123456");

  EXPECT_EQ(shapes[3].kind, "bool");
  ASSERT_TRUE(shapes[3].top_values && !shapes[3].top_values->empty());
  // Booleans are tallied as integers, so true appears as 1, seen twice.
  EXPECT_EQ(shapes[3].top_values->front().integer, 1);
  EXPECT_EQ(shapes[3].top_values->front().count, 2);

  // An empty text is not a date: the column is text, not a date column.
  EXPECT_EQ(shapes[4].kind, "text");
  EXPECT_EQ(shapes[4].empty_texts, 1);
  // A time of day is no instant on the calendar, so it gets its own kind and no quantiles.
  EXPECT_EQ(shapes[5].kind, "time");
  EXPECT_FALSE(shapes[5].quantiles);
}

// Instants wait in the folds' buffers and reach the sketch by the block: a
// buffer left unflushed at the end of a block, a chunk or a column would
// lose or misplace values. Each road's sketch must equal the one add() gives
// cell by cell, over enough rows for many blocks and for sampling to start.
TEST(ColumnShape, DateInstantsReachTheSketchAsCellByCell) {
  constexpr int kRows = 45'000;
  std::mt19937_64 g(77);
  std::vector<std::string> texts(kRows);
  std::vector<int32_t> days(kRows);
  std::vector<int64_t> micros(kRows);
  std::vector<bool> valid(kRows);
  QuantileSketch text_want, day_want, micros_want;
  std::string csv = "day,moment\n";
  for (int r = 0; r < kRows; ++r) {
    valid[r] = g() % 10 != 0;
    days[r] = static_cast<int32_t>(g() % 40'000) - 10'000;
    micros[r] = static_cast<int64_t>(g() % 200'000'000'000'000'000) - 50'000'000'000'000'000;
    texts[r] = format_instant(int64_t{days[r]} * 86'400'000'000, true);
    const std::string moment = format_instant(micros[r], false);
    csv += (valid[r] ? texts[r] : std::string()) + "," + (valid[r] ? moment : "") + "\n";
    if (!valid[r]) continue;
    text_want.add(
        static_cast<double>(parse_cell_time(texts[r].data(), texts[r].data() + 10)->micros));
    day_want.add(static_cast<double>(int64_t{days[r]} * 86'400'000'000));
    micros_want.add(static_cast<double>(micros[r]));
  }
  const std::vector<uint8_t> text_bytes = serialize_quantile_sketch(text_want);
  const std::vector<uint8_t> micros_bytes = serialize_quantile_sketch(micros_want);

  const TempCsvFile file(csv);
  const CsvScan scan = scan_file(file.path(), 1, true);
  ASSERT_EQ(scan.partial.shapes.size(), 2u);
  EXPECT_EQ(serialize_quantile_sketch(scan.partial.shapes[0].quantiles), text_bytes);
  EXPECT_EQ(serialize_quantile_sketch(scan.partial.shapes[1].quantiles), micros_bytes);

  // Two batches, so that each column's fold ends part-way through a buffer.
  ArrowProfiler profiler("t", kRows);
  profiler.with_shape = true;
  for (const auto& range : {std::pair{0, 20'001}, std::pair{20'001, kRows}}) {
    // Named copies: a lambda may not capture a structured binding (C++20).
    const int from = range.first;
    const int to = range.second;
    const auto part = [&](const auto& values) {
      return std::vector(values.begin() + from, values.begin() + to);
    };
    TestBatch batch(to - from, {fixed_column<int32_t>("tdD", part(days), part(valid)),
                                fixed_column<int64_t>("tsu:", part(micros), part(valid)),
                                text_column("u", part(texts), part(valid))});
    profiler.consume_batch(batch.schema_ptr(), batch.array_ptr());
  }
  const std::vector<ColumnShape>& shapes = profiler.partial().shapes;
  ASSERT_EQ(shapes.size(), 3u);
  EXPECT_EQ(serialize_quantile_sketch(shapes[0].quantiles), serialize_quantile_sketch(day_want));
  EXPECT_EQ(serialize_quantile_sketch(shapes[1].quantiles), micros_bytes);
  EXPECT_EQ(serialize_quantile_sketch(shapes[2].quantiles), text_bytes);
}

TEST(ColumnShape, InstantTextMatchesTheCalendar) {
  struct Case {
    int64_t micros;
    bool date_only;
    const char* text;
  };
  // The multiplication is done in 64 bits, since 86,400,000,000 does not fit in 32.
  const int64_t day = int64_t{86400} * 1000000;
  // Covers the epoch, the microsecond before it, a leap day in a century year and both ends of
  // four-digit years. A zero fraction is left out, while 5 microseconds print as six padded
  // digits.
  const Case cases[] = {
      {0, false, "1970-01-01T00:00:00"},
      {-1, false, "1969-12-31T23:59:59.999999"},
      {951782400LL * 1000000, true, "2000-02-29"},
      {-day * 719162, true, "0001-01-01"},
      {253402300799LL * 1000000, false, "9999-12-31T23:59:59"},
      {1700000000LL * 1000000 + 5, false, "2023-11-14T22:13:20.000005"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_instant(c.micros, c.date_only), c.text);

  // Ticks floor to microseconds: truncation would turn -1 ns into 0 and place it after the epoch.
  EXPECT_EQ(arrow_ticks_to_micros(-1, ArrowInstantUnit::Nanoseconds), -1);
  EXPECT_EQ(arrow_ticks_to_micros(-1000, ArrowInstantUnit::Nanoseconds), -1);
  EXPECT_EQ(arrow_ticks_to_micros(999, ArrowInstantUnit::Nanoseconds), 0);
  EXPECT_EQ(arrow_ticks_to_micros(2, ArrowInstantUnit::Days), 2 * day);
  // A product too large for 64 bits is held at the maximum and does not wrap to a negative
  // instant.
  EXPECT_EQ(arrow_ticks_to_micros(INT64_MAX / 2, ArrowInstantUnit::Seconds), INT64_MAX);
  // The time zone after the colon does not affect the unit.
  EXPECT_EQ(classify_arrow_instant("tsm:Europe/Paris").unit, ArrowInstantUnit::Milliseconds);
  EXPECT_EQ(classify_arrow_instant("ttu").unit, ArrowInstantUnit::None);
  EXPECT_TRUE(classify_arrow_instant("tdm").date_only);
}

}  // namespace
}  // namespace quarn
