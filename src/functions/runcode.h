#pragma once
// Running compiled code over operands read by the caller: the one definition of what code computes, shared by the
// evaluator's Book reads (RunCode) and the recalculation's reads of settled cells.

#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "formula/code.h"

namespace qel::functions {

// One of the four operations of code on l and r, into l; false for a division by zero, which only the evaluator
// answers. The finiteness of the result is the caller's check.
inline bool ApplyOp(formula::Code::Op op, double& l, double r) {
  using formula::Code;
  switch (op) {
    case Code::Add: l += r; break;
    case Code::Sub: l -= r; break;
    case Code::Mul: l *= r; break;
    default:
      if (r == 0) return false;
      l /= r;
  }
  return true;
}

// The value of code c at cell a, read(target) giving each operand's number in the order the evaluator reads
// them, or none for an operand that is not a number (the caller evaluates the tree then); none also when an
// operation gives no finite number or divides by zero, which only the evaluator answers. readOther(sheet, target)
// reads a cell of another sheet the same way, and find(table, key) gives the number an exact lookup of a number
// key finds in the table, or none for anything else (no match, a result that is no number); a caller without
// them leaves such code to the evaluator.
template <typename Read, typename ReadOther, typename Find>
std::optional<double> RunCodeWith(const formula::Code& c, formula::Addr a, Read&& read, ReadOther&& readOther,
                                  Find&& find) {
  using formula::Code;
  double st[Code::MaxStack];
  st[0] = 0;  // what code without steps gives; and the compiler cannot tell that code with steps sets it
  std::size_t sp = 0;
  for (const Code::Step& s : c.steps) {
    switch (s.op) {
      case Code::PushNum:
        st[sp++] = s.num;
        continue;
      case Code::PushRef: {
        std::optional<double> v = read(Code::target(s, a));
        if (!v) return std::nullopt;
        st[sp++] = *v;
        continue;
      }
      case Code::PushXRef: {
        std::optional<double> v = readOther(std::string_view(c.sheets[s.sheet]), Code::target(s, a));
        if (!v) return std::nullopt;
        st[sp++] = *v;
        continue;
      }
      case Code::Find: {
        std::optional<double> v = find(c.tables[s.sheet], st[sp - 1]);
        if (!v) return std::nullopt;
        st[sp - 1] = *v;
        continue;
      }
      case Code::Neg:
        st[sp - 1] = -st[sp - 1];
        continue;
      case Code::Pct:
        st[sp - 1] /= 100;
        break;
      default: {
        double r = st[--sp];
        if (!ApplyOp(s.op, st[sp - 1], r)) return std::nullopt;
      }
    }
    if (!std::isfinite(st[sp - 1])) return std::nullopt;
  }
  return st[0];
}

template <typename Read, typename ReadOther>
std::optional<double> RunCodeWith(const formula::Code& c, formula::Addr a, Read&& read, ReadOther&& readOther) {
  return RunCodeWith(c, a, std::forward<Read>(read), std::forward<ReadOther>(readOther),
                     [](const formula::Code::Table&, double) -> std::optional<double> { return std::nullopt; });
}

template <typename Read>
std::optional<double> RunCodeWith(const formula::Code& c, formula::Addr a, Read&& read) {
  return RunCodeWith(c, a, std::forward<Read>(read),
                     [](std::string_view, formula::Addr) -> std::optional<double> { return std::nullopt; });
}

}  // namespace qel::functions
