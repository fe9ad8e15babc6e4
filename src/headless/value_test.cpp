/*
 * Checks typed JSON values in both directions against tables of cases: valueOf turns a number and
 * its format into JSON, and parseValue turns JSON into input text, a format and a flag. JSON and
 * input text are compared character for character, and so are the error messages except for
 * unparsable input, so rewording a message breaks a test. One further test feeds what valueOf
 * writes into parseValue, which ties the two directions together. FormatOfCode has its own table
 * and also supplies formats for some reading cases.
 */
#include <gtest/gtest.h>

#include "headless/value.h"
#include "headless/value_internal.h"

namespace qel::headless {
namespace {

using value::Format;
using value::FormatKind;

// A number, the format it is shown under, and the exact JSON expected, including field order and
// spacing.
struct ReadCase {
  double x;
  Format f;
  std::string want;
};

TEST(ValueOf, NumbersUnderFormats) {
  // Dates are day counts in which 46294 is 2026-09-29, and times are fractions of a day: 1.5 / 24
  // is 90 minutes. 1.25 under a time format is a day and six hours, which a time of day can't
  // hold, so it is written as a date with the time's code beside it. Currency with 2 decimals and
  // size with 1 omit "decimals", because parseValue assumes those counts when the field is absent.
  const ReadCase cases[] = {
      {3.5, {FormatKind::Currency, 2, ""}, R"({"currency":3.5})"},
      {1234.5, FormatOfCode("#,##0.00"), R"({"number":1234.5,"decimals":2})"},
      {1234.5, {FormatKind::Scientific, 2, ""}, R"({"number":1234.5,"format":"0.00E+00"})"},
      {0.125, {FormatKind::Percent, 1, ""}, R"({"percent":0.125,"decimals":1})"},
      {3.5, {FormatKind::Custom, 0, "\"€\"#,##0.00"}, R"({"currency":3.5,"symbol":"€"})"},
      {46294, {FormatKind::Date, 0, ""}, R"({"date":"2026-09-29"})"},
      {46294, FormatOfCode("yyyy-mm-dd"), R"({"date":"2026-09-29","format":"yyyy-mm-dd"})"},
      {1.5 / 24, {FormatKind::Duration, 0, ""}, R"({"duration":"90min"})"},
      {0, {FormatKind::Duration, 0, ""}, R"({"duration":"0day"})"},
      {1500, {FormatKind::Size, 1, ""}, R"({"size":1500})"},
      {1.25, {FormatKind::Time, 0, ""}, R"({"date":"1899-12-31T06:00:00","format":"h:mm:ss am/pm"})"},
      {0.6041666666666666, {FormatKind::Time, 0, ""}, R"({"time":"14:30:00"})"},
      // Digits before the year's letters: a number with a year's text beside it, not a date.
      {45296, {FormatKind::Custom, 0, "#,##0 \"x\" yy"}, R"({"number":45296,"format":"#,##0 \"x\" yy"})"},
      {2.5, {}, "2.5"},
      {1e21, {}, "1000000000000000000000.0"},
  };
  // The expected JSON doubles as the label that tells which case failed.
  for (const auto& c : cases) EXPECT_EQ(valueOf(value::Value{value::KindNumber, c.x, ""}, c.f).JSON, c.want) << c.want;
  // A default-constructed cell value stands for an empty cell and gives the text "null", not the
  // empty Value that means no value was given.
  EXPECT_EQ(valueOf(value::Value{}, {}).JSON, "null");
  EXPECT_EQ(valueOf(value::Value{value::KindText, 0, "a\"b"}, {}).JSON, R"("a\"b")");
  EXPECT_EQ(valueOf(value::Value{value::KindBool, 1, ""}, {}).JSON, "true");
  // An error is written as an ordinary JSON string, so reading it back gives text; only numbers,
  // texts and booleans are promised to survive the round trip.
  EXPECT_EQ(valueOf(value::Value{value::KindError, 0, "#DIV/0!"}, {}).JSON, R"("#DIV/0!")");
}

// The flag is compared apart from the format because a default format can mean two things: a bare
// 5 leaves the cell's format alone, while {"number":5} gives the cell the default format.
struct WriteCase {
  std::string json;
  std::string input;
  Format f;
  bool formatted;
};

TEST(ParseValue, Forms) {
  // Without "decimals", a percent takes them from its value: 0.12 is a whole 12% and gets 0, while
  // 0.125 is 12.5% and gets 2. The symbol "$" maps to the built-in currency kind, but "€" needs a
  // custom code, and a quote inside a symbol is dropped because it would end the quoted part of
  // that code early. When both are given, "format" wins over "decimals". A bare duration counts
  // seconds: 90 / 86400 is 0.00104 days, and half a second brings a code with milliseconds.
  const WriteCase cases[] = {
      {"null", "", {}, false},
      {"true", "TRUE", {}, false},
      {"5", "5", {}, false},
      {"0.0000001", "1e-07", {}, false},
      {R"("00123")", "'00123", {}, false},
      {R"j("=SUM(A1)")j", "'=SUM(A1)", {}, false},
      {R"("1,200")", "'1,200", {}, false},
      {R"("a	b")", "a b", {}, false},
      {R"({"text":"00123"})", "'00123", {}, false},
      {R"({"currency":3.5,"symbol":"$"})", "3.5", {FormatKind::Currency, 2, ""}, true},
      {R"({"currency":3.5,"symbol":"€","decimals":0})", "3.5", {FormatKind::Custom, 0, "\"€\"#,##0"}, true},
      {R"({"currency":3.5,"symbol":"a\"b"})", "3.5", {FormatKind::Custom, 0, "\"ab\"#,##0.00"}, true},
      {R"({"percent":0.12})", "0.12", {FormatKind::Percent, 0, ""}, true},
      {R"({"percent":0.125})", "0.125", {FormatKind::Percent, 2, ""}, true},
      {R"({"percent":0.125,"decimals":1})", "0.125", {FormatKind::Percent, 1, ""}, true},
      {R"({"number":5})", "5", {}, true},
      {R"({"number":5,"decimals":0})", "5", {FormatKind::Number, 0, ""}, true},
      {R"({"number":5,"decimals":2,"format":"0.0%"})", "5", {FormatKind::Percent, 1, ""}, true},
      {R"({"date":"2026-09-29"})", "46294", {FormatKind::Date, 0, ""}, true},
      {R"({"date":"2026-09-29 14:30"})", "46294.604166666664", {FormatKind::DateTime, 0, ""}, true},
      {R"({"time":"14:30"})", "0.6041666666666666", {FormatKind::Time, 0, ""}, true},
      {R"({"duration":90})", "0.0010416666666666667", {FormatKind::Duration, 0, ""}, true},
      {R"({"duration":0.5})", "0.000005787037037037037", {FormatKind::Duration, 0, "[h]:mm:ss.000"}, true},
      {R"({"size":"1.5kb"})", "1500", {FormatKind::Size, 1, ""}, true},
      {R"({"size":1500})", "1500", {FormatKind::Size, 1, ""}, true},
  };
  for (const auto& c : cases) {
    auto t = parseValue(Value{c.json});
    // Stops the whole test at the first refused value, since the checks below read through t and
    // need a result.
    ASSERT_TRUE(t) << c.json << ": " << t.error().Message();
    EXPECT_EQ(t->input, c.input) << c.json;
    EXPECT_EQ(t->format, c.f) << c.json << " got " << t->format.Code();
    EXPECT_EQ(t->formatted, c.formatted) << c.json;
  }
}

TEST(ParseValue, Errors) {
  // Messages quote the value as NUON reads it, not as it was typed: "3min" is taken for a duration
  // and shows up as 180000000000ns. A second type name and an out-of-range "decimals" are both
  // reported as fields that don't belong. 1e300 seconds is a finite number, yet still too large
  // for a duration.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"decimals":2})",
       "a value's object names its type: currency, percent, date, time, duration, size, number, text"},
      {R"({"number":1,"decimals":16})",
       "\"decimals\" isn't a field of a value: name one type (currency, percent, date, time, duration, size, number, "
       "text), with symbol, decimals or format"},
      {R"({"number":1,"percent":2})",
       "\"percent\" isn't a field of a value: name one type (currency, percent, date, time, duration, size, number, "
       "text), with symbol, decimals or format"},
      {R"({"time":"2026-09-29 14:30"})", "time: \"2026-09-29 14:30\" isn't a time of day: 14:30, 14:30:05, 2:30 PM"},
      {R"({"date":"tomorrow"})", "date: \"tomorrow\" isn't a date: 2026-09-29, 2026-09-29T14:30:00"},
      {R"({"date":5})", "date: 5 is a string: 2026-09-29, 2026-09-29T14:30:00, 14:30"},
      {R"({"text":5})", "text: text is a string"},
      {R"({"number":"5"})", "number: \"5\" is a number"},
      {R"({"size":"3min"})", "size: 180000000000ns isn't a size: 1.5kb, 3MiB, or a number of bytes"},
      // Past the largest double a literal is infinity, which the cell would keep as the text "inf".
      {"1e400", "the number is too large: a cell holds numbers up to about 1.8e308"},
      {"-1e400", "the number is too large: a cell holds numbers up to about 1.8e308"},
      {R"({"number":1e400})", "number: the number is too large: a cell holds numbers up to about 1.8e308"},
      {R"({"percent":1e400})", "percent: the number is too large: a cell holds numbers up to about 1.8e308"},
      {R"({"duration":1e300})", "duration: the number is too large: 90min, 1.5hr, 2day, or a number of seconds"},
      {R"([1,2])",
       "[1, 2] isn't a cell's value: write a number, text, true, false, null or an object naming its type (currency, "
       "percent, date, time, duration, size, number, text)"},
  };
  for (const auto& [json, want] : cases) {
    auto t = parseValue(Value{json});
    // A value accepted by mistake has no error to read, so the test must end here.
    ASSERT_FALSE(t) << json;
    EXPECT_EQ(t.error().Message(), want);
  }
  auto bad = parseValue(Value{"{"});
  ASSERT_FALSE(bad);
  // Only the start is compared, which leaves the parser's own wording after the line number free
  // to change.
  EXPECT_TRUE(bad.error().Message().starts_with("{ isn't a value: line 1")) << bad.error().Message();
}

