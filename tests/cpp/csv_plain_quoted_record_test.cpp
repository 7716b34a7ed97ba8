#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/csv/block_classifier.hpp"
#include "core/csv/plain_quoted_record.hpp"
#include "core/csv/record_splitter.hpp"

namespace quarn {
namespace {

struct Cut {
  bool plain = false;
  std::vector<FieldView> fields;
};

Cut cut_plain(const std::string& buffer, const std::vector<BlockMasks>& masks, size_t begin,
              size_t end) {
  Cut cut;
  cut.plain = plain_quotes::split_plain_quoted_record(
      buffer.data(), masks.data(), begin, end, '"',
      [&](FieldView field) { cut.fields.push_back(field); });
  return cut;
}

TEST(PlainQuotes, PrefixXorGivesTheParityAtOrBelowEachBit) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 200; ++round) {
    const uint64_t bits = rng() & rng();
    const uint64_t got = plain_quotes::prefix_xor(bits);
    bool odd = false;
    for (int i = 0; i < 64; ++i) {
      odd ^= ((bits >> i) & 1) != 0;
      ASSERT_EQ(((got >> i) & 1) != 0, odd) << bits << " bit " << i;
    }
  }
}

// Which records are taken, and their fields; a record that is not taken is
// left to the general walk.
TEST(PlainQuotes, TakesOnlyRecordsWhoseQuotesOpenAndCloseFields) {
  struct Case {
    std::string record;
    char delimiter;
    std::optional<std::vector<std::string>> fields;  // nullopt: not taken
  };
  const Case cases[] = {
      {"a,\"b,c\",d", ',', std::vector<std::string>{"a", "b,c", "d"}},
      {"\"\",x", ',', std::vector<std::string>{"", "x"}},
      {"\"a\",", ',', std::vector<std::string>{"a", ""}},
      {"plain;fields", ';', std::vector<std::string>{"plain", "fields"}},
      {"\"a\"\"b\",c", ',', std::nullopt},  // a doubled quote
      {"a\"b\",c", ',', std::nullopt},      // opens mid-field
      {"\"a\"b,c", ',', std::nullopt},      // closes mid-field
      {"x,\"abc", ',', std::nullopt},       // left open
      {"x,\"", ',', std::nullopt},          // a lone quote
      {"a\"b", '"', std::nullopt},          // the delimiter is the quote
  };
  for (const Case& c : cases) {
    std::vector<BlockMasks> masks(classified_block_count(c.record.size()));
    classify_blocks_scalar(c.record.data(), c.record.size(), c.delimiter, '"', masks.data());
    const Cut cut = cut_plain(c.record, masks, 0, c.record.size());
    ASSERT_EQ(cut.plain, c.fields.has_value()) << c.record;
    if (!cut.plain) continue;
    EXPECT_EQ(std::vector<std::string>(cut.fields.begin(), cut.fields.end()), *c.fields)
        << c.record;
  }
}

// Random records of bytes from a small alphabet rich in quotes, delimiters,
// CR and LF, set at any offset of a buffer and across 64-byte blocks: every
// record taken must give the walk's views (same address, same size) and no
// doubled quote, under every classifier; a record built of quote-free and
// plainly quoted fields only must be taken.
TEST(PlainQuotes, EveryRecordTakenGivesTheWalksFields) {
  static const char alphabet[] = {'"', '"', ',', ',', ';', '\r', '\n', 'a', 'b'};
  std::mt19937 rng(41);
  size_t taken = 0;
  for (int round = 0; round < 20000; ++round) {
    const char delimiter = round % 7 == 0 ? ';' : round % 97 == 0 ? '"' : ',';
    std::string buffer(rng() % 70, 'z');
    const size_t begin = buffer.size();
    bool built_plain = delimiter != '"';
    const size_t fields = 1 + rng() % 12;
    for (size_t f = 0; f < fields; ++f) {
      if (f > 0) buffer += delimiter;
      const size_t length = rng() % 4 == 0 ? 0 : rng() % (rng() % 6 == 0 ? 150 : 7);
      std::string bytes(length, 'x');
      const bool wrap = rng() % 2 == 0;
      const bool quote_free = rng() % 3 != 0;
      for (char& b : bytes) {
        b = alphabet[rng() % std::size(alphabet)];
        if (quote_free && b == '"') b = 'q';
      }
      if (wrap) bytes = "\"" + bytes + "\"";
      built_plain &= quote_free;
      buffer += bytes;
    }
    if (buffer.size() == begin) buffer += 'e';
    const size_t end = buffer.size();
    buffer.append(rng() % 70, '"');  // must not be read

    std::vector<BlockMasks> masks(classified_block_count(buffer.size()));
    std::vector<FieldView> walked;
    for (const BlockClassifierVariant& classifier : supported_block_classifiers()) {
      classifier.classify(buffer.data(), buffer.size(), delimiter, '"', masks.data());
      walked.clear();
      const bool doubled = split_classified_record(buffer.data(), masks.data(), begin, end, '"',
                                                   [&](FieldView f) { walked.push_back(f); });
      const Cut cut = cut_plain(buffer, masks, begin, end);
      const std::string label = std::string(classifier.name) + " round " + std::to_string(round) +
                                ": " + ::testing::PrintToString(buffer.substr(begin, end - begin));
      if (built_plain) {
        ASSERT_TRUE(cut.plain) << label;
      }
      if (!cut.plain) continue;
      ++taken;
      ASSERT_FALSE(doubled) << label;
      ASSERT_EQ(cut.fields.size(), walked.size()) << label;
      for (size_t f = 0; f < walked.size(); ++f) {
        ASSERT_TRUE(cut.fields[f].data() == walked[f].data() &&
                    cut.fields[f].size() == walked[f].size())
            << label << " field " << f;
      }
    }
  }
  // Not only the built records: quotes fall into place by chance too.
  EXPECT_GT(taken, 20000u);
}

}  // namespace
}  // namespace quarn
