#include "core/csv/record_splitter.hpp"

#include <bit>
#include <cstring>

namespace quarn {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// High bit set in every byte of x that is zero. Borrows can also flag bytes
// above a true zero byte, but never below one, so the lowest flagged byte is
// always a real match; callers only use the lowest.
inline uint64_t zero_bytes(uint64_t x) {
  return (x - kOnes) & ~x & kHighBits;
}

inline uint64_t load_word(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// First position at or after p holding x or y, or n. Fields are usually a few
// bytes to a few dozen, so eight bytes per step pays off without the setup of
// a vector loop.
inline uint64_t find_either(const char* data, uint64_t n, uint64_t p, char x, char y) {
  if constexpr (kLittleEndian) {
    const uint64_t wx = kOnes * static_cast<uint8_t>(x);
    const uint64_t wy = kOnes * static_cast<uint8_t>(y);
    for (; n - p >= 8; p += 8) {
      const uint64_t word = load_word(data + p);
      const uint64_t hits = zero_bytes(word ^ wx) | zero_bytes(word ^ wy);
      if (hits != 0) return p + (static_cast<uint64_t>(std::countr_zero(hits)) >> 3);
    }
  }
  for (; p < n; ++p) {
    if (data[p] == x || data[p] == y) return p;
  }
  return n;
}

inline uint64_t find_byte(const char* data, uint64_t n, uint64_t p, char x) {
  const void* hit = std::memchr(data + p, x, n - p);
  return hit != nullptr ? static_cast<uint64_t>(static_cast<const char*>(hit) - data) : n;
}

// A closing quote is removed only when it ends the field.
inline FieldView field_without_closing_quote(const char* first, uint64_t size, char quote) {
  if (size > 0 && first[size - 1] == quote) --size;
  return FieldView(first, size);
}

}  // namespace

void split_record(const char* data, int64_t length, char delimiter, char quote,
                  std::vector<FieldView>& fields) {
  fields.clear();
  if (length <= 0) {
    fields.emplace_back();
    return;
  }
  const uint64_t n = static_cast<uint64_t>(length);
  uint64_t start = 0;
  uint64_t p = 0;
  bool in_quotes = false;
  for (;;) {
    if (!in_quotes) {
      p = find_either(data, n, p, quote, delimiter);
      if (p == n) break;
      // The quote test comes first, so a delimiter equal to the quote byte
      // opens quoting.
      if (data[p] == quote) {
        start = ++p;
        in_quotes = true;
      } else {
        fields.push_back(field_without_closing_quote(data + start, p - start, quote));
        start = ++p;
      }
    } else {
      p = find_byte(data, n, p, quote);
      if (p == n) break;
      if (p + 1 < n && data[p + 1] == quote) {
        p += 2;
      } else {
        ++p;
        in_quotes = false;
      }
    }
  }
  fields.push_back(field_without_closing_quote(data + start, n - start, quote));
}

}  // namespace quarn
