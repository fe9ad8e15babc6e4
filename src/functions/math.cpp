// The math family: PRODUCT, powers, rounding to places and to multiples, signs, exponentials and logarithms,
// integer division and random numbers. SUMIF, SUMIFS and SUMPRODUCT of this family live with the conditional
// functions (conditional.cpp); ROUND, INT, MOD, ABS, SQRT and PI with the everyday ones.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>

#include "functions/args.h"
#include "functions/decimal_mode_internal.h"
#include "functions/registry.h"
#include "functions/resultfmt.h"
#include "functions/stats_internal.h"
#include "numfmt/general.h"

namespace qel::functions {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// --- The random source -----------------------------------------------------------------------------------------

// One generator per thread, so that drawing needs no lock; each is seeded from the system's entropy (and the
// clock and its own address where that is unavailable), so runs never repeat.
std::uint64_t seed(const void* where) {
  auto s = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(where));
  try {
    std::random_device rd;
    s ^= (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  } catch (...) {  // no entropy source: the clock alone
  }
  return s;
}

// A random number from 0 up to (not including) 1: the low 53 bits of one draw, times 2^-53.
double unit() {
  thread_local std::mt19937_64 gen{seed(&gen)};
  return static_cast<double>(gen() & ((std::uint64_t{1} << 53) - 1)) * 0x1p-53;
}

Value randFn(const CallArgs&, Reader&) { return num(unit()); }

Value randBetween(std::span<const double> x, Reader&) {
  double lo = std::ceil(x[0]), hi = std::floor(x[1]);
  if (lo > hi) return value::ErrNum;
  double k = std::floor(unit() * (hi - lo + 1)) + lo;
  if (!std::isfinite(k)) return value::ErrNum;
  // A span too wide for a double's integers could round the draw up past hi.
  return num(std::min(k, hi));
}

// --- Numbers ---------------------------------------------------------------------------------------------------

// PRODUCT: the running product. Where it passed the largest double or fell to zero on the way, though the result
// lies within reach (PRODUCT(1E+200, 1E+200, 1E-200)), the factors are multiplied again as a fraction and a power
// of two kept apart; a zero factor gives 0 again.
Value product(const CallArgs& args, Reader& r) {
  static const Hook plain = aggregateFrom(SummingStart(), [](const Agg& a) {
    if (a.nums == 0) return num(0);
    return num(a.prod);
  });
  Value v = plain(args, r);
  if (v != value::ErrNum && !(v.Kind == value::KindNumber && v.Num == 0)) return v;
  double m = 1;
  std::int64_t e = 0;
  bool any = false;
  auto times = [&](double x) {
    int k = 0;
    m = std::frexp(m * x, &k);
    e += k;
  };
  auto err = eachNumTimes(args, r, [&](double x, std::int64_t n) {
    // x^n by squaring, the fraction kept near one.
    any = true;
    int k = 0;
    double b = std::frexp(x, &k);
    std::int64_t be = k;
    for (; n > 0; n >>= 1) {
      if (n & 1) {
        times(b);
        e += be;
      }
      b = std::frexp(b * b, &k);
      be = be * 2 + k;
    }
  });
  if (err) return *err;
  if (!any || m == 0) return num(0);
  if (e > 4096) return value::ErrNum;
  return num(std::ldexp(m, static_cast<int>(std::max<std::int64_t>(e, -4096))));
}

double sign(double x) { return x > 0 ? 1 : (x < 0 ? -1 : 0); }
double lnOf(double x) { return x > 0 ? std::log(x) : NaN; }
// The double closest to 1 / ln 10, so that LOG10 of a power of ten is exact.
double log10Of(double x) { return x > 0 ? std::log(x) * 0.4342944819032518 : NaN; }

Value logFn(const CallArgs& args, Reader& r) {
  auto x = numArg(args[0], r);
  if (!x) return x.error();
  auto base = optNum(args, 1, 10, r);
  if (!base) return base.error();
  if (*x <= 0 || *base <= 0) return value::ErrNum;
  if (*base == 1) return ErrDiv0;
  return num(std::log(*x) / std::log(*base));
}

Value quotient(std::span<const double> x, Reader&) {
  if (x[1] == 0) return ErrDiv0;
  return num(std::trunc(x[0] / x[1]));
}

// CEILING and FLOOR: round the quotient by the factor, so the direction follows the factor's sign. Where the
// factor's last digit is one the value shows, the two are taken as they show and the quotient is exact: a product
// that shows as ...732.52 is its own CEILING by 0.01, and 0.9 its own by 0.1 * 3. Elsewhere a quotient whose
// 15 digits show a whole number (0.3 / 0.1 is 2.9999999999999996) counts as that number; from 10^14 up its units
// lie at or past the 15th digit, where the quotient's own digits decide (a 16-digit whole number stays itself).
//
// The multiple is the double nearest the decimal product of the whole quotient and the factor's 15-digit form, so
// that a value already on the factor's grid comes back as itself (CEILING(9514.4, 0.1) is 9514.4, not
// 9514.400000000001, and CEILING(0.9, 0.1 * 3) is 0.9) and FLOOR(1.15 * 100, 1) is 115, as the number shows. Where
// that product has more than 15 digits (2^60 by thousands) the binary values decide: the rounded quotient and its
// product with the factor are each rounded once more by the arithmetic, so the multiple is checked exactly (fma
// gives the remainder and the product's error exactly), and FLOOR is never above its value nor above the exact
// multiple, CEILING never below either.
Hook toMultiple(bool up) {
  return [up](const CallArgs& args, Reader& r) -> Value {
    auto xa = numArg(args[0], r);
    if (!xa) return xa.error();
    auto fa = optNum(args, 1, 1, r);
    if (!fa) return fa.error();
    const double x = *xa, factor = *fa;
    if (factor == 0 || x == 0) return num(0);
    if (x > 0 && factor < 0) return value::ErrNum;
    if (auto shown = numfmt::ShownMultiple(x, factor, up)) {
      if (!std::isfinite(*shown)) return value::ErrNum;
      return num(*shown);
    }
    double q = x / factor;
    bool snapped = false;
    if (std::fabs(q) < 1e14) {
      double whole = std::round(q);
      double halfLast = 0.5 * std::pow(10.0, std::floor(std::log10(std::fabs(q))) - 14);
      if (std::fabs(q - whole) <= halfLast) {
        q = whole;
        snapped = true;
      }
    }
    double k = up ? std::ceil(q) : std::floor(q);
    if (!std::isfinite(k)) return value::ErrNum;
    // Whether k lies on the asked side of the exact quotient: the remainder's sign against the factor's.
    auto fits = [&](double m) {
      const double rest = std::fma(-m, factor, x);
      const double side = factor > 0 ? rest : -rest;
      return up ? side <= 0 : side >= 0;
    };
    if (!snapped && std::fabs(k) < 0x1p53) {
      const double step = up ? 1 : -1;
      if (!fits(k)) {
        k += step;
      } else if (fits(k - step)) {
        k -= step;
      }
    }
    if (k == 0) return num(0);
    // The result's own direction: down for FLOOR by a positive factor and CEILING by a negative one.
    const bool down = up == (factor < 0);
    // A factor that shows fewer digits than it holds (1/3 shows as 0.333333333333333) has a decimal multiple on the
    // wrong side of the number as it shows: three of it fall short of 1. There its binary value decides.
    if (auto p = numfmt::MultipleOf(k, factor)) {
      const double shown = numfmt::Fifteen(x);
      if (down ? *p <= shown : *p >= shown) return num(*p);
    }
    double p = k * factor;
    if (std::isfinite(p)) {
      const double err = std::fma(k, factor, -p);  // the exact product less p
      if (down ? err < 0 : err > 0) p = std::nextafter(p, down ? -HUGE_VAL : HUGE_VAL);
      p = down ? std::min(p, x) : std::max(p, x);
    }
    return num(p);
  };
}

}  // namespace

