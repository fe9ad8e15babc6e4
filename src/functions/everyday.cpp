// The everyday family: aggregates, one-number functions, constants and IF, IFERROR, AND, OR, NOT.

#include <cmath>

#include "functions/args.h"
#include "functions/decimal_mode_internal.h"
#include "functions/registry.h"
#include "functions/resultfmt.h"

namespace qel::functions {

namespace {

// Only the chosen branch is evaluated, so an error in the other one never reaches the result:
// IF(TRUE, 1, 1/0) is 1. A condition that truth() cannot read ends the call with its error before
// either branch runs.
Value ifFn(const CallArgs& args, Reader& r) {
  Value c = r.eval1(args[0]);
  auto t = truth(c);
  if (!t) return t.error();
  if (*t) return r.eval(args[1]);
  // Without a third argument a false condition yields the logical FALSE, not a blank.
  if (args.size() < 3) return boolean(false);
  return r.eval(args[2]);
}

// The first argument is evaluated once and returned unchanged unless it is an error. The fallback
// is evaluated only when needed, and its result is not checked again, so an error in the fallback
// is what the caller gets.
Value ifError(const CallArgs& args, Reader& r) {
  Value v = r.eval(args[0]);
  if (v.Kind != value::KindError) return v;
  if (args.size() < 2) return Value{};
  return r.eval(args[1]);
}

Value notFn(const CallArgs& args, Reader& r) {
  auto t = truth(r.eval1(args[0]));
  if (!t) return t.error();
  return boolean(!*t);
}

// Whole numbers, and any quotient past 2^53, take the exact remainder: the dividend less the floored quotient times
// the divisor would lose the dividend's last digits (MOD(2^60, 10) is 6). Other fractions keep that form, so that
// MOD(1, 0.1) is 0 though 0.1 is a hair above a tenth.
Value mod(std::span<const double> x, Reader&) {
  const double a = x[0], d = x[1];
  // Both forms below need a finite quotient, so a zero divisor has to leave before the division.
  if (d == 0) return ErrDiv0;
  const double q = a / d;
  if ((a == std::trunc(a) && d == std::trunc(d)) || std::fabs(q) >= 0x1p53) {
    double m = std::fmod(a, d);
    // fmod takes the sign of the dividend, while MOD takes that of the divisor. For MOD(-7, 3)
    // fmod gives -1, and adding 3 gives 2. A zero remainder must stay as it is, or an exact
    // multiple would return the divisor itself.
    if (m != 0 && (m < 0) != (d < 0)) m += d;
    return num(m);
  }
  // Flooring, not truncating, gives the divisor's sign here: MOD(-0.5, 0.3) has a quotient near
  // -1.67, floored to -2, which leaves about 0.1.
  return num(a - std::floor(q) * d);
}

// With no numbers seen, a.min and a.max describe nothing, so MIN and MAX answer 0 instead.
Value extreme(const Agg& a, double v) { return a.nums == 0 ? num(0) : num(v); }

// AVERAGE: the sum over the count. The sum reaches a mean within range though it passes the largest double on the
// way (AVERAGE(1.7E+308, 1.7E+308)).
Value averageOf(const Agg& a) {
  // The divisor counts numbers alone, so a range holding nothing but text ends here and not in
  // 0/0.
  if (a.nums == 0) return ErrDiv0;
  return num(a.sum.Mean(static_cast<double>(a.nums)));
}

// The result's format comes from the branches: subspan(1) drops the condition, whose format has no
// bearing on the result. The size test comes first because subspan(1) on an empty span is
// undefined.
FormatHook ifFormat() {
  return [](std::span<const Node> args, const FormatOfNode& of) {
    return args.size() < 2 ? value::Format{} : inheritOf(args.subspan(1), of);
  };
}

}  // namespace

// Max = -1 marks an open-ended argument list. Designated initializers must follow the declaration
// order of the fields, so a new entry has to keep the sequence used here.
void registerEveryday(Family& f) {
  const std::string many = "value1, [value2, ...]";
  f.add({.Name = "SUM", .Args = many, .Desc = "Sum of numbers", .Min = 1, .Max = -1,
         .eval = aggregateFrom(SummingStart(), [](const Agg& a) { return num(a.sum.Total()); }), .format = inherit(),
         .streams = true, .decimal = decSum});
  f.add({.Name = "AVERAGE", .Args = many, .Desc = "Average of numbers, ignoring text", .Min = 1, .Max = -1,
         .eval = aggregateFrom(SummingStart(), averageOf), .format = inherit(), .streams = true, .decimal = decAverage});
  f.add({.Name = "COUNT", .Args = many, .Desc = "Count of numeric values, skipping errors", .Min = 1, .Max = -1,
         .eval = counter([](const Agg& a) { return num(static_cast<double>(a.nums)); }), .streams = true});
  // Errors are tallied apart from the other values, so both counts are added; COUNT above reads
  // nums alone.
  f.add({.Name = "COUNTA", .Args = many, .Desc = "Count of non-empty values, errors included", .Min = 1, .Max = -1,
         .eval = counter([](const Agg& a) { return num(static_cast<double>(a.count + a.errs)); }), .streams = true});
  f.add({.Name = "MIN", .Args = many, .Desc = "Smallest number", .Min = 1, .Max = -1,
         .eval = aggregateFrom(SummingStart(), [](const Agg& a) { return extreme(a, a.min); }), .format = inherit(),
         .streams = true});
  f.add({.Name = "MAX", .Args = many, .Desc = "Largest number", .Min = 1, .Max = -1,
         .eval = aggregateFrom(SummingStart(), [](const Agg& a) { return extreme(a, a.max); }), .format = inherit(),
         .streams = true});
  f.add({.Name = "ABS", .Args = "value", .Desc = "Absolute value", .Min = 1, .Max = 1,
         .eval = numeric(math1([](double x) { return std::fabs(x); })), .format = inherit()});
  // Floor moves toward negative infinity, so INT(-2.5) is -3, where truncation would give -2.
  f.add({.Name = "INT", .Args = "value", .Desc = "Round down to the nearest integer", .Min = 1, .Max = 1,
         .eval = numeric(math1([](double x) { return std::floor(x); })), .format = inherit()});
  f.add({.Name = "SQRT", .Args = "value", .Desc = "Square root", .Min = 1, .Max = 1,
         .eval = numeric(math1([](double x) { return std::sqrt(x); }))});
  // The format follows argument 0, the value, and not the places. Both evaluators receive the same
  // rounding mode; change them together, or halves would round differently in decimal mode.
  f.add({.Name = "ROUND", .Args = "value, [places]",
         .Desc = "Round to a number of decimal places, halves away from zero, on the digits a cell shows: "
                 "ROUND(1.5, 14) is 1.5",
         .Min = 1, .Max = 2, .eval = rounder(numfmt::Rounding::HalfAwayFromZero), .format = inheritFrom(0),
         .decimal = decRounder(numfmt::Rounding::HalfAwayFromZero)});
  f.add({.Name = "MOD", .Args = "dividend, divisor",
         .Desc = "Remainder, with the sign of the divisor: MOD(0.3, 0.1) is 0.1", .Min = 2, .Max = 2,
         .eval = numeric(mod)});
  f.add({.Name = "PI", .Desc = "The number pi", .Min = 0, .Max = 0, .eval = constant(num(3.141592653589793))});
  f.add({.Name = "TRUE", .Desc = "The logical value TRUE", .Min = 0, .Max = 0, .eval = constant(boolean(true))});
  f.add({.Name = "FALSE", .Desc = "The logical value FALSE", .Min = 0, .Max = 0, .eval = constant(boolean(false))});
  f.add({.Name = "NA", .Desc = "The #N/A error", .Min = 0, .Max = 0, .eval = constant(value::ErrNA)});
  f.add({.Name = "IF", .Args = "condition, value_if_true, [value_if_false]", .Desc = "Choose a value by a condition",
         .Min = 2, .Max = 3, .eval = ifFn, .format = ifFormat(), .arrays = ArrAware, .role = RoleIf});
  f.add({.Name = "IFERROR", .Args = "value, [value_if_error]",
         .Desc = "A fallback when a value is an error; blank without one", .Min = 1, .Max = 2, .eval = ifError,
         .arrays = ArrAware, .role = RoleIfError});
  // The test compares the count of true values with the count of all: AND(TRUE, FALSE, TRUE)
  // compares 2 with 3 and is FALSE.
  f.add({.Name = "AND", .Args = "logical1, [logical2, ...]", .Desc = "TRUE if all arguments are true", .Min = 1,
         .Max = -1, .eval = logical([](std::int64_t t, std::int64_t n) { return t == n; })});
  // One true value is enough, so the total goes unused.
  f.add({.Name = "OR", .Args = "logical1, [logical2, ...]", .Desc = "TRUE if any argument is true", .Min = 1,
         .Max = -1, .eval = logical([](std::int64_t t, std::int64_t) { return t > 0; })});
  f.add({.Name = "NOT", .Args = "logical", .Desc = "The opposite of a logical value", .Min = 1, .Max = 1,
         .eval = notFn});
}

}  // namespace qel::functions
