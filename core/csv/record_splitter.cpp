#include "core/csv/record_splitter.hpp"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarn {

namespace {

// A closing quote is removed only when it ends the field.
inline FieldView field_without_closing_quote(const char* first, uint64_t size, char quote) {
  if (size > 0 && first[size - 1] == quote) --size;
  return FieldView(first, size);
}

#if defined(__SSE2__)

// The line is looked at 64 bytes at a time: one bit per byte for the quote
// bytes and one for the delimiters. A line without quotes (nearly every
// line) then costs one bit step per field instead of a search per field, and
// quoted lines walk the same bits through the quoting rules, so both follow
// exactly the byte-by-byte rules.
constexpr uint64_t kBlockBytes = 64;

// Bit i set when block[i] equals the byte in `wanted` (16 copies).
inline uint64_t match_bits(const char* block, __m128i wanted) {
  uint64_t bits = 0;
  for (int part = 0; part < 4; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
    const auto found = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
    bits |= static_cast<uint64_t>(found) << (16 * part);
  }
  return bits;
}

#else

// Without SSE2: a word-at-a-time search from one field end to the next.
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

#endif

}  // namespace

#if defined(__SSE2__)

void split_record(const char* data, int64_t length, char delimiter, char quote,
                  std::vector<FieldView>& fields) {
  fields.clear();
  if (length <= 0) {
    fields.emplace_back();
    return;
  }
  const uint64_t n = static_cast<uint64_t>(length);
  const __m128i quotes = _mm_set1_epi8(quote);
  const __m128i delimiters = _mm_set1_epi8(delimiter);
  uint64_t start = 0;
  bool in_quotes = false;
  // A doubled quote whose second byte opens the next block: that byte has
  // already been stepped over.
  uint64_t skip_first = 0;
  for (uint64_t base = 0; base < n; base += kBlockBytes) {
    const uint64_t available = n - base;
    const char* block = data + base;
    uint64_t valid = ~uint64_t{0};
    // The last, partial block is read from a padded copy so that no byte
    // past the line is touched.
    alignas(16) char padded[kBlockBytes];
    if (available < kBlockBytes) {
      std::memset(padded, 0, sizeof padded);
      std::memcpy(padded, block, available);
      block = padded;
      valid = (uint64_t{1} << available) - 1;
    }
    valid &= ~skip_first;
    skip_first = 0;
    const uint64_t quote_bits = match_bits(block, quotes) & valid;
    uint64_t delimiter_bits = match_bits(block, delimiters) & valid;

    if (!in_quotes && quote_bits == 0) {
      for (; delimiter_bits != 0; delimiter_bits &= delimiter_bits - 1) {
        const uint64_t p = base + static_cast<uint64_t>(std::countr_zero(delimiter_bits));
        fields.push_back(field_without_closing_quote(data + start, p - start, quote));
        start = p + 1;
      }
      continue;
    }

    // Quote bits are tested first, so a delimiter equal to the quote byte
    // opens quoting, as in the byte-by-byte rules.
    for (uint64_t events = quote_bits | delimiter_bits; events != 0; events &= events - 1) {
      const int bit = std::countr_zero(events);
      const uint64_t p = base + static_cast<uint64_t>(bit);
      const bool is_quote = ((quote_bits >> bit) & 1) != 0;
      if (!in_quotes) {
        if (!is_quote) {
          fields.push_back(field_without_closing_quote(data + start, p - start, quote));
        } else {
          in_quotes = true;
        }
        start = p + 1;
      } else if (is_quote) {
        if (p + 1 < n && data[p + 1] == quote) {
          // Step over the second quote of the pair: both bytes stay.
          if (bit + 1 < static_cast<int>(kBlockBytes)) {
            events &= ~(uint64_t{1} << (bit + 1));
          } else {
            skip_first = 1;
          }
        } else {
          in_quotes = false;
        }
      }
    }
  }
  fields.push_back(field_without_closing_quote(data + start, n - start, quote));
}

#else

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

#endif

}  // namespace quarn
