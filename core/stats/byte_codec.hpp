// Little-endian byte encoding for saved state: the one codec of the saved
// profile format and of every summary it carries.
//
// A saved profile carries each column's summaries as plain byte vectors so
// that a profile written on one machine reads back the same on any other.
// ByteWriter appends fixed-width little-endian fields; ByteReader reads them
// back and throws std::invalid_argument on any read past the end. Readers
// use it to validate everything else as well: a malformed input is an
// error, never a crash or a silently wrong state.
//
// Errors name the input. A summary's reader says
//     [quarn] malformed <what>: <problem>
// and a reader of a whole file, given the file's origin, says
//     [quarn] Damaged <what> (<problem>): <origin>
// Reads may carry a field label, so that a truncation says where it struck.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn {

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}

  void put_u8(uint8_t v) { out_.push_back(v); }
  void put_u16(uint16_t v) { put_le(v, 2); }
  void put_u32(uint32_t v) { put_le(v, 4); }
  void put_u64(uint64_t v) { put_le(v, 8); }
  void put_i32(int32_t v) { put_le(static_cast<uint32_t>(v), 4); }
  void put_i64(int64_t v) { put_le(static_cast<uint64_t>(v), 8); }
  void put_f64(double v) { put_le(std::bit_cast<uint64_t>(v), 8); }
  void put_bool(bool v) { put_u8(v ? 1 : 0); }
  void put_bytes(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), p, p + length);
  }
  // A u32 byte length, then the bytes: texts and nested summaries.
  void put_sized(const void* data, size_t length) {
    put_u32(static_cast<uint32_t>(length));
    put_bytes(data, length);
  }
  void put_text(std::string_view v) { put_sized(v.data(), v.size()); }

 private:
  void put_le(uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  std::vector<uint8_t>& out_;
};

class ByteReader {
 public:
  // `what` names a summary in error messages, e.g. "quantile sketch".
  ByteReader(std::span<const uint8_t> bytes, const char* what) : bytes_(bytes), what_(what) {}
  // A reader of a whole file: `what` names the kind of file ("saved
  // profile") and `origin` the file itself.
  ByteReader(std::span<const uint8_t> bytes, const char* what, std::string origin)
      : bytes_(bytes), what_(what), origin_(std::move(origin)) {}

  // `field`, when given, names what is read in a truncation error.
  uint8_t get_u8(const char* field = nullptr) { return static_cast<uint8_t>(get_le(1, field)); }
  uint16_t get_u16(const char* field = nullptr) { return static_cast<uint16_t>(get_le(2, field)); }
  uint32_t get_u32(const char* field = nullptr) { return static_cast<uint32_t>(get_le(4, field)); }
  uint64_t get_u64(const char* field = nullptr) { return get_le(8, field); }
  int32_t get_i32(const char* field = nullptr) { return static_cast<int32_t>(get_u32(field)); }
  int64_t get_i64(const char* field = nullptr) { return static_cast<int64_t>(get_le(8, field)); }
  double get_f64(const char* field = nullptr) { return std::bit_cast<double>(get_le(8, field)); }
  bool get_bool(const char* field) {
    const uint8_t v = get_u8(field);
    if (v > 1) fail(std::string(field) + " is neither 0 nor 1");
    return v == 1;
  }
  void get_bytes(void* out, size_t length, const char* field = nullptr) {
    need(length, field);
    std::memcpy(out, bytes_.data() + position_, length);
    position_ += length;
  }
  // What put_sized wrote: a view into the input, valid while the input is.
  std::span<const uint8_t> get_sized(const char* field = nullptr) {
    const uint32_t length = get_u32(field);
    need(length, field);
    const std::span<const uint8_t> view = bytes_.subspan(position_, length);
    position_ += length;
    return view;
  }
  std::string get_text(const char* field = nullptr) {
    const std::span<const uint8_t> view = get_sized(field);
    return std::string(reinterpret_cast<const char*>(view.data()), view.size());
  }

  size_t remaining() const { return bytes_.size() - position_; }
  // Throws unless `length` more bytes are there: bounds a count read from
  // the input before anything is sized by it.
  void need(size_t length, const char* field = nullptr) const {
    if (length > remaining())
      fail(field == nullptr ? "truncated" : "truncated in " + std::string(field));
  }

  // Throws when the fields read so far did not use up the input exactly.
  void expect_end() const {
    if (remaining() != 0) fail("trailing bytes");
  }
  // Throws std::invalid_argument unless `ok`.
  void check(bool ok, std::string_view problem) const {
    if (!ok) fail(problem);
  }
  [[noreturn]] void fail(std::string_view problem) const {
    if (origin_) {
      throw std::invalid_argument("[quarn] Damaged " + std::string(what_) + " (" +
                                  std::string(problem) + "): " + *origin_);
    }
    throw std::invalid_argument("[quarn] malformed " + std::string(what_) + ": " +
                                std::string(problem));
  }

 private:
  uint64_t get_le(int width, const char* field) {
    need(static_cast<size_t>(width), field);
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= uint64_t{bytes_[position_ + i]} << (8 * i);
    position_ += static_cast<size_t>(width);
    return v;
  }

  std::span<const uint8_t> bytes_;
  const char* what_;
  std::optional<std::string> origin_;
  size_t position_ = 0;
};

}  // namespace quarn
