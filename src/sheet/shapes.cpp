// Formula entries read in bulk: one parse and one compile per shape, shared by the cells of that shape.

#include "sheet/shapes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "formula/code.h"
#include "formula/shape.h"
#include "sheet/calc.h"
#include "sheet/entry.h"
#include "sheet/formulaops.h"

namespace qel::sheet {

namespace {

// More shapes than this in one file are parsed one by one: a file of distinct formulas gains nothing from
// keeping them.
constexpr std::size_t kMaxShapes = 1 << 16;

bool printable(std::string_view s) {
  // Eight bytes at a time: every formula text of a file passes here.
  constexpr std::uint64_t ones = ~std::uint64_t(0) / 255, highs = ones * 0x80;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // A byte below 0x20, or one above 0x7E, sets its high bit in one of these.
    if ((((w - ones * 0x20) & ~w) | ((w + ones * (127 - 0x7E)) | w)) & highs) return false;
  }
  for (; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b >= 0x7F) return false;
  }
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

void FormulaShapes::learn(Shape& sh, const Cell& c) {
  // One column and one row inward from the grid's far edges, so that the probe of a cell there stays inside.
  std::int64_t dc = sh.at.Col + 1 < formula::MaxCols ? 1 : -1, dr = sh.at.Row + 1 < formula::MaxRows ? 1 : -1;
  Cell p;
  setExpr(p, formula::Rewrite(sh.tree, formula::Shift(dc, dr)).first);
  // A reference the probe pushed off the grid drops out of the lists: then every cell derives its own.
  if (p.refs.size() != c.refs.size() || p.ranges.size() != c.ranges.size() || p.xrefs.size() != c.xrefs.size())
    return;
  auto axes = [](formula::Addr was, formula::Addr now) {
    return std::uint8_t((now.Col != was.Col ? 1 : 0) | (now.Row != was.Row ? 2 : 0));
  };
  auto rect = [&](formula::Rect was, formula::Rect now) -> std::optional<std::uint8_t> {
    std::uint8_t m = axes(was.From, now.From);
    if (m != axes(was.To, now.To)) return std::nullopt;
    return m;
  };
  std::vector<std::uint8_t> moves;
  for (std::size_t i = 0; i < c.refs.size(); ++i) moves.push_back(axes(c.refs[i], p.refs[i]));
  for (std::size_t i = 0; i < c.ranges.size(); ++i) {
    auto m = rect(c.ranges[i], p.ranges[i]);
    if (!m) return;
    moves.push_back(*m);
  }
  for (std::size_t i = 0; i < c.xrefs.size(); ++i) {
    auto m = rect(c.xrefs[i].r, p.xrefs[i].r);
    if (!m) return;
    moves.push_back(*m);
  }
  sh.refs = c.refs;
  sh.ranges = c.ranges;
  sh.xrefs = c.xrefs;
  sh.names = c.names;
  sh.Volatile = c.Volatile;
  sh.moves = std::move(moves);
  sh.derived = true;
}

template <typename Parsed>
Status FormulaShapes::readNew(formula::Addr at, std::int64_t refs, std::optional<Cell>& out, Parsed& parsed) {
  Status st = parsed();
  if (st && out && shapes_.size() < kMaxShapes) {
    formula::Node tree = out->expr.tree();
    Shape sh{movableShape(tree, refs) ? tree : formula::Node(), at};
    sh.pattern = formula::ShapePattern(key_);
    if (sh.tree) learn(sh, *out);
    if (sh.derived) {
      std::optional<formula::Code> code = formula::Compile(sh.tree, at);
      sh.code = std::make_shared<const formula::Code>(code ? std::move(*code) : formula::Code{});
      // The first pass then compiles nothing: the code holds at every cell of the shape.
      out->code = sh.code;
      out->codeAt = CalcMap::pack(at);
    }
    lastIn_[std::size_t(at.Col) % lastIn_.size()] = Seen{at.Col, &*shapes_.emplace(key_, std::move(sh)).first};
  }
  return st;
}

std::optional<Status> FormulaShapes::read(std::string_view text, formula::Addr at, std::optional<Cell>& out) {
  if (!text.starts_with('=') || !printable(text)) return std::nullopt;
  auto parsed = [&]() -> Status {
    auto c = readEntry(text, {}, false, false, {});
    if (!c) return std::unexpected(std::move(c.error()));
    out = std::move(*c);
    return Ok();
  };
  // The next cell of a filled column is most often of the shape read just above it: its text checked against
  // that shape's key spares lexing it into a key of its own.
  Seen& last = lastIn_[std::size_t(at.Col) % lastIn_.size()];
  if (!last.shape || last.col != at.Col || !last.shape->second.pattern.matches(at, text)) {
    std::int64_t refs = 0;
    if (!formula::ShapeKey(text, at, key_, refs)) return std::nullopt;
    auto it = shapes_.find(key_);
    if (it == shapes_.end()) return readNew(at, refs, out, parsed);
    last = Seen{at.Col, &*it};
  }
  const Shape& sh = last.shape->second;
  if (!sh.tree) return parsed();
  Cell& c = out.emplace();
  c.Input.assign(text);
  std::int64_t dc = at.Col - sh.at.Col, dr = at.Row - sh.at.Row;
  if (!sh.derived) {
    setExpr(c, formula::Rewrite(sh.tree, formula::Shift(dc, dr)).first);
    return Ok();
  }
  // The shared form instead of the moved tree, and the lists setExpr would gather from that tree, moved the same
  // way.
  c.expr = CellExpr(sh.tree, dc, dr);
  c.code = sh.code;
  c.codeAt = CalcMap::pack(at);
  std::size_t k = 0;
  auto move = [&](formula::Addr a) {
    std::uint8_t m = sh.moves[k];
    return formula::Addr{(m & 1) ? a.Col + dc : a.Col, (m & 2) ? a.Row + dr : a.Row};
  };
  c.refs.reserve(sh.refs.size());
  for (formula::Addr a : sh.refs) {
    c.refs.push_back(move(a));
    ++k;
  }
  // References that stay put in every cell of the shape (a table elsewhere, a fixed cell) are the shape's own
  // list, shared: a million-row column of them then holds one list, not a million.
  auto fixed = [&](std::size_t n) {
    return std::all_of(sh.moves.begin() + std::ptrdiff_t(k), sh.moves.begin() + std::ptrdiff_t(k + n),
                       [](std::uint8_t m) { return (m & 3) == 0; });
  };
  if (fixed(sh.ranges.size())) {
    c.ranges = sh.ranges;
    k += sh.ranges.size();
  } else {
    c.ranges.reserve(sh.ranges.size());
    for (const formula::Rect& r : sh.ranges) {
      c.ranges.push_back({move(r.From), move(r.To)});
      ++k;
    }
  }
  if (fixed(sh.xrefs.size())) {
    c.xrefs = sh.xrefs;
    k += sh.xrefs.size();
  } else {
    c.xrefs.reserve(sh.xrefs.size());
    for (const XRef& x : sh.xrefs) {
      c.xrefs.push_back({x.key, {move(x.r.From), move(x.r.To)}});
      ++k;
    }
  }
  c.names = sh.names;
  c.Volatile = sh.Volatile;
  return Ok();
}

}  // namespace qel::sheet
