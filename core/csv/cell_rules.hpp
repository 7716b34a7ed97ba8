// What a raw CSV field means: missing, a number, a boolean or text. These run
// on every cell of every record, so they are inline, allocate nothing and look
// at as few bytes as possible.
#pragma once

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>

#include <fast_float/fast_float.h>

#include "core/csv/field_view.hpp"
#include "core/csv/plain_decimal.hpp"
#include "core/stats/column_type.hpp"

namespace quarn {

namespace cell_detail {

// Whitespace as the C library classifies it. Printable ASCII is never
// whitespace, which settles almost every byte without a library call.
inline bool is_space_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u > 0x20 && u < 0x7f) return false;
  return std::isspace(u) != 0;
}

inline bool is_digit_byte(char c) {
  return c >= '0' && c <= '9';
}

inline bool equals(FieldView field, const char* word) {
  return std::memcmp(field.data(), word, field.size()) == 0;
}

// True when the mantissa (the text before any exponent) has a digit other
// than 0, i.e. the written value is not zero.
inline bool has_nonzero_mantissa_digit(const char* first, const char* last) {
  for (; first != last; ++first) {
    if (*first == 'e' || *first == 'E') return false;
    if (*first >= '1' && *first <= '9') return true;
  }
  return false;
}

// Exact powers of ten: every one up to 10^22 is a double without rounding.
inline constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Most numeric cells are short decimals such as 42, -7, 1012.20 or 9.45e+03.
// With at most 15 digits in all, the digits form an integer w below 2^53,
// and the point and the exponent scale it by 10^p. When |p| <= 22, w and
// 10^|p| are both exact doubles, so the single IEEE multiplication or
// division is the correctly rounded value of the text: the very double
// fast_float returns, without the call and its general machinery. Anything
// else (more digits, a larger scale, a malformed exponent, any other byte, no
// digit at all) is left to fast_float: false.
inline bool parse_short_decimal(const char* first, const char* last, double& value) {
  constexpr int kMaxDigits = 15;
  constexpr int kMaxExactPower = 22;
  const bool negative = first != last && *first == '-';
  if (negative) ++first;
  uint64_t digits_value = 0;
  int digits = 0;
  int power = 0;
  bool seen_point = false;
  for (; first != last; ++first) {
    const char c = *first;
    if (is_digit_byte(c)) {
      if (++digits > kMaxDigits) return false;
      digits_value = digits_value * 10 + static_cast<uint64_t>(c - '0');
      power -= seen_point ? 1 : 0;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (first != last) {
    if (*first != 'e' && *first != 'E') return false;
    ++first;
    const bool negative_exponent = first != last && *first == '-';
    if (first != last && (*first == '-' || *first == '+')) ++first;
    // Two exponent digits at most here, so the sum below cannot overflow.
    const char* exponent_digits = first;
    int exponent = 0;
    for (; first != last && is_digit_byte(*first); ++first) {
      if (first - exponent_digits == 2) return false;
      exponent = exponent * 10 + (*first - '0');
    }
    if (first == exponent_digits || first != last) return false;
    power += negative_exponent ? -exponent : exponent;
  }
  if (power < -kMaxExactPower || power > kMaxExactPower) return false;
  double x = static_cast<double>(digits_value);
  if (power < 0) {
    x /= kExactPowersOfTen[-power];
  } else if (power > 0) {
    x *= kExactPowersOfTen[power];
  }
  // Negating after scaling keeps "-0" and "-0.0" at negative zero.
  value = negative ? -x : x;
  return true;
}

// The number parser proper, on text already stripped of whitespace and of
// one leading '+'. Accepts an optional '-', digits with an optional point
// and an optional exponent, and nothing else; the whole text must be used.
//
// The guard on the first byte keeps the words inf, infinity and nan away from
// the parser, so no result depends on how a fast_float version treats them
// (only newer ones can be told to refuse them). Range errors are settled here
// for the same reason: older versions return an infinity or a zero without an
// error where newer ones report one; both end up as "no number", while
// subnormal results stay numbers.
inline std::optional<double> parse_number_text(const char* first, const char* last) {
  const char* body = first;
  if (body != last && *body == '-') ++body;
  if (body == last || !(is_digit_byte(*body) || *body == '.')) return std::nullopt;

  double value = 0.0;
  // A short decimal is always finite and never out of range.
  if (parse_short_decimal(first, last, value)) return value;
  const fast_float::from_chars_result result =
      fast_float::from_chars(first, last, value, fast_float::chars_format::general);
  if (result.ec != std::errc() || result.ptr != last || !std::isfinite(value)) {
    return std::nullopt;
  }
  if (value == 0.0 && has_nonzero_mantissa_digit(body, last)) return std::nullopt;
  return value;
}

}  // namespace cell_detail

// The fixed set of missing-value spellings, matched exactly and untrimmed.
// Always inlined, with the length tested first: it runs on every text cell,
// nearly all of them longer than any marker, and as a call with a jump
// table it cost 2-3% of profiling a file of texts.
[[gnu::always_inline]] inline bool is_null_marker(FieldView field) {
  if (field.size() > 4) [[likely]]
    return false;
  const char* s = field.data();
  switch (field.size()) {
    case 0:
      return true;
    case 1:
      return s[0] == '?';
    case 2:
      return s[0] == 'N' && s[1] == 'A';
    case 3:
      // Setting bit 0x20 folds only 'N'/'A' onto 'n'/'a' for these letters.
      if ((s[0] | 0x20) == 'n' && (s[1] | 0x20) == 'a' && (s[2] | 0x20) == 'n') return true;
      return s[0] == 'N' && s[1] == '/' && s[2] == 'A';
    case 4:
      return cell_detail::equals(field, "null") || cell_detail::equals(field, "NULL") ||
             cell_detail::equals(field, "None") || cell_detail::equals(field, "none") ||
             cell_detail::equals(field, "#N/A");
    default:
      return false;
  }
}

// Parses a field as a finite double after trimming whitespace and one leading
// '+'. Int and Float columns both use it, so 2.5 in an Int column is 2.5.
inline std::optional<double> parse_numeric_cell(FieldView field) {
  const char* first = field.data();
  const char* last = first + field.size();
  // Most cells need no trimming and are plain decimals: the same double the
  // rules below give, without them.
  double plain = 0.0;
  if (parse_plain_decimal(first, last, plain)) return plain;
  while (first != last && cell_detail::is_space_byte(*first)) ++first;
  if (first == last) return std::nullopt;
  while (cell_detail::is_space_byte(last[-1])) --last;
  if (*first == '+') ++first;
  if (first == last) return std::nullopt;
  return cell_detail::parse_number_text(first, last);
}

// The longest cell read with a decimal comma: it is copied to the stack with
// its comma made a point, and no real number needs more bytes.
inline constexpr size_t kMaxDecimalCommaCell = 256;

// Parses a field written with a decimal comma ("3,75", "-1,5e3", ",5") as a
// finite double, with the same trimming and the same number forms as
// parse_numeric_cell, the comma standing where the point would. A point is
// never read in this convention: "3.75" is not a number, and neither is a
// thousands separator ("1.234,5" or "1 234,5"), since a point or a space
// between digits is a decimal mark or a grouping only by a locale's
// convention, and guessing wrong would report a value off by a factor of a
// thousand. A cell without a comma (42, 1e5) reads as usual. This is the
// slower road, taken only by files read with decimal=",".
inline std::optional<double> parse_decimal_comma_cell(FieldView field) {
  const char* first = field.data();
  const char* last = first + field.size();
  while (first != last && cell_detail::is_space_byte(*first)) ++first;
  while (first != last && cell_detail::is_space_byte(last[-1])) --last;
  if (first != last && *first == '+') ++first;
  if (first == last) return std::nullopt;
  if (std::memchr(first, '.', static_cast<size_t>(last - first)) != nullptr) return std::nullopt;
  const char* comma =
      static_cast<const char*>(std::memchr(first, ',', static_cast<size_t>(last - first)));
  if (comma == nullptr) return cell_detail::parse_number_text(first, last);
  const auto size = static_cast<size_t>(last - first);
  if (size > kMaxDecimalCommaCell) return std::nullopt;
  char text[kMaxDecimalCommaCell];
  std::memcpy(text, first, size);
  // A second comma stays a comma, which the number rules refuse.
  text[comma - first] = '.';
  return cell_detail::parse_number_text(text, text + size);
}

// The number in a field under a file's decimal mark ('.' or ',').
inline std::optional<double> parse_numeric_cell(FieldView field, char decimal) {
  return decimal == ',' ? parse_decimal_comma_cell(field) : parse_numeric_cell(field);
}

// A whole number written with digits only, as a sign and a magnitude.
struct IntegerCell {
  bool negative = false;
  uint64_t magnitude = 0;
};

// Reads a field that parse_numeric_cell would read as a whole number written
// without point or exponent (whitespace and one leading '+' trimmed, an
// optional '-', then only digits) as its exact 64-bit value. Beyond 2^53 a
// double rounds such numbers onto each other, so the distinct count needs
// the integer itself. Empty when the field has any other form or its
// magnitude exceeds 2^64 - 1.
inline std::optional<IntegerCell> parse_integer_cell(FieldView field) {
  const char* first = field.data();
  const char* last = first + field.size();
  while (first != last && cell_detail::is_space_byte(*first)) ++first;
  while (first != last && cell_detail::is_space_byte(last[-1])) --last;
  IntegerCell cell;
  if (first != last && *first == '+') {
    ++first;
  } else if (first != last && *first == '-') {
    cell.negative = true;
    ++first;
  }
  if (first == last) return std::nullopt;
  for (; first != last; ++first) {
    if (!cell_detail::is_digit_byte(*first)) return std::nullopt;
    const auto digit = static_cast<uint64_t>(*first - '0');
    if (cell.magnitude > (UINT64_MAX - digit) / 10) return std::nullopt;
    cell.magnitude = cell.magnitude * 10 + digit;
  }
  return cell;
}

// Decides a column's type from its first non-missing field: one of twelve
// boolean words, then a plain (optionally signed) digit string, then anything
// parse_numeric_cell accepts under the file's decimal mark; everything else
// is text.
inline ColumnType infer_cell_type(FieldView field, char decimal = '.') {
  using cell_detail::equals;
  switch (field.size()) {
    case 2:
      if (equals(field, "no") || equals(field, "No") || equals(field, "NO")) {
        return ColumnType::Bool;
      }
      break;
    case 3:
      if (equals(field, "yes") || equals(field, "Yes") || equals(field, "YES")) {
        return ColumnType::Bool;
      }
      break;
    case 4:
      if (equals(field, "true") || equals(field, "True") || equals(field, "TRUE")) {
        return ColumnType::Bool;
      }
      break;
    case 5:
      if (equals(field, "false") || equals(field, "False") || equals(field, "FALSE")) {
        return ColumnType::Bool;
      }
      break;
    default:
      break;
  }

  size_t digits_from = 0;
  if (!field.empty() && (field[0] == '+' || field[0] == '-')) digits_from = 1;
  if (field.size() > digits_from) {
    bool all_digits = true;
    for (size_t i = digits_from; i < field.size(); ++i) {
      if (!cell_detail::is_digit_byte(field[i])) {
        all_digits = false;
        break;
      }
    }
    if (all_digits) return ColumnType::Int;
  }

  return parse_numeric_cell(field, decimal).has_value() ? ColumnType::Float : ColumnType::Str;
}

// Reads a Bool column's cell from its length and first byte only, so "nope"
// is false and "Txyz" is true, while "t" alone is no value.
inline std::optional<bool> parse_boolean_cell(FieldView field) {
  if (field.empty()) return std::nullopt;
  const char c = field[0];
  switch (field.size()) {
    case 1:
      if (c == '1') return true;
      if (c == '0') return false;
      return std::nullopt;
    case 2:
      if (c == 'n' || c == 'N') return false;
      return std::nullopt;
    case 3:
      if (c == 'y' || c == 'Y') return true;
      if (c == 'n' || c == 'N') return false;
      return std::nullopt;
    default:
      if (c == 't' || c == 'T' || c == 'y' || c == 'Y') return true;
      if (c == 'f' || c == 'F' || c == 'n' || c == 'N') return false;
      return std::nullopt;
  }
}

}  // namespace quarn
