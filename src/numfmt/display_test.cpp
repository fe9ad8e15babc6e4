/*
 * Compares the text that SizeIn, AccountingIn and AdjustDecimals return with literal results, for
 * the canonical locale and a few others looked up by tag. The accounting cases spell out the full
 * string with its padding, so they pin the column width as well as the number. The decimal edits
 * take no locale and work on format codes alone.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "numfmt/code.h"

namespace qel::numfmt {
namespace {

// An unknown tag records a failure and falls back to the canonical locale, so the test runs on
// without following a null pointer.
const locale::Locale& row(const char* tag) {
  const locale::Locale* l = locale::Lookup(tag);
  EXPECT_NE(l, nullptr) << tag;
  return l ? *l : locale::Canonical();
}

// Units step by 1000 and end at EB, so -2048 is cut from 2.048 to 2 and 1e24 stays at 1000000 EB.
// NaN is not below 0 and so gets no sign.
TEST(SizeIn, Units) {
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    std::int64_t decimals;
    double x;
    const char* want;
  } cases[] = {
      {0, 0, "0 B"},           {0, 999, "999 B"},
      {2, 512.7, "512 B"},                           // bytes never show decimals
      {1, 1000, "1.0 kB"},     {1, 1599, "1.5 kB"},  // cut, not rounded
      {0, -2048, "-2 kB"},     {2, 1.1e6, "1.10 MB"},
      {0, 1e24, "1000000 EB"}, {0, 1e18, "1 EB"},
      {1, 999999, "999.9 kB"}, {0, -inf, "-\u221E B"},
      {3, inf, "\u221E B"},    {0, std::numeric_limits<double>::quiet_NaN(), "\u221E B"},
      {-4, 1500, "1 kB"},
  };
  for (const auto& c : cases) EXPECT_EQ(SizeIn(c.decimals, locale::Canonical(), c.x), c.want) << c.x;
  EXPECT_EQ(SizeIn(40, locale::Canonical(), 1500), SizeIn(15, locale::Canonical(), 1500));  // 15 at most
  EXPECT_EQ(SizeIn(1, row("de-DE"), 1500), "1,5 kB");
  EXPECT_EQ(SizeIn(0, row("fr-FR"), 1234), "1 kB");
  EXPECT_EQ(SizeIn(0, row("fr-FR"), 123456), "123 kB");  // no group marks
}

TEST(AccountingIn, CurrencyInFront) {
  const locale::Locale& en = locale::Canonical();
  // The body "1,234.50 " takes 9 columns and the symbol one, which leaves 2 of 12: one goes before
  // the symbol, the other between symbol and body.
  EXPECT_EQ(AccountingIn(2, 12, en, 1234.5), " $ 1,234.50 ");
  EXPECT_EQ(AccountingIn(2, 12, en, -1234.5), " $(1,234.50)");
  EXPECT_EQ(AccountingIn(2, 12, en, 0), " $      -   ");
  EXPECT_EQ(AccountingIn(2, 12, en, -0.001), " $      -   ");  // rounds to zero: no parentheses
  EXPECT_EQ(AccountingIn(0, 4, en, 5), " $5 ");
  EXPECT_EQ(AccountingIn(0, 3, en, 5), "$5 ");  // no room left: symbol and body touch
  EXPECT_EQ(AccountingIn(0, 2, en, 5), std::nullopt);
  EXPECT_EQ(AccountingIn(2, 10, en, 1234567.0), std::nullopt);
  EXPECT_EQ(AccountingIn(-3, 6, en, 2.5), " $  3 ");
  EXPECT_EQ(AccountingIn(2, 14, row("pt-BR"), 1234.5), " R$  1.234,50 ");
  // Widths count code points: CHF takes 3 and the body 10 of 14, leaving one space in front.
  // Counted in bytes, the three of the group mark would make this too wide.
  EXPECT_EQ(AccountingIn(2, 14, row("de-CH"), -1234.5), " CHF(1\u2019234.50)");
}

TEST(AccountingIn, CurrencyAfter) {
  const locale::Locale& de = row("de-DE");
  EXPECT_EQ(AccountingIn(2, 14, de, 1234.5), "   1.234,50 \u20AC ");
  EXPECT_EQ(AccountingIn(2, 14, de, -1234.5), " (1.234,50) \u20AC ");
  EXPECT_EQ(AccountingIn(2, 14, de, 0), "        -   \u20AC ");
  EXPECT_EQ(AccountingIn(2, 10, de, 1234.5), std::nullopt);
  // The 8 characters of the number, a space, the symbol and a closing space fill the 11 columns
  // exactly.
  EXPECT_EQ(AccountingIn(2, 11, de, 1234.5), "1.234,50 \u20AC ");
  EXPECT_EQ(AccountingIn(0, 10, row("sv-SE"), 1234), " 1\u00A0234 kr ");
  EXPECT_EQ(AccountingIn(1, 12, row("fr-FR"), 1234), "  1\u202F234,0 \u20AC ");
}

TEST(AdjustDecimals, Edits) {
  struct {
    const char* code;
    // The smallest 64-bit delta cannot be negated, so the edit first compares it with the negated
    // count of places and drops them all before it would need -delta.
    std::int64_t delta;
    const char* want;
  } cases[] = {
      {"0", 2, "0.00"},
      {"0.0%", 1, "0.00%"},
      {"0.00E+00", 1, "0.000E+00"},
      {"#,##0.00", -1, "#,##0.0"},
      {"#,##0.00", -2, "#,##0"},
      {"#,##0.00;(#,##0.00)", -5, "#,##0;(#,##0)"},
      {"#,##0.00;(#,##0.00)", 1, "#,##0.000;(#,##0.000)"},
      {"0.0#", -1, "0.0"},
      {"0", -1, "0"},
      {"0.00", 0, "0.00"},
      {"General", 1, "General"},
      {"@", 1, "@"},
      {"yyyy-mm-dd", 1, "yyyy-mm-dd"},
      {"0.00;[h]:mm", -1, "0.00;[h]:mm"},  // one time section keeps the whole code
      {"0\";\"0", 1, "0\";\"0.0"},         // a quoted ";" does not split
      {"0\\;0", 1, "0\\;0.0"},
      {"0.00\" 0\"", -1, "0.0\" 0\""},  // quoted digits are no placeholders
      {"#,##0.00 [$\u20AC-407]", 1, "#,##0.000 [$\u20AC-407]"},
      {"#,##0.00 [$\u20AC-407]", -2, "#,##0 [$\u20AC-407]"},
      {"[<1000]0\" B\";[<1000000]0.0,\" kB\"", 1, "[<1000]0.0\" B\";[<1000000]0.00,\" kB\""},
      {"0.", 1, "0.0"},
      {"_0*00", 1, "_0*00.0"},
      {"0;;", 1, "0.0;;"},
      {"0", 1000, "0.000000000000000"},
      {"0.00", std::numeric_limits<std::int64_t>::min(), "0"},
      {"0.0\u00e90", -2, "0.0"},  // removal counts code points
      {"", 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AdjustDecimals(c.code, c.delta), c.want) << c.code << " " << c.delta;
}

}  // namespace
}  // namespace qel::numfmt
