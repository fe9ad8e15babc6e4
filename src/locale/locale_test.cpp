/*
 * Checks the locale package through its public header: the rows of the table, lookup by tag and
 * from POSIX values, the separator questions, month and day names, and the default locale. Many
 * tests fetch a row by tag with a small helper and compare its fields or answers with literal
 * values. Where identity matters they compare addresses, since rows and names records are shared
 * and not copied. The default locale is state that outlasts a single test, so the test that sets
 * it also clears it at its end.
 */
#include "locale/locale.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qel::locale {
namespace {

const Locale& row(std::string_view tag) {
  const Locale* l = Lookup(tag);
  EXPECT_NE(l, nullptr) << tag;
  return *l;
}

TEST(Table, HoldsTheRowsInOrderWithUniqueTagsAndNames) {
  auto t = Table();
  // An ASSERT, since front, back and t[0] below need a table that isn't empty.
  ASSERT_EQ(t.size(), 24u);
  EXPECT_EQ(t.front().Tag, "en-US");
  EXPECT_EQ(t.back().Tag, "zh-CN");
  EXPECT_EQ(&Canonical(), &t[0]);
  std::set<std::string> tags;
  for (const Locale& l : t) {
    SCOPED_TRACE(l.Tag);
    EXPECT_TRUE(tags.insert(l.Tag).second);
    EXPECT_NE(l.names, nullptr);  // every row's language is in the names table
    EXPECT_TRUE(l.Decimal == '.' || l.Decimal == ',');
  }
}

TEST(Table, RowsCarryTheirFields) {
  const Locale& ch = row("de-CH");
  EXPECT_EQ(ch.Name, "German (Switzerland)");
  EXPECT_EQ(ch.LCID, 0x0807);
  EXPECT_EQ(ch.Decimal, '.');
  EXPECT_EQ(ch.Group, "\u2019");
  EXPECT_EQ(ch.Order, DateOrder::DMY);
  EXPECT_EQ(ch.Currency, "CHF");
  EXPECT_FALSE(ch.After);
  EXPECT_TRUE(ch.Space);
  const Locale& ca = row("fr-CA");
  EXPECT_EQ(ca.Group, "\u00A0");
  EXPECT_EQ(ca.Order, DateOrder::YMD);
  EXPECT_EQ(ca.DateSep, '-');
  EXPECT_EQ(ca.Date, "yyyy-mm-dd");
  EXPECT_EQ(row("fr-FR").Group, "\u202F");
  EXPECT_EQ(row("ru-RU").Currency, "₽");
  EXPECT_EQ(row("tr-TR").Name, "Turkish (Türkiye)");
  // Addresses, not contents: both German rows must point at the single record kept for "de".
  EXPECT_EQ(&row("de-DE").Names(), &row("de-CH").Names());
  EXPECT_EQ(&row("en-GB").Names(), &EnglishNames());
}

TEST(DateOrder, String) {
  EXPECT_EQ(String(DateOrder::MDY), "MDY");
  EXPECT_EQ(String(DateOrder::DMY), "DMY");
  EXPECT_EQ(String(DateOrder::YMD), "YMD");
}

// The cases cover trimming, "_" read as "-", ignored case, the first row for a bare language, and
// null for a region the table lacks.
TEST(Lookup, FindsTagsAndLanguages) {
  struct Case {
    const char* in;
    const char* want;  // null: nothing found
  } cases[] = {
      {"en-US", "en-US"}, {" de_de ", "de-DE"}, {"FR", "fr-FR"},        {"en", "en-US"},    {"pt", "pt-BR"},
      {"de", "de-DE"},    {"PT-pt", "pt-PT"},   {"\tsv_SE\n", "sv-SE"}, {"zh-TW", nullptr}, {"en-NZ", nullptr},
      {"", nullptr},      {"   ", nullptr},     {"xx", nullptr},        {"-", nullptr},     {"en-", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Locale* l = Lookup(c.in);
    if (c.want == nullptr) {
      EXPECT_EQ(l, nullptr);
    } else {
      ASSERT_NE(l, nullptr);
      EXPECT_EQ(l->Tag, c.want);
    }
  }
}

// Neutral and unknown values both give an empty text. "C.UTF-8" shows that the codeset is cut
// before the comparison with "C".
TEST(FromPOSIX, TurnsPosixValuesIntoTags) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"de_DE.UTF-8", "de-DE"},
      {"sv_SE.UTF-8@euro", "sv-SE"},
      {"fr_FR@euro", "fr-FR"},
      {"en_GB", "en-GB"},
      {"ja", "ja-JP"},
      {"C", ""},
      {"POSIX", ""},
      {"C.UTF-8", ""},
      {"en_NZ.UTF-8", ""},
      {"", ""},
      {".UTF-8", ""},
      {"nonsense", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(FromPOSIX(c.in), c.want);
  }
}

