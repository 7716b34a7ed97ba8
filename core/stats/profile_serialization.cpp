#include "core/stats/profile_serialization.hpp"

#include <zlib.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace quarn {

namespace {

// The largest value a register can hold: rho of a word whose remaining
// 64 - precision bits are all zero (the stop bits cap it there).
constexpr uint8_t kMaxRegister = 64 - kSketchPrecision + 1;
constexpr uint8_t kSketchDense = 0;
constexpr uint8_t kSketchSparse = 1;
// A sparse register entry: a 2-byte index and a 1-byte value.
constexpr size_t kSparseEntryBytes = 3;
// Registers never exceed 51, so the dense layout packs each into 6 bits:
// four registers in three bytes, 12 KiB per sketch instead of 16.
static_assert(kMaxRegister < 64);
constexpr size_t kDenseSketchBytes = kSketchRegisters / 4 * 3;

uint32_t payload_crc(const unsigned char* data, size_t size) {
  return static_cast<uint32_t>(crc32_z(crc32_z(0L, Z_NULL, 0), data, size));
}

// ---- writing -------------------------------------------------------------

class ByteWriter {
 public:
  explicit ByteWriter(std::string& out) : out_(out) {}

  void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(uint16_t v) { unsigned_le(v, 2); }
  void u32(uint32_t v) { unsigned_le(v, 4); }
  void u64(uint64_t v) { unsigned_le(v, 8); }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
  void f64(double v) { u64(std::bit_cast<uint64_t>(v)); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void text(const std::string& v) {
    u32(static_cast<uint32_t>(v.size()));
    out_.append(v);
  }
  void raw(const void* data, size_t size) { out_.append(static_cast<const char*>(data), size); }

 private:
  void unsigned_le(uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out_.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
  }
  std::string& out_;
};

void write_source(ByteWriter& w, const ProfileSource& s) {
  w.text(s.labels.file_path);
  w.text(s.labels.file_name);
  w.i64(s.labels.num_rows);
  w.f64(s.labels.scan_time_ms);
  w.boolean(s.labels.is_sampled);
  w.i64(s.source_rows);
  w.boolean(s.source_rows_estimated);
  w.i64(s.source_count);
}

// Only the running state is saved; the finalised fields are derived from it
// at assembly.
void write_accumulator(ByteWriter& w, const ColumnAccumulator& a) {
  w.u8(static_cast<uint8_t>(a.type_code));
  w.i64(a.total_count);
  w.i64(a.null_count);
  // The moments are kept about a shift and in a power-of-two unit; the
  // inverse unit is derived from the exponent on reading.
  w.f64(a.shift);
  w.i32(a.scale_exponent);
  w.f64(a.shifted_mean);
  w.f64(a.m2);
  w.f64(a.m3);
  w.f64(a.m4);
  w.f64(a.val_min);
  w.f64(a.val_max);
  w.i64(a.min_str_len);
  w.i64(a.max_str_len);
  w.f64(a.mean_str_len);
}

// Most sketches of small or low-cardinality columns have few non-zero
// registers: those are saved as (index, value) entries, the rest as the
// plain 16 KiB of registers, whichever is smaller.
void write_sketch(ByteWriter& w, const DistinctSketch& s) {
  size_t used = 0;
  for (const uint8_t r : s.registers) used += r != 0 ? 1 : 0;
  if (4 + used * kSparseEntryBytes < kDenseSketchBytes) {
    w.u8(kSketchSparse);
    w.u32(static_cast<uint32_t>(used));
    for (size_t i = 0; i < kSketchRegisters; ++i) {
      if (s.registers[i] == 0) continue;
      w.u16(static_cast<uint16_t>(i));
      w.u8(s.registers[i]);
    }
    return;
  }
  w.u8(kSketchDense);
  unsigned char packed[kDenseSketchBytes];
  for (size_t g = 0; g < kSketchRegisters / 4; ++g) {
    const uint8_t* r = s.registers.data() + 4 * g;
    const uint32_t bits =
        uint32_t{r[0]} | uint32_t{r[1]} << 6 | uint32_t{r[2]} << 12 | uint32_t{r[3]} << 18;
    packed[3 * g] = static_cast<unsigned char>(bits & 0xff);
    packed[3 * g + 1] = static_cast<unsigned char>((bits >> 8) & 0xff);
    packed[3 * g + 2] = static_cast<unsigned char>(bits >> 16);
  }
  w.raw(packed, kDenseSketchBytes);
}

void write_pair(ByteWriter& w, const PairAccumulator& p) {
  w.i64(p.count);
  w.f64(p.ref_x);
  w.f64(p.ref_y);
  w.f64(p.sum_x);
  w.f64(p.sum_y);
  w.f64(p.sum_xy);
  w.f64(p.sum_xx);
  w.f64(p.sum_yy);
}

// The upper triangle only, and only pairs that shared a row: a table of
// 1000 columns has a million slots, most of them empty in wide data.
void write_pairs(ByteWriter& w, const PairTable& table) {
  uint64_t used = 0;
  for (size_t i = 0; i < table.num_cols; ++i) {
    for (size_t j = i + 1; j < table.num_cols; ++j) used += table.at(i, j).count != 0 ? 1 : 0;
  }
  w.u64(used);
  for (size_t i = 0; i < table.num_cols; ++i) {
    for (size_t j = i + 1; j < table.num_cols; ++j) {
      const PairAccumulator& p = table.at(i, j);
      if (p.count == 0) continue;
      w.u32(static_cast<uint32_t>(i));
      w.u32(static_cast<uint32_t>(j));
      write_pair(w, p);
    }
  }
}

// ---- reading -------------------------------------------------------------

// Every read checks that the bytes are there; a failed check names what
// was being read.
class ByteReader {
 public:
  ByteReader(std::string_view bytes, const std::string& origin) : bytes_(bytes), origin_(origin) {}

