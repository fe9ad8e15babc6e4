/*
 * Formulas are turned from canonical syntax into German and back, and parse errors are reworded to
 * match. The table cases run in both directions, so each pair also proves a round trip. The
 * message cases follow a user's path: local text is made canonical, parsed, and the resulting
 * error is restated with local separators. A null locale and en-US must leave formulas and
 * messages untouched.
 */
#include <gtest/gtest.h>

#include "formula/formula.h"
#include "formula/test_funcs.h"
#include "locale/locale.h"

namespace qel::formula {
namespace {

const locale::Locale* german() { return locale::Lookup("de-DE"); }

TEST(Translate, BothWays) {
  ASSERT_NE(german(), nullptr);
  ASSERT_EQ(german()->Decimal, ',');
  // Each pair is canonical first, German second. Within braces the comma becomes a backslash while
  // the row semicolon stays, and after the closing brace the argument separator applies again, as
  // in SUM({1,2},3). Commas in strings, quoted sheet names and bracketed column names are kept,
  // and so is the point after $B$2, which follows a reference and not a number.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"=ROUND(1.5, 1)", "=ROUND(1,5; 1)"},
      {"=SUM(A1:A3,2.5)", "=SUM(A1:A3;2,5)"},
      {"={1,2;3,4.5}", "={1\\2;3\\4,5}"},
      {"=IF(A1>0.5,B1,'x,y'!B1)", "=IF(A1>0,5;B1;'x,y'!B1)"},
      {"=1.5E+3*2", "=1,5E+3*2"},
      {"=Sales[[#Data],[Unit, Price]]", "=Sales[[#Data];[Unit, Price]]"},
      {"=.5+A1", "=,5+A1"},
      {"=WEK.TEST(A1,B1)", "=WEK.TEST(A1;B1)"},
      {"=CONCAT(\"a,b.c\",\"d;e\")", "=CONCAT(\"a,b.c\";\"d;e\")"},
      {"=SUM({1,2},3)", "=SUM({1\\2};3)"},
      {"=IF(x,{1,2},(3))", "=IF(x;{1\\2};(3))"},
      {"=nu.out_1[a,b]", "=nu.out_1[a,b]"},
      {"=$B$2.5", "=$B$2.5"},
      {"=1e5", "=1e5"},
      {"SUM(1,2)", "SUM(1;2)"},
  };
  for (const auto& [canon, local] : cases) {
    EXPECT_EQ(Localize(canon, german()), local) << canon;
    EXPECT_EQ(Delocalize(local, german()), canon) << local;
  }
  // An unterminated string is left alone from its opening quote on.
  EXPECT_EQ(Localize("=1.5&\"abc,1.5", german()), "=1,5&\"abc,1.5");
  EXPECT_EQ(Delocalize("=1,5&\"abc;1,5", german()), "=1.5&\"abc;1,5");
}

TEST(Translate, CanonicalLocalesChangeNothing) {
  const auto* us = locale::Lookup("en-US");
  for (const locale::Locale* loc : {static_cast<const locale::Locale*>(nullptr), us}) {
    EXPECT_TRUE(SameSyntax(loc));
    EXPECT_EQ(Localize("=SUM(1.5,2)", loc), "=SUM(1.5,2)");
    // The semicolon must survive here: with no syntax to translate, it is not taken for a local
    // separator.
    EXPECT_EQ(Delocalize("=SUM(1;2)", loc), "=SUM(1;2)");
    Error e = Parse("=SUM(1", testing::lookup()).error();
    EXPECT_EQ(LocalizeError(e, loc).Message(), e.Message());
  }
  EXPECT_FALSE(SameSyntax(german()));
}

TEST(Translate, Messages) {
  struct Case {
    std::string local;  // as the user typed it
    std::string msg;
  };
  const std::vector<Case> cases = {
      {"=SUM(1", "Expected ; or ) in SUM"},
      {"={1\\2", "Expected \\ ; or } in an array"},
      {"=ROUND(1)", "Wrong number of arguments to ROUND(number; digits)"},
      {"=LET(x; 1; y; 2)",
       "Wrong number of arguments to LET(name1; value_expression1; [name2; value_expression2; ...]; "
       "formula_expression)"},
      {"=1;2", "Unexpected ;"},
      {"=1,2,3", "Invalid number 1,2,3"},
      {"=1+\t2+3+4", "Unexpected '\\t'"},
      {"=FOO(1;2)", "Unknown function FOO"},
      {"=(1", "Missing )"},
  };
  for (const auto& c : cases) {
    std::string canonical = Delocalize(c.local, german());
    auto r = Parse(canonical, testing::lookup());
    ASSERT_FALSE(r) << c.local;
    Error local = LocalizeError(r.error(), german());
    EXPECT_EQ(local.Message(), c.msg) << c.local;
    auto pe = AsParseError(local);
    // Has to hold before pe is dereferenced below.
    ASSERT_TRUE(pe) << c.local;
    // Only the wording is localized: position and source still refer to the canonical text, so the
    // two keep matching each other.
    EXPECT_EQ(pe->Pos, AsParseError(r.error())->Pos);
    EXPECT_EQ(pe->src, canonical);
    EXPECT_EQ(LocalizeError(*AsParseError(r.error()), german()).Msg, c.msg);
  }
}

TEST(Translate, WrappedAndOtherErrors) {
  // The parse error is found inside the wrapper, and the prefix "cell A1: " comes through
  // unchanged.
  Error wrapped = Wrap(Parse("=SUM(1", testing::lookup()).error(), "cell {}: ", "A1");
  Error local = LocalizeError(wrapped, german());
  EXPECT_EQ(local.Message(), "cell A1: Expected ; or ) in SUM");
  Error other("disk full");
  EXPECT_EQ(LocalizeError(other, german()).Message(), "disk full");
  Error unchanged = Parse("=FOO(1)", testing::lookup()).error();
  EXPECT_EQ(LocalizeError(unchanged, german()).Message(), "Unknown function FOO");
}

}  // namespace
}  // namespace qel::formula
