#include "core/arrow/arrow_validation.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/arrow/arrow_format.hpp"

namespace quarn {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& where) {
  throw std::runtime_error("[quarn] " + what + ": " + where);
}

// " name=value", the form every message gives its numbers in.
std::string key(const char* name, int64_t value) {
  return std::string(" ") + name + "=" + std::to_string(value);
}

// The same without the leading space, to start a message's location.
std::string first_key(const char* name, int64_t value) {
  return key(name, value).substr(1);
}

// "column=<index> name=<name>", or just the index while the column's schema
// is unknown.
std::string column_label(int64_t index, const ArrowSchema* schema) {
  std::string label = "column=" + std::to_string(index);
  if (schema != nullptr) {
    label += " name=";
    if (schema->name != nullptr) label += schema->name;
  }
  return label;
}

// How many buffers the profiler's reader of `layout` expects; -1 for the
// layouts whose buffers are never read, where any count will do.
int64_t buffers_read(ArrowValueLayout layout) {
  switch (layout) {
    case ArrowValueLayout::Unread:
      return -1;
    case ArrowValueLayout::Text32:
    case ArrowValueLayout::Text64:
      return 3;  // validity, offsets, characters
    default:
      return 2;  // validity, values
  }
}

// The offsets of `rows` text values starting at element `first`: rows + 1
// entries, starting at 0 or above and never decreasing, so that every value
// is a range [start, end) of the character buffer with start <= end.
// Returns the last offset; the character buffer must be present when it
// passes the first. Rows go in blocks of a fixed count whose comparisons are
// OR-ed together without a branch, a loop the compiler turns into vector
// code at the default optimisation level, so that the common (valid) case
// runs at memory speed; the failing row is looked for only after a failure.
template <typename Offset>
Offset check_offsets(const void* buffer, int64_t first, int64_t rows, const std::string& where) {
  constexpr int64_t kBlock = 64;
  const auto* offsets = static_cast<const Offset*>(buffer) + first;
  if (offsets[0] < 0) {
    fail("Arrow column value offsets start below 0", where + key("offset", offsets[0]));
  }
  Offset decreases = 0;
  int64_t r = 0;
  for (; r + kBlock <= rows && decreases == 0; r += kBlock) {
    for (int64_t k = r; k < r + kBlock; ++k) {
      decreases |= static_cast<Offset>(offsets[k + 1] < offsets[k]);
    }
  }
  for (; r < rows; ++r) decreases |= static_cast<Offset>(offsets[r + 1] < offsets[r]);
  if (decreases != 0) {
    int64_t r = 0;
    while (offsets[r + 1] >= offsets[r]) ++r;
    fail("Arrow column value offsets decrease",
         where + key("row", r) + key("start", offsets[r]) + key("end", offsets[r + 1]));
  }
  return offsets[rows];
}

