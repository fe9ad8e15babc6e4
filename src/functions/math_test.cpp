// The math family over a small test book.

#include <gmp.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "functions/decimal_mode.h"
#include "functions/registry.h"
#include "functions/resultfmt.h"
#include "functions/tablecase_internal.h"
#include "functions/testbook.h"

namespace qel::functions {
namespace {

using tablecase::Case;
using tablecase::check;
using testing::Show;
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

// Every digit a double needs to be told from its neighbours.
std::string allDigits(double x) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

// The result of a formula in both arithmetic modes: floats (through the compiled path too, where it applies) and
// exact decimals.
std::pair<Value, Value> evalModes(TestBook& b, const char* text) {
  Value plain = tablecase::evalBoth(b, text, "Z100");
  b.NewPass();
  auto tree = formula::Parse(text, FuncLookup());
  EXPECT_TRUE(tree) << text;
  if (!tree) return {plain, Value{}};
  return {plain, evalTop(Decimalize(*tree), b.reader(), formula::ParseAddr("Z100").value_or(Addr{}), true)};
}

// The rounding functions round the number as it shows, its 15-digit form, and hand back the double nearest that
// decimal answer: 0.57 * 100 is 56.99999999999999, which shows as 57 and truncates to 57; a multiple of 0.01 or 0.1
// is the double a typed decimal would be. Only whole places past those 15 digits (2^60 at thousands) take the exact
// digits, on the rounding's side of the exact value. Exact-decimal mode gives the same answers.
TEST(Math, RoundingTakesTheFifteenDigitForm) {
  const struct {
    const char* formula;
    double want;
  } cases[] = {
      {"=TRUNC(0.57*100)", 57},
      {"=INT(TRUNC(0.57*100))", 57},
      {"=TRUNC(0.29*100)", 29},
      {"=MATCH(TRUNC(0.29*100),{28,29,30},0)", 2},
      {"=ROUNDDOWN(4.35*100,0)", 435},
      {"=MOD(ROUNDDOWN(4.35*100,0),1)", 0},
      {"=ROUNDUP(0.1+0.2,1)", 0.3},
      {"=ROUNDUP(0.07*100,0)", 7},
      {"=ROUNDDOWN(1999.9999999999998,-3)", 2000},
      {"=TRUNC(94*16.97,3)", 1595.18},
      {"=FLOOR(1.15*100,1)", 115},
      {"=FLOOR(0.29*100,1)", 29},
      {"=CEILING(1.1*1.1,0.01)", 1.21},
      {"=CEILING(19.99,0.01)", 19.99},
      {"=FLOOR(1.1,0.1)", 1.1},
      {"=INT(FLOOR(1.1,0.1)*10)", 11},
      {"=FLOOR(-0.5,0.1)", -0.5},
      {"=FLOOR(2544.03,0.01)", 2544.03},
      {"=FLOOR(45000.83,0.05)", 45000.8},
      {"=CEILING(9514.4,0.1)", 9514.4},
      {"=CEILING(1,0.1)", 1},
      {"=FLOOR(0.3,0.1)", 0.3},
      {"=CEILING(-0.05,0.1)", 0},
      {"=ROUND(2.675,2)", 2.68},
      {"=ROUND(1.005,2)", 1.01},
      {"=ROUND(-2.5,0)", -3},
      {"=ROUNDDOWN(2^60,-3)", 1152921504606845952.0},
      {"=MOD(ROUNDDOWN(2^60,-3),1000)", 952},
      {"=MOD(ROUNDUP(2^60,-3),1000)", 232},
      {"=MOD(FLOOR(2^60,1000),1000)", 952},
      {"=MOD(CEILING(2^60,1000),1000)", 232},
      // A factor with more than 15 digits is taken as the double it is: 3 × (1/3) is 1.
      {"=CEILING(1,1/3)", 1},
      // The place at the 15-digit form's last digit keeps the form: ...732.52490234375 shows as ...732.52, and
      // ...891.53999996185302734375 as ...891.54.
      {"=ROUND(3095728.91*403075.39,2)", 1247812137732.52},
      {"=ROUNDUP(3095728.91*403075.39,2)", 1247812137732.52},
      {"=ROUNDDOWN(9060729.37*323442,2)", 2930620428891.54},
      {"=TRUNC(9060729.37*323442,2)", 2930620428891.54},
      {"=ROUND(9060729.37*323442,1)", 2930620428891.5},
      {"=CEILING(3095728.91*403075.39,0.01)", 1247812137732.52},
      {"=FLOOR(9060729.37*323442,0.01)", 2930620428891.54},
      {"=CEILING(9060729.37*323442,0.05)", 2930620428891.55},
      // A computed factor counts as the decimal it shows: 0.1 * 3 is 0.30000000000000004.
      {"=CEILING(0.9,0.1*3)", 0.9},
      {"=FLOOR(0.9,0.1*3)", 0.9},
      {"=CEILING(1,0.1+0.2)", 1.2},
      {"=FLOOR(-0.7,0.1*7)", -0.7},
      {"=CEILING(4.2,0.7/7)", 4.2},
  };
  TestBook b;
  for (const auto& c : cases) {
    const auto [plain, dec] = evalModes(b, c.formula);
    for (const auto& [v, mode] : {std::pair{plain, ""}, std::pair{dec, " in decimal mode"}}) {
      if (v.Kind != value::KindNumber) {
        ADD_FAILURE() << c.formula << mode << " gave " << Show(v);
        continue;
      }
      EXPECT_EQ(v.Num, c.want) << c.formula << mode << " gave " << allDigits(v.Num);
    }
  }
}

// The 15-digit form of x (finite) in units of 10^-4, which it must hold exactly: printf's %.14e is a correctly
// rounded conversion, with ties to even.
std::int64_t fifteenInTenThousandths(double x) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.14e", x);
  const std::string t(buf);
  const std::size_t e = t.find('e');
  std::string digits;
  for (char ch : t.substr(0, e)) {
    if (ch >= '0' && ch <= '9') digits += ch;
  }
  int shift = std::stoi(t.substr(e + 1)) - 14 + 4;  // the units' power of ten past the last digit
  for (; shift < 0; ++shift) {
    EXPECT_EQ(digits.back(), '0') << buf << " has digits below 10^-4";
    digits.pop_back();
  }
  digits.append(static_cast<std::size_t>(shift), '0');
  const std::int64_t n = std::stoll(digits);
  return x < 0 ? -n : n;
}

// The double nearest n × 10^-4, read by strtod (correctly rounded).
double fromTenThousandths(std::int64_t n) {
  const std::string t = std::to_string(n) + "e-4";
  return std::strtod(t.c_str(), nullptr);
}

// Whole divisions of exact decimals, toward minus and plus infinity.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return -floorDiv(-a, b); }

// The decimal exponent of x's 15-digit form (printf's %.14e rounds correctly).
int exponent15(double x) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.14e", x);
  return std::atoi(std::strchr(buf, 'e') + 1);
}

