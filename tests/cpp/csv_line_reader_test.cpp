#include "core/csv/line_reader.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/csv/block_classifier.hpp"

#include "tests/cpp/csv_temp_file.hpp"

namespace quarn {
namespace {

using testing_files::TempCsvFile;

std::string repeat(char c, size_t n) {
  return std::string(n, c);
}

std::string repeat_line(const std::string& line, size_t n) {
  std::string out;
  // Reserving the full size avoids regrowing the string while it fills: 7 bytes times 200000 is
  // 1400000 bytes in the block-edge case.
  out.reserve(line.size() * n);
  for (size_t i = 0; i < n; ++i) out += line;
  return out;
}

struct RecordCase {
  const char* label;
  std::string bytes;
  // When true, a CR ends a line by itself and an LF still does too, so CR LF yields an extra empty
  // record. When false, CRs directly before an LF are dropped and a CR elsewhere in the line
  // stays.
  bool lone_cr_line_ends;
  std::vector<std::string> records;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of RecordCase. A
// case is then reported by its label instead of a dump of the object.
void PrintTo(const RecordCase& c, std::ostream* os) {
  *os << c.label;
}

class LineReaderRecords : public ::testing::TestWithParam<RecordCase> {};

// Reads every line from offset 0 and checks both the records and that the
// counted position ends at the file size (it decides where chunks stop).
TEST_P(LineReaderRecords, ReadsEveryLineAsOneRecord) {
  const RecordCase& c = GetParam();
  TempCsvFile file(c.bytes);
  LineReader reader;
  ASSERT_TRUE(open_line_reader(reader, file.path().c_str(), c.lone_cr_line_ends));
  // Holds copies, so the comparison below does not depend on a view outliving the next read_record
  // call.
  std::vector<std::string> got;
  FieldView record;
  while (read_record(reader, record)) got.emplace_back(record);
  // Must stop the test on a mismatch, because the loop below indexes c.records by got.size().
  ASSERT_EQ(got.size(), c.records.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].size(), c.records[i].size()) << "record " << i;
    // Comparing inside EXPECT_TRUE keeps a failure from printing both strings, which can be
    // hundreds of thousands of characters long.
    EXPECT_TRUE(got[i] == c.records[i]) << "record " << i;
  }
  // Bytes cut by a NUL still count: "ab", NUL, "cd\nef\n" gives two records of 2 bytes each, yet
  // the position must end at 9.
  EXPECT_EQ(reader.position, static_cast<int64_t>(c.bytes.size()));
}

// Built from a count and a character, because a std::string made from the literal "\0" would stop
// at the NUL and be empty.
const std::string kNul(1, '\0');

INSTANTIATE_TEST_SUITE_P(
    Cases, LineReaderRecords,
    ::testing::Values(
        RecordCase{"lf", "a,b\nc\n", false, {"a,b", "c"}},
        RecordCase{"crlf_and_stacked_line_ends", "a\r\nb\r\r\n", false, {"a", "b"}},
        RecordCase{"inner_cr_stays", "a\rb\n", false, {"a\rb"}},
        RecordCase{"empty_lines_and_no_final_lf", "a\n\n\r\nb", false, {"a", "", "", "b"}},
        RecordCase{"nul_cuts_short_line", "ab" + kNul + "cd\nef\n", false, {"ab", "ef"}},
        RecordCase{"nul_in_unterminated_last_line", "a\nb" + kNul + "c", false, {"a", "b"}},
        RecordCase{"lone_cr", "a\rb\rc", true, {"a", "b", "c"}},
        RecordCase{"lone_cr_mode_takes_lf_too", "a\r\nb\nc\r", true, {"a", "", "b", "c"}},
        RecordCase{"lone_cr_nul", "a" + kNul + "b\rc\r", true, {"a", "c"}},
        RecordCase{
            "fills_buffer_then_lf", repeat('x', 65535) + "\ny\n", false, {repeat('x', 65535), "y"}},
        RecordCase{"just_below_buffer", repeat('x', 65534) + "\n", false, {repeat('x', 65534)}},
        RecordCase{
            "just_above_buffer", repeat('x', 65536) + "\nz", false, {repeat('x', 65536), "z"}},
        RecordCase{"long_unterminated", repeat('x', 200000), false, {repeat('x', 200000)}},
        RecordCase{"long_crlf",
                   repeat('x', 65534) + "\r\n" + repeat('y', 70000) + "\r\n",
                   false,
                   {repeat('x', 65534), repeat('y', 70000)}},
        // A CR that happens to end a full buffer is inside the line, not a
        // line end: the record goes on.
        RecordCase{"cr_at_buffer_edge",
                   repeat('x', 65534) + "\r" + repeat('z', 10) + "\nq\n",
                   false,
                   {repeat('x', 65534) + "\r" + repeat('z', 10), "q"}},
        RecordCase{"nul_after_first_piece",
                   repeat('x', 66000) + kNul + repeat('y', 4000) + "\nq\n",
                   false,
                   {repeat('x', 66000), "q"}},
        RecordCase{"nul_in_first_piece_of_long_line",
                   repeat('x', 100) + kNul + repeat('y', 100000) + "\nq\n",
                   false,
                   {repeat('x', 100), "q"}},
        RecordCase{
            "long_lone_cr", repeat('x', 70000) + "\r" + "y", true, {repeat('x', 70000), "y"}},
        // The file is read in blocks of kReadBufferBytes: lines that cross a
        // block edge, a CR LF split by one, and lines longer than a block.
        RecordCase{"lines_across_block_edges", repeat_line("abcdef\n", 200000), false,
                   std::vector<std::string>(200000, "abcdef")},
        RecordCase{"crlf_split_by_block_edge",
                   repeat('x', kReadBufferBytes - 1) + "\r\nz\n",
                   false,
                   {repeat('x', kReadBufferBytes - 1), "z"}},
        RecordCase{"longer_than_a_block",
                   repeat('x', 2 * kReadBufferBytes + 5) + "\r\ny\n",
                   false,
                   {repeat('x', 2 * kReadBufferBytes + 5), "y"}},
        RecordCase{"nul_in_line_longer_than_a_block",
                   "ab" + kNul + repeat('y', 2 * kReadBufferBytes) + "\nq",
                   false,
                   {"ab", "q"}},
        RecordCase{"nul_in_second_block_of_long_line",
                   repeat('x', kReadBufferBytes + 7) + kNul + "tail\nq\n",
                   false,
                   {repeat('x', kReadBufferBytes + 7), "q"}}));

struct SkipCase {
  const char* label;
  std::string bytes;
  bool lone_cr_line_ends;
  int64_t start;
  int64_t position;  // where the reader stands afterwards
};

void PrintTo(const SkipCase& c, std::ostream* os) {
  *os << c.label;
}

class LineReaderSkip : public ::testing::TestWithParam<SkipCase> {};

TEST_P(LineReaderSkip, StandsAtFirstLineBeginningAtOrAfterStart) {
  const SkipCase& c = GetParam();
  TempCsvFile file(c.bytes);
  LineReader reader;
  ASSERT_TRUE(open_line_reader(reader, file.path().c_str(), c.lone_cr_line_ends));
  // Running out of lines is not a failure: at_end and no_line_end_left also expect true, with the
  // position at the file size.
  ASSERT_TRUE(skip_to_line_start(reader, c.start));
  EXPECT_EQ(reader.position, c.position);
}

// In "h\nr1\nr2\n" the lines begin at 0, 2 and 5. Start 2 is already a line start and stays, while
// 3 and 4 move on to 5. Offset 0 is the exception: it goes to 2, past the header, although a line
// begins there.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineReaderSkip,
    ::testing::Values(SkipCase{"offset_zero_skips_header", "h\nr1\nr2\n", false, 0, 2},
                      SkipCase{"at_line_start", "h\nr1\nr2\n", false, 2, 2},
                      SkipCase{"inside_line", "h\nr1\nr2\n", false, 3, 5},
                      SkipCase{"on_the_lf", "h\nr1\nr2\n", false, 4, 5},
                      SkipCase{"at_end", "h\nr1\nr2\n", false, 8, 8},
                      SkipCase{"no_line_end_left", "h\nr1", false, 3, 4},
                      SkipCase{"cr_is_no_line_end", "h\r\nr1\rr2\n", false, 4, 9},
                      SkipCase{"lone_cr_header", "h\rr1\rr2", true, 0, 2},
                      SkipCase{"lone_cr_inside_line", "h\rr1\rr2", true, 3, 5},
                      SkipCase{"line_end_in_a_later_block",
                               "h\n" + repeat('x', kReadBufferBytes + 10) + "\nr\n", false, 3,
                               static_cast<int64_t>(kReadBufferBytes) + 13}));

