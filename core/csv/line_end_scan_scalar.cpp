// The reference line-end scan, one byte at a time. Every other variant must
// give exactly its answer.
#include "core/csv/line_end_scan.hpp"

namespace quarn {

size_t find_line_end_or_nul_scalar(const char* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (data[i] == '\n' || data[i] == '\0') return i;
  }
  return length;
}

}  // namespace quarn
