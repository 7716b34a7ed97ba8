// The byte scanners under the CSV reader against plain byte-by-byte rules.
// The first two input bytes choose the delimiter and the quote, the rest is
// the line. Checked:
// - split_record gives the fields of the rules in record_splitter.hpp;
// - every scan kernel this processor runs finds, from every start, the
//   same offset as a loop over the bytes (so the vector kernels agree with
//   the scalar one and the scalar one with the rules).
// The line is the fuzzer's own buffer, sized exactly, so a kernel reading a
// byte past its end is caught by AddressSanitizer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/csv/record_splitter.hpp"
#include "core/csv/scan_kernel.hpp"
// The rules written out byte by byte, shared with the unit tests.
#include "tests/cpp/csv_reference_splitter.hpp"

namespace {

uint64_t scan_by_rule(const uint8_t* data, uint64_t end, uint64_t pos, uint8_t a, uint8_t b) {
  for (uint64_t i = pos; i < end; ++i) {
    const uint8_t c = data[i];
    if (c == a || c == b || c == '\n' || c == '\r') return i;
  }
  return end;
}

[[noreturn]] void fail(const char* what, uint64_t at) {
  std::fprintf(stderr, "%s differs from the byte-by-byte rules (at %llu)\n", what,
               static_cast<unsigned long long>(at));
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const auto delimiter = static_cast<char>(data[0]);
  const auto quote = static_cast<char>(data[1]);
  const uint8_t* line = data + 2;
  const size_t length = size - 2;
  const auto* text = reinterpret_cast<const char*>(line);

  if (delimiter != quote) {
    static std::vector<quarn::FieldView> fields;
    quarn::split_record(text, static_cast<int64_t>(length), delimiter, quote, fields);
    const std::vector<std::string> want =
        quarn::reference::split_fields(std::string(text, length), delimiter, quote);
    if (fields.size() != want.size()) fail("split_record field count", fields.size());
    for (size_t i = 0; i < want.size(); ++i) {
      if (fields[i] != want[i]) fail("split_record field", i);
    }
  }

  static const auto kernels = quarn::supported_scan_kernels();
  const auto a = static_cast<uint8_t>(delimiter);
  const auto b = static_cast<uint8_t>(quote);
  // Every start of a short line (a sample of starts of a long one), the walk
  // a reader makes from hit to hit, and the same byte twice as the header
  // splitter asks for it.
  const uint64_t stride = length <= 256 ? 1 : length / 128 + 1;
  for (const auto& [name, kernel] : kernels) {
    for (uint64_t pos = 0; pos <= length; pos += stride) {
      if (kernel(line, length, pos, a, b) != scan_by_rule(line, length, pos, a, b)) {
        fail(name, pos);
      }
      if (kernel(line, length, pos, a, a) != scan_by_rule(line, length, pos, a, a)) {
        fail(name, pos);
      }
    }
    for (uint64_t pos = 0; pos <= length;) {
      const uint64_t hit = kernel(line, length, pos, a, b);
      if (hit != scan_by_rule(line, length, pos, a, b)) fail(name, pos);
      pos = hit + 1;
    }
  }
  return 0;
}
