/*
 * Checks each supported number-run hash kernel against plain loops that hash and fold one value at
 * a time. Doubles go through a packed form, where finite hashes move to the front and the kernel
 * returns their number, while record hashes stay at their value's index. Integers go through a
 * second kernel that also writes each value as a double and keeps hashes at their own index. Both
 * kernels accept a null record pointer, and both are compared with and without records, from
 * starting records that are the same for every variant.
 */
#include "core/stats/number_run_hashes.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/stats/distinct_sketch.hpp"
#include "core/stats/row_hash.hpp"

namespace quarn {
namespace {

// Runs mixing the values whose hashes are special: both zeros, NaN of
// several payloads and signs, both infinities, subnormals, and random bits.
std::vector<double> mixed_run(std::mt19937_64& rng, size_t n) {
  // Kinds 0 to 4 are the special values and 5 to 9 fall to random bits, so about half of a run is
  // arbitrary doubles.
  std::uniform_int_distribution<int> kind(0, 9);
  std::vector<double> xs(n);
  for (double& x : xs) {
    switch (kind(rng)) {
      case 0:
        x = 0.0;
        break;
      case 1:
        x = -0.0;
        break;
      case 2:
        // The quiet bit is set in the constant, so the fraction is never zero and the result
        // cannot turn into an infinity; the low 48 bits and the sign vary.
        x = std::bit_cast<double>(0x7ff8000000000000ULL | (rng() & 0xffffffffffffULL) |
                                  (rng() & 1) << 63);
        break;
      case 3:
        x = (rng() & 1) ? std::numeric_limits<double>::infinity()
                        : -std::numeric_limits<double>::infinity();
        break;
      case 4:
        x = std::numeric_limits<double>::denorm_min() * static_cast<double>(rng() % 1000);
        break;
      default:
        x = std::bit_cast<double>(rng());
        break;
    }
  }
  return xs;
}

struct RunResult {
  size_t finite = 0;
  std::vector<uint64_t> hashes;
  std::vector<uint64_t> records;
};

RunResult run(NumberRunHashKernel kernel, const std::vector<double>& xs,
              const std::vector<uint64_t>* records) {
  RunResult out;
  // Room for every value, since all of them may be finite.
  out.hashes.assign(xs.size(), 0);
  // The kernel folds in place, so it gets a copy and the caller's records stay fit for the next
  // variant.
  if (records != nullptr) out.records = *records;
  out.finite = kernel(xs.data(), xs.size(), out.hashes.data(),
                      records != nullptr ? out.records.data() : nullptr);
  // Only the packed prefix counts as output; what lies behind it is not compared.
  out.hashes.resize(out.finite);
  return out;
}

// The reference: each value's hash_number, the finite ones kept, and every
// value but NaN folded into its record, one by one.
RunResult reference(const std::vector<double>& xs, const std::vector<uint64_t>* records) {
  RunResult out;
  if (records != nullptr) out.records = *records;
  for (size_t k = 0; k < xs.size(); ++k) {
    const uint64_t hash = hash_number(xs[k]);
    if (std::isfinite(xs[k])) out.hashes.push_back(hash);
    // An infinity is folded into its record although its hash is left out of the packed ones; a
    // NaN leaves its record as it was.
    if (records != nullptr && !std::isnan(xs[k])) {
      out.records[k] = fold_cell_hash(out.records[k], hash);
    }
  }
  out.finite = out.hashes.size();
  return out;
}

TEST(StatsNumberRunHashes, EveryVariantGivesTheOneByOneHashesAndRecords) {
  std::mt19937_64 rng(8128);
  const auto variants = supported_number_run_hash_kernels();
  ASSERT_EQ(variants.front().kernel, &hash_number_run_scalar);
  // Lengths on both sides of the eight lanes, up to a whole run.
  for (const size_t n : {0, 1, 7, 8, 9, 15, 16, 63, 100, 255, 256}) {
    for (int trial = 0; trial < 20; ++trial) {
      const std::vector<double> xs = mixed_run(rng, n);
      std::vector<uint64_t> records(n);
      // Random starting records make the result depend on the fold, not just on the hash.
      for (uint64_t& r : records) r = rng();
      for (const bool with_records : {false, true}) {
        const std::vector<uint64_t>* given = with_records ? &records : nullptr;
        const RunResult expected = reference(xs, given);
        for (const auto& variant : variants) {
          const RunResult got = run(variant.kernel, xs, given);
          ASSERT_EQ(got.finite, expected.finite) << variant.name << " n=" << n;
          ASSERT_EQ(got.hashes, expected.hashes) << variant.name << " n=" << n;
          ASSERT_EQ(got.records, expected.records) << variant.name << " n=" << n;
        }
      }
    }
  }
}

// Integers that hash as their double and integers that do not (beyond
// 2^53, the ends of the range), in the same groups of eight or apart.
TEST(StatsNumberRunHashes, EveryVariantGivesTheOneByOneIntegerHashesAndRecords) {
  std::mt19937_64 rng(496);
  std::uniform_int_distribution<int> kind(0, 5);
  const auto variants = supported_number_run_hash_kernels();
  for (const size_t n : {0, 1, 7, 8, 9, 16, 100, 256}) {
    // Out of six picks, 0, 1 or 6 are wide: none, about one in six, or all values.
    for (const int wide_share : {0, 1, 6}) {
      std::vector<int64_t> vs(n);
      for (int64_t& v : vs) {
        const int pick = kind(rng);
        if (pick < wide_share) {
          const int64_t ends[] = {INT64_MAX, INT64_MIN, INT64_MAX - 1, (int64_t{1} << 53) + 1,
                                  static_cast<int64_t>(rng())};
          v = ends[rng() % 5];
        } else {
          // The cast comes before the subtraction, which would otherwise wrap in unsigned
          // arithmetic; the range is -100000 to 100000.
          v = static_cast<int64_t>(rng() % 200001) - 100000;
        }
      }
      std::vector<uint64_t> records(n);
      for (uint64_t& r : records) r = rng();
      std::vector<double> expected_values(n);
      std::vector<uint64_t> expected_hashes(n), expected_records = records;
      for (size_t k = 0; k < n; ++k) {
        // Rounds where the double cannot hold the integer: 2^53 + 1 becomes 2^53, while the hash
        // below is taken from the integer itself.
        expected_values[k] = static_cast<double>(vs[k]);
        expected_hashes[k] = hash_integer(vs[k]);
        expected_records[k] = fold_cell_hash(records[k], expected_hashes[k]);
      }
      for (const auto& variant : variants) {
        std::vector<double> values(n);
        std::vector<uint64_t> hashes(n), got_records = records;
        variant.integer_kernel(vs.data(), n, values.data(), hashes.data(), got_records.data());
        ASSERT_EQ(values, expected_values) << variant.name << " n=" << n;
        ASSERT_EQ(hashes, expected_hashes) << variant.name << " n=" << n;
        ASSERT_EQ(got_records, expected_records) << variant.name << " n=" << n;
        // Starts at zero, so hashes from the call with records cannot hide one this call fails to
        // write.
        std::vector<uint64_t> alone(n);
        variant.integer_kernel(vs.data(), n, values.data(), alone.data(), nullptr);
        ASSERT_EQ(alone, expected_hashes) << variant.name << " n=" << n;
      }
    }
  }
}

}  // namespace
}  // namespace quarn
