#include "sheet/shapes.h"

#include "formula/shape.h"
#include "sheet/entry.h"

namespace qel::sheet {

namespace {

// More shapes than this in one file are parsed one by one: a file of distinct formulas gains nothing from
// keeping them.
constexpr std::size_t kMaxShapes = 1 << 16;

bool printable(std::string_view s) {
  for (unsigned char b : s)
    if (b < 0x20 || b >= 0x7F) return false;
  return true;
}

struct Corners {
  std::int64_t n = 0;
  bool fixed = false;  // a range whose move could differ from a parse
  void walk(const formula::Node& n) {
    if (!n || fixed) return;
    if (n.Is<formula::Ref>()) {
      ++this->n;
      return;
    }
    if (const auto* g = n.As<formula::Range>()) {
      // Whole lines come from tokens the key keeps as written; a corner fixed on an axis where the other moves
      // can pass it, and the parse of the moved text orders the corners anew.
      if (g->Rect.AllRows() || g->Rect.AllCols() || ((g->Abs[0] ^ g->Abs[1]) != 0)) fixed = true;
      this->n += 2;
      return;
    }
    formula::EachChild(n, [&](const formula::Node& c) { walk(c); });
  }
};

}  // namespace

bool movableShape(const formula::Node& tree, std::int64_t refs) {
  // A lone number or boolean is the cell's value before any recalculation, which the parse sets.
  if (!tree || tree.Is<formula::Num>() || tree.Is<formula::Bool>()) return false;
  Corners c;
  c.walk(tree);
  return !c.fixed && c.n == refs;
}

std::optional<Result<std::optional<Cell>>> FormulaShapes::entry(std::string_view text, formula::Addr at) {
  if (!text.starts_with('=') || !printable(text)) return std::nullopt;
  std::int64_t refs = 0;
  if (!formula::ShapeKey(text, at, key_, refs)) return std::nullopt;
  auto it = shapes_.find(key_);
  if (it == shapes_.end()) {
    auto c = readEntry(text, {}, false, false, {});
    if (c && *c && shapes_.size() < kMaxShapes) {
      const formula::Node& tree = (*c)->expr;
      shapes_.emplace(key_, Shape{movableShape(tree, refs) ? tree : formula::Node(), at});
    }
    return c;
  }
  const Shape& sh = it->second;
  if (!sh.tree) return readEntry(text, {}, false, false, {});
  Cell c;
  c.Input = std::string(text);
  auto [tree, moved] = formula::Rewrite(sh.tree, formula::Shift(at.Col - sh.at.Col, at.Row - sh.at.Row));
  (void)moved;
  setExpr(c, std::move(tree));
  return Result<std::optional<Cell>>(std::optional<Cell>(std::move(c)));
}

}  // namespace qel::sheet