  [[noreturn]] void fail(const std::string& what) const {
    throw std::invalid_argument("[quarn] Damaged saved profile (" + what + "): " + origin_);
  }
  void need(size_t size, const char* what) const {
    if (size > bytes_.size() - pos_) fail(std::string("truncated in ") + what);
  }
  size_t remaining() const { return bytes_.size() - pos_; }

  uint8_t u8(const char* what) { return static_cast<uint8_t>(unsigned_le(1, what)); }
  uint16_t u16(const char* what) { return static_cast<uint16_t>(unsigned_le(2, what)); }
  uint32_t u32(const char* what) { return static_cast<uint32_t>(unsigned_le(4, what)); }
  uint64_t u64(const char* what) { return unsigned_le(8, what); }
  int32_t i32(const char* what) { return static_cast<int32_t>(u32(what)); }
  int64_t i64(const char* what) { return static_cast<int64_t>(u64(what)); }
  double f64(const char* what) { return std::bit_cast<double>(u64(what)); }
  bool boolean(const char* what) {
    const uint8_t v = u8(what);
    if (v > 1) fail(std::string(what) + " is neither 0 nor 1");
    return v == 1;
  }
  std::string text(const char* what) {
    const uint32_t size = u32(what);
    need(size, what);
    std::string v(bytes_.substr(pos_, size));
    pos_ += size;
    return v;
  }
  void raw(void* out, size_t size, const char* what) {
    need(size, what);
    std::memcpy(out, bytes_.data() + pos_, size);
    pos_ += size;
  }

 private:
  uint64_t unsigned_le(int size, const char* what) {
    need(static_cast<size_t>(size), what);
    uint64_t v = 0;
    for (int k = 0; k < size; ++k) {
      v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes_[pos_ + k])) << (8 * k);
    }
    pos_ += static_cast<size_t>(size);
    return v;
  }

