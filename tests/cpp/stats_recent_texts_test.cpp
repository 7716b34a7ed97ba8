#include "core/stats/recent_texts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn {
namespace {

// Where a search starts: from the text's words, or one slot for every text,
// as a caller's own choice of start may pile texts up.
enum class Home { FromWords, Shared };

RecentText* find(RecentTexts& recent, const std::string& t, size_t& slot, Home home) {
  const uint64_t first = first_text_word(t.data(), t.size());
  const uint64_t last = last_text_word(t.data(), t.size());
  const size_t start = home == Home::Shared ? 200 : recent_text_home(t.size(), first, last);
  return find_recent_text(recent, t.data(), t.size(), first, last, start, slot);
}

void add(RecentTexts& recent, const std::string& t, Home home) {
  size_t slot = 0;
  ASSERT_EQ(find(recent, t, slot, home), nullptr) << t;
  add_recent_text(recent, slot, t.data(), t.size(), first_text_word(t.data(), t.size()),
                  last_text_word(t.data(), t.size()));
}

// A repeat is the same text byte for byte: texts that share their length,
// their first and their last word (the search's own key) but differ in a
// byte between are not repeats of each other, and a copy of a text held
// elsewhere is one.
TEST(RecentTexts, ARepeatIsTheSameTextByteForByte) {
  const std::vector<std::string> texts = {
      "",
      "a",
      std::string("ab\0c", 4),
      "abcdefgh",
      "abcdefghi",
      "abcdefgh-long middle-12345678",
      "abcdefgh-long middlE-12345678",
      "abcdefgh-Long middle-12345678",
      "abcdefgh-long middle--12345678",
      std::string("abcdefgh\0long middle-12345678", 29),
  };
  for (const Home home : {Home::FromWords, Home::Shared}) {
    RecentTexts recent;
    clear_recent_texts(recent);
    for (const std::string& t : texts) add(recent, t, home);
    for (size_t i = 0; i < texts.size(); ++i) {
      const std::string copy = texts[i];  // other bytes, same text
      size_t slot = 0;
      const RecentText* seen = find(recent, copy, slot, home);
      ASSERT_NE(seen, nullptr) << i;
      EXPECT_EQ(std::string(seen->data, seen->length), texts[i]);
      EXPECT_EQ(seen->data, texts[i].data());
    }
  }
}

// Filled to its capacity, every text is still found from its slot, however
// the slots collide, and a text not kept is not.
TEST(RecentTexts, EveryKeptTextIsFoundWhenFull) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < kRecentTextCapacity; ++i) texts.push_back("c" + std::to_string(i * 7));
  for (const Home home : {Home::FromWords, Home::Shared}) {
    RecentTexts recent;
    clear_recent_texts(recent);
    for (const std::string& t : texts) add(recent, t, home);
    EXPECT_FALSE(recent_texts_have_room(recent));
    for (const std::string& t : texts) {
      size_t slot = 0;
      EXPECT_NE(find(recent, t, slot, home), nullptr) << t;
    }
    size_t slot = 0;
    EXPECT_EQ(find(recent, "c1", slot, home), nullptr);
    clear_recent_texts(recent);
    EXPECT_EQ(find(recent, texts[0], slot, home), nullptr);
  }
}

}  // namespace
}  // namespace quarn
