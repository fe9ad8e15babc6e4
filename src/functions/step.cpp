// Step evaluation: the parts recorded through the Reader's observer, and the tree surgery of the stepper.
//
// Sub-expressions are matched by node identity as the evaluator reports each operator, call and invocation, so
// the tree is evaluated as it is, with nothing wrapped around its nodes.

#include "functions/step.h"

#include <algorithm>
#include <memory>

#include "functions/decimal_mode_internal.h"

namespace qel::functions {

namespace {

// Paths are turned into nodes of the tree, an observer is hung on the Reader, and one evaluation
// of the whole tree fills a Part when a chosen node is first reported. The rewriting side walks
// the same kind of path and rebuilds the nodes along it. Both sides number children through
// childAt, so a path means the same node in each. The pointers it returns lead into the tree
// itself, which must therefore stay alive while they are in use.
constexpr std::int64_t PreviewSide = 8;

// The child a path index names, or null.
const Node* childAt(const Node& n, std::int64_t i) {
  if (const auto* c = n.As<formula::Call>()) {
    // A call standing for an operator is indexed like Binary or Unary: with two operands index 5
    // still names the second, where an ordinary call would give null.
    int ops = decOpArity(c->Fn);
    if (ops == 2) return &c->Args[i == 0 ? 0 : 1];
    if (ops == 1) return &c->Args[0];
    if (i < 0 || static_cast<std::size_t>(i) >= c->Args.size()) return nullptr;
    return &c->Args[static_cast<std::size_t>(i)];
  }
  if (const auto* v = n.As<formula::Invoke>()) {
    if (i == 0) return &v->Fn;
    if (i < 1 || static_cast<std::size_t>(i) > v->Args.size()) return nullptr;
    return &v->Args[static_cast<std::size_t>(i - 1)];
  }
  if (const auto* b = n.As<formula::Binary>()) return i == 0 ? &b->L : &b->R;
  if (const auto* u = n.As<formula::Unary>()) return &u->X;
  if (const auto* a = n.As<formula::Array>()) {
    if (i < 0) return nullptr;
    // Each row skipped takes its length off i. In {1,2;3,1+3} index 3 becomes 1 in the second row
    // and names 1+3; index 4 runs down to 0 with no row left and gives null.
    for (const formula::Nodes& row : a->Rows) {
      if (static_cast<std::size_t>(i) < row.size()) return &row[static_cast<std::size_t>(i)];
      i -= static_cast<std::int64_t>(row.size());
    }
  }
  return nullptr;
}

bool observed(const Node& n) {
  return n.Is<formula::Call>() || n.Is<formula::Binary>() || n.Is<formula::Unary>() || n.Is<formula::Invoke>();
}

class partsObserver final : public Observer {
 public:
  explicit partsObserver(std::vector<Part>& parts) : parts_(parts) {}
  std::vector<std::pair<const Node*, std::size_t>> targets;

  void Saw(Reader& r, const Node& n, const Value& v) override {
    for (const auto& [t, i] : targets) {
      Part& p = parts_[i];
      // Testing Reached first keeps the earliest value: a lambda body mapped over {1,2,3} as x*10
      // stays at 10.
      if (p.Reached || !n.Same(*t)) continue;
      p.Value = v;
      p.Reached = true;
      if (const ArrayRef* a = r.arrayOf(v)) {
        p.Array = preview(**a);
      } else if (r.lambdaOf(v)) {
        p.Lambda = true;
      }
    }
  }

