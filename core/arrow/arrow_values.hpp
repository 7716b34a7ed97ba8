// Per-cell reads from Arrow buffers. These run once per row in the batch
// loops, so they are inline and do no checks: the caller has already chosen
// the layout for the whole column and made sure the buffer exists.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/arrow/arrow_format.hpp"

namespace quarn {

// Bit i of an Arrow bitmap, bits counted from the least significant bit of
// byte 0.
inline bool arrow_bit(const void* bitmap, int64_t i) {
  const auto* bytes = static_cast<const uint8_t*>(bitmap);
  return ((bytes[i >> 3] >> (i & 7)) & 1) != 0;
}

// Whether bits [first, first + count) of an Arrow bitmap are all set: a
// column whose rows are all present whatever its bitmap says. Whole bytes
// are tested eight at a time; only the bits before the first whole byte and
// after the last are tested one by one.
inline bool arrow_bits_all_set(const void* bitmap, int64_t first, int64_t count) {
  const auto* bytes = static_cast<const uint8_t*>(bitmap);
  int64_t i = first;
  const int64_t end = first + count;
  for (; i < end && (i & 7) != 0; ++i) {
    if (!arrow_bit(bitmap, i)) return false;
  }
  for (; i + 64 <= end; i += 64) {
    uint64_t word;
    std::memcpy(&word, bytes + (i >> 3), sizeof word);
    if (word != ~uint64_t{0}) return false;
  }
  for (; i + 8 <= end; i += 8) {
    if (bytes[i >> 3] != 0xff) return false;
  }
  for (; i < end; ++i) {
    if (!arrow_bit(bitmap, i)) return false;
  }
  return true;
}

// IEEE-754 binary16 to double, exactly (every half value is a double).
inline double half_to_double(uint16_t half) {
  const uint64_t sign = static_cast<uint64_t>(half >> 15) << 63;
  const uint32_t exponent = (half >> 10) & 0x1f;
  const uint64_t mantissa = half & 0x3ff;
  if (exponent == 0) {
    // Zero or subnormal: mantissa * 2^-24, which the multiplication keeps exact.
    const double magnitude = static_cast<double>(mantissa) * 0x1p-24;
    return sign != 0 ? -magnitude : magnitude;
  }
  // Rebias the exponent from 15 to 1023; all-ones stays all-ones so that
  // infinities and NaNs carry over.
  const uint64_t wide_exponent = exponent == 0x1f ? 0x7ff : exponent + (1023 - 15);
  return std::bit_cast<double>(sign | (wide_exponent << 52) | (mantissa << 42));
}

// The C type a fixed-width numeric layout stores.
template <ArrowValueLayout L>
struct ArrowElement;
template <>
struct ArrowElement<ArrowValueLayout::Int8> {
  using type = int8_t;
};
template <>
struct ArrowElement<ArrowValueLayout::UInt8> {
  using type = uint8_t;
};
template <>
struct ArrowElement<ArrowValueLayout::Int16> {
  using type = int16_t;
};
template <>
struct ArrowElement<ArrowValueLayout::UInt16> {
  using type = uint16_t;
};
template <>
struct ArrowElement<ArrowValueLayout::Int32> {
  using type = int32_t;
};
template <>
struct ArrowElement<ArrowValueLayout::UInt32> {
  using type = uint32_t;
};
template <>
struct ArrowElement<ArrowValueLayout::Int64> {
  using type = int64_t;
};
template <>
struct ArrowElement<ArrowValueLayout::UInt64> {
  using type = uint64_t;
};
template <>
struct ArrowElement<ArrowValueLayout::Float32> {
  using type = float;
};
template <>
struct ArrowElement<ArrowValueLayout::Float64> {
  using type = double;
};

// Element j of a column's value buffer as a double: integers are converted
// with rounding to nearest (64-bit values beyond 2^53 lose low bits) and
// booleans read as 1.0 or 0.0.
template <ArrowValueLayout L>
inline double arrow_number_at(const void* data, int64_t j) {
  static_assert(is_number_layout(L), "not a numeric layout");
  if constexpr (L == ArrowValueLayout::Boolean) {
    return arrow_bit(data, j) ? 1.0 : 0.0;
  } else if constexpr (L == ArrowValueLayout::Float16) {
    return half_to_double(static_cast<const uint16_t*>(data)[j]);
  } else {
    using Element = typename ArrowElement<L>::type;
    return static_cast<double>(static_cast<const Element*>(data)[j]);
  }
}

// The stored integer of a date, time or timestamp cell, widened to 64 bits.
template <ArrowValueLayout L>
inline int64_t arrow_ticks_at(const void* data, int64_t j) {
  static_assert(L == ArrowValueLayout::Ticks32 || L == ArrowValueLayout::Ticks64);
  if constexpr (L == ArrowValueLayout::Ticks32) {
    return static_cast<const int32_t*>(data)[j];
  } else {
    return static_cast<const int64_t*>(data)[j];
  }
}

}  // namespace quarn
