#include "core/arrow/arrow_profiler.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/arrow/arrow_validation.hpp"
#include "core/arrow/arrow_values.hpp"
#include "core/stats/ascii_bytes.hpp"
#include "core/stats/integer_doubles.hpp"
#include "core/stats/number_run_hashes.hpp"
#include "core/stats/profile_assembly.hpp"
#include "core/stats/row_hash.hpp"
#include "core/stats/text_hashes.hpp"
#include "core/stats/text_word.hpp"

namespace quarn {

// The batch's per-row record state (row_hash.hpp, missing_patterns.hpp)
// that a column fold adds its cells to while it holds them: each cell's hash
// is the one its distinct count takes, computed once for both. The columns
// are folded in order, so every record hash folds its cells in column order.
struct RowCellSink {
  uint64_t* hashes = nullptr;
  uint64_t pattern_bit = 0;  // narrow tables: the column's bit of the mask
  uint64_t column_key = 0;   // wide tables: the column's term of the pattern hash
  bool wide = false;
  // Its masks and counts, written from the batch's first missing cell on.
  ArrowRowScratch* scratch = nullptr;

  void present(int64_t r, uint64_t cell) const {
    const auto i = static_cast<size_t>(r);
    hashes[i] = fold_cell_hash(hashes[i], cell);
  }
  void absent(int64_t r) const {
    if (!scratch->marking) [[unlikely]]
      scratch->start_marking();
    const auto i = static_cast<size_t>(r);
    hashes[i] = fold_cell_hash(hashes[i], kMissingCellHash);
    uint64_t* patterns = scratch->patterns.data();
    uint32_t* missing = scratch->missing.data();
    patterns[i] = wide ? fold_cell_hash(patterns[i], column_key) : patterns[i] | pattern_bit;
    ++missing[i];
  }
  void absent_rows(int64_t rows) const {
    for (int64_t r = 0; r < rows; ++r) absent(r);
  }
};

namespace {

std::string_view format_text(const char* format) {
  return format == nullptr ? std::string_view() : std::string_view(format);
}

// Where the batch's rows of one column are. Unchecked: validate_arrow_batch
// has made sure that the offsets add up without overflow, that the buffers
// pointer is present when the child has buffers, and that every buffer the
// column's reader needs is present.
ArrowColumnView column_view_unsafe(const ArrowArray& batch, const ArrowArray& child) {
  ArrowColumnView view;
  // A struct array's own offset shifts every child: row r of the batch is
  // child element batch.offset + child.offset + r.
  view.offset = batch.offset + child.offset;
  // The child's null count covers all its elements, which may be more than
  // the batch's rows; it tells the batch's count only when the two ranges
  // are the same or when every element is null.
  if (child.null_count == child.length) {
    view.null_count = batch.length;
  } else if (child.length == batch.length) {
    view.null_count = child.null_count;
  } else {
    view.null_count = -1;
  }
  if (child.n_buffers > 0) view.validity = child.buffers[0];
  // A bitmap with every row's bit set says no more than no bitmap, and
  // producers keep one on columns without nulls (pyarrow's Parquet reader
  // does on every nullable column): such a column takes the loops without a
  // bit test per row. Testing the bits costs a pass over rows / 8 bytes.
  if (view.validity != nullptr && view.null_count != batch.length &&
      arrow_bits_all_set(view.validity, view.offset, batch.length)) {
    view.validity = nullptr;
  }
  if (child.n_buffers > 1) view.values = child.buffers[1];
  if (child.n_buffers > 2) view.bytes = child.buffers[2];
  return view;
}

inline bool is_missing(const ArrowColumnView& view, int64_t j) {
  return view.validity != nullptr && !arrow_bit(view.validity, j);
}

// Calls visit with the layout as a compile-time constant, so the row loops
// are instantiated per value type and test no format per row.
template <typename Visitor>
void visit_number_layout(ArrowValueLayout layout, Visitor&& visit) {
  using L = ArrowValueLayout;
  switch (layout) {
    case L::Int8:
      return visit(std::integral_constant<L, L::Int8>{});
    case L::UInt8:
      return visit(std::integral_constant<L, L::UInt8>{});
    case L::Int16:
      return visit(std::integral_constant<L, L::Int16>{});
    case L::UInt16:
      return visit(std::integral_constant<L, L::UInt16>{});
    case L::Int32:
      return visit(std::integral_constant<L, L::Int32>{});
    case L::UInt32:
      return visit(std::integral_constant<L, L::UInt32>{});
    case L::Int64:
      return visit(std::integral_constant<L, L::Int64>{});
    case L::UInt64:
      return visit(std::integral_constant<L, L::UInt64>{});
    case L::Float16:
      return visit(std::integral_constant<L, L::Float16>{});
    case L::Float32:
      return visit(std::integral_constant<L, L::Float32>{});
    case L::Float64:
      return visit(std::integral_constant<L, L::Float64>{});
    case L::Boolean:
      return visit(std::integral_constant<L, L::Boolean>{});
    default:
      return;
  }
}

// Calls present(r, j) for every present row r (element j of the column) and
// absent(r) for every missing one, and returns how many rows were present.
// Missing cells are counted here and added once per batch: the moment and
// length updates depend only on the number of present cells, so when missing
// cells are counted changes no result. A column without a value buffer has
// every cell missing. Without a validity bitmap (the usual case) the loop
// tests nothing per row.
template <typename Present, typename Absent>
int64_t for_each_row(const ArrowColumnView& view, int64_t rows, ColumnAccumulator& acc,
                     Present&& present, Absent&& absent) {
  if (view.values == nullptr) {
    acc.add_nulls(rows);
    for (int64_t r = 0; r < rows; ++r) absent(r);
    return 0;
  }
  if (view.validity == nullptr) {
    for (int64_t r = 0; r < rows; ++r) present(r, view.offset + r);
    return rows;
  }
  int64_t missing = 0;
  for (int64_t r = 0; r < rows; ++r) {
    const int64_t j = view.offset + r;
    if (!arrow_bit(view.validity, j)) {
      ++missing;
      absent(r);
      continue;
    }
    present(r, j);
  }
  acc.add_nulls(missing);
  return rows - missing;
}

// The distinct-count hash of element j. 64-bit integers hash as integers, so
// that ids beyond 2^53, which a double would round onto each other, stay
// apart; every value a double holds exactly hashes as that double, as the
// same value does on the CSV road.
template <ArrowValueLayout L>
inline uint64_t arrow_number_hash(const void* data, int64_t j, double x) {
  if constexpr (L == ArrowValueLayout::Int64) {
    return hash_integer(static_cast<const int64_t*>(data)[j]);
  } else if constexpr (L == ArrowValueLayout::UInt64) {
    return hash_unsigned_integer(static_cast<const uint64_t*>(data)[j]);
  } else {
    return hash_number(x);
  }
}

// Text and tick hashes wait here a few hundred at a time for the sketch's
// bulk add, in a buffer that stays in the first level of cache.
struct PendingHashes {
  static constexpr size_t kCapacity = 256;
  uint64_t hashes[kCapacity];
  size_t hash_count = 0;

