#include "core/stats/frequent_values.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/stats/byte_codec.hpp"
#include "core/stats/column_shape.hpp"
#include "core/stats/distinct_sketch.hpp"
#include "frequent_values_reference.hpp"

namespace quarn {
namespace {

// A value as the test sees it: kind plus text or integer.
struct Value {
  // Set for all rows and decides which of the two fields below add_value reads.
  FrequentKind kind;
  std::string text;
  // For a Number this holds quarters: add_value divides by 4, so -497 is added as -124.25.
  // Dividing by a power of two is exact for these small integers, which lets value_of multiply
  // back without rounding.
  int64_t integer = 0;
  // Makes Value usable as a std::map key, ordered by kind, then text, then integer. The unused
  // field has to stay at its default, or equal values would become separate keys.
  auto operator<=>(const Value&) const = default;
};

// Texts go in from a buffer of exactly their length (none when empty), so
// that the sanitizers catch a key built by reading past a text's bytes.
void add_value(FrequentValues& f, const Value& v) {
  if (v.kind == FrequentKind::Text) {
    const std::vector<char> exact(v.text.begin(), v.text.end());
    f.add_text(exact.empty() ? nullptr : exact.data(), exact.size());
  }
  if (v.kind == FrequentKind::Integer) f.add_integer(v.integer);
  if (v.kind == FrequentKind::Number) f.add_number(static_cast<double>(v.integer) / 4.0);
}

// The value a reported entry stands for, to look it up in the exact counts.
// Texts are made at most 14 bytes long or unique by their first 14 bytes,
// except the long ones, which are looked up by hash.
Value value_of(const FrequentEntry& e, const std::map<uint64_t, std::string>& long_texts) {
  if (e.kind == FrequentKind::Text) {
    // A truncated text holds just its prefix, which several texts may share, so the full text
    // comes from its hash. at() throws if the hash was never registered.
    if (e.truncated()) return {e.kind, long_texts.at(e.hash)};
    return {e.kind, std::string(e.kept, e.kept_size())};
  }
  uint64_t bits;
  // The kept field is a byte array, so the eight value bytes are copied out instead of being read
  // through a cast pointer. An Integer takes these bits as they are; a Number takes them as the
  // bits of a double.
  std::memcpy(&bits, e.kept, 8);
  if (e.kind == FrequentKind::Integer) return {e.kind, "", static_cast<int64_t>(bits)};
  return {e.kind, "", static_cast<int64_t>(std::bit_cast<double>(bits) * 4.0)};
}

// Summaries of random row ranges merged in a random grouping.
FrequentValues summarise_in_random_parts(const std::vector<Value>& rows, size_t parts,
                                         std::mt19937_64& g) {
  // Both ends are always cuts, so parts = 1 yields one range over all rows. Cuts may coincide: 0,
  // 40, 40, 100 gives an empty middle range, and its empty summary is merged like the others. With
  // more than one part, rows must not be empty, because its size is the divisor.
  std::vector<size_t> cuts = {0, rows.size()};
  for (size_t p = 1; p < parts; ++p) cuts.push_back(g() % rows.size());
  std::sort(cuts.begin(), cuts.end());
  std::vector<FrequentValues> pending;
  for (size_t p = 0; p + 1 < cuts.size(); ++p) {
    FrequentValues f;
    for (size_t i = cuts[p]; i < cuts[p + 1]; ++i) add_value(f, rows[i]);
    pending.push_back(std::move(f));
  }
  while (pending.size() > 1) {
    const size_t a = g() % pending.size();
    // Draws b from the positions other than a by stepping over a. With three pending and a = 1, a
    // draw of 0 stays 0 and a draw of 1 becomes 2, so a summary is never merged with itself here.
    size_t b = g() % (pending.size() - 1);
    b += b >= a ? 1 : 0;
    pending[a].merge_from(pending[b]);
    // Erasing b can shift the position of a, which does no harm because both are drawn afresh in
    // the next round.
    pending.erase(pending.begin() + static_cast<long>(b));
  }
  return pending[0];
}

TEST(StatsFrequentValues, CountsAreExactUpToCapacityInAnyMergeGrouping) {
  std::mt19937_64 g(7);
  std::vector<Value> distinct;
  std::map<uint64_t, std::string> long_texts;
  // Fills the summary to exactly its capacity, the largest number of distinct values that must
  // still be counted without error. The four forms take turns by i, so no value repeats.
  for (size_t i = 0; distinct.size() < kFrequentCapacity; ++i) {
    switch (i % 4) {
      case 0:
        distinct.push_back({FrequentKind::Text, "t" + std::to_string(i)});
        break;
      case 1: {  // long texts that share their kept prefix
        // The first 14 bytes, "a shared long ", are the same in these texts, so their kept bytes
        // match and the hash alone tells them apart.
        const std::string text = "a shared long prefix, then " + std::to_string(i);
        long_texts[hash_text(text.data(), text.size())] = text;
        distinct.push_back({FrequentKind::Text, text});
        break;
      }
      case 2:
        distinct.push_back({FrequentKind::Integer, "", static_cast<int64_t>(i) - 500});
        break;
      default:
        distinct.push_back({FrequentKind::Number, "", static_cast<int64_t>(i) - 500});
    }
  }
  std::vector<Value> rows;
  std::map<Value, int64_t> exact;
  for (const Value& v : distinct) {
    // Between 1 and 40 copies, so counts may tie.
    const int64_t copies = 1 + static_cast<int64_t>(g() % 40);
    exact[v] = copies;
    rows.insert(rows.end(), static_cast<size_t>(copies), v);
  }
  std::shuffle(rows.begin(), rows.end(), g);
  for (const size_t parts : {1, 3, 17}) {
    SCOPED_TRACE(parts);
    const FrequentValues f = summarise_in_random_parts(rows, parts, g);
    EXPECT_TRUE(f.exact());
    EXPECT_EQ(f.total, static_cast<int64_t>(rows.size()));
    ASSERT_EQ(f.entries.size(), exact.size());
    // at() throws on an entry that stands for no added value, so an invented entry fails the test
    // as well as a wrong count.
    for (const FrequentEntry& e : f.entries) EXPECT_EQ(e.count, exact.at(value_of(e, long_texts)));

    std::vector<int64_t> largest;
    for (const auto& [value, count] : exact) largest.push_back(count);
    // Sorting through reverse iterators puts the largest count first. The comparison below checks
    // counts and not values, since tied values may come in an order this list does not know.
    std::sort(largest.rbegin(), largest.rend());
    const std::vector<FrequentValue> top = top_frequent_values(f);
    ASSERT_EQ(top.size(), kFrequentTopCount);
    for (size_t i = 0; i < top.size(); ++i) {
      EXPECT_EQ(top[i].count, largest[i]);
      EXPECT_EQ(top[i].error, 0);
      EXPECT_DOUBLE_EQ(top[i].share,
                       static_cast<double>(largest[i]) / static_cast<double>(rows.size()));
    }
  }
}

TEST(StatsFrequentValues, ZipfCountsStayWithinTheReportedBound) {
  // Zipf(1.1) over 200,000 integers: far more distinct values than counters.
  constexpr size_t kDistinct = 200'000, kRows = 1'000'000;
  // Running sums of the weights, not normalised: the first is 1 and the second about 1.47. A draw
  // of 1.2 from the range up to sum therefore lands on id 1. The last element equals sum, so
  // lower_bound always finds a position.
  std::vector<double> cumulative(kDistinct);
  double sum = 0;
  for (size_t i = 0; i < kDistinct; ++i)
    cumulative[i] = sum += std::pow(static_cast<double>(i) + 1.0, -1.1);
  std::mt19937_64 g(3);
  std::vector<Value> rows(kRows);
  std::map<int64_t, int64_t> exact;
  for (Value& v : rows) {
    const double u = std::uniform_real_distribution<>(0, sum)(g);
    const auto id = static_cast<int64_t>(std::lower_bound(cumulative.begin(), cumulative.end(), u) -
                                         cumulative.begin());
    v = {FrequentKind::Integer, "", id};
    ++exact[id];
  }
  for (const size_t parts : {1, 8}) {
    SCOPED_TRACE(parts);
    const FrequentValues f = summarise_in_random_parts(rows, parts, g);
    EXPECT_FALSE(f.exact());
    // The limit depends on the row count and the capacity but not on parts, so merging eight
    // summaries may not loosen the bound beyond what a single pass is allowed.
    EXPECT_LE(f.error_bound, 4 * static_cast<int64_t>(kRows) / (3 * kFrequentCapacity));
    std::map<int64_t, int64_t> kept;
    for (const FrequentEntry& e : f.entries) {
      // The empty map is enough because these entries are integers, and value_of consults it for
      // truncated texts alone.
      const int64_t id = value_of(e, {}).integer;
      kept[id] = e.count;
      // Counts may fall short but never overshoot, and the shortfall is at most error_bound. With
      // a bound of 100, a reported 950 means a true count from 950 to 1050.
      EXPECT_LE(e.count, exact.at(id));
      EXPECT_GE(e.count + f.error_bound, exact.at(id));
    }
    // Every value more frequent than the bound must still be counted.
    for (const auto& [id, count] : exact) {
      // A value without an entry counts as 0, and 0 plus the bound must still reach its true
      // count. With a bound of 100, a value seen 101 times cannot be missing.
      if (count > f.error_bound) {
        EXPECT_TRUE(kept.count(id)) << id;
      }
    }
    const std::vector<FrequentValue> top = top_frequent_values(f);
    // Id 0 has weight 1 against about 0.47 for id 1, so it must lead the ranking.
    EXPECT_EQ(top[0].integer, 0);
    for (const FrequentValue& v : top) {
      EXPECT_EQ(v.error, f.error_bound);
      EXPECT_LE(v.count, exact.at(v.integer));
      EXPECT_GE(v.count + v.error, exact.at(v.integer));
    }
  }
}

TEST(StatsFrequentValues, KeysSeparateKindsAndFoldSignedZero) {
  FrequentValues f;
  // Same length and same first 14 bytes; the difference lies in the last byte, beyond what an
  // entry keeps.
  const std::string long_a(40, 'x'), long_b = std::string(39, 'x') + "y";
  f.add_text(long_a.data(), long_a.size());
  f.add_text(long_b.data(), long_b.size());
  f.add_text(long_a.data(), long_a.size());
  f.add_text("1", 1);
  f.add_text(nullptr, 0);  // an empty cell may come without a buffer
  f.add_integer(1);
  f.add_number(1.0);
  f.add_number(0.0);
  f.add_number(-0.0);
  f.add_number(std::numeric_limits<double>::quiet_NaN());
  f.add_number(-std::numeric_limits<double>::infinity());
  // Eleven values were added, and the NaN is left out of the total as well as of the entries.
  EXPECT_EQ(f.total, 10);
  const std::vector<FrequentValue> top = top_frequent_values(f);
  ASSERT_EQ(top.size(), 8u);
  // Ties come text first, then numbers, then integers.
  EXPECT_EQ(top[0].text, std::string(14, 'x'));
  EXPECT_TRUE(top[0].text_truncated);
  EXPECT_EQ(top[0].count, 2);
  EXPECT_EQ(top[1].kind, FrequentKind::Number);
  EXPECT_EQ(top[1].number, 0.0);
  EXPECT_FALSE(std::signbit(top[1].number));
  EXPECT_EQ(top[1].count, 2);
  // Counts the entries seen exactly once. Numbers and integers have an empty text, so for them the
  // kind alone selects.
  const auto find = [&](FrequentKind kind, const std::string& text) {
    return std::count_if(top.begin(), top.end(), [&](const FrequentValue& v) {
      return v.kind == kind && v.text == text && v.count == 1;
    });
  };
  EXPECT_EQ(find(FrequentKind::Text, std::string(14, 'x')), 1);  // the other long text
  EXPECT_EQ(find(FrequentKind::Text, "1"), 1);
  EXPECT_EQ(find(FrequentKind::Text, ""), 1);
  EXPECT_EQ(find(FrequentKind::Integer, ""), 1);
  // Zero is not among them, because 0.0 and -0.0 share one entry with count 2.
  EXPECT_EQ(find(FrequentKind::Number, ""), 2);  // 1.0 and -inf
}

TEST(StatsFrequentValues, TiedNumbersComeInValueOrder) {
  // Their stored bytes would put 256 before 3 and every negative last.
  FrequentValues f;
  constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
  for (const int64_t x : {int64_t{300}, int64_t{-1}, int64_t{256}, int64_t{3}, kLowest, int64_t{0}})
    f.add_integer(x);
  const double inf = std::numeric_limits<double>::infinity();
  for (const double x : {2.5, -0.5, 1e300, -inf, 0.25}) f.add_number(x);
  std::vector<int64_t> integers;
  std::vector<double> numbers;
  for (const FrequentValue& v : top_frequent_values(f, 20)) {
    if (v.kind == FrequentKind::Integer) integers.push_back(v.integer);
    if (v.kind == FrequentKind::Number) numbers.push_back(v.number);
  }
  EXPECT_EQ(integers, (std::vector<int64_t>{kLowest, -1, 0, 3, 256, 300}));
  EXPECT_EQ(numbers, (std::vector<double>{-inf, -0.5, 0.25, 2.5, 1e300}));
}

TEST(StatsFrequentValues, SerialisedSummaryReadsBackAndMalformedBytesAreRejected) {
  FrequentValues f;
  // Multiples of 3 give i % 1500 and so come twice, as 3 does from i = 3 and i = 1503. Together
  // with the other rows this makes 2000 distinct integers, enough to push the summary past exact
  // counting.
  for (int i = 0; i < 3000; ++i) f.add_integer(i % 1500 + (i % 3 == 0 ? 0 : i));
  f.add_text("abc", 3);
  f.add_number(2.5);
  const std::string long_text(30, 'z');
  f.add_text(long_text.data(), long_text.size());
  ASSERT_FALSE(f.exact());
  const std::vector<uint8_t> good = serialize_frequent_values(f);
  FrequentValues copy = deserialize_frequent_values(good);
  EXPECT_EQ(serialize_frequent_values(copy), good);
  copy.add_text("abc", 3);  // the index must be live after reading
  f.add_text("abc", 3);
  EXPECT_EQ(serialize_frequent_values(copy), serialize_frequent_values(f));
  EXPECT_EQ(serialize_frequent_values(deserialize_frequent_values(serialize_frequent_values({}))),
            serialize_frequent_values({}));

  // Header: magic, capacity, kept bytes (u32 each), total, bound (i64), size
  // (u32); then per entry hash (u64), count (i64), kind, kept length, bytes.
  const size_t first = 32;
  // A text entry with 14 kept bytes takes 32 bytes, while an integer entry takes 8 + 8 + 1 + 1 + 8
  // = 26. Offsets 16 and 17 within an entry are its kind and kept length.
  const size_t last = good.size() - (8 + 8 + 1 + 1 + 14);  // the long text
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> corrupt;
  };
  // Fields are little-endian. Byte 27 is the top byte of the bound, so 0x7f lifts it far above the
  // total, and 0x10 in byte 29 makes the size at least 4096. In the last entry 0x80 marks a
  // truncated text, and 13 contradicts the 14 bytes such a text must keep.
  const std::vector<Case> cases = {
      {"magic", [](auto& b) { b[1] ^= 1; }},
      {"capacity", [](auto& b) { b[4] ^= 1; }},
      {"kept bytes", [](auto& b) { b[8] ^= 1; }},
      {"bound above total", [](auto& b) { b[27] = 0x7f; }},
      {"size above capacity", [](auto& b) { b[29] = 0x10; }},
      {"hash", [&](auto& b) { b[first] ^= 1; }},
      {"zero count", [&](auto& b) { std::fill_n(b.begin() + first + 8, 8, 0); }},
      {"kind", [&](auto& b) { b[first + 16] = 9; }},
      {"number width", [&](auto& b) { b[first + 17] = 7; }},
      {"truncated text hash is unchecked but its length is",
       [&](auto& b) { b[last + 17] = 0x80 | 13; }},
      {"duplicate",
       [&](auto& b) {
         // Overwrites the second entry with the first. Both are 26 bytes long, so the layout and
         // the size field still hold and the repeated key is the reason for rejection.
         std::copy(b.begin() + first, b.begin() + first + 26, b.begin() + first + 26);
       }},
      {"trailing byte", [](auto& b) { b.push_back(0); }},
  };
  for (const Case& c : cases) {
    // Starts from the good bytes each time, so one case cannot be rejected for the damage of
    // another.
    std::vector<uint8_t> bad = good;
    c.corrupt(bad);
    EXPECT_THROW(deserialize_frequent_values(bad), std::invalid_argument) << c.name;
  }
  // Tries the prefixes of 0, 11, 22 and so on bytes. As 11 and 26 share no factor, the cut moves
  // through the different fields of the integer entries.
  for (size_t length = 0; length < good.size(); length += 11) {
    EXPECT_THROW(deserialize_frequent_values(std::span(good.data(), length)), std::invalid_argument)
        << length;
  }
}

// Value streams for the comparison with the reference: new values only (a
// purge empties the table), wide integers that repeat a little (purges of
// small counts, by the histogram), a heavy head over a long tail (counts
// spread too far for the histogram: the selection), and texts, numbers and
// integers mixed, with the same bits under different kinds, texts of
// every length up to past the kept bytes, sharing prefixes, and new long
// texts and integers taking turns in the same counters' storage, and texts
// that are all new.
std::vector<Value> reference_rows(int kind, size_t size, std::mt19937_64& g) {
  std::vector<Value> rows(size);
  for (size_t i = 0; i < size; ++i) {
    const auto n = static_cast<int64_t>(g() % 1'000'000);
    switch (kind) {
      case 0:
        rows[i] = {FrequentKind::Integer, "", static_cast<int64_t>(i) - 5'000};
        break;
      case 1:
        rows[i] = {FrequentKind::Integer, "", static_cast<int64_t>(g() % 20'000)};
        break;
      case 2:
        rows[i] = {FrequentKind::Integer, "", g() % 3 == 0 ? n % 7 : n};
        break;
      case 3: {
        const std::string text = std::to_string(n % 500) + "-abcdefghijklmnopqr";
        rows[i] = {FrequentKind::Text, text.substr(0, g() % 21)};
        break;
      }
      case 5:
        // New long texts and repeating integers by turns: purged texts
        // leave their bytes in the storage that integers' counters then
        // take, and merges must still find those integers by their keys.
        rows[i] = g() % 2 == 0 ? Value{FrequentKind::Text, "text number " + std::to_string(n)}
                               : Value{FrequentKind::Integer, "", n % 3'000};
        break;
      case 6:
        // Ids: every text new, of lengths on both sides of the kept bytes,
        // so that each purge drops the whole table.
        rows[i] = {FrequentKind::Text, std::to_string(i) + std::string(g() % 24, 'x')};
        break;
      default: {
        const auto kinds =
            std::array{FrequentKind::Integer, FrequentKind::Number, FrequentKind::Text};
        const FrequentKind k = kinds[g() % 3];
        rows[i] = {k, k == FrequentKind::Text ? "t" + std::to_string(n % 3'000) : "", n % 3'000};
        break;
      }
    }
  }
  return rows;
}

void add_reference_value(FrequentValues& f, const Value& v) {
  if (v.kind == FrequentKind::Text) reference::add_text(f, v.text.data(), v.text.size());
  if (v.kind == FrequentKind::Integer) reference::add_integer(f, v.integer);
  if (v.kind == FrequentKind::Number)
    reference::add_number(f, static_cast<double>(v.integer) / 4.0);
}

TEST(StatsFrequentValues, BuildsTheSameTablesAsTheReference) {
  // Whole streams, and parts of random sizes merged in order and then added
  // to: the same counters in the same order, the same bound, the same bytes.
  std::mt19937_64 g(515);
  for (int kind = 0; kind < 7; ++kind) {
    for (const size_t size : {1'000, 1'025, 3'000, 60'000}) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", " + std::to_string(size) + " values");
      const std::vector<Value> rows = reference_rows(kind, size, g);
      FrequentValues whole, whole_reference;
      for (const Value& v : rows) {
        add_value(whole, v);
        add_reference_value(whole_reference, v);
      }
      EXPECT_EQ(serialize_frequent_values(whole), serialize_frequent_values(whole_reference));
      if (size > 2 * kFrequentCapacity) {
        EXPECT_FALSE(whole.exact());
      }

      FrequentValues merged, merged_reference;
      size_t begin = 0;
      while (begin < size) {
        const size_t end = std::min(size, begin + 1 + static_cast<size_t>(g() % (size / 3 + 1)));
        FrequentValues part, part_reference;
        for (size_t i = begin; i < end; ++i) {
          add_value(part, rows[i]);
          add_reference_value(part_reference, rows[i]);
        }
        merged.merge_from(part);
        reference::merge(merged_reference, part_reference);
        begin = end;
      }
      for (size_t i = 0; i < std::min<size_t>(size, 3'000); ++i) {
        add_value(merged, rows[i]);
        add_reference_value(merged_reference, rows[i]);
      }
      EXPECT_EQ(serialize_frequent_values(merged), serialize_frequent_values(merged_reference));
    }
  }
}

TEST(StatsFrequentValues, AddsBlocksOfIntegersAsOneByOne) {
  // Integers by the block against add_integer one at a time: from an empty
  // table, across growth and every kind of purge (all new, mostly ones,
  // counts spread wide), and into tables whose storage holds exactly their
  // counters (copies, merges), which must grow before the next new value.
  std::mt19937_64 g(77);
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    const std::vector<Value> rows = reference_rows(kind, 40'000, g);
    std::vector<double> xs(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) xs[i] = static_cast<double>(rows[i].integer);
    FrequentValues one_by_one, by_block;
    for (size_t begin = 0; begin < xs.size();) {
      const size_t block = std::min(xs.size() - begin, static_cast<size_t>(g() % 700));
      for (size_t i = begin; i < begin + block; ++i) {
        one_by_one.add_integer(static_cast<int64_t>(xs[i]));
      }
      by_block.add_integers(xs.data() + begin, block);
      ASSERT_EQ(serialize_frequent_values(by_block), serialize_frequent_values(one_by_one))
          << "after " << begin + block << " values";
      if (g() % 8 == 0) {
        by_block = FrequentValues(by_block);
      } else if (g() % 8 == 0) {
        FrequentValues merged;
        merged.merge_from(by_block);
        by_block = merged;
      }
      begin += block;
    }
  }
}

TEST(StatsFrequentValues, AddsStretchesOfNumbersAsOneByOne) {
  // Integers, fractions, NaN, infinities and both zeros by the stretch
  // against add_integer and add_number one at a time, each stretch ending
  // after the first value that is not an integer and leaves the table
  // inexact: from an empty table, through growth and purges set off by
  // either kind, on columns of few values (exact) and of many (purges), and
  // on past every stop, where the table stays inexact.
  std::mt19937_64 g(83);
  const auto integral = [](double x) { return is_exact_integer(x); };
  for (const uint64_t spread : {50u, 3'000u, 1'000'000u}) {
    for (const uint64_t fraction_share : {0u, 2u, 50u}) {
      SCOPED_TRACE("spread " + std::to_string(spread) + ", fractions 1 in " +
                   std::to_string(fraction_share));
      std::vector<double> xs(30'000);
      for (double& x : xs) {
        const auto v = static_cast<double>(static_cast<int64_t>(g() % spread) -
                                           static_cast<int64_t>(spread / 2));
        const uint64_t pick = g() % 1000;
        if (pick == 0) {
          x = std::numeric_limits<double>::quiet_NaN();
        } else if (pick == 1) {
          x = g() % 2 == 0 ? std::numeric_limits<double>::infinity()
                           : -std::numeric_limits<double>::infinity();
        } else if (pick == 2) {
          x = -0.0;
        } else if (fraction_share != 0 && g() % fraction_share == 0) {
          x = v + 0.25;
        } else {
          x = v;
        }
      }
      FrequentValues one_by_one, by_stretch;
      size_t begin = 0;
      while (begin < xs.size()) {
        const size_t n = std::min(xs.size() - begin, static_cast<size_t>(1 + g() % 700));
        size_t want = n;
        for (size_t i = 0; i < n; ++i) {
          const double x = xs[begin + i];
          if (is_exact_integer(x)) {
            one_by_one.add_integer(static_cast<int64_t>(x));
            continue;
          }
          one_by_one.add_number(x);
          if (!one_by_one.exact()) {
            want = i + 1;
            break;
          }
        }
        ASSERT_EQ(by_stretch.add_numbers_until_inexact(xs.data() + begin, n, integral), want);
        ASSERT_EQ(serialize_frequent_values(by_stretch), serialize_frequent_values(one_by_one))
            << "after " << begin + want << " values";
        begin += want;
      }
      // The columns of many values went through purges.
      EXPECT_EQ(by_stretch.exact(), spread < kFrequentCapacity);
    }
  }
}

TEST(StatsFrequentValues, ColumnsTakenInTurnByShortRunsBuildTheSameTables) {
  // Columns fed in turn, a short run each, as a file of many columns feeds
  // them: the runs' probes fetch the tables' lines ahead, and must leave
  // the same tables as one value at a time. Integers by the block and
  // numbers by the stretch; tables of a few hundred values (exact) and of
  // many (purges within a run); runs of every length up to past a chunk of
  // hashes, so that purges, growth and chunk ends fall at every distance
  // from a run's end; NaN, infinities and both zeros among the numbers.
  std::mt19937_64 g(97);
  const auto integral = [](double x) { return is_exact_integer(x); };
  constexpr size_t kColumns = 3;
  constexpr size_t kValues = 12'000;
  for (const bool fractions : {false, true}) {
    for (const uint64_t spread : {300u, 20'000u}) {
      SCOPED_TRACE(std::string(fractions ? "numbers" : "integers") + " over " +
                   std::to_string(spread));
      std::array<std::vector<double>, kColumns> xs;
      for (std::vector<double>& column : xs) {
        column.resize(kValues);
        for (double& x : column) {
          const auto v = static_cast<double>(g() % spread);
          const uint64_t pick = g() % 200;
          if (!fractions || pick >= 8) {
            x = v;
          } else if (pick < 2) {
            x = std::numeric_limits<double>::quiet_NaN();
          } else if (pick < 4) {
            x = pick == 2 ? std::numeric_limits<double>::infinity() : -0.0;
          } else {
            x = v + 0.5;
          }
        }
      }
      std::array<FrequentValues, kColumns> one_by_one, by_run;
      std::array<size_t, kColumns> done{};
      for (size_t turn = 0; done != std::array<size_t, kColumns>{kValues, kValues, kValues};
           ++turn) {
        const size_t c = turn % kColumns;
        const size_t n = std::min(kValues - done[c], static_cast<size_t>(1 + g() % 1'100));
        const double* run = xs[c].data() + done[c];
        size_t want = n;
        for (size_t i = 0; i < n; ++i) {
          if (is_exact_integer(run[i])) {
            one_by_one[c].add_integer(static_cast<int64_t>(run[i]));
            continue;
          }
          one_by_one[c].add_number(run[i]);
          if (!one_by_one[c].exact()) {
            want = i + 1;
            break;
          }
        }
        if (fractions) {
          ASSERT_EQ(by_run[c].add_numbers_until_inexact(run, n, integral), want);
        } else {
          by_run[c].add_integers(run, n);
        }
        ASSERT_EQ(serialize_frequent_values(by_run[c]), serialize_frequent_values(one_by_one[c]))
            << "column " << c << " after " << done[c] + want << " values";
        done[c] += want;
      }
      for (const FrequentValues& f : by_run) EXPECT_EQ(f.exact(), spread < kFrequentCapacity);
    }
  }
}

}  // namespace
}  // namespace quarn
