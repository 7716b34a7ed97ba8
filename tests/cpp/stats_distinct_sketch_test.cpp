#include "core/stats/distinct_sketch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/cpp/sketch_register_fills.hpp"

namespace quarn {
namespace {

TEST(StatsDistinctSketch, HashesMatchIndependentlyComputedValues) {
  struct Case {
    uint64_t input, expected;
  };
  // fmix64 of FNV-1a test vectors ("", "a", "foobar"), computed separately
  // with arbitrary-precision integers.
  for (const Case& c : {Case{0, 0}, Case{0xcbf29ce484222325ULL, 0xefd01f60ba992926ULL},
                        Case{0xaf63dc4c8601ec8cULL, 0x82a2a958a9bece5bULL},
                        Case{0x85944171f73967e8ULL, 0x2c22194922d1672bULL}}) {
    EXPECT_EQ(fmix64(c.input), c.expected) << std::hex << c.input;
  }
  EXPECT_EQ(hash_text("", 0), fmix64(0xcbf29ce484222325ULL));
  EXPECT_EQ(hash_text("a", 1), 0x82a2a958a9bece5bULL);
  EXPECT_EQ(hash_text("foobar", 6), 0x2c22194922d1672bULL);
  // Bytes above 0x7f must be taken as unsigned.
  EXPECT_NE(hash_text("\xff", 1), hash_text("\x7f", 1));

  EXPECT_EQ(hash_number(0.0), 0u);
  EXPECT_EQ(hash_number(1.0), 0xae98ebe19cceb2b2ULL);
  // -0 is the value 0.
  EXPECT_EQ(hash_number(-0.0), 0u);
  // The number 1 and the text "1" are different inputs.
  EXPECT_NE(hash_number(1.0), hash_text("1", 1));
}

// Integers hash as the double of the same value wherever a double holds it
// exactly, so both roads and both column kinds agree; beyond that each
// integer keeps its own hash instead of sharing its rounded neighbour's.
TEST(StatsDistinctSketch, IntegersBeyondDoublePrecisionKeepTheirOwnHash) {
  constexpr int64_t kTwoTo53 = int64_t{1} << 53;
  for (const int64_t v : {int64_t{0}, int64_t{-7}, int64_t{123456789}, kTwoTo53, -kTwoTo53,
                          int64_t{1} << 60, INT64_MIN}) {
    EXPECT_EQ(hash_integer(v), hash_number(static_cast<double>(v))) << v;
  }
  EXPECT_EQ(hash_unsigned_integer(uint64_t{1} << 63), hash_number(0x1p63));
  EXPECT_EQ(hash_unsigned_integer(42), hash_integer(42));
  // Neighbours that round to one double.
  for (const int64_t v :
       {kTwoTo53 + 1, -kTwoTo53 - 1, INT64_MAX, INT64_MIN + 1, int64_t{1000000000000000001}}) {
    EXPECT_NE(hash_integer(v), hash_number(static_cast<double>(v))) << v;
    EXPECT_NE(hash_integer(v), hash_integer(v - 1)) << v;
  }
  EXPECT_NE(hash_unsigned_integer(UINT64_MAX), hash_unsigned_integer(UINT64_MAX - 1));
  EXPECT_NE(hash_unsigned_integer(UINT64_MAX), hash_integer(-1));

  DistinctSketch ids;
  constexpr int kIds = 1000000;
  for (int64_t i = 0; i < kIds; ++i) ids.add_hash(hash_integer(1000000000000000000 + i));
  EXPECT_NEAR(ids.estimate(), kIds, 0.025 * kIds);
}

TEST(StatsDistinctSketch, RegisterUpdatesForKnownValues) {
  struct Case {
    double value;
    size_t index;
    uint8_t rho;
  };
  for (const Case& c :
       {Case{1.0, 11174, 3}, Case{0.0, 0, 51}, Case{-0.0, 0, 51}, Case{2.5, 8011, 1}}) {
    DistinctSketch sketch;
    sketch.add_number(c.value);
    SCOPED_TRACE(c.value);
    EXPECT_EQ(sketch.register_at(c.index), c.rho);
    EXPECT_EQ(sketch.used_registers(), 1u);
  }
}

TEST(StatsDistinctSketch, AddHashKeepsTheLargestRho) {
  DistinctSketch sketch;
  const uint64_t top = uint64_t{5} << 50;
  sketch.add_hash(top | (uint64_t{1} << 45));  // rho 5
  sketch.add_hash(top | (uint64_t{1} << 49));  // rho 1 must not lower it
  EXPECT_EQ(sketch.register_at(5), 5);
  sketch.add_hash(top);  // nothing after the index: rho is capped at 51
  EXPECT_EQ(sketch.register_at(5), 51);
}

DistinctSketch uniform_registers(uint8_t value) {
  DistinctSketch sketch;
  std::memset(sketch.dense_registers(), value, kSketchRegisters);
  return sketch;
}

struct EstimateCase {
  const char* name;
  DistinctSketch sketch;
  double expected;
};

class StatsSketchEstimate : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(StatsSketchEstimate, MatchesWorkedExample) {
  const EstimateCase& c = GetParam();
  const double estimate = c.sketch.estimate();
  EXPECT_NEAR(estimate, c.expected, 1e-9 * c.expected) << c.name;
}

DistinctSketch sketch_of_numbers(std::initializer_list<double> values) {
  DistinctSketch sketch;
  for (double x : values) sketch.add_number(x);
  return sketch;
}

// Expected values from a separate implementation of the improved raw
// estimator in 60-digit decimal arithmetic. With every register at k the
// estimate is m 2^k / (2 ln 2); past 2^32 it keeps growing smoothly, where
// the classic 32-bit correction diverged.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, StatsSketchEstimate,
    ::testing::Values(
        EstimateCase{"empty", DistinctSketch{}, 0.0},
        EstimateCase{"one value repeated", sketch_of_numbers({42.0, 42.0, 42.0}),
                     1.0000241679539842},
        EstimateCase{"one and zero", sketch_of_numbers({1.0, 0.0, 1.0}), 2.0001093926490180},
        EstimateCase{"all registers 1", uniform_registers(1), 23637.115549924776},
        EstimateCase{"all registers 18", uniform_registers(18), 3098164009.3597403},
        EstimateCase{"all registers 19", uniform_registers(19), 6196328018.7194806},
        EstimateCase{"all registers 50", uniform_registers(50), 13306513097844322491.744}),
    [](const auto& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

TEST(StatsDistinctSketch, EstimateIsFiniteAndPositiveForAnyRegisterValue) {
  for (int value = 1; value <= 255; ++value) {
    const double estimate = uniform_registers(static_cast<uint8_t>(value)).estimate();
    EXPECT_TRUE(std::isfinite(estimate)) << value;
    EXPECT_GT(estimate, 0.0) << value;
  }
}

// The estimate is a function of how many registers hold each value (any
// value above the largest a hash gives, as a loaded sketch may hold, counts
// as the largest): against that histogram taken register by register, bit
// for bit, for register contents of every kind.
TEST(StatsDistinctSketch, EstimateIsThatOfTheRegisterHistogramToTheBit) {
  std::mt19937_64 rng(2024);
  for (const RegisterFill& fill : kRegisterFills) {
    DistinctSketch sketch;
    uint8_t* registers = sketch.dense_registers();
    const std::vector<uint8_t> fills = fill_registers(fill, rng);
    std::memcpy(registers, fills.data(), kSketchRegisters);
    std::array<int64_t, kSketchMaxRho + 1> histogram{};
    for (size_t i = 0; i < kSketchRegisters; ++i)
      ++histogram[std::min<int>(registers[i], kSketchMaxRho)];
    EXPECT_EQ(std::bit_cast<uint64_t>(sketch.estimate()),
              std::bit_cast<uint64_t>(estimate_from_histogram(histogram)))
        << fill.name;
  }
}

std::vector<double> random_values(std::mt19937_64& rng, size_t count, int distinct) {
  std::uniform_int_distribution<int> pick(0, distinct - 1);
  std::vector<double> values;
  for (size_t i = 0; i < count; ++i) values.push_back(pick(rng) * 0.25 - 100.0);
  return values;
}

TEST(StatsDistinctSketch, InvariantUnderOrderDuplicationAndMergeOrder) {
  std::mt19937_64 rng(99);
  const std::vector<double> values = random_values(rng, 20000, 5000);

  DistinctSketch in_order;
  for (double x : values) in_order.add_number(x);

  std::vector<double> shuffled_twice = values;
  shuffled_twice.insert(shuffled_twice.end(), values.begin(), values.end());
  std::shuffle(shuffled_twice.begin(), shuffled_twice.end(), rng);
  DistinctSketch reordered;
  for (double x : shuffled_twice) reordered.add_number(x);
  EXPECT_EQ(reordered.registers(), in_order.registers());

  // Split into parts and merge them in a random order.
  for (int parts = 2; parts <= 8; ++parts) {
    std::vector<DistinctSketch> sketches(parts);
    for (size_t i = 0; i < values.size(); ++i) sketches[i % parts].add_number(values[i]);
    std::vector<int> order(parts);
    for (int k = 0; k < parts; ++k) order[k] = k;
    std::shuffle(order.begin(), order.end(), rng);
    DistinctSketch merged;
    for (int k : order) merged.merge_from(sketches[k]);
    EXPECT_EQ(merged.registers(), in_order.registers()) << parts << " parts";
  }
}

TEST(StatsDistinctSketch, MergeIsIdempotentCommutativeAndHasEmptyIdentity) {
  std::mt19937_64 rng(5);
  DistinctSketch a;
  DistinctSketch b;
  for (double x : random_values(rng, 3000, 2000)) a.add_number(x);
  for (double x : random_values(rng, 3000, 100000)) b.add_number(x);

  DistinctSketch a_with_self = a;
  a_with_self.merge_from(a_with_self);
  EXPECT_EQ(a_with_self.registers(), a.registers());

  DistinctSketch a_with_empty = a;
  a_with_empty.merge_from(DistinctSketch{});
  EXPECT_EQ(a_with_empty.registers(), a.registers());

  DistinctSketch ab = a;
  ab.merge_from(b);
  DistinctSketch ba = b;
  ba.merge_from(a);
  EXPECT_EQ(ab.registers(), ba.registers());
  for (size_t i = 0; i < kSketchRegisters; ++i) {
    ASSERT_EQ(ab.register_at(i), std::max(a.register_at(i), b.register_at(i))) << i;
  }
}

TEST(StatsDistinctSketch, RepeatedTextsCountOnce) {
  DistinctSketch aba;
  for (const char* text : {"a", "b", "a"}) aba.add_text(text, 1);
  DistinctSketch ba;
  for (const char* text : {"b", "a"}) ba.add_text(text, 1);
  EXPECT_EQ(aba.registers(), ba.registers());
  EXPECT_EQ(std::lround(aba.estimate()), 2);
}

// Within 1% plus one of the truth at every count from 1 to 1000, for id-like
// integers and texts. This is what the sketch achieves on these inputs, not a
// guarantee: register collisions are roughly Poisson with mean n^2 / 2m, so
// around n = 500 other value sets can miss by a few more.
TEST(StatsDistinctSketch, SmallCountsAreNearlyExact) {
  DistinctSketch numbers;
  DistinctSketch texts;
  char buffer[32];
  for (int n = 1; n <= 1000; ++n) {
    numbers.add_number(n);
    const int length = std::snprintf(buffer, sizeof buffer, "value-%d", n);
    texts.add_text(buffer, static_cast<size_t>(length));
    const double allowed = 0.01 * n + 1.0;
    ASSERT_NEAR(numbers.estimate(), n, allowed) << n << " numbers";
    ASSERT_NEAR(texts.estimate(), n, allowed) << n << " texts";
  }
}

TEST(StatsDistinctSketch, MillionDistinctValuesWithinTwoPercent) {
  constexpr int kDistinct = 1000000;
  DistinctSketch integers;
  DistinctSketch fractions;
  DistinctSketch texts;
  char buffer[32];
  for (int i = 0; i < kDistinct; ++i) {
    integers.add_number(i);
    fractions.add_number(i / 1024.0 + 0.001);
    const int length = std::snprintf(buffer, sizeof buffer, "row%d", i);
    texts.add_text(buffer, static_cast<size_t>(length));
  }
  for (const DistinctSketch* sketch : {&integers, &fractions, &texts}) {
    EXPECT_NEAR(sketch->estimate(), kDistinct, 0.02 * kDistinct);
  }
}

// A register holding the largest rho among k uniform hashes, drawn from its
// exact distribution: P(rho <= r) = (1 - 2^-r)^k below the cap.
uint8_t draw_register(int64_t k, std::mt19937_64& rng) {
  if (k == 0) return 0;
  const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
  // Smallest r with (1 - 2^-r)^k >= u, i.e. 2^-r <= 1 - u^(1/k).
  const double tail = -std::expm1(std::log(u) / static_cast<double>(k));
  const double r = std::ceil(-std::log2(tail));
  return static_cast<uint8_t>(std::clamp(r, 1.0, static_cast<double>(kSketchMaxRho)));
}

// Counts up to 4.2e9 cannot be fed hash by hash in a test, but each
// register's value has a known distribution given how many hashes reach it,
// so whole sketches are drawn from it. The estimator must hold within 2.5%
// (three standard errors) over the whole range; the classic one with its
// 32-bit correction was 4% high at 2.6e8 and 381% at 4.2e9.
TEST(StatsDistinctSketch, EstimateHoldsFromOneToBillions) {
  std::mt19937_64 rng(99);
  // Small counts through real hashes, where register collisions matter.
  for (const int n : {1, 2, 3, 10, 100, 1000, 30000}) {
    DistinctSketch sketch;
    for (int i = 0; i < n; ++i) sketch.add_hash(rng());
    EXPECT_NEAR(sketch.estimate(), n, std::max(0.025 * n, 0.5)) << n;
  }
  for (const double n : {1e5, 1e6, 1e7, 1e8, 2.6e8, 1e9, 2e9, 4.2e9, 1e12}) {
    DistinctSketch sketch;
    std::binomial_distribution<int64_t> share(static_cast<int64_t>(n), 1.0 / kSketchRegisters);
    uint8_t* registers = sketch.dense_registers();
    for (size_t i = 0; i < kSketchRegisters; ++i) registers[i] = draw_register(share(rng), rng);
    EXPECT_NEAR(sketch.estimate(), n, 0.025 * n) << n;
  }
}

}  // namespace
}  // namespace quarn