TEST(Questions, EmptyReferenceMeansCanonical) {
  EXPECT_TRUE(IsCanonical(nullptr));
  EXPECT_TRUE(IsCanonical(&Canonical()));
  EXPECT_FALSE(IsCanonical(&row("en-GB")));
  EXPECT_EQ(&Or(nullptr), &Canonical());
  EXPECT_EQ(&Or(&row("fi-FI")), &row("fi-FI"));
}

// de-DE has a decimal comma, so ";" and "\" are expected where the canonical locale uses commas;
// de-CH writes a decimal point and keeps the commas, although its language is the same.
TEST(Questions, Separators) {
  EXPECT_EQ(ArgSep(nullptr), ',');
  EXPECT_EQ(ColSep(nullptr), ',');
  EXPECT_EQ(ArgSep(&row("de-DE")), ';');
  EXPECT_EQ(ColSep(&row("de-DE")), '\\');
  EXPECT_EQ(ArgSep(&row("de-CH")), ',');
  EXPECT_EQ(ColSep(&row("de-CH")), ',');
}

// Group matching is wider than the stored separator: fr-FR stores U+202F but also takes a plain
// space and U+00A0, and de-CH stores U+2019 but also takes an ASCII apostrophe. en-US takes just
// its comma among the characters tried.
TEST(Questions, IsGroup) {
  struct Case {
    const char* tag;
    char32_t cp;
    bool want;
  } cases[] = {
      {"fr-FR", U' ', true},   {"fr-FR", 0x00A0, true}, {"fr-FR", 0x202F, true}, {"fr-FR", U'.', false},
      {"sv-SE", U' ', true},   {"sv-SE", 0x202F, true}, {"de-CH", 0x2019, true}, {"de-CH", U'\'', true},
      {"de-CH", U' ', false},  {"en-US", U',', true},   {"en-US", U'.', false},  {"en-US", U' ', false},
      {"en-US", U'\'', false}, {"de-DE", U'.', true},   {"de-DE", U',', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(static_cast<unsigned>(c.cp)));
    EXPECT_EQ(row(c.tag).IsGroup(c.cp), c.want);
  }
}

// The Time of en-US is "h:mm:ss am/pm", yet the combined pattern is expected without the am/pm
// part.
TEST(Questions, DateTime) {
  EXPECT_EQ(row("en-US").DateTime(), "m/d/yyyy h:mm:ss");
  EXPECT_EQ(row("de-DE").DateTime(), "d.m.yyyy hh:mm:ss");
  EXPECT_EQ(row("en-CA").DateTime(), "yyyy-mm-dd h:mm:ss");
  EXPECT_EQ(row("ja-JP").DateTime(), "yyyy/m/d h:mm:ss");
}

// Month counts from 1, and true asks for the standalone form. English has an empty Alone list, yet
// Month(1, true) must still give January. The arrays count from 0: Days[0] is Sunday and Short[6]
// is July.
TEST(Names, Month) {
  const Names& pl = row("pl-PL").Names();
  EXPECT_EQ(pl.Month(1, true), "styczeń");
  EXPECT_EQ(pl.Month(1, false), "stycznia");
  EXPECT_EQ(EnglishNames().Month(1, true), "January");
  EXPECT_EQ(EnglishNames().Month(12, false), "December");
  EXPECT_EQ(row("ru-RU").Names().Month(5, true), "май");
  EXPECT_EQ(row("zh-CN").Names().Month(11, false), "十一月");
  EXPECT_EQ(row("ja-JP").Names().AM, "午前");
  EXPECT_EQ(row("zh-CN").Names().PM, "下午");
  EXPECT_EQ(row("de-DE").Names().Days[0], "Sonntag");
  EXPECT_EQ(row("cs-CZ").Names().Short[6], "čvc");
  EXPECT_TRUE(row("fr-FR").Names().AM.empty());
}

// The second argument is a pattern that the stderr of the dying process must match.
TEST(NamesDeathTest, MonthOutOfRangeIsAFault) {
  EXPECT_DEATH(EnglishNames().Month(0, false), "month");
  EXPECT_DEATH(EnglishNames().Month(13, true), "month");
}

TEST(Names, EmptyReferenceGivesEnglish) { EXPECT_EQ(&Or(nullptr).Names(), &EnglishNames()); }

TEST(DefaultLocale, StoresAndFeedsTheEffectiveLocale) {
  SetDefaultLocale(nullptr);
  EXPECT_EQ(DefaultLocale(), nullptr);
  EXPECT_EQ(&Effective(nullptr), &Canonical());
  const Locale* de = Lookup("de-DE");
  SetDefaultLocale(de);
  EXPECT_EQ(DefaultLocale(), de);
  EXPECT_EQ(&Effective(nullptr), de);
  EXPECT_EQ(&Effective(Lookup("fr-FR")), Lookup("fr-FR"));
  // Cleared so that tests run later in the same process start without a default.
  SetDefaultLocale(nullptr);
}

}  // namespace
}  // namespace qel::locale