// The serial number depends on the time zone of the machine running the test, so only the kind is
// checked: a time after the date makes it a datetime.
TEST(ParseValue, ZonedDateIsTheLocalWallClock) {
  auto t = parseValue(Value{R"({"date":"2026-09-29T14:30:00Z"})"});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->format.Kind, FormatKind::DateTime);
}

// The number 42 is valid under all of these formats; as a date it is 1900-02-10, which must come
// back as the input "42".
TEST(ValueOf, ReadsBackIntoTheSameCode) {
  const Format formats[] = {{FormatKind::Currency, 0, ""}, {FormatKind::Accounting, 2, ""},
                            {FormatKind::Financial, 3, ""}, {FormatKind::Number, 1, ""},
                            {FormatKind::Percent, 3, ""}, {FormatKind::Date, 0, ""},
                            {FormatKind::Custom, 0, "0.000"}, {FormatKind::Size, 2, ""}};
  for (const Format& f : formats) {
    Value v = valueOf(value::Value{value::KindNumber, 42, ""}, f);
    auto t = parseValue(v);
    ASSERT_TRUE(t) << v.JSON;
    // Codes are compared rather than whole formats, because the pair promises the same code and
    // not the same kind or decimals.
    EXPECT_EQ(t->format.Code(), f.Code()) << v.JSON;
    EXPECT_EQ(t->input, "42");
  }
}

// A code that a built-in kind writes itself leaves the format's own code empty; a different
// pattern of the same kind keeps its text, as "yyyy-mm-dd" does beside "m/d/yyyy". "0.000" stays
// custom because the number kind's codes group thousands.
TEST(FormatOfCode, Table) {
  EXPECT_EQ(FormatOfCode("$#,##0"), (Format{FormatKind::Currency, 0, ""}));
  EXPECT_EQ(FormatOfCode("m/d/yyyy"), (Format{FormatKind::Date, 0, ""}));
  EXPECT_EQ(FormatOfCode("yyyy-mm-dd"), (Format{FormatKind::Date, 0, "yyyy-mm-dd"}));
  EXPECT_EQ(FormatOfCode("0.000"), (Format{FormatKind::Custom, 0, "0.000"}));
  EXPECT_EQ(FormatOfCode("[h]:mm"), (Format{FormatKind::Duration, 0, "[h]:mm"}));
  EXPECT_EQ(FormatOfCode("0.0%"), (Format{FormatKind::Percent, 1, ""}));
}

}  // namespace
}  // namespace qel::headless
