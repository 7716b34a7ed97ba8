// The quick road for the commonest numeric cells: an optional '-', digits
// and at most one point, at most 16 bytes after the sign and 15 digits in
// all, such as 42, -7, 1012.20 or .5. The bytes are looked at as one 128-bit
// word: a few word operations find the point and check every byte at once,
// and the digits are combined eight at a time, so the cost hardly depends on
// the cell's length and there is no branch per byte to mispredict.
//
// Exactness: the digits form an integer w < 10^15 < 2^53 and the point
// scales it by 10^-f with f <= 15, so w and 10^f are exact doubles and the
// one IEEE division is the correctly rounded value of the text: the very
// double fast_float returns. Anything else (an exponent, a '+', spaces, more
// digits, any other byte) is left to the general rules: false.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quarn {

namespace plain_decimal_detail {

// GCC and Clang provide a 128-bit integer on every 64-bit target; cells of
// nine to sixteen bytes are handled in one.
using Word128 = unsigned __int128;

inline constexpr Word128 every_byte(uint8_t b) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  return (static_cast<Word128>(kOnes * b) << 64) | (kOnes * b);
}

inline uint64_t load8(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

inline uint32_t load4(const char* p) {
  uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The n bytes at p (1 <= n <= 8) as a little-endian word, zero above byte
// n. Reads only [p, p + n): shorter pieces are read as two overlapping loads
// whose shared bytes are equal, so OR-ing them changes nothing.
inline uint64_t load_up_to_8(const char* p, size_t n) {
  if (n == 8) return load8(p);
  if (n >= 4) return load4(p) | (static_cast<uint64_t>(load4(p + n - 4)) << (8 * (n - 4)));
  return static_cast<uint8_t>(p[0]) |
         (static_cast<uint64_t>(static_cast<uint8_t>(p[n / 2])) << (8 * (n / 2))) |
         (static_cast<uint64_t>(static_cast<uint8_t>(p[n - 1])) << (8 * (n - 1)));
}

// The same for 9 <= n <= 16 bytes in a 128-bit word.
inline Word128 load_9_to_16(const char* p, size_t n) {
  const uint64_t high = load8(p + n - 8) >> (8 * (16 - n));
  return (static_cast<Word128>(high) << 64) | load8(p);
}

inline int lowest_set_byte(uint64_t flags) {
  return __builtin_ctzll(flags) / 8;
}

inline int lowest_set_byte(Word128 flags) {
  const auto low = static_cast<uint64_t>(flags);
  if (low != 0) return __builtin_ctzll(low) / 8;
  return 8 + __builtin_ctzll(static_cast<uint64_t>(flags >> 64)) / 8;
}

// Eight digit values (0..9), the most significant in the lowest byte, as a
// number: neighbours are paired into two-digit values, those into four-digit
// values by one multiplication each, and the two halves joined.
inline uint64_t eight_digits(uint64_t digits) {
  constexpr uint64_t kByteOfEachHalf = 0x000000FF000000FFULL;
  constexpr uint64_t kHundredAndMillion = 100 + (1000000ULL << 32);
  constexpr uint64_t kOneAndTenThousand = 1 + (10000ULL << 32);
  digits = digits * 10 + (digits >> 8);
  return (((digits & kByteOfEachHalf) * kHundredAndMillion +
           ((digits >> 16) & kByteOfEachHalf) * kOneAndTenThousand) >>
          32) &
         0xFFFFFFFFULL;
}

inline constexpr double kExactPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The digits of `bytes`, the n (<= sizeof(Word)) bytes of a cell after its
// sign, as described above; false when they are not that simple form.
template <class Word>
inline bool plain_digits(Word bytes, size_t n, uint64_t& digits_value, size_t& fraction_digits) {
  constexpr size_t kWordBytes = sizeof(Word);
  constexpr size_t kMaxDigits = 15;
  const Word present = n == kWordBytes ? ~Word{0} : (Word{1} << (8 * n)) - 1;
  // Digits become 0..9; every other byte becomes a value above 9.
  const Word values = (bytes ^ static_cast<Word>(every_byte('0'))) & present;
  // High bit of each byte above 9. Adding 0x76 can carry out of a byte, but
  // only from one already flagged and only into bytes above it, so the
  // lowest flag is always true, and when the lowest is the point (which
  // never carries) there is no false flag at all.
  const Word flags = ((values + static_cast<Word>(every_byte(0x76))) | values) &
                     static_cast<Word>(every_byte(0x80));

  Word digits = values;
  size_t digit_count = n;
  fraction_digits = 0;
  if (flags != 0) {
    const int point = lowest_set_byte(flags);
    if (static_cast<uint8_t>(bytes >> (8 * point)) != '.') return false;
    if ((flags & ~(Word{0x80} << (8 * point))) != 0) return false;
    // Close the gap the point leaves. Shifting in two steps keeps the count
    // below the word's width when the point is its last byte.
    const Word below = (Word{1} << (8 * point)) - 1;
    digits = (values & below) | (((values >> (8 * point)) >> 8) << (8 * point));
    digit_count = n - 1;
    fraction_digits = n - 1 - static_cast<size_t>(point);
  }
  if (digit_count == 0 || digit_count > kMaxDigits) return false;
  // Leading zero digits in front fill the word, the most significant digit
  // in its lowest byte.
  digits <<= 8 * (kWordBytes - digit_count);
  if constexpr (kWordBytes == 8) {
    digits_value = eight_digits(digits);
  } else {
    digits_value = eight_digits(static_cast<uint64_t>(digits)) * 100000000ULL +
                   eight_digits(static_cast<uint64_t>(digits >> 64));
  }
  return true;
}

}  // namespace plain_decimal_detail

// Parses [first, last) as described above; false leaves `value` untouched
// and means "not this simple form", never "not a number". Always inline:
// it runs once per numeric cell, and a call would cost about as much as the
// parse itself.
[[gnu::always_inline]] inline bool parse_plain_decimal(const char* first, const char* last,
                                                       double& value) {
  using namespace plain_decimal_detail;
  const bool negative = first != last && *first == '-';
  first += negative ? 1 : 0;
  const auto n = static_cast<size_t>(last - first);
  if (n == 0 || n > 16) return false;
  uint64_t w = 0;
  size_t fraction_digits = 0;
  // Cells of up to eight bytes, nearly all of them, stay in one machine word.
  const bool plain = n <= 8 ? plain_digits(load_up_to_8(first, n), n, w, fraction_digits)
                            : plain_digits(load_9_to_16(first, n), n, w, fraction_digits);
  if (!plain) return false;
  double x = static_cast<double>(w);
  if (fraction_digits != 0) x /= kExactPowersOfTen[fraction_digits];
  // Negating after scaling keeps "-0" and "-0.0" at negative zero.
  value = negative ? -x : x;
  return true;
}

// The same form and the same double as parse_plain_decimal, for a cell of
// `size` >= 1 bytes followed by at least kPlainDecimalPadding readable
// bytes (a buffer the caller padded): the cell is loaded whole, without a
// branch on its length, and the sign is applied without one either. A sign
// taken or not is a coin toss in a column of values around zero, and a
// mispredicted branch cost more than the rest of the parse.
inline constexpr size_t kPlainDecimalPadding = 16;

[[gnu::always_inline]] inline bool parse_plain_decimal_padded(const char* first, size_t size,
                                                              double& value) {
  using namespace plain_decimal_detail;
  const uint64_t negative = first[0] == '-' ? 1 : 0;
  const char* const digits = first + negative;
  const size_t n = size - negative;
  if (n - 1 >= 16) return false;
  uint64_t w = 0;
  size_t fraction_digits = 0;
  // Bytes past the cell are masked off in plain_digits.
  const bool plain =
      n <= 8 ? plain_digits(load8(digits), n, w, fraction_digits)
             : plain_digits((static_cast<Word128>(load8(digits + 8)) << 64) | load8(digits), n, w,
                            fraction_digits);
  if (!plain) return false;
  double x = static_cast<double>(w);
  if (fraction_digits != 0) x /= kExactPowersOfTen[fraction_digits];
  // Setting the sign bit keeps "-0" and "-0.0" at negative zero, as negating.
  value = std::bit_cast<double>(std::bit_cast<uint64_t>(x) | (negative << 63));
  return true;
}

}  // namespace quarn
