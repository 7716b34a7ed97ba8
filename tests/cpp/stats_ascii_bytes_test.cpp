#include "core/stats/ascii_bytes.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace quarn {
namespace {

// Against a byte-by-byte test: runs of every length up to a few rounds,
// ASCII throughout or with one high byte anywhere, read from every
// alignment (the run sits inside a larger buffer whose bytes around it are
// high, so a read past either end would be seen).
TEST(AsciiBytes, MatchesAByteByByteTest) {
  std::mt19937_64 g(7);
  for (size_t length = 0; length < 2'200; length += length < 80 ? 1 : 37) {
    for (const size_t align : {0, 1, 5, 8}) {
      std::string buffer(align + length + 16, '\xff');
      char* run = buffer.data() + align;
      for (size_t i = 0; i < length; ++i) run[i] = static_cast<char>(g() % 128);
      EXPECT_TRUE(all_ascii(run, length)) << length << " at " << align;
      if (length == 0) continue;
      const size_t high = g() % length;
      run[high] = static_cast<char>(0x80 + g() % 128);
      EXPECT_FALSE(all_ascii(run, length)) << length << " at " << align << ", high at " << high;
    }
  }
  EXPECT_TRUE(all_ascii(nullptr, 0));
}

}  // namespace
}  // namespace quarn
