/*
 * Checks the value counters against independent rules: code points against a byte-by-byte count,
 * numbers and texts against hand-worked expectations. Bytes from the serializer then serve as the
 * equality test, so a merge of two partial counts can be compared with a single pass over the same
 * rows. The last test alters such bytes one field at a time and expects the reader to throw
 * std::invalid_argument. Random inputs come from fixed seeds, so a failing round repeats on the
 * next run.
 */
#include "core/stats/value_counts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/stats/byte_codec.hpp"

namespace quarn {
namespace {

// Counts the bytes whose top two bits are not 10, valid UTF-8 or not. The cast to unsigned matters
// where char is signed: 0x80 would be -128, its shift gives -2 instead of 2, and continuation
// bytes would be counted.
int64_t naive_code_points(const std::string& s) {
  int64_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) >> 6) == 2 ? 0 : 1;
  return n;
}

// Picks one to four bytes by the size of cp, with six payload bits in each continuation byte. For
// example 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9. Neither surrogates nor values
// above 0x10FFFF are refused, so the caller must keep them out.
std::string encode_utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

TEST(StatsValueCounts, CodePointsMatchTheBytewiseRuleAtEveryLengthAndOffset) {
  std::mt19937_64 g(1);
  // Random bytes (mostly invalid UTF-8), every length and misalignment.
  std::string buffer(80, '\0');
  for (int round = 0; round < 200; ++round) {
    for (char& c : buffer) c = static_cast<char>(g());
    for (size_t offset = 0; offset < 8; ++offset) {
      for (size_t length = 0; offset + length <= buffer.size(); ++length) {
        const std::string s = buffer.substr(offset, length);
        ASSERT_EQ(count_code_points(buffer.data() + offset, length), naive_code_points(s));
      }
    }
    // The bytes around a text never count: read from a copy framed by
    // continuation bytes, then by plain ones.
    for (const char frame : {'\x80', 'a'}) {
      std::string framed(buffer.size() + 16, frame);
      for (size_t length = 0; length <= buffer.size(); ++length) {
        // Removes and inserts the same number of bytes, so the size stays 96 and at least 8 frame
        // bytes remain on either side, even at length 80.
        framed.replace(8, length, buffer, 0, length);
        ASSERT_EQ(count_code_points(framed.data() + 8, length),
                  naive_code_points(buffer.substr(0, length)))
            << length;
        framed.assign(buffer.size() + 16, frame);
      }
    }
  }
  // Valid UTF-8: the count is the number of encoded code points.
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int64_t code_points = static_cast<int64_t>(g() % 40);
    for (int64_t i = 0; i < code_points; ++i) {
      const char32_t limits[] = {0x80, 0x800, 0x10000, 0x110000};
      // Drawing the limit first makes short encodings common; a single draw below 0x110000 would
      // give ASCII only about once in 8700.
      char32_t cp = static_cast<char32_t>(g() % limits[g() % 4]);
      if (cp >= 0xD800 && cp < 0xE000) cp = 'x';  // no surrogates
      text += encode_utf8(cp);
    }
    ASSERT_EQ(count_code_points(text.data(), text.size()), code_points);
  }
}