  std::string_view bytes_;
  size_t pos_ = 0;
  const std::string& origin_;
};

ProfileSource read_source(ByteReader& r) {
  ProfileSource s;
  s.labels.file_path = r.text("file path");
  s.labels.file_name = r.text("file name");
  s.labels.num_rows = r.i64("row count label");
  s.labels.scan_time_ms = r.f64("scan time");
  s.labels.is_sampled = r.boolean("sampled flag");
  s.source_rows = r.i64("source row count");
  s.source_rows_estimated = r.boolean("estimated flag");
  s.source_count = r.i64("source count");
  if (s.labels.num_rows < 0) r.fail("negative row count label");
  if (s.source_rows < -1) r.fail("negative source row count");
  if (s.source_count < 1) r.fail("source count below 1");
  if (!(s.labels.scan_time_ms >= 0.0)) r.fail("scan time is negative or not a number");
  return s;
}

ColumnAccumulator read_accumulator(ByteReader& r, int64_t rows, const std::string& column) {
  ColumnAccumulator a;
  const uint8_t type = r.u8("column type");
  if (type > static_cast<uint8_t>(ColumnType::Datetime)) {
    r.fail("unknown type code " + std::to_string(type) + " of column " + column);
  }
  a.type_code = static_cast<ColumnType>(type);
  a.total_count = r.i64("cell count");
  a.null_count = r.i64("missing count");
  a.shift = r.f64("shift");
  a.scale_exponent = r.i32("scale exponent");
  a.shifted_mean = r.f64("mean");
  a.m2 = r.f64("moments");
  a.m3 = r.f64("moments");
  a.m4 = r.f64("moments");
  a.val_min = r.f64("minimum");
  a.val_max = r.f64("maximum");
  a.min_str_len = r.i64("text length");
  a.max_str_len = r.i64("text length");
  a.mean_str_len = r.f64("text length");

  if (a.total_count < 0 || a.total_count > rows) {
    r.fail("cell count outside 0.." + std::to_string(rows) + " in column " + column);
  }
  if (a.null_count < 0 || a.null_count > a.total_count) {
    r.fail("missing count outside 0..cell count in column " + column);
  }
  // Any double's exponent lies within about +-1100; the unset marker is
  // the only other value.
  if (a.scale_exponent != ColumnAccumulator::kUnsetScaleExponent &&
      (a.scale_exponent < -1200 || a.scale_exponent > 1200)) {
    r.fail("scale exponent out of range in column " + column);
  }
  a.inverse_scale = a.scale_exponent == ColumnAccumulator::kUnsetScaleExponent
                        ? ColumnAccumulator::kUnsetInverseScale
                        : std::ldexp(1.0, -a.scale_exponent);
  if (!std::isfinite(a.shift) || !std::isfinite(a.shifted_mean)) {
    r.fail("shift or mean not finite in column " + column);
  }
  if (a.non_null_count() == 0) return a;
  if (a.type_code == ColumnType::Unknown) r.fail("values without a type in column " + column);
  if (carries_numbers(a.type_code)) {
    if (!(a.val_min <= a.val_max)) r.fail("minimum above maximum in column " + column);
    if (a.m2 < 0.0 || a.m4 < 0.0) r.fail("negative sum of even powers in column " + column);
  }
  if (carries_text_lengths(a.type_code)) {
    if (a.min_str_len < 0 || a.min_str_len > a.max_str_len) {
      r.fail("text lengths out of order in column " + column);
    }
    if (!(a.mean_str_len >= 0.0)) r.fail("negative mean text length in column " + column);
  }
  return a;
}

