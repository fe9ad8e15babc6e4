// The math family over a small test book.

#include <gmp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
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

// The exact value of a double, and of rounding it at a power of ten or to a multiple of another double.
class Exact {
 public:
  explicit Exact(double x) {
    mpq_init(q_);
    mpq_set_d(q_, x);
  }
  Exact(const Exact&) = delete;
  Exact& operator=(const Exact&) = delete;
  ~Exact() { mpq_clear(q_); }
  int cmp(const Exact& o) const { return mpq_cmp(q_, o.q_); }
  // The number (not below 0) made a multiple of `unit` (above 0), down or up.
  void toMultiple(const Exact& unit, bool up) {
    mpq_t k;
    mpq_init(k);
    mpq_div(k, q_, unit.q_);
    mpz_t n;
    mpz_init(n);
    if (up) {
      mpz_cdiv_q(n, mpq_numref(k), mpq_denref(k));
    } else {
      mpz_fdiv_q(n, mpq_numref(k), mpq_denref(k));
    }
    mpq_set_z(k, n);
    mpq_mul(q_, k, unit.q_);
    mpz_clear(n);
    mpq_clear(k);
  }
  // 10^-places, exactly.
  static void tenTo(Exact& e, int places) {
    mpz_t t;
    mpz_init(t);
    mpz_ui_pow_ui(t, 10, static_cast<unsigned long>(std::abs(places)));
    mpq_set_z(e.q_, t);
    if (places > 0) mpq_inv(e.q_, e.q_);
    mpz_clear(t);
  }

 private:
  mpq_t q_;
};

// Rounding down is never above the number, rounding up never below it; at places past the 15-digit form (whole
// numbers beyond 10^15 at tens, hundreds, thousands, or their multiples) the result is also never past the exact
// rounding, and the double next to it on the other side already is. The shown cases are those a user meets: 2^60
// is ...846976, and its thousands are ...846000, which the nearest double below holds as ...845952.
TEST(Math, RoundingDownNeverPassesTheExactValue) {
  run({
      {"=MOD(ROUNDDOWN(2^60,-3),1000)", "952"},
      {"=MOD(TRUNC(2^60,-3),1000)", "952"},
      {"=MOD(FLOOR(2^60,1000),1000)", "952"},
      {"=MOD(ROUNDUP(2^60,-3),1000)", "232"},
      {"=MOD(CEILING(2^60,1000),1000)", "232"},
      {"=FLOOR(0.3,0.1)=0.3", "TRUE"},
      {"=FLOOR(0.3,0.1)<=0.3", "TRUE"},
      {"=FLOOR(0.75,0.1)=0.7", "TRUE"},
      {"=FLOOR(-0.3,-0.1)=-0.3", "TRUE"},
      {"=TRUNC(-(2^60),-3)=-ROUNDDOWN(2^60,-3)", "TRUE"},
  });
  {
    // Exactly: the multiple of 0.1 that 0.3 shows is 0.3 itself, not the product 3 × 0.1 one ulp above it.
    TestBook exact;
    EXPECT_EQ(exact.Eval("=FLOOR(0.3,0.1)").Num, 0.3);
    EXPECT_EQ(exact.Eval("=FLOOR(0.7,0.1)").Num, 0.7);
    EXPECT_EQ(exact.Eval("=ROUNDDOWN(2^60,-3)").Num, 1152921504606845952.0);
  }
  struct Call {
    const char* fn;  // a rounding at places, or (multiple) to a multiple of the second number
    bool up;
    bool multiple;
  };
  const Call calls[] = {{"ROUNDDOWN", false, false},
                        {"TRUNC", false, false},
                        {"ROUNDUP", true, false},
                        {"FLOOR", false, true},
                        {"CEILING", true, true}};
  std::mt19937_64 gen(20261230);
  TestBook b;
  int checked = 0;
  for (int i = 0; i < 3000; ++i) {
    // Magnitudes from 10^-3 to 10^20, either sign; places from -6 to 20; factors of whole or decimal steps.
    const double mag = std::pow(10.0, std::uniform_real_distribution<double>(-3, 20)(gen));
    const double x = (gen() & 1 ? -1 : 1) * std::nextafter(mag, gen() & 1 ? 0.0 : HUGE_VAL);
    const int places = static_cast<int>(gen() % 27) - 6;
    const double factors[] = {1000, 10, 1, 0.1, 0.05, 7, 0.3};
    const double factor = factors[gen() % 7] * (x < 0 ? -1 : 1);
    for (const Call& c : calls) {
      b.Set("A1", x);
      b.Set("A2", c.multiple ? factor : places);
      Value v = b.Eval(std::string("=") + c.fn + "(A1,A2)");
      ASSERT_EQ(v.Kind, value::KindNumber) << c.fn << "(" << x << "," << (c.multiple ? factor : places) << ")";
      const std::string what = std::string(c.fn) + "(" + std::to_string(x) + ", " +
                               std::to_string(c.multiple ? factor : places) + ") gave " + std::to_string(v.Num);
      // Magnitudes: the result against the number.
      const Exact ax(std::fabs(x)), ar(std::fabs(v.Num));
      if (c.up) {
        EXPECT_GE(ar.cmp(ax), 0) << what;
      } else {
        EXPECT_LE(ar.cmp(ax), 0) << what;
      }
      // Past the 15-digit form, or with a quotient from 10^14 (where none counts as whole) up to the whole numbers
      // a double holds one by one, the exact rounding.
      const int lead = static_cast<int>(std::floor(std::log10(std::fabs(x))));
      const double q = std::fabs(x / factor);
      const bool past = c.multiple ? q >= 1e15 && q < 0x1p52 : places <= 0 && places >= 14 - lead + 1;
      if (!past) continue;
      Exact want(std::fabs(x)), unit(std::fabs(factor));
      if (!c.multiple) Exact::tenTo(unit, places);
      want.toMultiple(unit, c.up);
      const Exact beyond(std::nextafter(std::fabs(v.Num), c.up ? 0.0 : HUGE_VAL));
      if (c.up) {
        EXPECT_GE(ar.cmp(want), 0) << what;
        EXPECT_LT(beyond.cmp(want), 0) << what;
      } else {
        EXPECT_LE(ar.cmp(want), 0) << what;
        EXPECT_GT(beyond.cmp(want), 0) << what;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 300);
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
