/*
 * Checks the text forms of NUON values, their equality and their civil time arithmetic against
 * literal expected results. A table of cases runs each value through both the NUON and the JSON
 * writer, so one row shows how the two differ. Separate tests take the quoting and escaping of
 * strings, TableWriter on a string stream including its failure path, the names of kinds, and
 * dates whose fields run out of range. Values are built with the short helpers of testutil, and
 * the tests share no changing state.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "nuon/nuon.h"
#include "nuon/testutil_test.h"

namespace qel::nuon {
namespace {

using namespace testutil;

// One value with its expected text in both forms. The name becomes part of the test's name, so it
// must be unique and hold only letters, digits and underscores.
struct TextCase {
  const char* name;
  Value v;
  std::string nuon;
  std::string json;
};

class Text : public ::testing::TestWithParam<TextCase> {};

TEST_P(Text, NUONAndJSON) {
  const TextCase& c = GetParam();
  EXPECT_EQ(c.v.String(), c.nuon);
  // The buffer starts with text so that a writer which cleared or overwrote it would fail.
  std::string buf = "pre:";
  EXPECT_EQ(Append(buf, c.v), "pre:" + c.nuon) << "Append grows the caller's buffer";
  std::string json;
  EXPECT_EQ(AppendJSON(json, c.v), c.json);
}

// The double 1e100 is not exactly a power of ten. Printing its exact binary value would give other
// digits after the first ones, so this text holds only if the shortest digits are padded with
// zeros.
const std::string kLongFloat = "1" + std::string(100, '0') + ".0";

// The cases sit on the borders of the writer's choices: fractions of 3, 6 and 9 digits, an offset
// with half an hour west, and lists that just qualify as tables or just fail to, by key, order, an
// empty first record or a later scalar. JSON has no NaN or infinity, so those expect null there,
// and filesizes and durations lose their units. Kind 42 is no enumerator and must leave both texts
// empty.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Text,
    ::testing::Values(
        TextCase{"nothing", Nothing(), "null", "null"},
        TextCase{"true", B(true), "true", "true"},
        TextCase{"false", B(false), "false", "false"},
        TextCase{"int", I(-42), "-42", "-42"},
        TextCase{"intMin", I(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808",
                 "-9223372036854775808"},
        TextCase{"floatWhole", F(2), "2.0", "2.0"},
        TextCase{"floatTenth", F(0.1), "0.1", "0.1"},
        TextCase{"floatBig", F(1e21), "1000000000000000000000.0", "1000000000000000000000.0"},
        TextCase{"floatHuge", F(1e100), kLongFloat, kLongFloat},
        TextCase{"floatSmall", F(1e-7), "0.0000001", "0.0000001"},
        TextCase{"floatMixed", F(-123.456), "-123.456", "-123.456"},
        TextCase{"negZero", F(-0.0), "-0.0", "-0.0"},
        TextCase{"nan", F(kNaN), "NaN", "null"},
        TextCase{"inf", F(kInf), "inf", "null"},
        TextCase{"negInf", F(-kInf), "-inf", "null"},
        TextCase{"filesize", Size(1536), "1536b", "1536"},
        TextCase{"kib", Size(1024), "1024b", "1024"},
        TextCase{"duration", Dur(1500000000), "1500000000ns", "1500000000"},
        TextCase{"second", Dur(1000000000), "1000000000ns", "1000000000"},
        TextCase{"datetime", D(2024, 3, 5, 14, 7, 9, 250000000, 3600), "2024-03-05T14:07:09.250+01:00",
                 "\"2024-03-05T14:07:09.250+01:00\""},
        TextCase{"utc", D(2024, 1, 15, 10, 30), "2024-01-15T10:30:00+00:00", "\"2024-01-15T10:30:00+00:00\""},
        TextCase{"millis", D(2024, 1, 1, 0, 0, 0, 500000000), "2024-01-01T00:00:00.500+00:00",
                 "\"2024-01-01T00:00:00.500+00:00\""},
        TextCase{"nanos", D(2024, 1, 1, 0, 0, 0, 1500), "2024-01-01T00:00:00.000001500+00:00",
                 "\"2024-01-01T00:00:00.000001500+00:00\""},
        TextCase{"micros", D(2024, 1, 1, 0, 0, 0, 2000), "2024-01-01T00:00:00.000002+00:00",
                 "\"2024-01-01T00:00:00.000002+00:00\""},
        TextCase{"westOffset", D(1999, 12, 31, 23, 59, 59, 0, -(5 * 3600 + 30 * 60)),
                 "1999-12-31T23:59:59-05:30", "\"1999-12-31T23:59:59-05:30\""},
        TextCase{"binary", Bin({0x0A, 0xFF}), "0x[0AFF]", "[10,255]"},
        TextCase{"emptyBinary", Bin({}), "0x[]", "[]"},
        TextCase{"emptyList", L({}), "[]", "[]"},
        TextCase{"list", L({I(1), S("a b"), Nothing()}), "[1, \"a b\", null]", "[1,\"a b\",null]"},
        TextCase{"emptyRecord", R({}), "{}", "{}"},
        TextCase{"record", R({{"a", F(1.5)}, {"b", L({I(1), I(2)})}, {"c", Nothing()}}),
                 "{a: 1.5, b: [1, 2], c: null}", "{\"a\":1.5,\"b\":[1,2],\"c\":null}"},
        TextCase{"repeatedKeys", R({{"a", I(1)}, {"a", I(2)}}), "{a: 1, a: 2}", "{\"a\":1,\"a\":2}"},
        TextCase{"quotedKey", R({{"1", I(1)}, {"", I(2)}}), "{\"1\": 1, \"\": 2}", "{\"1\":1,\"\":2}"},
        TextCase{"table", L({R({{"a", I(1)}, {"b", I(2)}}), R({{"a", I(3)}, {"b", I(4)}})}),
                 "[[a, b]; [1, 2], [3, 4]]", "[{\"a\":1,\"b\":2},{\"a\":3,\"b\":4}]"},
        TextCase{"oneRowTable", L({R({{"a", I(1)}})}), "[[a]; [1]]", "[{\"a\":1}]"},
        TextCase{"tableQuotedColumn", L({R({{"x y", I(1)}})}), "[[\"x y\"]; [1]]", "[{\"x y\":1}]"},
        TextCase{"otherKeys", L({R({{"a", I(1)}}), R({{"b", I(2)}})}), "[{a: 1}, {b: 2}]",
                 "[{\"a\":1},{\"b\":2}]"},
        TextCase{"otherOrder", L({R({{"a", I(1)}, {"b", I(2)}}), R({{"b", I(2)}, {"a", I(1)}})}),
                 "[{a: 1, b: 2}, {b: 2, a: 1}]", "[{\"a\":1,\"b\":2},{\"b\":2,\"a\":1}]"},
        TextCase{"firstEmptyRecord", L({R({}), R({})}), "[{}, {}]", "[{},{}]"},
        TextCase{"recordThenScalar", L({R({{"a", I(1)}}), I(2)}), "[{a: 1}, 2]", "[{\"a\":1},2]"},
        TextCase{"unknownKind", Value{.Kind = static_cast<Kind>(42)}, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Which strings are written bare: the rest need quotes to read back as the same string.
TEST(Text, StringForms) {
  // Letters and digits are not limited to ASCII: the last string ends in an Arabic-Indic digit,
  // which is accepted because it is not the first character.
  for (const char* bare : {"abc", "a-b.c", "_x", "naïve", "x1", "Ünïcödé", "a٣"}) {
    EXPECT_EQ(S(bare).String(), bare);
  }
  // Reserved words need quotes in any case. The others fail by their first character (-a, 1abc,
  // 0x), by a character that is never bare (space, colon, #), or by being empty.
  for (const char* quoted : {"true", "True", "NULL", "Infinity", "nan", "INF", "false", "-a", "1abc", "a b", "a:b",
                             "", "a#b", "0x", "r#"}) {
    EXPECT_EQ(S(quoted).String(), "\"" + std::string(quoted) + "\"");
  }
}

TEST(Text, StringEscapes) {
  EXPECT_EQ(S("a\x1b[0m").String(), "\"a\\u{1b}[0m\"");
  // The length is given because a string built from the bare literal would end at the NUL and be
  // empty.
  EXPECT_EQ(S(std::string("\0", 1)).String(), "\"\\u{0}\"");
  EXPECT_EQ(S("\t\n\r\"\\\x7f\x01").String(), "\"\\t\\n\\r\\\"\\\\\\u{7f}\\u{1}\"");
  // The slash forces the quotes; the characters beyond ASCII are copied as they are, not escaped.
  EXPECT_EQ(S("é/€").String(), "\"é/€\"");
  // One U+FFFD for each byte that is not UTF-8.
  EXPECT_EQ(S("a\xff\xfe").String(), "\"a\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

TEST(JSONText, StringEscapes) {
  std::string out;
  AppendJSON(out, S("\t\"\x01\x1bé/\x7f\\"));
  EXPECT_EQ(out, "\"\\t\\\"\\u0001\\u001bé/\x7f\\\\\"");
  out.clear();
  // C1 controls act on terminals as ESC sequences do.
  AppendJSON(out, S("a\xc2\x9b" "2J\xc2\xa0"));
  // U+009B is escaped while U+00A0, the first code point past the C1 range, is copied. The input
  // literal is split after \x9b because the hex escape would otherwise take the 2 as another
  // digit.
  EXPECT_EQ(out, "\"a\\u009b2J\xc2\xa0\"");
  out.clear();
  // One U+FFFD for the whole run of bad bytes.
  AppendJSON(out, S("\xff\xfe"));
  // The NUON test above expects two marks for the same two bytes, so the two writers must not be
  // made to share this step unnoticed.
  EXPECT_EQ(out, "\"\xEF\xBF\xBD\"");
}

// The fields are passed without a Value around them. The starting x shows that the text is added
// to the buffer, and no fields give an empty object.
TEST(JSONText, Record) {
  std::vector<Field> fields{{"kind", S("cell")}, {"old", Nothing()}, {"new", F(2)}};
  std::string out = "x";
  EXPECT_EQ(AppendJSONRecord(out, fields), "x{\"kind\":\"cell\",\"old\":null,\"new\":2.0}");
  out.clear();
  EXPECT_EQ(AppendJSONRecord(out, {}), "{}");
}

TEST(TableWriter, Rows) {
  std::ostringstream out;
  TableWriter w = NewTableWriter(out, {"a", "b c"});
  ASSERT_TRUE(w.Write(std::vector<Value>{I(1), S("x")}));
  ASSERT_TRUE(w.Write(std::vector<Value>{Nothing(), L({I(2)})}));
  // One value under two columns is written as it comes, so the last row below is [3].
  ASSERT_TRUE(w.Write(std::vector<Value>{I(3)})) << "the count of values is the caller's";
  ASSERT_TRUE(w.Close());
  // Rows are parted by a comma and a line break, and only Close adds the final bracket and line
  // end.
  EXPECT_EQ(out.str(), "[[a, \"b c\"]; [1, x],\n[null, [2]],\n[3]]\n");
}

TEST(TableWriter, NoRows) {
  std::ostringstream out;
  TableWriter w(out, {"a"});
  // The header waits for the first row, so the column name never reaches the stream.
  ASSERT_TRUE(w.Close());
  EXPECT_EQ(out.str(), "[]\n");
}

TEST(TableWriter, WriteErrorSticks) {
  std::ostringstream out;
  // The stream is broken before the first write, so not even the header gets through.
  out.setstate(std::ios::badbit);
  TableWriter w(out, {"a"});
  auto r = w.Write(std::vector<Value>{I(1)});
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrWrite));
  // The stream works again from here, so the failures below can come only from the error the
  // writer kept, and the empty output shows that it tried no further write.
  out.clear();
  EXPECT_FALSE(w.Write(std::vector<Value>{I(2)}));
  EXPECT_FALSE(w.Close());
  EXPECT_EQ(out.str(), "");
}

TEST(Kind, Names) {
  const char* names[] = {"nothing", "bool",     "int",    "float", "string", "filesize",
                         "duration", "datetime", "binary", "list",  "record"};
  // Going through the numbers ties each name to its kind's numeric value, so reordering the
  // enumerators fails here; 11 is the first value past the last kind.
  for (int k = 0; k <= 10; ++k) EXPECT_EQ(String(static_cast<Kind>(k)), names[k]);
  EXPECT_EQ(String(static_cast<Kind>(11)), "unknown");
  EXPECT_EQ(String(static_cast<Kind>(255)), "unknown");
}

TEST(Equal, Cases) {
  struct Case {
    Value a, b;
    bool equal;
  };
  // Equality is strict about kind, so 5 as an int and 5 as a filesize differ, and it has no
  // tolerance: 1.0000000000000002 is the next double above 1. The last pair has a kind with no
  // enumerator and is equal although the numbers differ, because no payload is compared for it.
  const Case cases[] = {
      {I(1), F(1.0), false},
      {F(kNaN), F(kNaN), true},
      {F(0.0), F(-0.0), true},
      {F(1), F(1.0000000000000002), false},
      {I(5), Size(5), false},
      {Size(5), Size(5), true},
      {Dur(5), Dur(6), false},
      {Nothing(), Nothing(), true},
      {B(true), B(false), false},
      {S("a"), S("a"), true},
      {S("a"), S("A"), false},
      {Bin({1, 2}), Bin({1, 2}), true},
      {Bin({1, 2}), Bin({1}), false},
      {R({{"a", I(1)}, {"b", I(2)}}), R({{"b", I(2)}, {"a", I(1)}}), false},
      {R({{"a", I(1)}, {"b", I(2)}}), R({{"a", I(1)}, {"b", I(2)}}), true},
      {R({{"a", I(1)}}), R({{"a", I(1)}, {"a", I(1)}}), false},
      {L({I(1), F(kNaN)}), L({I(1), F(kNaN)}), true},
      {L({I(1)}), L({I(1), I(2)}), false},
      {L({L({I(1)})}), L({L({I(2)})}), false},
      // The same instant told in two zones differs; the same wall time in two zones differs too.
      {D(2024, 1, 1, 10, 0, 0, 0, 3600), D(2024, 1, 1, 9), false},
      {D(2024, 1, 1, 10, 0, 0, 0, 3600), D(2024, 1, 1, 10, 0, 0, 0, 3600), true},
      {D(2024, 1, 1, 10), D(2024, 1, 1, 10, 0, 0, 1), false},
      {Value{.Kind = static_cast<Kind>(77), .Int = 1}, Value{.Kind = static_cast<Kind>(77), .Int = 2}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Equal(c.a, c.b), c.equal) << c.a.String() << " vs " << c.b.String();
    // Each pair is tried both ways round, so a comparison that looked only at the left side's
    // elements or size would show.
    EXPECT_EQ(Equal(c.b, c.a), c.equal) << c.b.String() << " vs " << c.a.String();
  }
}

TEST(Time, CivilCarriesOverflowingFields) {
  // Month 13, day 0 and hour -1 carry into their neighbours, as the serial-date arithmetic of callers needs.
  EXPECT_EQ(D(2023, 13, 1).String(), "2024-01-01T00:00:00+00:00");
  // Day 0 is the day before the first, and 2024 is a leap year, so March 0 is February 29.
  EXPECT_EQ(D(2024, 3, 0).String(), "2024-02-29T00:00:00+00:00");
  // Hour -1 borrows from the day, and through it from the month and the year.
  EXPECT_EQ(D(2024, 1, 1, -1).String(), "2023-12-31T23:00:00+00:00");
  // The date is 25569 days before 1970, and 25569 * 86400 = 2209161600, so this pins the count for
  // days before the epoch.
  EXPECT_EQ(D(1899, 12, 30, 0, 0, 0, 0, 0).Time.Unix, -2209161600);
  // A round trip one hour west of UTC: TimeOf subtracts the offset, storing 15:07:09 UTC, and
  // CivilOf adds it back, so the hour must return as 14.
  Civil c = CivilOf(D(2024, 3, 5, 14, 7, 9, 250, -3600).Time);
  EXPECT_EQ(c.Year, 2024);
  EXPECT_EQ(c.Month, 3);
  EXPECT_EQ(c.Day, 5);
  EXPECT_EQ(c.Hour, 14);
  EXPECT_EQ(c.Nanos, 250);
}

}  // namespace
}  // namespace qel::nuon
