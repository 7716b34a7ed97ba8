// The saved-profile decoder on arbitrary bytes. Random bytes almost never
// carry a valid CRC-32, so the target writes the payload length and the
// checksum into the header first: the fuzzer then explores the payload's
// records, which is where a forged file could do harm (the header checks
// have unit tests of their own). The decoder must refuse with
// std::invalid_argument or return a state that every later step can use: it
// assembles (with the column shapes), merges with itself, and encodes back
// to bytes that decode to the same encoding.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/stats/partial_profile.hpp"
#include "core/stats/profile_assembly.hpp"
#include "core/stats/profile_serialization.hpp"
#include "core/stats/shape_assembly.hpp"

namespace {

void put_le(std::string& bytes, size_t at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// Length and CRC-32 of whatever follows the 32-byte header.
void seal(std::string& bytes) {
  if (bytes.size() < quarn::kProfileHeaderBytes) return;
  const size_t payload = bytes.size() - quarn::kProfileHeaderBytes;
  put_le(bytes, 16, payload, 8);
  const auto* data = reinterpret_cast<const Bytef*>(bytes.data() + quarn::kProfileHeaderBytes);
  uLong crc = crc32(0L, Z_NULL, 0);
  size_t done = 0;
  while (done < payload) {
    const auto step = static_cast<uInt>(std::min<size_t>(payload - done, 1u << 30));
    crc = crc32(crc, data + done, step);
    done += step;
  }
  put_le(bytes, 24, crc, 4);
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "saved profile: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  seal(bytes);
  quarn::SavedProfile saved;
  try {
    saved = quarn::decode_profile(bytes, "fuzz.qprof");
  } catch (const std::invalid_argument&) {
    return 0;  // refused, as it should be when anything is wrong
  }
  const quarn::DatasetProfile profile =
      quarn::assemble_profile(saved.partial, saved.column_names, saved.source.labels);
  (void)quarn::assemble_shapes(saved.partial, profile);

  const std::string again = quarn::encode_profile(saved.partial, saved.column_names, saved.source);
  quarn::SavedProfile reread;
  try {
    reread = quarn::decode_profile(again, "again.qprof");
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "%s\n", e.what());
    fail("a decoded profile encodes to bytes its decoder refuses");
  }
  if (quarn::encode_profile(reread.partial, reread.column_names, reread.source) != again) {
    fail("encoding is not stable across a round trip");
  }

  quarn::PartialProfile doubled = saved.partial;
  try {
    quarn::merge_partial_profile(doubled, saved.partial);
  } catch (const std::invalid_argument&) {
    // A merge may refuse states whose counts would overflow; it must not crash.
  }
  return 0;
}
