#include "core/stats/leading_zero_cells.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quarn {
namespace {

TEST(LeadingZeroCells, CellsThatAreCodes) {
  // Signs, whitespace before and after, a lone zero, and what follows the
  // zero deciding (a digit, a point, an exponent).
  const std::vector<std::pair<std::string, bool>> cases = {
      {"00501", true}, {"-007", true}, {"+01", true}, {"00", true},    {" 012", true},
      {"\t-05", true}, {"0", false},   {"-0", false}, {"501", false},  {"0.5", false},
      {"0e3", false},  {"10", false},  {" 7", false}, {"- 01", false}, {"+", false},
      {"  0", false},  {"-", false},   {"05 ", true}, {"0/", false},   {"0:", false}};
  for (const auto& [text, want] : cases) {
    // Padded as a block's text is: four bytes readable past any start.
    const std::string padded = text + std::string(4, '\0');
    const FieldView cell(padded.data(), text.size());
    EXPECT_EQ(has_leading_zero(cell), want) << '"' << text << '"';
    for (const auto& variant : supported_leading_zero_cells_kernels()) {
      EXPECT_EQ(variant.kernel(&cell, 1), want ? 1 : 0) << variant.name << " \"" << text << '"';
    }
  }
}

TEST(LeadingZeroCells, EveryVariantCountsAsThePortableOne) {
  // Random cells of the bytes that matter (signs, zeros, digits, blanks,
  // others) in runs of every length around the lanes' width, each cell at
  // its own place in one padded text, with bytes of other cells after it.
  std::mt19937_64 g(71);
  const std::string alphabet = "00000123456789-+ \t.e";
  const auto variants = supported_leading_zero_cells_kernels();
  for (const size_t n : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 100, 1'000}) {
    for (int trial = 0; trial < 20; ++trial) {
      std::string text;
      std::vector<std::pair<size_t, size_t>> spans;
      for (size_t i = 0; i < n; ++i) {
        const size_t length = 1 + g() % 6;
        spans.emplace_back(text.size(), length);
        for (size_t k = 0; k < length; ++k) text += alphabet[g() % alphabet.size()];
      }
      text += std::string(4, '\0');
      std::vector<FieldView> cells;
      int64_t want = 0;
      for (const auto& [at, length] : spans) {
        cells.emplace_back(text.data() + at, length);
        want += has_leading_zero(cells.back()) ? 1 : 0;
      }
      for (const auto& variant : variants) {
        ASSERT_EQ(variant.kernel(cells.data(), n), want) << variant.name << ", " << n << " cells";
      }
    }
  }
}

}  // namespace
}  // namespace quarn
