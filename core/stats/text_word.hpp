// A text's bytes as little-endian 64-bit words, read without a call to
// memcpy of a variable length and without touching a byte past the text:
// the key of a frequent value and the code-point count of a text both take
// short texts a word at a time this way.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quarn {

static_assert(std::endian::native == std::endian::little, "byte k of a text is bits 8k..8k+7");

inline uint64_t load_text_word(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The first `length` (< 8) bytes at `data` in the low bytes of a word, the
// rest zero, reading no byte past them: two overlapping loads of 4 bytes,
// or three of 1, each byte landing at its own position (an overlap ORs a
// byte with itself). `data` may be null when `length` is 0.
inline uint64_t short_text_word(const char* data, size_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  if (length >= 4) {
    uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + length - 4, 4);
    return low | uint64_t{high} << (8 * (length - 4));
  }
  if (length == 0) return 0;
  return uint64_t{p[0]} | uint64_t{p[length / 2]} << (8 * (length / 2)) |
         uint64_t{p[length - 1]} << (8 * (length - 1));
}

// The first min(length, 8) bytes of a text in the low bytes of a word, the
// rest zero: the word that both the code-point count and the frequent
// values' key of a text begin with, read once for both.
inline uint64_t first_text_word(const char* data, size_t length) {
  return length < 8 ? short_text_word(data, length) : load_text_word(data);
}

}  // namespace quarn
