#pragma once
// Exact decimal arithmetic for formulas that must not show the small errors of binary fractions: 0.1 + 0.2 - 0.3
// is exactly 0 here, and ten times 0.1 sums to exactly 1.
//
// A Decimal is a sign, a coefficient and an exponent: (-1)^sign × coefficient × 10^exponent. It is always finite
// (there are no infinities or NaNs: an operation that would make one fails instead) and may be a negative zero,
// which the operations treat as IEEE arithmetic does (-0 + -0 is -0, 0.1 - 0.1 is +0, -0 × 5 is -0), so that
// results agree with the floating-point computation of the same formula.
//
// Every arithmetic result is rounded to the Context's precision under its rounding mode. Because no result has more
// than 38 digits, the coefficient lives inline in 128 bits and a Decimal is a small trivially copyable value; GMP
// serves only for the wide intermediates of one operation (a product of two long coefficients, a scaled dividend,
// a wide alignment), held in locals. There is no shared mutable state, so any number of threads may compute at once.
//
// Failure is reported as a set of condition bits rather than a qel::Error: the caller declines and falls back to
// floating point, never shows a message, and may want to test for one condition (or see that a result is inexact)
// without building text on every failed step.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qel::decimal {

// How a result that cannot be held exactly is brought to a representable one.
enum class Rounding : std::uint8_t {
  HalfEven,  // to nearest; a tie goes to the even last digit
  HalfUp,    // to nearest; a tie goes away from zero
  Up,        // away from zero
  Down,      // toward zero (truncation)
};

// Conditions an operation raises, as bits. Inexact, Rounded and Clamped only inform; every other one is an error
// and makes the operation fail.
enum Condition : std::uint32_t {
  Inexact = 1u << 0,            // nonzero digits were discarded
  Rounded = 1u << 1,            // digits (possibly zeros) were discarded
  Clamped = 1u << 2,            // the exponent of a zero result was brought into range
  Subnormal = 1u << 3,          // a nonzero result's exact value is below 10^Emin
  Underflow = 1u << 4,          // subnormal and inexact
  Overflow = 1u << 5,           // the rounded result's adjusted exponent exceeds Emax
  DivisionByZero = 1u << 6,     // a nonzero number divided by zero
  DivisionUndefined = 1u << 7,  // zero divided by zero
  InvalidOperation = 1u << 8,   // text that is no number, or a quantize that cannot be done
};
using Conditions = std::uint32_t;
inline constexpr Conditions Errors =
    Subnormal | Underflow | Overflow | DivisionByZero | DivisionUndefined | InvalidOperation;

// The arithmetic environment. Context{} is 34 significant digits, half-to-even, adjusted exponents (the exponent of
// the leading digit) within -100,000 … 100,000. A Context is a plain value: copy it to change the rounding.
struct Context {
  int Precision = 34;  // significant digits of a result, 1 … 38
  Rounding Round = Rounding::HalfEven;
  int Emin = -100000;  // smallest adjusted exponent of a nonzero result
  int Emax = 100000;   // largest adjusted exponent of a result
};

class Decimal;
// The result of an operation, or the conditions it raised when one of them is an error.
using Outcome = std::expected<Decimal, Conditions>;

class Decimal {
 public:
  // Decimal{} is +0.
  Decimal() = default;

  // --- Making decimals (all exact) ---

  static Decimal FromInt(std::int64_t v);
  // Reads [+|-]digits[.digits][(e|E)[+|-]digits] (also "5." and ".5") exactly, without rounding: "0.10" keeps its
  // exponent -2. Fails with InvalidOperation for any other text, for more than 38 significant digits (trailing
  // zeros move into the exponent first) and for an exponent beyond ±999,999,999.
  static Outcome FromText(std::string_view text);
  // The number written by the fewest significant digits that read back as v: 0.1 becomes exactly 0.1, 1.0/3 becomes
  // 0.3333333333333333, 1.2345678901234568e20 becomes 123456789012345680000 (not the binary value's
  // 123456789012345683968), -0.0 becomes -0. Whole numbers of up to 38 digits get exponent 0, as from FromInt.
  // Fails with InvalidOperation for infinities and NaN.
  static Outcome FromDouble(double v);

  // --- Reading decimals ---

  // The scientific text: plain notation when the exponent is at most 0 and the adjusted exponent at least -6
  // ("123.45", "-0.000001", "0.00"), else one digit, an optional fraction and an exponent ("1E+3", "1.5E-7").
  // numtext::ParseDouble reads every such text.
  std::string Text() const;
  // The double nearest to the value (ties to even); a value too small for a double reads as a zero of its sign.
  // nullopt when the value lies beyond the largest double.
  std::optional<double> ToDouble() const;

  bool IsZero() const { return coef_ == 0; }

  // Numerical order: 1.0 and 1.00 are equivalent, so are -0 and 0.
  friend std::weak_ordering operator<=>(const Decimal& a, const Decimal& b);
  friend bool operator==(const Decimal& a, const Decimal& b) { return (a <=> b) == 0; }

 private:
  friend struct Access;
  unsigned __int128 coef_ = 0;  // below 10^38
  std::int32_t exp_ = 0;
  bool neg_ = false;
};

// --- Arithmetic ---
// Each gives the exact result rounded to ctx.Precision digits under ctx.Round, then checked against the exponent
// range. `raised`, when given, gains every condition raised, also on failure. An exact result keeps the ideal
// exponent of the operation (the smaller operand exponent for a sum, their sum for a product, their difference for
// a quotient, as close as the digits allow): 0.10 + 0.20 is 0.30, 2.50 × 2 is 5.00, 1 / 4 is 0.25.

Outcome Add(const Decimal& a, const Decimal& b, const Context& ctx, Conditions* raised = nullptr);
Outcome Sub(const Decimal& a, const Decimal& b, const Context& ctx, Conditions* raised = nullptr);
Outcome Mul(const Decimal& a, const Decimal& b, const Context& ctx, Conditions* raised = nullptr);
// A nonzero number over zero fails with DivisionByZero, zero over zero with DivisionUndefined. A quotient that does
// not terminate is rounded (1/3 is 0.3333…3 with 34 threes, Inexact).
Outcome Div(const Decimal& a, const Decimal& b, const Context& ctx, Conditions* raised = nullptr);

// x with exactly the exponent exp (so -exp decimal places; a positive exp rounds to tens, hundreds, …), rounded
// under ctx.Round. Fails with InvalidOperation when the result needs more than ctx.Precision digits (1e300 to two
// places), when its adjusted exponent would exceed Emax, or when exp lies outside Emin - Precision + 1 … Emax; a
// nonzero result below 10^Emin fails with Subnormal.
Outcome Quantize(const Decimal& x, int exp, const Context& ctx, Conditions* raised = nullptr);

}  // namespace qel::decimal
