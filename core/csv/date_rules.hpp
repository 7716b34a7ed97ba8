// Dates and date-times in CSV cells, as int64 microseconds since
// 1970-01-01T00:00:00 UTC.
//
// Accepted forms (the whole cell, no surrounding spaces):
//   date        YYYY-MM-DD  or  YYYY/MM/DD             (date only)
//   date-time   <date>T<time>  or  <date> <time>
//   time        hh:mm  or  hh:mm:ss  or  hh:mm:ss.f  with 1 to 9 fraction digits
//               ('.' or ','), optionally followed by a zone:
//   zone        Z  or  +hh:mm, -hh:mm, +hhmm, -hhmm, +hh, -hh
// A time with a zone is converted to UTC; a time without one is taken as
// UTC (wall-clock time, as the file wrote it). Fraction digits beyond the
// sixth are truncated, as Python's datetime does. Every accepted text gives
// exactly the instant Python's datetime.fromisoformat gives for it (the
// slash form being ours; the tests compare against values computed by
// Python).
//
// Rejected: years 0000 and beyond 9999 (not four digits), month 0 or 13,
// days past the month's end (2023-02-29), hour 24 (including 24:00:00: a
// profile should not silently move a value to the next day), minute or
// second 60 (no leap seconds), zone offsets of 24 hours or more, an empty
// fraction, a fraction without seconds, lower-case 't' and 'z', the compact
// 20240131 form and anything else. Slashes in any other order (31/01/2024,
// 01/31/2024) are ambiguous between day-first and month-first and are left
// as text.
//
// These run on every cell that might hold a date: inline, no allocation, no
// locale, no sscanf, and never a read outside [first, last). The common
// layouts (parse_fixed_layouts) are read inline in the caller's loop; the
// field-by-field parse that decides every other cell is a call, marked hot
// and its helpers always inlined: callers reach it from a branch the
// compiler takes for a cold one (a column's dates are looked for only while
// every text was a date), and optimised for size it called each helper and
// divided by the calendar's constants, twice the time per cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace quarn {

struct CellTime {
  int64_t micros = 0;      // since the epoch, UTC
  bool date_only = false;  // the cell held a date without a time
};

namespace date_detail {

[[gnu::always_inline]] inline bool two_digits(const char* p, int& value) {
  const unsigned a = static_cast<unsigned char>(p[0]) - unsigned{'0'};
  const unsigned b = static_cast<unsigned char>(p[1]) - unsigned{'0'};
  if (a > 9 || b > 9) return false;
  value = static_cast<int>(a * 10 + b);
  return true;
}

[[gnu::always_inline]] inline bool is_leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

[[gnu::always_inline]] inline int days_in_month(int year, int month) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date: the count of
// whole 400-year eras, years within the era and days within the year, with
// the year starting in March so that the leap day falls at its end.
[[gnu::always_inline]] constexpr int64_t days_from_civil(int year, int month, int day) {
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int year_of_era = y - era * 400;
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return int64_t{era} * 146097 + day_of_era - 719468;
}

// Parses the zone at [p, last), which is not empty; sets the offset east of
// UTC in seconds.
[[gnu::always_inline]] inline bool parse_zone(const char* p, const char* last,
                                              int& offset_seconds) {
  const ptrdiff_t n = last - p;
  if (n == 1 && *p == 'Z') {
    offset_seconds = 0;
    return true;
  }
  if (*p != '+' && *p != '-') return false;
  int hours = 0, minutes = 0;
  if (n < 3 || !two_digits(p + 1, hours) || hours > 23) return false;
  if (n == 6 && p[3] == ':') {
    if (!two_digits(p + 4, minutes)) return false;
  } else if (n == 5) {
    if (!two_digits(p + 3, minutes)) return false;
  } else if (n != 3) {
    return false;
  }
  if (minutes > 59) return false;
  offset_seconds = (*p == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
  return true;
}

}  // namespace date_detail

// Every accepted form, field by field: what parse_cell_time falls back on
// for a cell its fixed layouts do not settle.
[[gnu::hot, gnu::noinline]] inline std::optional<CellTime> parse_cell_time_by_fields(
    const char* first, const char* last) {
  using namespace date_detail;
  if (last - first < 10) return std::nullopt;
  int century = 0, year_in_century = 0, month = 0, day = 0;
  const char separator = first[4];
  if ((separator != '-' && separator != '/') || first[7] != separator) return std::nullopt;
  if (!two_digits(first, century) || !two_digits(first + 2, year_in_century) ||
      !two_digits(first + 5, month) || !two_digits(first + 8, day)) {
    return std::nullopt;
  }
  const int year = century * 100 + year_in_century;
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) {
    return std::nullopt;
  }
  constexpr int64_t kMicrosPerSecond = 1'000'000;
  int64_t seconds = days_from_civil(year, month, day) * 86400;
  const char* p = first + 10;
  if (p == last) return CellTime{seconds * kMicrosPerSecond, true};

