// What an Arrow format string means to the profiler: the column type it
// reports, and how the values of such a column are laid out in its buffers.
//
// Both are decided once per column, when the first batch fixes the columns,
// so that consuming a batch dispatches on the layout once per column instead
// of parsing the format on every row.
#pragma once

#include <cstdint>

#include "core/stats/column_type.hpp"

namespace quarn {

enum class ArrowValueLayout : uint8_t {
  Unread,  // the values are not looked at; every cell counts as missing
  Int8,
  UInt8,
  Int16,
  UInt16,
  Int32,
  UInt32,
  Int64,
  UInt64,
  Float16,
  Float32,
  Float64,
  Boolean,  // one bit per value
  Text32,   // utf8 or binary with int32 offsets
  Text64,   // large utf8 or large binary with int64 offsets
  Ticks32,  // date32 / time32: an int32 count of a time unit
  Ticks64,  // date64 / time64 / timestamp: an int64 count of a time unit
};

struct ArrowColumnFormat {
  ColumnType type_code = ColumnType::Unknown;
  ArrowValueLayout layout = ArrowValueLayout::Unread;
};

// A one-character format is classified by that character, a longer one by
// its first two characters; date, time and timestamp formats must also name
// a unit the profiler knows to be read. A null format is the empty format.
ArrowColumnFormat classify_arrow_format(const char* format);

// How the ticks of a date or timestamp column become microseconds since the
// epoch, UTC (a timestamp's stored value is UTC whatever its time zone).
// Times of day are not instants and have no unit here.
enum class ArrowInstantUnit : uint8_t {
  None,
  Days,
  Seconds,
  Milliseconds,
  Microseconds,
  Nanoseconds
};

struct ArrowInstantFormat {
  ArrowInstantUnit unit = ArrowInstantUnit::None;
  bool date_only = false;  // date32 / date64
};

ArrowInstantFormat classify_arrow_instant(const char* format);

// Microseconds of `ticks` of `unit`, rounded towards minus infinity for
// nanoseconds and saturated at the int64 range for absurd dates.
constexpr int64_t arrow_ticks_to_micros(int64_t ticks, ArrowInstantUnit unit) {
  int64_t factor = 1;
  switch (unit) {
    case ArrowInstantUnit::Days:
      factor = int64_t{86400} * 1000000;
      break;
    case ArrowInstantUnit::Seconds:
      factor = 1000000;
      break;
    case ArrowInstantUnit::Milliseconds:
      factor = 1000;
      break;
    case ArrowInstantUnit::Nanoseconds:
      return ticks / 1000 - (ticks % 1000 < 0 ? 1 : 0);
    default:
      return ticks;
  }
  int64_t micros = 0;
  if (__builtin_mul_overflow(ticks, factor, &micros)) {
    return ticks < 0 ? INT64_MIN : INT64_MAX;
  }
  return micros;
}

// Layouts whose values are read as numbers (booleans included).
constexpr bool is_number_layout(ArrowValueLayout layout) {
  return layout >= ArrowValueLayout::Int8 && layout <= ArrowValueLayout::Boolean;
}

}  // namespace quarn
