#pragma once
// The decimal arithmetic behind the exact-decimal mode, shared with streamed evaluation (which sums with a
// decimal accumulator when a handed-over call is a decimal one).

#include <cstdint>
#include <functional>
#include <utility>

#include "decimal/decimal.h"
#include "functions/eval.h"
#include "numfmt/general.h"

namespace qel::functions {

// A value and whether the decimal computation was done; not done means the caller computes with floats.
using DecResult = std::pair<Value, bool>;

// a op b for op one of "+", "-", "*", "/" in 34 digits, half to even; b = 0 under "/" is "#DIV/0!".
DecResult decArith(std::string_view op, double a, double b);
// x rounded at p places (already clamped to ±308) in mode m.
DecResult decRound(int p, numfmt::Rounding m, double x);
// The double nearest to d; not done beyond the range of doubles.
DecResult fromDec(const decimal::Decimal& d);

// A running decimal total or product. Once a step fails the accumulator is spent: ok stays false.
struct decAcc {
  decimal::Decimal d;
  decimal::Decimal x;  // the operand of the step being taken
  bool ok = true;

  void add(double v);
  void mul(double v);
  // mul of v, times times over.
  void mul(double v, std::int64_t times);
  void addDec(const decimal::Decimal& o);
  DecResult result() const;
};
decAcc newDecAcc(std::int64_t v);

// The exact-decimal forms of the functions that have one (their entries' `decimal`).
DecResult decSum(const CallArgs& args, Reader& r);
DecResult decAverage(const CallArgs& args, Reader& r);
DecResult decProduct(const CallArgs& args, Reader& r);
DecResult decSumIf(const CallArgs& args, Reader& r);
DecResult decSumIfs(const CallArgs& args, Reader& r);
DecResult decAverageIf(const CallArgs& args, Reader& r);
DecResult decAverageIfs(const CallArgs& args, Reader& r);
DecResult decSumProduct(const CallArgs& args, Reader& r);
// ROUND and its kin rounding in mode m.
std::function<DecResult(const CallArgs& args, Reader& r)> decRounder(numfmt::Rounding m);

// Which decimal operator a definition is: 2 for "+", "-", "*", "/", 1 for the percent, 0 for any other.
int decOpArity(const formula::Func* f);

}  // namespace qel::functions
