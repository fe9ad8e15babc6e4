// Running compiled code: the evaluator's arithmetic on numbers, without the tree walk or the value copies.

#include <cmath>

#include "functions/eval.h"

namespace qel::functions {

std::optional<double> RunCode(const formula::Code& c, Addr a, Book& book) {
  using formula::Code;
  double st[Code::MaxStack];
  std::size_t sp = 0;
  for (const Code::Step& s : c.steps) {
    switch (s.op) {
      case Code::PushNum:
        st[sp++] = s.num;
        continue;
      case Code::PushRef: {
        Value v = book.Cell({}, Code::target(s, a));
        if (v.Kind != value::KindNumber) return std::nullopt;
        st[sp++] = v.Num;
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
        double& l = st[sp - 1];
        switch (s.op) {
          case Code::Add: l += r; break;
          case Code::Sub: l -= r; break;
          case Code::Mul: l *= r; break;
          default:
            // Division by zero is an error value, which only the evaluator makes.
            if (r == 0) return std::nullopt;
            l /= r;
        }
      }
    }
    if (!std::isfinite(st[sp - 1])) return std::nullopt;
  }
  return st[0];
}

}  // namespace qel::functions