// Prices times quantities, both with two decimals and either sign, rounded at 0 to 3 places and to the multiples
// a price list uses, typed or computed (0.1 * 3 is 0.30000000000000004 and shows as 0.3), in both arithmetic
// modes: every result is the double nearest the decimal answer on the product's 15-digit form, worked out here in
// whole ten-thousandths. Prices reach 9,999,999.99 and quantities 999,999.99, so that a product of more than 15
// digits has a form whose last digit lies at tenths or hundredths, where ROUND at that place keeps the form
// (3095728.91 * 403075.39 is ...732.52490234375 and shows as ...732.52). A place or factor below the form's last
// digit takes the number's own digits, which the cases of RoundPastFifteenDigits hold; it is left out here.
TEST(Math, PricesTimesQuantitiesRoundAsTheyShow) {
  enum Kind { Half, Up, Down, Floor, Ceiling };
  struct Fn {
    const char* name;
    Kind kind;
  };
  const Fn places[] = {{"ROUND", Half}, {"ROUNDUP", Up}, {"ROUNDDOWN", Down}, {"TRUNC", Down}};
  const Fn multiples[] = {{"FLOOR", Floor}, {"CEILING", Ceiling}};
  // Factors as a formula writes them, each with the decimal it shows in ten-thousandths.
  const std::pair<const char*, std::int64_t> factors[] = {
      {"0.01", 100},   {"0.05", 500},   {"0.1", 1000},   {"0.2", 2000},     {"0.25", 2500},  {"1", 10000},
      {"5", 50000},    {"0.1*3", 3000}, {"0.1+0.2", 3000}, {"0.2*3", 6000}, {"0.1*7", 7000}, {"0.05*3", 1500},
      {"0.07*5", 3500}, {"1.1*3", 33000}, {"0.7/7", 1000}, {"0.01*3", 300}};
  struct Call {
    std::optional<formula::Node> tree[2];  // floats, decimals
    std::string text;
    Kind kind;
    std::int64_t unit;  // the place's or the factor's size in ten-thousandths (the factor's sign from A3)
    bool computed;      // a factor that is a product or quotient, not a typed decimal
  };
  std::vector<Call> calls;
  auto add = [&](std::string text, Kind kind, std::int64_t unit, bool computed) {
    auto tree = formula::Parse(text, FuncLookup());
    ASSERT_TRUE(tree) << text;
    calls.push_back({{*tree, Decimalize(*tree)}, text, kind, unit, computed});
  };
  for (const Fn& f : places) {
    for (int p = 0; p <= 3; ++p) {
      add(std::string("=") + f.name + "(A1*A2," + std::to_string(p) + ")", f.kind,
          std::int64_t{10000} / static_cast<std::int64_t>(std::pow(10, p)), false);
    }
  }
  TestBook b;
  for (const auto& [text, u] : factors) {
    ASSERT_EQ(fifteenInTenThousandths(b.Eval(std::string("=") + text).Num), u) << text;
    for (const Fn& f : multiples)
      add(std::string("=") + f.name + "(A1*A2,A3*(" + text + "))", f.kind, u,
          std::string_view(text).find_first_of("*+/") != std::string_view::npos);
  }
  std::mt19937_64 gen(20261231);
  // Cents of from `least` to `most` digits, so that small prices and quantities are met as often as large ones.
  auto cents = [&gen](int least, int most) {
    const auto digits = static_cast<int>(gen() % static_cast<std::uint64_t>(most - least + 1)) + least;
    return static_cast<std::int64_t>(gen() % static_cast<std::uint64_t>(std::pow(10, digits)));
  };
  // The size of the last digit of a 15-digit form, in ten-thousandths (1 where it lies further down).
  auto lastUnit = [](double x) {
    std::int64_t u = 1;
    for (int e = exponent15(x) - 14 + 4; e > 0; --e) u *= 10;
    return u;
  };
  std::int64_t checked = 0, lastDigit = 0, computed = 0;
  for (int i = 0; i < 3000; ++i) {
    // Every third pair is large, its product of 16 or 17 digits.
    const bool large = i % 3 == 0;
    const std::int64_t ac = (gen() & 1 ? -1 : 1) * cents(large ? 9 : 1, 9), bc = cents(large ? 8 : 1, 8);
    const double a = static_cast<double>(ac) / 100, q = static_cast<double>(bc) / 100;
    // A negative product takes a factor of either sign; a positive one only a positive factor.
    const int sign = ac < 0 && (gen() & 1) ? -1 : 1;
    b.Set("A1", a);
    b.Set("A2", q);
    b.Set("A3", sign);
    // The product each mode computes: the float product, or in decimal mode the exact one, kept as the double
    // nearest it. Below 10^15 ten-thousandths both have at most 15 digits, and their form is the exact product;
    // above, each shows its own 15 digits (6903464.75 × 283708.54 is ...163.965 exactly, the float ...163.9648).
    const double products[2] = {a * q, fromTenThousandths(ac * bc)};
    for (int mode = 0; mode < 2; ++mode) {
      const std::int64_t d = fifteenInTenThousandths(products[mode]);
      if (ac * bc < 1000000000000000 && ac * bc > -1000000000000000) {
        ASSERT_EQ(d, ac * bc) << a << " × " << q;
      }
      const std::int64_t last = lastUnit(products[mode]);
      for (const Call& c : calls) {
        const std::int64_t u = c.unit;
        if (d == 0 || u % last != 0) continue;
        std::int64_t want = 0;
        const std::int64_t mag = d < 0 ? -d : d;
        switch (c.kind) {
          case Half:
            want = (mag + u / 2) / u * u;
            break;
          case Up:
            want = (mag + u - 1) / u * u;
            break;
          case Down:
            want = mag / u * u;
            break;
          case Floor:
            want = floorDiv(d, sign * u) * sign * u;
            break;
          case Ceiling:
            want = ceilDiv(d, sign * u) * sign * u;
            break;
        }
        if (c.kind != Floor && c.kind != Ceiling && d < 0) want = -want;
        ++checked;
        lastDigit += u == last ? 1 : 0;
        computed += c.computed ? 1 : 0;
        b.NewPass();
        Value v = evalTop(*c.tree[mode], b.reader(), Addr{}, true);
        ASSERT_EQ(v.Kind, value::KindNumber) << c.text << " of " << a << ", " << q << ": " << Show(v);
        EXPECT_EQ(v.Num, fromTenThousandths(want)) << c.text << " with A1 " << a << ", A2 " << q << ", A3 " << sign
                                                   << (mode ? " in decimal mode" : "") << " gave "
                                                   << allDigits(v.Num);
      }
    }
  }
  RecordProperty("comparisons", std::to_string(checked));
  RecordProperty("at_the_last_digit", std::to_string(lastDigit));
  RecordProperty("computed_factors", std::to_string(computed));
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
  // The number (not below 0) made a multiple of `unit` (above 0), down or up; the whole quotient is returned.
  double toMultiple(const Exact& unit, bool up) {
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
    const double whole = mpz_get_d(n);
    mpz_clear(n);
    mpq_clear(k);
    return whole;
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

// The significant digits of the product of a whole k (below 2^53) and the shortest decimal digits of f.
int productDigits(double k, double f) {
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(f), std::chars_format::scientific);
  std::string digits;
  for (const char* p = buf; p < res.ptr && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') digits += *p;
  }
  unsigned __int128 n = static_cast<unsigned __int128>(static_cast<std::uint64_t>(std::fabs(k))) * std::stoull(digits);
  if (n == 0) return 0;
  for (; n % 10 == 0; n /= 10) {
  }
  int count = 0;
  for (; n > 0; n /= 10) ++count;
  return count;
}

// Where the exact digits are taken (whole places past the 15-digit form: numbers beyond 10^15 at tens, hundreds,
// thousands, or multiples with more than 15 digits) rounding down is never above the number, rounding up never
// below it, the result is never past the exact rounding, and the double next to it on the other side already is.
// Elsewhere the 15-digit form decides, which may lie on the other side of the number (434.99999999999994 rounds
// down to 435). The shown cases are those a user meets: 2^60 is ...846976, and its thousands are ...846000, which
// the nearest double below holds as ...845952.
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
      // Whole places past the 15-digit form, or a quotient from 10^15 (where none counts as whole) up to the whole
      // numbers a double holds one by one whose multiple has more than 15 digits.
      const double q = std::fabs(x / factor);
      Exact want(std::fabs(x)), unit(std::fabs(factor));
      if (!c.multiple) Exact::tenTo(unit, places);
      const double k = want.toMultiple(unit, c.up);
      const bool past = c.multiple ? q >= 1e15 && q < 0x1p52 && productDigits(k, factor) > 15
                                   : places <= 0 && places > 14 - exponent15(x);
      if (!past) continue;
      // Magnitudes: the result against the number, and against the exact rounding.
      const Exact ax(std::fabs(x)), ar(std::fabs(v.Num));
      if (c.up) {
        EXPECT_GE(ar.cmp(ax), 0) << what;
      } else {
        EXPECT_LE(ar.cmp(ax), 0) << what;
      }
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
