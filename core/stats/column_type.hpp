// Column type codes. The CSV road decides Int/Float/Str/Bool from the first
// non-missing cell; the Arrow road decides a code from the column's format.
#pragma once

#include <cstdint>

namespace quarn {

enum class ColumnType : int32_t {
  Unknown = 0,
  Int = 1,
  Float = 2,
  Str = 3,
  Bool = 4,
  Datetime = 5,
};

}  // namespace quarn
