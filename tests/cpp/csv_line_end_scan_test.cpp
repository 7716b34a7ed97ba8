#include "core/csv/line_end_scan.hpp"

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/csv/line_reader.hpp"
#include "tests/cpp/csv_temp_file.hpp"
#include "tests/cpp/force_scalar_setting.hpp"
#include "tests/cpp/guarded_page.hpp"

namespace quarn {
namespace {

using testing_files::TempCsvFile;

TEST(CsvLineEndScan, SupportedListStartsWithScalar) {
  const auto variants = supported_line_end_scans();
  ASSERT_FALSE(variants.empty());
  EXPECT_STREQ(variants.front().name, "scalar");
  EXPECT_EQ(variants.front().scan, &find_line_end_or_nul_scalar);
}

TEST(CsvLineEndScan, ScalarStopsAtTheFirstLineFeedOrNul) {
  const struct {
    std::string bytes;
    size_t stop;
  } cases[] = {{"", 0},
               {"abc", 3},
               {"ab\ncd\n", 2},
               {std::string("ab\0c\n", 5), 2},
               {"a\r\nb", 2},
               {"\r\r", 2},
               {std::string(200, 'x') + "\n", 200}};
  for (const auto& c : cases) {
    EXPECT_EQ(find_line_end_or_nul_scalar(c.bytes.data(), c.bytes.size()), c.stop);
  }
}

// Every variant against the scalar one on random buffers, each placed so it
// ends right before an unreadable page: a read past the buffer would fault.
TEST(CsvLineEndScan, EveryVariantGivesTheScalarAnswer) {
  const GuardedPage guarded;
  ASSERT_TRUE(guarded.valid());
  const size_t page = guarded.size();
  char* const region = guarded.begin();
  std::mt19937 rng(23);
  // Mostly plain bytes, so stops fall at every distance; high bytes among them.
  const char bytes[] = {'a', 'b', ',', '"', '\r', '\x80', '\xff', '\n', '\0'};
  for (int round = 0; round < 20000; ++round) {
    const size_t length = rng() % 300;
    const auto plain_odds = static_cast<unsigned>(1 + rng() % 200);
    char* data = region + page - length;
    for (size_t i = 0; i < length; ++i) {
      data[i] = rng() % plain_odds != 0 ? bytes[rng() % 7] : bytes[7 + rng() % 2];
    }
    const size_t want = find_line_end_or_nul_scalar(data, length);
    for (const LineEndScanVariant& v : supported_line_end_scans()) {
      ASSERT_EQ(v.scan(data, length), want) << v.name << " length " << length;
    }
  }
}

// The records of a file's lines after its first, by the rules applied one
// byte at a time: a line ends after an LF, is cut at its first NUL, and loses
// its trailing CR and LF bytes.
std::vector<std::string> reference_records(const std::string& file) {
  std::vector<std::string> records;
  std::string line;
  bool cut = false;
  bool header = true;
  auto finish = [&] {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (!header) records.push_back(line);
    header = false;
    line.clear();
    cut = false;
  };
  for (const char c : file) {
    if (c == '\n') {
      finish();
      continue;
    }
    if (c == '\0') cut = true;
    if (!cut) line.push_back(c);
  }
  if (!file.empty() && file.back() != '\n') finish();
  return records;
}

// Random files read through every scan variant, against the byte-by-byte
// rules: NULs anywhere in a line, CRs before and inside line ends, a last
// line without a line end, and lines longer than the reader's buffer.
TEST(CsvLineEndScan, LineReaderWithEveryVariantMatchesTheRulesOnRandomFiles) {
  std::mt19937 rng(5);
  const char bytes[] = {'a', 'b', ',', '"', '\x80', '\r', '\n', '\0'};
  for (int round = 0; round < 12; ++round) {
    std::string file = "h\n";
    const size_t lines = 200 + rng() % 2000;
    for (size_t l = 0; l < lines; ++l) {
      // Now and then a line longer than the buffer, with or without a NUL.
      size_t length = rng() % 400 == 0 ? kReadBufferBytes + rng() % 5000 : rng() % 300;
      const auto special_odds = static_cast<unsigned>(1 + rng() % 100);
      for (size_t i = 0; i < length; ++i) {
        file.push_back(rng() % special_odds == 0 ? bytes[5 + rng() % 3] : bytes[rng() % 5]);
      }
      if (rng() % 4 == 0) file.push_back('\r');
      file.push_back('\n');
    }
    if (rng() % 2 == 0) file += std::string("tail\0x\r", 7);
    const std::vector<std::string> want = reference_records(file);
    TempCsvFile path(file);
    for (const LineEndScanVariant& v : supported_line_end_scans()) {
      LineReader reader;
      ASSERT_TRUE(open_line_reader(reader, path.path().c_str(), false));
      reader.find_line_end_or_nul = v.scan;
      ASSERT_TRUE(skip_to_line_start(reader, 0));
      std::vector<std::string> got;
      FieldView record;
      while (read_record(reader, record)) got.emplace_back(record);
      ASSERT_EQ(got.size(), want.size()) << v.name << " round " << round;
      for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_TRUE(got[i] == want[i]) << v.name << " round " << round << " record " << i;
      }
      EXPECT_EQ(reader.position, static_cast<int64_t>(file.size())) << v.name;
    }
  }
}

// QUARN_FORCE_SCALAR is read when a variant is chosen.
TEST(CsvLineEndScan, ForceScalarEnvironmentChoosesScalar) {
  const testing_env::ForceScalarSetting restored_at_the_end;
  testing_env::ForceScalarSetting::set("1");
  EXPECT_EQ(select_line_end_scan(), &find_line_end_or_nul_scalar);
  testing_env::ForceScalarSetting::set("0");
  EXPECT_EQ(select_line_end_scan(), supported_line_end_scans().back().scan);
}

}  // namespace
}  // namespace quarn
