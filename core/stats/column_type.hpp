// Column type codes and the one vocabulary of what each type carries.
//
// The CSV road decides Int/Float/Str/Bool from the first non-missing cell;
// the Arrow road decides a code from the column's format. Every question of
// the form "does this column carry numbers / moments / text lengths / take
// part in correlations" is answered here and nowhere else, so the roads, the
// finalisation and the bindings cannot drift apart.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarn {

enum class ColumnType : int32_t {
  Unknown = 0,
  Int = 1,
  Float = 2,
  Str = 3,
  Bool = 4,
  Datetime = 5,
};

// Cells of the column are folded as numbers (booleans as 0 and 1), so the
// column has moments, extremes and a place in the pair sums.
constexpr bool carries_numbers(ColumnType type) {
  return type == ColumnType::Int || type == ColumnType::Float || type == ColumnType::Bool;
}

// The column takes part in the correlation report: booleans do not.
constexpr bool is_correlatable(ColumnType type) {
  return type == ColumnType::Int || type == ColumnType::Float;
}

// The column reports text lengths (date/time values count as length 0).
constexpr bool carries_text_lengths(ColumnType type) {
  return type == ColumnType::Str || type == ColumnType::Datetime;
}

// "int", "float", "str", "bool", "datetime"; "unknown" for anything else.
constexpr const char* type_string(ColumnType type) {
  switch (type) {
    case ColumnType::Int:
      return "int";
    case ColumnType::Float:
      return "float";
    case ColumnType::Str:
      return "str";
    case ColumnType::Bool:
      return "bool";
    case ColumnType::Datetime:
      return "datetime";
    case ColumnType::Unknown:
      break;
  }
  return "unknown";
}

// The code a type string names; Unknown for anything that is not one.
constexpr ColumnType column_type_from_string(std::string_view text) {
  for (const ColumnType type : {ColumnType::Int, ColumnType::Float, ColumnType::Str,
                                ColumnType::Bool, ColumnType::Datetime}) {
    if (text == type_string(type)) return type;
  }
  return ColumnType::Unknown;
}

// The same questions asked of a finished profile's type string.
constexpr bool is_numeric_type(std::string_view type_str) {
  return carries_numbers(column_type_from_string(type_str));
}
constexpr bool is_correlatable_type(std::string_view type_str) {
  return is_correlatable(column_type_from_string(type_str));
}

}  // namespace quarn
