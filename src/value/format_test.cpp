/*
 * Checks the names and properties of the format kinds, the code each Format renders to, and the
 * edit that adds or removes decimals. The expectations sit in tables of literal codes, so a
 * changed default code or clamp shows up as a failing row. WithDecimals is tested apart for
 * automatic formats, where the cell's number matters, and for the other kinds, where it does not.
 */
#include "value/format.h"

#include <gtest/gtest.h>

#include <string>

namespace qel::value {
namespace {

using K = FormatKind;

// One row for each kind, so a new kind needs a row here as well as a name in the library.
TEST(FormatKind, NamesAndProperties) {
  struct Case {
    K kind;
    const char* name;
    bool decimals;
    bool time;
  } cases[] = {
      {K::Auto, "auto", false, false},
      {K::Text, "text", false, false},
      {K::Number, "number", true, false},
      {K::Percent, "percent", true, false},
      {K::Scientific, "scientific", true, false},
      {K::Accounting, "accounting", true, false},
      {K::Financial, "financial", true, false},
      {K::Currency, "currency", true, false},
      {K::Date, "date", false, true},
      {K::Time, "time", false, true},
      {K::DateTime, "datetime", false, true},
      {K::Duration, "duration", false, true},
      {K::Custom, "custom", false, false},
      {K::Size, "size", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(String(c.kind), c.name);
    EXPECT_EQ(HasDecimals(c.kind), c.decimals);
    EXPECT_EQ(IsTime(c.kind), c.time);
  }
  // 14 is the first value past Size and 255 the largest the underlying byte holds; both fall back
  // to the first name instead of reading beyond the name table.
  EXPECT_EQ(String(static_cast<K>(14)), "auto");
  EXPECT_EQ(String(static_cast<K>(255)), "auto");
  EXPECT_FALSE(HasDecimals(static_cast<K>(14)));
  EXPECT_FALSE(IsTime(static_cast<K>(14)));
}

TEST(Format, IsZero) {
  EXPECT_TRUE(Format{}.IsZero());
  // The extra parentheses keep the commas inside the braces from splitting the macro's argument.
  // Two decimals on an automatic format do not change its code, yet the format no longer counts as
  // zero.
  EXPECT_FALSE((Format{K::Auto, 2, ""}).IsZero());
  EXPECT_FALSE((Format{K::Auto, 0, "0"}).IsZero());
  EXPECT_FALSE((Format{K::Number, 0, ""}).IsZero());
}

// Decimals are limited when the code is built: 20 gives fifteen zeros and -1 gives no point. A
// pattern replaces the code of custom and time kinds but is ignored for number and automatic ones.
TEST(Format, CodeOfEachKind) {
  struct Case {
    Format f;
    const char* code;
  } cases[] = {
      {{K::Auto, 0, ""}, ""},
      {{K::Auto, 3, "0.0"}, ""},
      {{K::Text, 0, ""}, ""},
      {{K::Number, 2, ""}, "#,##0.00"},
      {{K::Number, 0, ""}, "#,##0"},
      {{K::Number, -1, ""}, "#,##0"},
      {{K::Number, 20, ""}, "#,##0.000000000000000"},
      {{K::Number, 2, "0.0"}, "#,##0.00"},  // the pattern is ignored
      {{K::Percent, 0, ""}, "0%"},
      {{K::Percent, 1, ""}, "0.0%"},
      {{K::Scientific, 2, ""}, "0.00E+00"},
      {{K::Accounting, 2, ""}, R"(_("$"* #,##0.00_);_("$"* \(#,##0.00\);_("$"* "-"??_);_(@_))"},
      {{K::Accounting, 0, ""}, R"(_("$"* #,##0_);_("$"* \(#,##0\);_("$"* "-"??_);_(@_))"},
      {{K::Financial, 1, ""}, "#,##0.0;(#,##0.0)"},
      {{K::Currency, 2, ""}, R"("$"#,##0.00)"},
      {{K::Date, 0, ""}, "m/d/yyyy"},
      {{K::Date, 0, "d-mmm-yy"}, "d-mmm-yy"},
      {{K::Time, 0, ""}, "h:mm:ss am/pm"},
      {{K::Time, 0, "hh:mm"}, "hh:mm"},
      {{K::DateTime, 0, ""}, "m/d/yyyy h:mm:ss"},
      {{K::Duration, 0, ""}, "[h]:mm:ss"},
      {{K::Duration, 0, "[h]:mm:ss.000"}, "[h]:mm:ss.000"},
      {{K::Custom, 0, ""}, ""},
      {{K::Custom, 4, "0.0#"}, "0.0#"},
      {{K::Size, 1, ""}, R"([<1000]0" B";[<1000000]0.0," kB";0.0,," MB")"},
      {{K::Size, 0, ""}, R"([<1000]0" B";[<1000000]0," kB";0,," MB")"},
      {{static_cast<K>(99), 2, "0"}, ""},
  };
  for (const Case& c : cases) {
    // Kind 99 is labelled "auto" in this trace, since String falls back for unknown values.
    SCOPED_TRACE(std::string(String(c.f.Kind)) + " " + std::to_string(c.f.Decimals) + " " + c.f.Pattern);
    EXPECT_EQ(c.f.Code(), c.code);
  }
  EXPECT_EQ(SizeCode(2), R"([<1000]0" B";[<1000000]0.00," kB";0.00,," MB")");
}

// The places x shows are capped at 10 before delta is added, and the sum is then held within
// 0..15. So 1e-20 shows 20 places, counts as 10 and ends at 11, while 0.5 with delta 20 makes 21
// and ends at 15.
TEST(Format, WithDecimalsOnAutomaticCells) {
  struct Case {
    std::int64_t delta;
    double x;
    const char* pattern;
  } cases[] = {
      {1, 3.14, "0.000"},
      {-1, 2.5, "0"},
      {-1, 2, "0"},
      {1, 0, "0.0"},
      {1, 1e-20, "0.00000000000"},  // ten visible decimals plus one
      {1, 1e20, "0.0"},
      {-5, 1.25, "0"},
      {20, 0.5, "0.000000000000000"},
      {1, -0.125, "0.0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.delta) + " " + std::to_string(c.x));
    Format f = Format{}.WithDecimals(c.delta, c.x);
    EXPECT_EQ(f.Kind, K::Custom);
    // The places now live in the pattern, so the count must go back to 0.
    EXPECT_EQ(f.Decimals, 0);
    EXPECT_EQ(f.Pattern, c.pattern);
  }
}

// A stored count is clamped before the step: 20 counts as 15 and drops to 14, -4 counts as 0 and
// rises to 1. INT64_MAX added to 3 would overflow and must end at 15. A custom format changes its
// pattern and leaves Decimals at 4.
TEST(Format, WithDecimalsOnOtherKinds) {
  struct Case {
    Format f;
    std::int64_t delta;
    Format want;
  } cases[] = {
      {{K::Number, 2, ""}, 1, {K::Number, 3, ""}},
      {{K::Number, 2, ""}, -3, {K::Number, 0, ""}},
      {{K::Percent, 15, ""}, 1, {K::Percent, 15, ""}},
      {{K::Currency, 0, "x"}, 1, {K::Currency, 1, "x"}},  // kind and pattern stay
      {{K::Size, 1, ""}, -1, {K::Size, 0, ""}},
      {{K::Number, 20, ""}, -1, {K::Number, 14, ""}},  // one step down from what the code shows
      {{K::Number, -4, ""}, 1, {K::Number, 1, ""}},
      {{K::Number, 3, ""}, INT64_MAX, {K::Number, 15, ""}},
      {{K::Number, 3, ""}, INT64_MIN, {K::Number, 0, ""}},
      {{K::Text, 0, ""}, 1, {K::Text, 0, ""}},
      {{K::Date, 0, "d-mmm"}, 1, {K::Date, 0, "d-mmm"}},
      {{K::Duration, 0, ""}, -1, {K::Duration, 0, ""}},
      {{K::Custom, 4, "#,##0.00;(#,##0.00)"}, -1, {K::Custom, 4, "#,##0.0;(#,##0.0)"}},  // every section's places
      {{K::Custom, 4, "0"}, 2, {K::Custom, 4, "0.00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(String(c.f.Kind)) + " " + std::to_string(c.f.Decimals));
    // The 1.5 has no effect here, because x is read for automatic formats alone. Comparing whole
    // formats also catches a kind or pattern that changed by mistake.
    EXPECT_EQ(c.f.WithDecimals(c.delta, 1.5), c.want);
  }
}

}  // namespace
}  // namespace qel::value
