#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include <fast_float/fast_float.h>
#include <gtest/gtest.h>

#include "core/csv/plain_decimal.hpp"

#include "tests/cpp/guarded_page.hpp"

namespace quarn {
namespace {

// The form the quick road takes, written out plainly: an optional '-', then
// at most 16 bytes of digits with at most one point, 1 to 15 digits.
bool is_plain_decimal(const std::string& text) {
  const size_t from = !text.empty() && text[0] == '-' ? 1 : 0;
  const size_t bytes = text.size() - from;
  if (bytes == 0 || bytes > 16) return false;
  size_t digits = 0;
  size_t points = 0;
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      ++digits;
    } else if (text[i] == '.') {
      ++points;
    } else {
      return false;
    }
  }
  return points <= 1 && digits >= 1 && digits <= 15;
}

// Takes the form exactly when the text has it, and then gives bit for bit
// the double fast_float gives.
void expect_like_fast_float(const std::string& text) {
  double value = 0.0;
  const bool taken = parse_plain_decimal(text.data(), text.data() + text.size(), value);
  ASSERT_EQ(taken, is_plain_decimal(text)) << ::testing::PrintToString(text);
  if (!taken) return;
  double expected = 0.0;
  const auto result = fast_float::from_chars(text.data(), text.data() + text.size(), expected);
  ASSERT_TRUE(result.ec == std::errc() && result.ptr == text.data() + text.size()) << text;
  ASSERT_EQ(std::bit_cast<uint64_t>(value), std::bit_cast<uint64_t>(expected)) << text;
}

TEST(CsvPlainDecimal, EdgeCases) {
  for (const char* text : {"0",
                           "-0",
                           "-0.0",
                           ".5",
                           "5.",
                           "-.5",
                           ".",
                           "-",
                           "",
                           "-5.",
                           "999999999999999",
                           "9999999999999999",
                           "99999999999999.9",
                           ".999999999999999",
                           "0000000000000001",
                           "000000000000001",
                           "1234567.12345678",
                           "12345678.1234567",
                           "-1234567.1234567",
                           "1.2.3",
                           "1e5",
                           "+1",
                           " 1",
                           "1 ",
                           "--1",
                           "1-",
                           "12345678",
                           "123456789",
                           "0.1",
                           "0.3",
                           "4503599627370497",
                           "450359962737049.7",
                           "9007199254740993",
                           ":",
                           "/",
                           "1/2",
                           "9:0"}) {
    expect_like_fast_float(text);
  }
}

// Random digit strings of every length up to 18 bytes, with a point at every
// place, signs, and bytes next to the digits in the code table ('/', ':')
// or far from them (high bytes, NUL), so that each byte test and the word
// arithmetic around a non-digit are exercised.
TEST(CsvPlainDecimal, MatchesFastFloatOnRandomTexts) {
  std::mt19937_64 rng(17);
  const char odd[] = {'/', ':', '.', '-', 'e', '\0', '\x80', '\xff', ' ', '+', 0x76, '\x89'};
  for (int i = 0; i < 400000; ++i) {
    std::string text(rng() % 19, '0');
    for (char& c : text) c = static_cast<char>('0' + rng() % 10);
    if (!text.empty() && rng() % 4 != 0) text[rng() % text.size()] = '.';
    if (rng() % 3 == 0) text.insert(0, 1, '-');
    if (!text.empty() && rng() % 5 == 0) text[rng() % text.size()] = odd[rng() % std::size(odd)];
    expect_like_fast_float(text);
  }
}

// The padded road loads whole words past the cell: with random bytes there
// (a digit, a point, a sign) it must take exactly the cells the bounded road
// takes, and give the same doubles.
TEST(CsvPlainDecimal, PaddedReadMatchesTheBoundedOne) {
  std::mt19937_64 rng(23);
  const char tail[] = {'0', '9', '.', '-', ',', '\0', '\xff', '5'};
  for (int i = 0; i < 400000; ++i) {
    std::string text(1 + rng() % 18, '0');
    for (char& c : text) c = static_cast<char>('0' + rng() % 10);
    if (rng() % 4 != 0) text[rng() % text.size()] = '.';
    if (rng() % 3 == 0) text[0] = '-';
    if (rng() % 6 == 0) text[rng() % text.size()] = tail[rng() % std::size(tail)];
    std::string buffer = text;
    for (size_t k = 0; k < kPlainDecimalPadding; ++k) buffer += tail[rng() % std::size(tail)];
    double bounded = 0.0;
    double padded = 0.0;
    const bool taken = parse_plain_decimal(text.data(), text.data() + text.size(), bounded);
    ASSERT_EQ(parse_plain_decimal_padded(buffer.data(), text.size(), padded), taken) << text;
    if (taken) {
      ASSERT_EQ(std::bit_cast<uint64_t>(padded), std::bit_cast<uint64_t>(bounded)) << text;
    }
  }
}

// A cell right after an inaccessible page and one right before another: the
// word loads must stay inside the cell.
TEST(CsvPlainDecimal, ReadsOnlyTheCellsBytes) {
  const GuardedPage guarded(/*guard_before=*/true);
  ASSERT_TRUE(guarded.valid());
  char* const first_readable = guarded.begin();
  char* const end_readable = guarded.end();
  const std::string digits = "-123456789.1234567";
  for (size_t n = 1; n <= digits.size(); ++n) {
    for (char* cell : {first_readable, end_readable - n}) {
      std::memcpy(cell, digits.data(), n);
      double value = 0.0;
      EXPECT_EQ(parse_plain_decimal(cell, cell + n, value), is_plain_decimal(digits.substr(0, n)))
          << n;
    }
  }
}

}  // namespace
}  // namespace quarn
