#pragma once
// An error carried by arithmetic code: in a chain of formulas that each read the one before (running totals), an
// error that arises once flows down every formula after it. Code gives numbers only; this gives the error such
// code shows when an operand holds one, as the evaluator would (an operation on an error gives it, the left
// operand's before the right's), so that the chain's cells take it without a pass through the evaluator each.

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "formula/code.h"
#include "functions/runcode.h"
#include "sheet/store/shapederror.h"

namespace qel::sheet {

// An operand as code reads it: a number, an error among ShapedErrors (num its index), or anything else.
struct CodeValue {
  enum Kind : std::uint8_t { Number, Error, Other };
  Kind kind = Other;
  double num = 0;
};

// What c gives at a when read(target) gives every operand as a number or an error among ShapedErrors, in one run
// of its steps: the number RunCodeWith would give, else the error an operand brings, else Other where the
// evaluator answers (an operand of another kind, a division by zero, a result that is no finite number, a search,
// a cell of another sheet).
template <typename Read>
CodeValue codeResult(const formula::Code& c, formula::Addr a, Read&& read, CodeValue (&st)[formula::Code::MaxStack]) {
  using formula::Code;
  std::size_t sp = 0;
  for (const Code::Step& s : c.steps) {
    switch (s.op) {
      case Code::PushNum:
        st[sp++] = CodeValue{CodeValue::Number, s.num};
        continue;
      case Code::PushRef: {
        CodeValue v = read(Code::target(s, a));
        if (v.kind == CodeValue::Other) return {};
        st[sp++] = v;
        continue;
      }
      case Code::PushXRef:
      case Code::Find:  // a search's own rules for an error key are the evaluator's
        return {};
      case Code::Neg:
        if (st[sp - 1].kind == CodeValue::Number) st[sp - 1].num = -st[sp - 1].num;
        continue;
      case Code::Pct:
        if (st[sp - 1].kind == CodeValue::Number) st[sp - 1].num /= 100;
        break;
      default: {
        const CodeValue r = st[--sp];
        CodeValue& l = st[sp - 1];
        if (l.kind == CodeValue::Error) continue;
        if (r.kind == CodeValue::Error) {
          l = r;
          continue;
        }
        if (!functions::ApplyOp(s.op, l.num, r.num)) return {};
      }
    }
    if (st[sp - 1].kind == CodeValue::Number && !std::isfinite(st[sp - 1].num)) return {};
  }
  if (sp == 0) return CodeValue{CodeValue::Number, 0};
  return st[0];
}
// The same on a stack of its own; a walk down many cells gives one stack for all of them instead, as making it
// costs more than a short formula's arithmetic.
template <typename Read>
CodeValue codeResult(const formula::Code& c, formula::Addr a, Read&& read) {
  CodeValue st[formula::Code::MaxStack];
  return codeResult(c, a, std::forward<Read>(read), st);
}

// The error code c gives at a, read(target) giving each operand in the evaluator's order, as an index among
// ShapedErrors; none when it gives a number, when an operand is neither a number nor such an error, or when an
// operation over numbers gives none (the evaluator answers those).
template <typename Read>
std::optional<std::uint8_t> codeError(const formula::Code& c, formula::Addr a, Read&& read) {
  const CodeValue v = codeResult(c, a, std::forward<Read>(read));
  if (v.kind != CodeValue::Error) return std::nullopt;
  return static_cast<std::uint8_t>(v.num);
}

}  // namespace qel::sheet
