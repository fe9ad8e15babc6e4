// Reference rewriting: one walk that replaces leaves through callbacks, and the callbacks for copies (Shift) and
// for insertions and deletions of lines (Relocate with AxisMaps).

#include <algorithm>

#include "formula/formula_internal.h"

namespace qel::formula {

namespace {

// Gives back the node it was given, with false, when there is no callback or the answer equals the
// leaf; parents rely on that flag to keep their own node. An answer of another kind makes As<K>
// null and counts as a change, as when a Ref becomes a RefErr.
template <typename K>
std::pair<Node, bool> leaf(const Node& n, const K& k, const std::function<Node(const K&)>& fn) {
  if (!fn) return {n, false};
  Node r = fn(k);
  const K* same = r.template As<K>();
  if (same != nullptr && *same == k) return {n, false};
  return {std::move(r), true};
}

std::pair<Node, bool> rewriteNode(const Node& n, const Rewriter& rw);

// The list itself when nothing in it changed, else a copy holding the new elements.
bool rewriteList(const Nodes& in, Nodes& out, const Rewriter& rw) {
  // On false, out is left untouched and the caller must go on using in. With three elements and
  // the first change at index 1, element 0 is copied, the new element 1 pushed, and element 2
  // rewritten by the inner loop.
  for (std::size_t i = 0; i < in.size(); ++i) {
    auto [r, changed] = rewriteNode(in[i], rw);
    if (!changed) continue;
    out.reserve(in.size());
    out.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(i));
    out.push_back(std::move(r));
    // Starts past i, so no element is rewritten twice. The flag no longer matters, since first is
    // the right node either way.
    for (++i; i < in.size(); ++i) out.push_back(rewriteNode(in[i], rw).first);
    return true;
  }
  return false;
}

// Children are visited left to right and a parent is rebuilt only when a child changed, so
// callbacks run in text order and untouched subtrees are shared with the input, which is never
// modified.
std::pair<Node, bool> rewriteNode(const Node& n, const Rewriter& rw) {
  if (!n) return {n, false};
  if (auto* x = n.As<Ref>()) return leaf(n, *x, rw.OnRef);
  if (auto* x = n.As<Range>()) return leaf(n, *x, rw.OnRange);
  if (auto* x = n.As<Name>()) return leaf(n, *x, rw.OnName);
  if (auto* x = n.As<Local>()) return leaf(n, *x, rw.OnLocal);
  if (auto* x = n.As<TableRef>()) return leaf(n, *x, rw.OnTable);
  if (auto* x = n.As<Unary>()) {
    auto [r, changed] = rewriteNode(x->X, rw);
    if (!changed) return {n, false};
    return {Unary{x->Op, std::move(r)}, true};
  }
  if (auto* x = n.As<Binary>()) {
    auto [l, lc] = rewriteNode(x->L, rw);
    // Both sides are rewritten before either flag is tested; stopping at a changed left side would
    // leave the right one unvisited.
    auto [r, rc] = rewriteNode(x->R, rw);
    if (!lc && !rc) return {n, false};
    return {Binary{x->Op, std::move(l), std::move(r)}, true};
  }
  if (auto* x = n.As<Call>()) {
    Nodes args;
    if (!rewriteList(x->Args, args, rw)) return {n, false};
    return {Call{x->Fn, std::move(args)}, true};
  }
  if (auto* x = n.As<Invoke>()) {
    auto [fn, fc] = rewriteNode(x->Fn, rw);
    Nodes args;
    bool ac = rewriteList(x->Args, args, rw);
    if (!fc && !ac) return {n, false};
    // When only Fn changed, args is empty, so the arguments come from the original node.
    return {Invoke{std::move(fn), ac ? std::move(args) : x->Args}, true};
  }
  if (auto* x = n.As<Array>()) {
    std::vector<Nodes> rows;
    for (std::size_t i = 0; i < x->Rows.size(); ++i) {
      Nodes row;
      if (!rewriteList(x->Rows[i], row, rw)) continue;
      // The rows are copied at the first changed row only, so an empty vector after the loop means
      // that nothing changed.
      if (rows.empty()) rows = x->Rows;
      rows[i] = std::move(row);
    }
    if (rows.empty()) return {n, false};
    return {Array{std::move(rows)}, true};
  }
  // Kinds not tested above come back as they are. A new kind of node with children needs a branch
  // of its own, or the references inside it are skipped.
  return {n, false};
}

// The point rule of a copy: relative parts move, absolute parts stay.
std::optional<Addr> shiftPoint(Addr a, Abs abs, std::int64_t dc, std::int64_t dr) {
  Addr r{(abs & AbsCol) ? a.Col : a.Col + dc, (abs & AbsRow) ? a.Row : a.Row + dr};
  if (!r.Valid()) return std::nullopt;
  return r;
}

}  // namespace