  // hh:mm after 'T' or a space.
  int hour = 0, minute = 0, second = 0;
  if (last - p < 6 || (*p != 'T' && *p != ' ') || p[3] != ':' || !two_digits(p + 1, hour) ||
      !two_digits(p + 4, minute) || hour > 23 || minute > 59) {
    return std::nullopt;
  }
  p += 6;
  int64_t fraction_micros = 0;
  if (p != last && *p == ':') {
    if (last - p < 3 || !two_digits(p + 1, second) || second > 59) return std::nullopt;
    p += 3;
    if (p != last && (*p == '.' || *p == ',')) {
      ++p;
      int digits = 0;
      int64_t scale = 100'000;
      for (; p != last && static_cast<unsigned char>(*p) - unsigned{'0'} <= 9; ++p, ++digits) {
        fraction_micros += (*p - '0') * scale;
        scale /= 10;
      }
      if (digits == 0 || digits > 9) return std::nullopt;
    }
  }
  int offset_seconds = 0;
  if (p != last && !parse_zone(p, last, offset_seconds)) return std::nullopt;
  seconds += hour * 3600 + minute * 60 + second - offset_seconds;
  return CellTime{seconds * kMicrosPerSecond + fraction_micros, false};
}

namespace date_detail {

inline uint64_t load_word(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline constexpr uint64_t kZeroBytes = 0x3030303030303030ULL;

// The bytes of `w` in the lanes `lanes` (0xff each), the other lanes set
// to '0', so that every lane is a digit when those of `lanes` are.
[[gnu::always_inline]] inline uint64_t with_zeros_outside(uint64_t w, uint64_t lanes) {
  return (w & lanes) | (kZeroBytes & ~lanes);
}

// Whether every byte of `v` is an ASCII digit. A byte is one exactly when
// neither b + 0x46 (b > '9') nor b - 0x30 (b < '0') sets its top bit; a
// carry or a borrow only crosses into the next lane from a lane that
// already failed, so it cannot hide a failure.
[[gnu::always_inline]] inline bool all_digit_bytes(uint64_t v) {
  return (((v + 0x4646464646464646ULL) | (v - kZeroBytes)) & 0x8080808080808080ULL) == 0;
}

// For a word of digits: byte k of the result is the two-digit number at
// bytes k and k + 1 (10 * 9 + 9 fits a byte, so no lane spills).
[[gnu::always_inline]] inline uint64_t digit_pairs(uint64_t digits) {
  const uint64_t values = digits - kZeroBytes;
  return values * 10 + (values >> 8);
}

[[gnu::always_inline]] inline uint32_t byte_at(uint64_t w, int k) {
  return static_cast<uint32_t>(w >> (8 * k)) & 0xff;
}

// Days from 1970-01-01 to a date of years 1 to 9999, as days_from_civil
// counts them (a test compares every such date): the year starts in March,
// and every division is by a constant, unsigned, so each is a multiply.
[[gnu::always_inline]] inline int64_t days_from_civil_ad(uint32_t year, uint32_t month,
                                                         uint32_t day) {
  const uint32_t before_march = month < 3 ? 1 : 0;
  const uint32_t y = year - before_march;
  const uint32_t m = month + 12 * before_march;  // 3 .. 14
  const uint32_t century = y / 100;
  const uint32_t year_days = 1461 * y / 4 - century + century / 4;
  const uint32_t month_days = (979 * m - 2919) / 32;
  return static_cast<int64_t>(year_days + month_days + day) - 719469;
}

// Each month's length less 28, two bits per month at bit 2 * month.
inline constexpr uint32_t kMonthLengthsPast28 = [] {
  constexpr uint32_t lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  uint32_t bits = 0;
  for (uint32_t m = 1; m <= 12; ++m) bits |= (lengths[m - 1] - 28) << (2 * m);
  return bits;
}();

// The date YYYY?MM? in `head` and DD in the low two bytes of `day_bytes`:
// its days since the epoch, or false when it is not one of the plain
// cases (a leap day is left to the fields' parse, as is any failure).
[[gnu::always_inline]] inline bool fixed_layout_days(uint64_t head, uint64_t day_bytes,
                                                     int64_t& days) {
  // Lanes 4 and 7 hold the separators, both '-' or both '/'.
  constexpr uint64_t kSeparators = 0xff0000ff00000000ULL;
  const uint64_t separators = head & kSeparators;
  if (separators != 0x2d00002d00000000ULL && separators != 0x2f00002f00000000ULL) return false;
  // YYYY0MM0 then DD000000: all digits, the two-digit numbers at bytes 0,
  // 2 and 5 of the first, 0 of the second.
  const uint64_t date_digits = with_zeros_outside(head, ~kSeparators);
  const uint64_t day_digits = with_zeros_outside(day_bytes, 0xffff);
  if (!all_digit_bytes(date_digits) || !all_digit_bytes(day_digits)) return false;
  const uint64_t date_pairs = digit_pairs(date_digits);
  const uint32_t year = byte_at(date_pairs, 0) * 100 + byte_at(date_pairs, 2);
  const uint32_t month = byte_at(date_pairs, 5);
  const uint32_t day = byte_at(digit_pairs(day_digits), 0);
  if (year == 0 || month - 1 > 11 || day - 1 >= 28 + ((kMonthLengthsPast28 >> (2 * month)) & 3)) {
    return false;
  }
  days = days_from_civil_ad(year, month, day);
  return true;
}

// The common layouts, whole words at a time: YYYY-MM-DD (10 bytes) and
// YYYY-MM-DDThh:mm:ss (19 bytes, or 20 with a trailing Z), either date
// separator, 'T' or a space before the time. A column of dates is parsed
// cell by cell, and field by field each cell took a dozen tests that each
// could branch and a division per calendar constant; here the layout and
// every digit are checked by a few masks, and the fields come out of two
// multiplies. Returns whether the cell was read, with `time` set; false
// means only that these layouts did not settle it (it may be another
// accepted form, or out of range): parse_cell_time_by_fields then decides,
// so the results are exactly its own.
[[gnu::always_inline]] inline bool parse_fixed_layouts(const char* first, size_t length,
                                                       CellTime& time) {
  constexpr int64_t kMicrosPerDay = 86'400'000'000LL;
  if (length == 10) {
    uint16_t day_bytes;
    std::memcpy(&day_bytes, first + 8, sizeof day_bytes);
    int64_t days = 0;
    if (!fixed_layout_days(load_word(first), day_bytes, days)) return false;
    time = CellTime{days * kMicrosPerDay, true};
    return true;
  }
  if (length != 19 && !(length == 20 && first[19] == 'Z')) return false;
  // Bytes 8..15 are DD?hh:mm, bytes 11..18 hh:mm:ss.
  const uint64_t middle = load_word(first + 8);
  const uint64_t clock = load_word(first + 11);
  const char between = static_cast<char>(middle >> 16);
  if (between != 'T' && between != ' ') return false;
  constexpr uint64_t kColons = 0x0000ff0000ff0000ULL;
  const uint64_t clock_digits = with_zeros_outside(clock, ~kColons);
  if ((clock & kColons) != 0x00003a00003a0000ULL || !all_digit_bytes(clock_digits)) return false;
  const uint64_t clock_pairs = digit_pairs(clock_digits);
  const uint32_t hour = byte_at(clock_pairs, 0);
  const uint32_t minute = byte_at(clock_pairs, 3);
  const uint32_t second = byte_at(clock_pairs, 6);
  if (hour > 23 || minute > 59 || second > 59) return false;
  int64_t days = 0;
  if (!fixed_layout_days(load_word(first), middle, days)) return false;
  const int64_t seconds = days * 86400 + int64_t{hour * 3600 + minute * 60 + second};
  time = CellTime{seconds * 1'000'000, false};
  return true;
}

}  // namespace date_detail

// The fixed layouts inline, in the caller's loop, where the instant stays
// in registers; anything else in a call.
[[gnu::always_inline]] inline std::optional<CellTime> parse_cell_time(const char* first,
                                                                      const char* last) {
  CellTime time;
  if (date_detail::parse_fixed_layouts(first, static_cast<size_t>(last - first), time)) [[likely]] {
    return time;
  }
  return parse_cell_time_by_fields(first, last);
}

}  // namespace quarn
