// The scalar walk with the popcount and tzcnt instructions (POPCNT, BMI1),
// for processors without AVX-512 VBMI2. Compiled for them per function; only
// called after the processor reported them.
#include "core/csv/bit_positions.hpp"
#include "core/csv/bit_positions_rounds.hpp"

#if defined(__x86_64__)

namespace quarn {

__attribute__((target("popcnt,bmi"))) size_t bit_positions_bmi(const uint64_t* words, size_t stride,
                                                               size_t count, uint32_t* out) {
  return bit_positions_detail::offsets_in_rounds<true>(words, stride, count, out);
}

}  // namespace quarn

#else

namespace quarn {

// Not an x86 processor: never selected, but keeps the variant table uniform.
size_t bit_positions_bmi(const uint64_t* words, size_t stride, size_t count, uint32_t* out) {
  return bit_positions_scalar(words, stride, count, out);
}

}  // namespace quarn

#endif
