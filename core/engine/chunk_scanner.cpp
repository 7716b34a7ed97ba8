#include "core/engine/chunk_scanner.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "core/csv/cell_rules.hpp"
#include "core/csv/doubled_quotes.hpp"
#include "core/csv/field_view.hpp"
#include "core/csv/line_reader.hpp"
#include "core/csv/plain_decimal.hpp"
#include "core/csv/quote_count.hpp"
#include "core/csv/record_columns.hpp"
#include "core/csv/record_splitter.hpp"
#include "core/csv/short_decimals.hpp"
#include "core/stats/ascii_bytes.hpp"
#include "core/stats/complete_row_pairs.hpp"
#include "core/stats/leading_zero_cells.hpp"
#include "core/stats/masked_row_pairs.hpp"
#include "core/stats/number_block_counts.hpp"
#include "core/stats/number_run_hashes.hpp"
#include "core/stats/record_cell_fold.hpp"
#include "core/stats/row_hash.hpp"
#include "core/stats/text_hashes.hpp"

namespace quarn {

namespace {

// Cells a block holds at most (records x columns): the block's cell views,
// numbers and masks stay within a few megabytes per scanner however wide the
// file, and narrow files get long blocks.
constexpr size_t kBlockCells = 65536;
constexpr size_t kMaxBlockRecords = 1024;

// A block of records cut into cells, column by column, and the numbers its
// numeric columns gave, record by record. Sized once per chunk, so filling
// and folding a block allocates nothing.
struct RecordBlock {
  size_t columns = 0;
  size_t capacity = 0;  // records
  size_t records = 0;
  // cells[c * capacity + r]: field c of record r; a record's missing fields
  // are empty, and an empty field is missing.
  std::vector<FieldView> cells;
  // numbers[r * columns + c] is valid where gave_number is 1; both have a
  // few entries of padding at the end.
  std::vector<double> numbers;
  std::vector<uint8_t> gave_number;
  // One column's numbers of the block, back to back, for the accumulator's
  // batch update.
  std::vector<double> column_numbers;
  // Per record, the number of one column's cell where it is a short plain
  // decimal (short_decimals.hpp), and whether it is.
  std::vector<double> short_values;
  std::vector<uint8_t> short_ok;
  // Per record, whether one column's cell gave a number, for the records'
  // whole-record state.
  std::vector<uint8_t> column_given;
  // The distinct-count hashes of one column's cells of the block, in record
  // order, for the column's sketch (HeldSketchAdds).
  std::vector<uint64_t> column_hashes;
  // Per column: the record of this block whose cell decided the column's type
  // as a numeric one, or kNotDecidedHere.
  std::vector<size_t> decided_at;
  // The block's records, back to back, and where each one ends: the line
  // reader reuses its buffer for every line, so a block keeps its own copy
  // until its cells are folded. Once the block is gathered, the text ends
  // with kPlainDecimalPadding bytes past the last record, so the number
  // parse may load any cell whole.
  std::vector<char> text;
  // Whether `text` is all ASCII: 1 or 0 once the block's first text column
  // has asked (block_text_is_ascii), -1 before.
  int8_t text_ascii = -1;
  std::vector<size_t> record_ends;
  // The line (0-based, from the chunk's first record) each record begins on.
  std::vector<int64_t> record_lines;
  // The byte offset in the file each record begins at (where the reports
  // find a duplicated record again without a second pass).
  std::vector<int64_t> record_offsets;
  // Per record, the whole-record state the column folds build cell by cell
  // (row_hash.hpp, missing_patterns.hpp): the running record hash, the
  // missing columns' mask (or, past 64 columns, their running hash) and
  // how many cells are missing.
  std::vector<uint64_t> row_hashes;
  std::vector<uint64_t> row_patterns;
  std::vector<uint32_t> row_missing;
  // The record being split, and the masks of the block's text.
  std::vector<FieldView> fields;
  std::vector<BlockMasks> masks;
  // The delimiter offsets and staged fields of the block's split.
  RecordColumnsScratch split_scratch;
  // One record's numbers for the pair sums, dense.
  std::vector<uint32_t> numeric_columns;
  std::vector<double> numeric_values;
  // One record's missing columns, for the patterns of wide tables.
  std::vector<uint32_t> missing_columns;
};

// parse_numeric_cell's number (or parse_decimal_comma_cell's) into `value`,
// true when the cell gave one. A plain decimal is read here, in the fold's
// loop, and only other cells (spaces, exponents, markers) take the call.
// The number comes back in a register: an optional<double> went through the
// stack as two stores and one wider load, a load that waits for both
// stores on every cell.
template <bool kDecimalComma>
[[gnu::always_inline]] inline bool read_numeric_cell(FieldView cell, double& value) {
  std::optional<double> parsed;
  if constexpr (kDecimalComma) {
    parsed = parse_decimal_comma_cell(cell);
  } else {
    // An empty cell is missing: no rule reads a number from it.
    if (cell.empty()) return false;
    // Every cell lies in the block's padded text (split_block).
    if (parse_plain_decimal_padded(cell.data(), cell.size(), value)) [[likely]] {
      return true;
    }
    parsed = parse_numeric_cell(cell);
  }
  if (parsed) value = *parsed;
  return parsed.has_value();
}

// The distinct-count hash of a whole number of 2^53 or more in magnitude,
// from the integer written (see hash_large_whole_numbers). Rare, so kept out of
// line, leaving the usual hash a few instructions in the fold's loop.
[[gnu::noinline]] uint64_t large_number_cell_hash(FieldView field, double value) {
  const std::optional<IntegerCell> integer = parse_integer_cell(field);
  if (!integer) return hash_number(value);
  if (!integer->negative) return hash_unsigned_integer(integer->magnitude);
  constexpr uint64_t kInt64MinMagnitude = uint64_t{1} << 63;
  if (integer->magnitude > kInt64MinMagnitude) return hash_number(value);
  // Negating in unsigned arithmetic gives the two's complement bits, which
  // for 2^63 are INT64_MIN's.
  return hash_integer(static_cast<int64_t>(0 - integer->magnitude));
}

constexpr double kTwoTo53 = 9007199254740992.0;

// The distinct-count hashes of a numeric column's cells: whole numbers beyond
// 2^53 are hashed as the integers written (the double rounds neighbours
// together, so a million ids from 1e18 counted as a few thousand); every
// other number hashes as its double, as on the Arrow road. The hashes of the
// doubles are taken for every number of the block first; this puts right
// those of numbers beyond 2^53, which few columns ever hold.
[[gnu::noinline]] void hash_large_whole_numbers(const FieldView* cells, const uint8_t* gave_number,
                                                size_t stride, size_t first, size_t records,
                                                const double* numbers, uint64_t* hashes) {
  size_t k = 0;
  for (size_t r = first; r < records; ++r) {
    if (gave_number[r * stride] == 0) continue;
    if (std::fabs(numbers[k]) >= kTwoTo53) hashes[k] = large_number_cell_hash(cells[r], numbers[k]);
    ++k;
  }
}

constexpr size_t kNotDecidedHere = static_cast<size_t>(-1);

void size_block(RecordBlock& block, size_t columns) {
  block.columns = columns;
  block.capacity =
      std::clamp<size_t>(kBlockCells / std::max<size_t>(columns, 1), 1, kMaxBlockRecords);
  block.cells.assign(columns * block.capacity, FieldView());
  block.numbers.assign(columns * block.capacity, 0.0);
  block.gave_number.assign(columns * block.capacity, 0);
  block.column_numbers.assign(block.capacity, 0.0);
  block.short_values.assign(block.capacity, 0.0);
  block.short_ok.assign(block.capacity, 0);
  block.column_given.assign(block.capacity, 0);
  block.column_hashes.assign(block.capacity, 0);
  block.decided_at.assign(columns, kNotDecidedHere);
  block.text.reserve(size_t{1} << 20);
  block.record_ends.reserve(block.capacity);
  block.record_lines.reserve(block.capacity);
  block.record_offsets.reserve(block.capacity);
  block.row_hashes.resize(block.capacity);
  block.row_patterns.resize(block.capacity);
  block.row_missing.resize(block.capacity);
  block.fields.reserve(columns + 4);
  block.split_scratch.staged.assign(columns * kRecordsFiledTogether, FieldView());
  block.numeric_columns.resize(columns);
  block.numeric_values.resize(columns);
  block.missing_columns.resize(columns);
}

// Keeps a copy of one record's bytes in the block.
inline void keep_record(RecordBlock& block, FieldView line, int64_t first_line, int64_t offset) {
  block.text.insert(block.text.end(), line.begin(), line.end());
  block.record_ends.push_back(block.text.size());
  block.record_lines.push_back(first_line);
  block.record_offsets.push_back(offset);
  ++block.records;
}

// Each field of the record just split loses its doubled quotes; the
// record's bytes are the block's own copy, so this happens in place.
void collapse_field_quotes(RecordBlock& block, char quote) {
  char* text = block.text.data();
  for (FieldView& field : block.fields) {
    char* data = text + (field.data() - text);
    field = FieldView(data, collapse_doubled_quotes(data, field.size(), quote));
  }
}

// Cuts every kept record into fields and files them column by column,
// noting the records whose field count is not the header's. The block's
// text is classified in one call and split_records_into_columns files the
// fields. With `collapse_quotes` (records as their writers meant them) a
// field's doubled quotes become one: the rare record that holds one is cut
// again on its own and collapsed.
void split_block(RecordBlock& block, BlockClassifier classify, BitPositionsKernel positions,
                 char delimiter, char quote, bool collapse_quotes, RaggedRecords& ragged) {
  if (block.records == 0) return;
  const size_t length = block.record_ends[block.records - 1];
  block.masks.resize(classified_block_count(length));
  char* const text = block.text.data();
  classify(text, length, delimiter, quote, block.masks.data());
  const size_t columns = block.columns;
  const auto irregular = [&](size_t r, size_t count, bool doubled_quote, FieldView* fields) {
    if (collapse_quotes && doubled_quote) {
      const size_t start = r == 0 ? 0 : block.record_ends[r - 1];
      split_record(text + start, static_cast<int64_t>(block.record_ends[r] - start), delimiter,
                   quote, block.fields);
      collapse_field_quotes(block, quote);
      std::copy_n(block.fields.begin(), std::min(count, columns), fields);
    }
    if (count != columns) note_ragged_record(ragged, count, columns, block.record_lines[r] + 1);
  };
  split_records_into_columns(text, block.masks.data(), block.record_ends.data(), block.records,
                             columns, block.capacity, quote, positions, block.split_scratch,
                             block.cells.data(), irregular);
}

// The shape of the numbers column c of a block gave, from record `first`
// on, in a pass of its own after the moments'. The block's `count` numbers
// (`dense`, in record order) go to the quantile sketch at once and to the
// counts in one pass in vector lanes; only the leading zeros of integer
// cells, which need the cell's text, go record by record. The frequent
// values take a block of integers at once (FrequentValues::add_integers)
// and any other block by the stretch (add_numbers_until_inexact), each
// stretch ending where the table may be dropped. A column of measured
// values, whose frequent values are dropped, skips the walk in every block
// without an integer.
//
// The block's fractional numbers are counted before the walk, where one
// value at a time counted each just before adding it. The frequent values
// come out the same: the count only lets a table that is no longer exact
// be dropped once the column has a fractional number, and a table dropped
// at an earlier value of the block would have been dropped at the block's
// fractional number anyway, with nothing kept of what came in between.
//
// A wide file's block brings each column a few dozen numbers, and each
// column's shape is out of cache when the block comes back to it, so this
// column's fold asks for what the next columns' folds will touch: the shape
// of the one after next, whose fields are read below, and the sketch items
// of the next one, whose shape the previous fold asked for. The shapes are
// the scan's, one per column side by side, and the next columns' blocks
// hold about as many numbers as this one's. Only where the block is cut
// short by its cells: a narrower file's columns keep their shapes in cache
// from one long block to the next, and the asks would cost it instructions
// for nothing.
void fold_number_shape(const RecordBlock& block, size_t c, size_t first, const double* dense,
                       size_t count, ColumnShape& shape) {
  if (block.capacity < kMaxBlockRecords) {
    if (c + 2 < block.columns) {
      const auto* after_next = reinterpret_cast<const char*>(&shape + 2);
      for (size_t at = 0; at < sizeof(ColumnShape); at += 64) __builtin_prefetch(after_next + at);
    }
    if (c + 1 < block.columns) prefetch_for_values((&shape + 1)->quantiles, count);
  }
  shape.quantiles.add_values(dense, count);
  const NumberBlockCounts counts = count_block_numbers(dense, count);
  shape.counts.zeros += counts.zeros;
  shape.counts.negatives += counts.negatives;
  shape.counts.positive_infinities += counts.positive_infinities;
  shape.counts.negative_infinities += counts.negative_infinities;
  shape.fractional_numbers += counts.fractional;
  const int64_t integers = static_cast<int64_t>(count) - counts.fractional -
                           counts.positive_infinities - counts.negative_infinities -
                           counts.not_a_number;
  if (shape.frequent_dropped && integers == 0) return;
  const FieldView* cells = block.cells.data() + c * block.capacity;
  const size_t stride = block.columns;
  const uint8_t* gave_number = block.gave_number.data() + c;
  int64_t leading_zero_integers = 0;
  if (integers == static_cast<int64_t>(count)) {
    // A block of integers: the leading zeros by the record, then the
    // numbers to the frequent values by the block, in the same order.
    if (count == block.records - first) {
      // Every cell gave a number: no test of which did, and the cells are
      // tested in vector lanes where the processor has them. Each lies in
      // the block's padded text (split_block), so its first four bytes can
      // be read whatever its length.
      static const LeadingZeroCellsKernel count_leading_zeros = leading_zero_cells_kernel();
      leading_zero_integers += count_leading_zeros(cells + first, block.records - first);
    } else {
      for (size_t r = first; r < block.records; ++r) {
        if (gave_number[r * stride] == 0) continue;
        leading_zero_integers += has_leading_zero_padded(cells[r]) ? 1 : 0;
      }
    }
    shape.leading_zero_integers += leading_zero_integers;
    if (!shape.frequent_dropped) shape.frequent.add_integers(dense, count);
    return;
  }
  if (shape.frequent_dropped) {
    // Only the leading zeros of the block's integer cells are left to count,
    // a few among measured values: a walk without a branch on each record's
    // number (the integer test as count_block_numbers makes it), which ends
    // at the last integer. Its values are read while some are left.
    constexpr double kTwoTo52 = 4503599627370496.0;
    constexpr double kTwoTo53 = 9007199254740992.0;
    int64_t found = 0;
    size_t k = 0;
    for (size_t r = first; r < block.records && found < integers; ++r) {
      const bool gave = gave_number[r * stride] != 0;
      const double magnitude = std::fabs(dense[k]);
      const bool integer =
          gave & (magnitude < kTwoTo53) &
          ((magnitude >= kTwoTo52) | ((magnitude + kTwoTo52) - kTwoTo52 == magnitude));
      if (integer) {
        ++found;
        leading_zero_integers += has_leading_zero_padded(cells[r]) ? 1 : 0;
      }
      k += gave ? 1 : 0;
    }
    shape.leading_zero_integers += leading_zero_integers;
    return;
  }
  // The leading zeros of the integer cells, then the numbers to the
  // frequent values by the stretch, each stretch ending where the table may
  // be dropped: after a number that is not an integer and left it inexact.
  size_t k = 0;
  for (size_t r = first; r < block.records; ++r) {
    if (gave_number[r * stride] == 0) continue;
    if (is_exact_integer(dense[k++])) {
      leading_zero_integers += has_leading_zero_padded(cells[r]) ? 1 : 0;
    }
  }
  shape.leading_zero_integers += leading_zero_integers;
  for (size_t done = 0; done < count && !shape.frequent_dropped;) {
    done += shape.frequent.add_numbers_until_inexact(dense + done, count - done,
                                                     [](double x) { return is_exact_integer(x); });
    if (!is_exact_integer(dense[done - 1])) shape.drop_inexact_fractional_values();
  }
}

// Column c's cells folded into the block's per-record state: its hash
// folded into the record's, and a missing cell into the record's pattern.
// Column by column over contiguous per-record arrays, next to the cells the
// column fold reads anyway, rather than record by record across columns.
struct RowCells {
  uint64_t* hashes;
  uint64_t* patterns;
  uint32_t* missing;
  uint64_t bit;         // the column's bit in a narrow table's mask
  uint64_t column_key;  // the column's term in a wide table's pattern hash
  bool wide;

