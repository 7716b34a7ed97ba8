// Byte scanning for the CSV reader: find the next delimiter-like byte or line
// end. The vector variants exist because header lines and mapped files can be
// long; all variants return exactly the same offsets.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace quarn {

// Returns the smallest i in [pos, end) with data[i] equal to a, b, LF or CR,
// or end when there is none (also when pos >= end). Reads nothing outside
// [pos, end) except, in the vector variants, bytes of [0, end) below pos.
using ScanKernel = uint64_t (*)(const uint8_t* data, uint64_t end, uint64_t pos, uint8_t a,
                                uint8_t b);

uint64_t scan_scalar(const uint8_t* data, uint64_t end, uint64_t pos, uint8_t a, uint8_t b);
uint64_t scan_avx2(const uint8_t* data, uint64_t end, uint64_t pos, uint8_t a, uint8_t b);
uint64_t scan_avx512(const uint8_t* data, uint64_t end, uint64_t pos, uint8_t a, uint8_t b);

// Picks the widest variant the processor runs, unless QUARN_FORCE_SCALAR
// starts with "1". The environment is read on every call.
ScanKernel select_scan_kernel();

// The variants this processor can execute, narrowest first; scalar is always
// listed. Meant for tests and benchmarks that compare the variants.
std::vector<std::pair<const char*, ScanKernel>> supported_scan_kernels();

}  // namespace quarn
