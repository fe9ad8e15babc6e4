// The finance family: the annuity functions PMT, PV, FV and NPER in closed form, RATE by Newton's method, and the
// cash-flow functions NPV and IRR (Newton's method with a bisection to fall back on). Money paid out is negative,
// money received positive.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>

#include "functions/args.h"
#include "functions/registry.h"
#include "functions/resultfmt.h"
#include "functions/stats_internal.h"

namespace qel::functions {

namespace {

// (1 + r)^n and (1 + r)^n - 1. The second through expm1 where it can, so that a rate too small to change 1 + r
// still grows the money instead of dividing by zero. Also 1 / (1 + r)^n and ((1 + r)^n - 1) / (1 + r)^n, which stay
// finite where the growth itself passes the largest double (a rate of 6,000% over 360 periods). The payment and
// the present value take these whenever the growth exceeds 1: a growth still finite can carry a value past the
// largest double on the way (1000 × 2^1020), where its inverse shrinks it instead.
struct Growth {
  double q;
  double qm1;
  double inv;
  double qm1q;
};
Growth grow(double r, double n) {
  if (r > -1) {
    double e = n * std::log1p(r);
    return {std::exp(e), std::expm1(e), std::exp(-e), -std::expm1(-e)};
  }
  // At -100% and below the growth alternates in sign and may pass the largest double or fall below the smallest:
  // 1 / q is then a power of its own, and 1 - 1 / q stays finite where (q - 1) / q is infinity over infinity.
  double q = std::pow(1 + r, n), inv = std::pow(1 + r, -n);
  return {q, q - 1, inv, 1 - inv};
}

// Five numbers in argument order (absent or omitted: 0), the timing (the fifth) made 0 or 1, then rule.
using Rule = Value (*)(const std::array<double, 5>& x);

Hook finance(Rule rule) {
  return [rule](const CallArgs& args, Reader& r) -> Value {
    std::array<double, 5> x{};
    for (std::size_t i = 0; i < x.size(); ++i) {
      auto v = optNum(args, i, 0, r);
      if (!v) return v.error();
      x[i] = *v;
    }
    x[4] = x[4] != 0 ? 1 : 0;
    return rule(x);
  };
}

Value pmt(const std::array<double, 5>& a) {
  auto [r, n, v, f, t] = a;
  if (n == 0) return value::ErrNum;
  if (r == 0) return num(-(f + v) / n);
  Growth g = grow(r, n);
  if (std::fabs(g.q) > 1) return num(-(f * g.inv + v) * r / (g.qm1q * (1 + r * t)));
  return num(-(f + v * g.q) * r / (g.qm1 * (1 + r * t)));
}

Value pv(const std::array<double, 5>& a) {
  auto [r, n, p, f, t] = a;
  if (r == 0) return num(-(f + p * n));
  Growth g = grow(r, n);
  if (std::fabs(g.q) > 1) return num(-(f * g.inv + (1 + r * t) * p * g.qm1q / r));
  return num(-(f + (1 + r * t) * p * g.qm1 / r) / g.q);
}

Value fv(const std::array<double, 5>& a) {
  auto [r, n, p, v, t] = a;
  if (r == 0) return num(-(v + p * n));
  Growth g = grow(r, n);
  return num(-(p * (g.qm1 / r) * (1 + r * t) + v * g.q));
}

Value nper(const std::array<double, 5>& a) {
  auto [r, p, v, f, t] = a;
  if (r == 0) {
    if (p == 0) return value::ErrNum;
    return num(-(v + f) / p);
  }
  double b = (1 + r * t) * p;
  // x is 1 + d. Near 1, ln x is taken from d: at a tiny rate x rounds to 1 and ln x to nothing. Far below 1, d is
  // near -1 and 1 + d keeps only the digits of d past its first ones, so x itself is taken.
  double d = -r * (f + v) / (b + v * r);
  double x = (b - f * r) / (b + v * r);
  if (!(x > 0) || r <= -1) return value::ErrNum;
  return num((std::fabs(d) < 0.5 ? std::log1p(d) : std::log(x)) / std::log1p(r));
}

// The rate at which the annuity's payments, present and future value balance. A step that has to be pulled back
// from -1 never counts as settling: a run of such steps creeps toward -1 without any root there.
Value rate(const CallArgs& args, Reader& r) {
  std::array<double, 6> a{};
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto v = optNum(args, i, i == 5 ? 0.1 : 0, r);
    if (!v) return v.error();
    a[i] = *v;
  }
  auto [n, p, v, f, t, guess] = a;
  t = t != 0 ? 1 : 0;
  if (n <= 0) return value::ErrNum;
  auto F = [&](double x) {
    if (std::fabs(x) < 1e-12) return p * n + v + f;
    Growth g = grow(x, n);
    return (1 + x * t) * p * g.qm1 / x + g.q * v + f;
  };
  double x = guess;
  for (int step = 0; step < 100; ++step) {
    double h = std::max(1.0, std::fabs(x)) * 1e-7;
    double s = (F(x + h) - F(x - h)) / (2 * h);
    if (s == 0 || std::isnan(s)) return value::ErrNum;
    double y = x - F(x) / s;
    bool pulled = y <= -1;
    if (pulled) y = (x - 1) * 0.5;
    if (!pulled && std::fabs(y - x) < 1e-12) return num(y);
    x = y;
  }
  return value::ErrNum;
}

// Σ c[i] / (1 + x)^(k + i).
double npv(std::span<const double> c, double k, double x) {
  double sum = 0;
  for (std::size_t i = 0; i < c.size(); ++i) sum += c[i] / std::pow(1 + x, k + static_cast<double>(i));
  return sum;
}

Value npvFn(const CallArgs& args, Reader& r) {
  auto x = numArg(args[0], r);
  if (!x) return x.error();
  auto c = numsIn(args, 1, args.size(), r);
  if (!c) return c.error();
  if (*x == -1) return ErrDiv0;
  return num(npv(*c, 1, *x));
}

// Both values on the same side of zero (a product test that cannot overflow).
bool sameSide(double a, double b) { return (a > 0 && b > 0) || (a < 0 && b < 0); }

Value irr(const CallArgs& args, Reader& r) {
  auto c = numsIn(args, 0, 1, r);
  if (!c) return c.error();
  auto guess = optNum(args, 1, 0.1, r);
  if (!guess) return guess.error();
  bool pos = std::any_of(c->begin(), c->end(), [](double x) { return x > 0; });
  bool neg = std::any_of(c->begin(), c->end(), [](double x) { return x < 0; });
  if (!pos || !neg) return value::ErrNum;
  auto N = [&](double x) { return npv(*c, 0, x); };
  double b = *guess;
  for (int step = 0; step < 50; ++step) {
    double d = 0;
    for (std::size_t i = 0; i < c->size(); ++i) {
      auto fi = static_cast<double>(i);
      d += -fi * (*c)[i] / std::pow(1 + b, fi + 1);
    }
    // A slope or a value past the largest double settles nothing: the step it gives stands still.
    double nb = N(b);
    if (d == 0 || !std::isfinite(d) || !std::isfinite(nb)) break;
    double next = b - nb / d;
    if (next <= -1 || !std::isfinite(next)) break;
    if (std::fabs(next - b) < 1e-12) return num(next);
    b = next;
  }
  double lo = -0.9999999, hi = 1;
  double nlo = N(lo), nhi = N(hi);
  while (sameSide(nlo, nhi) && hi < 1e6) {
    hi *= 2;
    nhi = N(hi);
  }
  // A present value that cannot be computed at an end (too many flows to discount near -1) shows no sign change.
  if (sameSide(nlo, nhi) || std::isnan(nlo) || std::isnan(nhi)) return value::ErrNum;
  for (int step = 0; step < 200; ++step) {
    double m = (lo + hi) / 2;
    double nm = N(m);
    if (!sameSide(nm, nlo)) {
      hi = m;
    } else {
      lo = m;
      nlo = nm;
    }
  }
  return num((lo + hi) / 2);
}

}  // namespace

