// The short decimal kernels: which cells they take and the doubles they
// give, against fast_float and against each other, on cells laid in a padded
// buffer as the chunk scanner lays them.
#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fast_float/fast_float.h>
#include <gtest/gtest.h>

#include "core/csv/plain_decimal.hpp"
#include "core/csv/short_decimals.hpp"

namespace quarn {
namespace {

// The form written out plainly: an optional '-', then 1 to 8 bytes of
// digits with at most one point and at least one digit.
bool is_short_plain_decimal(const std::string& text) {
  const size_t from = !text.empty() && text[0] == '-' ? 1 : 0;
  const size_t bytes = text.size() - from;
  if (bytes == 0 || bytes > 8) return false;
  size_t digits = 0, points = 0;
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      ++digits;
    } else if (text[i] == '.') {
      ++points;
    } else {
      return false;
    }
  }
  return points <= 1 && digits >= 1;
}

// Cells back to back in one buffer, the bytes between and after them random
// (so a lane that read past its cell would see them), each non-empty cell
// followed by the padding the kernels may read; empty cells have no bytes.
struct CellBuffer {
  std::string bytes;
  std::vector<FieldView> cells;
};

CellBuffer lay_out(const std::vector<std::string>& texts, std::mt19937_64& g) {
  std::vector<size_t> starts;
  CellBuffer out;
  for (const std::string& text : texts) {
    starts.push_back(out.bytes.size());
    out.bytes += text;
    const size_t gap = g() % 3;
    for (size_t i = 0; i < gap; ++i) out.bytes.push_back(static_cast<char>(g()));
  }
  for (size_t i = 0; i < kPlainDecimalPadding; ++i) out.bytes.push_back(static_cast<char>(g()));
  for (size_t k = 0; k < texts.size(); ++k) {
    out.cells.push_back(
        texts[k].empty() ? FieldView() : FieldView(out.bytes.data() + starts[k], texts[k].size()));
  }
  return out;
}

void expect_every_variant_reads(const std::vector<std::string>& texts, std::mt19937_64& g) {
  const CellBuffer buffer = lay_out(texts, g);
  const size_t n = texts.size();
  for (const ShortDecimalVariant& variant : supported_short_decimal_kernels()) {
    std::vector<double> values(n, 0.0);
    std::vector<uint8_t> ok(n, 2);
    variant.kernel(buffer.cells.data(), n, values.data(), ok.data());
    for (size_t k = 0; k < n; ++k) {
      const std::string& text = texts[k];
      ASSERT_EQ(ok[k], is_short_plain_decimal(text) ? 1 : 0)
          << variant.name << " " << ::testing::PrintToString(text);
      if (ok[k] == 0) continue;
      double expected = 0.0;
      fast_float::from_chars(text.data(), text.data() + text.size(), expected);
      ASSERT_EQ(std::bit_cast<uint64_t>(values[k]), std::bit_cast<uint64_t>(expected))
          << variant.name << " " << text;
    }
  }
}

TEST(CsvShortDecimals, EdgeCases) {
  std::mt19937_64 g(3);
  // Eight to a vector step and a tail: each case lands in every lane.
  const std::vector<std::string> cases = {
      "0",        "-0",  "-0.0",     ".5",        "5.",        "-.5",      ".",        "-",
      "",         "-5.", "12345678", "123456789", "-12345678", "1234567.", ".1234567", "99999999",
      "9999.999", "0.1", "0.3",      "1.2.3",     "1e5",       "+1",       " 1",       "1 ",
      "--1",      "1-",  ":",        "/",         "00000000",  "-00000.0", "12.6223",  "-271304",
      "NA",       "1,5", "\x80",     "5\xff",     "12.62230",  "1234.5678"};
  for (size_t shift = 0; shift < 8; ++shift) {
    std::vector<std::string> texts(shift, "7");
    texts.insert(texts.end(), cases.begin(), cases.end());
    expect_every_variant_reads(texts, g);
  }
}

// Random digit strings of up to ten bytes, with points, signs and bytes next
// to the digits in the code table or far from them.
TEST(CsvShortDecimals, EveryVariantMatchesFastFloatOnRandomCells) {
  std::mt19937_64 g(29);
  const char odd[] = {'/', ':', '.', '-', 'e', '\0', '\x80', '\xff', ' ', '+', 0x1E, '\x89'};
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> texts(g() % 70);
    for (std::string& text : texts) {
      text.assign(g() % 11, '0');
      for (char& c : text) c = static_cast<char>('0' + g() % 10);
      if (!text.empty() && g() % 3 != 0) text[g() % text.size()] = '.';
      if (g() % 3 == 0) text.insert(0, 1, '-');
      if (!text.empty() && g() % 6 == 0) text[g() % text.size()] = odd[g() % std::size(odd)];
    }
    expect_every_variant_reads(texts, g);
  }
}

}  // namespace
}  // namespace quarn