TEST(StatsValueCounts, NumbersAndTextsAreCountedByTheirRules) {
  ValueCounts c;
  constexpr double inf = std::numeric_limits<double>::infinity();
  for (const double x :
       {0.0, -0.0, -1.0, 5.0, -1e-310, inf, -inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
    c.add_number(x);
  }
  EXPECT_EQ(c.zeros, 2);
  EXPECT_EQ(c.negatives, 2);  // -1 and the subnormal; not -0.0, not -inf
  EXPECT_EQ(c.positive_infinities, 1);
  EXPECT_EQ(c.negative_infinities, 2);

  struct Case {
    std::string text;
    int64_t chars;
    bool empty, blank;
  };
  const std::vector<Case> cases = {
      {"", 0, true, false},
      {" ", 1, false, true},
      {"\t\r\n\v\f ", 6, false, true},
      {" a ", 3, false, false},
      {"\xc2\xa0", 1, false, false},  // no-break space is not ASCII whitespace
      {"h\xc3\xa9llo w\xc3\xb6rld \xf0\x9f\x98\x80", 13, false, false},
      {"\xff\x80\x80", 1, false, false},  // invalid: one non-continuation byte
  };
  for (const Case& k : cases) {
    ValueCounts one;
    one.add_text(k.text.data(), k.text.size());
    SCOPED_TRACE(k.text);
    // With a single text in a fresh counter, shortest and longest must both equal its length, so a
    // starting value left in either would show.
    EXPECT_EQ(one.min_chars, k.chars);
    EXPECT_EQ(one.max_chars, k.chars);
    EXPECT_EQ(one.empty_texts, k.empty ? 1 : 0);
    EXPECT_EQ(one.blank_texts, k.blank ? 1 : 0);
  }
}

TEST(StatsValueCounts, MergingAnySplitEqualsOnePass) {
  std::mt19937_64 g(5);
  const char* texts[] = {"", " ", "abc", "\xc3\xa9t\xc3\xa9", "a much longer text value"};
  const auto add_row = [&](ValueCounts& c, uint64_t r) {
    if (r % 3 == 0) {
      c.add_text(texts[r % 5], std::strlen(texts[r % 5]));
    } else {
      // The cast to signed comes before the subtraction: r % 7 gives 0 to 6, so the values run
      // from -3 to 3, where unsigned arithmetic would wrap below zero.
      c.add_number(static_cast<double>(static_cast<int64_t>(r % 7) - 3));
    }
  };
  std::vector<uint64_t> rows(1000);
  for (uint64_t& r : rows) r = g();
  ValueCounts whole;
  for (const uint64_t r : rows) add_row(whole, r);
  for (int round = 0; round < 20; ++round) {
    // The cut runs from 0 to 1000 inclusive, so either side may be empty, and an empty side must
    // not disturb the shortest and longest text.
    const size_t cut = g() % (rows.size() + 1);
    ValueCounts left, right;
    for (size_t i = 0; i < rows.size(); ++i) add_row(i < cut ? left : right, rows[i]);
    left.merge_from(right);
    EXPECT_EQ(serialize_value_counts(left), serialize_value_counts(whole)) << cut;
  }
  EXPECT_DOUBLE_EQ(whole.mean_chars(),
                   static_cast<double>(whole.total_chars) / static_cast<double>(whole.texts));
}

TEST(StatsValueCounts, SerialisedCountsReadBackAndMalformedBytesAreRejected) {
  ValueCounts c;
  c.add_number(-2);
  c.add_text("", 0);
  c.add_text("abcd", 4);
  // The baseline holds two texts, one of them empty, with shortest 0, longest 4 and total 4; the
  // bad values below are chosen against these.
  const std::vector<uint8_t> good = serialize_value_counts(c);
  EXPECT_EQ(serialize_value_counts(deserialize_value_counts(good)), good);
  // Fields after the 4-byte header, 8 bytes each, in declaration order.
  const auto with_field = [&](size_t field, int64_t value) {
    std::vector<uint8_t> bytes(good.begin(), good.begin() + 4 + 8 * field);
    ByteWriter(bytes).put_i64(value);
    bytes.insert(bytes.end(), good.begin() + 4 + 8 * (field + 1), good.end());
    return bytes;
  };
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      std::vector<uint8_t>(good.begin(), good.end() - 1),
      with_field(0, -1),  // negative zeros
      with_field(5, 3),   // more empty texts than texts
      // Empty and blank texts whose sum overflows (found by fuzzing).
      with_field(6, INT64_MAX),
      with_field(7, 5),  // shortest above longest
      with_field(9, 9),  // total above 2 * longest
      with_field(8, 1),  // total above 2 * longest, shorter longest
      with_field(7, 1),  // an empty text yet a shortest of 1
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    EXPECT_THROW(deserialize_value_counts(bad[i]), std::invalid_argument) << i;
  }
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  EXPECT_THROW(deserialize_value_counts(trailing), std::invalid_argument);
}

}  // namespace
}  // namespace quarn