void registerFinance(Family& f) {
  const FormatHook percent = returns(value::Format{value::FormatKind::Percent, 2, {}});
  f.add({.Name = "PMT",
         .Args = "rate, number_of_periods, present_value, [future_value], [end_or_beginning]",
         .Desc = "Payment per period of a loan or investment",
         .Min = 3,
         .Max = 5,
         .eval = finance(pmt)});
  f.add({.Name = "PV",
         .Args = "rate, number_of_periods, payment_amount, [future_value], [end_or_beginning]",
         .Desc = "Present value of a series of payments",
         .Min = 3,
         .Max = 5,
         .eval = finance(pv)});
  f.add({.Name = "FV",
         .Args = "rate, number_of_periods, payment_amount, [present_value], [end_or_beginning]",
         .Desc = "Future value of a series of payments",
         .Min = 3,
         .Max = 5,
         .eval = finance(fv)});
  f.add({.Name = "NPER",
         .Args = "rate, payment_amount, present_value, [future_value], [end_or_beginning]",
         .Desc = "Number of periods to pay off a loan or reach a value",
         .Min = 3,
         .Max = 5,
         .eval = finance(nper)});
  f.add({.Name = "RATE",
         .Args = "number_of_periods, payment_per_period, present_value, [future_value], [end_or_beginning], "
                 "[rate_guess]",
         .Desc = "Interest rate per period of an annuity",
         .Min = 3,
         .Max = 6,
         .eval = rate,
         .format = percent});
  f.add({.Name = "NPV",
         .Args = "discount, cashflow1, [cashflow2, ...]",
         .Desc = "Net present value of periodic cash flows",
         .Min = 2,
         .Max = -1,
         .eval = npvFn});
  f.add({.Name = "IRR",
         .Args = "cashflow_amounts, [rate_guess]",
         .Desc = "Internal rate of return of periodic cash flows",
         .Min = 1,
         .Max = 2,
         .eval = irr,
         .format = percent});
}

}  // namespace qel::functions
