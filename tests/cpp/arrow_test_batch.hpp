// Hand-built Arrow C Data Interface batches for tests: a struct array whose
// children are the given columns, with buffers owned by the batch object.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/arrow/arrow_c_data.hpp"

namespace quarn::arrow_test {

// Gives the structures a non-null release pointer, which the C Data Interface reads as not yet
// released. It frees nothing because the buffers belong to the batch object.
inline void no_op_release(ArrowSchema*) {}
inline void no_op_release(ArrowArray*) {}

struct TestColumn {
  std::string format;
  std::string name;
  std::vector<uint8_t> validity;  // empty: no validity buffer
  std::vector<uint8_t> values;    // buffers[1]
  std::vector<uint8_t> bytes;     // buffers[2], for text columns
  int64_t n_buffers = 2;
  int64_t offset = 0;
  int64_t null_count = -1;  // -1: count the validity bits of the batch's rows
  bool null_format = false;
  bool null_name = false;
  bool null_values = false;  // buffers[1] is a null pointer
};

// Packs least significant bit first, as Arrow bitmaps require: {true, false, true} becomes the
// single byte 5, and nine bits take two bytes. Empty input gives an empty vector, which TestBatch
// later turns into a null validity pointer.
inline std::vector<uint8_t> pack_bits(const std::vector<bool>& bits) {
  std::vector<uint8_t> packed((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) packed[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  return packed;
}

template <typename T>
std::vector<uint8_t> raw_bytes(const std::vector<T>& values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  // An empty vector's data() may be null, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// The format string is not checked against T, so the caller must pair them correctly. Leaving
// valid empty means no validity buffer, so every row counts as valid.
template <typename T>
TestColumn fixed_column(std::string format, const std::vector<T>& values,
                        const std::vector<bool>& valid = {}) {
  TestColumn column;
  column.format = std::move(format);
  column.values = raw_bytes(values);
  column.validity = pack_bits(valid);
  return column;
}

inline TestColumn bool_column(const std::vector<bool>& values,
                              const std::vector<bool>& valid = {}) {
  TestColumn column;
  column.format = "b";
  column.values = pack_bits(values);
  column.validity = pack_bits(valid);
  return column;
}

// "u"/"z" take 32-bit offsets, "U"/"Z" 64-bit ones.
inline TestColumn text_column(std::string format, const std::vector<std::string>& values,
                              const std::vector<bool>& valid = {}) {
  TestColumn column;
  // Must be decided before format is moved from on the next line.
  const bool large = format == "U" || format == "Z";
  column.format = std::move(format);
  column.n_buffers = 3;
  // Holds one more entry than there are rows: {"ab", "", "c"} gives offsets 0, 2, 2, 3 over the
  // bytes "abc". Rows marked invalid still contribute their text.
  std::vector<int64_t> offsets{0};
  for (const std::string& value : values) {
    column.bytes.insert(column.bytes.end(), value.begin(), value.end());
    offsets.push_back(static_cast<int64_t>(column.bytes.size()));
  }
  if (large) {
    column.values = raw_bytes(offsets);
  } else {
    column.values = raw_bytes(std::vector<int32_t>(offsets.begin(), offsets.end()));
  }
  column.validity = pack_bits(valid);
  return column;
}

// Owns the structures and every buffer they reach; children point into the
// object, so it is neither copied nor moved.
class TestBatch {
 public:
  TestBatch(int64_t length, std::vector<TestColumn> columns) : columns_(std::move(columns)) {
    const size_t count = columns_.size();
    // Sized before the loop because the children keep pointers to these elements, and a later
    // reallocation would leave them dangling.
    child_schemas_.resize(count);
    child_arrays_.resize(count);
    buffers_.resize(count);
    for (size_t i = 0; i < count; ++i) {
      // Taken by reference, since the name and format pointers set below must refer to strings
      // that live as long as the batch.
      TestColumn& column = columns_[i];
      if (column.name.empty()) column.name = "c" + std::to_string(i);
      ArrowSchema& s = child_schemas_[i];
      s = ArrowSchema{};
      s.format = column.null_format ? nullptr : column.format.c_str();
      s.name = column.null_name ? nullptr : column.name.c_str();
      s.release = &no_op_release;
      ArrowArray& a = child_arrays_[i];
      a = ArrowArray{};
      a.length = length;
      a.offset = column.offset;
      // A non-negative count is passed through unchecked, so a test can declare one that disagrees
      // with the bitmap.
      a.null_count = column.null_count >= 0 ? column.null_count : count_nulls(column, length);
      a.n_buffers = column.n_buffers;
      // All three slots are filled whatever the layout; n_buffers tells the consumer how many to
      // read, so a fixed-width column's third slot is not announced.
      buffers_[i] = {column.validity.empty() ? nullptr : column.validity.data(),
                     column.null_values ? nullptr : column.values.data(),
                     column.bytes.empty() ? nullptr : column.bytes.data()};
      a.buffers = buffers_[i].data();
      a.release = &no_op_release;
      schema_children_.push_back(&s);
      array_children_.push_back(&a);
    }
    schema = ArrowSchema{};
    schema.format = "+s";
    schema.name = "";
    schema.n_children = static_cast<int64_t>(count);
    // Taken after the loop, once push_back can no longer move the pointer list.
    schema.children = schema_children_.data();
    schema.release = &no_op_release;
    array = ArrowArray{};
    array.length = length;
    array.n_buffers = 1;
    array.buffers = struct_buffers_.data();
    array.n_children = static_cast<int64_t>(count);
    array.children = array_children_.data();
    array.release = &no_op_release;
  }
  TestBatch(const TestBatch&) = delete;
  TestBatch& operator=(const TestBatch&) = delete;

  // The address as an integer, valid only while this batch is alive.
  uint64_t schema_ptr() { return reinterpret_cast<uintptr_t>(&schema); }
  uint64_t array_ptr() { return reinterpret_cast<uintptr_t>(&array); }

  // Public so that tests can break them on purpose.
  ArrowSchema schema;
  ArrowArray array;

 private:
  // Counts only the rows the batch exposes, so validity must cover offset + length bits. With
  // offset 3, row 6 is bit 9: byte 1, bit 1.
  static int64_t count_nulls(const TestColumn& column, int64_t length) {
    if (column.validity.empty()) return 0;
    int64_t nulls = 0;
    for (int64_t r = 0; r < length; ++r) {
      const int64_t j = column.offset + r;
      if (((column.validity[j / 8] >> (j % 8)) & 1) == 0) ++nulls;
    }
    return nulls;
  }

  std::vector<TestColumn> columns_;
  std::vector<ArrowSchema> child_schemas_;
  std::vector<ArrowArray> child_arrays_;
  std::vector<std::array<const void*, 3>> buffers_;
  std::vector<ArrowSchema*> schema_children_;
  std::vector<ArrowArray*> array_children_;
  // The struct array's only buffer is its validity bitmap; null here means no struct row is null.
  std::array<const void*, 1> struct_buffers_{nullptr};
};

}  // namespace quarn::arrow_test