void read_sketch(ByteReader& r, DistinctSketch& s, const std::string& column) {
  const uint8_t kind = r.u8("sketch kind");
  if (kind == kSketchDense) {
    unsigned char packed[kDenseSketchBytes];
    r.raw(packed, kDenseSketchBytes, "sketch registers");
    uint8_t largest = 0;
    for (size_t g = 0; g < kSketchRegisters / 4; ++g) {
      const uint32_t bits = uint32_t{packed[3 * g]} | uint32_t{packed[3 * g + 1]} << 8 |
                            uint32_t{packed[3 * g + 2]} << 16;
      for (size_t k = 0; k < 4; ++k) {
        const auto v = static_cast<uint8_t>((bits >> (6 * k)) & 0x3f);
        s.registers[4 * g + k] = v;
        largest = v > largest ? v : largest;
      }
    }
    if (largest > kMaxRegister) r.fail("sketch register out of range in column " + column);
    return;
  }
  if (kind != kSketchSparse) r.fail("unknown sketch kind in column " + column);
  const uint32_t used = r.u32("sketch entry count");
  if (used > kSketchRegisters) r.fail("too many sketch entries in column " + column);
  r.need(used * kSparseEntryBytes, "sketch entries");
  int64_t previous = -1;
  for (uint32_t k = 0; k < used; ++k) {
    const uint16_t index = r.u16("sketch entry");
    const uint8_t value = r.u8("sketch entry");
    if (index >= kSketchRegisters || static_cast<int64_t>(index) <= previous) {
      r.fail("sketch entries out of order in column " + column);
    }
    if (value == 0 || value > kMaxRegister) {
      r.fail("sketch register out of range in column " + column);
    }
    s.registers[index] = value;
    previous = index;
  }
}

PairAccumulator read_pair(ByteReader& r) {
  PairAccumulator p;
  p.count = r.i64("pair count");
  p.ref_x = r.f64("pair reference");
  p.ref_y = r.f64("pair reference");
  p.sum_x = r.f64("pair sums");
  p.sum_y = r.f64("pair sums");
  p.sum_xy = r.f64("pair sums");
  p.sum_xx = r.f64("pair sums");
  p.sum_yy = r.f64("pair sums");
  return p;
}

void read_pairs(ByteReader& r, PartialProfile& partial, const std::vector<std::string>& names) {
  const size_t n = partial.column_count();
  if (n > max_correlation_columns) r.fail("pair state for more columns than are ever paired");
  partial.pairs.reset(n);
  const uint64_t used = r.u64("pair entry count");
  constexpr size_t kEntryBytes = 4 + 4 + 8 + 5 * 8;
  if (used > n * (n - (n > 0 ? 1 : 0)) / 2) r.fail("more pair entries than column pairs");
  r.need(used * kEntryBytes, "pair entries");
  uint64_t previous = 0;
  for (uint64_t k = 0; k < used; ++k) {
    const uint32_t i = r.u32("pair index");
    const uint32_t j = r.u32("pair index");
    if (i >= j || j >= n) r.fail("pair entry outside the upper triangle");
    const uint64_t slot = static_cast<uint64_t>(i) * n + j;
    if (k > 0 && slot <= previous) r.fail("pair entries out of order");
    previous = slot;
    const PairAccumulator p = read_pair(r);
    const int64_t shared = std::min(partial.accumulators[i].non_null_count(),
                                    partial.accumulators[j].non_null_count());
    if (p.count <= 0 || p.count > shared) {
      r.fail("pair count above the values of columns " + names[i] + " and " + names[j]);
    }
    partial.pairs.at(i, j) = p;
  }
}

}  // namespace

