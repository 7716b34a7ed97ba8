#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/csv/csv_reader.hpp"
#include "core/csv/record_splitter.hpp"
#include "core/csv/scan_kernel.hpp"
#include "csv_reference_splitter.hpp"
#include "csv_temp_file.hpp"

#include "tests/cpp/guarded_page.hpp"

namespace quarn {
namespace {

using testing_files::TempCsvFile;

enum class Splitter { BufferedHeader, StreamHeader, Record };

const char* splitter_name(Splitter s) {
  switch (s) {
    case Splitter::BufferedHeader:
      return "split_buffered_header";
    case Splitter::StreamHeader:
      return "split_stream_header";
    case Splitter::Record:
      return "split_record";
  }
  return "?";
}

std::vector<std::string> run_splitter(Splitter which, const std::string& line, char delimiter,
                                      char quote) {
  CsvOptions options;
  options.delimiter = delimiter;
  options.quote = quote;
  // The header splitters need a reader for its options and store; nothing is
  // opened.
  CsvReader reader("unused.csv", options);
  std::vector<std::string> out;
  if (which == Splitter::StreamHeader) {
    EXPECT_TRUE(reader.split_stream_header(line, out));
    return out;
  }
  std::vector<FieldView> fields = {"stale"};
  if (which == Splitter::BufferedHeader) {
    EXPECT_TRUE(reader.split_buffered_header(FieldView(line), fields));
  } else {
    split_record(line.data(), static_cast<int64_t>(line.size()), delimiter, quote, fields);
  }
  for (const FieldView f : fields) out.emplace_back(f);
  return out;
}

struct SplitCase {
  std::string line;
  Splitter splitter;
  std::vector<std::string> expected;
  char delimiter = ',';
  char quote = '"';
};

void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << splitter_name(c.splitter) << "(" << ::testing::PrintToString(c.line) << ")";
}

class CsvSplitters : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CsvSplitters, SplitsLikeTheTable) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(run_splitter(c.splitter, c.line, c.delimiter, c.quote), c.expected);
}

constexpr Splitter kMap = Splitter::BufferedHeader;
constexpr Splitter kStream = Splitter::StreamHeader;
constexpr Splitter kRecord = Splitter::Record;

