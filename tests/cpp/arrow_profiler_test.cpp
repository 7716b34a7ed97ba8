/*
 * Drives the Arrow batch profiler through its public calls and compares the profiles and error
 * messages with values worked out by hand or by a plain loop. Test columns go into a batch, whose
 * schema and array addresses are passed to consume_batch; finalize then gives the profile to
 * inspect. The first accepted batch fixes the column count and formats that later batches must
 * match, and a refused batch must leave the profiler as it was, so many tests compare profiles
 * from before and after, or against a second profiler. Structural faults, value formats, validity
 * and offsets, correlation sums and finalisation are covered in turn, along with the half-float
 * and bitmap helpers called directly.
 */
#include "core/arrow/arrow_profiler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <ostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/arrow/arrow_values.hpp"
#include "core/stats/profile_serialization.hpp"
#include "tests/cpp/arrow_test_batch.hpp"
#include "tests/cpp/profile_expectations.hpp"

namespace quarn {
namespace {

using arrow_test::bool_column;
using arrow_test::fixed_column;
using arrow_test::TestBatch;
using arrow_test::TestColumn;
using arrow_test::text_column;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Runs `call` and returns the runtime_error's message, or "" if none.
std::string error_of(const std::function<void()>& call) {
  // A runtime_error alone is turned into a message. Anything else, such as the invalid_argument of
  // the constructor, is a logic_error and passes through, so it fails the calling test instead of
  // looking like an expected refusal.
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// Takes a fresh profiler for each call, so one batch may be profiled several times with
// independent results. With the default total of 0 the per-column counts still come from the
// batch, but total_cells and overall_null_pct stay 0; tests that look at those pass a total.
DatasetProfile profile_of(TestBatch& batch, int64_t total_rows = 0) {
  ArrowProfiler profiler("batch", total_rows);
  profiler.consume_batch(batch.schema_ptr(), batch.array_ptr());
  return profiler.finalize();
}

// The size check does not stop the function, so the element is fetched with at(): a profile
// without columns then throws out_of_range instead of reading past the vector.
ColumnProfile only_column(TestBatch& batch) {
  DatasetProfile profile = profile_of(batch);
  EXPECT_EQ(profile.columns.size(), 1u);
  return profile.columns.at(0);
}

using testing_profiles::expect_same_profile;

// Two columns of one format and three rows, the smallest batch in which a fault can sit in either
// the first or the second column.
std::vector<TestColumn> two_int64_columns() {
  return {fixed_column<int64_t>("l", {1, 2, 3}), fixed_column<int64_t>("l", {2, 4, 7})};
}

// --- Refused calls --------------------------------------------------------

TEST(ArrowProfilerErrors, RefusesZeroAddressesAndReleasedStructures) {
  const std::string null_pointer =
      "[quarn] Null Arrow schema/array pointer passed to consume_batch";
  const std::string schema_released =
      "[quarn] Arrow schema has null release callback \u2014 already consumed or invalid";
  const std::string array_released =
      "[quarn] Arrow array has null release callback \u2014 already consumed or invalid";

  // The batch is valid, so in the three calls below the zero address is the one thing to refuse,
  // whether it stands for the schema, the array or both.
  TestBatch batch(3, two_int64_columns());
  ArrowProfiler profiler("p", 3);
  EXPECT_EQ(error_of([&] { profiler.consume_batch(0, batch.array_ptr()); }), null_pointer);
  EXPECT_EQ(error_of([&] { profiler.consume_batch(batch.schema_ptr(), 0); }), null_pointer);
  EXPECT_EQ(error_of([&] { profiler.consume_batch(0, 0); }), null_pointer);

  // The release callbacks are cleared one after the other on the same batch, so the message shows
  // which structure was looked at first.
  batch.array.release = nullptr;
  EXPECT_EQ(error_of([&] { profiler.consume_batch(batch.schema_ptr(), batch.array_ptr()); }),
            array_released);
  batch.schema.release = nullptr;  // both released: the schema is reported first
  EXPECT_EQ(error_of([&] { profiler.consume_batch(batch.schema_ptr(), batch.array_ptr()); }),
            schema_released);
  // With the array live again the schema alone is released, which must give the schema message
  // just as when both were.
  batch.array.release = &arrow_test::no_op_release;
  EXPECT_EQ(error_of([&] { profiler.consume_batch(batch.schema_ptr(), batch.array_ptr()); }),
            schema_released);

  // None of the calls above got as far as fixing columns, so the profiler still has none.
  EXPECT_EQ(profiler.finalize().num_cols, 0);
}

// The count check on a first batch must come before the columns are fixed. If the three columns of
// the schema were stored first, the one-column batch further down would be refused as a changed
// count.
TEST(ArrowProfilerErrors, FirstBatchCountMismatchLeavesProfilerUninitialised) {
  TestBatch bad(3, {fixed_column<int64_t>("l", {1, 2, 3}), fixed_column<int64_t>("l", {1, 2, 3}),
                    fixed_column<int64_t>("l", {1, 2, 3})});
  // The array now declares two children against three in the schema. Both structures are otherwise
  // well formed, so the disagreement itself is what gets refused.
  bad.array.n_children = 2;
  ArrowProfiler profiler("p", 3);
  EXPECT_EQ(error_of([&] { profiler.consume_batch(bad.schema_ptr(), bad.array_ptr()); }),
            "[quarn] Arrow schema/array column count mismatch: schema=3 array=2");
  EXPECT_EQ(profiler.finalize().num_cols, 0);

  // A later, consistent batch is then the first accepted one.
  TestBatch good(3, {text_column("u", {"a", "b", "c"})});
  // One text column is accepted although the refused batch had three int64 columns, and its total
  // of 3 rows holds nothing from that batch.
  profiler.consume_batch(good.schema_ptr(), good.array_ptr());
  const DatasetProfile profile = profiler.finalize();
  ASSERT_EQ(profile.num_cols, 1);
  EXPECT_EQ(profile.columns[0].type_str, "str");
  EXPECT_EQ(profile.columns[0].total_count, 3);
}

// A single edit to a batch that would otherwise be accepted as the second one, with the exact
// message the edit must cause.
struct ChangedBatchCase {
  const char* label;
  std::function<void(TestBatch&)> change;
  const char* message;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label in failure
// output in place of the raw bytes of the struct.
void PrintTo(const ChangedBatchCase& c, std::ostream* os) {
  *os << c.label;
}

class ArrowProfilerChangedBatch : public ::testing::TestWithParam<ChangedBatchCase> {};

// The profiler has fixed two int64 columns before the edited batch arrives. Comparing the profiles
// taken before and after the refusal catches a batch that was folded in part before its fault was
// found.
TEST_P(ArrowProfilerChangedBatch, IsRefusedWithoutTouchingTheProfile) {
  TestBatch first(3, two_int64_columns());
  // The total of 6 allows for two batches of three rows; it is set here and does not depend on
  // whether the second batch is accepted.
  ArrowProfiler profiler("p", 6);
  profiler.consume_batch(first.schema_ptr(), first.array_ptr());
  const DatasetProfile before = profiler.finalize();

  TestBatch later(3, two_int64_columns());
  // The edit touches the structures of this batch alone, so the profile of the first batch cannot
  // change through shared test data.
  GetParam().change(later);
  EXPECT_EQ(error_of([&] { profiler.consume_batch(later.schema_ptr(), later.array_ptr()); }),
            GetParam().message);
  expect_same_profile(profiler.finalize(), before);
}

// The column holds ordinary int64 values and lacks just its format string, so a test can tell a
// missing format from missing data.
TestColumn null_format_column() {
  TestColumn column = fixed_column<int64_t>("l", {1, 2, 3});
  column.null_format = true;
  return column;
}

// The schema and the array are each compared with the fixed count, so a wrong count in either
// gives the same message. SchemaHasMoreColumns claims three children while two were built, so the
// refusal has to come before the third pointer is read. A missing format is shown as empty text
// after "got=".
INSTANTIATE_TEST_SUITE_P(
    Cases, ArrowProfilerChangedBatch,
    ::testing::Values(
        ChangedBatchCase{"SchemaHasMoreColumns", [](TestBatch& b) { b.schema.n_children = 3; },
                         "[quarn] Arrow batch column count changed: expected=2 got=3"},
        ChangedBatchCase{"ArrayHasFewerColumns", [](TestBatch& b) { b.array.n_children = 1; },
                         "[quarn] Arrow batch column count changed: expected=2 got=1"},
        ChangedBatchCase{"BothHaveNoColumns",
                         [](TestBatch& b) { b.schema.n_children = b.array.n_children = 0; },
                         "[quarn] Arrow batch column count changed: expected=2 got=0"},
        ChangedBatchCase{"FormatNarrowed", [](TestBatch& b) { b.schema.children[1]->format = "i"; },
                         "[quarn] Arrow batch column format changed: column=1 expected=l got=i"},
        ChangedBatchCase{"FormatMissing",
                         [](TestBatch& b) { b.schema.children[0]->format = nullptr; },
                         "[quarn] Arrow batch column format changed: column=0 expected=l got="}),
    [](const auto& info) { return std::string(info.param.label); });

// A null format pointer is kept as an empty format, so a second batch without one matches and is
// accepted. The batch with format l then differs from the empty format and is refused, which is
// why the message has nothing after "expected=".
TEST(ArrowProfilerErrors, MissingFormatIsFixedAsEmptyAndComparedAsSuch) {
  TestBatch first(3, {null_format_column()});
  TestBatch second(3, {null_format_column()});
  TestBatch typed(3, {fixed_column<int64_t>("l", {1, 2, 3})});
  ArrowProfiler profiler("p", 6);
  profiler.consume_batch(first.schema_ptr(), first.array_ptr());
  profiler.consume_batch(second.schema_ptr(), second.array_ptr());
  EXPECT_EQ(error_of([&] { profiler.consume_batch(typed.schema_ptr(), typed.array_ptr()); }),
            "[quarn] Arrow batch column format changed: column=0 expected= got=l");
  const ColumnProfile column = profiler.finalize().columns.at(0);
  EXPECT_EQ(column.type_str, "unknown");
  // Two accepted batches of three unreadable cells give 6; the refused third batch adds nothing.
  EXPECT_EQ(column.null_count, 6);
}

// --- Malformed structures ------------------------------------------------------

// One numeric column with a missing row and two text columns, one of each
// offset width: every buffer kind the readers use.
std::vector<TestColumn> checked_columns() {
  // Row 1 is missing, so this column needs its validity buffer and has a null count of 1. The
  // names n, t and z given here are the ones the expected messages quote for columns 0, 1 and 2.
  TestColumn numbers = fixed_column<int64_t>("l", {1, 2, 3}, {true, false, true});
  numbers.name = "n";
  TestColumn texts = text_column("u", {"a", "bb", ""});
  texts.name = "t";
  TestColumn large_texts = text_column("Z", {"x", "", "yz"});
  large_texts.name = "z";
  return {numbers, texts, large_texts};
}

// Replaces the offsets of text column `column` (int32 for "u", int64 for "Z").
template <typename Offset>
std::function<void(std::vector<TestColumn>&)> with_offsets(size_t column,
                                                           std::vector<Offset> offsets) {
  // The lambda captures by value because it runs after this function has returned, when the
  // parameter is gone. For n rows the list needs n + 1 offsets: {0, 3, 1, 1} describes three rows,
  // the second of which runs from 3 back to 1.
  return [=](std::vector<TestColumn>& columns) {
    columns[column].values = arrow_test::raw_bytes(offsets);
  };
}

// A case may set damage, edit_columns or both; an empty function is skipped. The last case needs
// both, as its fault depends on the buffer contents together with the offsets of the structures.
struct MalformedCase {
  const char* label;
  std::function<void(TestBatch&)> damage;  // applied to the built structures
  std::string message;
  // Applied to the columns before the batch is built, where the fault lies in
  // buffer contents.
  std::function<void(std::vector<TestColumn>&)> edit_columns = nullptr;
  // Message once columns are fixed, when it differs: a later batch's column
  // count is compared first.
  std::string later_message = "";
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
  *os << c.label;
}

class ArrowProfilerMalformed : public ::testing::TestWithParam<MalformedCase> {};

// Refused with its exact message, by a fresh profiler and by one that has
// already taken a batch, and in both cases without a trace: a valid batch
// consumed afterwards gives what a profiler that never saw the bad one gives.
TEST_P(ArrowProfilerMalformed, IsRefusedAndLeavesNoTrace) {
  // The faulty columns are edited once and then used to build a new batch in each round below,
  // because damage changes the built structures and must start from intact ones.
  const MalformedCase& c = GetParam();
  std::vector<TestColumn> bad_columns = checked_columns();
  if (c.edit_columns) c.edit_columns(bad_columns);

  // The two rounds differ in what the profiler knows: as the first batch, the faulty one is
  // checked on its own; after a first batch it is also compared with the fixed columns.
  for (const bool after_first_batch : {false, true}) {
    SCOPED_TRACE(after_first_batch ? "after a first batch" : "as the first batch");
    TestBatch first(3, checked_columns());
    TestBatch bad(3, bad_columns);
    if (c.damage) c.damage(bad);
    TestBatch good(3, checked_columns());

    // The reference profiler takes the same valid batches and never sees the faulty one, so a
    // difference at the end can come only from the refused call.
    ArrowProfiler profiler("p", 6);
    ArrowProfiler reference("p", 6);
    if (after_first_batch) {
      profiler.consume_batch(first.schema_ptr(), first.array_ptr());
      reference.consume_batch(first.schema_ptr(), first.array_ptr());
    }
    // The later message applies only in the second round and only where a case gives one. For
    // NegativeColumnCount a fresh profiler reports the negative count itself, while one with fixed
    // columns reports expected=3 got=-1.
    const std::string& expected =
        after_first_batch && !c.later_message.empty() ? c.later_message : c.message;
    EXPECT_EQ(error_of([&] { profiler.consume_batch(bad.schema_ptr(), bad.array_ptr()); }),
              expected);
    // Consuming a valid batch after the refusal also shows that the profiler is still usable: a
    // format or count left over from the faulty batch would make this call throw.
    profiler.consume_batch(good.schema_ptr(), good.array_ptr());
    reference.consume_batch(good.schema_ptr(), good.array_ptr());
    expect_same_profile(profiler.finalize(), reference.finalize());
  }
}

constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();

// Gives access to one column's array by its index in checked_columns: 0 for n, 1 for t, 2 for z.
// The reference points into the batch, so edits through it change what the profiler is given.
ArrowArray& child(TestBatch& b, size_t i) {
  return *b.array.children[i];
}

// Limits are tested just past their edge. A null count of -1 means unknown and is allowed, so -2
// is the first value refused below, and 4 is the first above a length of 3. An offset of
// 9223372036854775806 plus length 3 leaves the int64 range, so the sum must be checked before it
// is formed. A batch offset of 1 plus length 3 needs 4 elements where each column has 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArrowProfilerMalformed,
    ::testing::Values(
        // The batch as a whole.
        MalformedCase{"NotAStruct", [](TestBatch& b) { b.schema.format = "l"; },
                      "[quarn] Arrow batch is not a struct array: format=l"},
        MalformedCase{"NoBatchFormat", [](TestBatch& b) { b.schema.format = nullptr; },
                      "[quarn] Arrow batch is not a struct array: format="},
        MalformedCase{"NegativeColumnCount",
                      [](TestBatch& b) { b.schema.n_children = b.array.n_children = -1; },
                      "[quarn] Arrow schema column count is negative: n_children=-1", nullptr,
                      "[quarn] Arrow batch column count changed: expected=3 got=-1"},
        MalformedCase{"SchemaChildrenNull", [](TestBatch& b) { b.schema.children = nullptr; },
                      "[quarn] Arrow schema children pointer is null: n_children=3"},
        MalformedCase{"ArrayChildrenNull", [](TestBatch& b) { b.array.children = nullptr; },
                      "[quarn] Arrow array children pointer is null: n_children=3"},
        MalformedCase{"NegativeBatchLength", [](TestBatch& b) { b.array.length = -1; },
                      "[quarn] Arrow batch length is negative: length=-1"},
        MalformedCase{"NegativeBatchOffset", [](TestBatch& b) { b.array.offset = -2; },
                      "[quarn] Arrow batch offset is negative: offset=-2"},
        MalformedCase{"BatchOffsetOverflows", [](TestBatch& b) { b.array.offset = kMaxInt64; },
                      "[quarn] Arrow batch offset + length overflows: "
                      "offset=9223372036854775807 length=3"},
        MalformedCase{"BatchBuffersNull",
                      [](TestBatch& b) {
                        // The count promises one buffer while the pointer to the list is null, so
                        // the profiler must compare the two before looking up the first entry.
                        b.array.n_buffers = 1;
                        b.array.buffers = nullptr;
                      },
                      "[quarn] Arrow batch buffers pointer is null: n_buffers=1"},
        // One column's structures; the faults in the last column show that
        // every column is checked before any is folded.
        MalformedCase{"SchemaChildNull", [](TestBatch& b) { b.schema.children[1] = nullptr; },
                      "[quarn] Arrow column schema is null: column=1"},
        MalformedCase{"ArrayChildNull", [](TestBatch& b) { b.array.children[2] = nullptr; },
                      "[quarn] Arrow column array is null: column=2 name=z"},
        MalformedCase{"NegativeColumnLength", [](TestBatch& b) { child(b, 0).length = -1; },
                      "[quarn] Arrow column length is negative: column=0 name=n length=-1"},
        MalformedCase{"NegativeColumnOffset",
                      [](TestBatch& b) { child(b, 1).offset = -(int64_t{1} << 40); },
                      "[quarn] Arrow column offset is negative: column=1 name=t "
                      "offset=-1099511627776"},
        MalformedCase{"ColumnOffsetOverflows",
                      [](TestBatch& b) { child(b, 0).offset = kMaxInt64 - 1; },
                      "[quarn] Arrow column offset + length overflows: column=0 name=n "
                      "offset=9223372036854775806 length=3"},
        MalformedCase{"ColumnShorterThanBatch", [](TestBatch& b) { child(b, 2).length = 2; },
                      "[quarn] Arrow column is shorter than the batch: column=2 name=z "
                      "length=2 needed=3"},
        MalformedCase{"ColumnShorterThanBatchOffsetPlusLength",
                      [](TestBatch& b) { b.array.offset = 1; },
                      "[quarn] Arrow column is shorter than the batch: column=0 name=n "
                      "length=3 needed=4"},
        MalformedCase{"NullCountAboveLength", [](TestBatch& b) { child(b, 0).null_count = 4; },
                      "[quarn] Arrow column null count is out of range: column=0 name=n "
                      "null_count=4 length=3"},
        MalformedCase{"NullCountBelowUnknown", [](TestBatch& b) { child(b, 1).null_count = -2; },
                      "[quarn] Arrow column null count is out of range: column=1 name=t "
                      "null_count=-2 length=3"},
        MalformedCase{"NegativeBufferCount", [](TestBatch& b) { child(b, 0).n_buffers = -1; },
                      "[quarn] Arrow column buffer count is negative: column=0 name=n got=-1"},
        MalformedCase{"ColumnBuffersNull", [](TestBatch& b) { child(b, 0).buffers = nullptr; },
                      "[quarn] Arrow column buffers pointer is null: column=0 name=n "
                      "n_buffers=2"},
        MalformedCase{"NumberWithoutValueBuffer", [](TestBatch& b) { child(b, 0).n_buffers = 1; },
                      "[quarn] Arrow column has the wrong number of buffers: column=0 name=n "
                      "format=l expected=2 got=1"},
        MalformedCase{"TextWithoutCharacterBuffer", [](TestBatch& b) { child(b, 1).n_buffers = 2; },
                      "[quarn] Arrow column has the wrong number of buffers: column=1 name=t "
                      "format=u expected=3 got=2"},
        // Buffers that rows need.
        MalformedCase{"NullsWithoutValidity",
                      [](TestBatch& b) { child(b, 0).buffers[0] = nullptr; },
                      "[quarn] Arrow column has nulls but no validity buffer: column=0 name=n "
                      "null_count=1"},
        MalformedCase{"ValuesNull", [](TestBatch& b) { child(b, 0).buffers[1] = nullptr; },
                      "[quarn] Arrow column values buffer is null: column=0 name=n"},
        MalformedCase{"OffsetsNull", [](TestBatch& b) { child(b, 1).buffers[1] = nullptr; },
                      "[quarn] Arrow column offsets buffer is null: column=1 name=t"},
        MalformedCase{"CharactersNull", [](TestBatch& b) { child(b, 2).buffers[2] = nullptr; },
                      "[quarn] Arrow column characters buffer is null: column=2 name=z"},
        // Offsets of the rows read.
        MalformedCase{"FirstOffsetNegative32", nullptr,
                      "[quarn] Arrow column value offsets start below 0: column=1 name=t "
                      "offset=-1",
                      with_offsets<int32_t>(1, {-1, 0, 2, 2})},
        MalformedCase{"OffsetsDecrease32", nullptr,
                      "[quarn] Arrow column value offsets decrease: column=1 name=t row=1 "
                      "start=3 end=1",
                      with_offsets<int32_t>(1, {0, 3, 1, 1})},
        MalformedCase{"FirstOffsetNegative64", nullptr,
                      "[quarn] Arrow column value offsets start below 0: column=2 name=z "
                      "offset=-1099511627776",
                      with_offsets<int64_t>(2, {-(int64_t{1} << 40), 0, 1, 3})},
        MalformedCase{"OffsetsDecrease64", nullptr,
                      "[quarn] Arrow column value offsets decrease: column=2 name=z row=2 "
                      "start=3 end=0",
                      with_offsets<int64_t>(2, {0, 1, 3, 0})},
        // Offsets are checked over the column's whole extent, from its own
        // offset (element 1 here), not only over the rows the batch reads:
        // the character buffer is as long as the column's last offset says.
        MalformedCase{"OffsetsCheckedOverTheColumnsExtent",
                      [](TestBatch& b) {
                        // The batch length drops to 2 so that offset 1 plus 2 rows still fits the
                        // column length of 3; otherwise the length check would refuse the batch
                        // first.
                        b.array.offset = 1;
                        b.array.length = 2;
                        // The column's extent starts at element 1 and the rows of the batch at
                        // element 1 + 1 = 2. The fall from 1 to -1 is in element 1, ahead of the
                        // rows read. It is reported as row=0, since the message counts from the
                        // column's own offset.
                        child(b, 1).offset = 1;
                      },
                      "[quarn] Arrow column value offsets decrease: column=1 name=t row=0 "
                      "start=1 end=-1",
                      with_offsets<int32_t>(1, {0, 1, -1, 2, 2})}),
    [](const auto& info) { return std::string(info.param.label); });

// --- Values by format -------------------------------------------------------

TEST(ArrowValues, HalfPrecisionConvertsExactly) {
  // The cases cover normal, subnormal, zero and infinite bit patterns. For 0x3555 the exponent
  // field is 13, so the power is 13 - 15 = -2, and the fraction 0x155 gives 0x1.554p-2. For 0x0001
  // the exponent field is 0, so there is no implied leading 1 and the value is one step of 2^-24.
  const struct {
    uint16_t bits;
    double value;
  } cases[] = {
      {0x0000, 0.0},     {0x3c00, 1.0},     {0xc000, -2.0},    {0x3555, 0x1.554p-2},
      {0x7bff, 65504.0}, {0x0400, 0x1p-14}, {0x0001, 0x1p-24}, {0x83ff, -0x1.ff8p-15},
      {0x7c00, kInf},    {0xfc00, -kInf},
  };
  // Equality is exact because each half-precision value can be represented as a double, so the
  // conversion has no rounding to allow for.
  for (const auto& c : cases) EXPECT_EQ(half_to_double(c.bits), c.value) << std::hex << c.bits;
  // Negative zero compares equal to 0.0, so its sign bit has to be checked separately.
  EXPECT_TRUE(std::signbit(half_to_double(0x8000)));
  EXPECT_EQ(half_to_double(0x8000), 0.0);
  EXPECT_TRUE(std::isnan(half_to_double(0x7e00)));
  // An all-ones exponent with a fraction other than 0 is a NaN, whatever the sign bit: 0xfc01
  // differs from negative infinity, 0xfc00, in its last bit alone.
  EXPECT_TRUE(std::isnan(half_to_double(0xfc01)));
}

// One number format with the values a correct reader must report. The column has one row more than
// expected has entries, and the test derives its row count from that.
struct NumberCase {
  const char* label;
  TestColumn column;  // the present values, then one missing row over garbage
  std::vector<double> expected;
  const char* type_str;
};

template <typename T>
NumberCase number_case(const char* label, const char* format, std::vector<T> values,
                       const char* type_str = "int") {
  // The expected values are copied before the missing row is appended, so they hold the present
  // values alone. For UInt8 they are 0, 200 and 255, while the column stores 0, 200, 255, 0 with
  // the last one marked missing. Converting to double here also applies the rounding a large int64
  // gets, such as the int64 maximum becoming 2^63.
  std::vector<double> expected(values.begin(), values.end());
  std::vector<bool> valid(values.size(), true);
  values.push_back(values.front());
  valid.push_back(false);
  return {label, fixed_column<T>(format, values, valid), expected, type_str};
}

// The generic helper would take the raw bits as integers and expect 15360 for 0x3c00, so the
// expected list is replaced by the numbers those bits encode.
NumberCase half_case() {
  NumberCase c = number_case<uint16_t>("Float16", "e", {0x3c00, 0xc000, 0x7bff, 0x0001}, "float");
  c.expected = {1.0, -2.0, 65504.0, 0x1p-24};
  return c;
}

// The last row stores true but is missing, so three values remain: 1, 0 and 1. Booleans are
// expected as the numbers 0 and 1 under a type name of their own.
NumberCase bool_case() {
  NumberCase c{"Boolean",
               bool_column({true, false, true, true}, {true, true, true, false}),
               {1.0, 0.0, 1.0},
               "bool"};
  return c;
}

void PrintTo(const NumberCase& c, std::ostream* os) {
  *os << c.label;
}

class ArrowProfilerNumbers : public ::testing::TestWithParam<NumberCase> {};

// One body serves all number formats, so the checks are derived from the expected list and not
// written out for each type.
TEST_P(ArrowProfilerNumbers, ReadsEveryWidthAsNumbers) {
  const NumberCase& c = GetParam();
  const int64_t rows = static_cast<int64_t>(c.expected.size()) + 1;
  TestBatch batch(rows, {c.column});
  const ColumnProfile column = only_column(batch);

  double sum = 0.0;
  for (double x : c.expected) sum += x;
  // The ordered set gives three answers at once: its size is the distinct count, its first element
  // the minimum and its last the maximum. With so few values the approximate distinct count is
  // required to be exact.
  const std::set<double> distinct(c.expected.begin(), c.expected.end());
  EXPECT_EQ(column.type_str, c.type_str);
  EXPECT_EQ(column.total_count, rows);
  EXPECT_EQ(column.null_count, 1);
  EXPECT_EQ(column.unique_approx, static_cast<int64_t>(distinct.size()));
  EXPECT_EQ(column.val_min, *distinct.begin());
  EXPECT_EQ(column.val_max, *distinct.rbegin());
  // The tolerance grows with the largest value because sums of large numbers round. For Int64 the
  // values nearly cancel: in doubles the sum is 0, while the exact mean is -0.25, and 1e-12 of
  // 2^63 (about 9.2e6) covers any order of adding.
  const double mean = sum / static_cast<double>(c.expected.size());
  EXPECT_NEAR(column.mean, mean, 1e-12 * std::max(1.0, std::fabs(*distinct.rbegin())));
  EXPECT_DOUBLE_EQ(column.null_pct, 100.0 / static_cast<double>(rows));
  // Text lengths are not gathered for numbers, so they keep their starting value of 0.
  EXPECT_EQ(column.max_str_len, 0);
}

// The values include the ends of the integer ranges and unsigned values beyond the signed range of
// the same width. Reading UInt32 as signed, for instance, would turn 4294967295 into -1 and change
// both extremes.
INSTANTIATE_TEST_SUITE_P(
    Formats, ArrowProfilerNumbers,
    ::testing::Values(number_case<int8_t>("Int8", "c", {-128, 0, 127, 5}),
                      number_case<uint8_t>("UInt8", "C", {0, 200, 255}),
                      number_case<int16_t>("Int16", "s", {-32768, 1, 32767}),
                      number_case<uint16_t>("UInt16", "S", {0, 40000, 65535}),
                      number_case<int32_t>("Int32", "i",
                                           {std::numeric_limits<int32_t>::min(), 0, 7,
                                            std::numeric_limits<int32_t>::max()}),
                      number_case<uint32_t>("UInt32", "I", {0, 3000000000u, 4294967295u}),
                      number_case<int64_t>("Int64", "l",
                                           {std::numeric_limits<int64_t>::min(), -1, 1,
                                            std::numeric_limits<int64_t>::max()}),
                      number_case<uint64_t>("UInt64", "L", {0, uint64_t{1} << 63, ~uint64_t{0}}),
                      half_case(),
                      number_case<float>("Float32", "f", {0.5f, -1.25f, 3.0e38f}, "float"),
                      number_case<double>("Float64", "g", {0.1, -1e300, 1e300, 2.5}, "float"),
                      bool_case()),
    [](const auto& info) { return std::string(info.param.label); });

// The mean is (1 + 3) / 2 = 2. If the 99 under the missing row were read, the mean would be about
// 34.3 and the distinct count 3.
TEST(ArrowProfilerNumbers, Int64WithMissingRow) {
  TestBatch batch(3, {fixed_column<int64_t>("l", {1, 99, 3}, {true, false, true})});
  const ColumnProfile column = only_column(batch);
  EXPECT_EQ(column.total_count, 3);
  EXPECT_EQ(column.null_count, 1);
  EXPECT_EQ(column.mean, 2.0);
  EXPECT_EQ(column.unique_approx, 2);
}

// Without a validity bitmap each of the four cells is present. Three of them are true, so the mean
// is 3 / 4, and the column counts among the numeric ones.
TEST(ArrowProfilerNumbers, BooleanColumnIsNotReportedMissing) {
  TestBatch batch(4, {bool_column({true, true, false, true})});
  const DatasetProfile profile = profile_of(batch, 4);
  const ColumnProfile& column = profile.columns.at(0);
  EXPECT_EQ(column.type_str, "bool");
  EXPECT_EQ(column.null_count, 0);
  EXPECT_EQ(column.null_pct, 0.0);
  EXPECT_FALSE(column.has_high_nulls);
  EXPECT_EQ(column.mean, 0.75);
  EXPECT_EQ(column.unique_approx, 2);
  EXPECT_EQ(profile.num_numeric, 1);
}

// NaN and both infinities count as missing cells, 3 of the 5 here, although no bitmap marks them.
// The extremes must come from the finite values, or they would be infinite.
TEST(ArrowProfilerNumbers, NonFiniteFloatsAreMissing) {
  TestBatch batch(5, {fixed_column<double>("g", {1.0, kNaN, kInf, -kInf, 1.0})});
  const ColumnProfile column = only_column(batch);
  EXPECT_EQ(column.null_count, 3);
  EXPECT_EQ(column.unique_approx, 1);
  EXPECT_EQ(column.val_min, 1.0);
  EXPECT_EQ(column.val_max, 1.0);
}

class ArrowProfilerTexts : public ::testing::TestWithParam<const char*> {};

// The present texts have lengths 2, 0, 3 and 2, a sum of 7 over 4 rows. The empty text is a value
// and counts among the three distinct ones; the missing text of length 6 would raise the maximum
// if it were read.
TEST_P(ArrowProfilerTexts, ReadsValuesAsTexts) {
  TestBatch batch(5, {text_column(GetParam(), {"ab", "", "hidden", "xyz", "ab"},
                                  {true, true, false, true, true})});
  const ColumnProfile column = only_column(batch);
  EXPECT_EQ(column.type_str, "str");
  EXPECT_EQ(column.total_count, 5);
  EXPECT_EQ(column.null_count, 1);
  EXPECT_EQ(column.unique_approx, 3);
  EXPECT_EQ(column.min_str_len, 0);
  EXPECT_EQ(column.max_str_len, 3);
  EXPECT_DOUBLE_EQ(column.mean_str_len, 7.0 / 4.0);
  EXPECT_EQ(column.mean, 0.0);
}

// The lower-case formats use 32-bit offsets and the upper-case ones 64-bit offsets; u and U are
// text, z and Z are binary. All four must give the same profile for the same values.
INSTANTIATE_TEST_SUITE_P(Formats, ArrowProfilerTexts, ::testing::Values("u", "U", "z", "Z"));

// Empty texts take no characters, and a buffer of size 0 may be absent.
TEST(ArrowProfilerTexts, EmptyTextsNeedNoCharacterBuffer) {
  for (const char* format : {"u", "U"}) {
    TestBatch batch(3, {text_column(format, {"", "", ""}, {true, false, true})});
    // Makes sure the batch really has no character buffer, without which the rest would prove
    // nothing. A null buffer is accepted here because the offsets span no bytes; the
    // CharactersNull case above has texts that need some and is refused.
    ASSERT_EQ(batch.array.children[0]->buffers[2], nullptr);
    const ColumnProfile column = only_column(batch);
    EXPECT_EQ(column.null_count, 1) << format;
    // The two present rows hold the same empty text, which is one distinct value and not a missing
    // cell.
    EXPECT_EQ(column.unique_approx, 1) << format;
    EXPECT_EQ(column.max_str_len, 0) << format;
  }
}

// The flag tells whether the format stores its values in 64 bits. It has to agree with the format,
// as the test builds the buffer from it and a wrong width would shift the values read.
struct DatetimeCase {
  const char* format;
  bool wide;
};

void PrintTo(const DatetimeCase& c, std::ostream* os) {
  *os << c.format;
}

class ArrowProfilerDatetimes : public ::testing::TestWithParam<DatetimeCase> {};

// The stored values are 5, 5, 7, 9 and -3, with the 9 missing, which leaves three distinct ones.
// Extremes, mean and text lengths stay 0: date and time columns are counted but not summarised as
// numbers or texts.
TEST_P(ArrowProfilerDatetimes, CountsMissingFromValidityAndDistinctFromStoredValues) {
  const std::vector<bool> valid{true, true, true, false, true};
  TestColumn column = GetParam().wide
                          ? fixed_column<int64_t>(GetParam().format, {5, 5, 7, 9, -3}, valid)
                          : fixed_column<int32_t>(GetParam().format, {5, 5, 7, 9, -3}, valid);
  TestBatch batch(5, {column});
  const ColumnProfile profile = only_column(batch);
  EXPECT_EQ(profile.type_str, "datetime");
  EXPECT_EQ(profile.total_count, 5);
  EXPECT_EQ(profile.null_count, 1);
  EXPECT_EQ(profile.unique_approx, 3);
  EXPECT_EQ(profile.min_str_len, 0);
  EXPECT_EQ(profile.max_str_len, 0);
  EXPECT_EQ(profile.mean_str_len, 0.0);
  EXPECT_EQ(profile.mean, 0.0);
  EXPECT_EQ(profile.val_max, 0.0);
  // One missing cell in five, 20 percent, does not raise the flag for many nulls.
  EXPECT_FALSE(profile.has_high_nulls);
  EXPECT_FALSE(profile.is_constant);
}

INSTANTIATE_TEST_SUITE_P(Formats, ArrowProfilerDatetimes,
                         ::testing::Values(DatetimeCase{"tdD", false}, DatetimeCase{"tts", false},
                                           DatetimeCase{"ttm", false}, DatetimeCase{"tdm", true},
                                           DatetimeCase{"ttu", true}, DatetimeCase{"ttn", true},
                                           DatetimeCase{"tss:", true},
                                           DatetimeCase{"tsm:Europe/Paris", true},
                                           DatetimeCase{"tsu:UTC", true},
                                           DatetimeCase{"tsn:", true}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the name
                           // ends at the colon: "tsm:Europe/Paris" becomes "tsm". The part before
                           // the colon therefore has to be unique in the list.
                           std::string name;
                           for (const char* p = info.param.format; *p != '\0' && *p != ':'; ++p)
                             name += *p;
                           return name;
                         });

// Distinct values must be counted on the stored integers. Converted to double, all three would
// round to the same number and the estimate would be 1.
TEST(ArrowProfilerDatetimes, NanosecondNeighboursStayDistinct) {
  const int64_t base = int64_t{1} << 60;  // doubles this large are 256 apart
  TestBatch batch(3, {fixed_column<int64_t>("tsn:", {base, base + 1, base + 2})});
  EXPECT_EQ(only_column(batch).unique_approx, 3);
}

// A format whose values the profiler does not read, with the type name it must still report for
// the column.
struct UnreadCase {
  const char* label;
  const char* format;  // nullptr: the child has no format
  const char* type_str;
};

void PrintTo(const UnreadCase& c, std::ostream* os) {
  *os << c.label;
}

class ArrowProfilerUnread : public ::testing::TestWithParam<UnreadCase> {};

TEST_P(ArrowProfilerUnread, CountsEveryCellMissing) {
  // The column builder needs a format string, so an empty one stands in for the absent format and
  // the next line marks the pointer as null.
  TestColumn column = fixed_column<int64_t>(GetParam().format ? GetParam().format : "", {1, 2, 3});
  column.null_format = GetParam().format == nullptr;
  TestBatch batch(3, {column});
  const ColumnProfile profile = only_column(batch);
  EXPECT_EQ(profile.type_str, GetParam().type_str);
  // The three values are present in the buffer, yet each cell counts as missing and nothing enters
  // the distinct count, because the profiler cannot interpret them.
  EXPECT_EQ(profile.total_count, 3);
  EXPECT_EQ(profile.null_count, 3);
  EXPECT_EQ(profile.unique_approx, 0);
  EXPECT_EQ(profile.min_str_len, 0);
}

// The reported type can be known even when the values are not read: tdX and a timestamp without
// its colon are still datetime. The case lx shows that a format has to match as a whole, since its
// first letter alone would make it int64.
INSTANTIATE_TEST_SUITE_P(Formats, ArrowProfilerUnread,
                         ::testing::Values(UnreadCase{"UnknownDateUnit", "tdX", "datetime"},
                                           UnreadCase{"BareTimestampPrefix", "ts", "datetime"},
                                           UnreadCase{"TimestampWithoutColon", "tsu", "datetime"},
                                           UnreadCase{"Duration", "tDs", "unknown"},
                                           UnreadCase{"Interval", "tin", "unknown"},
                                           UnreadCase{"Decimal", "d:10,2", "unknown"},
                                           UnreadCase{"List", "+l", "unknown"},
                                           UnreadCase{"LongFormatWithIntPrefix", "lx", "unknown"},
                                           UnreadCase{"Null", "n", "unknown"},
                                           UnreadCase{"Empty", "", "unknown"},
                                           UnreadCase{"Absent", nullptr, "unknown"}),
                         [](const auto& info) { return std::string(info.param.label); });

// --- Validity, offsets and whole-column shortcuts ----------------------------

TEST(ArrowProfilerLayout, OffsetsApplyToValidityAndValues) {
  // Each column's first elements belong to rows before the batch.
  TestColumn ints = fixed_column<int64_t>("l", {100, 200, 1, 99, 3}, {1, 1, 1, 0, 1});
  // Rows 0 to 2 are elements 2 to 4, which hold 1, a missing 99 and 3. An offset left out of the
  // bitmap or the values would bring in 100 or 200, or count no cell missing.
  ints.offset = 2;
  // Bits 6..9 span two bytes of the bitmaps.
  TestColumn flags = bool_column({true, true, true, true, true, true, false, false, true, false},
                                 {1, 1, 1, 1, 1, 1, 1, 0, 1, 1});
  // Row 0 is bit 6 (false), row 1 is bit 7 (missing) and row 2 is bit 8 (true), the first bit of
  // the second byte. One true among two present rows gives the mean of 0.5.
  flags.offset = 6;
  TestColumn texts = text_column("u", {"zzzzzzz", "a", "bb", "cccc"}, {1, 1, 0, 1});
  // The rows are "a", a missing "bb" and "cccc", hence lengths from 1 to 4. The text of length 7
  // lies before the offset and would show up as the maximum.
  texts.offset = 1;
  TestBatch batch(3, {ints, flags, texts});
  const DatasetProfile profile = profile_of(batch);

  const ColumnProfile& i = profile.columns.at(0);
  EXPECT_EQ(i.null_count, 1);
  EXPECT_EQ(i.mean, 2.0);
  EXPECT_EQ(i.val_min, 1.0);
  EXPECT_EQ(i.val_max, 3.0);
  const ColumnProfile& b = profile.columns.at(1);
  EXPECT_EQ(b.total_count, 3);
  EXPECT_EQ(b.null_count, 1);
  EXPECT_EQ(b.mean, 0.5);
  const ColumnProfile& t = profile.columns.at(2);
  EXPECT_EQ(t.null_count, 1);
  EXPECT_EQ(t.min_str_len, 1);
  EXPECT_EQ(t.max_str_len, 4);
}

// Row r of a batch whose struct array has an offset is child element
// batch.offset + child.offset + r: the profile equals that of a batch built
// from exactly those elements.
TEST(ArrowProfilerLayout, BatchOffsetAddsToEveryColumnOffset) {
  // The column offset of 1 and the batch offset of 2 put row 0 at element 3, so the rows are 1, a
  // missing 2, 3 and 4. Using either offset alone would read 10, 20 or 30.
  TestColumn ints = fixed_column<int64_t>("l", {10, 20, 30, 1, 2, 3, 4}, {1, 1, 1, 1, 0, 1, 1});
  ints.offset = 1;
  // Four of the child's six elements are missing, as many as the batch has
  // rows, yet two of the batch's rows are present: the child's null count
  // says nothing about the rows.
  TestColumn sparse = fixed_column<int32_t>("i", {9, 8, 7, 6, 5, 6, 7}, {1, 0, 0, 0, 0, 1, 1});
  // The rows are elements 3 to 6, valid as 0, 0, 1, 1. A shortcut that took a null count equal to
  // the row count to mean an all-missing column would lose the 6 and the 7.
  sparse.offset = 1;
  // Elements 7..10: across a byte boundary of both bitmaps.
  TestColumn flags =
      bool_column({0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1});
  // Row 0 is element 5 + 2 = 7, the last bit of the first byte; the other three rows lie in the
  // second byte. The third row is the missing one.
  flags.offset = 5;
  TestColumn texts = text_column("u", {"zzzzzz", "y", "xx", "a", "bb", "", "cccc"});
  texts.offset = 1;
  TestBatch sliced(6, {ints, sparse, flags, texts});
  // Offset 2 plus 4 rows comes to 6, the full length of the columns, so the batch passes the check
  // that no column is shorter than it needs.
  sliced.array.offset = 2;
  sliced.array.length = 4;

  TestBatch direct(
      4, {fixed_column<int64_t>("l", {1, 2, 3, 4}, {1, 0, 1, 1}),
          fixed_column<int32_t>("i", {6, 5, 6, 7}, {0, 0, 1, 1}),
          bool_column({1, 0, 1, 1}, {1, 1, 0, 1}), text_column("u", {"a", "bb", "", "cccc"})});
  // The total is 4 on both sides, matching the rows the sliced batch really has and not the 6
  // elements its columns were built with.
  const DatasetProfile got = profile_of(sliced, 4);
  expect_same_profile(got, profile_of(direct, 4));
  EXPECT_EQ(got.columns.at(0).val_min, 1.0);
  EXPECT_EQ(got.columns.at(1).null_count, 2);
  EXPECT_EQ(got.columns.at(3).max_str_len, 4);
}

// The fixed seed makes the trials repeatable. The reference reads one bit at a time, so the faster
// range test is checked for partial bytes at both ends and for ranges that lie within one byte.
TEST(ArrowValues, BitsAllSetMatchesBitByBit) {
  std::mt19937_64 rng(11);
  std::vector<uint8_t> bitmap(64);
  for (int trial = 0; trial < 4000; ++trial) {
    std::fill(bitmap.begin(), bitmap.end(), 0xff);
    // Most bitmaps are all set, the rest have a bit or two cleared anywhere,
    // in or out of the range tested.
    const int cleared = static_cast<int>(rng() % 3);
    // Bit 13, for example, lies in byte 1 at position 5, counting from the lowest bit as Arrow
    // does. The same bit may be drawn twice, which leaves one cleared and does no harm.
    for (int k = 0; k < cleared; ++k) {
      const auto bit = rng() % (bitmap.size() * 8);
      bitmap[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
    }
    // The start is at most 199 and the count at most 512 - 200 = 312, so a range ends at bit 511
    // at the latest and stays within the 64 bytes. A count of 0 can occur, and an empty range
    // counts as all set.
    const auto first = static_cast<int64_t>(rng() % 200);
    const auto count = static_cast<int64_t>(rng() % (bitmap.size() * 8 - 200 + 1));
    bool expected = true;
    for (int64_t i = first; i < first + count; ++i)
      expected = expected && arrow_bit(bitmap.data(), i);
    EXPECT_EQ(arrow_bits_all_set(bitmap.data(), first, count), expected)
        << "first " << first << " count " << count;
  }
}

// A bitmap whose every bit over the batch's rows is set (pyarrow's Parquet
// reader keeps one on columns without nulls) profiles as no bitmap does,
// shape and record hashes included, while one cleared bit anywhere in a long
// column is still a missing cell.
TEST(ArrowProfilerLayout, BitmapWithEveryRowSetIsNoBitmap) {
  // The column is long enough for many whole bitmap bytes between the partial ones at its ends, so
  // fast paths over runs of set bits come into play as well as the handling of the edges.
  const int64_t rows = 1500;
  std::mt19937_64 rng(5);
  std::normal_distribution<double> normal(0.0, 2.0);
  // Three elements before the batch's rows and two after.
  std::vector<double> floats(rows + 5);
  std::vector<int64_t> ints(rows + 5);
  std::vector<std::string> texts(rows + 5);
  // All three columns draw from one generator in a fixed order, so the data are the same on each
  // run with the same library. The texts have lengths 0 to 4.
  for (size_t r = 0; r < floats.size(); ++r) {
    floats[r] = normal(rng);
    ints[r] = static_cast<int64_t>(rng() % 40);
    texts[r] = std::string(rng() % 5, 'k');
  }
  auto columns_with = [&](const std::vector<bool>& valid) {
    std::vector<TestColumn> columns{fixed_column<double>("g", floats, valid),
                                    fixed_column<int64_t>("l", ints, valid),
                                    text_column("u", texts, valid)};
    // Rows start three bits into the bitmap, so its bytes are not aligned
    // with the rows.
    for (TestColumn& column : columns) column.offset = 3;
    return columns;
  };
  // Encoding the partial state compares far more than the finished profile does, as differences
  // that rounding or reporting thresholds would hide still change the bytes.
  auto partial_bytes = [&](TestBatch& batch, bool with_shape) {
    ArrowProfiler profiler("batch", rows);
    // The shape flag is set before the batch is consumed, since the shape is gathered while the
    // rows are folded.
    profiler.with_shape = with_shape;
    profiler.consume_batch(batch.schema_ptr(), batch.array_ptr());
    // The names are copied first because take_partial is called on an rvalue and may leave the
    // profiler without its state.
    const std::vector<std::string> names = profiler.column_names();
    PartialProfile partial = std::move(profiler).take_partial();
    partial.row_hashes.settle();
    return encode_profile(partial, names, ProfileSource{});
  };

  std::vector<bool> all_set(floats.size(), true);
  // Bits outside the batch's rows say nothing about it.
  all_set[1] = false;
  // The rows of the batch are elements 3 to 1502. Element 1 lies before them and element 1504, the
  // last one, lies after them, so neither cleared bit may count as a missing cell or keep the
  // column from being treated as complete.
  all_set[rows + 4] = false;
  TestBatch with_bitmap(rows, columns_with(all_set));
  TestBatch without_bitmap(rows, columns_with({}));
  expect_same_profile(profile_of(with_bitmap, rows), profile_of(without_bitmap, rows));
  // Both settings are compared, as gathering the shape adds work per value that could treat a
  // bitmap differently.
  for (const bool with_shape : {false, true}) {
    EXPECT_EQ(partial_bytes(with_bitmap, with_shape), partial_bytes(without_bitmap, with_shape))
        << "with_shape " << with_shape;
  }

  std::vector<bool> one_missing = all_set;
  // Element 1003 is row 1000 of the batch: byte 125, bit 3. It is far from both ends, so a check
  // that looked only at the edges of the range would miss it.
  one_missing[3 + 1000] = false;
  TestBatch with_gap(rows, columns_with(one_missing));
  for (const ColumnProfile& column : profile_of(with_gap, rows).columns) {
    EXPECT_EQ(column.null_count, 1) << column.name;
  }
}

TEST(ArrowProfilerLayout, DeclaredAllMissingColumnIsNotRead) {
  // The value buffer is far too short for 100 rows: reading it would overrun.
  TestColumn declared = fixed_column<int64_t>("l", {1});
  // The declared null count equals the 100 rows, so the profiler must take the column as missing
  // without touching the single stored value.
  declared.null_count = 100;
  // Unknown null count (-1) with an all-zero bitmap: found row by row.
  TestColumn unknown =
      fixed_column<int64_t>("l", std::vector<int64_t>(100, 4), std::vector<bool>(100, false));
  unknown.null_count = -1;
  // Declared all missing, without a value buffer: nothing to read, so valid.
  TestColumn no_values = fixed_column<double>("g", {1.0});
  // A missing value buffer is refused when rows need it, as in the ValuesNull case. Here the null
  // count covers all 100 rows, so nothing would be read from it.
  no_values.null_values = true;
  no_values.null_count = 100;
  TestBatch batch(100, {declared, unknown, no_values});
  const DatasetProfile profile = profile_of(batch, 100);
  // The three columns reach the same result by different ways, two through the declared count and
  // one through its bitmap. A column with no present value is also reported as constant.
  for (const ColumnProfile& column : profile.columns) {
    EXPECT_EQ(column.total_count, 100) << column.name;
    EXPECT_EQ(column.null_count, 100) << column.name;
    EXPECT_EQ(column.null_pct, 100.0) << column.name;
    EXPECT_TRUE(column.has_high_nulls) << column.name;
    EXPECT_TRUE(column.is_constant) << column.name;
  }
  EXPECT_TRUE(profile.correlations.empty());
}

// The empty batch has matching columns and passes the checks, so it is accepted and not refused.
// With no rows to add, it must leave counts, extremes and moments exactly as they were.
TEST(ArrowProfilerLayout, ZeroLengthBatchChangesNothing) {
  TestBatch rows(3, two_int64_columns());
  TestBatch empty(0, two_int64_columns());
  ArrowProfiler profiler("p", 3);
  profiler.consume_batch(rows.schema_ptr(), rows.array_ptr());
  const DatasetProfile before = profiler.finalize();
  profiler.consume_batch(empty.schema_ptr(), empty.array_ptr());
  expect_same_profile(profiler.finalize(), before);
}

// --- Correlation sums ----------------------------------------------------------

TEST(ArrowProfilerPairs, RowsMissingOrNonFiniteInEitherColumnAreLeftOut) {
  // y = 2x + 1, except where x is not finite or y is missing (over a value
  // that would break the relation if it were read).
  const std::vector<double> x{1, 2, kNaN, 4, 5, kInf, 7};
  // The pairs that count are rows 0, 1, 4 and 6: (1, 3), (2, 5), (5, 11) and (7, 15), all on the
  // line, so r is 1. Row 3 stores 1e9 under a missing cell and would spoil it.
  const std::vector<double> y{3, 5, 7, 1e9, 11, 13, 15};
  TestBatch batch(
      7, {fixed_column<double>("g", x), fixed_column<double>("g", y, {1, 1, 1, 0, 1, 1, 1})});
  const DatasetProfile profile = profile_of(batch);
  // Each column keeps its own count whatever the pairs do: x misses two cells, the NaN and the
  // infinity, and its 4 still counts as a distinct value although row 3 gives no pair.
  EXPECT_EQ(profile.columns.at(0).null_count, 2);
  EXPECT_EQ(profile.columns.at(0).unique_approx, 5);
  ASSERT_EQ(profile.correlations.size(), 1u);
  EXPECT_EQ(profile.correlations[0].col_a, "c0");
  EXPECT_EQ(profile.correlations[0].col_b, "c1");
  EXPECT_NEAR(profile.correlations[0].r, 1.0, 1e-12);
  EXPECT_EQ(profile.correlations[0].direction, "positive");
  EXPECT_EQ(profile.correlations[0].strength, "very_strong");
}

TEST(ArrowProfilerPairs, EveryNumericWidthTakesPartButBooleansDoNot) {
  // The boolean column would correlate at 2 / sqrt(5), strongly enough to be listed, so its
  // absence from the pairs shows that booleans are left out and not merely weak.
  TestBatch batch(4, {fixed_column<int16_t>("s", {1, 2, 3, 4}),
                      bool_column({false, false, true, true}),  // r with the others is about 0.89
                      fixed_column<uint16_t>("e", {0x4000, 0x4400, 0x4600, 0x4800}),  // 2, 4, 6, 8
                      fixed_column<uint64_t>("L", {40, 30, 20, 10})});
  const DatasetProfile profile = profile_of(batch);
  std::set<std::pair<std::string, std::string>> pairs;
  for (const CorrelationResult& c : profile.correlations) {
    pairs.emplace(c.col_a, c.col_b);
    EXPECT_NEAR(std::fabs(c.r), 1.0, 1e-12);
    // The last column falls while the others rise, and as the last one it is the second name in
    // each of its pairs. The pairs with c3 are thus negative and the remaining one positive.
    EXPECT_EQ(c.direction, c.col_b == "c3" ? "negative" : "positive");
  }
  const std::set<std::pair<std::string, std::string>> expected{
      {"c0", "c2"}, {"c0", "c3"}, {"c2", "c3"}};
  EXPECT_EQ(pairs, expected);
}

TEST(ArrowProfilerPairs, BatchesLongerThanOneBlockAreSummedWhole) {
  // 1.5 blocks of rows, y = x in the first block and x plus noise in the
  // second: a pass that dropped or repeated a block would change r.
  const int64_t rows = ArrowProfiler::kPairBlockRows * 3 / 2;
  std::vector<int32_t> x(rows), y(rows);
  long double sx = 0, sy = 0, sxy = 0, sxx = 0, syy = 0;
  for (int64_t r = 0; r < rows; ++r) {
    x[r] = static_cast<int32_t>(r % 17);
    // The second part adds 0, 3, 6, 9 or 12 by row number modulo 5. Because the two parts relate x
    // and y differently, losing or repeating one of them shifts r by more than the tolerance.
    y[r] = static_cast<int32_t>(r % 17 + (r < ArrowProfiler::kPairBlockRows ? 0 : 3 * (r % 5)));
    sx += x[r];
    sy += y[r];
    sxy += static_cast<long double>(x[r]) * y[r];
    sxx += static_cast<long double>(x[r]) * x[r];
    syy += static_cast<long double>(y[r]) * y[r];
  }
  const long double n = rows;
  // This is Pearson's r from raw sums: n times the sum of products less the product of the sums,
  // divided by the root of the two spread terms. The sums are long double so that the reference
  // rounds no worse than the value under test.
  const long double expected =
      (n * sxy - sx * sy) / std::sqrt((n * sxx - sx * sx) * (n * syy - sy * sy));
  // Weak pairs are not reported, so the data must give a strong r; otherwise the list would be
  // empty and there would be nothing to compare. Checking it here separates a poor choice of data
  // from a fault in the sums.
  ASSERT_GT(std::fabs(expected), 0.7);
  TestBatch batch(rows, {fixed_column<int32_t>("i", x), fixed_column<int32_t>("i", y)});
  const DatasetProfile profile = profile_of(batch);
  ASSERT_EQ(profile.correlations.size(), 1u);
  EXPECT_NEAR(profile.correlations[0].r, static_cast<double>(expected), 1e-12);
}

TEST(ArrowProfilerPairs, NonFiniteCellsAreLeftOutWhereverTheyFallInAFloatColumnWithoutBitmap) {
  // The column fold tells the pair sums which runs of a float64 column
  // without a bitmap hold only finite numbers: a NaN or infinity in the
  // first or the second run of a block, or in the short last block, must
  // keep that block out of the whole-block kernel, and no other block.
  const int64_t rows = ArrowProfiler::kPairBlockRows * 3 + 100;
  // The three rows lie in the first block, in the second block past its beginning, and at the very
  // end of the last block, which has 100 rows.
  for (const int64_t bad_row :
       {int64_t{3}, ArrowProfiler::kPairBlockRows + 300, ArrowProfiler::kPairBlockRows * 3 + 99}) {
    std::mt19937_64 rng(static_cast<uint64_t>(bad_row));
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> x(rows), y(rows);
    for (int64_t r = 0; r < rows; ++r) {
      x[r] = normal(rng);
      // The noise has half the spread of 2x, so r is near 2 / sqrt(5), about 0.89. That is strong
      // enough to be listed and far enough from 1 for a lost block to change it.
      y[r] = 2.0 * x[r] + normal(rng);
    }
    x[bad_row] = kNaN;
    // The infinity goes into a neighbouring row so that each column spoils a different pair. The
    // last bad row has no successor, so the row before it is used and the index stays in range.
    y[bad_row + 1 < rows ? bad_row + 1 : bad_row - 1] = -kInf;
    long double n = 0, sx = 0, sy = 0, sxy = 0, sxx = 0, syy = 0;
    for (int64_t r = 0; r < rows; ++r) {
      // The reference drops a pair when either side is not finite, which removes exactly two rows
      // here. The count n is kept along with the sums, because dividing by the full row count
      // would give another r.
      if (!std::isfinite(x[r]) || !std::isfinite(y[r])) continue;
      n += 1;
      sx += x[r];
      sy += y[r];
      sxy += static_cast<long double>(x[r]) * y[r];
      sxx += static_cast<long double>(x[r]) * x[r];
      syy += static_cast<long double>(y[r]) * y[r];
    }
    const long double expected =
        (n * sxy - sx * sy) / std::sqrt((n * sxx - sx * sx) * (n * syy - sy * sy));
    TestBatch batch(rows, {fixed_column<double>("g", x), fixed_column<double>("g", y)});
    const DatasetProfile profile = profile_of(batch);
    ASSERT_EQ(profile.correlations.size(), 1u) << bad_row;
    EXPECT_NEAR(profile.correlations[0].r, static_cast<double>(expected), 1e-12) << bad_row;
  }
}

// The first two columns run in opposite directions and give r = -1, one pair that is sure to be
// listed. The rest is text, which forms no pairs, so the number of correlations does not depend on
// the width. The count has to be at least 2.
std::vector<TestColumn> wide_columns(size_t count) {
  std::vector<TestColumn> columns{fixed_column<int64_t>("l", {1, 2, 3}),
                                  fixed_column<int64_t>("l", {3, 2, 1})};
  while (columns.size() < count) columns.push_back(text_column("u", {"a", "b", "c"}));
  return columns;
}

TEST(ArrowProfilerPairs, SkippedAboveTheColumnLimit) {
  // The limit itself is still allowed. As just two of these columns are numeric, the next width
  // shows that the limit applies to all columns and not to the numeric ones.
  TestBatch at_limit(3, wide_columns(max_correlation_columns));
  EXPECT_EQ(profile_of(at_limit).correlations.size(), 1u);

  TestBatch above(3, wide_columns(max_correlation_columns + 1));
  const DatasetProfile profile = profile_of(above, 3);
  // Only the correlations are given up above the limit; the columns are still profiled in full,
  // down to the last one.
  EXPECT_TRUE(profile.correlations.empty());
  EXPECT_EQ(profile.num_cols, static_cast<int64_t>(max_correlation_columns + 1));
  EXPECT_EQ(profile.columns.size(), max_correlation_columns + 1);
  EXPECT_EQ(profile.columns.back().total_count, 3);
}

// --- Finalisation and batches -------------------------------------------------

TEST(ArrowProfilerFinalize, BeforeAnyBatch) {
  // Finalising needs no batch. The name and the row total come from the constructor, while the
  // cell total is 42 rows times 0 columns, and the missing percentage must then be 0 and not the
  // result of dividing by zero.
  ArrowProfiler profiler("data/events.arrow", 42);
  const DatasetProfile profile = profiler.finalize();
  EXPECT_EQ(profile.file_name, "data/events.arrow");
  EXPECT_EQ(profile.file_path, "data/events.arrow");
  EXPECT_EQ(profile.num_rows, 42);
  EXPECT_EQ(profile.num_cols, 0);
  EXPECT_TRUE(profile.columns.empty());
  EXPECT_TRUE(profile.correlations.empty());
  EXPECT_EQ(profile.total_cells, 0);
  EXPECT_EQ(profile.overall_null_pct, 0.0);
  EXPECT_EQ(profile.scan_time_ms, 0.0);
  EXPECT_FALSE(profile.is_sampled);
}

TEST(ArrowProfilerFinalize, RowTotalComesFromTheConstructor) {
  TestBatch batch(4, {fixed_column<int32_t>("i", {1, 2, 3, 4}, {1, 0, 1, 1}),
                      text_column("u", {"a", "b", "c", "d"}, {0, 0, 1, 1}),
                      bool_column({true, false, true, false})});
  // The declared total of 10 rows times 3 columns gives 30 cells, and 1 + 2 missing cells make 10
  // percent. The batch has just 4 rows, and the per-column counts keep to those.
  const DatasetProfile ten = profile_of(batch, 10);
  EXPECT_EQ(ten.num_rows, 10);
  EXPECT_EQ(ten.total_cells, 30);
  EXPECT_EQ(ten.total_null_cells, 3);
  EXPECT_DOUBLE_EQ(ten.overall_null_pct, 10.0);
  EXPECT_EQ(ten.columns.at(0).total_count, 4);
  EXPECT_EQ(ten.num_numeric, 2);
  EXPECT_EQ(ten.num_string, 1);
  EXPECT_EQ(ten.columns.at(0).name, "c0");

  // A total of 0 leaves no cells to divide by, so the percentage is 0 although 3 missing cells
  // were counted.
  const DatasetProfile none = profile_of(batch, 0);
  EXPECT_EQ(none.total_cells, 0);
  EXPECT_EQ(none.overall_null_pct, 0.0);
  EXPECT_EQ(none.total_null_cells, 3);
}

TEST(ArrowProfilerFinalize, NegativeRowTotalIsRefused) {
  // The constructor refuses with invalid_argument, which error_of does not catch, so the exception
  // is handled here. ADD_FAILURE reports the case where nothing is thrown.
  try {
    ArrowProfiler profiler("p", -1);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "[quarn] Arrow row total is negative: total_rows=-1");
  }
}

// total_cells = row total x column count; a first batch whose column count
// makes that unrepresentable is refused, leaving the profiler without columns.
TEST(ArrowProfilerFinalize, CellTotalMustFitInSixtyFourBits) {
  // The cases sit on both sides of the limit. Half the int64 maximum is 2^62 - 1, and twice that
  // is 2^63 - 2, which fits; one row more gives 2^63, one too many. Zero columns fit any row
  // total.
  const struct {
    int64_t total_rows;
    size_t columns;
    bool fits;
  } cases[] = {
      {int64_t{1} << 62, 4, false},  {int64_t{1} << 62, 1, true}, {kMaxInt64 / 2, 2, true},
      {kMaxInt64 / 2 + 1, 2, false}, {kMaxInt64, 1, true},        {kMaxInt64, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.total_rows) + " x " + std::to_string(c.columns));
    TestBatch batch(3, std::vector<TestColumn>(c.columns, fixed_column<int64_t>("l", {1, 2, 3})));
    ArrowProfiler profiler("p", c.total_rows);
    const std::string error =
        error_of([&] { profiler.consume_batch(batch.schema_ptr(), batch.array_ptr()); });
    // The profile is taken after a refusal as well, since the profiler must remain usable and
    // without columns.
    const DatasetProfile profile = profiler.finalize();
    if (c.fits) {
      EXPECT_EQ(error, "");
      // The product can be formed without overflow here because the case is one that fits.
      EXPECT_EQ(profile.total_cells, c.total_rows * static_cast<int64_t>(c.columns));
    } else {
      EXPECT_EQ(error,
                "[quarn] Arrow row total times column count does not fit in 64 bits: "
                "total_rows=" +
                    std::to_string(c.total_rows) + " columns=" + std::to_string(c.columns));
      EXPECT_EQ(profile.num_cols, 0);
      EXPECT_EQ(profile.total_cells, 0);
    }
  }
}

TEST(ArrowProfilerFinalize, RepeatableAndLiveBetweenBatches) {
  TestBatch first(3, two_int64_columns());
  TestBatch second(3, two_int64_columns());
  ArrowProfiler profiler("p", 6);
  profiler.consume_batch(first.schema_ptr(), first.array_ptr());
  const DatasetProfile once = profiler.finalize();
  // Finalising reads the state without using it up, so a second call gives the same profile and
  // further batches can follow.
  expect_same_profile(profiler.finalize(), once);
  profiler.consume_batch(second.schema_ptr(), second.array_ptr());
  const DatasetProfile twice = profiler.finalize();
  // The earlier profile is a snapshot: it still says 3 rows after the second batch has brought the
  // profiler to 6.
  EXPECT_EQ(once.columns.at(0).total_count, 3);
  EXPECT_EQ(twice.columns.at(0).total_count, 6);
  // The values 1, 2, 3 twice have mean 2 and squared deviations that add up to 4. Divided by 6 - 1
  // this gives 0.8, the sample variance; dividing by 6 would give about 0.67.
  EXPECT_DOUBLE_EQ(twice.columns.at(0).variance, 0.8);
}

// A column without a name is accepted, unlike many other null pointers, and must not be read as a
// string.
TEST(ArrowProfilerFinalize, NullChildNameBecomesEmpty) {
  TestColumn column = fixed_column<int64_t>("l", {1});
  column.null_name = true;
  TestBatch batch(1, {column});
  EXPECT_EQ(only_column(batch).name, "");
}

// Slicing one set of buffers into several batches (through child offsets)
// must give the profile of the whole: counts and distinct estimates exactly,
// moments and correlations up to rounding.
TEST(ArrowProfilerFinalize, SlicedBatchesMatchOneBatch) {
  const int64_t rows = 3000;
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal(10.0, 3.0);
  std::uniform_int_distribution<int64_t> small(-50, 50);
  std::bernoulli_distribution present(0.9);
  std::vector<int64_t> ints(rows);
  std::vector<double> floats(rows);
  std::vector<std::string> texts(rows);
  std::vector<bool> ints_valid(rows), floats_valid(rows), texts_valid(rows);
  for (int64_t r = 0; r < rows; ++r) {
    ints[r] = small(rng);
    // The floats follow the integers at half their size plus noise that is small beside them, so
    // the one numeric pair is strong enough to be listed in both profiles.
    floats[r] = static_cast<double>(ints[r]) * 0.5 + normal(rng);
    // Adding 50 makes the value 0 to 100 before it is cast to an unsigned type, so the remainder
    // gives text lengths from 0 to 8.
    texts[r] = std::string(static_cast<size_t>(ints[r] + 50) % 9, 'q');
    // Each column draws its own validity, so rows can be missing in one column and present in
    // another, and the pair sums have to look at both.
    ints_valid[r] = present(rng);
    floats_valid[r] = present(rng);
    texts_valid[r] = present(rng);
  }
  const std::vector<TestColumn> columns{fixed_column<int64_t>("l", ints, ints_valid),
                                        fixed_column<double>("g", floats, floats_valid),
                                        text_column("U", texts, texts_valid)};

  TestBatch whole(rows, columns);
  const DatasetProfile expected = profile_of(whole, rows);

  ArrowProfiler profiler("batch", rows);
  // The cuts give batches of 1, 699, 1, 1347 and 952 rows. Starts such as 1 and 701 fall inside a
  // bitmap byte, and the batches of one row test merging with a minimal state.
  const int64_t cuts[] = {0, 1, 700, 701, 2048, rows};
  for (size_t k = 0; k + 1 < std::size(cuts); ++k) {
    std::vector<TestColumn> sliced = columns;
    // Only the offset changes from batch to batch; the columns keep their full buffers, so each
    // batch has to find its rows through the offset in validity, values and text offsets alike.
    for (TestColumn& column : sliced) column.offset = cuts[k];
    TestBatch part(cuts[k + 1] - cuts[k], sliced);
    profiler.consume_batch(part.schema_ptr(), part.array_ptr());
  }
  const DatasetProfile got = profiler.finalize();

  ASSERT_EQ(got.columns.size(), expected.columns.size());
  for (size_t i = 0; i < got.columns.size(); ++i) {
    const ColumnProfile& a = got.columns[i];
    const ColumnProfile& b = expected.columns[i];
    EXPECT_EQ(a.total_count, rows);
    EXPECT_EQ(a.null_count, b.null_count);
    // The distinct estimate must be equal and not merely close, because it may depend on the set
    // of values seen and not on how the rows were divided.
    EXPECT_EQ(a.unique_approx, b.unique_approx);
    EXPECT_EQ(a.val_min, b.val_min);
    EXPECT_EQ(a.val_max, b.val_max);
    EXPECT_EQ(a.min_str_len, b.min_str_len);
    EXPECT_EQ(a.max_str_len, b.max_str_len);
    EXPECT_NEAR(a.mean_str_len, b.mean_str_len, 1e-12);
    // The moments of the batches are combined in another order than in a single pass, so their
    // last digits may differ. The higher moments pile up more rounding and get the wider
    // tolerance.
    EXPECT_NEAR(a.mean, b.mean, 1e-12);
    EXPECT_NEAR(a.variance, b.variance, 1e-9);
    EXPECT_NEAR(a.skewness, b.skewness, 1e-9);
    EXPECT_NEAR(a.kurtosis, b.kurtosis, 1e-9);
  }
  // Both lists must hold the single int64 and float64 pair before the first entry is read; the
  // text column takes no part.
  ASSERT_EQ(expected.correlations.size(), 1u);
  ASSERT_EQ(got.correlations.size(), 1u);
  EXPECT_NEAR(got.correlations[0].r, expected.correlations[0].r, 1e-12);
}

}  // namespace
}  // namespace quarn