std::string encode_profile(const PartialProfile& partial, const std::vector<std::string>& names,
                           const ProfileSource& source) {
  if (names.size() != partial.column_count()) {
    throw std::invalid_argument(
        "[quarn] Column names do not match the profile state: " + std::to_string(names.size()) +
        " names for " + std::to_string(partial.column_count()) + " columns");
  }
  std::string out(kProfileHeaderBytes, '\0');
  ByteWriter w(out);
  write_source(w, source);
  w.i64(partial.rows);
  w.u32(static_cast<uint32_t>(partial.column_count()));
  w.u8(static_cast<uint8_t>(kSketchPrecision));
  for (size_t c = 0; c < partial.column_count(); ++c) {
    w.text(names[c]);
    write_accumulator(w, partial.accumulators[c]);
    write_sketch(w, partial.sketches[c]);
  }
  w.boolean(partial.has_pairs());
  if (partial.has_pairs()) write_pairs(w, partial.pairs);

  // The header goes in last, once the payload and its checksum are known.
  const size_t payload = out.size() - kProfileHeaderBytes;
  const auto* payload_data =
      reinterpret_cast<const unsigned char*>(out.data()) + kProfileHeaderBytes;
  std::string header;
  ByteWriter h(header);
  h.raw(kProfileMagic, sizeof kProfileMagic);
  h.u32(kProfileFormatVersion);
  h.u32(0);  // flags: none defined
  h.u64(payload);
  h.u32(payload_crc(payload_data, payload));
  h.u32(0);  // reserved
  out.replace(0, kProfileHeaderBytes, header);
  return out;
}

SavedProfile decode_profile(std::string_view bytes, const std::string& origin) {
  if (bytes.size() < sizeof kProfileMagic ||
      std::memcmp(bytes.data(), kProfileMagic, sizeof kProfileMagic) != 0) {
    throw std::invalid_argument("[quarn] Not a saved quarn profile (wrong magic number): " +
                                origin);
  }
  ByteReader header(bytes.substr(0, std::min(bytes.size(), kProfileHeaderBytes)), origin);
  char magic[sizeof kProfileMagic];
  header.raw(magic, sizeof magic, "header");
  const uint32_t version = header.u32("header");
  if (version > kProfileFormatVersion) {
    throw std::invalid_argument("[quarn] Saved profile has format version " +
                                std::to_string(version) + ", newer than this quarn reads (" +
                                std::to_string(kProfileFormatVersion) +
                                "); upgrade quarn: " + origin);
  }
  if (version == 0) header.fail("format version 0");
  const uint32_t flags = header.u32("header");
  const uint64_t payload = header.u64("header");
  const uint32_t crc = header.u32("header");
  const uint32_t reserved = header.u32("header");
  if (flags != 0 || reserved != 0) header.fail("unknown flags in the header");
  const size_t available = bytes.size() - kProfileHeaderBytes;
  if (payload > available) header.fail("truncated: the payload is cut short");
  if (payload < available) header.fail("unexpected bytes after the payload");
  const auto* payload_data =
      reinterpret_cast<const unsigned char*>(bytes.data()) + kProfileHeaderBytes;
  if (payload_crc(payload_data, payload) != crc) header.fail("checksum mismatch");

  ByteReader r(bytes.substr(kProfileHeaderBytes), origin);
  SavedProfile saved;
  saved.source = read_source(r);
  PartialProfile& partial = saved.partial;
  partial.rows = r.i64("row count");
  if (partial.rows < 0) r.fail("negative row count");
  const uint32_t columns = r.u32("column count");
  if (r.u8("sketch precision") != kSketchPrecision) r.fail("sketch precision this build lacks");
  for (uint32_t c = 0; c < columns; ++c) {
    // Bounded by the bytes present: every column takes at least its fixed
    // fields, so a forged count cannot make us allocate without data.
    r.need(4 + 1 + 8 * 11 + 1, "columns");
    saved.column_names.push_back(r.text("column name"));
    partial.accumulators.push_back(read_accumulator(r, partial.rows, saved.column_names.back()));
    partial.sketches.emplace_back();
    read_sketch(r, partial.sketches.back(), saved.column_names.back());
  }
  if (r.boolean("pair flag")) read_pairs(r, partial, saved.column_names);
  if (r.remaining() != 0) r.fail("unexpected bytes after the last record");
  return saved;
}

}  // namespace quarn
