// Compiling the plainest formulas to flat code.

#include "formula/code.h"

#include <algorithm>
#include <cmath>

namespace qel::formula {

namespace {

struct Compiler {
  Addr at;
  Code& out;
  std::size_t depth = 0, deepest = 0;

  void push() {
    deepest = std::max(deepest, ++depth);
  }
  bool walk(const Node& n) {
    if (const auto* x = n.As<Num>()) {
      if (!std::isfinite(x->V)) return false;
      out.steps.push_back(Code::Step{Code::PushNum, 0, 0, 0, x->V});
      push();
      return true;
    }
    if (const auto* r = n.As<Ref>()) {
      Code::Step s{Code::PushRef, r->Abs, 0, 0, 0};
      if (!r->Sheet.empty()) {
        auto it = std::find(out.sheets.begin(), out.sheets.end(), r->Sheet);
        if (it == out.sheets.end()) {
          if (out.sheets.size() > 0xFFFF) return false;
          it = out.sheets.insert(out.sheets.end(), r->Sheet);
        }
        s.op = Code::PushXRef;
        s.sheet = std::uint16_t(it - out.sheets.begin());
      }
      s.col = std::int32_t((r->Abs & AbsCol) ? r->Addr.Col : r->Addr.Col - at.Col);
      s.row = std::int32_t((r->Abs & AbsRow) ? r->Addr.Row : r->Addr.Row - at.Row);
      out.steps.push_back(s);
      push();
      return true;
    }
    if (const auto* u = n.As<Unary>()) {
      if (u->Op != "-" && u->Op != "+" && u->Op != "%") return false;
      if (!walk(u->X)) return false;
      if (u->Op == "-") out.steps.push_back(Code::Step{Code::Neg});
      if (u->Op == "%") out.steps.push_back(Code::Step{Code::Pct});
      return true;
    }
    if (const auto* b = n.As<Binary>()) {
      if (b->Op.size() != 1) return false;
      Code::Op op;
      switch (b->Op[0]) {
        case '+': op = Code::Add; break;
        case '-': op = Code::Sub; break;
        case '*': op = Code::Mul; break;
        case '/': op = Code::Div; break;
        default: return false;
      }
      if (!walk(b->L) || !walk(b->R)) return false;
      out.steps.push_back(Code::Step{op});
      --depth;
      return true;
    }
    return false;
  }
};

}  // namespace

bool Compile(const Node& n, Addr at, Code& code) {
  code.steps.clear();
  code.sheets.clear();
  if (!n) return false;
  Compiler c{at, code};
  return c.walk(n) && c.deepest <= Code::MaxStack;
}

std::optional<Code> Compile(const Node& n, Addr at) {
  Code code;
  if (!Compile(n, at, code)) return std::nullopt;
  return code;
}

}  // namespace qel::formula
