#pragma once
// Number text that needs no format code, and the one decimal rounding the whole system shares.
//
// - The General format: how a number shows in a cell without an explicit format, and how it is squeezed into a
//   column of a given width.
// - Decimal rounding in three modes, used by the rounding functions of formulas and by the number layout of
//   format codes.
// - The clipping of typed number literals to 15 significant digits.
//
// All decimal rounding starts from a number's 15-digit decimal form (the binary value correctly rounded to 15
// significant digits, exact ties to even), never from its full binary expansion, so 2.675 rounds to 2.68 at two
// places; Round asked for a place past that form's digits rounds the number's shortest digits instead. Widths count
// Unicode code points. Every function is pure; a locale contributes only its decimal mark.

#include <optional>
#include <string>
#include <string_view>

#include "locale/locale.h"

namespace qel::numfmt {

// How a dropped part is rounded. Values other than these three behave as TowardZero.
enum class Rounding : int {
  HalfAwayFromZero = 0,  // a dropped part of one half or more raises the magnitude (ROUND)
  AwayFromZero = 1,      // any non-zero dropped part raises the magnitude (ROUNDUP)
  TowardZero = 2,        // the dropped part is discarded (ROUNDDOWN)
};

// --- Rounding --------------------------------------------------------------------------------------------------

// The digits of |x| rounded at `decimals` places (negative: tens, hundreds, ...).
struct FixedDigits {
  std::string Int;   // integer digits, no sign, no leading zeros; empty for zero
  std::string Frac;  // exactly max(decimals, 0) digits
};
// Zero, infinities and NaN give an empty Int and max(decimals, 0) zeros. Past the 15th significant digit the
// digits are zeros. The caller keeps `decimals` to a sensible range: Frac holds that many digits.
FixedDigits Fixed(int decimals, Rounding mode, double x);
// x rounded at `decimals` places through Fixed where the place is a digit of its 15-digit form, its last one
// included below 10^15, the double nearest that decimal; at a finer place the number's shortest digits are rounded
// instead, so a whole number of 16 or 17 digits keeps them, and at a finer whole place rounded up or down its exact
// digits, into the double on the rounding's side of them. Zero, infinite and NaN inputs give 0, and a result that rounds to zero is +0.
double Round(int decimals, Rounding mode, double x);
// CEILING (up) or FLOOR of x by factor on the numbers as they show: the 15-digit forms' exact decimal quotient made
// whole toward plus (up) or minus infinity, times the factor's form, as the nearest double. Nothing where that is
// not the answer: x or factor zero or not finite, x of 10^15 or more (its form has dropped whole units the double
// holds), or a factor whose last digit lies below the last digit of x's form (there the binary values decide).
std::optional<double> ShownMultiple(double x, double factor, bool up);
// The double nearest x's 15-digit form: x as it shows. Zero, infinities and NaN are themselves; past the largest
// double the form reads back as x.
double Fifteen(double x);
// The double nearest the decimal product of a whole number k and the decimal a factor shows (its 15-digit form),
// so that a multiple of 0.1, or of 0.1 * 3, is the double nearest its decimal, as a typed one is. Nothing where k
// has more than 15 significant digits or the product does: there the binary values decide. A zero k or factor
// gives +0, a product past the largest double an infinity of its sign.
std::optional<double> MultipleOf(double k, double factor);

// --- The General format ----------------------------------------------------------------------------------------

// x rounded to 15 significant digits, written plainly ("0.3", "123456789012346000", "0.000000001") or, from 1e21 up
// and below 1e-9, as the shortest mantissa with an exponent of at least two digits ("1E+21", "1.5E-10"). Zero
// (either sign) is "0"; NaN is "NaN", infinities "+Inf" and "-Inf".
std::string General(double x);
// General with the first "." replaced by the locale's decimal mark.
std::string GeneralIn(const locale::Locale& loc, double x);
// General text that fits `width` code points: first with fewer decimals, then in exponent form with as many
// mantissa decimals as fit (trailing zeros kept, "1.50E+08"), else `width` "#" marks. A width of zero or less
// gives the empty text. A fixed form that would read as zero for a non-zero x is never shown.
std::string GeneralFit(int width, double x);
// GeneralFit with the first "." replaced by the locale's decimal mark.
std::string GeneralFitIn(int width, const locale::Locale& loc, double x);

// --- Typed literals --------------------------------------------------------------------------------------------

// The text of a typed number literal with every significant digit after the 15th turned into "0"; leading zeros
// do not count and the exponent after "e" or "E" is kept as typed ("12345678901234567890" gives
// "12345678901234500000").
std::string Entered(std::string_view text);

}  // namespace qel::numfmt
