// Compiling the plainest formulas to flat code.

#include "formula/code.h"

#include <algorithm>
#include <cmath>

namespace qel::formula {

namespace {

// Walks the tree in post-order, appending steps to out as it goes. A false from any method
// abandons the whole compilation and leaves the steps appended so far.
struct Compiler {
  Addr at;
  Code& out;
  // The number of values on the stack after the steps so far, and its peak, which Compile holds
  // against MaxStack.
  std::size_t depth = 0, deepest = 0;

  void push() {
    deepest = std::max(deepest, ++depth);
  }
  // The index of a sheet name among the code's, added when new; false past the step's field.
  bool sheetOf(const std::string& name, std::uint16_t& at) {
    auto it = std::find(out.sheets.begin(), out.sheets.end(), name);
    if (it == out.sheets.end()) {
      // Indexes stop at 0xFFFE, so a real sheet never takes the value NoSheet, which stands for
      // the formula's own sheet.
      if (out.sheets.size() >= Code::NoSheet) return false;
      it = out.sheets.insert(out.sheets.end(), name);
    }
    at = std::uint16_t(it - out.sheets.begin());
    return true;
  }
  // A range fixed at both corners on both axes, not whole lines: it names the same cells from every cell.
  static const Range* fixedRange(const Node& n) {
    const auto* g = n.As<Range>();
    constexpr Abs both = AbsCol | AbsRow;
    if (!g || g->Abs[0] != both || g->Abs[1] != both || g->Rect.AllRows() || g->Rect.AllCols()) return nullptr;
    return g;
  }
  // Adds a table and the Find step that searches it. The key's steps must already be in out. Find
  // replaces the key with the result, so depth doesn't change.
  bool table(const Range& keys, const Range& results, std::int64_t resultCol, bool inherits) {
    Code::Table t;
    if (!keys.Sheet.empty() && !sheetOf(keys.Sheet, t.keysSheet)) return false;
    if (!results.Sheet.empty() && !sheetOf(results.Sheet, t.resultsSheet)) return false;
    // Only the first column of keys is searched; for VLOOKUP the range passed is the whole table.
    t.keys = Rect{keys.Rect.From, Addr{keys.Rect.From.Col, keys.Rect.To.Row}};
    t.results = Rect{Addr{resultCol, results.Rect.From.Row}, Addr{resultCol, results.Rect.To.Row}};
    t.inherits = inherits;
    if (out.tables.size() >= Code::NoSheet) return false;
    Code::Step s{Code::Find};
    s.sheet = std::uint16_t(out.tables.size());
    out.tables.push_back(t);
    out.steps.push_back(s);
    return true;
  }
  // VLOOKUP(key, table, n, FALSE) with n a whole number inside the table, and XLOOKUP(key, keys, results) of two
  // columns of as many rows: exact lookups, the key compiled before them.
  bool lookup(const Call& c) {
    if (!c.Fn) return false;
    const std::string& name = c.Fn->Signature().Name;
    if (name == "VLOOKUP" && c.Args.size() == 4) {
      const Range* t = fixedRange(c.Args[1]);
      const auto* n = c.Args[2].As<Num>();
      const auto* b = c.Args[3].As<Bool>();
      const auto* z = c.Args[3].As<Num>();
      // The last argument must be a literal FALSE or 0; TRUE, or an expression that would have to
      // be evaluated, refuses the formula.
      if (!t || !n || !(b ? !b->V : z && z->V == 0)) return false;
      const std::int64_t cols = t->Rect.To.Col - t->Rect.From.Col + 1;
      // Written as a negated conjunction so that NaN, which fails every comparison, is refused
      // too. The bounds also make the cast to an integer below well defined.
      if (!(n->V >= 1 && n->V <= double(cols) && n->V == std::floor(n->V))) return false;
      // For $A$1:$B$9 and n = 2 the result column is A + 2 - 1, which is B. The && puts the key's
      // steps ahead of Find.
      return walk(c.Args[0]) && table(*t, *t, t->Rect.From.Col + std::int64_t(n->V) - 1, false);
    }
    if (name == "XLOOKUP" && c.Args.size() == 3) {
      const Range* k = fixedRange(c.Args[1]);
      const Range* r = fixedRange(c.Args[2]);
      if (!k || !r || k->Rect.From.Col != k->Rect.To.Col || r->Rect.From.Col != r->Rect.To.Col ||
          k->Rect.To.Row - k->Rect.From.Row != r->Rect.To.Row - r->Rect.From.Row)
        return false;
      return walk(c.Args[0]) && table(*k, *r, r->Rect.From.Col, true);
    }
    return false;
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
        if (!sheetOf(r->Sheet, s.sheet)) return false;
        s.op = Code::PushXRef;
      }
      // Each axis is decided by its own flag. In a formula at C5, A4 gives col -2 and row -1,
      // while $A4 keeps A's own column index and still gives row -1.
      s.col = std::int32_t((r->Abs & AbsCol) ? r->Addr.Col : r->Addr.Col - at.Col);
      s.row = std::int32_t((r->Abs & AbsRow) ? r->Addr.Row : r->Addr.Row - at.Row);
      out.steps.push_back(s);
      push();
      return true;
    }
    if (const auto* c = n.As<Call>()) return lookup(*c);
    if (const auto* u = n.As<Unary>()) {
      if (u->Op != "-" && u->Op != "+" && u->Op != "%") return false;
      if (!walk(u->X)) return false;
      // A unary "+" adds no step, so =+A1 and =A1 compile to equal code.
      if (u->Op == "-") out.steps.push_back(Code::Step{Code::Neg});
      if (u->Op == "%") out.steps.push_back(Code::Step{Code::Pct});
      return true;
    }
    if (const auto* b = n.As<Binary>()) {
      // Refuses the longer operators such as "<=" and "#AND#"; the single-character ones without a
      // step, such as "^" and "=", fall to the default below.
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
      // The operation takes two values and leaves one. For A1*2+1 depth runs 1, 2, 1, 2, 1, so
      // deepest is 2; 1+(2+(3+4)) holds all four numbers before its first addition and reaches 4.
      --depth;
      return true;
    }
    return false;
  }
};

}  // namespace

bool Compile(const Node& n, Addr at, Code& code) {
  // Clearing keeps the vectors' capacity, so a caller compiling many formulas into one Code seldom
  // allocates.
  code.steps.clear();
  code.sheets.clear();
  code.tables.clear();
  if (!n) return false;
  Compiler c{at, code};
  // The stack limit is checked once the whole tree is walked, so code refused for depth alone
  // still holds all its steps.
  return c.walk(n) && c.deepest <= Code::MaxStack;
}

std::optional<Code> Compile(const Node& n, Addr at) {
  Code code;
  if (!Compile(n, at, code)) return std::nullopt;
  return code;
}

}  // namespace qel::formula
