/*
 * Translates Arrow format strings into the profiler's column type, storage layout and time unit.
 * Single characters go through one switch, while date, time and timestamp strings are recognised
 * by prefix and then by unit. A format that is not recognised gives the default result instead of
 * an error, so the column is reported as Unknown and its cells count as missing. The two public
 * functions are independent: one says how to read the ticks, the other what instant they mean.
 */
#include "core/arrow/arrow_format.hpp"

#include <string_view>

namespace quarn {

namespace {

// Binary formats ('z', 'Z') share the text layouts, as they have the same offsets and bytes.
ArrowColumnFormat classify_single_character(char c) {
  using L = ArrowValueLayout;
  switch (c) {
    case 'c':
      return {ColumnType::Int, L::Int8};
    case 'C':
      return {ColumnType::Int, L::UInt8};
    case 's':
      return {ColumnType::Int, L::Int16};
    case 'S':
      return {ColumnType::Int, L::UInt16};
    case 'i':
      return {ColumnType::Int, L::Int32};
    case 'I':
      return {ColumnType::Int, L::UInt32};
    case 'l':
      return {ColumnType::Int, L::Int64};
    case 'L':
      return {ColumnType::Int, L::UInt64};
    case 'e':
      return {ColumnType::Float, L::Float16};
    case 'f':
      return {ColumnType::Float, L::Float32};
    case 'g':
      return {ColumnType::Float, L::Float64};
    case 'b':
      return {ColumnType::Bool, L::Boolean};
    case 'u':
    case 'z':
      return {ColumnType::Str, L::Text32};
    case 'U':
    case 'Z':
      return {ColumnType::Str, L::Text64};
    default:
      return {};
  }
}

// Date, time and timestamp formats keep the Datetime type whatever follows
// their prefix; only the units below have a storage width we know.
ArrowValueLayout datetime_layout(std::string_view format) {
  using L = ArrowValueLayout;
  if (format == "tdD" || format == "tts" || format == "ttm") return L::Ticks32;
  if (format == "tdm" || format == "ttu" || format == "ttn") return L::Ticks64;
  // The size test guards the indexing. "tsm:UTC" passes with unit 'm', whatever zone follows the
  // colon; "tsm" without a colon stays Unread.
  if (format.size() >= 4 && format.starts_with("ts") && format[3] == ':' &&
      std::string_view("smun").find(format[2]) != std::string_view::npos) {
    return L::Ticks64;
  }
  return L::Unread;
}

}  // namespace

ArrowColumnFormat classify_arrow_format(const char* format) {
  const std::string_view text = format == nullptr ? std::string_view() : std::string_view(format);
  if (text.size() == 1) return classify_single_character(text[0]);
  if (text.starts_with("td") || text.starts_with("tt") || text.starts_with("ts")) {
    return {ColumnType::Datetime, datetime_layout(text)};
  }
  // Longer formats with other prefixes, such as the decimal "d:10,2", end here as Unknown and
  // Unread.
  return {};
}

// Times of day such as "ttu" match nothing here and give None, although classify_arrow_format
// reads their ticks.
ArrowInstantFormat classify_arrow_instant(const char* format) {
  const std::string_view text = format == nullptr ? std::string_view() : std::string_view(format);
  if (text == "tdD") return {ArrowInstantUnit::Days, true};
  if (text == "tdm") return {ArrowInstantUnit::Milliseconds, true};
  if (text.size() >= 4 && text.starts_with("ts") && text[3] == ':') {
    switch (text[2]) {
      case 's':
        return {ArrowInstantUnit::Seconds, false};
      case 'm':
        return {ArrowInstantUnit::Milliseconds, false};
      case 'u':
        return {ArrowInstantUnit::Microseconds, false};
      case 'n':
        return {ArrowInstantUnit::Nanoseconds, false};
      default:
        break;
    }
  }
  return {};
}

}  // namespace quarn
