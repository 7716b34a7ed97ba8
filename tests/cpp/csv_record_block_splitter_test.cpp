/*
 * Cuts buffers of lines into records with RecordBlockSplitter and compares the result with a
 * hand-written table, a byte-by-byte reference splitter, the line reader and the splitter itself
 * fed in pieces. In each test split() fills a SplitRecords and returns the number of bytes it used
 * up, and copy_records() turns the views into strings that can be compared. The end_of_input flag
 * decides whether a last line without a line end becomes a record or is left for the next call.
 */
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/csv/block_classifier.hpp"
#include "core/csv/line_reader.hpp"
#include "core/csv/record_block_splitter.hpp"
#include "core/csv/record_splitter.hpp"
#include "csv_reference_splitter.hpp"
#include "csv_temp_file.hpp"

#include "tests/cpp/guarded_page.hpp"

namespace quarn {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Copies each view into a string, so the result stays usable after the same SplitRecords is filled
// again.
Records copy_records(const SplitRecords& split) {
  Records out;
  for (size_t r = 0; r < split.record_count(); ++r) {
    std::vector<std::string> fields;
    for (const FieldView f : split.record(r)) fields.emplace_back(f);
    out.push_back(fields);
  }
  return out;
}

// Cuts lines first and splits fields afterwards, so a quote left open in one line cannot affect
// the next. The line cutting sets consumed.
Records reference_records(const std::string& bytes, char delimiter, char quote, bool lone_cr,
                          bool end_of_input, size_t& consumed) {
  Records out;
  for (const std::string& record : reference::records(bytes, lone_cr, end_of_input, consumed)) {
    out.push_back(reference::split_fields(record, delimiter, quote));
  }
  return out;
}

struct BlockCase {
  const char* label;
  std::string bytes;
  bool lone_cr_line_ends;
  // When false, a last line without a line end is not a record: "a,b\nc,d" then gives one record
  // and 4 bytes consumed, against two records and 7 bytes when true.
  bool end_of_input;
  // Fields as cut from the bytes: the enclosing quotes are gone, but a doubled quote inside stays
  // doubled.
  Records records;
  // Counts the skipped lines and the line ends too, since a caller resumes at this offset.
  size_t consumed;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label for a case
// instead of its raw bytes.
void PrintTo(const BlockCase& c, std::ostream* os) {
  *os << c.label;
}

class RecordBlockSplitterCases : public ::testing::TestWithParam<BlockCase> {};

TEST_P(RecordBlockSplitterCases, EveryVariantCutsLikeTheTable) {
  const BlockCase& c = GetParam();
  // Shared by all variants, so split() has to replace the earlier records; if it appended, the
  // second variant would fail.
  SplitRecords out;
  for (const BlockClassifierVariant& v : supported_block_classifiers()) {
    RecordBlockSplitter splitter(',', '"', c.lone_cr_line_ends, v.classify);
    EXPECT_EQ(splitter.split(c.bytes.data(), c.bytes.size(), c.end_of_input, out), c.consumed)
        << v.name;
    EXPECT_EQ(copy_records(out), c.records) << v.name;
  }
}

// Built by count because a string made from a plain literal would stop at the NUL.
const std::string kNul(1, '\0');

// A NUL cuts the record before trailing CRs are stripped: "a,\r", NUL, "x" becomes "a,\r", then
// "a,", which gives the fields "a" and "". In the last case the opening quote is byte 0 and the 62
// x's are bytes 1 to 62, so the doubled quote takes bytes 63 and 64, one on each side of the block
// edge.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordBlockSplitterCases,
    ::testing::Values(
        BlockCase{"empty", "", false, true, {}, 0},
        BlockCase{"lf", "a,b\nc\n", false, false, {{"a", "b"}, {"c"}}, 6},
        BlockCase{"unfinished_line_left_over", "a,b\nc,d", false, false, {{"a", "b"}}, 4},
        BlockCase{"unfinished_line_at_end_of_input",
                  "a,b\nc,d",
                  false,
                  true,
                  {{"a", "b"}, {"c", "d"}},
                  7},
        BlockCase{"crlf_and_stacked_crs", "a\r\nb\r\r\n", false, false, {{"a"}, {"b"}}, 7},
        BlockCase{"inner_cr_stays", "a\rb,c\n", false, false, {{"a\rb", "c"}}, 6},
        BlockCase{"empty_lines_skipped", "\na\n\n\r\n\rb\n", false, false, {{"a"}, {"\rb"}}, 9},
        BlockCase{"nul_cuts_record", "ab" + kNul + "c,d\ne\n", false, false, {{"ab"}, {"e"}}, 9},
        BlockCase{"nul_then_crs_stripped", "a,\r" + kNul + "x\n", false, false, {{"a", ""}}, 6},
        BlockCase{"nul_first_skips_line", kNul + "a\nb\n", false, false, {{"b"}}, 5},
        BlockCase{"lone_cr", "a\rb\r\nc", true, true, {{"a"}, {"b"}, {"c"}}, 6},
        BlockCase{"lone_cr_left_over", "a\rb", true, false, {{"a"}}, 2},
        // Quotes never span lines: the line end closes the quoted field.
        BlockCase{"quote_does_not_span_lines", "\"a\nb,c\n", false, false, {{"a"}, {"b", "c"}}, 7},
        BlockCase{"quoted_delimiter", "x,\"y,z\"\n", false, false, {{"x", "y,z"}}, 8},
        // Lines across 64-byte blocks, and a doubled quote split by a block
        // edge.
        BlockCase{"long_lines",
                  std::string(70, 'x') + "," + std::string(64, 'y') + "\nz\n",
                  false,
                  false,
                  {{std::string(70, 'x'), std::string(64, 'y')}, {"z"}},
                  138},
        BlockCase{"doubled_quote_across_blocks",
                  "\"" + std::string(62, 'x') + "\"\"y\",z\n",
                  false,
                  false,
                  {{std::string(62, 'x') + "\"\"y", "z"}},
                  70}));

// Random buffers of lines against the byte-by-byte line and field rules, for
// every variant, both with and without more input to follow.
TEST(RecordBlockSplitter, EveryVariantMatchesTheRulesOnRandomBuffers) {
  std::mt19937 rng(5);
  const char alphabet[] = {'a', '1', ',', '"', ',', '\n', '\r', '\0', ';', '\''};
  SplitRecords out;
  for (int round = 0; round < 4000; ++round) {
    const size_t length = round % 10 == 0 ? rng() % 3000 : rng() % 200;
    std::string bytes(length, 'a');
    // Sparse line ends in some rounds, so records also span many blocks.
    const bool sparse = round % 3 == 0;
    for (char& c : bytes) {
      c = alphabet[rng() % std::size(alphabet)];
      // Two of the ten alphabet bytes are line ends and one in sixteen of those is kept, so a line
      // end comes about every 80 bytes, more than a 64-byte block.
      if (sparse && (c == '\n' || c == '\r') && rng() % 16 != 0) c = 'b';
    }
    const bool lone_cr = round % 4 == 0;
    const bool end_of_input = round % 2 == 0;
    // Delimiter and quote change together. All four characters are in the alphabet, so the pair
    // not in use must pass through as ordinary bytes.
    const char delimiter = round % 7 == 0 ? ';' : ',';
    const char quote = round % 7 == 0 ? '\'' : '"';
    size_t expected_consumed = 0;
    const Records expected =
        reference_records(bytes, delimiter, quote, lone_cr, end_of_input, expected_consumed);
    for (const BlockClassifierVariant& v : supported_block_classifiers()) {
      RecordBlockSplitter splitter(delimiter, quote, lone_cr, v.classify);
      const size_t consumed = splitter.split(bytes.data(), bytes.size(), end_of_input, out);
      ASSERT_EQ(consumed, expected_consumed) << v.name << ": " << ::testing::PrintToString(bytes);
      ASSERT_EQ(copy_records(out), expected) << v.name << ": " << ::testing::PrintToString(bytes);
    }
  }
}

// The scanner's own road on a file, the line reader plus split_record with
// empty records skipped, gives the same records as one block split.
TEST(RecordBlockSplitter, AgreesWithTheLineReaderOnFiles) {
  std::mt19937 rng(9);
  const char alphabet[] = {'a', ',', '"', '\n', '\r', '\0', 'b', 'c'};
  SplitRecords out;
  std::vector<FieldView> fields;
  for (int round = 0; round < 60; ++round) {
    std::string bytes(rng() % 5000, 'a');
    for (char& c : bytes) c = alphabet[rng() % std::size(alphabet)];
    const bool lone_cr = round % 2 == 1;
    testing_files::TempCsvFile file(bytes);
    LineReader reader;
    ASSERT_TRUE(open_line_reader(reader, file.path().c_str(), lone_cr));
    Records expected;
    FieldView line;
    while (read_record(reader, line)) {
      // The block splitter drops empty lines itself, while the line reader hands them out.
      if (line.empty()) continue;
      split_record(line.data(), static_cast<int64_t>(line.size()), ',', '"', fields);
      expected.emplace_back(fields.begin(), fields.end());
    }
    // No classifier is passed here, so this runs the constructor's default choice.
    RecordBlockSplitter splitter(',', '"', lone_cr);
    // With end_of_input set the whole buffer is used up, even if its last line has no line end.
    EXPECT_EQ(splitter.split(bytes.data(), bytes.size(), true, out), bytes.size());
    ASSERT_EQ(copy_records(out), expected) << ::testing::PrintToString(bytes);
  }
}

// A scanner feeds a file through a fixed buffer, keeping the unfinished line
// for the next call: the records must not depend on where the pieces end.
TEST(RecordBlockSplitter, PiecewiseSplittingGivesTheSameRecords) {
  std::mt19937 rng(3);
  std::string bytes;
  for (int line = 0; line < 400; ++line) {
    const int fields = 1 + static_cast<int>(rng() % 6);
    for (int f = 0; f < fields; ++f) {
      bytes += (f ? "," : "") + std::string(rng() % 90, static_cast<char>('a' + f));
      // The quoted piece follows the filler, so it opens a field only when the filler is empty;
      // otherwise its quotes stand mid-field.
      if (rng() % 5 == 0) bytes += "\"q,\"\"x\"";
    }
    bytes += rng() % 3 == 0 ? "\r\n" : "\n";
  }
  // Becomes a record only in a call with end_of_input true, so it shows whether the last piece is
  // flagged properly.
  bytes += "tail,no,line,end";
  RecordBlockSplitter splitter(',', '"', false);
  SplitRecords out;
  splitter.split(bytes.data(), bytes.size(), true, out);
  const Records whole = copy_records(out);

  for (const size_t piece : {size_t{97}, size_t{1000}, size_t{4096}}) {
    Records pieces;
    size_t begin = 0;
    size_t window = piece;
    while (begin < bytes.size()) {
      const size_t size = std::min(window, bytes.size() - begin);
      // Set once the window reaches the end of the bytes; that call uses up the rest, which ends
      // the loop.
      const bool last = begin + size == bytes.size();
      const size_t used = splitter.split(bytes.data() + begin, size, last, out);
      const Records got = copy_records(out);
      // A line can reach 583 bytes: six fields of up to 89 filler and 7 quoted bytes, five commas
      // and a CRLF. A window of 97 may thus have to double to 194, 388 and 776 before split() uses
      // anything.
      pieces.insert(pieces.end(), got.begin(), got.end());
      // A line longer than the window: the caller grows its buffer.
      window = used == 0 ? window * 2 : piece;
      // Moves on by the bytes used, not by the window size, so an unfinished line is offered again
      // from its start.
      begin += used;
    }
    EXPECT_EQ(pieces, whole) << "piece " << piece;
  }
}

// The buffer ends exactly where an inaccessible page begins, so a read past
// its end crashes the test instead of going unnoticed.
TEST(RecordBlockSplitter, NoVariantReadsPastTheBuffer) {
  const GuardedPage guarded;
  ASSERT_TRUE(guarded.valid());
  char* const boundary = guarded.end();
  SplitRecords out;
  // Lengths up to 300 cover every remainder modulo 64, so the last block is tried with each
  // possible fill.
  for (size_t length = 1; length <= 300; ++length) {
    char* data = boundary - length;
    for (size_t i = 0; i < length; ++i) data[i] = "ab,\"\n\r"[i % 6];
    size_t consumed = 0;
    // The reference works on its own copy; only the splitter reads the bytes next to the guarded
    // page.
    const Records expected =
        reference_records(std::string(data, length), ',', '"', false, true, consumed);
    for (const BlockClassifierVariant& v : supported_block_classifiers()) {
      RecordBlockSplitter splitter(',', '"', false, v.classify);
      splitter.split(data, length, true, out);
      ASSERT_EQ(copy_records(out), expected) << v.name << " length " << length;
    }
  }
}

}  // namespace
}  // namespace quarn
