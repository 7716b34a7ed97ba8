// The Arrow consumer on structures a careless or hostile producer could hand
// over. Each input describes up to three batches of one table: per column a
// format, a length, an offset, a null count, a buffer count and the buffers'
// contents, with the schema's and the array's child counts chosen apart.
//
// The structures are plausible but wrong where a check can see it: counts
// that disagree, negative or too short lengths and offsets, missing buffers,
// null counts that cannot be, string offsets that go backwards or past the
// data. Every buffer is as large as the array's own length and offset say it
// must be (the C Data Interface carries no buffer sizes, so nothing could
// tell a shorter one apart); AddressSanitizer catches a read past it.
//
// consume_batch must either accept a batch or throw a std::exception; any
// other way out (a crash, a sanitizer report) is a fault.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/arrow/arrow_c_data.hpp"
#include "core/arrow/arrow_profiler.hpp"
#include "core/stats/shape_assembly.hpp"

namespace {

void no_op_release(ArrowSchema*) {}
void no_op_release(ArrowArray*) {}

enum class Shape { Fixed, Bits, Text32, Text64, NoBuffers, Struct };

struct FormatChoice {
  const char* format;
  Shape shape;
  int width;  // bytes per value for Fixed
};

// Every layout the consumer reads, and a few it leaves unread.
constexpr FormatChoice kFormats[] = {
    {"c", Shape::Fixed, 1},     {"C", Shape::Fixed, 1},      {"s", Shape::Fixed, 2},
    {"S", Shape::Fixed, 2},     {"i", Shape::Fixed, 4},      {"I", Shape::Fixed, 4},
    {"l", Shape::Fixed, 8},     {"L", Shape::Fixed, 8},      {"e", Shape::Fixed, 2},
    {"f", Shape::Fixed, 4},     {"g", Shape::Fixed, 8},      {"b", Shape::Bits, 0},
    {"u", Shape::Text32, 0},    {"z", Shape::Text32, 0},     {"U", Shape::Text64, 0},
    {"Z", Shape::Text64, 0},    {"tdD", Shape::Fixed, 4},    {"tdm", Shape::Fixed, 8},
    {"tts", Shape::Fixed, 4},   {"ttu", Shape::Fixed, 8},    {"tsn:UTC", Shape::Fixed, 8},
    {"tDs", Shape::Fixed, 8},   {"n", Shape::NoBuffers, 0},  {"+s", Shape::Struct, 0},
    {"w:3", Shape::Fixed, 3},   {"d:9,2", Shape::Fixed, 16}, {"", Shape::Fixed, 1},
    {"i\x01", Shape::Fixed, 4},
};

// Owns everything one input builds; the structures point into it.
struct Arena {
  std::deque<std::vector<uint8_t>> buffers;
  std::deque<std::vector<const void*>> buffer_lists;
  std::deque<ArrowSchema> schemas;
  std::deque<ArrowArray> arrays;
  std::deque<std::vector<ArrowSchema*>> schema_lists;
  std::deque<std::vector<ArrowArray*>> array_lists;
  std::deque<std::string> names;

  const void* buffer(std::vector<uint8_t> bytes) {
    // An empty buffer still needs an address a reader may not touch.
    if (bytes.empty()) return nullptr;
    return buffers.emplace_back(std::move(bytes)).data();
  }
};

int64_t small_count(FuzzedDataProvider& in) {
  // Mostly sensible, sometimes negative.
  return in.ConsumeIntegralInRange<int64_t>(-2, 40);
}

std::vector<uint8_t> bytes_of(FuzzedDataProvider& in, int64_t count) {
  std::vector<uint8_t> out(static_cast<size_t>(std::max<int64_t>(count, 0)));
  const std::vector<uint8_t> given = in.ConsumeBytes<uint8_t>(out.size());
  std::copy(given.begin(), given.end(), out.begin());
  return out;
}

template <typename Offset>
std::vector<uint8_t> text_offsets(FuzzedDataProvider& in, int64_t count, int64_t& data_size) {
  std::vector<Offset> offsets(static_cast<size_t>(std::max<int64_t>(count, 0)));
  Offset at = 0;
  for (Offset& o : offsets) {
    // Mostly growing by a few bytes; sometimes backwards or far ahead.
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
      case 0:
        at = static_cast<Offset>(at - in.ConsumeIntegralInRange<int>(1, 20));
        break;
      case 1:
        at = static_cast<Offset>(at + in.ConsumeIntegralInRange<int>(100, 4096));
        break;
      default:
        at = static_cast<Offset>(at + in.ConsumeIntegralInRange<int>(0, 8));
    }
    o = at;
  }
  // The data are as long as the last offset says: what a reader would take
  // for the buffer's size.
  data_size = offsets.empty() ? 0 : std::max<int64_t>(offsets.back(), 0);
  std::vector<uint8_t> out(offsets.size() * sizeof(Offset));
  if (!out.empty()) std::memcpy(out.data(), offsets.data(), out.size());
  return out;
}