std::pair<Node, bool> Rewrite(const Node& tree, const Rewriter& rw) { return rewriteNode(tree, rw); }

Rewriter Shift(std::int64_t dc, std::int64_t dr) {
  Rewriter rw;
  rw.OnRef = [dc, dr](const Ref& r) -> Node {
    auto a = shiftPoint(r.Addr, r.Abs, dc, dr);
    if (!a) return RefErr{};
    return Ref{*a, r.Abs, r.Sheet};
  };
  rw.OnRange = [dc, dr](const Range& g) -> Node {
    // Whole columns already reach rows 0 and 1,048,575, so a row shift would push one end off the
    // grid and give #REF!. The lock holds that axis still for the shift only; NewRange below gets
    // the written flags, so no "$" is added to the text.
    Abs lock = 0;
    if (g.Rect.AllRows()) lock |= AbsRow;
    if (g.Rect.AllCols()) lock |= AbsCol;
    auto from = shiftPoint(g.Rect.From, g.Abs[0] | lock, dc, dr);
    auto to = shiftPoint(g.Rect.To, g.Abs[1] | lock, dc, dr);
    if (!from || !to) return RefErr{};
    // A fixed and a moving corner can cross: A$5:A10 moved up 8 rows has row indexes 4 and 1 and
    // becomes A2:A$5.
    Range r = NewRange(*from, *to, g.Abs[0], g.Abs[1]);
    r.Sheet = g.Sheet;
    return r;
  };
  return rw;
}

Rewriter Relocate(SheetTest onSheet, PointMap point, RectMap rect) {
  Rewriter rw;
  rw.OnRef = [onSheet, point](const Ref& r) -> Node {
    if (!onSheet(r.Sheet)) return r;
    auto a = point(r.Addr);
    if (!a) return RefErr{};
    return Ref{*a, r.Abs, r.Sheet};
  };
  rw.OnRange = [onSheet, rect](const Range& g) -> Node {
    if (!onSheet(g.Sheet)) return g;
    // The rectangle is mapped as a whole, not corner by corner, because a range that loses one end
    // must shrink, not turn into #REF!.
    auto c = rect(g.Rect.From, g.Rect.To);
    if (!c) return RefErr{};
    return Range{Rect{c->first, c->second}, g.Abs, g.Sheet};
  };
  return rw;
}

std::optional<std::int64_t> Span::Point(std::int64_t x) const {
  if (x < At) return x;
  // With At 4 and N -3, indexes 4 to 6 are deleted and 7 becomes 4.
  if (N < 0 && x < At - N) return std::nullopt;
  if (x + N >= Limit) return std::nullopt;
  return x + N;
}

std::optional<std::pair<std::int64_t, std::int64_t>> Span::Interval(std::int64_t a, std::int64_t b) const {
  // Must come first: a whole column or row stays whole, where the arithmetic below would shorten
  // it on a deletion.
  if (a == 0 && b == Limit - 1) return std::pair{a, b};
  if (N <= 0) {
    std::int64_t e = At - N;
    if (a >= At && b < e) return std::nullopt;
    // A start inside the deleted block moves to the first line after it, which lands on At: with
    // At 4, N -3 and a 5, max(5, 7) - 3 = 4. An end inside the block falls back to At - 1, here 3.
    std::int64_t na = a < At ? a : std::max(a, e) + N;
    std::int64_t nb = b < At ? b : std::max(b + N, At - 1);
    return std::pair{na, nb};
  }
  if (a >= At && a + N >= Limit) return std::nullopt;
  std::int64_t na = a < At ? a : a + N;
  // An end pushed past the last line is cut to it, while a start pushed past it has already given
  // nullopt above.
  std::int64_t nb = b < At ? b : std::min(b + N, Limit - 1);
  return std::pair{na, nb};
}

std::pair<PointMap, RectMap> AxisMaps(Span s, bool rows) {
  PointMap point = [s, rows](Addr a) -> std::optional<Addr> {
    auto v = s.Point(rows ? a.Row : a.Col);
    if (!v) return std::nullopt;
    (rows ? a.Row : a.Col) = *v;
    return a;
  };
  RectMap rect = [s, rows](Addr from, Addr to) -> std::optional<std::pair<Addr, Addr>> {
    auto v = rows ? s.Interval(from.Row, to.Row) : s.Interval(from.Col, to.Col);
    if (!v) return std::nullopt;
    if (rows) {
      from.Row = v->first, to.Row = v->second;
    } else {
      from.Col = v->first, to.Col = v->second;
    }
    return std::pair{from, to};
  };
  return {std::move(point), std::move(rect)};
}

}  // namespace qel::formula
