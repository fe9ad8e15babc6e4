/*
 * Checks the step between what a user types or sees in a locale and the canonical text that is
 * stored. Most tests walk a table of cases and compare texts exactly, so spacing, sign position
 * and zero padding count as well as the value. Canonicalize is tested towards the stored form and
 * Localize back to the shown one, and a round trip over the whole locale table ties the two
 * together. The last tests follow an entry through to its number and format, and check the format
 * codes written for a locale. Cases name a locale by tag, which loc turns into a pointer.
 */
#include <gtest/gtest.h>

#include <string>

#include "locale/locale.h"
#include "numfmt/serial.h"
#include "value/entry.h"
#include "value/format.h"

namespace qel::value {
namespace {

using K = FormatKind;

// A null tag yields the null pointer, which the functions under test take as the canonical locale.
// An unknown tag fails the expectation but does not stop the test: the case goes on with null and
// so runs as canonical, which may add a second, misleading mismatch.
const locale::Locale* loc(const char* tag) {
  if (tag == nullptr) return nullptr;
  const locale::Locale* l = locale::Lookup(tag);
  EXPECT_NE(l, nullptr) << tag;
  return l;
}

// Macros rather than constants, because only literals join with their neighbours at compile time,
// as in "CHF" NBSP "5". They also make these spaces visible in the tables.
#define NBSP "\u00A0"
#define NNBSP "\u202F"

// The order of attempts decides many cases: number, then numeric date, then month name. In de-DE
// "31.2.2024" becomes "31,2,2024", which is no number, then "2/31/2024", which is no date, so the
// typed text comes back.
TEST(Canonicalize, TurnsLocalFormsIntoCanonicalOnes) {
  struct Case {
    const char* tag;
    const char* in;
    // When nothing reads as a value this is the input itself, outer spaces included. A value
    // outside the canonical locale comes back trimmed: " 1,5 " gives "1.5".
    const char* want;
    bool value;
  } cases[] = {
      // The canonical locale only says whether the text reads as a value.
      {nullptr, " 1,234 ", " 1,234 ", true},
      {"en-US", "abc", "abc", false},
      {nullptr, "1.234,5", "1.234,5", false},
      // de-DE: "," decimal, "." group and date separator, euro after the number.
      {"de-DE", "1.234,5", "1,234.5", true},
      {"de-DE", " 1,5 ", "1.5", true},
      {"de-DE", "+5", "+5", true},
      {"de-DE", "1.234", "1,234", true},  // a number before a date
      {"de-DE", "1.234.567,25", "1,234,567.25", true},
      {"de-DE", "-1.234,50 €", "-$1,234.50", true},
      {"de-DE", "-1.234,50" NBSP "€", "-$1,234.50", true},
      {"de-DE", "12,5 %", "12.5%", true},
      {"de-DE", "1,5e3", "1.5e3", true},
      {"de-DE", "5.12", "12/5", true},  // bad grouping, so a day and a month
      {"de-DE", "5.1.2024", "1/5/2024", true},
      {"de-DE", "5.1.2024.", "1/5/2024", true},
      {"de-DE", "2024.03.05", "2024/03/05", true},
      {"de-DE", "5.1.2024 13:45:30,5", "1/5/2024 13:45:30.5", true},
      {"de-DE", "31.2.2024", "31.2.2024", false},
      {"de-DE", "5..2024", "5..2024", false},
      {"de-DE", "13:45", "13:45", true},
      {"de-DE", "5. Januar 2024", "5 January 2024", true},
      {"de-DE", "5. M\u00c4RZ 2024 8:00", "5 March 2024 8:00", true},
      {"de-DE", "Jan 5, 2024", "Jan 5, 2024", true},  // English month names read everywhere
      {"de-DE", "Hallo", "Hallo", false},
      {"de-DE", "", "", false},
      {"de-DE", "  ", "  ", false},
      {"de-DE", "€", "€", false},
      // de-CH: "." decimal, U+2019 group (the apostrophe too), "." dates, CHF before the number.
      {"de-CH", "1'234.5", "1,234.5", true},
      {"de-CH", "1\u2019234.5", "1,234.5", true},
      {"de-CH", "CHF 1'234.50", "$1,234.50", true},
      {"de-CH", "CHF" NBSP "5", "$5", true},
      {"de-CH", "5.1.2024", "1/5/2024", true},
      // fr-FR: U+202F group, so every kind of space groups; "/" dates; "." is no mark at all.
      {"fr-FR", "1 234,5", "1,234.5", true},
      {"fr-FR", "1" NBSP "234,5", "1,234.5", true},
      {"fr-FR", "1" NNBSP "234,5", "1,234.5", true},
      {"fr-FR", "1" NNBSP "234,50" NBSP "€", "$1,234.50", true},
      {"fr-FR", "12,5 %", "12.5%", true},
      {"fr-FR", "12,5" NNBSP "%", "12.5%", true},
      {"fr-FR", "1.5", "1.5", false},
      {"fr-FR", "25/12/2024", "12/25/2024", true},
      {"fr-FR", "5 janv. 2024", "5 Jan 2024", true},
      {"fr-FR", "5 mars 2024", "5 March 2024", true},
      // en-GB: day first.
      {"en-GB", "3/4", "4/3", true},
      {"en-GB", "25/12/24", "12/25/24", true},
      {"en-GB", "2024-03-05", "2024-03-05", true},
      {"en-GB", "\u00a35", "$5", true},
      {"en-GB", "5 Jan 2024", "5 Jan 2024", true},
      // Year first.
      {"zh-CN", "24/3/5", "3/5/24", true},
      {"sv-SE", "2024-03-05", "03/05/2024", true},
      {"sv-SE", "3-5", "3/5", true},
      {"sv-SE", "1 234,5 kr", "$1,234.5", true},
      {"sv-SE", "5 mars 2024", "5 March 2024", true},
      // pt-BR: a currency symbol of two characters before the number.
      {"pt-BR", "R$ 1.234,50", "$1,234.50", true},
      {"pt-BR", "-R$" NBSP "5", "-$5", true},
      {"pt-BR", "5/1/2024", "1/5/2024", true},
      // Genitive, stand-alone and upper-cased names.
      {"fi-FI", "5. tammikuuta 2024", "5 January 2024", true},
      {"pl-PL", "5 stycznia 2024", "5 January 2024", true},
      {"pl-PL", "5 stycze\u0144 2024", "5 January 2024", true},
      {"pl-PL", "5 sty 2024", "5 Jan 2024", true},
      {"ru-RU", "5 \u042f\u041d\u0412 2024", "5 Jan 2024", true},
  };
  for (const Case& c : cases) {
    // Names the case in any failure below. The test for null is needed because a std::string must
    // not be built from a null pointer.
    SCOPED_TRACE(std::string(c.tag ? c.tag : "null") + " " + c.in);
    Canonicalized got = Canonicalize(c.in, loc(c.tag));
    EXPECT_EQ(got.Text, c.want);
    EXPECT_EQ(got.IsValue, c.value);
  }
}

// Only numbers and numeric month-first dates change; for de-DE a time alone keeps its point, while
// the same fraction after a date gets a comma. In de-CH "1/5" must not be shown as "5.1", since
// Canonicalize tries numbers first and would read that back as five and a tenth. Year-first
// locales reorder without padding: "3/5/2024" becomes "2024-3-5" in sv-SE.
TEST(Localize, ShowsCanonicalEntriesInTheLocalesForm) {
  struct Case {
    const char* tag;
    const char* in;
    const char* want;
  } cases[] = {
      {nullptr, "1,234.5", "1,234.5"},
      {"en-US", "1/5/2024", "1/5/2024"},
      {"de-DE", "1,234.5", "1.234,5"},
      {"de-DE", " 1,234.5 ", "1.234,5"},
      {"de-DE", "-$1,234.50", "-1.234,50" NBSP "€"},
      {"de-DE", "12.5%", "12,5%"},
      {"de-DE", "1/5/2024", "5.1.2024"},
      {"de-DE", "1/5", "5.1"},
      {"de-DE", "1-5-24", "5.1.24"},
      {"de-DE", "1/5/2024 13:45:30.5", "5.1.2024 13:45:30,5"},
      {"de-DE", "2024-01-05", "2024-01-05"},
      {"de-DE", "13:45:30.5", "13:45:30.5"},
      {"de-DE", "Jan 5, 2024", "Jan 5, 2024"},
      {"de-DE", "Hallo", "Hallo"},
      {"de-CH", "1/5", "5/1"},  // its date separator is its decimal mark
      {"de-CH", "1/5/2024", "5.1.2024"},
      {"de-CH", "1,234.5", "1\u2019234.5"},
      {"de-CH", "$5", "CHF" NBSP "5"},
      {"fr-FR", "1,234.5", "1" NNBSP "234,5"},
      {"pt-BR", "-$1,234.50", "-R$" NBSP "1.234,50"},
      {"en-GB", "4/3", "3/4"},
      {"en-GB", "$5", "\u00a35"},
      {"sv-SE", "3/5/2024", "2024-3-5"},
      {"sv-SE", "3/5", "3-5"},
      {"ja-JP", "3/5/2024", "2024/3/5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag ? c.tag : "null") + " " + c.in);
    EXPECT_EQ(Localize(c.in, loc(c.tag)), c.want);
  }
}

// What the edit line shows must read back as the stored entry in every locale.
TEST(Localize, ReadsBackThroughCanonicalize) {
  // Entries must already be in the exact form Canonicalize writes, because the comparison is of
  // text, not of value. "1-5-2024" would not do: de-DE shows "5.1.2024", which reads back as
  // "1/5/2024".
  const char* entries[] = {"1,234.5",  "-$1,234.50",         "12.5%", "0.25", "1e3", "1/5/2024", "1/5",
                           "12/31/24", "1/5/2024 13:45:30.5"};
  // Walking the whole table means that a locale added to it is covered here without a new case.
  for (const locale::Locale& l : locale::Table()) {
    for (const char* e : entries) {
      SCOPED_TRACE(l.Tag + " " + e);
      std::string shown = Localize(e, &l);
      Canonicalized back = Canonicalize(shown, &l);
      EXPECT_TRUE(back.IsValue) << shown;
      EXPECT_EQ(back.Text, e) << shown;
    }
  }
}

TEST(ParseValueIn, ParsesTheLocalesForm) {
  auto p = ParseValueIn("12,5%", loc("de-DE"));
  // Stops the test here on an empty result, since the next lines dereference it.
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Num, 0.125);
  // Two decimals are expected although only one was typed.
  EXPECT_EQ(p->Format, (Format{K::Percent, 2, ""}));
  EXPECT_FALSE(ParseValueIn("12.5%", loc("de-DE")));  // bad grouping
  EXPECT_FALSE(ParseValueIn("Hallo", loc("de-DE")));
  EXPECT_EQ(ParseValueIn("12.5%", nullptr)->Num, 0.125);
  EXPECT_FALSE(ParseValueIn("12,5%", loc("en-US")));

  auto d = ParseValueIn("5.1.2024", loc("de-DE"));
  ASSERT_TRUE(d);
  // The arguments are year, month, day, so this fails if day and month are not swapped: the same
  // text read month first would be the first of May.
  EXPECT_EQ(d->Num, numfmt::DateSerial(2024, 1, 5));
  EXPECT_EQ(d->Format.Kind, K::Date);

  // The text passes through "$1,234.50" on its way to the parser, so the euro sign survives only
  // as the currency kind, not as a symbol in the format.
  auto f = ParseValueIn("1" NNBSP "234,50" NBSP "€", loc("fr-FR"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Num, 1234.5);
  EXPECT_EQ(f->Format, (Format{K::Currency, 2, ""}));
}

// A pattern wins over the locale's style for custom and time kinds, but not for currency. Number
// codes keep "," and "." even in de-DE, as only the currency symbol and the date and time layouts
// are local. The ja-JP case asks for 20 decimals and expects fewer zeros, so the limit applied by
// the number code must hold for currency too.
TEST(CodeIn, WritesFormatsInTheLocalesStyle) {
  struct Case {
    const char* tag;
    Format f;
    // Owns its text, unlike the other tables, because the accounting case computes its expectation
    // with Code() and a pointer into that temporary would dangle.
    std::string want;
  } cases[] = {
      {nullptr, {K::Currency, 2, ""}, "\"$\"#,##0.00"},
      {"en-US", {K::Date, 0, ""}, "m/d/yyyy"},
      {"de-DE", {K::Currency, 2, ""}, "#,##0.00\"" NBSP "€\""},
      {"de-DE", {K::Currency, 2, "0.0"}, "#,##0.00\"" NBSP "€\""},  // currency ignores a pattern
      {"pt-BR", {K::Currency, 2, ""}, "\"R$" NBSP "\"#,##0.00"},
      {"en-GB", {K::Currency, 0, ""}, "\"\u00a3\"#,##0"},
      {"ja-JP", {K::Currency, 20, ""}, "\"\u00a5\"#,##0.000000000000000"},
      {"ja-JP", {K::Date, 0, ""}, "yyyy/m/d"},
      {"ja-JP", {K::Date, 0, "d-mmm-yy"}, "d-mmm-yy"},
      {"en-GB", {K::DateTime, 0, ""}, "d/m/yyyy hh:mm:ss"},
      {"en-AU", {K::DateTime, 0, ""}, "d/m/yyyy h:mm:ss"},
      {"de-DE", {K::Time, 0, ""}, "hh:mm:ss"},
      {"de-DE", {K::Time, 0, "h:mm:ss"}, "h:mm:ss"},
      {"de-DE", {K::Duration, 0, ""}, "[h]:mm:ss"},
      {"de-DE", {K::Accounting, 2, ""}, Format{K::Accounting, 2, ""}.Code()},
      {"de-DE", {K::Number, 1, ""}, "#,##0.0"},
      {"de-DE", {K::Custom, 0, "0.000"}, "0.000"},
      {"de-DE", {K::Auto, 0, ""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag ? c.tag : "null") + " " + std::string(String(c.f.Kind)));
    EXPECT_EQ(c.f.CodeIn(loc(c.tag)), c.want);
  }
}

}  // namespace
}  // namespace qel::value
