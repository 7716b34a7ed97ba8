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
// locale, no sscanf, and never a read outside [first, last). The parse is
// marked hot and its helpers always inlined: callers reach it from a branch
// the compiler takes for a cold one (a column's dates are looked for only
// while every text was a date), and optimised for size it called each
// helper and divided by the calendar's constants, twice the time per cell.
#pragma once

#include <cstddef>
#include <cstdint>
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

[[gnu::hot]] inline std::optional<CellTime> parse_cell_time(const char* first, const char* last) {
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

}  // namespace quarn