  void flush_hashes(DistinctSketch& sketch) {
    sketch.add_hashes(hashes, hash_count);
    hash_count = 0;
  }
};

// The instants of a column's shape wait here a block at a time, for the
// quantile sketch to take at once (add_shape_instants); a fold flushes them
// when the block is full and when its column ends, before anything reads
// the shape.
struct PendingInstants {
  static constexpr size_t kCapacity = 256;
  double micros[kCapacity];
  size_t count = 0;

  void flush(ColumnShape& shape) {
    add_shape_instants(shape, micros, count);
    count = 0;
  }
};

// A column's present numbers wait here a few hundred at a time, with their
// rows, in buffers that stay in the first level of cache. One pass over the
// chunk reads (or decodes) each value, computes its hash, keeps the finite
// ones' hashes for the distinct sketch's bulk add and folds the hash into
// its record; the sketch, the shape and the accumulator's batch update then
// take the whole chunk, each in its own short loop. Every consumer sees the
// cells in row order, as a cell-by-cell walk would give them.
template <ArrowValueLayout L>
struct NumberChunk {
  static constexpr size_t kCapacity = 256;
  // Integers, booleans and their conversions to double are always finite
  // numbers: the tests for NaN and infinity are left out for them.
  static constexpr bool kAlwaysFinite = L != ArrowValueLayout::Float16 &&
                                        L != ArrowValueLayout::Float32 &&
                                        L != ArrowValueLayout::Float64;
  double values[kCapacity];
  int64_t rows[kCapacity];
  uint64_t finite_hashes[kCapacity];
  size_t count = 0;

  // With kShape the column's shape summaries take the same cells; a cell
  // holding +-inf is a value there, counted apart by the value counts,
  // while the accumulator keeps it out of the moments and the sketch out of
  // the distinct count as they always have. The record hashes (kRows) take
  // +-inf as a value and NaN as a missing cell.
  template <bool kShape, bool kRows>
  void flush(const ArrowColumnView& view, ColumnAccumulator& acc, DistinctSketch& sketch,
             ColumnShape* shape, const RowCellSink& sink) {
    fold<kShape, kRows, false>(
        values, count, [this](size_t k) { return rows[k]; }, view, acc, sketch, shape, sink);
    count = 0;
  }

  // The n numbers xs of the rows row_of(k): the values buffered here, or a
  // run of a column without missing rows where they are. With kDecode, xs
  // is `values`, written here from the column as the pass reads it. Returns
  // whether every one of the numbers is finite.
  template <bool kShape, bool kRows, bool kDecode, typename RowOf>
  bool fold(const double* xs, size_t n, RowOf&& row_of, const ArrowColumnView& view,
            ColumnAccumulator& acc, DistinctSketch& sketch, ColumnShape* shape,
            const RowCellSink& sink) {
    size_t finite = 0;
    for (size_t k = 0; k < n; ++k) {
      const int64_t r = row_of(k);
      double x;
      if constexpr (kDecode) {
        x = arrow_number_at<L>(view.values, view.offset + r);
        values[k] = x;
      } else {
        x = xs[k];
      }
      const uint64_t hash = arrow_number_hash<L>(view.values, view.offset + r, x);
      finite_hashes[finite] = hash;
      if constexpr (kAlwaysFinite) {
        ++finite;
        if constexpr (kRows) sink.present(r, hash);
      } else {
        finite += std::isfinite(x) ? 1 : 0;
        if constexpr (kRows) {
          if (std::isnan(x)) {
            sink.absent(r);
          } else {
            sink.present(r, hash);
          }
        }
      }
    }
    take<kShape>(xs, n, finite, acc, sketch, shape);
    return finite == n;
  }

