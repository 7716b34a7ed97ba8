/*
 * Writes one column's value counts as a tagged sequence of integers and reads them back, refusing
 * bytes whose counts contradict each other.
 */
#include "core/stats/value_counts.hpp"

#include "core/stats/byte_codec.hpp"

namespace quarn {

namespace {

constexpr uint32_t kValueCountsMagic = 0x31435651;  // "QVC1"

}  // namespace

std::vector<uint8_t> serialize_value_counts(const ValueCounts& c) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.put_u32(kValueCountsMagic);
  // The reader takes the fields in this same order, so both lists must change together.
  for (const int64_t v :
       {c.zeros, c.negatives, c.positive_infinities, c.negative_infinities, c.texts, c.empty_texts,
        c.blank_texts, c.min_chars, c.max_chars, c.total_chars}) {
    w.put_i64(v);
  }
  return out;
}

ValueCounts deserialize_value_counts(std::span<const uint8_t> bytes) {
  ByteReader r(bytes, "value counts");
  r.check(r.get_u32() == kValueCountsMagic, "not value counts");
  ValueCounts c;
  for (int64_t* field :
       {&c.zeros, &c.negatives, &c.positive_infinities, &c.negative_infinities, &c.texts,
        &c.empty_texts, &c.blank_texts, &c.min_chars, &c.max_chars, &c.total_chars}) {
    *field = r.get_i64();
    r.check(*field >= 0, "negative count");
  }
  r.expect_end();
  // Each side is checked alone first, so the sum cannot overflow.
  r.check(c.empty_texts <= c.texts && c.blank_texts <= c.texts - c.empty_texts,
          "more empty or blank texts than texts");
  if (c.texts == 0) {
    r.check(c.min_chars == 0 && c.max_chars == 0 && c.total_chars == 0, "lengths without texts");
  } else {
    // min * texts <= total <= max * texts, compared without overflow.
    r.check(c.min_chars <= c.max_chars, "shortest text longer than the longest");
    // The quotient rounds down: 3 texts with a shortest of 2 and a total of 5 give 1, which is
    // refused.
    r.check(c.total_chars / c.texts >= c.min_chars, "total length below the shortest");
    // With 3 texts and a longest of 4, a total of 12 gives 11 / 4 = 2 and passes, while 13 gives 3
    // and fails. A longest of 0 is handled apart to avoid dividing by zero.
    r.check(c.max_chars > 0 ? (c.total_chars - 1) / c.max_chars < c.texts : c.total_chars == 0,
            "total length above the longest");
    // The reverse is not required: a non-empty text of stray continuation bytes also counts 0
    // characters.
    r.check(c.empty_texts == 0 || c.min_chars == 0, "an empty text but a non-zero shortest");
  }
  return c;
}

}  // namespace quarn
