/*
 * Checks Parse against two tables of cases and a few nesting tests. A Parses case pairs a text
 * with the exact value it must give, and a Fails case pairs a text with the full error message,
 * line and column included. Each suite runs one test body per table row, so a new piece of syntax
 * is covered by adding a row. The nesting tests build their input in code, because they work at
 * the limit of 256 levels.
 */
#include <gtest/gtest.h>

#include "nuon/nuon.h"
#include "nuon/testutil_test.h"

namespace qel::nuon {
namespace {

using namespace testutil;

// One text and the value it must parse to. Fields are expected in source order with repeats kept,
// so `{a: 1, a: 2}` wants two fields named a.
struct ParseCase {
  std::string text;
  Value want;
};

class Parses : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parses, ToValue) {
  auto got = Parse(GetParam().text);
  // Stops the case on a failed parse, since the next line dereferences got and a failed Result has
  // no value to give.
  ASSERT_TRUE(got) << GetParam().text << ": " << got.error().Message();
  EXPECT_EQ(*got, GetParam().want) << GetParam().text << " gave " << got->String();
}

// Inside brackets commas count as white space, so `[1,,2,3,]` has three elements and `[,]` none. A
// word keeps a '#' or ':' inside it: `a#b` and `12:30` stay whole, while `x # a comment` ends at
// the space. The row of ten escapes passes an explicit length because its last byte is NUL. Some
// expected strings are split in two, as in "\xEF\xBF\xBD" "A", because a hex escape would
// otherwise take the A as one more digit.
INSTANTIATE_TEST_SUITE_P(
    Values, Parses,
    ::testing::Values(
        ParseCase{"{\"a\": [1, 2.5, \"x\"], \"b\": {\"c\": null}}",
                  R({{"a", L({I(1), F(2.5), S("x")})}, {"b", R({{"c", Nothing()}})}})},
        ParseCase{"[1 2 3]", L({I(1), I(2), I(3)})}, ParseCase{"[1, 2, 3]", L({I(1), I(2), I(3)})},
        ParseCase{"[1,,2,3,]", L({I(1), I(2), I(3)})}, ParseCase{"[,]", L({})},
        ParseCase{"{a:1}", R({{"a", I(1)}})}, ParseCase{"{a: b:c}", R({{"a", S("b:c")}})},
        ParseCase{"{,a: 1,, b: 2,}", R({{"a", I(1)}, {"b", I(2)}})},
        ParseCase{"{a: 1, a: 2}", R({{"a", I(1)}, {"a", I(2)}})},
        ParseCase{"{1: x, true: y}", R({{"1", S("x")}, {"true", S("y")}})},
        ParseCase{"{'k': 1, `l`: 2, r#'m'#: 3}", R({{"k", I(1)}, {"l", I(2)}, {"m", I(3)}})},
        ParseCase{"[[a, b]; [1, 2], [3, 4]]", L({R({{"a", I(1)}, {"b", I(2)}}), R({{"a", I(3)}, {"b", I(4)}})})},
        ParseCase{"[[a, b]; ]", L({})}, ParseCase{"[[a, b] ; [1 2]]", L({R({{"a", I(1)}, {"b", I(2)}})})},
        ParseCase{"[[true, 1, 1.5, x]; [1, 2, 3, 4]]",
                  L({R({{"true", I(1)}, {"1", I(2)}, {"1.5", I(3)}, {"x", I(4)}})})},
        ParseCase{"[[a, a]; [1, 2]]", L({R({{"a", I(1)}, {"a", I(2)}})})},
        ParseCase{"[[1, 2], [3]]", L({L({I(1), I(2)}), L({I(3)})})},
        ParseCase{"\"12\"", S("12")}, ParseCase{"'true'", S("true")}, ParseCase{"`a b`", S("a b")},
        ParseCase{"'a\\n'", S("a\\n")}, ParseCase{"r#'it's'#", S("it's")}, ParseCase{"r##'a'#b'##", S("a'#b")},
        ParseCase{"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\'\\0\"", S(std::string("\"\\/\b\f\n\r\t'\0", 10))},
        ParseCase{"\"\\u00e9\\u00E9\"", S("éé")}, ParseCase{"\"\\uD83D\\uDE00\"", S("\xF0\x9F\x98\x80")},
        ParseCase{"\"\\u{1F600}\"", S("\xF0\x9F\x98\x80")}, ParseCase{"\"\\u{0}\"", S(std::string("\0", 1))},
        ParseCase{"\"\\uD83D\\u0041\"", S("\xEF\xBF\xBD" "A")}, ParseCase{"\"\\uDE00\"", S("\xEF\xBF\xBD")},
        ParseCase{"\"\\uD83Dx\"", S("\xEF\xBF\xBDx")}, ParseCase{"\"\\u{110000}\"", S("\xEF\xBF\xBD")},
        ParseCase{"\"\\u{D800}\"", S("\xEF\xBF\xBD")}, ParseCase{"\"a\tb\x01\"", S("a\tb\x01")},
        ParseCase{"\"\xff\xfe!\xff\"", S("\xEF\xBF\xBD!\xEF\xBF\xBD")}, ParseCase{"a\xff\xfe", S("a\xEF\xBF\xBD")},
        ParseCase{"x # a comment", S("x")}, ParseCase{"a#b", S("a#b")}, ParseCase{"12:30", S("12:30")},
        ParseCase{"[a#b #c\n d]", L({S("a#b"), S("d")})},
        ParseCase{"2024-01-15T10:30:00Z", D(2024, 1, 15, 10, 30)},
        ParseCase{"0x[DE AD be ef]", Bin({0xDE, 0xAD, 0xBE, 0xEF})}, ParseCase{"0x[]", Bin({})},
        ParseCase{"0b[1 00000001]", Bin({1, 1})}, ParseCase{"0o[377, 0_12]", Bin({0xFF, 0x0A})},
        ParseCase{"[0x [00]]", L({S("0x"), L({I(0)})})}, ParseCase{"\xEF\xBB\xBF" "1", I(1)},
        ParseCase{"  \n\t\r 1 \n", I(1)}));

// A text that must be refused and the whole message expected for it, so rewording an error in the
// scanner means editing these rows too.
struct FailCase {
  std::string text;
  std::string error;
};

class Fails : public ::testing::TestWithParam<FailCase> {};

// Looks at one error in three ways: its message, its match with ErrSyntax, and the typed
// SyntaxError inside it, whose own text must agree with the message.
TEST_P(Fails, WithPosition) {
  auto got = Parse(GetParam().text);
  ASSERT_FALSE(got) << GetParam().text << " gave " << got->String();
  EXPECT_EQ(got.error().Message(), GetParam().error) << GetParam().text;
  const SyntaxError* se = AsSyntaxError(got.error());
  ASSERT_NE(se, nullptr);
  EXPECT_TRUE(Is(got.error(), ErrSyntax));
  EXPECT_EQ(se->Error(), got.error().Message());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, Fails,
    ::testing::Values(
        FailCase{"", "line 1, column 1: no value"}, FailCase{"# x", "line 1, column 4: no value"},
        FailCase{"\xEF\xBB\xBF", "line 1, column 1: no value"},
        FailCase{"\xEF\xBB\xBF  ]", "line 1, column 3: unexpected ']'"},
        FailCase{"{a 1}", "line 1, column 4: expected ':', found '1'"},
        FailCase{"{a", "line 1, column 3: expected ':', found the end"},
        FailCase{"{a: }", "line 1, column 5: unexpected '}'"},
        FailCase{"{a:", "line 1, column 4: a key without a value"},
        FailCase{"{a: 1", "line 1, column 6: unterminated record"},
        FailCase{"{, : 1}", "line 1, column 4: unexpected ':'"},
        FailCase{"[[a, b]; [1, 2], [3]]", "line 1, column 21: a row of 1 values in a table of 2 columns"},
        FailCase{"[[a, b]; 1]", "line 1, column 10: expected a table row, [...]"},
        FailCase{"[[a]; [1]", "line 1, column 10: unterminated table"},
        FailCase{"[[null]; [1]]", "line 1, column 9: a column name must be a string, not a nothing"},
        FailCase{"[[[1]]; [1]]", "line 1, column 8: a column name must be a string, not a list"},
        FailCase{"[1; 2]", "line 1, column 3: unexpected ';'"},
        FailCase{"[[1], [2]; [3]]", "line 1, column 10: unexpected ';'"},
        FailCase{"[1, 2", "line 1, column 6: unterminated list"},
        FailCase{"[", "line 1, column 2: unterminated list"},
        FailCase{"]", "line 1, column 1: unexpected ']'"},
        FailCase{",1", "line 1, column 1: unexpected ','"},
        FailCase{"\"a\" \"b\"", "line 1, column 5: unexpected '\"' after the value"},
        FailCase{"1, 2", "line 1, column 2: unexpected ',' after the value"},
        FailCase{"1 é", "line 1, column 3: unexpected 'é' after the value"},
        FailCase{"(1 + 2)", "line 1, column 1: expressions and variables aren't NUON"},
        FailCase{"$env", "line 1, column 1: expressions and variables aren't NUON"},
        FailCase{"[1, $x]", "line 1, column 5: expressions and variables aren't NUON"},
        FailCase{"\"abc", "line 1, column 5: unexpected end of input"},
        FailCase{"'abc", "line 1, column 5: unexpected end of input"},
        FailCase{"\"a\\", "line 1, column 4: unexpected end of input"},
        FailCase{"r#'abc'", "line 1, column 8: unexpected end of input"},
        FailCase{"\"\\q\"", "line 1, column 4: unknown escape \\q"},
        FailCase{"\"\\é\"", "line 1, column 4: unknown escape \\é"},
        FailCase{"\"\\u12G4\"", "line 1, column 7: bad \\u escape"},
        FailCase{"\"\\uD83D\\u12\"", "line 1, column 13: bad \\u escape"},
        FailCase{"\"\\u{}\"", "line 1, column 6: bad \\u{...} escape"},
        FailCase{"\"\\u{1234567}\"", "line 1, column 12: bad \\u{...} escape"},
        FailCase{"\"\\u{12x}\"", "line 1, column 8: bad \\u{...} escape"},
        FailCase{"0x[0", "line 1, column 5: unexpected end of input"},
        FailCase{"0o[777]", "line 1, column 8: bad binary digits"},
        FailCase{"0x[zz]", "line 1, column 7: bad binary digits"},
        FailCase{"\"line\nbreak\" x", "line 2, column 8: unexpected 'x' after the value"},
        FailCase{"[\n  1,\n  \"é\" ]]", "line 3, column 8: unexpected ']' after the value"},
        FailCase{"{a: 1}\x01", "line 1, column 7: unexpected '\\x01' after the value"}));

// Wraps inner in depth opening and closing characters: nested(2, '[', ']', "1") gives `[[1]]`.
std::string nested(int depth, char open, char close, const std::string& inner) {
  return std::string(static_cast<std::size_t>(depth), open) + inner + std::string(static_cast<std::size_t>(depth), close);
}

// Pins the limit from both sides: 256 levels parse, and the 257th bracket fails at its own column,
// before it is taken.
TEST(Parse, NestingIsBounded) {
  EXPECT_TRUE(Parse(nested(256, '[', ']', "")));
  auto deep = Parse(nested(257, '[', ']', ""));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Message(), "line 1, column 257: nested more than 256 deep");

  // Records and lists share one depth count: 128 pairs of `{a: [` make exactly 256 levels, and the
  // extra record around them below makes 257.
  std::string mixed;
  for (int i = 0; i < 128; ++i) mixed += "{a: [";
  mixed += "1";
  for (int i = 0; i < 128; ++i) mixed += "]}";
  EXPECT_TRUE(Parse(mixed));
  EXPECT_FALSE(Parse("{a: " + mixed + "}"));

  // Far deeper input fails the same way instead of exhausting the stack, even unclosed.
  auto huge = Parse(std::string(1'000'000, '['));
  ASSERT_FALSE(huge);
  EXPECT_EQ(AsSyntaxError(huge.error())->Msg, "nested more than 256 deep");
  // Table rows count toward the depth too.
  EXPECT_FALSE(Parse("[[a]; " + nested(256, '[', ']', "1") + "]"));
}

}  // namespace
}  // namespace qel::nuon
