// The shape of one column, gathered in the same single pass as its moments:
// a quantile sketch, its most frequent values, the counts people look for,
// and what the refined kind of the column is decided from.
//
// Numbers (and, in a text column, the instants of cells that read as ISO
// dates) go to the quantile sketch; every value goes to the frequent values;
// value counts see numbers and texts. A text column's sketch only means
// something when every one of its texts was a date (date_cells == texts);
// otherwise assembly ignores it. Date, time and timestamp columns of the
// Arrow road feed their instants, in microseconds, to the sketch as well.
//
// Memory stays within the column budget (column_shape_budget.hpp): the
// sketch and the frequent values allocate at their first value and grow
// with what they hold, so a column that never sees one pays only for the
// counters below, and one that sees a few pays for a few.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "core/csv/date_rules.hpp"
#include "core/stats/frequent_values.hpp"
#include "core/stats/number_block_counts.hpp"
#include "core/stats/quantile_sketch.hpp"
#include "core/stats/recent_texts.hpp"
#include "core/stats/text_word.hpp"
#include "core/stats/value_counts.hpp"

namespace quarn {

struct ColumnShape {
  QuantileSketch quantiles;
  FrequentValues frequent;
  ValueCounts counts;
  // Finite numbers with a fractional part: a column of integers written as
  // numbers stays an integer column until one of these turns up.
  int64_t fractional_numbers = 0;
  // Integer cells written with a leading zero (zip codes, account numbers):
  // codes, not quantities.
  int64_t leading_zero_integers = 0;
  // Cells of a numeric column that were not missing and did not read as a
  // number (the CSV road counts them as missing): the column is mixed.
  int64_t unreadable_cells = 0;
  // Text cells that read as an ISO date or date-time, and how many of them
  // held a date only.
  int64_t date_cells = 0;
  int64_t date_only_cells = 0;
  // The column's fractional numbers were too many distinct values for exact
  // counts: its frequent values are dropped and no number is added to them.
  // Measured values rarely repeat, so a summary of their heavy hitters would
  // show counts of 1 at a third of the column's cost.
  bool frequent_dropped = false;
  // Blocks of this column's texts still to fold without looking for
  // repeats (ShapeTexts), since one of them showed too few: speed only,
  // neither merged nor kept.
  uint8_t blocks_without_recent_texts = 0;

  // Drops the frequent values of a column of fractional numbers once they
  // are no longer exact; the same rule after every add and merge, so the
  // outcome does not depend on how the rows were cut.
  void drop_inexact_fractional_values() {
    if (fractional_numbers == 0 || frequent.exact()) return;
    frequent = FrequentValues();
    frequent_dropped = true;
  }

