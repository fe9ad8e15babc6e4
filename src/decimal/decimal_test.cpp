/*
 * Checks decimal arithmetic, quantizing, text and double conversion, comparison and use from
 * several threads by feeding short texts through the library and comparing the text that comes
 * back. Results are mostly compared as text rather than as values, because equality ignores
 * trailing zeros and the sign of zero, while Text shows both. Operands are parsed by one helper,
 * and the arithmetic rows go through a shared checker that compares the complete set of raised
 * conditions as well as the result. The tests keep no state between them, so they can run in any
 * order.
 */
#include "decimal/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace qel::decimal {
namespace {

// Parses an operand that the test takes to be valid. A text that does not parse is recorded as a
// failure and a default Decimal is returned, so the caller carries on instead of reading an empty
// result.
Decimal D(std::string_view text) {
  auto d = Decimal::FromText(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d.value_or(Decimal{});
}

// --- Arithmetic in the default context (34 digits, half to even, ±100,000) ---

struct ArithCase {
  char op;
  const char* a;
  const char* b;
  const char* want;  // nullptr: the operation fails
  // Compared for equality, not as a subset: a condition raised beyond these fails the row just as
  // a missing one does.
  Conditions cond;   // every condition raised
};

// Every character other than +, - and * divides, so a mistyped operator in a table is not reported
// as such.
Outcome apply(char op, const Decimal& a, const Decimal& b, const Context& ctx, Conditions* raised) {
  switch (op) {
    case '+': return Add(a, b, ctx, raised);
    case '-': return Sub(a, b, ctx, raised);
    case '*': return Mul(a, b, ctx, raised);
    default: return Div(a, b, ctx, raised);
  }
}

// Runs one row. The ASSERTs return from this function only, so a failing row does not keep the
// caller's loop from checking the rows after it.
void checkArith(const ArithCase& c, const Context& ctx) {
  SCOPED_TRACE(std::string(c.a) + " " + c.op + " " + c.b);
  // Starts at zero so that the comparison below sees nothing but what this one operation raised.
  Conditions raised = 0;
  auto r = apply(c.op, D(c.a), D(c.b), ctx, &raised);
  EXPECT_EQ(raised, c.cond);
  if (c.want == nullptr) {
    // The streamed text is evaluated only when the assertion fails, which is when r does hold a
    // value to read.
    ASSERT_FALSE(r.has_value()) << r->Text();
    // The error carries the whole set too: an overflow, for instance, is Overflow together with
    // Inexact and Rounded.
    EXPECT_EQ(r.error(), c.cond);
  } else {
    ASSERT_TRUE(r.has_value()) << "conditions " << r.error();
    EXPECT_EQ(r->Text(), c.want);
  }
}

// Discarding a nonzero digit raises both; discarding only zeros raises Rounded alone.
constexpr Conditions IR = Inexact | Rounded;

TEST(DecimalArith, DefaultContext) {
  // The limits are tested from both sides. 1E-50000 times 1E-50000 is 1E-100000 and passes, while
  // 1E-50000 times 1E-50001 is 1E-100001, which is exact but one step too small, so Subnormal
  // comes without Underflow. Exact quotients start from the exponent of the dividend less that of
  // the divisor and go lower only when digits need it: 1.00 / 4 has ideal exponent -2 and gives
  // 0.25, 100 / 4 stays at 0 and gives 25, and 10 / 4 has to drop to -1 for 2.5.
  const ArithCase cases[] = {
      // Sums keep the smaller exponent; signed zeros follow IEEE.
      {'+', "0.1", "0.2", "0.3", 0},
      {'+', "0.10", "0.20", "0.30", 0},
      {'+', "1", "-1", "0", 0},
      {'+', "-0", "-0", "-0", 0},
      {'+', "0", "-0", "0", 0},
      {'-', "-0.1", "-0.1", "0.0", 0},
      {'-', "0.3", "0.1", "0.2", 0},
      {'+', "5", "0E-3", "5.000", 0},
      {'+', "0E+2", "7", "7", 0},
      {'+', "1234567890123456789012345678901234", "1", "1234567890123456789012345678901235", 0},
      // A carry into a 35th digit rounds away a zero: rounded but exact.
      {'+', "9999999999999999999999999999999999", "1", "1.000000000000000000000000000000000E+34", Rounded},
      // Ties go to the even digit.
      {'+', "1234567890123456789012345678901234", "0.5", "1234567890123456789012345678901234", IR},
      {'+', "1234567890123456789012345678901235", "0.5", "1234567890123456789012345678901236", IR},
      {'+', "1234567890123456789012345678901235", "0.5000000001", "1234567890123456789012345678901236", IR},
      {'+', "1234567890123456789012345678901234", "0.4999999999", "1234567890123456789012345678901234", IR},
      // An operand far below the precision only nudges the rounding.
      {'+', "1", "1E-50", "1.000000000000000000000000000000000", IR},
      {'-', "1", "1E-50", "1.000000000000000000000000000000000", IR},
      {'+', "1E+40", "1", "1.000000000000000000000000000000000E+40", IR},
      {'+', "1", "1E-999999", "1.000000000000000000000000000000000", IR},
      {'-', "1E+999999", "1", nullptr, Overflow | IR},
      {'+', "9E+100000", "9E+100000", nullptr, Overflow | IR},
      {'+', "0E+200000", "0E+200000", "0E+100000", Clamped},
      // Products.
      {'*', "2.50", "2", "5.00", 0},
      {'*', "1.1", "1.1", "1.21", 0},
      {'*', "-0", "5", "-0", 0},
      {'*', "-3", "-0.5", "1.5", 0},
      {'*', "1234567890123456789", "1234567890123456789", "1.524157875323883675019051998750191E+36", IR},
      {'*', "1234567890123456789012345678901234", "1234567890123456789012345678901234",
       "1.524157875323883675049535156256667E+66", IR},
      {'*', "1E+50000", "1E+50000", "1E+100000", 0},
      {'*', "1E+60000", "1E+60000", nullptr, Overflow | IR},
      {'*', "1E-50000", "1E-50000", "1E-100000", 0},
      {'*', "1E-50000", "1E-50001", nullptr, Subnormal},
      {'*', "1E-60000", "1E-60000", nullptr, Subnormal | Underflow | IR},
      // Quotients: exact ones at the ideal exponent, others rounded to 34 digits.
      {'/', "1", "3", "0.3333333333333333333333333333333333", IR},
      {'/', "2", "3", "0.6666666666666666666666666666666667", IR},
      {'/', "-1", "3", "-0.3333333333333333333333333333333333", IR},
      {'/', "1", "7", "0.1428571428571428571428571428571429", IR},
      {'/', "1", "4", "0.25", 0},
      {'/', "10", "4", "2.5", 0},
      {'/', "1.00", "4", "0.25", 0},
      {'/', "100", "4", "25", 0},
      {'/', "1E+3", "4", "2.5E+2", 0},
      {'/', "5", "100", "0.05", 0},
      {'/', "12", "2", "6", 0},
      {'/', "1", "1234567890123456789012345678901234", "8.100000072900000663390006036849059E-34", IR},
      {'/', "12345678901234567890123456789012345", "1", "1.234567890123456789012345678901234E+34", IR},
      {'/', "0", "5", "0", 0},
      {'/', "0", "-5", "-0", 0},
      {'/', "-0.0", "2", "-0.0", 0},
      {'/', "1", "0", nullptr, DivisionByZero},
      {'/', "-1", "-0", nullptr, DivisionByZero},
      {'/', "0", "0", nullptr, DivisionUndefined},
      {'/', "1E+100000", "1E-100000", nullptr, Overflow | IR},
      {'/', "1E-100000", "1E+100000", nullptr, Subnormal | Underflow | IR},
  };
  for (const auto& c : cases) checkArith(c, Context{});
}

TEST(DecimalArith, SmallPrecisionAndOtherRoundings) {
  Context p3{.Precision = 3};
  // Adding 0 leaves just the rounding to three digits: 1.245 and 1.255 are ties and go to the even
  // 1.24 and 1.26, while 1.2451 is past the tie and goes up. 999 * 1.001 is 999.999, whose
  // rounding carries into a new digit, so it becomes 1.00E+3 and not 1000.
  for (const auto& c : std::initializer_list<ArithCase>{
           {'+', "1.245", "0", "1.24", IR},
           {'+', "1.255", "0", "1.26", IR},
           {'+', "1.2451", "0", "1.25", IR},
           {'*', "999", "1.001", "1.00E+3", IR},
           {'/', "2", "3", "0.667", IR},
       }) {
    checkArith(c, p3);
  }
  // The rounding mode of the context applies to every operation, also to the nudge of a far operand.
  Context down{.Round = Rounding::Down};
  // The exact difference is fifty nines after the point; cutting it at 34 digits leaves 34 nines,
  // where half to even gives 1 with 33 zeros.
  checkArith({'-', "1", "1E-50", "0.9999999999999999999999999999999999", IR}, down);
  checkArith({'/', "2", "3", "0.6666666666666666666666666666666666", IR}, down);
  Context up{.Round = Rounding::Up};
  // Up moves the last of the 34 digits by one however small the discarded part is.
  checkArith({'+', "1", "1E-50", "1.000000000000000000000000000000001", IR}, up);
  // Up means away from zero, so a negative quotient grows in magnitude.
  checkArith({'/', "-1", "3", "-0.3333333333333333333333333333333334", IR}, up);
}

TEST(DecimalArith, TextRoundTripsSumExactly) {
  Context ctx;
  // With binary doubles this difference is about 5.6E-17; here it must be exactly zero.
  auto sum = Sub(*Add(D("0.1"), D("0.2"), ctx), D("0.3"), ctx);
  ASSERT_TRUE(sum);
  EXPECT_TRUE(sum->IsZero());
  EXPECT_EQ(sum->ToDouble(), 0.0);

  // FromDouble takes 0.1 as the decimal 0.1, not as the longer binary value behind it. Ten of them
  // therefore sum to 1.0, keeping the exponent -1, where adding the doubles themselves gives
  // 0.9999999999999999.
  Decimal tenth = *Decimal::FromDouble(0.1);
  Decimal total = Decimal::FromInt(0);
  for (int i = 0; i < 10; ++i) total = *Add(total, tenth, ctx);
  EXPECT_EQ(total.Text(), "1.0");
  EXPECT_EQ(total.ToDouble(), 1.0);

  auto third = Div(Decimal::FromInt(1), Decimal::FromInt(3), ctx);
  // 34 digits lie far closer to a third than neighbouring doubles lie to each other, so the
  // conversion finds the same double as the division.
  EXPECT_EQ(third->ToDouble(), 1.0 / 3);
  auto percent = Div(*Decimal::FromDouble(5), Decimal::FromInt(100), ctx);
  EXPECT_EQ(percent->ToDouble(), 0.05);
}

// --- Quantize ---

struct QuantCase {
  const char* x;
  // The exponent the result must have: -2 keeps two decimals, 0 gives an integer, 2 counts in
  // hundreds.
  int exp;
  Rounding mode;
  const char* want;  // nullptr: fails
  Conditions cond;
};

TEST(DecimalQuantize, Table) {
  using enum Rounding;
  // The result has to fit the precision at the requested exponent: 1 at -33 takes 34 digits and
  // passes, at -34 it would take 35 and is refused. Rounding comes before that check, so 34 nines
  // followed by .5 carry into a 35th digit and fail with the rounding conditions also raised,
  // while .4 rounds down and fits. In Up mode 2.000 stays 2, because the digits dropped are all
  // zeros.
  const QuantCase cases[] = {
      {"2.5", 0, HalfUp, "3", IR},
      {"-2.5", 0, HalfUp, "-3", IR},
      {"2.4999", 0, HalfUp, "2", IR},
      {"1.005", -2, HalfUp, "1.01", IR},
      {"-0.4", 0, HalfUp, "-0", IR},
      {"2.5", 0, HalfEven, "2", IR},
      {"3.5", 0, HalfEven, "4", IR},
      {"0.125", -2, HalfEven, "0.12", IR},
      {"0.125", -2, HalfUp, "0.13", IR},
      {"0.1", 0, Up, "1", IR},
      {"-0.1", 0, Up, "-1", IR},
      {"2.0000001", 0, Up, "3", IR},
      {"2.000", 0, Up, "2", Rounded},
      {"0.001", 0, Up, "1", IR},
      {"1E-30", 0, Up, "1", IR},
      {"-2.7", 0, Down, "-2", IR},
      {"2.99", -1, Down, "2.9", IR},
      {"-0.4", 0, Down, "-0", IR},
      {"1234.5", 2, HalfUp, "1.2E+3", IR},
      {"1250", 2, HalfUp, "1.3E+3", IR},
      {"1250", 2, HalfEven, "1.2E+3", IR},
      {"449", 3, HalfUp, "0E+3", IR},
      {"1.5", -3, HalfUp, "1.500", 0},
      {"0", -2, HalfUp, "0.00", 0},
      {"-0", 3, HalfUp, "-0E+3", 0},
      {"1", -33, HalfUp, "1.000000000000000000000000000000000", 0},
      {"1", -34, HalfUp, nullptr, InvalidOperation},
      {"1E+300", -2, HalfUp, nullptr, InvalidOperation},
      {"9999999999999999999999999999999999.5", 0, HalfUp, nullptr, IR | InvalidOperation},
      {"9999999999999999999999999999999999.4", 0, HalfUp, "9999999999999999999999999999999999", IR},
      {"5E+99999", 100000, HalfUp, "1E+100000", IR},
      {"1", 100001, HalfUp, nullptr, InvalidOperation},
      {"1", -100034, HalfUp, nullptr, InvalidOperation},
      {"1E-100010", -100020, HalfUp, nullptr, Subnormal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.x) + " to exponent " + std::to_string(c.exp));
    // Only the rounding mode varies; precision and exponent limits stay at their defaults.
    Context ctx{.Round = c.mode};
    Conditions raised = 0;
    auto r = Quantize(D(c.x), c.exp, ctx, &raised);
    EXPECT_EQ(raised, c.cond);
    if (c.want == nullptr) {
      EXPECT_FALSE(r.has_value());
    } else {
      // Unlike in checkArith, a failure here leaves the whole test, and the remaining rows are not
      // run.
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->Text(), c.want);
    }
  }
  // The adjusted exponent of the result is bounded too.
  Context small{.Precision = 3, .Round = Rounding::HalfUp, .Emax = 5};
  // Both coefficients fit three digits, so only the exponent limit decides: 99E+4 is 9.9E+5, right
  // at Emax, and 999E+4 is 9.99E+6, one above it.
  EXPECT_TRUE(Quantize(D("99E+4"), 4, small));
  EXPECT_EQ(Quantize(D("999E+4"), 4, small).error(), InvalidOperation);
}

