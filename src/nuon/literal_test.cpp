/*
 * Pins down how detail::classify types a bare word and how detail::decodeBinary turns digits into
 * bytes. Each WordCase row runs as its own Word test, which classifies the text and compares both
 * the resulting value and the JSON flag. The rows come in four groups: exact words, numbers,
 * numbers with units, and dates. Many rows sit right at a boundary, where the neighbouring
 * spelling falls back to a plain string instead of raising an error. Binary digits are checked
 * separately in one loop, since bad digits there give nullopt and not a string.
 */
#include <gtest/gtest.h>

#include "nuon/nuon_internal.h"
#include "nuon/testutil_test.h"

namespace qel::nuon {
namespace {

using namespace testutil;

struct WordCase {
  std::string word;
  // Compared with Equal, so the kind must match as well as the payload: I(1) would not satisfy a
  // word that gives F(1).
  Value want;
  // Whether the word is valid JSON as spelled, whatever its value: 1e999 is true although it reads
  // as infinity, and 01 is false although it reads as 1.
  bool json;
};

class Word : public ::testing::TestWithParam<WordCase> {};

TEST_P(Word, Classify) {
  const WordCase& c = GetParam();
  detail::literal got = detail::classify(c.word);
  // Equal treats two NaNs as equal, which the NaN rows need. It also treats 0.0 and -0.0 as equal,
  // so the sign of a zero is not checked here.
  EXPECT_TRUE(Equal(got.v, c.want)) << c.word << " gave " << got.v.String() << " (" << String(got.v.Kind)
                                    << "), want " << c.want.String() << " (" << String(c.want.Kind) << ")";
  EXPECT_EQ(got.json, c.json) << c.word;
}

// Letter case decides: null is the null value while Null and NULL are strings, and NaN is a float
// while nan is a string. gtest names the cases by position, so inserting a row renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(
    Exact, Word,
    ::testing::Values(WordCase{"null", Nothing(), true}, WordCase{"Null", S("Null"), false},
                      WordCase{"NULL", S("NULL"), false}, WordCase{"true", B(true), true},
                      WordCase{"false", B(false), true}, WordCase{"True", S("True"), false},
                      WordCase{"NaN", F(kNaN), false}, WordCase{"-NaN", F(kNaN), false},
                      WordCase{"nan", S("nan"), false}, WordCase{"inf", F(kInf), false},
                      WordCase{"+inf", F(kInf), false}, WordCase{"infinity", F(kInf), false},
                      WordCase{"+infinity", F(kInf), false}, WordCase{"-inf", F(-kInf), false},
                      WordCase{"-infinity", F(-kInf), false}, WordCase{"Inf", S("Inf"), false},
                      WordCase{"Infinity", S("Infinity"), false}));

// Overflow depends on the base: decimal 9223372036854775808, one past the int64 maximum, becomes a
// float, while the same number as 0x8000000000000000 stays a string. In a prefixed number the sign
// follows the prefix, so 0x-10 is -16. Underscores may separate digits but neither lead nor end
// the word.
INSTANTIATE_TEST_SUITE_P(
    Numbers, Word,
    ::testing::Values(
        WordCase{"42", I(42), true}, WordCase{"-7", I(-7), true}, WordCase{"0", I(0), true},
        WordCase{"+1", I(1), false}, WordCase{"01", I(1), false}, WordCase{"1_000", I(1000), false},
        WordCase{"0x1F", I(31), false}, WordCase{"0x1f", I(31), false}, WordCase{"0b1010", I(10), false},
        WordCase{"0o17", I(15), false}, WordCase{"0x-10", I(-16), false}, WordCase{"0xFF_FF", I(65535), false},
        WordCase{"0x", S("0x"), false}, WordCase{"0XFF", S("0XFF"), false}, WordCase{"0b12", S("0b12"), false},
        WordCase{"0x8000000000000000", S("0x8000000000000000"), false},
        WordCase{"1e3", F(1000), true}, WordCase{"1E3", F(1000), true}, WordCase{"1e+3", F(1000), true},
        WordCase{"-0.5", F(-0.5), true}, WordCase{"1.", F(1), false}, WordCase{".5", F(0.5), false},
        WordCase{"-.5", F(-0.5), false}, WordCase{"1.e5", F(1e5), false}, WordCase{"1e999", F(kInf), true},
        WordCase{"-1e999", F(-kInf), true}, WordCase{"1e-999", F(0), true}, WordCase{"0.0000e999", F(0), true},
        WordCase{"123e-320", F(123e-320), true}, WordCase{"_1", S("_1"), false}, WordCase{"1_", S("1_"), false},
        WordCase{"1.2.3", S("1.2.3"), false}, WordCase{"9223372036854775807", I(9223372036854775807), true},
        WordCase{"-9223372036854775808", I(std::numeric_limits<std::int64_t>::min()), true},
        WordCase{"9223372036854775808", F(9223372036854775808.0), true}, WordCase{"1e", S("1e"), false},
        WordCase{"e5", S("e5"), false}, WordCase{"-", S("-"), false}, WordCase{"+-1", S("+-1"), false}));

// Fractions are multiplied in floating point and cut toward zero: 2.01 * 1000 lands just under
// 2010 and gives 2009, and 0.5b gives 0. Results beyond int64 leave the word a string, as with
// 8eib (2^63) and 107000day (about 9.24e18 ns). Size units ignore letter case, duration units do
// not. The micro sign (C2 B5) is accepted, the Greek mu (CE BC) is not.
INSTANTIATE_TEST_SUITE_P(
    Units, Word,
    ::testing::Values(
        WordCase{"100ns", Dur(100), false}, WordCase{"3us", Dur(3000), false},
        WordCase{"3\xC2\xB5s", Dur(3000), false}, WordCase{"3\xCE\xBCs", S("3\xCE\xBCs"), false},
        WordCase{"1.5sec", Dur(1500000000), false}, WordCase{"2min", Dur(120000000000), false},
        WordCase{"1.5hr", Dur(5400000000000), false}, WordCase{"-3day", Dur(-259200000000000), false},
        WordCase{"1wk", Dur(604800000000000), false}, WordCase{"5ms", Dur(5000000), false},
        WordCase{"10MS", S("10MS"), false}, WordCase{"3s", S("3s"), false}, WordCase{"1h", S("1h"), false},
        WordCase{"1e3ms", S("1e3ms"), false}, WordCase{"107000day", S("107000day"), false},
        WordCase{"1.001sec", Dur(1000999999), false}, WordCase{"10KB", Size(10000), false},
        WordCase{"10kB", Size(10000), false}, WordCase{"2KiB", Size(2048), false},
        WordCase{"5GiB", Size(5368709120), false}, WordCase{"5gib", Size(5368709120), false},
        WordCase{"2.01kb", Size(2009), false}, WordCase{"0.5b", Size(0), false}, WordCase{"0b", Size(0), false},
        WordCase{"1_000b", Size(1000), false}, WordCase{"1eib", Size(std::int64_t{1} << 60), false},
        WordCase{"8eib", S("8eib"), false}, WordCase{"kb", S("kb"), false},
        // Whole numbers are multiplied exactly, so the largest counts read back as written.
        WordCase{"9223372036854775807ns", Dur(9223372036854775807), false},
        WordCase{"-9223372036854775808b", Size(std::numeric_limits<std::int64_t>::min()), false},
        WordCase{"9007199254740993b", Size(9007199254740993), false},
        WordCase{"9223372036854775808ns", S("9223372036854775808ns"), false}));

// Fields out of range make the word a string; they do not carry as in TimeOf. A zone needs the
// seconds before it, so 10:30Z is a string. The hour may have one digit, the month may not.
// Offsets are in seconds (-01:30 is -5400), and fraction digits past the ninth are dropped.
INSTANTIATE_TEST_SUITE_P(
    Dates, Word,
    ::testing::Values(
        WordCase{"2024-02-29", D(2024, 2, 29), false}, WordCase{"2023-02-29", S("2023-02-29"), false},
        WordCase{"2000-02-29", D(2000, 2, 29), false}, WordCase{"1900-02-29", S("1900-02-29"), false},
        WordCase{"2024-04-31", S("2024-04-31"), false}, WordCase{"2024-13-01", S("2024-13-01"), false},
        WordCase{"2024-01-15T10:30", D(2024, 1, 15, 10, 30), false},
        WordCase{"2024-01-15T9:30", D(2024, 1, 15, 9, 30), false},
        WordCase{"2024-01-15T24:00", S("2024-01-15T24:00"), false},
        WordCase{"2024-01-15T10:60", S("2024-01-15T10:60"), false},
        WordCase{"2024-01-15T10:30:00", D(2024, 1, 15, 10, 30), false},
        WordCase{"2024-01-15T10:30:00Z", D(2024, 1, 15, 10, 30), false},
        WordCase{"2024-01-15T10:30Z", S("2024-01-15T10:30Z"), false},
        WordCase{"2024-01-15T10:30:00.5+02:00", D(2024, 1, 15, 10, 30, 0, 500000000, 7200), false},
        WordCase{"2024-01-15T10:30:00.1234567891-01:30", D(2024, 1, 15, 10, 30, 0, 123456789, -5400), false},
        WordCase{"2024-01-15T10:30:00.+02:00", S("2024-01-15T10:30:00.+02:00"), false},
        WordCase{"2024-01-15T10:30:00+2:00", S("2024-01-15T10:30:00+2:00"), false},
        WordCase{"2024-01-15T10:30:00z", S("2024-01-15T10:30:00z"), false},
        WordCase{"2024-01-15x", S("2024-01-15x"), false}, WordCase{"2024-1-15", S("2024-1-15"), false},
        WordCase{"0000-01-01", D(0, 1, 1), false}));

TEST(Binary, Decode) {
  struct Case {
    std::string digits;
    char base;
    // Keeps an empty result apart from a failure: no digits give an empty vector, bad digits give
    // nullopt.
    std::optional<std::vector<std::uint8_t>> want;
  };
  // Short input is padded with zeros on the left, so abc reads as 0A BC and nine binary digits
  // give two bytes. Octal takes three digits per byte, which makes 377 (255) the largest group;
  // 777 would be 511 and is refused.
  const Case cases[] = {
      {"DEADbeef", 'x', std::vector<std::uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}},
      {"abc", 'x', std::vector<std::uint8_t>{0x0A, 0xBC}},
      {"", 'x', std::vector<std::uint8_t>{}},
      {"100000001", 'b', std::vector<std::uint8_t>{0x01, 0x01}},
      {"377", 'o', std::vector<std::uint8_t>{0xFF}},
      {"777", 'o', std::nullopt},
      {"12", 'b', std::nullopt},
      {"8", 'o', std::nullopt},
      {"g0", 'x', std::nullopt},
      {"\xC3\xA9", 'x', std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::decodeBinary(c.digits, c.base), c.want) << c.digits;
}

}  // namespace
}  // namespace qel::nuon
