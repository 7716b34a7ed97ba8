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

// Appends a record of 1 to 12 fields of bytes from a small alphabet rich in
// quotes, delimiters, CR and LF, some long enough to cross 64-byte blocks,
// some wrapped in quotes; one field in `odds` keeps the quotes it drew.
// Returns whether every field is quote-free or plainly quoted.
bool append_random_record(std::mt19937& rng, char delimiter, uint32_t odds, std::string& buffer) {
  static const char alphabet[] = {'"', '"', ',', ',', ';', '\r', '\n', 'a', 'b'};
  const size_t begin = buffer.size();
  bool plain = true;
  const size_t fields = 1 + rng() % 12;
  for (size_t f = 0; f < fields; ++f) {
    if (f > 0) buffer += delimiter;
    const size_t length = rng() % 4 == 0 ? 0 : rng() % (rng() % 6 == 0 ? 150 : 7);
    std::string bytes(length, 'x');
    const bool quote_free = rng() % odds != 0;
    for (char& b : bytes) {
      b = alphabet[rng() % std::size(alphabet)];
      if (quote_free && b == '"') b = 'q';
    }
    if (rng() % 2 == 0) bytes = "\"" + bytes + "\"";
    plain &= quote_free;
    buffer += bytes;
  }
  if (buffer.size() == begin) buffer += 'e';
  return plain;
}

// Random records set at any offset of a buffer: every
// record taken must give the walk's views (same address, same size) and no
// doubled quote, under every classifier; a record built of quote-free and
// plainly quoted fields only must be taken.
TEST(PlainQuotes, EveryRecordTakenGivesTheWalksFields) {
  std::mt19937 rng(41);
  size_t taken = 0;
  for (int round = 0; round < 20000; ++round) {
    const char delimiter = round % 7 == 0 ? ';' : round % 97 == 0 ? '"' : ',';
    std::string buffer(rng() % 70, 'z');
    const size_t begin = buffer.size();
    const bool built_plain = append_random_record(rng, delimiter, 3, buffer) && delimiter != '"';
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

// Buffers whose records each pass the per-byte tests of quotes but not as a
// whole, or only just.
TEST(PlainQuotes, BufferFieldEndsNeedEveryRecordClosedAndEveryFieldEnded) {
  struct Case {
    std::vector<std::string> records;
    bool plain;
  };
  const std::string to_63 = std::string(61, 'a') + ",\"\"";  // a quote closes at byte 63
  const Case cases[] = {
      {{"x,\"a", "b\",y"}, false},  // quoting left open across records
      {{"x,\"a\"", "\"b\",y"}, true},
      {{to_63 + "c"}, false},  // the next block's first byte is no field end
      {{to_63 + ",c"}, true},
      {{to_63, "c"}, true},  // nor a delimiter, but a record's start
  };
  for (const Case& c : cases) {
    std::string buffer;
    std::vector<size_t> ends;
    for (const std::string& record : c.records) {
      buffer += record;
      ends.push_back(buffer.size());
    }
    const size_t blocks = classified_block_count(buffer.size());
    std::vector<BlockMasks> masks(blocks);
    classify_blocks_scalar(buffer.data(), buffer.size(), ',', '"', masks.data());
    std::vector<uint64_t> field_ends(blocks);
    EXPECT_EQ(plain_quotes::plain_field_ends(masks.data(), blocks, ends.data(), ends.size(),
                                             field_ends.data()),
              c.plain)
        << ::testing::PrintToString(buffer);
  }
}

// A buffer of random records laid back to back: the field ends are taken
// exactly when every record is, and then cut every record into the walk's
// views, a field that starts with a quote being its inner bytes.
TEST(PlainQuotes, BufferFieldEndsGiveEveryRecordsWalkedFields) {
  std::mt19937 rng(43);
  size_t taken = 0;
  for (int round = 0; round < 5000; ++round) {
    const char delimiter = round % 5 == 0 ? ';' : round % 89 == 0 ? '"' : ',';
    std::string buffer;
    std::vector<size_t> ends;
    const size_t records = 1 + rng() % 8;
    for (size_t r = 0; r < records; ++r) {
      append_random_record(rng, delimiter, round % 2 == 0 ? 40 : 8, buffer);
      ends.push_back(buffer.size());
    }
    const size_t blocks = classified_block_count(buffer.size());
    std::vector<BlockMasks> masks(blocks);
    std::vector<uint64_t> field_ends(blocks);
    for (const BlockClassifierVariant& classifier : supported_block_classifiers()) {
      classifier.classify(buffer.data(), buffer.size(), delimiter, '"', masks.data());
      bool every_record_plain = true;
      for (size_t r = 0; r < records; ++r)
        every_record_plain &= cut_plain(buffer, masks, r == 0 ? 0 : ends[r - 1], ends[r]).plain;
      const bool plain = plain_quotes::plain_field_ends(masks.data(), blocks, ends.data(), records,
                                                        field_ends.data());
      const std::string label = std::string(classifier.name) + " round " + std::to_string(round) +
                                ": " + ::testing::PrintToString(buffer);
      ASSERT_EQ(plain, every_record_plain) << label;
      if (!plain) continue;
      ++taken;
      for (size_t r = 0; r < records; ++r) {
        const size_t begin = r == 0 ? 0 : ends[r - 1];
        std::vector<FieldView> walked;
        split_classified_record(buffer.data(), masks.data(), begin, ends[r], '"',
                                [&](FieldView f) { walked.push_back(f); });
        std::vector<FieldView> cut;
        size_t field_start = begin;
        for (size_t p = begin; p <= ends[r]; ++p) {
          if (p < ends[r] && ((field_ends[p / 64] >> (p % 64)) & 1) == 0) continue;
          FieldView field(buffer.data() + field_start, p - field_start);
          if (!field.empty() && field.front() == '"') field = field.substr(1, field.size() - 2);
          cut.push_back(field);
          field_start = p + 1;
        }
        ASSERT_EQ(cut.size(), walked.size()) << label << " record " << r;
        for (size_t f = 0; f < cut.size(); ++f)
          ASSERT_TRUE(cut[f].data() == walked[f].data() && cut[f].size() == walked[f].size())
              << label << " record " << r << " field " << f;
      }
    }
  }
  EXPECT_GT(taken, 1000u);
}

}  // namespace
}  // namespace quarn
