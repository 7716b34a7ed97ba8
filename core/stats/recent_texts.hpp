// The distinct texts one column's block has shown so far, with what its
// shape took from each at its first cell: a column of categories repeats a
// handful of values, and a repeat then costs one search here and a count,
// where it cost a code-point count, a key and a search of the frequent
// values. The repeats go to the shape at once by the block
// (flush_recent_texts in column_shape.hpp).
//
// A text is found by its own bytes: its slot comes from its first and last
// words and its length, and a repeat is the same text byte for byte. Its
// hash, which the caller also computes for the column's distinct count,
// takes a chain of a step per byte; a search that waited on it would hold
// up every repeat. The table lives in the fold's frame: 256 entries by
// slot, open addressing, at most 128 of them in use, and a byte per slot
// telling which are, cleared by the block. An entry sits at its slot rather
// than behind an index, so a search's two loads do not wait on each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/stats/text_word.hpp"

namespace quarn {

inline constexpr size_t kRecentTextSlots = 256;
inline constexpr size_t kRecentTextCapacity = 128;

enum class RecentDate : uint8_t {
  Unknown,  // met while the column already held a text that is not a date
  Date,
  NotDate,
};

struct RecentText {
  uint64_t first;  // first_text_word
  uint64_t last;   // the word ending at the text's last byte, when 8 bytes or longer
  const char* data;
  size_t length;
  // Cells after the first, not yet given to the shape.
  int64_t repeats;
  int64_t chars;
  int64_t micros;
  uint16_t counter;  // position of its counter among the frequent values
  bool blank;
  RecentDate date;
  bool date_only;
};

struct RecentTexts {
  bool used[kRecentTextSlots];
  RecentText texts[kRecentTextSlots];
  // The slots in use, in the order their texts came.
  uint8_t order[kRecentTextCapacity];
  size_t count;
};

inline void clear_recent_texts(RecentTexts& recent) {
  std::memset(recent.used, 0, sizeof recent.used);
  recent.count = 0;
}

// Whether two texts of `length` (> 8) bytes whose first and last words
// agree agree in the bytes between, compared a word at a time in place: a
// category of a few dozen bytes takes a few compares, not a call.
inline bool same_middle_words(const char* a, const char* b, size_t length) {
  for (size_t i = 8; i + 8 < length; i += 8) {
    if (load_text_word(a + i) != load_text_word(b + i)) return false;
  }
  return true;
}

// The word ending at a text's last byte, for a text of 8 bytes or more;
// 0 for a shorter one, which its first word holds whole.
inline uint64_t last_text_word(const char* data, size_t length) {
  return length >= 8 ? load_text_word(data + length - 8) : 0;
}

// The slot a text's search starts at.
inline size_t recent_text_home(size_t length, uint64_t first, uint64_t last) {
  // A multiply moves the mixed bits up to the top byte that picks the slot.
  static_assert(kRecentTextSlots == 256, "the top byte picks the slot");
  const uint64_t mixed = (first ^ (last * 0x9e3779b97f4a7c15ULL) ^ length) * 0xff51afd7ed558ccdULL;
  return static_cast<size_t>(mixed >> 56);
}

// The text's entry, or null with `slot` at the free slot where it belongs.
// `first` is its first_text_word and `last` its last_text_word; `home` is
// where its search starts: recent_text_home, or any other choice that is the
// same for every text of the same bytes (a caller that has the text's hash
// already takes its top byte, which waits on no load of the text).
[[gnu::always_inline]] inline RecentText* find_recent_text(RecentTexts& recent, const char* data,
                                                           size_t length, uint64_t first,
                                                           uint64_t last, size_t home,
                                                           size_t& slot) {
  for (slot = home; recent.used[slot]; slot = (slot + 1) & (kRecentTextSlots - 1)) {
    RecentText& text = recent.texts[slot];
    if (text.length != length || text.first != first || text.last != last) continue;
    if (length <= 16 || same_middle_words(text.data, data, length)) return &text;
  }
  return nullptr;
}

// Room for one more text: at most half the slots are in use.
inline bool recent_texts_have_room(const RecentTexts& recent) {
  return recent.count < kRecentTextCapacity;
}

// The repeats the recent texts hold.
inline int64_t recent_repeats(const RecentTexts& recent) {
  int64_t repeats = 0;
  for (size_t i = 0; i < recent.count; ++i) repeats += recent.texts[recent.order[i]].repeats;
  return repeats;
}

// A new entry at the free `slot` (from find_recent_text), its fields past
// the text's own left to the caller.
inline RecentText& add_recent_text(RecentTexts& recent, size_t slot, const char* data,
                                   size_t length, uint64_t first, uint64_t last) {
  recent.used[slot] = true;
  recent.order[recent.count++] = static_cast<uint8_t>(slot);
  RecentText& text = recent.texts[slot];
  text.first = first;
  text.last = last;
  text.data = data;
  text.length = length;
  text.repeats = 0;
  return text;
}

}  // namespace quarn
