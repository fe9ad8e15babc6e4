#pragma once
// The exact-decimal mode: a workbook may ask that the arithmetic of its formulas be done in decimal, so that
// 0.1 + 0.2 is exactly the number 0.3 is and a column of prices sums without the errors of binary fractions.
// Cells keep 64-bit floats; only the computation changes.
//
// The mode is a rewrite of the tree, made just before each evaluation and never stored: the four arithmetic
// operators and the postfix percent become calls of decimal operator definitions, and calls of SUM, AVERAGE,
// PRODUCT, SUMIF, SUMIFS, SUMPRODUCT, ROUND, ROUNDUP, ROUNDDOWN and TRUNC hold decimal definitions of those
// functions. Every decimal step may decline (a number with no decimal form, a result beyond a double, a rounding
// that needs more than 34 digits); the floating-point computation of the same operator or function then runs, so
// the mode never makes a formula fail that works without it.
//
// The rewritten tree has the shape of the stored one: a rewritten operator is a call whose arguments are its
// operands in order, so a path of child indexes names the same sub-expression in both trees, and the stored tree
// can be printed in place of the rewritten one.

#include <cstdint>
#include <optional>
#include <string_view>

#include "decimal/decimal.h"
#include "formula/formula.h"
#include "functions/registry.h"

namespace qel::functions {

// The tree rewritten for decimal evaluation. The given tree is never changed; unchanged leaves are shared.
Node Decimalize(const Node& n);
formula::Nodes decimalizeAll(const formula::Nodes& ns);

// The decimal definition of a canonical function name, or null when the name has none. The table is built once,
// on first use from any thread, after every family has registered.
const FuncDef* DecimalDef(std::string_view name);
// Whether d is a decimal definition rather than the registry's own.
bool IsDecimalDef(const FuncDef& d);

// The running total that SUM and AVERAGE keep in exact-decimal mode, for others that sum as they do (pivot tables).
// Once a step declines, the total is spent: sum and mean are nullopt and the caller uses its floating-point total.
class ExactSum {
 public:
  void add(double x);
  // add of x, times times over.
  void add(double x, std::int64_t times);
  std::optional<double> sum() const;
  // The total divided by n (above 0): the mean of the n numbers added.
  std::optional<double> mean(std::int64_t n) const;

 private:
  decimal::Decimal d_;
  bool ok_ = true;
};

}  // namespace qel::functions
