#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/csv/block_classifier.hpp"
#include "tests/cpp/force_scalar_setting.hpp"
#include "tests/cpp/guarded_page.hpp"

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
  classify_blocks_scalar(block.data(), block.size(), ',', '"', &m);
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
    // Whole blocks and partial last blocks, whose missing bytes must stay
    // clear even when the delimiter or quote is NUL.
    std::string bytes(round % 2 == 0 ? rng() % 300 : 64 * (1 + rng() % 4), 'a');
    const size_t blocks = classified_block_count(bytes.size());
    for (char& c : bytes) c = rng() % 3 == 0 ? static_cast<char>(rng()) : wanted[rng() % 10];
    const char delimiter = round % 4 == 0 ? static_cast<char>(rng()) : wanted[rng() % 10];
    const char quote = round % 5 == 0 ? delimiter : wanted[rng() % 10];
    std::vector<BlockMasks> expected(blocks);
    classify_blocks_scalar(bytes.data(), bytes.size(), delimiter, quote, expected.data());
    for (const BlockClassifierVariant& v : supported_block_classifiers()) {
      std::vector<BlockMasks> got(blocks);
      v.classify(bytes.data(), bytes.size(), delimiter, quote, got.data());
      const size_t tail = bytes.size() % kClassifiedBlockBytes;
      if (tail != 0) {
        const BlockMasks& last = got.back();
        const uint64_t missing = ~uint64_t{0} << tail;
        ASSERT_EQ((last.quote | last.delimiter | last.line_feed | last.carriage_return | last.nul) &
                      missing,
                  0u)
            << v.name << " marked bytes past the end: " << describe(bytes, delimiter, quote);
      }
      for (size_t k = 0; k < blocks; ++k) {
        ASSERT_TRUE(same(got[k], expected[k]))
            << v.name << " block " << k << ": " << describe(bytes, delimiter, quote);
      }
    }
  }
}

// The buffer ends exactly where an inaccessible page begins, so a read past
// its end crashes the test instead of going unnoticed.
TEST(CsvBlockClassifier, NoVariantReadsPastTheBuffer) {
  const GuardedPage guarded;
  ASSERT_TRUE(guarded.valid());
  const size_t page = guarded.size();
  char* const boundary = guarded.end();
  std::memset(guarded.begin(), ',', page);
  BlockMasks masks[4];
  for (size_t length = 0; length <= 200; ++length) {
    for (const BlockClassifierVariant& v : supported_block_classifiers()) {
      v.classify(boundary - length, length, ',', '"', masks);
      if (length > 0) {
        const size_t last = classified_block_count(length) - 1;
        const size_t present = length - last * kClassifiedBlockBytes;
        const uint64_t expected =
            present == kClassifiedBlockBytes ? ~uint64_t{0} : (uint64_t{1} << present) - 1;
        ASSERT_EQ(masks[last].delimiter, expected) << v.name << " length " << length;
      }
    }
  }
}

// QUARN_FORCE_SCALAR is read when a variant is chosen.
TEST(CsvBlockClassifier, ForceScalarEnvironmentChoosesScalar) {
  const testing_env::ForceScalarSetting restored_at_the_end;
  testing_env::ForceScalarSetting::set("1");
  EXPECT_EQ(select_block_classifier(), &classify_blocks_scalar);
  testing_env::ForceScalarSetting::set("0");
  EXPECT_EQ(select_block_classifier(), supported_block_classifiers().back().classify);
}

}  // namespace
}  // namespace quarn
