// Counts people look for in a column: zeros, negatives, infinities, empty and
// blank texts, and text lengths in characters.
//
// Numbers: zeros count 0.0 and -0.0; negatives count finite values below
// zero; +inf and -inf are values (not missing) counted apart here and kept
// out of the moments and the quantile sketch by their callers. NaN is
// missing and is ignored.
//
// Texts: empty is length 0; blank is non-empty and made only of ASCII
// whitespace (space, \t, \n, \v, \f, \r, as the cell rules see it).
// Lengths are in characters: UTF-8 code points, counted as the bytes that are
// not continuation bytes (10xxxxxx). Invalid UTF-8 is counted by the same
// rule: a stray continuation byte adds nothing and every other byte
// (including a lone lead byte or a byte 0xF8..0xFF) counts as one character,
// so the count never exceeds the byte length and needs no validation pass.
//
// 96 bytes per column; merging adds counts and keeps the extreme lengths.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/stats/text_word.hpp"

namespace quarn {

// Continuation bytes (10xxxxxx) among a word's eight bytes. Shifting left
// by one moves each byte's bit 6 under its bit 7 (the bit shifted in from
// the byte below lands on bit 0 and is masked away); the marks, one bit per
// byte, are summed by a multiply into the top byte. std::popcount would be
// a library call here: the portable build has no popcount instruction.
inline size_t continuation_bytes(uint64_t word) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  const uint64_t marks = (word & ~(word << 1) & kHighBits) >> 7;
  return static_cast<size_t>((marks * 0x0101010101010101ULL) >> 56);
}

// Code points of UTF-8 text, eight bytes at a time: a text shorter than a
// word is one word read in place (zero bytes past it are no continuation
// bytes), and a longer one ends with the word that ends at its last byte,
// shifted so that only the bytes the loop has not counted remain.
// `first` is the text's first_text_word.
inline int64_t count_code_points(const char* data, size_t length, uint64_t first) {
  if (length < 8) return static_cast<int64_t>(length - continuation_bytes(first));
  size_t continuation = 0;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) continuation += continuation_bytes(load_text_word(data + i));
  if (i < length) {
    const size_t rest = length - i;  // 1..7
    continuation += continuation_bytes(load_text_word(data + length - 8) >> (8 * (8 - rest)));
  }
  return static_cast<int64_t>(length - continuation);
}

inline int64_t count_code_points(const char* data, size_t length) {
  return count_code_points(data, length, first_text_word(data, length));
}

struct ValueCounts {
  int64_t zeros = 0;
  int64_t negatives = 0;
  int64_t positive_infinities = 0;
  int64_t negative_infinities = 0;
  int64_t texts = 0;
  int64_t empty_texts = 0;
  int64_t blank_texts = 0;
  int64_t min_chars = 0;  // 0 while there is no text
  int64_t max_chars = 0;
  int64_t total_chars = 0;

  void add_number(double x) {
    if (std::isinf(x)) {
      ++(x > 0 ? positive_infinities : negative_infinities);
      return;
    }
    zeros += x == 0.0 ? 1 : 0;
    negatives += x < 0.0 ? 1 : 0;
  }

  void add_text(const char* data, size_t length) {
    add_text(data, length, first_text_word(data, length));
  }
  // The same, with the text's first_text_word (its frequent values' key
  // begins with that word as well).
  [[gnu::always_inline]] void add_text(const char* data, size_t length, uint64_t first) {
    const int64_t chars = count_code_points(data, length, first);
    min_chars = texts == 0 || chars < min_chars ? chars : min_chars;
    max_chars = chars > max_chars ? chars : max_chars;
    total_chars += chars;
    add_text_kind(data, length, first);
  }

  // A text of a block known to be ASCII: counted, empty or blank, but its
  // length left to add_ascii_lengths, which takes the block's lengths at
  // once from the sums its fold keeps anyway.
  [[gnu::always_inline]] void add_ascii_text(const char* data, size_t length, uint64_t first) {
    add_text_kind(data, length, first);
  }
  // The lengths in bytes, hence in characters, of every text these counts
  // took, all by add_ascii_text (a block's own counts, which start empty):
  // their sum, the shortest and the longest.
  void add_ascii_lengths(int64_t total, int64_t shortest, int64_t longest) {
    if (texts == 0) return;
    min_chars = shortest;
    max_chars = longest;
    total_chars = total;
  }

  // `times` more texts like one already counted, of `chars` characters.
  void add_text_repeats(int64_t times, int64_t chars, bool empty, bool blank) {
    texts += times;
    total_chars += times * chars;
    empty_texts += empty ? times : 0;
    blank_texts += blank ? times : 0;
  }

  void merge_from(const ValueCounts& other) {
    if (other.texts > 0) {
      min_chars = texts == 0 || other.min_chars < min_chars ? other.min_chars : min_chars;
      max_chars = other.max_chars > max_chars ? other.max_chars : max_chars;
    }
    zeros += other.zeros;
    negatives += other.negatives;
    positive_infinities += other.positive_infinities;
    negative_infinities += other.negative_infinities;
    texts += other.texts;
    empty_texts += other.empty_texts;
    blank_texts += other.blank_texts;
    total_chars += other.total_chars;
  }

  double mean_chars() const {
    return texts == 0 ? 0.0 : static_cast<double>(total_chars) / static_cast<double>(texts);
  }

 private:
  static bool is_blank_byte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

  // The text counted, and as empty or blank.
  [[gnu::always_inline]] void add_text_kind(const char* data, size_t length, uint64_t first) {
    ++texts;
    if (length == 0) {
      ++empty_texts;
      return;
    }
    // Most texts end the test at their first byte, which the word holds.
    if (!is_blank_byte(static_cast<char>(first & 0xff))) return;
    size_t i = 1;
    while (i < length && is_blank_byte(data[i])) ++i;
    blank_texts += i == length ? 1 : 0;
  }
};

std::vector<uint8_t> serialize_value_counts(const ValueCounts& counts);
// Throws std::invalid_argument on anything malformed: wrong size or header,
// negative counts, more empty or blank texts than texts, lengths that do not
// fit the text count.
ValueCounts deserialize_value_counts(std::span<const uint8_t> bytes);

}  // namespace quarn