// One row per (line, splitter): the three splitters deliberately disagree on
// quotes that are not at a field start, doubled quotes and bytes after a
// closing quote.
INSTANTIATE_TEST_SUITE_P(
    Table, CsvSplitters,
    ::testing::Values(
        SplitCase{"", kMap, {""}}, SplitCase{"", kStream, {""}}, SplitCase{"", kRecord, {""}},
        SplitCase{",", kMap, {"", ""}}, SplitCase{",", kStream, {"", ""}},
        SplitCase{",", kRecord, {"", ""}}, SplitCase{"a,b,", kMap, {"a", "b", ""}},
        SplitCase{"a,b,", kStream, {"a", "b", ""}}, SplitCase{"a,b,", kRecord, {"a", "b", ""}},
        SplitCase{R"(a,"b,c",d)", kMap, {"a", "b,c", "d"}},
        SplitCase{R"(a,"b,c",d)", kStream, {"a", "b,c", "d"}},
        SplitCase{R"(a,"b,c",d)", kRecord, {"a", "b,c", "d"}},
        SplitCase{R"("x""y",z)", kMap, {R"(x"y)", "z"}},
        SplitCase{R"("x""y",z)", kStream, {R"(x"y)", "z"}},
        SplitCase{R"("x""y",z)", kRecord, {R"(x""y)", "z"}}, SplitCase{R"("x"y,z)", kMap, {"x"}},
        SplitCase{R"("x"y,z)", kStream, {"xy", "z"}},
        SplitCase{R"("x"y,z)", kRecord, {R"(x"y)", "z"}},
        SplitCase{R"(ab"cd",e)", kMap, {R"(ab"cd")", "e"}},
        SplitCase{R"(ab"cd",e)", kStream, {"abcd", "e"}},
        SplitCase{R"(ab"cd",e)", kRecord, {"cd", "e"}}, SplitCase{R"("abc)", kMap, {"abc"}},
        SplitCase{R"("abc)", kStream, {"abc"}}, SplitCase{R"("abc)", kRecord, {"abc"}},
        SplitCase{R"("a,b)", kMap, {"a,b"}}, SplitCase{R"("a,b)", kStream, {"a,b"}},
        SplitCase{R"("a,b)", kRecord, {"a,b"}}, SplitCase{R"("a" ,b)", kMap, {"a"}},
        SplitCase{R"("a" ,b)", kStream, {"a ", "b"}},
        SplitCase{R"("a" ,b)", kRecord, {R"(a" )", "b"}}, SplitCase{R"(a""b)", kMap, {R"(a""b)"}},
        SplitCase{R"(a""b)", kStream, {"ab"}}, SplitCase{R"(a""b)", kRecord, {R"("b)"}},
        SplitCase{R"("a" "b",c)", kMap, {"a"}}, SplitCase{R"("a" "b",c)", kStream, {"a b", "c"}},
        SplitCase{R"("a" "b",c)", kRecord, {"b", "c"}},
        // A doubled quote right at the end of the line, and a lone quote.
        SplitCase{R"("a"")", kMap, {R"(a")"}}, SplitCase{R"("a"")", kStream, {R"(a")"}},
        SplitCase{R"("a"")", kRecord, {R"(a")"}}, SplitCase{R"(")", kMap, {""}},
        SplitCase{R"(")", kStream, {""}}, SplitCase{R"(")", kRecord, {""}},
        // A CR inside the line ends an unquoted mapped header field and the
        // header; the other two keep it as an ordinary byte.
        SplitCase{"a\rb,c", kMap, {"a"}}, SplitCase{"a\rb,c", kStream, {"a\rb", "c"}},
        SplitCase{"a\rb,c", kRecord, {"a\rb", "c"}},
        // Other delimiter and quote bytes.
        SplitCase{"a;'b;c';'d''e'", kMap, {"a", "b;c", "d'e"}, ';', '\''},
        SplitCase{"a;'b;c';'d''e'", kStream, {"a", "b;c", "d'e"}, ';', '\''},
        SplitCase{"a;'b;c';'d''e'", kRecord, {"a", "b;c", "d''e"}, ';', '\''},
        SplitCase{"a,\"b\"", kMap, {"a", "\"b\""}, ',', '\''},
        // Long unquoted fields take several steps of the search.
        SplitCase{std::string(37, 'x') + ",\"" + std::string(20, 'y') + "\"," + std::string(9, 'z'),
                  kRecord,
                  {std::string(37, 'x'), std::string(20, 'y'), std::string(9, 'z')}},
        // Lines are looked at in 64-byte blocks: a doubled quote whose second
        // byte opens the next block, and a delimiter that is the first byte
        // of a block.
        SplitCase{"\"" + std::string(62, 'x') + "\"\"y\",z",
                  kRecord,
                  {std::string(62, 'x') + "\"\"y", "z"}},
        SplitCase{std::string(64, 'x') + "," + std::string(64, 'y') + ",",
                  kRecord,
                  {std::string(64, 'x'), std::string(64, 'y'), ""}},
        // Long lines are classified 1 KiB at a time: a doubled quote whose
        // second byte opens the next kibibyte.
        SplitCase{"\"" + std::string(1022, 'x') + "\"\"y\",z",
                  kRecord,
                  {std::string(1022, 'x') + "\"\"y", "z"}}));

TEST(CsvSplitterRecord, NonPositiveLengthIsOneEmptyField) {
  std::vector<FieldView> fields;
  split_record("a,b", -3, ',', '"', fields);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_TRUE(fields[0].empty());
}

TEST(CsvSplitterRecord, ReusesTheCallersStorage) {
  std::vector<FieldView> fields;
  fields.reserve(16);
  const FieldView* storage = fields.data();
  const std::string line = "1,2,3";
  split_record(line.data(), 5, ',', '"', fields);
  split_record(line.data(), 3, ',', '"', fields);
  EXPECT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields.data(), storage);
}

// Every classification variant the processor runs, on random lines, against
// the byte-by-byte rules. A mismatch prints the line; keep any such line as
// a case in the table above.
TEST(CsvSplitterRecord, EveryVariantMatchesByteByByteRulesOnRandomLines) {
  std::mt19937 rng(7);
  const char alphabet[] = {'a', 'b', ',', '"', ' ', '\r', '\n', ';', '\'', '\0'};
  std::vector<FieldView> fields;
  for (int round = 0; round < 20000; ++round) {
    // Mostly short lines, some across several blocks and a few across more
    // than one window of classified blocks.
    const size_t length = round % 97 == 0  ? rng() % 2500
                          : round % 5 == 0 ? rng() % 200
                                           : rng() % 24;
    std::string line(length, 'a');
    for (char& c : line) c = alphabet[rng() % std::size(alphabet)];
    const bool alternative = round % 7 == 0;
    const char delimiter = alternative ? ';' : ',';
    const char quote = alternative ? '\'' : '"';
    bool doubled = false;
    const std::vector<std::string> expected =
        reference::split_fields(line, delimiter, quote, &doubled);

    for (const BlockClassifierVariant& v : supported_block_classifiers()) {
      ASSERT_EQ(split_record_with(v.classify, line.data(), static_cast<int64_t>(line.size()),
                                  delimiter, quote, fields),
                doubled)
          << v.name << ": doubled quote flag of " << ::testing::PrintToString(line);
      std::vector<std::string> got;
      for (const FieldView f : fields) {
        ASSERT_TRUE(f.empty() ||
                    (f.data() >= line.data() && f.data() + f.size() <= line.data() + line.size()))
            << v.name << ": field outside the line";
        got.emplace_back(f);
      }
      ASSERT_EQ(got, expected) << v.name << ": " << ::testing::PrintToString(line);
    }
  }
}

// The line ends exactly where an inaccessible page begins, so a read past
// its end crashes the test instead of going unnoticed.
TEST(CsvSplitterRecord, NoVariantReadsPastTheLine) {
  const GuardedPage guarded;
  ASSERT_TRUE(guarded.valid());
  char* const boundary = guarded.end();
  std::vector<FieldView> fields;
  for (size_t length = 1; length <= 200; ++length) {
    char* line = boundary - length;
    for (size_t i = 0; i < length; ++i) line[i] = i % 3 == 2 ? ',' : '"';
    const std::vector<std::string> expected =
        reference::split_fields(std::string(line, length), ',', '"');
    for (const BlockClassifierVariant& v : supported_block_classifiers()) {
      split_record_with(v.classify, line, static_cast<int64_t>(length), ',', '"', fields);
      ASSERT_EQ(fields.size(), expected.size()) << v.name << " length " << length;
    }
  }
}

TEST(CsvSplitterBufferedHeader, CopiesOnlyFieldsWithDoubledQuotes) {
  CsvReader reader("unused.csv", CsvOptions{});
  const std::string line = R"(plain,"quoted","dou""bled")";
  std::vector<FieldView> fields;
  reader.split_buffered_header(FieldView(line), fields);
  ASSERT_EQ(fields.size(), 3u);
  const auto inside_line = [&](FieldView f) {
    return f.data() >= line.data() && f.data() + f.size() <= line.data() + line.size();
  };
  EXPECT_TRUE(inside_line(fields[0]));
  EXPECT_TRUE(inside_line(fields[1]));
  ASSERT_EQ(reader.unescaped_store.size(), 1u);
  EXPECT_EQ(fields[2].data(), reader.unescaped_store.front().data());
  EXPECT_EQ(fields[2], R"(dou"bled)");
}

struct HeaderLineCase {
  std::string bytes;
  std::string name;     // the first line, one column
  uint64_t header_end;  // just past its line end
};

class CsvHeaderLine : public ::testing::TestWithParam<HeaderLineCase> {};

// Each case is run with every kernel the processor supports, since the search
// for the header's line end goes through the reader's kernel.
TEST_P(CsvHeaderLine, EndsAtTheFirstLineEnd) {
  const HeaderLineCase& c = GetParam();
  TempCsvFile file(c.bytes);
  for (const auto& [name, kernel] : supported_scan_kernels()) {
    CsvReader reader(file.path(), CsvOptions{});
    reader.scan_kernel = kernel;
    ASSERT_TRUE(reader.open());
    EXPECT_EQ(reader.header_names, std::vector<std::string>{c.name}) << name;
    EXPECT_EQ(reader.header_end, c.header_end) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CsvHeaderLine,
    ::testing::Values(HeaderLineCase{"x\r\ny", "x", 3}, HeaderLineCase{"x\n\ry", "x", 2},
                      HeaderLineCase{"x\ry\rz\r", "x", 2}, HeaderLineCase{"x\ny\n", "x", 2},
                      HeaderLineCase{"x\r\r\ny", "x", 2}, HeaderLineCase{"last", "last", 4},
                      HeaderLineCase{std::string(100, 'a') + "\r\n" + std::string(3, 'b'),
                                     std::string(100, 'a'), 102}));

}  // namespace
}  // namespace quarn
