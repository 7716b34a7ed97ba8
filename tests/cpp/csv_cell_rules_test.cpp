#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/csv/cell_rules.hpp"

namespace quarn {
namespace {

struct NullCase {
  std::string field;
  bool is_null;
};

class CsvNullMarker : public ::testing::TestWithParam<NullCase> {};

TEST_P(CsvNullMarker, MatchesOnlyTheFixedSpellings) {
  EXPECT_EQ(is_null_marker(GetParam().field), GetParam().is_null);
  // The numeric fold parses a cell before asking whether it is a marker:
  // no marker may read as a number under either decimal mark.
  if (GetParam().is_null) {
    EXPECT_FALSE(parse_numeric_cell(GetParam().field).has_value());
    EXPECT_FALSE(parse_decimal_comma_cell(GetParam().field).has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CsvNullMarker,
    ::testing::Values(NullCase{"", true}, NullCase{"?", true}, NullCase{"NA", true},
                      NullCase{"nan", true}, NullCase{"NaN", true}, NullCase{"NAN", true},
                      NullCase{"nAN", true}, NullCase{"N/A", true}, NullCase{"null", true},
                      NullCase{"NULL", true}, NullCase{"None", true}, NullCase{"none", true},
                      NullCase{"#N/A", true}, NullCase{"n/a", false}, NullCase{"Null", false},
                      NullCase{"NONE", false}, NullCase{"NA ", false}, NullCase{" NA", false},
                      NullCase{"na", false}, NullCase{"??", false}, NullCase{"nam", false},
                      NullCase{"N/a", false}, NullCase{"inf", false}, NullCase{"nulls", false},
                      NullCase{"#N/A ", false}, NullCase{"0", false}, NullCase{" ", false}));

struct InferCase {
  std::string field;
  ColumnType type;
};

void PrintTo(const InferCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.field);
}

class CsvInferCellType : public ::testing::TestWithParam<InferCase> {};

TEST_P(CsvInferCellType, DecidesTheColumnType) {
  EXPECT_EQ(infer_cell_type(GetParam().field), GetParam().type);
}

constexpr ColumnType kInt = ColumnType::Int;
constexpr ColumnType kFloat = ColumnType::Float;
constexpr ColumnType kStr = ColumnType::Str;
constexpr ColumnType kBool = ColumnType::Bool;

INSTANTIATE_TEST_SUITE_P(
    Table, CsvInferCellType,
    ::testing::Values(
        // The twelve boolean words and near misses.
        InferCase{"no", kBool}, InferCase{"No", kBool}, InferCase{"NO", kBool},
        InferCase{"yes", kBool}, InferCase{"Yes", kBool}, InferCase{"YES", kBool},
        InferCase{"true", kBool}, InferCase{"True", kBool}, InferCase{"TRUE", kBool},
        InferCase{"false", kBool}, InferCase{"False", kBool}, InferCase{"FALSE", kBool},
        InferCase{"YeS", kStr}, InferCase{"tRUE", kStr}, InferCase{"nO", kStr},
        InferCase{"t", kStr}, InferCase{"y", kStr}, InferCase{"1", kInt}, InferCase{"0", kInt},
        // Integers: digits with at most one sign, nothing else.
        InferCase{"12", kInt}, InferCase{"+12", kInt}, InferCase{"-12", kInt},
        InferCase{"007", kInt}, InferCase{"-", kStr}, InferCase{"+", kStr},
        // Everything else the number parser takes whole is a float.
        InferCase{"12.0", kFloat}, InferCase{"1e3", kFloat}, InferCase{"1e5", kFloat},
        InferCase{" 12", kFloat}, InferCase{"12 ", kFloat}, InferCase{"\t7\n", kFloat},
        InferCase{".5", kFloat}, InferCase{"5.", kFloat}, InferCase{"-.5", kFloat},
        InferCase{"+-5", kFloat}, InferCase{"1E+3", kFloat}, InferCase{"4.9e-324", kFloat},
        InferCase{"0e400", kFloat},
        // Text.
        InferCase{"   ", kStr}, InferCase{"abc", kStr}, InferCase{"0x1A", kStr},
        InferCase{"1,000", kStr}, InferCase{"1 000", kStr}, InferCase{"inf", kStr},
        InferCase{"Infinity", kStr}, InferCase{"-inf", kStr}, InferCase{"NaN", kStr},
        InferCase{"1e", kStr}, InferCase{"5%", kStr}, InferCase{"$5", kStr}, InferCase{"++5", kStr},
        InferCase{"+ 5", kStr}, InferCase{".", kStr}, InferCase{"1e400", kStr},
        InferCase{"1e-400", kStr}, InferCase{"12-3", kStr}));

struct NumberCase {
  std::string field;
  std::optional<double> value;
};

void PrintTo(const NumberCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.field);
}

class CsvParseNumeric : public ::testing::TestWithParam<NumberCase> {};

TEST_P(CsvParseNumeric, GivesAFiniteNumberOrNone) {
  const std::optional<double> got = parse_numeric_cell(GetParam().field);
  ASSERT_EQ(got.has_value(), GetParam().value.has_value());
  if (got) {
    EXPECT_EQ(*got, *GetParam().value);
    EXPECT_EQ(std::signbit(*got), std::signbit(*GetParam().value));
  }
}

constexpr std::optional<double> kNone = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Table, CsvParseNumeric,
    ::testing::Values(
        NumberCase{"12", 12.0}, NumberCase{"+12", 12.0}, NumberCase{"-12", -12.0},
        NumberCase{"007", 7.0}, NumberCase{" 2.5 ", 2.5}, NumberCase{"\t-3\r", -3.0},
        NumberCase{"+-5", -5.0}, NumberCase{"1e5", 1e5}, NumberCase{"1E-2", 0.01},
        NumberCase{".5", 0.5}, NumberCase{"5.", 5.0}, NumberCase{"-0", -0.0},
        NumberCase{"0.1", 0.1},
        // Correct rounding, ties to even: 2^53 + 1 is halfway between two doubles.
        NumberCase{"9007199254740993", 9007199254740992.0},
        // The ends of the double range: the largest finite value and the
        // smallest subnormal stay numbers; beyond them is out of range.
        NumberCase{"1.7976931348623157e308", DBL_MAX}, NumberCase{"4.9e-324", 4.9e-324},
        NumberCase{"3e-324", 4.9e-324}, NumberCase{"1e400", kNone}, NumberCase{"-1e400", kNone},
        NumberCase{"1.8e308", kNone}, NumberCase{"1e-400", kNone}, NumberCase{"2e-324", kNone},
        NumberCase{"-1e-400", kNone}, NumberCase{"0.000001e-320", kNone},
        // A zero written with an extreme exponent is still zero, not out of range.
        NumberCase{"0e400", 0.0}, NumberCase{"0.000e-999", 0.0},
        // Words and forms the parser refuses.
        NumberCase{"inf", kNone}, NumberCase{"-inf", kNone}, NumberCase{"+inf", kNone},
        NumberCase{"Infinity", kNone}, NumberCase{"-Infinity", kNone}, NumberCase{"nan", kNone},
        NumberCase{"-nan", kNone}, NumberCase{"NaN", kNone}, NumberCase{"0x1A", kNone},
        NumberCase{"1,5", kNone}, NumberCase{"1 000", kNone}, NumberCase{"1e", kNone},
        NumberCase{"1e+", kNone}, NumberCase{"5%", kNone}, NumberCase{"$5", kNone},
        NumberCase{"++5", kNone}, NumberCase{"+ 5", kNone}, NumberCase{"-+5", kNone},
        NumberCase{"", kNone}, NumberCase{"   ", kNone}, NumberCase{"+", kNone},
        NumberCase{"-", kNone}, NumberCase{".", kNone}, NumberCase{"-.", kNone},
        NumberCase{"abc", kNone}));

struct BoolCase {
  std::string field;
  std::optional<bool> value;
};

class CsvParseBoolean : public ::testing::TestWithParam<BoolCase> {};

TEST_P(CsvParseBoolean, ReadsLengthAndFirstByteOnly) {
  EXPECT_EQ(parse_boolean_cell(GetParam().field), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CsvParseBoolean,
    ::testing::Values(BoolCase{"TRUE", true}, BoolCase{"true", true}, BoolCase{"t99x", true},
                      BoolCase{"Txyz", true}, BoolCase{"yes", true}, BoolCase{"Yes", true},
                      BoolCase{"yeah", true}, BoolCase{"1", true}, BoolCase{"no", false},
                      BoolCase{"No", false}, BoolCase{"nah", false}, BoolCase{"nope", false},
                      BoolCase{"false", false}, BoolCase{"F123", false}, BoolCase{"0", false},
                      BoolCase{"N", std::nullopt}, BoolCase{"t", std::nullopt},
                      BoolCase{"2", std::nullopt}, BoolCase{"ye", std::nullopt},
                      BoolCase{"ok", std::nullopt}, BoolCase{" yes", std::nullopt},
                      BoolCase{"fal", std::nullopt}, BoolCase{"", std::nullopt}));

// On random short byte strings, the type a field decides and the number it
// gives must agree: Int or Float exactly when it parses, always to a finite
// value, and that value must be what the C library's correctly rounded
// strtod gives for the same trimmed text.
TEST(CsvCellRules, InferenceAndNumericParsingAgree) {
  std::mt19937 rng(99);
  const char alphabet[] = {'0',  '1', '5', '9', '+', '-', '.', 'e', 'E',    ' ',
                           '\t', 'i', 'n', 'f', 'a', 'x', ',', 'N', '\xa0', '\x85'};
  std::vector<std::string> fields = {"1e400", "1e-400",  "4.9e-324", "inf",     "nan",
                                     "-inf",  "+inf",    "Infinity", "-nan",    "2e-324",
                                     "1e308", "-1e-320", "0e9999",   " 1e400 ", "+-1e-400"};
  for (int i = 0; i < 200000; ++i) {
    std::string field(rng() % 9, ' ');
    for (char& c : field) c = alphabet[rng() % std::size(alphabet)];
    fields.push_back(std::move(field));
  }

  for (const std::string& field : fields) {
    if (is_null_marker(field)) continue;
    const ColumnType type = infer_cell_type(field);
    const std::optional<double> value = parse_numeric_cell(field);
    ASSERT_TRUE(type == kInt || type == kFloat || type == kStr || type == kBool)
        << ::testing::PrintToString(field);
    const bool numeric = type == kInt || type == kFloat;
    ASSERT_EQ(numeric, value.has_value()) << ::testing::PrintToString(field);
    if (!value) continue;
    ASSERT_TRUE(std::isfinite(*value)) << ::testing::PrintToString(field);

    // Trim ASCII whitespace and one '+' as the rule does, then ask strtod.
    size_t first = field.find_first_not_of(" \t\n\v\f\r");
    size_t last = field.find_last_not_of(" \t\n\v\f\r") + 1;
    if (field[first] == '+') ++first;
    const std::string text = field.substr(first, last - first);
    char* end = nullptr;
    const double expected = std::strtod(text.c_str(), &end);
    EXPECT_EQ(end, text.c_str() + text.size()) << ::testing::PrintToString(field);
    EXPECT_EQ(*value, expected) << ::testing::PrintToString(field);
  }
}

// Short decimals take a path of their own (at most 15 digits, scale within
// 10^±22); around those limits, with signs, points at every place, leading
// zeros, negative zero and exponents of every form, the value must be bit for
// bit what fast_float itself and correctly rounded strtod give.
TEST(CsvCellRules, ShortDecimalsMatchTheParserBitForBit) {
  std::mt19937_64 rng(2024);
  for (int i = 0; i < 300000; ++i) {
    const size_t digits = 1 + rng() % 20;
    std::string text;
    for (size_t d = 0; d < digits; ++d) {
      // Runs of zeros and nines exercise zeros and rounding edges.
      const uint64_t pick = rng() % 12;
      text.push_back(pick < 10 ? static_cast<char>('0' + pick) : (pick == 10 ? '0' : '9'));
    }
    if (rng() % 4 != 0) text.insert(rng() % (text.size() + 1), 1, '.');
    if (rng() % 3 == 0) {
      text += rng() % 2 == 0 ? 'e' : 'E';
      const uint64_t exponent_sign = rng() % 3;
      if (exponent_sign == 0) text += '-';
      if (exponent_sign == 1) text += '+';
      const size_t exponent_digits = 1 + rng() % 3;
      for (size_t d = 0; d < exponent_digits; ++d)
        text.push_back(static_cast<char>('0' + rng() % 4));
    }
    const uint64_t sign = rng() % 3;
    const std::string field = (sign == 0 ? "-" : sign == 1 ? "+" : "") + text;
    const std::string unsigned_text = sign == 1 ? text : field;

    double parsed = 0.0;
    const char* end = unsigned_text.data() + unsigned_text.size();
    const auto result = fast_float::from_chars(unsigned_text.data(), end, parsed);
    ASSERT_TRUE(result.ec == std::errc() && result.ptr == end) << field;
    const std::optional<double> value = parse_numeric_cell(field);
    if (!std::isfinite(parsed) ||
        (parsed == 0.0 && text.find_first_of("123456789") < text.find_first_of("eE"))) {
      EXPECT_FALSE(value.has_value()) << field;  // out of range
      continue;
    }
    ASSERT_TRUE(value.has_value()) << field;
    ASSERT_EQ(std::bit_cast<uint64_t>(*value), std::bit_cast<uint64_t>(parsed)) << field;
    const double expected = std::strtod(unsigned_text.c_str(), nullptr);
    ASSERT_EQ(std::bit_cast<uint64_t>(*value), std::bit_cast<uint64_t>(expected)) << field;
  }
}

// Whole numbers beyond 2^53 are read exactly for the distinct count; every
// other form is left to the double.
TEST(CsvCellRules, IntegerCellsReadExactly) {
  struct Case {
    std::string field;
    bool integer, negative;
    uint64_t magnitude;
  };
  for (const Case& c :
       std::vector<Case>{{"1000000000000000001", true, false, 1000000000000000001ULL},
                         {" +9007199254740993 ", true, false, 9007199254740993ULL},
                         {"-9223372036854775808", true, true, 9223372036854775808ULL},
                         {"18446744073709551615", true, false, UINT64_MAX},
                         {"-0", true, true, 0},
                         {"18446744073709551616", false, false, 0},  // past 2^64 - 1
                         {"1e18", false, false, 0},
                         {"1000000000000000001.0", false, false, 0},
                         {"12 34", false, false, 0},
                         {"-", false, false, 0},
                         {"+-1", false, false, 0},
                         {"", false, false, 0}}) {
    const std::optional<IntegerCell> cell = parse_integer_cell(FieldView(c.field));
    SCOPED_TRACE(c.field);
    ASSERT_EQ(cell.has_value(), c.integer);
    if (cell) {
      EXPECT_EQ(cell->negative, c.negative);
      EXPECT_EQ(cell->magnitude, c.magnitude);
    }
  }
}

// A decimal comma reads exactly what the same text with a point reads under
// the usual rules (trimming, '+', exponents, ranges, the quick paths), and a
// point is never a number's mark in that convention.
TEST(CsvCellRules, DecimalCommaReadsAsThePointWould) {
  std::mt19937 rng(7);
  const char alphabet[] = {'0', '1', '5', '9', '+', '-', ',', ',', '.', 'e', ' ', 'x'};
  std::vector<std::string> fields;
  for (int i = 0; i < 200000; ++i) {
    std::string field(rng() % 10, ' ');
    for (char& c : field) c = alphabet[rng() % std::size(alphabet)];
    fields.push_back(std::move(field));
  }
  for (const std::string& field : fields) {
    SCOPED_TRACE(::testing::PrintToString(field));
    const std::optional<double> comma = parse_numeric_cell(FieldView(field), ',');
    if (field.find('.') != std::string::npos) {
      EXPECT_FALSE(comma.has_value());
      continue;
    }
    std::string pointed = field;
    for (char& c : pointed) c = c == ',' ? '.' : c;
    const std::optional<double> point = parse_numeric_cell(FieldView(pointed));
    ASSERT_EQ(comma.has_value(), point.has_value());
    if (comma) {
      EXPECT_EQ(std::bit_cast<uint64_t>(*comma), std::bit_cast<uint64_t>(*point));
    }
    const ColumnType type = infer_cell_type(FieldView(field), ',');
    if (!is_null_marker(field) && type != kBool) {
      EXPECT_EQ(type == kInt || type == kFloat, comma.has_value());
    }
  }

  struct Case {
    std::string field;
    std::optional<double> value;
  };
  for (const Case& c : std::vector<Case>{{"3,75", 3.75},
                                         {"-1,5e3", -1500.0},
                                         {" +0,125 ", 0.125},
                                         {",5", 0.5},
                                         {"42", 42.0},
                                         {"1e5", 1e5},
                                         {"3.75", std::nullopt},
                                         {"1.234,5", std::nullopt},  // no thousands mark
                                         {"1 234,5", std::nullopt},  // nor a space one
                                         {"1,234,5", std::nullopt},
                                         {",", std::nullopt},
                                         {"1,5x", std::nullopt},
                                         {"0," + std::string(300, '1'), std::nullopt}}) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(parse_numeric_cell(FieldView(c.field), ','), c.value);
  }
  EXPECT_EQ(infer_cell_type(FieldView("3,75"), ','), kFloat);
  EXPECT_EQ(infer_cell_type(FieldView("3,75")), kStr);
  EXPECT_EQ(infer_cell_type(FieldView("3.75"), ','), kStr);
}

}  // namespace
}  // namespace quarn
