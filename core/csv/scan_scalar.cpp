// The reference scan: one byte at a time. Every other variant must agree with
// it on every input.
#include "core/csv/scan_kernel.hpp"

namespace quarn {

uint64_t scan_scalar(const uint8_t* data, uint64_t end, uint64_t pos, uint8_t a, uint8_t b) {
  for (; pos < end; ++pos) {
    const uint8_t c = data[pos];
    if (c == a || c == b || c == '\n' || c == '\r') return pos;
  }
  return end;
}

}  // namespace quarn
