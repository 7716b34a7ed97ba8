#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/csv/block_classifier.hpp"

namespace quarn {
namespace {

TEST(CsvBlockClassifier, ScalarMarksEachWantedByte) {
  std::string block(64, 'x');
  block[0] = '"';
  block[5] = ',';
  block[6] = ',';
  block[40] = '\n';
  block[41] = '\r';
  block[63] = '\0';
  BlockMasks m;
  classify_blocks_scalar(block.data(), 1, ',', '"', &m);
  EXPECT_EQ(m.quote, uint64_t{1});
  EXPECT_EQ(m.delimiter, uint64_t{3} << 5);
  EXPECT_EQ(m.line_feed, uint64_t{1} << 40);
  EXPECT_EQ(m.carriage_return, uint64_t{1} << 41);
  EXPECT_EQ(m.nul, uint64_t{1} << 63);
}

TEST(CsvBlockClassifier, SupportedListStartsWithScalar) {
  const auto variants = supported_block_classifiers();
  ASSERT_FALSE(variants.empty());
  EXPECT_STREQ(variants.front().name, "scalar");
  EXPECT_EQ(variants.front().classify, &classify_blocks_scalar);
}

std::string describe(const std::string& bytes, char delimiter, char quote) {
  std::ostringstream out;
  out << "delimiter=" << int{delimiter} << " quote=" << int{quote} << " bytes=";
  for (const char c : bytes) out << int{static_cast<unsigned char>(c)} << ' ';
  return out.str();
}

bool same(const BlockMasks& a, const BlockMasks& b) {
  return a.quote == b.quote && a.delimiter == b.delimiter && a.line_feed == b.line_feed &&
         a.carriage_return == b.carriage_return && a.nul == b.nul;
}

// Every variant against the scalar one on random runs of blocks: bytes drawn
// mostly from the wanted ones, high bytes (signed char) among them, and
// delimiter/quote pairs that include equal bytes, NUL and line ends.
TEST(CsvBlockClassifier, EveryVariantGivesTheScalarMasks) {
  std::mt19937 rng(11);
  const char wanted[] = {',', '"', '\n', '\r', '\0', ';', '\'', '\x80', '\xff', 'a'};
  for (int round = 0; round < 3000; ++round) {
    const size_t blocks = 1 + rng() % 5;
    std::string bytes(blocks * kClassifiedBlockBytes, 'a');
    for (char& c : bytes) c = rng() % 3 == 0 ? static_cast<char>(rng()) : wanted[rng() % 10];
    const char delimiter = round % 4 == 0 ? static_cast<char>(rng()) : wanted[rng() % 10];
    const char quote = round % 5 == 0 ? delimiter : wanted[rng() % 10];
    std::vector<BlockMasks> expected(blocks);
    classify_blocks_scalar(bytes.data(), blocks, delimiter, quote, expected.data());
    for (const BlockClassifierVariant& v : supported_block_classifiers()) {
      std::vector<BlockMasks> got(blocks);
      v.classify(bytes.data(), blocks, delimiter, quote, got.data());
      for (size_t k = 0; k < blocks; ++k) {
        ASSERT_TRUE(same(got[k], expected[k]))
            << v.name << " block " << k << ": " << describe(bytes, delimiter, quote);
      }
    }
  }
}

}  // namespace
}  // namespace quarn