  RowCells(RecordBlock& block, size_t c)
      : hashes(block.row_hashes.data()),
        patterns(block.row_patterns.data()),
        missing(block.row_missing.data()),
        bit(c < kMaskPatternColumns ? uint64_t{1} << c : 0),
        column_key(fmix64(c + 1)),
        wide(block.columns > kMaskPatternColumns) {}

  void present(size_t r, uint64_t cell_hash) { hashes[r] = fold_cell_hash(hashes[r], cell_hash); }
  void absent(size_t r) {
    hashes[r] = fold_cell_hash(hashes[r], kMissingCellHash);
    patterns[r] = wide ? fold_cell_hash(patterns[r], column_key) : patterns[r] | bit;
    ++missing[r];
  }
};

// Whether the block's bytes, and so every cell of it, are all ASCII: found
// once per block, by its first text column that keeps a shape. A cell's
// quotes collapse in place, so its bytes are always some of the block's.
bool block_text_is_ascii(RecordBlock& block) {
  if (block.text_ascii < 0) block.text_ascii = all_ascii(block.text.data(), block.text.size());
  return block.text_ascii != 0;
}

// Folds column c of the block in record order. A column whose type is not
// decided yet takes it from its first non-missing cell, exactly as a
// record-by-record fold would. With kShape the column's shape summaries take
// the same cells, and with kRows the records' whole-record state; without
// them the fold is exactly what it was before they existed, so runs that
// keep neither pay nothing for them. A cell is missing for the record
// exactly where the column's accumulator counts a missing cell: a null
// marker, or a cell a numeric or boolean column could not read. A present
// cell's hash is the one the column's distinct count takes (row_hash.hpp),
// so the record hash costs one multiply per cell and no pass of its own.
// kDecimalComma reads numbers with a decimal comma: a separate instance, so
// the usual decimal point's loop keeps its quick parser with no test per
// cell. Returns how many distinct-count hashes it left at the front of
// block.column_hashes, in record order, for the caller to add to `sketch`
// (a boolean column adds its values itself).
template <bool kShape, bool kRows, bool kDecimalComma>
size_t fold_column(RecordBlock& block, size_t c, ColumnType& type, ColumnAccumulator& acc,
                   DistinctSketch& sketch, ColumnShape* shape, NumberRunHashKernel hash_numbers,
                   ShortDecimalKernel parse_short, RecordCellFoldKernel fold_cells) {
  const FieldView* cells = block.cells.data() + c * block.capacity;
  const size_t records = block.records;
  const size_t stride = block.columns;
  double* numbers = block.numbers.data() + c;
  uint8_t* gave_number = block.gave_number.data() + c;
  [[maybe_unused]] RowCells row(block, c);
  size_t r = 0;
  if (type == ColumnType::Unknown) {
    for (; r < records && is_null_marker(cells[r]); ++r) {
      gave_number[r * stride] = 0;
      if constexpr (kRows) row.absent(r);
    }
    acc.add_nulls(static_cast<int64_t>(r));
    if (r == records) return 0;
    type = infer_cell_type(cells[r], kDecimalComma ? ',' : '.');
    acc.type_code = type;
    if (carries_numbers(type)) block.decided_at[c] = r;
  }
  const size_t first = r;
  switch (type) {
    case ColumnType::Int:
    case ColumnType::Float: {
      double* column_numbers = block.column_numbers.data();
      uint64_t* column_hashes = block.column_hashes.data();
      size_t numbers_given = 0;
      // The largest magnitude read, to find the rare whole numbers beyond
      // 2^53 without a test per cell.
      double largest = 0.0;
      // The short plain decimals (nearly every cell) are read for the whole
      // column first, several at a time; the loop below reads the rest.
      uint8_t* column_given = block.column_given.data();
      const double* short_values = block.short_values.data();
      const uint8_t* short_ok = block.short_ok.data();
      if constexpr (!kDecimalComma) {
        parse_short(cells + r, records - r, block.short_values.data() + r,
                    block.short_ok.data() + r);
      }
      for (; r < records; ++r) {
        const FieldView cell = cells[r];
        // No null marker reads as a number, so a cell is parsed first and
        // asked whether it is a marker only when it gave no number.
        double value = short_values[r];
        const bool given =
            (!kDecimalComma && short_ok[r] != 0) || read_numeric_cell<kDecimalComma>(cell, value);
        gave_number[r * stride] = given ? 1 : 0;
        column_given[r] = given ? 1 : 0;
        if (!given) {
          acc.add_nulls(1);
          if constexpr (kShape) shape->unreadable_cells += is_null_marker(cell) ? 0 : 1;
          continue;
        }
        column_numbers[numbers_given] = value;
        ++numbers_given;
        largest = std::max(largest, std::fabs(value));
        numbers[r * stride] = value;
      }
      // The hashes in a pass of their own, eight lanes at a time where the
      // processor has them: every number read is finite, so each one's hash
      // lands at its own index.
      hash_numbers(column_numbers, numbers_given, column_hashes, nullptr);
      if (largest >= kTwoTo53) [[unlikely]] {
        hash_large_whole_numbers(cells, gave_number, stride, first, records, column_numbers,
                                 column_hashes);
      }
      if constexpr (kRows) {
        fold_cells(block.column_given.data() + first, records - first, column_hashes,
                   {row.bit, row.column_key, row.wide}, row.hashes + first, row.patterns + first,
                   row.missing + first);
      }
      acc.add_numbers(column_numbers, numbers_given);
      if constexpr (kShape)
        fold_number_shape(block, c, first, column_numbers, numbers_given, *shape);
      return numbers_given;
    }
    case ColumnType::Bool: {
      // A boolean's shape is its two counts: no quantiles, no zeros.
      int64_t trues = 0, falses = 0;
      bool began_true = false;
      for (; r < records; ++r) {
        const FieldView cell = cells[r];
        const std::optional<bool> value =
            is_null_marker(cell) ? std::nullopt : parse_boolean_cell(cell);
        gave_number[r * stride] = value ? 1 : 0;
        if (!value) {
          acc.add_nulls(1);
          if constexpr (kShape) shape->unreadable_cells += is_null_marker(cell) ? 0 : 1;
          if constexpr (kRows) row.absent(r);
          continue;
        }
        const double x = *value ? 1.0 : 0.0;
        acc.add_number(x);
        sketch.add_number(x);
        if constexpr (kRows) row.present(r, hash_number(x));
        numbers[r * stride] = x;
        if constexpr (kShape) {
          if (trues + falses == 0) began_true = *value;
          trues += *value ? 1 : 0;
          falses += *value ? 0 : 1;
        }
      }
      if constexpr (kShape) add_shape_booleans(*shape, trues, falses, began_true);
      return 0;
    }
    default: {
      int64_t texts = 0, length_sum = 0, shortest = INT64_MAX, longest = 0;
      uint64_t* column_hashes = block.column_hashes.data();
      // The instants of date cells, for the quantile sketch at the block's
      // end: a text column has no numbers, so their buffer is free.
      double* instants = block.column_numbers.data();
      size_t instant_count = 0;
      ShapeTexts shape_texts;
      if constexpr (kShape) begin_shape_texts(shape_texts, *shape, block_text_is_ascii(block));
      // Every cell's hash first, in a pass of its own (32 at a time in
      // vector lanes where the processor has them; the block's text is
      // padded past its last record, so whole words may be loaded). The null
      // markers' hashes are wasted, but markers are short. The present
      // cells' hashes are then packed down in place for the sketch: the k-th
      // present cell is never past its record.
      static const TextHashKernel hash_texts = text_hash_kernels().kernel;
      static_assert(kPlainDecimalPadding >= kTextHashPadding);
      hash_texts(cells + r, records - r, column_hashes + r);
      for (; r < records; ++r) {
        const FieldView cell = cells[r];
        if (is_null_marker(cell)) {
          acc.add_nulls(1);
          if constexpr (kRows) row.absent(r);
          continue;
        }
        const auto length = static_cast<int64_t>(cell.size());
        ++texts;
        length_sum += length;
        shortest = std::min(shortest, length);
        longest = std::max(longest, length);
        const uint64_t hash = column_hashes[r];
        column_hashes[texts - 1] = hash;
        if constexpr (kShape)
          add_shape_text(shape_texts, *shape, cell.data(), cell.size(), hash, instants,
                         instant_count);
        if constexpr (kRows) row.present(r, hash);
      }
      if constexpr (kShape) {
        end_shape_texts(*shape, shape_texts, {length_sum, shortest, longest});
        add_shape_instants(*shape, instants, instant_count);
      }
      acc.add_text_lengths(texts, length_sum, shortest, longest);
      return static_cast<size_t>(texts);
    }
  }
}

// Adds the record's values to every pair of columns that both gave a number,
// one pair entry at a time.
inline void fold_sparse_pairs(const uint32_t* numeric_columns, const double* numeric_values,
                              size_t numeric, PairTable& pairs) {
  PairAccumulator* entries = pairs.entries.data();
  const size_t columns = pairs.num_cols;
  for (size_t i = 0; i + 1 < numeric; ++i) {
    PairAccumulator* row = entries + numeric_columns[i] * columns;
    const double x = numeric_values[i];
    for (size_t j = i + 1; j < numeric; ++j) row[numeric_columns[j]].add_pair(x, numeric_values[j]);
  }
}

// The pair sums of records with a missing number: by blocks
// (masked_row_pairs.hpp) in tables narrow enough, else by add_pair. The
// blocks' sums are merged into the pair table at the end of the chunk; a
// column that joins the numeric set needs nothing of them, since its cells
// gave no number in the records before (their mask is 0).
struct IncompleteRowPairs {
  bool by_blocks = false;
  MaskedRowPairs blocks;
};

void start_incomplete_row_pairs(IncompleteRowPairs& incomplete, size_t columns) {
  incomplete.by_blocks = columns <= kMaskedPairMaxColumns;
  if (incomplete.by_blocks) reset_masked_row_pairs(incomplete.blocks, columns);
}

// The pair sums of the block, record by record in file order. Records in
// which every numeric column gave a number (the usual case) take the dense
// path; a column joins the numeric set at the record that decided it, as in
// a record-by-record fold, so the sums come out bit for bit the same.
void fold_block_pairs(RecordBlock& block, CompleteRowPairs& complete_rows,
                      IncompleteRowPairs& incomplete, PairTable& pairs) {
  const size_t columns = block.columns;
  uint32_t* numeric_columns = block.numeric_columns.data();
  double* numeric_values = block.numeric_values.data();
  // Columns are decided in a chunk's first blocks only: the test for them
  // per record is skipped in every later block.
  const bool decided_here = std::any_of(block.decided_at.begin(), block.decided_at.end(),
                                        [](size_t r) { return r != kNotDecidedHere; });
  for (size_t r = 0; r < block.records; ++r) {
    if (decided_here) {
      for (size_t c = 0; c < columns; ++c) {
        if (block.decided_at[c] == r)
          add_numeric_column(complete_rows, pairs, static_cast<uint32_t>(c));
      }
    }
    const double* numbers = block.numbers.data() + r * columns;
    const uint8_t* gave_number = block.gave_number.data() + r * columns;
    // Every column is written and only those that gave a number are kept:
    // which cells are missing is a coin toss in files with gaps, and a
    // branch on it would be mispredicted record after record.
    size_t numeric = 0;
    for (const uint32_t c : complete_rows.columns) {
      numeric_columns[numeric] = c;
      numeric_values[numeric] = numbers[c];
      numeric += gave_number[c];
    }
    // A record's numeric columns are always among the chunk's numeric
    // columns, so equal counts mean equal sets, in the same order.
    if (numeric == complete_rows.columns.size()) {
      if (numeric > 1) add_complete_row(complete_rows, numeric_values);
    } else if (numeric > 1) {
      if (incomplete.by_blocks) {
        add_masked_row(incomplete.blocks, numbers, gave_number);
      } else {
        fold_sparse_pairs(numeric_columns, numeric_values, numeric, pairs);
      }
    }
  }
}

// The distinct-count hashes of the column folded last, held back until the
// next column is folded. A wide table's column has a few dozen cells in a
// block, and its 16 KiB of registers have left the caches by the time the
// scan comes back to it: added at once, each hash would wait on its miss,
// with too few others to overlap. Held back, their lines are fetched while
// the next column is folded. Each sketch still takes its own hashes in
// record order, and all of a block's before the block is done, so every
// register (and the sparse form's every step) is as if added at once.
struct HeldSketchAdds {
  DistinctSketch* sketch = nullptr;
  std::vector<uint64_t> hashes;
  size_t count = 0;
};

// Starts fetching the registers of the `count` hashes the column just
// folded left in the block, adds the held hashes to their sketch, then
// holds the new ones (swapping buffers, not copying).
void hold_sketch_adds(HeldSketchAdds& held, RecordBlock& block, DistinctSketch& sketch,
                      size_t count) {
  sketch.prefetch_for(block.column_hashes.data(), count);
  if (held.count != 0) held.sketch->add_hashes(held.hashes.data(), held.count);
  held.hashes.swap(block.column_hashes);
  held.sketch = &sketch;
  held.count = count;
}

void add_held_sketch_adds(HeldSketchAdds& held) {
  if (held.count != 0) held.sketch->add_hashes(held.hashes.data(), held.count);
  held.count = 0;
}

// Fresh per-record state before the block's columns are folded.
void start_block_rows(RecordBlock& block) {
  const size_t n = block.records;
  const bool wide = block.columns > kMaskPatternColumns;
  std::fill_n(block.row_hashes.begin(), n, kRowHashSeed);
  std::fill_n(block.row_patterns.begin(), n, wide ? kRowHashSeed : 0);
  std::fill_n(block.row_missing.begin(), n, 0U);
}

// The whole-record state of the block, record by record, once its columns
// have folded their cells into it (RowCells).
void fold_block_rows(RecordBlock& block, const std::vector<ColumnType>& types,
                     PartialProfile& result) {
  const size_t columns = block.columns;
  const bool wide = columns > kMaskPatternColumns;
  uint64_t* hashes = block.row_hashes.data();
  for (size_t r = 0; r < block.records; ++r) hashes[r] = finish_row_hash(hashes[r]);
  result.row_hashes.add_rows(hashes, block.record_offsets.data(), block.records);
  for (size_t r = 0; r < block.records; ++r) {
    const uint32_t missing = block.row_missing[r];
    if (missing == 0) {
      ++result.missing_patterns.complete_rows;
    } else if (!wide) {
      result.missing_patterns.add(block.row_patterns[r]);
    } else {
      const uint64_t key = finish_row_hash(block.row_patterns[r] ^ missing);
      result.missing_patterns.add(key);
      if (result.missing_patterns.has_example(key)) continue;
      // A pattern not seen before: its column list, for the report.
      uint32_t* missing_columns = block.missing_columns.data();
      const uint8_t* gave_number = block.gave_number.data() + r * columns;
      size_t listed = 0;
      for (size_t c = 0; c < columns; ++c) {
        const bool is_missing = carries_numbers(types[c])
                                    ? gave_number[c] == 0
                                    : is_null_marker(block.cells[c * block.capacity + r]);
        if (is_missing) missing_columns[listed++] = static_cast<uint32_t>(c);
      }
      result.missing_patterns.note_example(key, missing_columns, listed);
    }
  }
}

}  // namespace

ChunkOutcome scan_chunk(const ChunkTask& task, PartialProfile& result) {
  const size_t columns = task.column_count;
  const char delimiter = task.options.delimiter;
  const char quote = task.options.quote;

  // Sized before the file is touched, so the builder never meets a result
  // with fewer columns than the file.
  // The whole-record state goes with the shape: both are what a full
  // profile adds to a minimal one.
  reset_partial_profile(result, columns, !task.skip_correlations, task.with_shape,
                        task.with_shape && task.with_rows);
  result.row_hashes.budget = task.row_hash_budget;
  // The run joins the chunks' sets in buckets with their rows still pending
  // (row_set_join.hpp), sorting each row once there, unless they repeat.
  result.row_hashes.settle_at_least_while_distinct = RowHashSet::kSettleAtLeastBeforeJoin;
  // One chunk per thread, whose rows may all be distinct: room for the
  // join to build the union in its buffer (address space only). A sample's
  // many small chunks are joined into a buffer of their own.
  if (task.row_limit <= 0) result.row_hashes.join_room = static_cast<size_t>(task.row_hash_budget);

  std::vector<ColumnType> types = task.imposed_types;
  if (types.empty()) types.assign(columns, ColumnType::Unknown);
  for (size_t c = 0; c < columns; ++c) result.accumulators[c].type_code = types[c];
  RecordBlock block;
  size_block(block, columns);
  HeldSketchAdds held_sketch_adds;
  held_sketch_adds.hashes.assign(block.column_hashes.size(), 0);

  // The set of numeric columns grows as types are decided.
  const bool gather_pairs = !task.skip_correlations;
  CompleteRowPairs complete_rows;
  IncompleteRowPairs incomplete_rows;
  if (gather_pairs) {
    reserve_complete_row_pairs(complete_rows, columns);
    start_incomplete_row_pairs(incomplete_rows, columns);
    for (size_t c = 0; c < columns; ++c) {
      if (carries_numbers(types[c])) {
        add_numeric_column(complete_rows, result.pairs, static_cast<uint32_t>(c));
      }
    }
  }

  const bool decimal_comma = task.options.decimal == ',';
  const NumberRunHashKernel hash_numbers = number_run_hash_kernel();
  const ShortDecimalKernel parse_short = short_decimal_kernel();
  const RecordCellFoldKernel fold_cells = record_cell_fold_kernel();
  // Chosen once, as split_record chooses its own.
  static const BlockClassifier classify = select_block_classifier();
  static const BitPositionsKernel positions = bit_positions_kernel();
  // Folds column c of the current block with the run's shape, whole-record
  // state and decimal mark.
  const bool with_rows = task.with_shape && result.has_rows;
  const auto fold_one_column = [&](size_t c) {
    ColumnType& type = types[c];
    ColumnAccumulator& acc = result.accumulators[c];
    DistinctSketch& sketch = result.sketches[c];
    ColumnShape* shape = task.with_shape ? &result.shapes[c] : nullptr;
    const auto fold = [&]<bool kShape, bool kRows>() {
      if (decimal_comma) {
        return fold_column<kShape, kRows, true>(block, c, type, acc, sketch, shape, hash_numbers,
                                                parse_short, fold_cells);
      }
      return fold_column<kShape, kRows, false>(block, c, type, acc, sketch, shape, hash_numbers,
                                               parse_short, fold_cells);
    };
    if (with_rows) return fold.template operator()<true, true>();
    if (task.with_shape) return fold.template operator()<true, false>();
    return fold.template operator()<false, false>();
  };

  LineReader reader;
  const bool quoted_records = task.options.quoted_line_breaks;
  if (!open_line_reader(reader, task.path.c_str(), task.lone_cr_line_ends,
                        quoted_records ? quote : '\0')) {
    throw std::runtime_error("[quarn] Cannot open file for scanning: " + task.path);
  }
  const bool count_quotes = task.quotes_to > task.quotes_from;
  if (count_quotes) {
    reader.tally_quote = quote;
    reader.tally_from = task.quotes_from;
    reader.tally_to = task.quotes_to;
  }
  const bool positioned = task.starts_at_record ? seek_to_record(reader, task.start)
                          : quoted_records
                              ? skip_to_record_start(reader, task.start, task.inside_quotes_before)
                              : skip_to_line_start(reader, task.start);
  if (!positioned) throw std::runtime_error("[quarn] Cannot seek in file: " + task.path);

  const int64_t first_record = reader.position;
  reader.line_ends = 0;
  ChunkOutcome outcome;
  bool stopped_at_row_limit = false;
  bool more = true;
  RunControl* const control = task.control;
  int64_t reported_position = task.start;
  FieldView line;
  while (more) {
    if (control != nullptr) {
      if (control->cancel_requested.load(std::memory_order_relaxed)) throw RunCancelled{};
      // Counted up to the range end only: the bytes of a last line that runs
      // past it belong to the next chunk's range.
      const int64_t now = std::min(reader.position, task.end);
      control->bytes_done.fetch_add(now - reported_position, std::memory_order_relaxed);
      reported_position = now;
    }

    // Cut the next block of records into cells.
    block.records = 0;
    block.text.clear();
    block.text_ascii = -1;
    block.record_ends.clear();
    block.record_lines.clear();
    block.record_offsets.clear();
    while (block.records < block.capacity) {
      if (reader.position >= task.end) {
        more = false;
        break;
      }
      const int64_t record_line = reader.line_ends;
      const int64_t record_offset = reader.position;
      if (!read_record(reader, line)) {
        // The range was measured before the scan: ending short of it means
        // the file shrank underneath the run, and what was read is not the
        // file.
        if (reader.position < task.end) {
          throw std::runtime_error("[quarn] File changed while profiling: " + task.path);
        }
        more = false;
        break;
      }
      if (line.empty()) continue;
      keep_record(block, line, record_line, record_offset);
      if (task.row_limit > 0 &&
          result.rows + static_cast<int64_t>(block.records) >= task.row_limit) {
        stopped_at_row_limit = reader.position < task.end;
        more = false;
        break;
      }
    }

    block.text.insert(block.text.end(), kPlainDecimalPadding, '\0');
    split_block(block, classify, positions, delimiter, quote, quoted_records, outcome.ragged);
    // Fold it column by column, then the pairs record by record.
    if (with_rows) start_block_rows(block);
    for (size_t c = 0; c < columns; ++c) {
      hold_sketch_adds(held_sketch_adds, block, result.sketches[c], fold_one_column(c));
    }
    add_held_sketch_adds(held_sketch_adds);
    if (result.rows == 0 && block.records > 0) {
      outcome.numbers_from_first_record.assign(columns, 0);
      for (size_t c = 0; c < columns; ++c) {
        const bool imposed = !task.imposed_types.empty() && carries_numbers(task.imposed_types[c]);
        outcome.numbers_from_first_record[c] = imposed || block.decided_at[c] == 0 ? 1 : 0;
      }
    }
    if (with_rows) fold_block_rows(block, types, result);
    if (gather_pairs) {
      fold_block_pairs(block, complete_rows, incomplete_rows, result.pairs);
      std::fill(block.decided_at.begin(), block.decided_at.end(), kNotDecidedHere);
    }
    result.rows += static_cast<int64_t>(block.records);
  }
  if (gather_pairs) {
    if (incomplete_rows.by_blocks) flush_masked_rows(incomplete_rows.blocks, result.pairs);
    flush_complete_rows(complete_rows, result.pairs);
  }
  // Rows about all distinct are handed over as they are, to be sorted once
  // in the join; repeated ones fold here first, so that the join takes room
  // for the distinct rows only.
  if (!result.row_hashes.rows_about_distinct()) result.row_hashes.settle();
  if (count_quotes) {
    outcome.quote_bytes = reader.tallied_quotes;
    // A row limit may stop the scan short of the bytes to count.
    const int64_t unread = std::max(read_frontier(reader), task.quotes_from);
    if (unread < task.quotes_to) {
      const std::optional<int64_t> rest =
          count_quote_bytes(task.path, unread, task.quotes_to, quote, classify);
      if (!rest) throw std::runtime_error("[quarn] File changed while profiling: " + task.path);
      outcome.quote_bytes += *rest;
    }
  }
  if (control != nullptr) {
    // A chunk passes its whole range even when a row limit stopped it early,
    // so the progress of a sampled run still ends at the file size.
    control->bytes_done.fetch_add(task.end - reported_position, std::memory_order_relaxed);
  }
  outcome.spanned_bytes = reader.position - first_record;
  outcome.stopped_at_row_limit = stopped_at_row_limit;
  outcome.spanned_lines = reader.line_ends;
  return outcome;
}

}  // namespace quarn