void validate_column(int64_t index, const ArrowSchema* schema, const ArrowArray* array,
                     const ArrowArray& batch) {
  if (schema == nullptr) fail("Arrow column schema is null", column_label(index, nullptr));
  const std::string where = column_label(index, schema);
  if (array == nullptr) fail("Arrow column array is null", where);

  const int64_t length = array->length;
  const int64_t offset = array->offset;
  if (length < 0) fail("Arrow column length is negative", where + key("length", length));
  if (offset < 0) fail("Arrow column offset is negative", where + key("offset", offset));
  int64_t end = 0;
  if (__builtin_add_overflow(offset, length, &end)) {
    fail("Arrow column offset + length overflows",
         where + key("offset", offset) + key("length", length));
  }
  // The batch's rows are elements [batch.offset, batch.offset + batch.length)
  // of the child's logical array (validated not to overflow by the caller).
  const int64_t needed = batch.offset + batch.length;
  if (length < needed) {
    fail("Arrow column is shorter than the batch",
         where + key("length", length) + key("needed", needed));
  }
  const int64_t null_count = array->null_count;
  if (null_count < -1 || null_count > length) {  // -1: not computed by the producer
    fail("Arrow column null count is out of range",
         where + key("null_count", null_count) + key("length", length));
  }
  const int64_t n_buffers = array->n_buffers;
  if (n_buffers < 0) fail("Arrow column buffer count is negative", where + key("got", n_buffers));
  if (n_buffers > 0 && array->buffers == nullptr) {
    fail("Arrow column buffers pointer is null", where + key("n_buffers", n_buffers));
  }

  const ArrowValueLayout layout = classify_arrow_format(schema->format).layout;
  const int64_t expected_buffers = buffers_read(layout);
  if (expected_buffers < 0) return;  // nothing of this column is read
  if (n_buffers != expected_buffers) {
    fail("Arrow column has the wrong number of buffers", where + " format=" + schema->format +
                                                             key("expected", expected_buffers) +
                                                             key("got", n_buffers));
  }

  // A column whose every element is null is counted without reading its
  // buffers, which may then be absent; so is a batch without rows.
  const int64_t rows = batch.length;
  if (rows == 0 || null_count == length) return;
  const void* validity = array->buffers[0];
  const void* values = array->buffers[1];
  if (null_count > 0 && validity == nullptr) {
    fail("Arrow column has nulls but no validity buffer", where + key("null_count", null_count));
  }
  const bool text = layout == ArrowValueLayout::Text32 || layout == ArrowValueLayout::Text64;
  if (values == nullptr) {
    fail(text ? "Arrow column offsets buffer is null" : "Arrow column values buffer is null",
         where);
  }
  if (!text) return;

  // The offsets are checked over the column's whole extent, not just the
  // rows read: a producer sizes the character buffer by the column's last
  // offset, so only offsets that never decrease up to it keep every read
  // inside the buffer.
  const int64_t first = offset;
  const int64_t first_offset = layout == ArrowValueLayout::Text32
                                   ? static_cast<const int32_t*>(values)[first]
                                   : static_cast<const int64_t*>(values)[first];
  const int64_t last_offset = layout == ArrowValueLayout::Text32
                                  ? check_offsets<int32_t>(values, first, length, where)
                                  : check_offsets<int64_t>(values, first, length, where);
  // Empty texts only: the character buffer has size 0 and may be null.
  if (last_offset > first_offset && array->buffers[2] == nullptr) {
    fail("Arrow column characters buffer is null", where);
  }
}

}  // namespace

void validate_arrow_batch(const ArrowSchema& schema, const ArrowArray& array) {
  const std::string_view format = schema.format == nullptr ? "" : schema.format;
  if (format != "+s") {
    fail("Arrow batch is not a struct array", "format=" + std::string(format));
  }
  const int64_t columns = schema.n_children;
  if (columns < 0) fail("Arrow schema column count is negative", first_key("n_children", columns));
  if (columns != array.n_children) {
    throw std::runtime_error(
        "[quarn] Arrow schema/array column count mismatch: schema=" + std::to_string(columns) +
        " array=" + std::to_string(array.n_children));
  }
  if (columns > 0 && schema.children == nullptr) {
    fail("Arrow schema children pointer is null", first_key("n_children", columns));
  }
  if (columns > 0 && array.children == nullptr) {
    fail("Arrow array children pointer is null", first_key("n_children", columns));
  }
  if (array.length < 0) fail("Arrow batch length is negative", first_key("length", array.length));
  if (array.offset < 0) fail("Arrow batch offset is negative", first_key("offset", array.offset));
  int64_t end = 0;
  if (__builtin_add_overflow(array.offset, array.length, &end)) {
    fail("Arrow batch offset + length overflows",
         first_key("offset", array.offset) + key("length", array.length));
  }
  if (array.n_buffers < 0) {
    fail("Arrow batch buffer count is negative", first_key("n_buffers", array.n_buffers));
  }
  if (array.n_buffers > 0 && array.buffers == nullptr) {
    fail("Arrow batch buffers pointer is null", first_key("n_buffers", array.n_buffers));
  }
  for (int64_t i = 0; i < columns; ++i) {
    validate_column(i, schema.children[i], array.children[i], array);
  }
}

}  // namespace quarn