TEST(LineReader, MissingFileDoesNotOpen) {
  LineReader reader;
  EXPECT_FALSE(open_line_reader(reader, "/nonexistent/quarn/none.csv", false));
}

// The records of a file whose quoted fields may hold line breaks, by the
// rules applied one byte at a time: a record ends at the first LF with an
// even number of quote bytes before it since it began, is cut at its first
// NUL and loses its trailing CR and LF bytes; the file's end ends the last
// one. `line_ends` counts every LF, and the file's end after a last record.
std::vector<std::string> reference_quoted_records(const std::string& file, char quote,
                                                  int64_t& line_ends) {
  std::vector<std::string> records;
  std::string record;
  bool inside = false;
  bool cut = false;
  bool pending = false;
  line_ends = 0;
  for (const char c : file) {
    pending = true;
    if (c == quote) inside = !inside;
    if (c == '\n') {
      ++line_ends;
      if (!inside) {
        while (!record.empty() && (record.back() == '\r' || record.back() == '\n')) {
          record.pop_back();
        }
        records.push_back(record);
        record.clear();
        cut = false;
        pending = false;
        continue;
      }
    }
    if (c == '\0') cut = true;
    if (!cut) record.push_back(c);
  }
  if (pending) {
    while (!record.empty() && (record.back() == '\r' || record.back() == '\n')) record.pop_back();
    records.push_back(record);
    ++line_ends;
  }
  return records;
}