// --- Text and doubles ---

TEST(DecimalText, ReadAndWrite) {
  // Plain notation is used down to 0.000001; one place further the text becomes 1E-7. Reading is
  // not bound to the 34 digits of the default context: 38 digits are kept as they stand. The last
  // row has 42, and fits because its four trailing zeros move into the exponent.
  const std::pair<const char*, const char*> cases[] = {
      {"123.45", "123.45"},
      {"-0.000001", "-0.000001"},
      {"0.0000001", "1E-7"},
      {"1e3", "1E+3"},
      {"1000", "1000"},
      {"0.00", "0.00"},
      {"0e5", "0E+5"},
      {"1.50E-10", "1.50E-10"},
      {"+5", "5"},
      {".5", "0.5"},
      {"5.", "5"},
      {"-0", "-0"},
      {"00012", "12"},
      {"1.5e+2", "1.5E+2"},
      {"12345678901234567890123456789012345678", "12345678901234567890123456789012345678"},
      {"0.000000000000000000000000000012345678901234567890123456789012345678",
       "1.2345678901234567890123456789012345678E-29"},
      {"123456789012345678901234567890123456780000", "1.2345678901234567890123456789012345678E+41"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(D(in).Text(), want) << in;

  // The last text has 40 digits and ends in 1, so it has no trailing zeros to move into the
  // exponent. Infinities and NaN are refused like any other word, and so are spaces around a
  // number.
  for (const char* bad : {"", "-", "+", ".", "1e", "1e+", "abc", "1.2.3", "inf", "nan", " 1", "1 ", "0x10", "--1",
                          "1e1000000000", "1234567890123456789012345678901234567891"}) {
    auto r = Decimal::FromText(bad);
    EXPECT_FALSE(r.has_value()) << bad;
    // EXPECT_FALSE does not stop the test, and error() may be read only when there is no value.
    if (!r) {
      EXPECT_EQ(r.error(), InvalidOperation);
    }
  }
}

TEST(DecimalText, FromDoubleUsesShortestText) {
  // 1e21 is written out in full, with exponent 0, while 1e50 keeps its exponent. The smallest and
  // largest finite doubles are here to cover both ends of the range.
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {-0.0, "-0"},
      {0.0, "0"},
      {1e21, "1000000000000000000000"},
      {1e50, "1E+50"},
      {2.5e-7, "2.5E-7"},
      {100, "100"},
      {5e-324, "5E-324"},
      {1.7976931348623157e308, "1.7976931348623157E+308"},
      {123456789012345680000.0, "123456789012345680000"},
      {-42, "-42"},
  };
  for (const auto& [v, want] : cases) {
    auto d = Decimal::FromDouble(v);
    ASSERT_TRUE(d) << want;
    EXPECT_EQ(d->Text(), want);
    // Every double survives the round trip, including the sign of zero.
    auto back = d->ToDouble();
    ASSERT_TRUE(back) << want;
    EXPECT_EQ(*back, v);
    // -0.0 compares equal to 0.0, so the line above would not notice a lost sign.
    EXPECT_EQ(std::signbit(*back), std::signbit(v));
  }
  EXPECT_EQ(Decimal::FromDouble(INFINITY).error(), InvalidOperation);
  EXPECT_EQ(Decimal::FromDouble(NAN).error(), InvalidOperation);
}

TEST(DecimalText, ToDouble) {
  // A magnitude beyond the largest double gives no value, whereas one too small for a double gives
  // zero and keeps its sign.
  EXPECT_EQ(D("1E+400").ToDouble(), std::nullopt);
  EXPECT_EQ(D("-1E+400").ToDouble(), std::nullopt);
  EXPECT_EQ(D("1E-400").ToDouble(), 0.0);
  EXPECT_TRUE(std::signbit(*D("-1E-400").ToDouble()));
  // Above 2^53 doubles are 2 apart, so odd integers fall exactly halfway. This one goes down to
  // ...992 and the next goes up to ...996, which shows that ties are not simply cut off.
  EXPECT_EQ(D("9007199254740993").ToDouble(), 9007199254740992.0);  // a tie, to even
  EXPECT_EQ(D("9007199254740995").ToDouble(), 9007199254740996.0);
  // 10^22 is the largest power of ten a double holds exactly; 10^23 has to be rounded, and must
  // land on the same double as the literal.
  EXPECT_EQ(D("1E+22").ToDouble(), 1e22);
  EXPECT_EQ(D("1E+23").ToDouble(), 1e23);
  EXPECT_EQ(D("-12.5E-3").ToDouble(), -0.0125);
  EXPECT_EQ(D("0.3333333333333333333333333333333333").ToDouble(), 1.0 / 3);
}

TEST(DecimalInt, FromInt) {
  EXPECT_EQ(Decimal::FromInt(0).Text(), "0");
  EXPECT_EQ(Decimal::FromInt(-17).Text(), "-17");
  EXPECT_EQ(Decimal::FromInt(INT64_MAX).Text(), "9223372036854775807");
  // The magnitude 2^63 does not fit a signed 64-bit integer, so this value breaks a conversion
  // that merely negates its argument.
  EXPECT_EQ(Decimal::FromInt(INT64_MIN).Text(), "-9223372036854775808");
}

// Order follows the numerical value, whatever the exponent: -1E+3 is below -999 although its
// coefficient is the smaller one.
TEST(DecimalCompare, NumericalOrder) {
  EXPECT_EQ(D("1.0"), D("1.00"));
  EXPECT_EQ(D("-0"), D("0"));
  EXPECT_EQ(D("1E+3"), D("1000"));
  EXPECT_EQ(D("0.001"), D("1E-3"));
  EXPECT_LT(D("-1"), D("0.5"));
  EXPECT_LT(D("-1"), D("-0"));
  EXPECT_GT(D("2"), D("1.999"));
  EXPECT_LT(D("-2"), D("-1.999"));
  EXPECT_LT(D("0.1"), D("1E+3"));
  EXPECT_LT(D("-1E+3"), D("-999"));
  // 38 digits each, differing by one in the last place, which a comparison by way of doubles would
  // miss.
  EXPECT_GT(D("12345678901234567890123456789012345678"), D("1.2345678901234567890123456789012345677E+37"));
  EXPECT_LT(D("9.9"), D("10"));
}

// Values share nothing: many threads computing at once must each get the single-thread answers.
TEST(DecimalThreads, ConcurrentUse) {
  std::vector<std::jthread> threads;
  // One slot for each thread, so the counters need no lock. They are ints because neighbouring
  // elements of a vector of bool may share a byte.
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([t, &bad] {
      Context ctx;
      Decimal tenth = *Decimal::FromDouble(0.1), big = D("1234567890123456789012345678901234");
      for (int i = 0; i < 2000; ++i) {
        Decimal s = Decimal::FromInt(0);
        for (int k = 0; k < 10; ++k) s = *Add(s, tenth, ctx);
        auto q = Div(Decimal::FromInt(t + 1), D("7"), ctx);
        auto p = Mul(big, big, ctx);
        auto r = Quantize(*q, -2, Context{.Round = Rounding::HalfUp});
        // Mismatches are counted here and reported after the join, giving one result for each
        // thread instead of up to 2000 messages.
        if (s.Text() != "1.0" || !q || !p || p->Text() != "1.524157875323883675049535156256667E+66" || !r) ++bad[t];
      }
    });
  }
  // Destroying a jthread joins it. This has to happen before the counters are read, and also
  // before they are destroyed, since bad is declared after threads and so goes first.
  threads.clear();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace qel::decimal
