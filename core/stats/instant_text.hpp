// ISO 8601 text of an instant held as microseconds since the epoch, UTC:
// "YYYY-MM-DD" for dates, "YYYY-MM-DDTHH:MM:SS" for date-times, with
// ".ffffff" when the instant has a fraction of a second. The inverse of what
// date_rules.hpp reads, so a profile shows dates as the file wrote them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace quarn {

// Year, month and day of the proleptic Gregorian calendar `days` after
// 1970-01-01 (the usual era arithmetic: 400-year eras of 146097 days).
struct CivilDate {
  int64_t year = 1970;
  int month = 1;
  int day = 1;
};

constexpr CivilDate civil_from_days(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;
  CivilDate date;
  date.day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  date.month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  date.year = year_of_era + era * 400 + (date.month <= 2 ? 1 : 0);
  return date;
}

inline std::string format_instant(int64_t micros, bool date_only) {
  constexpr int64_t kMicrosPerDay = int64_t{86400} * 1000000;
  int64_t days = micros / kMicrosPerDay;
  int64_t rest = micros % kMicrosPerDay;
  if (rest < 0) {
    rest += kMicrosPerDay;
    --days;
  }
  const CivilDate date = civil_from_days(days);
  char text[48];
  if (date_only) {
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d", static_cast<long long>(date.year),
                  date.month, date.day);
    return text;
  }
  const int64_t seconds = rest / 1000000;
  const int64_t fraction = rest % 1000000;
  const int written = std::snprintf(
      text, sizeof text, "%04lld-%02d-%02dT%02lld:%02lld:%02lld", static_cast<long long>(date.year),
      date.month, date.day, static_cast<long long>(seconds / 3600),
      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  if (fraction != 0 && written > 0) {
    std::snprintf(text + written, sizeof text - static_cast<size_t>(written), ".%06lld",
                  static_cast<long long>(fraction));
  }
  return text;
}

}  // namespace quarn