  void merge_from(const ColumnShape& other) {
    quantiles.merge_from(other.quantiles);
    if (frequent_dropped || other.frequent_dropped) {
      frequent = FrequentValues();
      frequent_dropped = true;
    } else {
      frequent.merge_from(other.frequent);
    }
    counts.merge_from(other.counts);
    fractional_numbers += other.fractional_numbers;
    leading_zero_integers += other.leading_zero_integers;
    unreadable_cells += other.unreadable_cells;
    date_cells += other.date_cells;
    date_only_cells += other.date_only_cells;
    drop_inexact_fractional_values();
  }
};

// Integral doubles within 2^53 are exact integers: they are counted as
// integers by the frequent values on both roads, so the same table read
// from CSV or from Arrow gives the same values.
inline bool is_exact_integer(double x) {
  constexpr double kTwoTo53 = 9007199254740992.0;
  return x > -kTwoTo53 && x < kTwoTo53 && x == static_cast<double>(static_cast<int64_t>(x));
}

// A block of a boolean column, whose shape is its two counts (no quantiles,
// no zeros): the counts go to the frequent values at once, the value the
// block began with first, which leaves the table as one add per cell would.
inline void add_shape_booleans(ColumnShape& shape, int64_t trues, int64_t falses, bool began_true) {
  const int64_t first = began_true ? trues : falses;
  const int64_t second = began_true ? falses : trues;
  if (first > 0) shape.frequent.add_integer_repeated(began_true ? 1 : 0, first);
  if (second > 0) shape.frequent.add_integer_repeated(began_true ? 0 : 1, second);
}

// One finite or infinite number of a numeric column.
inline void add_shape_number(ColumnShape& shape, double x) {
  shape.counts.add_number(x);
  shape.quantiles.add(x);
  const bool integer = is_exact_integer(x);
  shape.fractional_numbers += !integer && std::isfinite(x) ? 1 : 0;
  if (shape.frequent_dropped) return;
  if (integer) {
    shape.frequent.add_integer(static_cast<int64_t>(x));
  } else {
    shape.frequent.add_number(x);
    shape.drop_inexact_fractional_values();
  }
}

// The numbers xs[0..n) of a numeric column, in order: exactly what
// add_shape_number does for each, by the block. The counts come from one
// pass in vector lanes, the quantile sketch takes the block at once, and
// the frequent values take a block of integers at once (add_integers) and
// any other block value by value, and nothing once dropped.
inline void add_shape_numbers(ColumnShape& shape, const double* xs, size_t n) {
  const NumberBlockCounts counts = count_block_numbers(xs, n);
  shape.counts.zeros += counts.zeros;
  shape.counts.negatives += counts.negatives;
  shape.counts.positive_infinities += counts.positive_infinities;
  shape.counts.negative_infinities += counts.negative_infinities;
  if (counts.positive_infinities + counts.negative_infinities + counts.not_a_number == 0) {
    shape.quantiles.add_finite_values(xs, n);
  } else {
    shape.quantiles.add_values(xs, n);
  }
  if (shape.frequent_dropped) {
    shape.fractional_numbers += counts.fractional;
    return;
  }
  if (counts.fractional + counts.positive_infinities + counts.negative_infinities +
          counts.not_a_number ==
      0) {
    // Every number is an exact integer (a column of integers).
    shape.frequent.add_integers(xs, n);
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    const double x = xs[i];
    if (is_exact_integer(x)) {
      shape.frequent.add_integer(static_cast<int64_t>(x));
      continue;
    }
    shape.fractional_numbers += std::isfinite(x) ? 1 : 0;
    shape.frequent.add_number(x);
    shape.drop_inexact_fractional_values();
    if (shape.frequent_dropped) {
      // What is left of the block adds to the fractional count only.
      shape.fractional_numbers += count_block_numbers(xs + i + 1, n - i - 1).fractional;
      break;
    }
  }
}

// A column's texts of one block, counted apart from its shape while the
// block is folded and added to it at the block's end (end_shape_texts). The
// counters live in the caller's frame, where the compiler keeps them in
// registers: the shape's own would be loaded and stored again for every
// cell, since a counter store of the frequent values may alias any of them.
// The sums, extremes and date counts come out as adding each text to the
// shape would give them.
//
// A block whose bytes are all ASCII (`ascii`, all_ascii) counts no code
// points: its texts' characters are their bytes, and end_shape_texts takes
// their lengths from the byte lengths the caller sums for the column's
// accumulator.
//
// A text the block has shown before (`recent`, recent_texts.hpp) counts
// as a repeat: the shape takes the block's repeats at once, each text's
// counter of the frequent values raised by its repeats. A repeat adds
// nothing new, so the table ends as one add per cell would leave it as long
// as no purge comes in between: before a new text that could purge the
// table, the repeats so far are given to it and the recent texts forgotten.
// A column whose texts rarely repeat (ids, dates of many days) stops looking
// for repeats once its block has shown kRecentTextCapacity texts and fewer
// repeats than that, and its next kBlocksWithoutRecentTexts blocks do not
// look either.
struct ShapeTexts {
  ValueCounts counts;
  int64_t date_cells = 0;
  int64_t date_only_cells = 0;
  // Every text of the column so far, the block's included, was a date.
  bool dates_open = false;
  bool ascii = false;
  bool recent_on = false;
  RecentTexts recent;  // set by begin_shape_texts
};

// Blocks a column whose texts rarely repeated folds without looking for
// repeats before it tries again: its texts may change, and a try costs at
// most kRecentTextCapacity texts kept.
inline constexpr uint8_t kBlocksWithoutRecentTexts = 15;

inline void begin_shape_texts(ShapeTexts& texts, ColumnShape& shape, bool ascii) {
  texts.counts = ValueCounts();
  texts.date_cells = 0;
  texts.date_only_cells = 0;
  texts.dates_open = shape.date_cells == shape.counts.texts;
  texts.ascii = ascii;
  texts.recent_on = shape.blocks_without_recent_texts == 0;
  if (texts.recent_on) {
    clear_recent_texts(texts.recent);
  } else {
    // Nothing to flush at the block's end.
    texts.recent.count = 0;
    --shape.blocks_without_recent_texts;
  }
}

// Gives the recent texts' repeats to the shape's frequent values and to the
// block's counts.
inline void flush_recent_texts(ShapeTexts& texts, ColumnShape& shape) {
  for (size_t i = 0; i < texts.recent.count; ++i) {
    RecentText& text = texts.recent.texts[texts.recent.order[i]];
    if (text.repeats == 0) continue;
    shape.frequent.add_text_repeats(text.counter, text.repeats);
    texts.counts.add_text_repeats(text.repeats, text.chars, text.length == 0, text.blank);
    text.repeats = 0;
  }
}

// The byte lengths of the block's texts: their sum, the shortest and the
// longest (ignored unless the block is ASCII, and while it has no text).
struct TextByteLengths {
  int64_t total = 0;
  int64_t shortest = 0;
  int64_t longest = 0;
};

inline void end_shape_texts(ColumnShape& shape, ShapeTexts& texts, const TextByteLengths& lengths) {
  flush_recent_texts(texts, shape);
  if (texts.ascii) texts.counts.add_ascii_lengths(lengths.total, lengths.shortest, lengths.longest);
  shape.counts.merge_from(texts.counts);
  shape.date_cells += texts.date_cells;
  shape.date_only_cells += texts.date_only_cells;
}

// What a text that is not a repeat gives the shape: a date while every
// text so far was one, its counts, and a count of the frequent values.
// Returns whether it was looked at for a date and read as one, with its
// instant in `time`, for a recent text to keep.
[[gnu::always_inline]] inline RecentDate add_text_to_shape(
    ShapeTexts& texts, ColumnShape& shape, const char* data, size_t length, uint64_t first,
    uint64_t hash, size_t& counter, CellTime& time, double* instants, size_t& instant_count) {
  RecentDate date = RecentDate::Unknown;
  if (texts.dates_open) {
    const std::optional<CellTime> parsed = parse_cell_time(data, data + length);
    if (parsed) {
      time = *parsed;
      date = RecentDate::Date;
      ++texts.date_cells;
      texts.date_only_cells += time.date_only ? 1 : 0;
      instants[instant_count++] = static_cast<double>(time.micros);
    } else {
      date = RecentDate::NotDate;
      texts.dates_open = false;
    }
  }
  if (texts.ascii) {
    texts.counts.add_ascii_text(data, length, first);
  } else {
    texts.counts.add_text(data, length, first);
  }
  counter = shape.frequent.add_hashed_text(hash, data, length, first);
  return date;
}

// A text the block has not shown while it looks for repeats: given to the
// shape, then kept among the recent texts while they have room. `slot` is
// where find_recent_text left the text's search from `home`.
inline void add_new_shape_text(ShapeTexts& texts, ColumnShape& shape, const char* data,
                               size_t length, uint64_t first, uint64_t last, uint64_t hash,
                               size_t home, size_t slot, double* instants, size_t& instant_count) {
  if (shape.frequent.entries.size() == kFrequentCapacity) {
    // The text may be new to a full table, which a purge would make room
    // in: the purge must see every count so far, and moves the counters.
    flush_recent_texts(texts, shape);
    clear_recent_texts(texts.recent);
    slot = home;
  }
  const int64_t chars_before = texts.counts.total_chars;
  const int64_t blank_before = texts.counts.blank_texts;
  size_t counter = 0;
  CellTime time;
  const RecentDate date = add_text_to_shape(texts, shape, data, length, first, hash, counter, time,
                                            instants, instant_count);
  if (!recent_texts_have_room(texts.recent)) {
    if (recent_repeats(texts.recent) < static_cast<int64_t>(kRecentTextCapacity)) {
      flush_recent_texts(texts, shape);
      texts.recent_on = false;
      shape.blocks_without_recent_texts = kBlocksWithoutRecentTexts;
    }
    return;
  }
  RecentText& text = add_recent_text(texts.recent, slot, data, length, first, last);
  text.counter = static_cast<uint16_t>(counter);
  text.chars = texts.counts.total_chars - chars_before;
  text.blank = texts.counts.blank_texts != blank_before;
  text.date = date;
  text.micros = time.micros;
  text.date_only = time.date_only;
}

// One present text. Dates are looked for only while every text of the
// column so far was one: the first text that is not settles that the column
// is text, and later cells skip the parse.
// `hash` is the text's hash_text, which the caller computed for the column's
// distinct-count sketch. A date's instant is written to
// instants[instant_count++] rather than added to the quantile sketch: the
// caller hands them over by the block (add_shape_instants) before anything
// reads, merges or copies the sketch. The sketch depends only on the order
// of its values, so it comes out the same, and the block costs the sketch
// one pass in place of a step per cell.
//
// add_shape_text_words takes the text's first_text_word and last_text_word
// from a caller that can read them without a branch on the length, and the
// slot its search of the recent texts starts at (find_recent_text).
[[gnu::always_inline]] inline void add_shape_text_words(ShapeTexts& texts, ColumnShape& shape,
                                                        const char* data, size_t length,
                                                        uint64_t first, uint64_t last, size_t home,
                                                        uint64_t hash, double* instants,
                                                        size_t& instant_count) {
  size_t slot = 0;
  if (texts.recent_on) {
    if (RecentText* seen = find_recent_text(texts.recent, data, length, first, last, home, slot)) {
      ++seen->repeats;
      if (texts.dates_open) {
        if (seen->date == RecentDate::Date) {
          ++texts.date_cells;
          texts.date_only_cells += seen->date_only ? 1 : 0;
          instants[instant_count++] = static_cast<double>(seen->micros);
        } else {
          texts.dates_open = false;
        }
      }
      return;
    }
    add_new_shape_text(texts, shape, data, length, first, last, hash, home, slot, instants,
                       instant_count);
    return;
  }
  size_t counter = 0;
  CellTime time;
  add_text_to_shape(texts, shape, data, length, first, hash, counter, time, instants,
                    instant_count);
}

[[gnu::always_inline]] inline void add_shape_text(ShapeTexts& texts, ColumnShape& shape,
                                                  const char* data, size_t length, uint64_t hash,
                                                  double* instants, size_t& instant_count) {
  const uint64_t first = first_text_word(data, length);
  uint64_t last = 0;
  size_t home = 0;
  if (texts.recent_on) {
    last = last_text_word(data, length);
    home = recent_text_home(length, first, last);
  }
  add_shape_text_words(texts, shape, data, length, first, last, home, hash, instants,
                       instant_count);
}

// One present instant of a date or timestamp column, in microseconds; as
// with add_shape_text, the instant waits in instants[] for the sketch.
inline void add_shape_instant(ColumnShape& shape, int64_t micros, bool date_only, double* instants,
                              size_t& instant_count) {
  ++shape.date_cells;
  shape.date_only_cells += date_only ? 1 : 0;
  instants[instant_count++] = static_cast<double>(micros);
  shape.frequent.add_integer(micros);
}

// The instants that add_shape_text or add_shape_instant wrote, in order:
// what adding each to the sketch as it came would give. An int64 converted
// to double is always finite.
inline void add_shape_instants(ColumnShape& shape, const double* instants, size_t count) {
  shape.quantiles.add_finite_values(instants, count);
}

}  // namespace quarn
