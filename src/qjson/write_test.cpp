/*
 * Checks the JSON writer by comparing its exact output and, for strings and finite numbers, by
 * decoding that output again. The expected texts fix escapes, separators and number format byte
 * for byte, so another spelling fails even where the JSON means the same. Values that JSON has no
 * number for are checked by the error they leave behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qjson/qjson.h"

namespace qel::qjson {
namespace {

TEST(AppendString, Escapes) {
  struct Case {
    std::string_view in, want;
  };
  // The row starting with \0 needs an explicit length, since a view made from a plain literal
  // would end at the zero byte. Literals split after a hex escape, as in "a\xFF" "b", keep the b
  // from being read as another hex digit.
  const Case cases[] = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"/'`~", R"("/'`~")"},
      {std::string_view("\b\t\n\f\r", 5), R"("\b\t\n\f\r")"},
      {std::string_view("\0\x01\x1b\x1f\x0b", 5), R"("\u0000\u0001\u001b\u001f\u000b")"},
      {"\x7f", "\"\x7f\""},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
      // Each byte that is not part of valid UTF-8 becomes one U+FFFD.
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xFF\xFE", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"x\xC3", "\"x\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    // The prefix shows that AppendString adds to the string and does not replace it.
    std::string out = "pre:";
    AppendString(out, c.in);
    EXPECT_EQ(out, "pre:" + std::string(c.want)) << testing::PrintToString(std::string(c.in));
    std::string written = String(c.in);
    auto back = Decode(written);
    ASSERT_TRUE(back) << back.error().Message();
    // The decoded text is written again instead of being compared with the input, because invalid
    // bytes do not survive: \xFF comes back as the three bytes of U+FFFD, which then write as
    // themselves.
    EXPECT_EQ(String(back->Str), c.want) << "the written string reads back to a text that writes the same";
  }
}

TEST(Encoder, CompactRecords) {
  std::string out;
  Encoder enc(out);
  // The omitted fields text and format sit between written ones, so a stray comma or key from them
  // would show in the result.
  enc.BeginObject()
      .OmitEmpty("input", "=A1+1")
      .OmitFalse("text", false)
      .OmitEmpty("format", "")
      .OmitZero("decimals", 2)
      .OmitFalse("bold", true)
      .Key("borders")
      .BeginObject()
      .OmitEmpty("top", "thin")
      .EndObject()
      .Key("empty")
      .BeginArray()
      .EndArray()
      .Key("list")
      .BeginArray()
      .Int(-7)
      .Null()
      .Bool(false)
      .Raw(R"({"x":[]})")
      .BeginObject()
      .EndObject()
      .String("<")
      .EndArray()
      .EndObject();
  ASSERT_TRUE(enc.Err());
  EXPECT_EQ(out,
            R"({"input":"=A1+1","decimals":2,"bold":true,"borders":{"top":"thin"},"empty":[],)"
            R"("list":[-7,null,false,{"x":[]},{},"\u003c"]})");
}

TEST(Encoder, Numbers) {
  struct Case {
    double v;
    std::string_view want;
  };
  // The rows cover the sign of negative zero, exponents with at least two digits, and the smallest
  // positive double, 5e-324.
  const Case cases[] = {
      {0, "0"},          {-0.0, "-0"},        {1, "1"},          {-3, "-3"},
      {0.1, "0.1"},      {1.5e-7, "1.5e-07"}, {1e21, "1e+21"},   {123456789012345680000.0, "1.2345678901234568e+20"},
      {2.5e300, "2.5e+300"}, {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    std::string out;
    Encoder enc(out);
    enc.BeginArray().Number(c.v).EndArray();
    ASSERT_TRUE(enc.Err());
    EXPECT_EQ(out, "[" + std::string(c.want) + "]");
    auto back = Decode(out);
    ASSERT_TRUE(back) << out;
    // Here -0.0 equals 0, so only the text comparison above checks the sign of zero.
    EXPECT_EQ(back->Elems.at(0).Num, c.v) << out;
  }
}

TEST(Encoder, NumbersJsonCannotHoldAreErrors) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    std::string_view msg;
  };
  const Case cases[] = {{std::nan(""), "unsupported value: NaN"}, {inf, "unsupported value: +Inf"},
                        {-inf, "unsupported value: -Inf"}};
  for (const auto& c : cases) {
    std::string out;
    Encoder enc(out);
    // The valid number after the bad one shows that later successful writes do not clear the
    // error.
    enc.BeginArray().Number(1).Number(c.v).Number(2).EndArray();
    ASSERT_FALSE(enc.Err());
    EXPECT_EQ(enc.Err().error().Message(), c.msg);
  }
  // Raw stays empty, so AppendValue has to go through Num and hand back the encoder's error.
  Value v;
  v.Kind = KindNumber;
  v.Num = inf;
  std::string out;
  EXPECT_FALSE(AppendValue(out, v));
}

}  // namespace
}  // namespace qel::qjson
