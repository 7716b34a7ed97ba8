#include "core/stats/partial_profile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/stats/profile_assembly.hpp"
#include "tests/cpp/profile_expectations.hpp"

namespace quarn {
namespace {

using testing_profiles::expect_same_profile;

// Rows [first, last) of a three-column table: an int, a float that is
// missing on every seventh row, and a text.
PartialProfile rows_of(int first, int last) {
  PartialProfile p;
  reset_partial_profile(p, 3, true);
  p.accumulators[0].type_code = ColumnType::Int;
  p.accumulators[1].type_code = ColumnType::Float;
  p.accumulators[2].type_code = ColumnType::Str;
  for (int r = first; r < last; ++r) {
    const auto x = static_cast<double>(r);
    p.accumulators[0].add_number(x);
    p.sketches[0].add_number(x);
    const std::string text = "t" + std::to_string(r % 13);
    p.accumulators[2].add_text(text.data(), static_cast<int64_t>(text.size()));
    p.sketches[2].add_text(text.data(), text.size());
    if (r % 7 == 0) {
      p.accumulators[1].add_nulls(1);
    } else {
      // Noise that depends on the row only, so every split sees the same values.
      const double y = 2.0 * x + 300.0 * std::sin(1.7 * x);
      p.accumulators[1].add_number(y);
      p.sketches[1].add_number(y);
      p.pairs.at(0, 1).add_pair(x, y);
    }
    ++p.rows;
  }
  return p;
}

DatasetProfile assembled(const PartialProfile& p) {
  ProfileLabels labels;
  labels.file_path = "t.csv";
  labels.file_name = "t.csv";
  labels.num_rows = p.rows;
  return assemble_profile(p, {"i", "f", "s"}, labels);
}

TEST(PartialProfile, MergeInAnyGroupingEqualsTheWhole) {
  const PartialProfile whole = rows_of(0, 3000);
  const PartialProfile a = rows_of(0, 1000);
  const PartialProfile b = rows_of(1000, 2200);
  const PartialProfile c = rows_of(2200, 3000);

  PartialProfile left;  // (a + b) + c, starting from an empty profile
  merge_partial_profile(left, a);
  merge_partial_profile(left, b);
  merge_partial_profile(left, c);
  PartialProfile bc = b;  // a + (b + c)
  merge_partial_profile(bc, c);
  PartialProfile right = a;
  merge_partial_profile(right, bc);

  const DatasetProfile expected = assembled(whole);
  EXPECT_EQ(expected.correlations.size(), 1u);
  expect_same_profile(assembled(left), expected, {1e-12, true});
  expect_same_profile(assembled(right), expected, {1e-12, true});
  EXPECT_EQ(left.rows, 3000);
}

TEST(PartialProfile, EmptySidesAndAssemblyLeaveTheStateMergeable) {
  PartialProfile p = rows_of(0, 50);
  const PartialProfile copy = p;
  merge_partial_profile(p, PartialProfile{});
  const DatasetProfile first = assembled(p);
  expect_same_profile(assembled(p), first);  // assembly does not consume the state
  expect_same_profile(first, assembled(copy));
}

TEST(PartialProfile, MismatchedShapesAreRefused) {
  PartialProfile three = rows_of(0, 10);
  PartialProfile two;
  reset_partial_profile(two, 2, true);
  PartialProfile without_pairs;
  reset_partial_profile(without_pairs, 3, false);
  struct Case {
    const PartialProfile* other;
    const char* message;
  };
  // Saved profiles are forged as easily as read: counts whose sum would
  // overflow are refused before anything changes (found by fuzzing).
  PartialProfile huge = rows_of(0, 10);
  huge.rows = int64_t{1} << 61;
  for (const Case& c :
       {Case{&two, "[quarn] Cannot merge profiles with different column counts: 3 and 2"},
        Case{&huge, "[quarn] Cannot merge profiles: more than 2^61 rows in all"},
        Case{
            &without_pairs,
            "[quarn] Cannot merge profiles: one holds correlation state and the other does not"}}) {
    PartialProfile target = three;
    try {
      merge_partial_profile(target, *c.other);
      ADD_FAILURE() << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  try {
    assemble_profile(three, {"only"}, ProfileLabels{});
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "[quarn] Column names do not match the profile state: 1 names for 3 "
                 "columns");
  }
}

}  // namespace
}  // namespace quarn
