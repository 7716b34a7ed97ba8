/*
 * Checks the scan kernels, functions that return the index of the first byte at or after `pos`
 * equal to `a`, `b`, LF or CR, or `end` when there is none. A fixed table pins that contract for
 * every supported kernel. Random buffers and buffers laid against a guarded page then compare each
 * kernel with `scan_scalar`, whose answer serves as the expected value. The last test changes an
 * environment variable and checks which kernel `select_scan_kernel` picks, using the last entry of
 * the supported list as the unforced choice.
 */
#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/csv/scan_kernel.hpp"

#include "tests/cpp/guarded_page.hpp"

namespace quarn {
namespace {

std::string describe(const uint8_t* data, uint64_t end, uint64_t pos, uint8_t a, uint8_t b) {
  std::ostringstream out;
  // `std::hex` stays in force on the stream, so `end` and `pos` are written before it in decimal
  // and the bytes after it come out in hex: "a," prints as 61 2c.
  out << "end=" << end << " pos=" << pos << " a=0x" << std::hex << int{a} << " b=0x" << int{b}
      << " bytes=";
  for (uint64_t i = 0; i < end; ++i) out << (i ? " " : "") << int{data[i]};
  return out.str();
}

// Compares every supported variant with the scalar reference on one input.
void expect_all_kernels_agree(const uint8_t* data, uint64_t end, uint64_t pos, uint8_t a,
                              uint8_t b) {
  const uint64_t expected = scan_scalar(data, end, pos, a, b);
  for (const auto& [name, kernel] : supported_scan_kernels()) {
    const uint64_t got = kernel(data, end, pos, a, b);
    if (got != expected) {
      ADD_FAILURE() << name << " returned " << got << ", scalar " << expected << "; "
                    << describe(data, end, pos, a, b);
      // One report per input is enough; the remaining kernels are skipped for it.
      return;
    }
  }
}

TEST(CsvScanKernel, SupportedListStartsWithScalar) {
  const auto kernels = supported_scan_kernels();
  ASSERT_FALSE(kernels.empty());
  EXPECT_STREQ(kernels.front().first, "scalar");
  EXPECT_EQ(kernels.front().second, &scan_scalar);
}

// `expected` counts from the start of `bytes`, not from `pos`: "a,b,c" scanned from 3 gives 3.
struct ScanCase {
  const char* label;
  std::string bytes;
  uint64_t pos;
  char a;
  char b;
  uint64_t expected;
};

class CsvScanKernelCases : public ::testing::TestWithParam<ScanCase> {};

TEST_P(CsvScanKernelCases, EveryKernelStopsWhereExpected) {
  const ScanCase& c = GetParam();
  const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
  for (const auto& [name, kernel] : supported_scan_kernels()) {
    // Where plain char is signed, '\xff' is negative; the cast turns it into the byte 0xff that
    // the kernels compare.
    EXPECT_EQ(
        kernel(data, c.bytes.size(), c.pos, static_cast<uint8_t>(c.a), static_cast<uint8_t>(c.b)),
        c.expected)
        << name;
  }
}

// Labels become part of the test names, so they must be unique and use only letters, digits and
// underscores. The NUL case passes its length because a bare literal would end at the NUL, and the
// 0xff literal is split because "\xffc" would read the c as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Table, CsvScanKernelCases,
    ::testing::Values(ScanCase{"empty", "", 0, ',', ',', 0},
                      ScanCase{"pos_at_end", "abc", 3, ',', ',', 3},
                      ScanCase{"pos_past_end", "a,c", 9, ',', ',', 3},
                      ScanCase{"first_a", "ab,c\"d", 0, ',', '"', 2},
                      ScanCase{"first_b", "ab\"c,d", 0, ',', '"', 2},
                      ScanCase{"lf_with_same_a_b", "abc\ndef,", 0, ',', ',', 3},
                      ScanCase{"cr_with_same_a_b", "abc\rdef,", 0, ',', ',', 3},
                      ScanCase{"match_at_pos", "a,b,c", 3, ',', ',', 3},
                      ScanCase{"none_found", "abcdef", 1, ',', ';', 6},
                      ScanCase{"nul_as_stop", std::string("ab\0c", 4), 0, '\0', '\0', 2},
                      ScanCase{"high_byte_stop",
                               "ab\xff"
                               "c",
                               0, '\xff', ',', 2},
                      ScanCase{"match_in_second_block",
                               std::string(70, 'x') + "," + std::string(70, 'y'), 0, ',', ',', 70},
                      ScanCase{"match_in_short_tail", std::string(100, 'x') + ";", 0, ';', ';',
                               100}),
    [](const auto& info) { return std::string(info.param.label); });

// Random buffers with planted stop bytes: short ones exercise the tails,
// longer ones several blocks; every position is scanned the way callers do
// (restarting just after each hit).
TEST(CsvScanKernel, VectorKernelsMatchScalarOnRandomBuffers) {
  std::mt19937_64 rng(20240611);
  std::vector<uint8_t> buffer;
  const uint8_t special[] = {',', '"', '\n', '\r', 0, 0xff, ';'};
  for (int round = 0; round < 4000; ++round) {
    // Three rounds in four give 0 to 200 bytes, the fourth 200 to 5199.
    const uint64_t length =
        round % 4 == 3 ? 200 + rng() % 5000 : static_cast<uint64_t>(rng() % 201);
    buffer.resize(length);
    // At rate 0.0 the buffer holds only lowercase letters, so scans normally run through to `end`.
    const double stop_rate = std::array<double, 4>{0.0, 0.005, 0.05, 0.4}[rng() % 4];
    std::bernoulli_distribution plant(stop_rate);
    for (uint64_t i = 0; i < length; ++i) {
      buffer[i] =
          plant(rng) ? special[rng() % std::size(special)] : static_cast<uint8_t>('a' + rng() % 26);
    }
    uint8_t a = special[rng() % std::size(special)];
    uint8_t b = rng() % 3 == 0 ? a : special[rng() % std::size(special)];
    // Drawn after `b`, so the two may differ even when `b` was copied from `a`; a letter here
    // makes filler bytes match too.
    if (rng() % 8 == 0) a = static_cast<uint8_t>(rng());

    const uint8_t* data = buffer.data();
    expect_all_kernels_agree(data, length, length, a, b);
    expect_all_kernels_agree(data, length, length + 1 + rng() % 64, a, b);
    expect_all_kernels_agree(data, length, length == 0 ? 0 : rng() % length, a, b);
    for (uint64_t pos = 0; pos < length;) {
      expect_all_kernels_agree(data, length, pos, a, b);
      // The +1 steps over the hit. With no hit left the scan returns `length`, so `pos` becomes
      // `length + 1` and the loop ends.
      pos = scan_scalar(data, length, pos, a, b) + 1;
    }
    if (testing::Test::HasFailure()) return;
  }
}

// The buffer ends exactly where an inaccessible page begins, so any read past
// end crashes the test instead of going unnoticed.
TEST(CsvScanKernel, NoKernelReadsPastEnd) {
  const GuardedPage guarded;
  ASSERT_TRUE(guarded.valid());
  const auto page = static_cast<uint64_t>(guarded.size());
  auto* const first_page = reinterpret_cast<uint8_t*>(guarded.begin());
  // First byte past the readable page; each buffer below is placed to end here.
  uint8_t* const boundary = first_page + page;

  for (uint64_t length = 0; length <= 300; ++length) {
    for (const bool stop_at_last : {false, true}) {
      uint8_t* data = boundary - length;
      std::memset(data, 'x', length);
      // A stop in the last byte must still be found: length 5 gives 4 with the comma and 5
      // without.
      if (stop_at_last && length > 0) data[length - 1] = ',';
      // The check for zero keeps `length - 1` from wrapping round to a huge position.
      for (const uint64_t pos : {uint64_t{0}, length / 2, length == 0 ? 0 : length - 1, length}) {
        // Zero never occurs in these buffers, so that scan reaches `end` even when the comma is
        // present.
        for (const uint8_t a : {uint8_t{','}, uint8_t{0}})
          expect_all_kernels_agree(data, length, pos, a, a);
      }
    }
  }
  // A whole page, scanned from every offset near its end.
  std::memset(first_page, 'x', page);
  // Leaves from 130 bytes down to none to scan, covering each tail length in between.
  for (uint64_t pos = page - 130; pos <= page; ++pos) {
    expect_all_kernels_agree(first_page, page, pos, ',', '"');
  }
}

// Restores QUARN_FORCE_SCALAR after each test so other tests see the
// environment they started with.
class CsvScanKernelSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* value = std::getenv("QUARN_FORCE_SCALAR");
    // Kept apart from `saved_` so that a variable set to the empty string is restored as empty,
    // not unset. The text is copied because later `setenv` calls may invalidate the pointer.
    had_value_ = value != nullptr;
    if (had_value_) saved_ = value;
  }
  void TearDown() override {
    if (had_value_) {
      setenv("QUARN_FORCE_SCALAR", saved_.c_str(), 1);
    } else {
      unsetenv("QUARN_FORCE_SCALAR");
    }
  }

 private:
  bool had_value_ = false;
  std::string saved_;
};

TEST_F(CsvScanKernelSelection, ForceScalarIsReadOnEveryCall) {
  const ScanKernel widest = supported_scan_kernels().back().second;
  struct Setting {
    const char* value;  // nullptr: unset
    bool forces_scalar;
  };
  // Forcing and non-forcing values are interleaved, and "1" comes back at the end, so a choice
  // cached from an earlier call would fail wherever scalar is not the only kernel.
  for (const Setting s :
       {Setting{"1", true}, Setting{nullptr, false}, Setting{"10", true}, Setting{"0", false},
        Setting{"", false}, Setting{"yes", false}, Setting{"1", true}}) {
    if (s.value == nullptr) {
      unsetenv("QUARN_FORCE_SCALAR");
    } else {
      setenv("QUARN_FORCE_SCALAR", s.value, 1);
    }
    EXPECT_EQ(select_scan_kernel(), s.forces_scalar ? &scan_scalar : widest)
        << "QUARN_FORCE_SCALAR=" << (s.value ? s.value : "(unset)");
  }
}

}  // namespace
}  // namespace quarn
