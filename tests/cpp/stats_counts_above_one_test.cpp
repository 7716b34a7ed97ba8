#include "core/stats/counts_above_one.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/stats/frequent_values.hpp"

namespace quarn {
namespace {

TEST(CountsAboveOne, EveryVariantMarksTheCountersAboveOne) {
  // Tables of every length around the lanes' and the words' widths, of
  // ones with a few larger counts (a churning table) or mostly larger ones,
  // and counts at the edges of the test (1, 2) and far past it; the other
  // words of each counter hold noise that must not be read as counts.
  std::mt19937_64 g(59);
  const auto variants = supported_counts_above_one_kernels();
  for (const size_t n : {0, 1, 7, 8, 9, 63, 64, 65, 127, 200, 1'023, 1'024}) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<FrequentEntry> entries(n);
      const uint64_t share = trial % 2 == 0 ? 16 : 2;
      for (FrequentEntry& e : entries) {
        e.hash = g();
        e.count = g() % share != 0 ? 1 : (g() % 4 == 0 ? 2 : static_cast<int64_t>(g() >> 2));
        e.kind = FrequentKind::Integer;
        for (char& c : e.kept) c = static_cast<char>(g());
      }
      std::vector<uint64_t> want((n + 63) / 64);
      size_t want_marked = 0;
      for (size_t i = 0; i < n; ++i) {
        if (entries[i].count > 1) {
          want[i / 64] |= uint64_t{1} << (i % 64);
          ++want_marked;
        }
      }
      for (const auto& variant : variants) {
        std::vector<uint64_t> got(want.size(), ~uint64_t{0});
        EXPECT_EQ(variant.kernel(entries.data(), n, got.data()), want_marked) << variant.name;
        ASSERT_EQ(got, want) << variant.name << ", " << n << " counters";
      }
    }
  }
}

}  // namespace
}  // namespace quarn