void registerMath(Family& f) {
  f.add({.Name = "PRODUCT",
         .Args = "factor1, [factor2, ...]",
         .Desc = "Product of numbers",
         .Min = 1,
         .Max = -1,
         .eval = product,
         .streams = true,
         .decimal = decProduct});
  f.add({.Name = "POWER",
         .Args = "base, exponent",
         .Desc = "A number raised to a power, odd roots of negatives included",
         .Min = 2,
         .Max = 2,
         .eval = numeric([](std::span<const double> x, Reader&) { return powerOf(x[0], x[1]); })});
  f.add({.Name = "ROUNDUP",
         .Args = "value, [places]",
         .Desc = "Round away from zero",
         .Min = 1,
         .Max = 2,
         .eval = rounder(numfmt::Rounding::AwayFromZero),
         .format = inheritFrom(0),
         .decimal = decRounder(numfmt::Rounding::AwayFromZero)});
  f.add({.Name = "ROUNDDOWN",
         .Args = "value, [places]",
         .Desc = "Round toward zero",
         .Min = 1,
         .Max = 2,
         .eval = rounder(numfmt::Rounding::TowardZero),
         .format = inheritFrom(0),
         .decimal = decRounder(numfmt::Rounding::TowardZero)});
  f.add({.Name = "TRUNC",
         .Args = "value, [places]",
         .Desc = "Drop decimals past a number of places",
         .Min = 1,
         .Max = 2,
         .eval = rounder(numfmt::Rounding::TowardZero),
         .format = inheritFrom(0),
         .decimal = decRounder(numfmt::Rounding::TowardZero)});
  f.add({.Name = "CEILING",
         .Args = "value, [factor]",
         .Desc = "Round up to a multiple of factor",
         .Min = 1,
         .Max = 2,
         .eval = toMultiple(true),
         .format = inheritFrom(0)});
  f.add({.Name = "FLOOR",
         .Args = "value, [factor]",
         .Desc = "Round down to a multiple of factor",
         .Min = 1,
         .Max = 2,
         .eval = toMultiple(false),
         .format = inheritFrom(0)});
  f.add({.Name = "SIGN",
         .Args = "value",
         .Desc = "1, 0 or -1 by the sign of a number",
         .Min = 1,
         .Max = 1,
         .eval = numeric(math1(sign))});
  f.add({.Name = "EXP",
         .Args = "exponent",
         .Desc = "e raised to a power",
         .Min = 1,
         .Max = 1,
         .eval = numeric(math1([](double x) { return std::exp(x); }))});
  f.add({.Name = "LN", .Args = "value", .Desc = "Natural logarithm", .Min = 1, .Max = 1, .eval = numeric(math1(lnOf))});
  f.add({.Name = "LOG",
         .Args = "value, [base]",
         .Desc = "Logarithm, base 10 by default",
         .Min = 1,
         .Max = 2,
         .eval = logFn});
  f.add({.Name = "LOG10",
         .Args = "value",
         .Desc = "Base-10 logarithm",
         .Min = 1,
         .Max = 1,
         .eval = numeric(math1(log10Of))});
  f.add({.Name = "QUOTIENT",
         .Args = "dividend, divisor",
         .Desc = "Integer part of a division",
         .Min = 2,
         .Max = 2,
         .eval = numeric(quotient)});
  f.add({.Name = "RAND",
         .Desc = "A random number from 0 up to 1, new on every change",
         .Min = 0,
         .Max = 0,
         .Volatile = true,
         .eval = randFn});
  f.add({.Name = "RANDBETWEEN",
         .Args = "low, high",
         .Desc = "A random integer between two values, new on every change",
         .Min = 2,
         .Max = 2,
         .Volatile = true,
         .eval = numeric(randBetween)});
}

}  // namespace qel::functions