  // A run of float64 values where they are, rows start.. of a column
  // without missing rows: the hashes and records by the run kernel, then the
  // NaN cells, which the kernel leaves to be counted missing here.
  template <bool kShape, bool kRows>
  bool fold_float_run(const double* xs, size_t n, int64_t start, ColumnAccumulator& acc,
                      DistinctSketch& sketch, ColumnShape* shape, const RowCellSink& sink) {
    static const NumberRunHashKernel kernel = number_run_hash_kernel();
    uint64_t* records = nullptr;
    if constexpr (kRows) records = sink.hashes + start;
    const size_t finite = kernel(xs, n, finite_hashes, records);
    if constexpr (kRows) {
      if (finite != n) {
        for (size_t k = 0; k < n; ++k) {
          if (std::isnan(xs[k])) sink.absent(start + static_cast<int64_t>(k));
        }
      }
    }
    take<kShape>(xs, n, finite, acc, sketch, shape);
    return finite == n;
  }

  // A run of int64 values, rows start.. of a column without missing rows:
  // decoded, hashed and folded into their records by the run kernel. Every
  // one of them is a finite number.
  template <bool kShape, bool kRows>
  void fold_integer_run(const int64_t* vs, size_t n, int64_t start, ColumnAccumulator& acc,
                        DistinctSketch& sketch, ColumnShape* shape, const RowCellSink& sink) {
    static const IntegerRunHashKernel kernel = integer_run_hash_kernel();
    uint64_t* records = nullptr;
    if constexpr (kRows) records = sink.hashes + start;
    kernel(vs, n, values, finite_hashes, records);
    take<kShape>(values, n, n, acc, sketch, shape);
  }

