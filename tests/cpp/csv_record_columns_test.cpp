#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/csv/bit_positions.hpp"
#include "core/csv/block_classifier.hpp"
#include "core/csv/record_columns.hpp"
#include "core/csv/record_splitter.hpp"

namespace quarn {
namespace {

TEST(BitPositions, SupportedListStartsWithScalar) {
  const auto variants = supported_bit_positions_kernels();
  ASSERT_FALSE(variants.empty());
  EXPECT_STREQ(variants.front().name, "scalar");
}

// Every variant against a bit-by-bit walk, on words from empty to full, read
// with a stride as from an array of masks, and writing no further than the
// slack past the last offset.
TEST(BitPositions, EveryVariantGivesTheOffsetsOfTheSetBits) {
  std::mt19937_64 rng(17);
  constexpr uint32_t kCanary = 0xDEADBEEF;
  for (int round = 0; round < 2000; ++round) {
    const size_t count = rng() % 40;
    const size_t stride = round % 2 == 0 ? 1 : 5;
    std::vector<uint64_t> words(count * stride + 1);
    for (size_t k = 0; k < count; ++k) {
      uint64_t w = 0;
      switch (rng() % 5) {
        case 0:
          w = 0;
          break;
        case 1:
          w = ~uint64_t{0};
          break;
        case 2:
          w = uint64_t{1} << (rng() % 64);
          break;
        case 3:
          w = rng() & rng() & rng();
          break;
        default:
          w = rng();
          break;
      }
      words[k * stride] = w;
      if (stride > 1) words[k * stride + 1] = ~w;  // must not be read
    }
    std::vector<uint32_t> expected;
    for (size_t k = 0; k < count; ++k) {
      for (uint32_t i = 0; i < 64; ++i) {
        if ((words[k * stride] >> i) & 1) expected.push_back(static_cast<uint32_t>(k * 64 + i));
      }
    }
    for (const BitPositionsVariant& v : supported_bit_positions_kernels()) {
      std::vector<uint32_t> out(expected.size() + 2 * kBitPositionsSlack, kCanary);
      const size_t found = v.kernel(words.data(), stride, count, out.data());
      ASSERT_EQ(found, expected.size()) << v.name << " round " << round;
      ASSERT_EQ(std::vector<uint32_t>(out.begin(), out.begin() + static_cast<long>(found)),
                expected)
          << v.name << " round " << round;
      for (size_t i = found + kBitPositionsSlack; i < out.size(); ++i)
        ASSERT_EQ(out[i], kCanary) << v.name << " wrote past the slack, round " << round;
    }
  }
}

// Cells past the records must be left alone.
constexpr char kUnset[] = "unset";

struct IrregularCall {
  size_t record;
  size_t field_count;
  bool doubled_quote;
  bool operator==(const IrregularCall&) const = default;
};

// One field: plain bytes, or now and then a quoted one with delimiters,
// doubled quotes or an unclosed quote inside, or a stray quote mid-field;
// with `plain_quotes_only`, only quotes that open and close the field.
std::string random_field(std::mt19937& rng, bool quotes, bool plain_quotes_only) {
  static const char plain[] = {'a', 'b', '7', '.', '-', '\r', ' '};
  std::string f(rng() % 4 == 0 ? 0 : rng() % (rng() % 8 == 0 ? 90 : 9), 'x');
  for (char& c : f) c = plain[rng() % std::size(plain)];
  if (!quotes) return f;
  if (plain_quotes_only) return rng() % 4 == 0 ? "\"\"" : "\"" + f + ",\"";
  switch (rng() % 6) {
    case 0:
      return "\"" + f + ",\"";
    case 1:
      return "\"" + f + "\"\"" + f + "\"";
    case 2:
      return "\"" + f;
    case 3:
      return f + "\"" + f;
    case 4:
      return "\"\"";
    default:
      return "\"" + f + "\"";
  }
}

// Cells filed from the delimiter offsets and by the general walk against
// each record cut on its own by split_record (the views compared by address
// and size, so the same bytes of the same buffer), on random blocks: field
// counts around the header's, quotes absent, rare or everywhere, empty
// fields and records, long fields across 64-byte blocks, one column or
// many, quotes of every kind or only plain ones. Every classifier with
// every offsets variant.
TEST(RecordColumns, EveryVariantFilesTheCellsOfEachRecordCutAlone) {
  std::mt19937 rng(23);
  for (int round = 0; round < 600; ++round) {
    const size_t columns = round % 7 == 0 ? 1 : 1 + rng() % 24;
    const size_t records = 1 + rng() % 90;
    const size_t capacity = records + rng() % 4;
    // Quote-free blocks, a quoted record now and then, or quotes throughout,
    // all of them plain in half the rounds.
    const uint32_t quote_odds = round % 3 == 0 ? 0 : round % 3 == 1 ? 60 : 1 + round % 4;
    const bool plain_quotes_only = round % 2 == 0;
    const char delimiter = round % 5 == 0 ? ';' : ',';
    std::string text;
    std::vector<size_t> ends;
    for (size_t r = 0; r < records; ++r) {
      const auto shape = static_cast<uint32_t>(rng() % 20);
      const size_t fields = shape == 0   ? rng() % (columns + 1)
                            : shape == 1 ? columns + 1 + rng() % 3
                                         : columns;
      const bool quoted_record = quote_odds != 0 && rng() % quote_odds == 0;
      for (size_t f = 0; f < fields; ++f) {
        if (f > 0) text += delimiter;
        text += random_field(rng, quoted_record && rng() % 3 == 0, plain_quotes_only);
      }
      ends.push_back(text.size());
    }

    std::vector<FieldView> expected(columns * capacity, FieldView(kUnset));
    std::vector<IrregularCall> expected_calls;
    std::vector<FieldView> fields;
    size_t start = 0;
    for (size_t r = 0; r < records; ++r) {
      const bool doubled =
          split_record_with(classify_blocks_scalar, text.data() + start,
                            static_cast<int64_t>(ends[r] - start), delimiter, '"', fields);
      for (size_t c = 0; c < columns; ++c)
        expected[c * capacity + r] = c < fields.size() ? fields[c] : FieldView();
      if (fields.size() != columns || doubled)
        expected_calls.push_back({r, fields.size(), doubled});
      start = ends[r];
    }

    std::vector<BlockMasks> masks(classified_block_count(text.size()));
    for (const BlockClassifierVariant& classifier : supported_block_classifiers()) {
      classifier.classify(text.data(), text.size(), delimiter, '"', masks.data());
      for (const BitPositionsVariant& positions : supported_bit_positions_kernels()) {
        RecordColumnsScratch scratch;
        std::vector<FieldView> cells(columns * capacity, FieldView(kUnset));
        std::vector<IrregularCall> calls;
        split_records_into_columns(
            text.data(), masks.data(), ends.data(), records, columns, capacity, '"',
            positions.kernel, scratch, cells.data(),
            [&](size_t r, size_t count, bool doubled, FieldView* record_fields) {
              calls.push_back({r, count, doubled});
              for (size_t c = 0; c < columns; ++c)
                ASSERT_EQ(record_fields[c].data(), expected[c * capacity + r].data());
            });
        const std::string label =
            std::string(classifier.name) + "/" + positions.name + " round " + std::to_string(round);
        ASSERT_EQ(calls, expected_calls) << label;
        for (size_t c = 0; c < columns; ++c) {
          for (size_t r = 0; r < capacity; ++r) {
            const FieldView want = expected[c * capacity + r];
            const FieldView got = cells[c * capacity + r];
            ASSERT_TRUE(got.data() == want.data() && got.size() == want.size())
                << label << " cell " << c << "," << r << ": " << ::testing::PrintToString(got)
                << " != " << ::testing::PrintToString(want) << " in "
                << ::testing::PrintToString(text);
          }
        }
      }
    }
  }
}

// Long quoted records of one column each, so that quotes fill most blocks:
// each cell is its field's inner bytes.
TEST(RecordColumns, FilesTheInnerBytesOfOneQuotedColumn) {
  const std::string inner = "a, b, " + std::string(70, 'c');
  const std::string text = "\"" + inner + "\"" + "plain" + "\"" + inner + "\"";
  const size_t ends[] = {inner.size() + 2, inner.size() + 7, text.size()};
  std::vector<BlockMasks> masks(classified_block_count(text.size()));
  classify_blocks_scalar(text.data(), text.size(), ',', '"', masks.data());
  RecordColumnsScratch scratch;
  std::vector<FieldView> cells(3);
  split_records_into_columns(text.data(), masks.data(), ends, 3, 1, 3, '"', bit_positions_scalar,
                             scratch, cells.data(), [](size_t, size_t, bool, FieldView*) {});
  EXPECT_EQ(cells, (std::vector<FieldView>{inner, "plain", inner}));
}

// What irregular() leaves in a record's fields is what gets filed: the
// scanner collapses doubled quotes that way.
TEST(RecordColumns, FilesTheFieldsIrregularRewrote) {
  const std::string text =
      "a,b"
      "c,\"d\"\"e\""
      "f";  // 2 fields, 2 with a pair, 1
  const size_t ends[] = {3, 11, 12};
  std::vector<BlockMasks> masks(classified_block_count(text.size()));
  classify_blocks_scalar(text.data(), text.size(), ',', '"', masks.data());
  static const char kMarker[] = "rewritten";
  RecordColumnsScratch scratch;
  std::vector<FieldView> cells(2 * 3);
  split_records_into_columns(text.data(), masks.data(), ends, 3, 2, 3, '"', bit_positions_scalar,
                             scratch, cells.data(),
                             [](size_t, size_t, bool, FieldView* fields) { fields[1] = kMarker; });
  EXPECT_EQ(cells[0], "a");
  EXPECT_EQ(cells[3], "b");
  EXPECT_EQ(cells[1], "c");
  EXPECT_EQ(cells[4].data(), kMarker);
  EXPECT_EQ(cells[2], "f");
  EXPECT_EQ(cells[5].data(), kMarker);
}

}  // namespace
}  // namespace quarn