 private:
  std::vector<Part>& parts_;
};

// Takes the observer off on every exit, the depth-limit unwinding included.
struct ObserverGuard {
  Reader& r;
  ~ObserverGuard() { r.SetObserver(nullptr); }
};

}  // namespace

ArrayRef preview(const Array& a) {
  auto out = std::make_shared<Array>();
  out->Rows = a.Rows;
  out->Cols = a.Cols;
  // The full size stays in Rows and Cols while only the stored part shrinks: 100 × 3 keeps 8 × 3,
  // so 24 values.
  out->DRows = std::min(a.Rows, PreviewSide);
  out->DCols = std::min(a.Cols, PreviewSide);
  out->V.reserve(static_cast<std::size_t>(out->DRows * out->DCols));
  for (std::int64_t i = 0; i < out->DRows; ++i) {
    for (std::int64_t j = 0; j < out->DCols; ++j) out->V.push_back(a.At(i, j));
  }
  out->Fill = a.Fill;
  return out;
}

std::pair<Part, std::vector<Part>> EvalParts(const Node& tree, std::span<const Path> paths, Reader& r, Addr a) {
  // Sized up front, so the observer can fill parts by index and a path skipped below keeps its
  // unreached Part.
  std::vector<Part> parts(paths.size());
  partsObserver obs(parts);
  for (std::size_t k = 0; k < paths.size(); ++k) {
    const Node* n = &tree;
    for (std::int64_t i : paths[k]) {
      n = childAt(*n, i);
      if (!n) break;
    }
    if (!n || !*n || !observed(*n)) continue;
    // Saw fills every matching target, so a repeated node is dropped here to leave the later part
    // unreached.
    bool seen = std::any_of(obs.targets.begin(), obs.targets.end(), [n](const auto& t) { return t.first->Same(*n); });
    if (!seen) obs.targets.emplace_back(n, k);
  }
  Part top;
  {
    r.SetObserver(&obs);
    // Ends with this block, before obs is destroyed, so the Reader never keeps a pointer to a dead
    // local.
    ObserverGuard g{r};
    top.Value = evalTop(tree, r, a, true);
  }
  top.Reached = true;
  // For a spilled =SEQUENCE(3,2) the value is just 1; the 3 × 2 entries come from here.
  if (const ArrayRef& s = r.Spilled()) top.Array = preview(*s);
  return {std::move(top), std::move(parts)};
}

Node withChild(const Node& n, std::int64_t i, const std::function<Node(const Node&)>& f) {
  const Node* child = childAt(n, i);
  if (!child) return n;
  if (const auto* c = n.As<formula::Call>()) {
    formula::Call out = *c;
    // The position comes from the child's address, since i may differ from it: index 5 of a
    // two-operand operator call is argument 1.
    out.Args[static_cast<std::size_t>(child - c->Args.data())] = f(*child);
    return out;
  }
  if (const auto* v = n.As<formula::Invoke>()) {
    formula::Invoke out = *v;
    if (child == &v->Fn) {
      out.Fn = f(*child);
    } else {
      out.Args[static_cast<std::size_t>(child - v->Args.data())] = f(*child);
    }
    return out;
  }
  if (const auto* b = n.As<formula::Binary>()) {
    if (child == &b->L) return formula::Binary{b->Op, f(b->L), b->R};
    return formula::Binary{b->Op, b->L, f(b->R)};
  }
  if (const auto* u = n.As<formula::Unary>()) return formula::Unary{u->Op, f(u->X)};
  if (const auto* a = n.As<formula::Array>()) {
    formula::Array out = *a;
    for (std::size_t row = 0; row < a->Rows.size(); ++row) {
      const formula::Nodes& src = a->Rows[row];
      // The address also tells which row holds the child; other rows keep their copied elements.
      if (src.empty() || child < src.data() || child >= src.data() + src.size()) continue;
      out.Rows[row][static_cast<std::size_t>(child - src.data())] = f(*child);
    }
    return out;
  }
  return n;
}

Node ReplaceAt(const Node& tree, std::span<const std::int64_t> path, const std::function<Node(const Node&)>& f) {
  if (path.empty()) return f(tree);
  // Each level rebuilds one node around the result from below, so even a path that fails deeper
  // down gives new nodes above that point, equal in content.
  return withChild(tree, path[0], [&](const Node& c) { return ReplaceAt(c, path.subspan(1), f); });
}

}  // namespace qel::functions
