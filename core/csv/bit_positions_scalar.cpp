// The reference variant, for any processor.
#include "core/csv/bit_positions.hpp"
#include "core/csv/bit_positions_rounds.hpp"

namespace quarn {

size_t bit_positions_scalar(const uint64_t* words, size_t stride, size_t count, uint32_t* out) {
  return bit_positions_detail::offsets_in_rounds<false>(words, stride, count, out);
}

}  // namespace quarn