// One column: its schema and array, each with its own child count.
void build_column(FuzzedDataProvider& in, Arena& arena, int depth, ArrowSchema& schema,
                  ArrowArray& array, int64_t parent_rows) {
  // Depth 0 is the table itself, always a struct; its children are the
  // columns, which may be structs again (two levels at most).
  static constexpr FormatChoice kTable = {"+s", Shape::Struct, 0};
  const FormatChoice& choice = depth == 0 ? kTable : in.PickValueInArray(kFormats);
  const bool is_struct = choice.shape == Shape::Struct && depth < 3;
  schema = ArrowSchema{};
  array = ArrowArray{};
  schema.format = in.ConsumeIntegralInRange<int>(0, 30) == 0 ? nullptr : choice.format;
  schema.name = in.ConsumeBool() ? arena.names.emplace_back(in.ConsumeRandomLengthString(8)).c_str()
                                 : nullptr;
  schema.release = no_op_release;
  array.release = no_op_release;

  array.length = in.ConsumeBool() ? parent_rows : small_count(in);
  array.offset = in.ConsumeIntegralInRange<int>(0, 3) == 0 ? small_count(in) : 0;
  const int64_t slots = std::max<int64_t>(array.length + array.offset, 0);
  const int null_choice = in.ConsumeIntegralInRange<int>(0, 3);
  array.null_count = null_choice == 0 ? -1 : null_choice == 1 ? 0 : small_count(in);

  std::vector<const void*> buffers;
  const bool validity = in.ConsumeBool();
  buffers.push_back(validity ? arena.buffer(bytes_of(in, (slots + 7) / 8)) : nullptr);
  switch (choice.shape) {
    case Shape::Fixed:
      buffers.push_back(arena.buffer(bytes_of(in, slots * choice.width)));
      break;
    case Shape::Bits:
      buffers.push_back(arena.buffer(bytes_of(in, (slots + 7) / 8)));
      break;
    case Shape::Text32:
    case Shape::Text64: {
      int64_t data_size = 0;
      const int64_t count = slots + 1;
      buffers.push_back(arena.buffer(choice.shape == Shape::Text32
                                         ? text_offsets<int32_t>(in, count, data_size)
                                         : text_offsets<int64_t>(in, count, data_size)));
      buffers.push_back(arena.buffer(bytes_of(in, data_size)));
      break;
    }
    case Shape::NoBuffers:
      buffers.clear();
      break;
    case Shape::Struct:
      break;
  }
  // Sometimes a buffer count the format does not have; the list itself is
  // always as long as the count says.
  if (in.ConsumeIntegralInRange<int>(0, 5) == 0) {
    buffers.resize(static_cast<size_t>(in.ConsumeIntegralInRange<int>(0, 4)), nullptr);
  }
  // Sometimes a required buffer is a null pointer.
  if (!buffers.empty() && in.ConsumeIntegralInRange<int>(0, 7) == 0) {
    buffers[in.ConsumeIntegralInRange<size_t>(0, buffers.size() - 1)] = nullptr;
  }
  std::vector<const void*>& stored = arena.buffer_lists.emplace_back(std::move(buffers));
  array.n_buffers = static_cast<int64_t>(stored.size());
  array.buffers = stored.empty() ? nullptr : stored.data();

  if (is_struct) {
    const int64_t schema_children = in.ConsumeIntegralInRange<int64_t>(0, 3);
    const int64_t array_children =
        in.ConsumeBool() ? schema_children : in.ConsumeIntegralInRange<int64_t>(0, 3);
    auto& child_schemas = arena.schema_lists.emplace_back();
    auto& child_arrays = arena.array_lists.emplace_back();
    for (int64_t i = 0; i < std::max(schema_children, array_children); ++i) {
      ArrowSchema& s = arena.schemas.emplace_back();
      ArrowArray& a = arena.arrays.emplace_back();
      build_column(in, arena, depth + 1, s, a, array.length);
      if (i < schema_children) child_schemas.push_back(&s);
      if (i < array_children) child_arrays.push_back(&a);
    }
    schema.n_children = schema_children;
    schema.children = child_schemas.empty() ? nullptr : child_schemas.data();
    array.n_children = array_children;
    array.children = child_arrays.empty() ? nullptr : child_arrays.data();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  quarn::ArrowProfiler profiler("fuzz.arrow", 0);
  // Half the inputs (by length, so the bytes read below keep their meaning)
  // also fold and assemble every column's shape.
  profiler.with_shape = size % 2 == 1;
  const int batches = in.ConsumeIntegralInRange<int>(1, 3);
  for (int b = 0; b < batches && in.remaining_bytes() > 0; ++b) {
    Arena arena;
    ArrowSchema& schema = arena.schemas.emplace_back();
    ArrowArray& array = arena.arrays.emplace_back();
    build_column(in, arena, 0, schema, array, in.ConsumeIntegralInRange<int64_t>(-1, 40));
    schema.format = in.ConsumeIntegralInRange<int>(0, 15) == 0 ? "i" : "+s";
    if (in.ConsumeIntegralInRange<int>(0, 30) == 0) schema.release = nullptr;
    if (in.ConsumeIntegralInRange<int>(0, 30) == 0) array.release = nullptr;
    try {
      profiler.consume_batch(reinterpret_cast<uintptr_t>(&schema),
                             reinterpret_cast<uintptr_t>(&array));
    } catch (const std::exception&) {
      // Refused: the profiler must stay usable for the next batch.
    }
  }
  const quarn::DatasetProfile profile = profiler.finalize();
  (void)quarn::assemble_shapes(profiler.partial(), profile);
  return 0;
}
