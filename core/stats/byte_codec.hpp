// Little-endian byte encoding for saved summaries.
//
// A saved profile carries each column's summaries as plain byte vectors so
// that a profile written on one machine reads back the same on any other.
// ByteWriter appends fixed-width little-endian fields; ByteReader reads them
// back and throws std::invalid_argument, naming the summary, on any read past
// the end. Readers of a summary use it to validate everything else as well:
// a malformed blob is an error, never a crash or a silently wrong summary.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarn {

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}

  void put_u8(uint8_t v) { out_.push_back(v); }
  void put_u32(uint32_t v) { put_le(v, 4); }
  void put_u64(uint64_t v) { put_le(v, 8); }
  void put_i64(int64_t v) { put_le(static_cast<uint64_t>(v), 8); }
  void put_f64(double v) { put_le(std::bit_cast<uint64_t>(v), 8); }
  void put_bytes(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), p, p + length);
  }

 private:
  void put_le(uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  std::vector<uint8_t>& out_;
};

class ByteReader {
 public:
  // `what` names the summary in error messages, e.g. "quantile sketch".
  ByteReader(std::span<const uint8_t> bytes, const char* what) : bytes_(bytes), what_(what) {}

  uint8_t get_u8() { return static_cast<uint8_t>(get_le(1)); }
  uint32_t get_u32() { return static_cast<uint32_t>(get_le(4)); }
  uint64_t get_u64() { return get_le(8); }
  int64_t get_i64() { return static_cast<int64_t>(get_le(8)); }
  double get_f64() { return std::bit_cast<double>(get_le(8)); }
  void get_bytes(void* out, size_t length) {
    need(length);
    std::memcpy(out, bytes_.data() + position_, length);
    position_ += length;
  }

  size_t remaining() const { return bytes_.size() - position_; }

  // Throws when the fields read so far did not use up the input exactly.
  void expect_end() const {
    if (remaining() != 0) fail("trailing bytes");
  }
  // Throws std::invalid_argument unless `ok`.
  void check(bool ok, const char* problem) const {
    if (!ok) fail(problem);
  }
  [[noreturn]] void fail(const char* problem) const {
    throw std::invalid_argument(std::string("[quarn] malformed ") + what_ + ": " + problem);
  }

 private:
  void need(size_t length) const {
    if (length > remaining()) fail("truncated");
  }
  uint64_t get_le(int width) {
    need(static_cast<size_t>(width));
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= uint64_t{bytes_[position_ + i]} << (8 * i);
    position_ += static_cast<size_t>(width);
    return v;
  }

  std::span<const uint8_t> bytes_;
  const char* what_;
  size_t position_ = 0;
};

}  // namespace quarn