// Random files with quoted line breaks read through every block classifier
// variant, against the byte-by-byte rules: quotes opening and closing across
// lines, NULs inside and outside quotes, CRs, an unclosed quote at the end,
// and records longer than the reader's buffer (masks kept from before the
// buffer was read again would show there).
TEST(LineReaderQuoted, EveryVariantMatchesTheRulesOnRandomFiles) {
  std::mt19937 rng(31);
  for (int round = 0; round < 16; ++round) {
    const char quote = round % 4 == 3 ? '\'' : '"';
    const char bytes[] = {'a', ',', quote, '\n', '\r', '\0', '\x80', 'b'};
    std::string file;
    const size_t records = 100 + rng() % 1500;
    for (size_t r = 0; r < records; ++r) {
      // Now and then a record longer than the buffer, some longer than two.
      const size_t length =
          rng() % 300 == 0 ? kReadBufferBytes * (1 + rng() % 2) + rng() % 5000 : rng() % 200;
      const auto odds = static_cast<unsigned>(2 + rng() % 60);
      for (size_t i = 0; i < length; ++i) {
        file.push_back(rng() % odds == 0 ? bytes[2 + rng() % 5] : bytes[rng() % 2 * 7]);
      }
      file.push_back('\n');
    }
    if (rng() % 2 == 0) file.pop_back();
    int64_t want_line_ends = 0;
    const std::vector<std::string> want = reference_quoted_records(file, quote, want_line_ends);
    TempCsvFile path(file);
    for (const BlockClassifierVariant& v : supported_block_classifiers()) {
      LineReader reader;
      ASSERT_TRUE(open_line_reader(reader, path.path().c_str(), false, quote));
      reader.classify_blocks = v.classify;
      std::vector<std::string> got;
      FieldView record;
      while (read_record(reader, record)) got.emplace_back(record);
      ASSERT_EQ(got.size(), want.size()) << v.name << " round " << round;
      for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_TRUE(got[i] == want[i]) << v.name << " round " << round << " record " << i;
      }
      EXPECT_EQ(reader.line_ends, want_line_ends) << v.name << " round " << round;
      EXPECT_EQ(reader.position, static_cast<int64_t>(file.size())) << v.name;
    }
  }
}

// After a seek the buffer holds other bytes at the same offsets: what was
// known about the bytes before must not decide where records end.
TEST(LineReaderQuoted, SeekingForgetsWhatTheBufferHeld) {
  const std::string first = "a,\"x\ny\"\n";
  TempCsvFile file(first + "b,c\nd\n");
  LineReader reader;
  ASSERT_TRUE(open_line_reader(reader, file.path().c_str(), false, '"'));
  FieldView record;
  ASSERT_TRUE(read_record(reader, record));
  EXPECT_EQ(record, "a,\"x\ny\"");
  ASSERT_TRUE(seek_to_record(reader, static_cast<int64_t>(first.size())));
  ASSERT_TRUE(read_record(reader, record));
  EXPECT_EQ(record, "b,c");
  ASSERT_TRUE(seek_to_record(reader, 0));
  ASSERT_TRUE(read_record(reader, record));
  EXPECT_EQ(record, "a,\"x\ny\"");
}

}  // namespace
}  // namespace quarn
