// Finding where a line's record stops: the first LF or NUL byte. A record is
// a line cut at its first NUL (see line_reader.hpp), so one pass that stops at
// either byte replaces a search for the LF followed by a second search for a
// NUL over the same bytes; NUL bytes are rare, and only then is the LF looked
// for on its own. The vector variants are chosen at run time from what the
// processor reports and give exactly the scalar variant's answer.
#pragma once

#include <cstddef>
#include <vector>

namespace quarn {

// Offset of the first '\n' or '\0' byte of [data, data + length), or length
// when there is none. Reads nothing outside [data, data + length).
using LineEndScan = size_t (*)(const char* data, size_t length);

size_t find_line_end_or_nul_scalar(const char* data, size_t length);
size_t find_line_end_or_nul_avx2(const char* data, size_t length);
size_t find_line_end_or_nul_avx512(const char* data, size_t length);

struct LineEndScanVariant {
  const char* name;
  LineEndScan scan;
};

// The widest variant the processor runs, unless QUARN_FORCE_SCALAR starts
// with "1". The environment is read on every call.
LineEndScan select_line_end_scan();

// The variants this processor can execute, scalar first; for tests and
// benchmarks that run each one.
std::vector<LineEndScanVariant> supported_line_end_scans();

}  // namespace quarn