  // The chunk's numbers xs[0..n), the first `finite` of finite_hashes
  // holding the hashes of the finite ones: the distinct sketch, the shape
  // and the accumulator take them.
  template <bool kShape>
  void take(const double* xs, size_t n, size_t finite, ColumnAccumulator& acc,
            DistinctSketch& sketch, ColumnShape* shape) {
    sketch.add_hashes(finite_hashes, finite);
    if constexpr (kShape) {
      if constexpr (L == ArrowValueLayout::Boolean) {
        // A boolean's shape is its two counts, as on the CSV road.
        int64_t trues = 0;
        for (size_t k = 0; k < n; ++k) trues += xs[k] != 0.0 ? 1 : 0;
        if (n > 0) {
          add_shape_booleans(*shape, trues, static_cast<int64_t>(n) - trues, xs[0] != 0.0);
        }
      } else {
        add_shape_numbers(*shape, xs, n);
      }
    }
    acc.add_numbers(xs, n);
  }
};

// Runs of a column without missing rows are folded kNumberRun rows at a
// time, from the batch's first row; finite_runs[k] (when given) then says
// whether every number of run k is finite, which spares the pair sums a
// pass over the column to find out (ArrowProfiler::fold_pairs).
constexpr int64_t kNumberRun = 256;

template <ArrowValueLayout L, bool kShape, bool kRows>
void fold_numbers(const ArrowColumnView& view, int64_t rows, ColumnAccumulator& acc,
                  DistinctSketch& sketch, ColumnShape* shape, const RowCellSink& sink,
                  uint8_t* finite_runs) {
  NumberChunk<L> chunk;
  static_assert(NumberChunk<L>::kCapacity == static_cast<size_t>(kNumberRun));
  if (view.values != nullptr && view.validity == nullptr) {
    // Every row present: runs of the chunk's size, in the same order and
    // cut at the same rows as the buffered walk below, without the
    // buffering; float64 values are read where they are.
    for (int64_t start = 0; start < rows; start += kNumberRun) {
      const auto n = static_cast<size_t>(std::min(kNumberRun, rows - start));
      const auto row_of = [start](size_t k) { return start + static_cast<int64_t>(k); };
      bool finite;
      if constexpr (L == ArrowValueLayout::Float64) {
        const double* xs = static_cast<const double*>(view.values) + view.offset + start;
        finite =
            chunk.template fold_float_run<kShape, kRows>(xs, n, start, acc, sketch, shape, sink);
      } else if constexpr (L == ArrowValueLayout::Int64) {
        const int64_t* vs = static_cast<const int64_t*>(view.values) + view.offset + start;
        chunk.template fold_integer_run<kShape, kRows>(vs, n, start, acc, sketch, shape, sink);
        finite = true;
      } else {
        finite = chunk.template fold<kShape, kRows, true>(chunk.values, n, row_of, view, acc,
                                                          sketch, shape, sink);
      }
      if (finite_runs != nullptr) finite_runs[start / kNumberRun] = finite ? 1 : 0;
    }
    return;
  }
  for_each_row(
      view, rows, acc,
      [&](int64_t r, int64_t j) {
        chunk.values[chunk.count] = arrow_number_at<L>(view.values, j);
        chunk.rows[chunk.count] = r;
        if (++chunk.count == NumberChunk<L>::kCapacity) {
          chunk.template flush<kShape, kRows>(view, acc, sketch, shape, sink);
        }
      },
      [&](int64_t r) {
        if constexpr (kRows) sink.absent(r);
      });
  chunk.template flush<kShape, kRows>(view, acc, sketch, shape, sink);
}

// first_text_word and last_text_word of a text of at least one byte with 8
// bytes readable from its start (its own and those of the texts after it):
// a load and a mask each, where reading no byte past the text takes
// branches on its length that a column of words of a few lengths
// mispredicts.
struct TextWords {
  uint64_t first;
  uint64_t last;
};

inline TextWords readable_text_words(const char* data, size_t length) {
  const bool long_text = length >= 8;
  const uint64_t short_mask = (uint64_t{1} << ((8 * length) & 63)) - 1;
  const uint64_t first = load_text_word(data) & (long_text ? ~uint64_t{0} : short_mask);
  const uint64_t last = load_text_word(long_text ? data + length - 8 : data);
  return {first, long_text ? last : 0};
}

// Text and binary cells alike: the bytes between two offsets. A value whose
// end does not pass its start, or a column without a character buffer, holds
// the empty text, which is present, not missing.
template <typename Offset, bool kShape, bool kRows>
void fold_texts(const ArrowColumnView& view, int64_t rows, ColumnAccumulator& acc,
                DistinctSketch& sketch, ColumnShape* shape, const RowCellSink& sink) {
  static constexpr char kEmpty[] = "";
  const auto* offsets = static_cast<const Offset*>(view.values);
  const auto* chars = static_cast<const char*>(view.bytes);
  int64_t length_sum = 0, shortest = INT64_MAX, longest = 0;
  PendingHashes pending;
  PendingInstants instants;
  ShapeTexts shape_texts;
  if constexpr (kShape) {
    // The offsets never decrease, so the batch's texts lie between its
    // first and its last offset.
    const bool ascii =
        chars == nullptr || offsets == nullptr || rows == 0 ||
        all_ascii(chars + offsets[view.offset],
                  static_cast<size_t>(offsets[view.offset + rows] - offsets[view.offset]));
    begin_shape_texts(shape_texts, *shape, ascii);
  }
  // The texts' hashes come a block of rows at a time, in a pass of their
  // own (32 at a time in vector lanes where the processor has them),
  // from the first present row not yet hashed on; a missing row's hash in a
  // block is wasted, but its offsets are valid and cost no test per row.
  static const auto hash_block = [] {
    if constexpr (sizeof(Offset) == 4) {
      return text_hash_kernels().offsets32;
    } else {
      return text_hash_kernels().offsets64;
    }
  }();
  static constexpr int64_t kHashBlock = 256;
  uint64_t block_hashes[kHashBlock];
  int64_t block_start = 0, block_end = 0;
  // Texts that start 8 bytes or more before the batch's last byte have
  // their words read whole (readable_text_words).
  int64_t last_word_start = -1;
  if (chars != nullptr && offsets != nullptr && rows > 0) {
    last_word_start = static_cast<int64_t>(offsets[view.offset + rows]) - 8;
  }
  const int64_t texts = for_each_row(
      view, rows, acc,
      [&](int64_t r, int64_t j) __attribute__((always_inline)) {
        if (r >= block_end) {
          block_start = r;
          block_end = std::min(rows, r + kHashBlock);
          hash_block(offsets + j, chars, static_cast<size_t>(block_end - block_start),
                     block_hashes);
        }
        const int64_t start = offsets[j];
        const int64_t length = static_cast<int64_t>(offsets[j + 1]) - start;
        const char* text = kEmpty;
        size_t size = 0;
        if (chars != nullptr && length > 0) {
          length_sum += length;
          shortest = std::min(shortest, length);
          longest = std::max(longest, length);
          text = chars + start;
          size = static_cast<size_t>(length);
        } else {
          shortest = 0;
        }
        const uint64_t hash = block_hashes[r - block_start];
        pending.hashes[pending.hash_count++] = hash;
        if (pending.hash_count == PendingHashes::kCapacity) pending.flush_hashes(sketch);
        if constexpr (kShape) {
          if (size > 0 && start <= last_word_start) {
            const TextWords words = readable_text_words(text, size);
            // The hash came from a pass of its own: a search that starts
            // at its top byte need not wait for the text's words.
            const auto home = static_cast<size_t>(hash >> 56);
            add_shape_text_words(shape_texts, *shape, text, size, words.first, words.last, home,
                                 hash, instants.micros, instants.count);
          } else {
            add_shape_text(shape_texts, *shape, text, size, hash, instants.micros, instants.count);
          }
          if (instants.count == PendingInstants::kCapacity) instants.flush(*shape);
        }
        if constexpr (kRows) sink.present(r, hash);
      },
      [&](int64_t r) {
        if constexpr (kRows) sink.absent(r);
      });
  pending.flush_hashes(sketch);
  if constexpr (kShape) {
    end_shape_texts(*shape, shape_texts, {length_sum, shortest, longest});
    instants.flush(*shape);
  }
  acc.add_text_lengths(texts, length_sum, shortest, longest);
}

// Date, time and timestamp cells carry neither a number for the moments nor
// a text: a present cell is counted, and its stored integer identifies it
// for the distinct count and the record hash. Hashing the integer itself
// (rather than a double made from it) keeps nanosecond timestamps beyond
// 2^53 apart.
//
// With kShape, dates and timestamps (not times of day, which are no
// instants) give their instants in microseconds to the shape summaries, so
// first, last, quantiles and histogram work over time.
template <ArrowValueLayout L, bool kShape, bool kRows>
void fold_ticks(const ArrowColumnView& view, int64_t rows, ColumnAccumulator& acc,
                DistinctSketch& sketch, ColumnShape* shape, ArrowInstantFormat instant,
                const RowCellSink& sink) {
  PendingHashes pending;
  PendingInstants instants;
  const int64_t present = for_each_row(
      view, rows, acc,
      [&](int64_t r, int64_t j) {
        const int64_t ticks = arrow_ticks_at<L>(view.values, j);
        const uint64_t hash = fmix64(static_cast<uint64_t>(ticks));
        pending.hashes[pending.hash_count++] = hash;
        if (pending.hash_count == PendingHashes::kCapacity) pending.flush_hashes(sketch);
        if constexpr (kRows) sink.present(r, hash);
        if constexpr (kShape) {
          if (instant.unit != ArrowInstantUnit::None) {
            add_shape_instant(*shape, arrow_ticks_to_micros(ticks, instant.unit), instant.date_only,
                              instants.micros, instants.count);
            if (instants.count == PendingInstants::kCapacity) instants.flush(*shape);
          }
        }
      },
      [&](int64_t r) {
        if constexpr (kRows) sink.absent(r);
      });
  pending.flush_hashes(sketch);
  if constexpr (kShape) instants.flush(*shape);
  acc.add_zero_length_values(present);
}

// Block of rows [start, start + count) of a numeric column as doubles, with
// NaN for a missing row so that the pair pass tests only finiteness; returns
// whether every row holds a finite number, tested as the values are written.
template <ArrowValueLayout L>
bool decode_numbers(const ArrowColumnView& view, int64_t start, int64_t count, double* out) {
  constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
  bool complete = true;
  if (view.validity == nullptr) {
    if constexpr (L == ArrowValueLayout::Int64) {
      // Eight at a time where the processor converts them so; the same
      // doubles as arrow_number_at.
      static const IntegerDoublesKernel convert = integer_doubles_kernel();
      convert(static_cast<const int64_t*>(view.values) + view.offset + start,
              static_cast<size_t>(count), out);
      return true;
    } else if constexpr (NumberChunk<L>::kAlwaysFinite) {
      // Integers and booleans: every value is a finite number.
      for (int64_t i = 0; i < count; ++i) {
        out[i] = arrow_number_at<L>(view.values, view.offset + start + i);
      }
      return true;
    }
    for (int64_t i = 0; i < count; ++i) {
      out[i] = arrow_number_at<L>(view.values, view.offset + start + i);
      complete &= std::isfinite(out[i]);
    }
    return complete;
  }
  for (int64_t i = 0; i < count; ++i) {
    const int64_t j = view.offset + start + i;
    out[i] = is_missing(view, j) ? kMissing : arrow_number_at<L>(view.values, j);
    complete &= std::isfinite(out[i]);
  }
  return complete;
}

void add_block_pairs(const double* xs, const double* ys, int64_t count, PairAccumulator& entry) {
  // A local copy keeps the sums in registers: the compiler cannot assume the
  // table entry does not alias the value blocks.
  PairAccumulator sums = entry;
  for (int64_t i = 0; i < count; ++i) {
    if (std::isfinite(xs[i]) && std::isfinite(ys[i])) sums.add_pair(xs[i], ys[i]);
  }
  entry = sums;
}

}  // namespace

ArrowProfiler::ArrowProfiler(std::string file_name, int64_t total_rows)
    : file_name(std::move(file_name)), total_rows(total_rows) {
  if (total_rows < 0) {
    throw std::invalid_argument("[quarn] Arrow row total is negative: total_rows=" +
                                std::to_string(total_rows));
  }
}

void ArrowProfiler::consume_batch(uint64_t schema_ptr, uint64_t array_ptr) {
  if (schema_ptr == 0 || array_ptr == 0) {
    throw std::runtime_error("[quarn] Null Arrow schema/array pointer passed to consume_batch");
  }
  const auto& schema = *reinterpret_cast<const ArrowSchema*>(static_cast<uintptr_t>(schema_ptr));
  const auto& array = *reinterpret_cast<const ArrowArray*>(static_cast<uintptr_t>(array_ptr));
  if (schema.release == nullptr) {
    throw std::runtime_error(
        "[quarn] Arrow schema has null release callback \u2014 already consumed or invalid");
  }
  if (array.release == nullptr) {
    throw std::runtime_error(
        "[quarn] Arrow array has null release callback \u2014 already consumed or invalid");
  }
  // The column count is compared before anything behind the children
  // pointers is looked at: those arrays are only as long as the counts say.
  if (initialized) check_same_column_count(schema, array);
  // Every column is checked before any is folded, so that a refused batch
  // leaves the profile as it was.
  validate_arrow_batch(schema, array);
  if (!initialized) {
    check_cell_total(schema.n_children);
    setup_columns(schema);
  } else {
    check_same_formats(schema);
  }

  const int64_t rows = array.length;
  if (rows <= 0) return;
  if (state.has_rows) start_rows(rows);
  if (!skip_correlations) {
    finite_run_stride = static_cast<size_t>((rows + kNumberRun - 1) / kNumberRun);
    finite_runs.resize(state.column_count() * finite_run_stride);
  }
  for (size_t i = 0; i < state.column_count(); ++i) {
    views[i] = column_view_unsafe(array, *array.children[i]);
    fold_column(i, rows);
  }
  if (!skip_correlations) fold_pairs(rows);
  if (state.has_rows) fold_rows(rows);
  state.rows += rows;
}

// Every batch is read with the layouts fixed by the first one; a batch with
// other columns would be read out of its buffers' bounds, so it is refused
// before anything is touched.
void ArrowProfiler::check_same_column_count(const ArrowSchema& schema,
                                            const ArrowArray& array) const {
  const auto expected = static_cast<int64_t>(formats.size());
  for (const int64_t got : {schema.n_children, array.n_children}) {
    if (got != expected) {
      throw std::runtime_error("[quarn] Arrow batch column count changed: expected=" +
                               std::to_string(expected) + " got=" + std::to_string(got));
    }
  }
}

void ArrowProfiler::check_same_formats(const ArrowSchema& schema) const {
  for (size_t i = 0; i < formats.size(); ++i) {
    const std::string_view got = format_text(schema.children[i]->format);
    if (got != formats[i]) {
      throw std::runtime_error(
          "[quarn] Arrow batch column format changed: column=" + std::to_string(i) +
          " expected=" + formats[i] + " got=" + std::string(got));
    }
  }
}

// The profile reports num_rows * num_cols cells; a row total that makes
// that product unrepresentable is refused when the columns become known.
void ArrowProfiler::check_cell_total(int64_t columns) const {
  int64_t cells = 0;
  if (__builtin_mul_overflow(total_rows, columns, &cells)) {
    throw std::overflow_error(
        "[quarn] Arrow row total times column count does not fit in 64 bits: total_rows=" +
        std::to_string(total_rows) + " columns=" + std::to_string(columns));
  }
}

void ArrowProfiler::setup_columns(const ArrowSchema& schema) {
  const auto columns = static_cast<size_t>(schema.n_children);
  // Built aside and moved in at the end, so a failed allocation leaves the
  // profiler uninitialised rather than half set up.
  PartialProfile new_state;
  const bool new_skip_correlations = columns > max_correlation_columns;
  reset_partial_profile(new_state, columns, !new_skip_correlations, with_shape, with_shape);
  new_state.row_hashes.budget = row_hash_budget;
  std::vector<std::string> new_names(columns);
  std::vector<std::string> new_formats(columns);
  std::vector<ArrowValueLayout> new_layouts(columns);
  std::vector<ArrowInstantFormat> new_instants(columns);
  std::vector<size_t> new_numeric_columns;
  for (size_t i = 0; i < columns; ++i) {
    const ArrowSchema& child = *schema.children[i];
    const ArrowColumnFormat format = classify_arrow_format(child.format);
    new_names[i] = child.name == nullptr ? "" : child.name;
    new_state.accumulators[i].type_code = format.type_code;
    new_formats[i] = format_text(child.format);
    new_layouts[i] = format.layout;
    new_instants[i] = classify_arrow_instant(child.format);
    if (is_correlatable(format.type_code)) {
      new_numeric_columns.push_back(i);
    }
  }
  std::vector<double> new_pair_values;
  std::vector<size_t> new_pair_columns;
  std::vector<char> new_pair_complete;
  std::vector<const double*> new_complete_values;
  std::vector<const double*> new_block_values;
  std::vector<size_t> new_complete_columns;
  BlockComoments new_comoments;
  if (!new_skip_correlations) {
    new_pair_values.resize(new_numeric_columns.size() * kPairBlockRows);
    new_pair_columns.reserve(new_numeric_columns.size());
    new_pair_complete.resize(new_numeric_columns.size());
    new_complete_values.resize(new_numeric_columns.size());
    new_block_values.resize(new_numeric_columns.size());
    new_complete_columns.reserve(new_numeric_columns.size());
    new_comoments.reserve(new_numeric_columns.size());
  }
  std::vector<ArrowColumnView> new_views(columns);

  state = std::move(new_state);
  names = std::move(new_names);
  formats = std::move(new_formats);
  skip_correlations = new_skip_correlations;
  layouts = std::move(new_layouts);
  instants = std::move(new_instants);
  numeric_columns = std::move(new_numeric_columns);
  views = std::move(new_views);
  pair_columns = std::move(new_pair_columns);
  pair_values = std::move(new_pair_values);
  pair_complete = std::move(new_pair_complete);
  complete_values = std::move(new_complete_values);
  block_values = std::move(new_block_values);
  complete_columns = std::move(new_complete_columns);
  comoments = std::move(new_comoments);
  initialized = true;
}

void ArrowProfiler::fold_column(size_t column, int64_t rows) {
  ColumnShape* shape = state.has_shapes() ? &state.shapes[column] : nullptr;
  RowCellSink sink;
  if (state.has_rows) {
    ArrowRowScratch& scratch = row_scratch();
    sink.hashes = scratch.hashes.data();
    sink.scratch = &scratch;
    sink.wide = state.column_count() > kMaskPatternColumns;
    sink.pattern_bit = sink.wide ? 0 : uint64_t{1} << column;
    sink.column_key = fmix64(column + 1);
  }
  // Each combination is its own instantiation, so a run without shapes or
  // record state tests neither per cell.
  if (shape != nullptr) {
    if (state.has_rows) return fold_column_cells<true, true>(column, rows, shape, sink);
    return fold_column_cells<true, false>(column, rows, shape, sink);
  }
  if (state.has_rows) return fold_column_cells<false, true>(column, rows, nullptr, sink);
  fold_column_cells<false, false>(column, rows, nullptr, sink);
}

template <bool kShape, bool kRows>
void ArrowProfiler::fold_column_cells(size_t column, int64_t rows, ColumnShape* shape,
                                      const RowCellSink& sink) {
  using L = ArrowValueLayout;
  const ArrowColumnView& view = views[column];
  ColumnAccumulator& acc = state.accumulators[column];
  DistinctSketch& sketch = state.sketches[column];
  const L layout = layouts[column];
  // A producer that declares every row missing is taken at its word; the
  // buffers are not read.
  if (view.null_count == rows || layout == L::Unread) {
    acc.add_nulls(rows);
    if constexpr (kRows) sink.absent_rows(rows);
    return;
  }
  switch (layout) {
    case L::Text32:
      return fold_texts<int32_t, kShape, kRows>(view, rows, acc, sketch, shape, sink);
    case L::Text64:
      return fold_texts<int64_t, kShape, kRows>(view, rows, acc, sketch, shape, sink);
    case L::Ticks32:
      return fold_ticks<L::Ticks32, kShape, kRows>(view, rows, acc, sketch, shape, instants[column],
                                                   sink);
    case L::Ticks64:
      return fold_ticks<L::Ticks64, kShape, kRows>(view, rows, acc, sketch, shape, instants[column],
                                                   sink);
    default:
      return visit_number_layout(layout, [&](auto tag) {
        fold_numbers<decltype(tag)::value, kShape, kRows>(view, rows, acc, sketch, shape, sink,
                                                          column_finite_runs(column));
      });
  }
}

// Pair sums take exactly the cells the accumulators counted as finite
// numbers, for every pair of integer or floating-point columns (booleans are
// never reported as correlated, so their sums would go unused). The rows are
// walked in blocks: each column's block is decoded once into doubles. A block
// in which every cell is a finite number (the usual case) goes whole through
// the block co-moment kernel, whose sums run on over such blocks until one
// with a gap comes. In a block with gaps the complete columns still share
// one kernel pass, and only the pairs that involve a column with gaps run
// row by row, each on the rows where both cells are numbers.
// Where fold_numbers writes the finite runs of a column, when the pair sums
// will read them.
uint8_t* ArrowProfiler::column_finite_runs(size_t column) {
  static_assert(kPairBlockRows % kNumberRun == 0, "a pair block covers whole number runs");
  if (skip_correlations) return nullptr;
  return finite_runs.data() + column * finite_run_stride;
}

void ArrowProfiler::fold_pairs(int64_t rows) {
  pair_columns.clear();
  for (const size_t column : numeric_columns) {
    const ArrowColumnView& view = views[column];
    if (view.values != nullptr && view.null_count != rows) pair_columns.push_back(column);
  }
  const size_t count = pair_columns.size();
  if (count < 2) return;

  for (int64_t start = 0; start < rows; start += kPairBlockRows) {
    const int64_t block = std::min(kPairBlockRows, rows - start);
    bool all_complete = true;
    for (size_t q = 0; q < count; ++q) {
      const size_t column = pair_columns[q];
      const ArrowColumnView& view = views[column];
      bool complete = true;
      if (layouts[column] == ArrowValueLayout::Float64 && view.validity == nullptr) {
        // Already the doubles a decode would write: the kernels read them
        // where they are, and the column's fold has told which runs hold
        // only finite numbers.
        const uint8_t* runs = finite_runs.data() + column * finite_run_stride;
        const int64_t first = start / kNumberRun;
        const int64_t last = (start + block - 1) / kNumberRun;
        for (int64_t k = first; k <= last; ++k) complete &= runs[k] != 0;
        block_values[q] = static_cast<const double*>(view.values) + view.offset + start;
      } else {
        double* out = pair_values.data() + q * kPairBlockRows;
        visit_number_layout(layouts[column], [&](auto tag) {
          complete = decode_numbers<decltype(tag)::value>(view, start, block, out);
        });
        block_values[q] = out;
      }
      pair_complete[q] = complete;
      complete_values[q] = block_values[q];
      all_complete &= complete;
    }
    if (all_complete) {
      comoments.add_block(complete_values.data(), count, static_cast<size_t>(block));
      continue;
    }
    // The running sums cover every column; this block's complete columns
    // are summed on their own and merged at once.
    comoments.flush_into(state.pairs, pair_columns.data());
    complete_columns.clear();
    size_t complete_count = 0;
    for (size_t q = 0; q < count; ++q) {
      if (!pair_complete[q]) continue;
      complete_values[complete_count++] = block_values[q];
      complete_columns.push_back(pair_columns[q]);
    }
    if (complete_count >= 2) {
      comoments.add_block(complete_values.data(), complete_count, static_cast<size_t>(block));
      comoments.flush_into(state.pairs, complete_columns.data());
    }
    for (size_t a = 0; a < count; ++a) {
      const double* xs = block_values[a];
      for (size_t b = a + 1; b < count; ++b) {
        if (pair_complete[a] && pair_complete[b]) continue;
        const double* ys = block_values[b];
        add_block_pairs(xs, ys, block, state.pairs.at(pair_columns[a], pair_columns[b]));
      }
    }
  }
  comoments.flush_into(state.pairs, pair_columns.data());
  // Sums added row by row are shifted by the pair's first shared row; moving
  // that reference to the running means once per batch keeps it central
  // however unusual the first row was.
  for (size_t a = 0; a < count; ++a) {
    for (size_t b = a + 1; b < count; ++b)
      recentre_pair(state.pairs.at(pair_columns[a], pair_columns[b]));
  }
}

// The per-row scratch of the record state, set to its starting values; the
// column folds then add their cells to it (RowCellSink).
void ArrowProfiler::start_rows(int64_t rows) {
  const auto n = static_cast<size_t>(rows);
  const bool wide = state.column_count() > kMaskPatternColumns;
  ArrowRowScratch& scratch = row_scratch();
  scratch.hashes.assign(n, kRowHashSeed);
  // The masks and counts wait for the batch's first missing cell
  // (start_marking): a table without one never writes their pages.
  scratch.rows = n;
  scratch.wide = wide;
  scratch.marking = false;
}

// The whole-record state of the batch (row_hash.hpp, missing_patterns.hpp)
// from the per-row scratch that the column folds filled, row by row. The
// hashes are those of the CSV road for the same canonical values.
void ArrowProfiler::fold_rows(int64_t rows) {
  using L = ArrowValueLayout;
  const auto n = static_cast<size_t>(rows);
  const bool wide = state.column_count() > kMaskPatternColumns;
  ArrowRowScratch& scratch = row_scratch();
  // The record hashes go to the set a chunk at a time, each with its row's
  // index in the source as its locator.
  constexpr size_t kChunk = 256;
  int64_t locators[kChunk];
  const int64_t first_row = first_row_index + state.rows;
  RowHashSet& row_set = row_hash_set();
  for (size_t start = 0; start < n; start += kChunk) {
    const size_t count = std::min(kChunk, n - start);
    uint64_t* hashes = scratch.hashes.data() + start;
    for (size_t k = 0; k < count; ++k) {
      hashes[k] = finish_row_hash(hashes[k]);
      locators[k] = first_row + static_cast<int64_t>(start + k);
    }
    row_set.add_rows(hashes, locators, count);
  }
  if (!scratch.marking) {
    state.missing_patterns.complete_rows += rows;
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    const uint32_t missing = scratch.missing[i];
    if (missing == 0) {
      ++state.missing_patterns.complete_rows;
    } else if (!wide) {
      state.missing_patterns.add(scratch.patterns[i]);
    } else {
      const uint64_t key = finish_row_hash(scratch.patterns[i] ^ missing);
      state.missing_patterns.add(key);
      if (!state.missing_patterns.has_example(key)) {
        missing_columns.clear();
        for (size_t column = 0; column < state.column_count(); ++column) {
          const ArrowColumnView& view = views[column];
          const int64_t j = view.offset + static_cast<int64_t>(i);
          if (view.values == nullptr || view.null_count == rows || layouts[column] == L::Unread ||
              is_missing(view, j)) {
            missing_columns.push_back(static_cast<uint32_t>(column));
          }
        }
        // A NaN cell is missing without a validity bit: the list above
        // misses it, so the example is kept only when it explains the key.
        if (wide_pattern_key(missing_columns.data(), missing_columns.size()) == key) {
          state.missing_patterns.note_example(key, missing_columns.data(), missing_columns.size());
        }
      }
    }
  }
}

DatasetProfile ArrowProfiler::finalize() const {
  ProfileLabels labels;
  labels.file_name = file_name;
  labels.file_path = file_name;
  labels.num_rows = total_rows;
  return assemble_profile(state, names, labels);
}

}  // namespace quarn
