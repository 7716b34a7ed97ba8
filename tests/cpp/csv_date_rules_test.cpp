/*
 * Checks the parser that turns a CSV cell into microseconds since 1970-01-01 UTC plus a flag for
 * cells that hold only a date. Fixed tables pin known answers and refusals, then seeded random
 * cells are compared with a reference built here from a slow calendar and running sums. The
 * remaining tests compare two routes inside the parser, the fixed layouts and the field-by-field
 * parse, and their two day counts. Most cells go through one helper that hands the parser a buffer
 * with no terminator. The generators step just outside the legal ranges on purpose, so refusals
 * are tested along with values.
 */
#include "core/csv/date_rules.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace quarn {
namespace {

// Parses from an exactly sized heap copy, so that a read past the end of the
// cell shows up under AddressSanitizer.
std::optional<CellTime> parse(const std::string& text) {
  // An empty cell gives a zero-length array, for which new still returns a non-null pointer, so
  // the zero-byte copy is valid and the parser sees begin equal to end.
  const auto copy = std::make_unique<char[]>(text.size());
  std::memcpy(copy.get(), text.data(), text.size());
  return parse_cell_time(copy.get(), copy.get() + text.size());
}

// One table row. When valid is false the other two results are not compared, and the rows just
// carry 0 and false there.
struct Expected {
  const char* text;
  bool valid;
  int64_t micros;
  bool date_only;
};

// The ASSERT returns from this helper alone, so a wrong verdict on one row skips the reads of an
// empty optional below it while the caller's loop goes on to the next row.
void expect_case(const Expected& c) {
  const auto got = parse(c.text);
  ASSERT_EQ(got.has_value(), c.valid) << c.text;
  if (c.valid) {
    EXPECT_EQ(got->micros, c.micros) << c.text;
    EXPECT_EQ(got->date_only, c.date_only) << c.text;
  }
}

// Rows before 1970 show that a fraction counts forward from the whole second: 0002-10-15
// 23:53:01,568372Z is -62079178019 s plus 568372 us, which is -62079178018431628. Digits after the
// sixth are dropped, so .845520509 contributes 845520.
TEST(CsvDateRules, AgreesWithPythonDatetime) {
  // Random fields, some out of range, parsed by Python's
  // datetime.fromisoformat; micros = (dt - epoch) // timedelta(microseconds=1).
  const Expected cases[] = {
      {"9476-12-23", true, 236897308800000000LL, true},
      {"8165-09-07 16:00", true, 195516950400000000LL, false},
      {"8710-13-25 03:08:12,936330", false, 0, false},
      {"4242-06-19", true, 71712000000000000LL, true},
      {"1836-11-08T04:59:21", true, -4201700439000000LL, false},
      {"2783-03-07 00:00-1459", true, 25661458740000000LL, false},
      {"7144-07-00T24:16:50.509861Z", false, 0, false},
      {"0002-04-20", true, -62094643200000000LL, true},
      {"2847-02-28T19:38:34Z", true, 27680557114000000LL, false},
      {"0002-02-21 23:59", true, -62099568060000000LL, false},
      {"2023-07-05", true, 1688515200000000LL, true},
      {"2000-02-22 00:48:60,065085842+13:30", false, 0, false},
      {"5038-05-12", true, 96828048000000000LL, true},
      {"8060-03-00T05:06:51", false, 0, false},
      {"1900-10-31 19:17:00Z", true, -2182740180000000LL, false},
      {"6668-03-08T08:28:20-1159", true, 148260400040000000LL, false},
      {"3177-09-30", true, 38112768000000000LL, true},
      {"2000-11-23 02:29:24", true, 974946564000000LL, false},
      {"7861-01-13 04:60:04+0833", false, 0, false},
      {"2024-05-00T24:37:10.1256558", false, 0, false},
      {"2023-02-06T06:35", true, 1675665300000000LL, false},
      {"9999-02-32 23:02:29,80426758-02:35", false, 0, false},
      {"2000-01-00T24:45:13", false, 0, false},
      {"5135-11-10T21:30:16.845520509-05", true, 99904847416845520LL, false},
      {"0002-13-13 00:00:15,098673Z", false, 0, false},
      {"2024-07-13T01:28", true, 1720834080000000LL, false},
      {"6058-09-03 19:55:24-00:57", true, 129026119944000000LL, false},
      {"3094-00-00T07:17:02,85", false, 0, false},
      {"1900-10-18T07:43-1415", true, -2183853720000000LL, false},
      {"0002-10-15T07:00:60,9916868+2009", false, 0, false},
      {"2542-12-24T07:25:36", true, 18081473136000000LL, false},
      {"2410-11-03 00:00:29", true, 13911523229000000LL, false},
      {"7174-08-19 07:14:32,943-1840", true, 164242346072943000LL, false},
      {"1413-09-11", true, -17555356800000000LL, true},
      {"3293-04-15 04:35:21Z", true, 41758950921000000LL, false},
      {"2024-10-22 23:00:48-10:21", true, 1729675308000000LL, false},
      {"6369-09-02T24:00:59.15Z", false, 0, false},
      {"0002-10-15 23:53:01,568372Z", true, -62079178018431628LL, false},
      {"2047-11-08T16:25", true, 2456843100000000LL, false},
      {"2024-03-00 24:15:57.35793", false, 0, false},
      {"0002-02-25T05:23:60,1125942", false, 0, false},
      {"1618-11-16", true, -11080454400000000LL, true},
      {"2024-13-02T24:38:59Z", false, 0, false},
      {"7877-07-02T00:33:11", true, 186422689991000000LL, false},
      {"9999-00-32 09:51:48", false, 0, false},
      {"4035-07-00T00:49:36-1902", false, 0, false},
      {"1797-09-30T18:00:25", true, -5435704775000000LL, false},
      {"0456-10-27T09:20:08.4373370", true, -47751259191562663LL, false},
      {"2000-01-27", true, 948931200000000LL, true},
      {"1900-08-09 01:38", true, -2189974920000000LL, false},
      {"7163-02-24 24:27:38", false, 0, false},
      {"5105-02-12 09:29:59+0000", true, 98934686999000000LL, false},
      {"5498-11-04 00:06:60,6-2127", false, 0, false},
      {"5994-13-04 01:07:60.1503", false, 0, false},
      {"6248-00-01T13:60:59.84578", false, 0, false},
      {"8461-05-28T09:25:02", true, 204848990702000000LL, false},
      {"5271-03-00 10:35-1324", false, 0, false},
      {"5767-02-14 11:00:60", false, 0, false},
      {"3777-06-32 00:15:59", false, 0, false},
      {"2446-04-01 09:59Z", true, 15028970340000000LL, false},
      {"3452-03-21", true, 46774281600000000LL, true},
      {"2023-00-11 14:59:38Z", false, 0, false},
      {"9814-12-11T24:05:49+03", false, 0, false},
      {"5555-05-21T22:18:39.032411-20:24", true, 113143891359032411LL, false},
      {"5564-04-21 14:59:40", true, 113425282780000000LL, false},
      {"9999-13-19", false, 0, false},
      {"9871-09-32 21:34", false, 0, false},
      {"2000-08-16", true, 966384000000000LL, true},
      {"5582-01-00T20:25:59-04:15", false, 0, false},
      {"6281-07-05T01:11:19,415337", true, 136058058679415337LL, false},
      {"3290-09-26 01:60:38", false, 0, false},
      {"0001-11-04T23:59+1459", true, -62109039600000000LL, false},
  };
  for (const Expected& c : cases) expect_case(c);
}

// Pins the edges of the grammar. The fraction is cut, not rounded: .123456789 gives 123456.
// Offsets are applied after the year is checked, so 0001-01-01T00:00+00:01 is accepted and lands
// 60 s before year 1 begins. Mixed separators, surrounding spaces, lower-case t or z, a bare
// point, ten fraction digits and a fraction without seconds are refused.
TEST(CsvDateRules, ExportedFormsAndDeliberateRejections) {
  const Expected cases[] = {
      {"1970-01-01", true, 0, true},
      {"1969-12-31T23:59:59.999999", true, -1, false},
      {"2024/01/31", true, 1706659200000000LL, true},
      {"2024/01/31 13:45", true, 1706708700000000LL, false},
      {"2024-01-31 13:45:10.123456789", true, 1706708710123456LL, false},
      {"2024-01-31T13:45:10,5Z", true, 1706708710500000LL, false},
      {"2024-01-31T00:30-01", true, 1706664600000000LL, false},
      {"0001-01-01T00:00+00:01", true, -62135596860000000LL, false},
      {"9999-12-31T23:59:59.999999-23:59", true, 253402387139999999LL, false},
      {"2024-02-29", true, 1709164800000000LL, true},
      {"2000-02-29", true, 951782400000000LL, true},
      {"1900-02-29", false, 0, false},
      {"2023-02-29", false, 0, false},
      {"2024-04-31", false, 0, false},
      {"0000-01-01", false, 0, false},
      {"2024-13-01", false, 0, false},
      {"2024-01-31T24:00:00", false, 0, false},
      {"2024-01-31T23:60", false, 0, false},
      {"2024-01-31T23:59:60", false, 0, false},
      {"2024-01-31T13:45+24:00", false, 0, false},
      {"2024-01-31T13:45+05:60", false, 0, false},
      {"2024-01-31T13:45:10.", false, 0, false},
      {"2024-01-31T13:45:10.1234567890", false, 0, false},
      {"2024-01-31T13:45.5", false, 0, false},
      {"2024-01-31t13:45", false, 0, false},
      {"2024-01-31T13:45z", false, 0, false},
      {"2024-01-31T13:45+5", false, 0, false},
      {"2024-01-31T13:45+05:3", false, 0, false},
      {"2024/01-31", false, 0, false},
      {"2024-01/31", false, 0, false},
      {"20240131", false, 0, false},
      {"31/01/2024", false, 0, false},
      {"01/31/2024", false, 0, false},
      {" 2024-01-31", false, 0, false},
      {"2024-01-31 ", false, 0, false},
      {"2024-01-31T", false, 0, false},
      {"2024-1-31", false, 0, false},
      {"２024-01-31", false, 0, false},
      {"", false, 0, false},
  };
  for (const Expected& c : cases) expect_case(c);
}

// Cutting one full cell at each length puts the end of the buffer after each character in turn, so
// every field gets to be the one that is missing or half there.
TEST(CsvDateRules, EveryPrefixIsReadWithinBounds) {
  const std::string full = "2024-01-31T13:45:10.123456789+05:30";
  for (size_t length = 0; length <= full.size(); ++length) {
    // 10 ends the date, 16 the minutes, 19 the seconds, 21 to 29 hold one to nine fraction digits,
    // 32 ends an hour-only offset and 35 the full one. The lengths between them leave a dangling
    // separator, sign or single digit: 20 ends in the point, 33 in the offset's colon.
    const bool valid = length == 10 || length == 16 || length == 19 ||
                       (length >= 21 && length <= 29) || length == 32 || length == 35;
    EXPECT_EQ(parse(full.substr(0, length)).has_value(), valid) << full.substr(0, length);
  }
}

// An independent calendar: days before each year counted one year at a time.
struct NaiveCalendar {
  // Indexed by year, with 10001 entries because the length of year 9999 is read as entry 10000
  // minus entry 9999.
  std::vector<int64_t> days_before_year = std::vector<int64_t>(10001, 0);
  NaiveCalendar() {
    // Entries 0 and 1 both stay 0, so year 0 has no usable length and callers must keep y within 1
    // to 9999.
    for (int y = 1; y < 10000; ++y) {
      const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
      days_before_year[y + 1] = days_before_year[y] + (leap ? 366 : 365);
    }
  }
  // Needs m from 1 to 12. The leap day comes from the table itself: 2024 spans 366 days, so leap
  // is 1 and February gets 29.
  int month_length(int y, int m) const {
    const int leap = static_cast<int>(days_before_year[y + 1] - days_before_year[y] - 365);
    const int lengths[12] = {31, 28 + leap, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return lengths[m - 1];
  }
  // Subtracting the 1970 entry makes earlier years negative. For 1970-03-01 the year part is 0,
  // the months add 31 + 28 and the day adds 0, giving 59.
  int64_t days_since_epoch(int y, int m, int d) const {
    int64_t days = days_before_year[y] - days_before_year[1970];
    for (int k = 1; k < m; ++k) days += month_length(y, k);
    return days + d - 1;
  }
};

// Builds the text and the expected result side by side, so each piece appended to the cell must
// also update valid and micros. The fixed seed makes a failing cell come back on the next run.
TEST(CsvDateRules, RandomFieldsMatchANaiveCalendar) {
  const NaiveCalendar calendar;
  std::mt19937_64 g(99);
  const auto in = [&](int lo, int hi) { return std::uniform_int_distribution<>(lo, hi)(g); };
  for (int i = 0; i < 200'000; ++i) {
    // Both bounds are inclusive, and the ranges reach one step past the legal values, such as
    // month 0 and 13 or minute 60, so that invalid cells turn up often.
    const int y = in(0, 9999), m = in(0, 13), d = in(0, 32);
    const int h = in(0, 24), mi = in(0, 60), s = in(0, 60), oh = in(0, 24), om = in(0, 60);
    const int digits = in(0, 9), zone = in(0, 3), form = in(0, 2);
    const char sep = in(0, 1) ? '-' : '/';
    char text[64];
    int n = std::snprintf(text, sizeof text, "%04d%c%02d%c%02d", y, sep, m, sep, d);
    // The order of these tests matters: month_length indexes its arrays with y and m, so it may
    // run only after both are known to be in range.
    bool valid = y >= 1 && m >= 1 && m <= 12 && d >= 1 && d <= calendar.month_length(y, m);
    // An invalid date starts from 0 and later pieces still add to it, which is harmless because
    // micros is compared only when valid holds.
    int64_t micros = valid ? calendar.days_since_epoch(y, m, d) * 86'400'000'000LL : 0;
    if (form > 0) {
      n += std::snprintf(text + n, sizeof text - n, "%c%02d:%02d", in(0, 1) ? 'T' : ' ', h, mi);
      valid = valid && h <= 23 && mi <= 59;
      micros += (h * 3600LL + mi * 60LL) * 1'000'000;
      if (form == 2) {
        n += std::snprintf(text + n, sizeof text - n, ":%02d", s);
        valid = valid && s <= 59;
        micros += s * 1'000'000LL;
        if (digits > 0) {
          text[n++] = '.';
          // Scale falls from 100000 to 1 over six digits and then divides to 0, so digits seven to
          // nine are written to the text but add nothing. For .1234567 the sum is 123456.
          int64_t scale = 100'000;
          for (int k = 0; k < digits; ++k, scale /= 10) {
            const int digit = in(0, 9);
            text[n++] = static_cast<char>('0' + digit);
            micros += digit * scale;
          }
        }
      }
      // Zones are added only to cells with a time. Zone 0 leaves the text bare, which must read
      // the same as UTC, 1 writes Z, 2 an offset with a colon and 3 one without.
      if (zone == 1) text[n++] = 'Z';
      if (zone >= 2) {
        const int sign = in(0, 1) ? 1 : -1;
        n += std::snprintf(text + n, sizeof text - n, zone == 2 ? "%c%02d:%02d" : "%c%02d%02d",
                           sign > 0 ? '+' : '-', oh, om);
        valid = valid && oh <= 23 && om <= 59;
        // The text holds local time, so a positive offset is subtracted to reach UTC: 00:00+01:30
        // is 22:30 on the day before, 5400 s earlier.
        micros -= sign * (oh * 3600LL + om * 60LL) * 1'000'000;
      }
    }
    const std::string cell(text, static_cast<size_t>(n));
    const auto got = parse(cell);
    ASSERT_EQ(got.has_value(), valid) << cell;
    if (valid) {
      ASSERT_EQ(got->micros, micros) << cell;
      ASSERT_EQ(got->date_only, form == 0) << cell;
    }
  }
}

// The word-at-a-time layouts against the field-by-field parse on cells
// near the layouts: every accepted cell must be read alike, and a cell the
// layouts read must be one the fields read the same. Valid cells of the
// three layouts, then each mutated at one or two bytes (digits, separators,
// letters, a high byte) or cut or grown by a byte.
TEST(CsvDateRules, FixedLayoutsAgreeWithTheFieldByFieldParse) {
  std::mt19937_64 g(7);
  const auto in = [&](int lo, int hi) { return std::uniform_int_distribution<>(lo, hi)(g); };
  // High bytes are included because they are negative where char is signed. The array also holds a
  // terminating NUL, which is why the last index drawn below is its size minus 2.
  const char replacements[] = "0123456789-/:T tZz+.,\x80\xff";
  int64_t read_by_layouts = 0;
  for (int i = 0; i < 400'000; ++i) {
    const int y = in(0, 9999), m = in(0, 13), d = in(0, 32), h = in(0, 25), mi = in(0, 60);
    const int s = in(0, 60);
    const char sep = in(0, 3) ? '-' : '/';
    const char between = in(0, 1) ? 'T' : ' ';
    char text[32];
    int n = std::snprintf(text, sizeof text, "%04d%c%02d%c%02d", y, sep, m, sep, d);
    const int form = in(0, 2);
    if (form > 0)
      n += std::snprintf(text + n, sizeof text - n, "%c%02d:%02d:%02d", between, h, mi, s);
    if (form == 2) text[n++] = 'Z';
    std::string cell(text, static_cast<size_t>(n));
    // Both changes may hit the same place or write the byte already there, so some cells stay
    // valid. The cell still has length n here, which keeps the index in range.
    for (int k = in(0, 2); k > 0; --k) {
      cell[static_cast<size_t>(in(0, n - 1))] = replacements[in(0, sizeof replacements - 2)];
    }
    if (in(0, 9) == 0) cell.pop_back();
    // If the line above removed a byte, the size is n - 1 and the largest offset is exactly the
    // end, still a legal place to insert. The first ten replacements are the digits.
    if (in(0, 9) == 0) cell.insert(cell.begin() + in(0, n - 1), replacements[in(0, 9)]);

    // Both direct calls below read this exactly sized copy, since a load of a whole word is the
    // kind of read that could run over the end.
    const auto copy = std::make_unique<char[]>(cell.size());
    std::memcpy(copy.get(), cell.data(), cell.size());
    const auto by_fields = parse_cell_time_by_fields(copy.get(), copy.get() + cell.size());
    CellTime fixed;
    // A false result only means the layouts did not take the cell, not that it is invalid, so
    // nothing is asserted in that case. When they do take it, the fields must accept it with the
    // same result.
    if (date_detail::parse_fixed_layouts(copy.get(), cell.size(), fixed)) {
      ++read_by_layouts;
      ASSERT_TRUE(by_fields.has_value()) << cell;
      ASSERT_EQ(fixed.micros, by_fields->micros) << cell;
      ASSERT_EQ(fixed.date_only, by_fields->date_only) << cell;
    }
    // The public entry point must match the field-by-field parse on refusals too, whichever route
    // it took.
    const auto got = parse(cell);
    ASSERT_EQ(got.has_value(), by_fields.has_value()) << cell;
    if (got) {
      ASSERT_EQ(got->micros, by_fields->micros) << cell;
      ASSERT_EQ(got->date_only, by_fields->date_only) << cell;
    }
  }
  // The layouts are not simply passing every cell on.
  EXPECT_GT(read_by_layouts, 100'000);
}

// Each digit lane of the layouts against every byte value: exactly '0'..'9'
// passes, whatever the bytes around it hold.
TEST(CsvDateRules, DigitLanesPassExactlyTheDigits) {
  // The three texts have lengths 10, 19 and 20 and between them cover both date separators, both
  // separators before the time, and the closing Z.
  const char* const base[] = {"2024-01-31", "2024-01-31T13:45:10", "1999/12/31 23:59:59Z"};
  for (const char* text : base) {
    const std::string valid(text);
    for (size_t k = 0; k < valid.size(); ++k) {
      if (valid[k] < '0' || valid[k] > '9') continue;
      // An int counter can reach 256 and end the loop, which an unsigned char would never do.
      for (int b = 0; b < 256; ++b) {
        std::string cell = valid;
        cell[k] = static_cast<char>(b);
        CellTime fixed;
        const bool read = date_detail::parse_fixed_layouts(cell.data(), cell.size(), fixed);
        const bool digit = b >= '0' && b <= '9';
        // This holds in one direction only: a non-digit must be refused, but a digit may be
        // refused as well, as when the month becomes 91.
        EXPECT_TRUE(digit || !read) << cell;
        if (read) {
          const auto by_fields = parse_cell_time_by_fields(cell.data(), cell.data() + cell.size());
          ASSERT_TRUE(by_fields.has_value()) << cell;
          EXPECT_EQ(fixed.micros, by_fields->micros) << cell;
        }
      }
    }
  }
}

// The fixed layouts' day count against the field-by-field one on every
// date they can meet.
TEST(CsvDateRules, DayCountsAgreeOnEveryDateOfYearsOneTo9999) {
  // Covers about 3.65 million dates, with days_in_month setting where each month stops. A mismatch
  // ends the test at once and prints its date.
  for (int year = 1; year <= 9999; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= date_detail::days_in_month(year, month); ++day) {
        ASSERT_EQ(date_detail::days_from_civil_ad(static_cast<uint32_t>(year),
                                                  static_cast<uint32_t>(month),
                                                  static_cast<uint32_t>(day)),
                  date_detail::days_from_civil(year, month, day))
            << year << "-" << month << "-" << day;
      }
    }
  }
}

}  // namespace
}  // namespace quarn
