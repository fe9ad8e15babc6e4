// The math family over a small test book.

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "functions/registry.h"
#include "functions/resultfmt.h"
#include "functions/tablecase_internal.h"
#include "functions/testbook.h"

namespace qel::functions {
namespace {

using tablecase::Case;
using tablecase::check;
using testing::TestBook;

// A1 2, A2 the text "3", B1:B2 the texts "a" and "b", C1 an error.
void run(const std::vector<Case>& cases) {
  TestBook b;
  b.Set("A1", 2);
  b.Set("A2", "3");
  b.Set("B1", "a");
  b.Set("B2", "b");
  b.Set("C1", "=1/0");
  check(b, cases);
}

TEST(Math, Power) {
  run({
      {"=POWER(0,0)", "1"},
      {"=POWER(0,-1)", "#DIV/0!"},
      {"=POWER(2,1024)", "#NUM!"},
      {"=POWER(-8,1/3)", "-2"},
      {"=(-8)^(1/3)", "-2"},
      {"=POWER(-8,2/3)", "#NUM!"},
      {"=POWER(-8,0.5)", "#NUM!"},
      {"=POWER(-8,0.4)", "#NUM!"},
      {"=POWER(-32,0.2)", "-2"},
      {"=POWER(-2,3)", "-8"},
      {"=POWER(A2,2)", "9"},  // one cell's text converts like a typed entry
      {"=POWER(B1,2)", "#VALUE!"},
      {"=POWER(C1,\"x\")", "#DIV/0!"},  // arguments in order
      {"=POWER(\"x\",C1)", "#VALUE!"},
  });
}

TEST(Math, RoundToPlaces) {
  run({
      {"=ROUNDUP(-3.14159,2)", "-3.15"},
      {"=ROUNDUP(3.001)", "4"},
      {"=ROUNDDOWN(-3.7)", "-3"},
      {"=TRUNC(2.675,2)", "2.67"},
      {"=TRUNC(-8.9)", "-8"},
      {"=ROUNDUP(1.234,1.9)", "1.3"},  // places truncated
      {"=ROUNDUP(1,2E9)", "#NUM!"},
      {"=ROUNDUP(1.5,400)", "1.5"},
      {"=ROUNDUP(5,-2)", "100"},
      {"=ROUNDDOWN(50,-2)", "0"},
      {"=ROUNDUP(C1)", "#DIV/0!"},
      {"=ROUNDUP(1,\"x\")", "#VALUE!"},
  });
}

// Whole numbers of 16 and 17 digits are exact in a double: rounding at a place past their 15th digit keeps them,
// and ROUNDUP and ROUNDDOWN at tens still go their way. The differences show what a 15-digit display hides.
TEST(Math, RoundPastFifteenDigits) {
  run({
      {"=TRUNC(2^60)-2^60", "0"},
      {"=INT(2^60)-2^60", "0"},
      {"=ROUND(9007199254740991,0)-9007199254740990", "1"},
      {"=ROUNDDOWN(9007199254740991,0)-9007199254740990", "1"},
      {"=ROUNDUP(9007199254740991,-1)-9007199254740990", "10"},
      {"=ROUNDDOWN(4503599627370497,-1)-4503599627370490", "0"},
      {"=ROUND(9007199254740991,-1)-9007199254740990", "0"},
      {"=ROUND(1234567890123456.5,0)-1234567890123456", "1"},
      {"=ROUNDDOWN(1234567890123456.5,0)-1234567890123456", "0"},
      {"=ROUND(1234567890123456.5,-1)-1234567890123450", "10"},
      {"=ROUND(-9007199254740991,0)+9007199254740990", "-1"},
      {"=ROUND(2^60,-3)-2^60", "0"},
      {"=ROUND(2^60,-4)-1152921504606850000", "0"},
      {"=ROUND(2^60,-6)-1152921504607000000", "0"},
      // Within the 15 digits the shown digits still decide.
      {"=ROUND(2.675,2)", "2.68"},
      {"=ROUND(0.1+0.2,15)=0.3", "TRUE"},
      {"=ROUNDUP(0.1,15)=0.1", "TRUE"},
      {"=ROUNDUP(123456789012345.67,-1)-123456789012340", "10"},
      {"=CEILING(9007199254740991,10)-9007199254740990", "10"},
      {"=CEILING(9007199254740991)-9007199254740990", "1"},
      {"=FLOOR(1234567890123456.5,1)-1234567890123456", "0"},
      {"=CEILING(1234567890123456.5,1)-1234567890123456", "1"},
      {"=FLOOR(10000000000000.5,1)", "10000000000000"},
      {"=CEILING(10000000000000.5,1)", "10000000000001"},
      {"=CEILING(0.1*3,0.1)", "0.3"},
  });
}

TEST(Math, RoundToMultiples) {
  run({
      {"=CEILING(2.1)", "3"},
      {"=CEILING(-2.1)", "-2"},
      {"=CEILING(-2.1,-1)", "-3"},
      {"=CEILING(2.1,-1)", "#NUM!"},
      {"=CEILING(5,0)", "0"},
      {"=CEILING(0,-1)", "0"},
      {"=CEILING(7,2)", "8"},
      {"=CEILING(0.3,0.1)", "0.3"},  // the quotient 2.9999999999999996 counts as 3
      {"=FLOOR(-2.1)", "-3"},
      {"=FLOOR(-2.1,-1)", "-2"},
      {"=FLOOR(7,2)", "6"},
      {"=FLOOR(0.7,0.1)", "0.7"},
      {"=FLOOR(2.5,)", "2"},
      {"=FLOOR(1E308,1E-308)", "#NUM!"},
      {"=CEILING(C1,NA())", "#DIV/0!"},
      {"=CEILING(1,NA())", "#N/A"},
  });
}

TEST(Math, Product) {
  run({
      {"=PRODUCT(B1:B2)", "0"},
      {"=PRODUCT(2,\"3\")", "6"},
      {"=PRODUCT(A1:A2)", "2"},  // the text in a cell of a range is skipped
      {"=PRODUCT(TRUE,5)", "5"},
      {"=PRODUCT({2,3},4)", "24"},
      {"=PRODUCT(A1:A2,C1)", "#DIV/0!"},
      {"=PRODUCT(2,\"x\")", "#VALUE!"},
      {"=PRODUCT(1E200,1E200)", "#NUM!"},
  });
}

TEST(Math, SignsExponentsLogarithms) {
  run({
      {"=SIGN(\"-5\")", "-1"},
      {"=SIGN(\"abc\")", "#VALUE!"},
      {"=SIGN(3)", "1"},
      {"=SIGN(-0)", "0"},
      {"=SIGN(C1)", "#DIV/0!"},
      {"=EXP(710)", "#NUM!"},
      {"=EXP(-1000)", "0"},
      {"=EXP(0)", "1"},
      {"=EXP(1)", "2.71828182845905"},
      {"=LN(0)", "#NUM!"},
      {"=LN(-1)", "#NUM!"},
      {"=LN(EXP(2))", "2"},
      {"=LOG(8,2)", "3"},
      {"=LOG(8,1)", "#DIV/0!"},
      {"=LOG(8,-2)", "#NUM!"},
      {"=LOG(1,0)", "#NUM!"},
      {"=LOG(1000)", "3"},
      {"=LOG(100,)", "2"},
      {"=LOG(0)", "#NUM!"},
      {"=LOG(C1,0)", "#DIV/0!"},
      {"=LOG10(0.001)", "-3"},
      {"=LOG10(1000)", "3"},
      {"=LOG10(0)", "#NUM!"},
  });
  // LOG10 of a power of ten is exact, not merely shown as whole.
  TestBook b;
  EXPECT_EQ(b.Eval("=LOG10(1000)").Num, 3.0);
}

TEST(Math, Quotient) {
  run({
      {"=QUOTIENT(7,2)", "3"},
      {"=QUOTIENT(-7,2)", "-3"},
      {"=QUOTIENT(1,0)", "#DIV/0!"},
      {"=QUOTIENT(1E308,1E-308)", "#NUM!"},
      {"=QUOTIENT(\"x\",0)", "#VALUE!"},
  });
}

TEST(Math, Random) {
  run({
      {"=RANDBETWEEN(2.5,2.7)", "#NUM!"},
      {"=RANDBETWEEN(5,1)", "#NUM!"},
      {"=RANDBETWEEN(3,3)", "3"},
      {"=RANDBETWEEN(-2.5,-2)", "-2"},
      {"=RANDBETWEEN(\"x\",1)", "#VALUE!"},
      {"=RANDBETWEEN(1,C1)", "#DIV/0!"},
      {"=RANDBETWEEN(-1E308,1E308)", "#NUM!"},
  });
  TestBook b;
  std::set<double> rands, between;
  for (int i = 0; i < 200; ++i) {
    Value u = b.Eval("=RAND()");
    ASSERT_EQ(u.Kind, value::KindNumber);
    EXPECT_GE(u.Num, 0);
    EXPECT_LT(u.Num, 1);
    rands.insert(u.Num);
    Value k = b.Eval("=RANDBETWEEN(1.2,3.8)");
    ASSERT_EQ(k.Kind, value::KindNumber);
    between.insert(k.Num);
  }
  EXPECT_GT(rands.size(), 190u);  // new on every evaluation
  EXPECT_EQ(between, (std::set<double>{2, 3}));
}

TEST(Math, FormatsAndVolatility) {
  auto parse = [](const char* text) { return *formula::Parse(text, FuncLookup()); };
  value::Format money{value::FormatKind::Currency, 2, {}};
  FormatOf of = [&](std::string_view, Addr) { return money; };
  for (const char* text : {"=ROUNDUP(A1,2)", "=ROUNDDOWN(A1)", "=TRUNC(A1)", "=CEILING(A1,5)", "=FLOOR(A1)"}) {
    EXPECT_EQ(InferFormat(parse(text), of).Kind, value::FormatKind::Currency) << text;
  }
  EXPECT_EQ(InferFormat(parse("=POWER(A1,2)"), of).Kind, value::FormatKind::Auto);
  EXPECT_TRUE(IsVolatile(parse("=1+RAND()")));
  EXPECT_TRUE(IsVolatile(parse("=RANDBETWEEN(1,6)")));
  EXPECT_FALSE(IsVolatile(parse("=ROUNDUP(1)")));
}

}  // namespace
}  // namespace qel::functions
