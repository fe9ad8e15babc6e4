// The workbook's formula operations: parsing with the function library's lookup and binding to the workbook.

#include "sheet/formulaops.h"

#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.h"
#include "functions/registry.h"
#include "value/entry.h"

namespace qel::sheet {

// Parses formula text into trees, and keeps a cell's tree in step with the dependency lists drawn
// from it. setExpr is where both are set: it stores a tree and rebuilds the reference, range,
// cross-sheet and name lists, which rewritten then checks to skip cells no rewrite can affect. An
// array entered over a fixed size is held as an ordinary formula inside a wrapper that cuts the
// result to that size. fittedArrayText writes the wrapper and fittedOf recognises it, so the two
// must change together.
const formula::Func* parserFuncs(std::string_view name) { return functions::Find(name); }

const formula::Lookup& funcLookup() { return functions::FuncLookup(); }

Result<formula::Node> Parse(std::string_view text) { return formula::Parse(text, funcLookup()); }

// A leading = is enough, even if the rest does not parse. After a leading + or -, text that reads
// as a plain value stays a value, and anything else must parse to count as a formula.
bool IsFormulaEntry(std::string_view text) {
  if (text.starts_with('=')) return true;
  if (!text.starts_with('+') && !text.starts_with('-')) return false;
  if (value::ParseValue(text)) return false;
  return formula::ParseTree(text, funcLookup()).has_value();
}

std::optional<formula::Addr> ParseAddr(std::string_view text) {
  auto a = formula::ParseAddr(text);
  if (!a || !a->Valid()) return std::nullopt;
  return a;
}

// Gives null for a null pointer as well as for a Func that is not a FuncDef.
const functions::FuncDef* funcOf(const formula::Func* f) { return dynamic_cast<const functions::FuncDef*>(f); }

Cell withFormula(const Cell& c, const formula::Node& n) {
  Cell out = c;
  // A rewrite moves references only, so an entered array's tree keeps its fitted form around the formula.
  std::optional<FittedTree> fit = IsArrayFormula(&c) ? fittedOf(n) : std::nullopt;
  // For a fitted array, Input shows just the inner formula while setExpr below still receives the
  // whole wrapped tree.
  out.Input = formula::Text(fit ? *fit->body : n);
  if (!fit) out.arrayRows = out.arrayCols = 0;
  setExpr(out, n);
  return out;
}

// For example, "=A1:A3*2" with 3 rows and 1 column becomes
// "=CHOOSEROWS(CHOOSECOLS(IF(SEQUENCE(3,1),A1:A3*2),SEQUENCE(1,1)),SEQUENCE(3))".
std::string fittedArrayText(std::string_view text, std::int64_t rows, std::int64_t cols) {
  std::string_view body = text.starts_with('=') ? text.substr(1) : text;
  // IF over a rows × cols array reads the result against that shape; the choices then cut what lies beyond it.
  return fmt::format("=CHOOSEROWS(CHOOSECOLS(IF(SEQUENCE({0},{1}),{2}),SEQUENCE(1,{1})),SEQUENCE({0}))", rows, cols,
                     body);
}

namespace {

// The call of the named function with n arguments that n is, or null.
const formula::Call* callOf(const formula::Node& n, std::string_view name, std::size_t args) {
  const auto* c = n.As<formula::Call>();
  if (!c || !c->Fn || c->Fn->Signature().Name != name || c->Args.size() != args) return nullptr;
  return c;
}

std::optional<std::int64_t> whole(const formula::Node& n, std::int64_t most) {
  const auto* x = n.As<formula::Num>();
  // The range test comes before the cast so that the conversion cannot overflow, and its negated
  // form also rejects NaN. 2.5 fails the floor comparison.
  if (!x || !(x->V >= 1 && x->V <= double(most)) || x->V != std::floor(x->V)) return std::nullopt;
  return std::int64_t(x->V);
}

}  // namespace

std::optional<FittedTree> fittedOf(const formula::Node& tree) {
  // CHOOSEROWS(CHOOSECOLS(IF(SEQUENCE(r,c),body),SEQUENCE(1,c)),SEQUENCE(r))
  const auto* rowsCall = callOf(tree, "CHOOSEROWS", 2);
  const auto* colsCall = rowsCall ? callOf(rowsCall->Args[0], "CHOOSECOLS", 2) : nullptr;
  const auto* ifCall = colsCall ? callOf(colsCall->Args[0], "IF", 2) : nullptr;
  const auto* shape = ifCall ? callOf(ifCall->Args[0], "SEQUENCE", 2) : nullptr;
  const auto* colSeq = colsCall ? callOf(colsCall->Args[1], "SEQUENCE", 2) : nullptr;
  const auto* rowSeq = rowsCall ? callOf(rowsCall->Args[1], "SEQUENCE", 1) : nullptr;
  // A failed match passes null down the chain, so a non-null shape already proves that the three
  // outer calls matched.
  if (!shape || !colSeq || !rowSeq) return std::nullopt;
  auto r = whole(shape->Args[0], formula::MaxRows), c = whole(shape->Args[1], formula::MaxCols);
  auto one = whole(colSeq->Args[0], 1), c2 = whole(colSeq->Args[1], formula::MaxCols);
  auto r2 = whole(rowSeq->Args[0], formula::MaxRows);
  // Each size appears twice in the wrapper and both copies must agree: SEQUENCE(3,2) needs
  // SEQUENCE(1,2) and SEQUENCE(3). Otherwise the tree counts as an ordinary formula.
  if (!r || !c || !one || !c2 || !r2 || *c2 != *c || *r2 != *r) return std::nullopt;
  // The body pointer refers into the caller's tree, so it is valid only while that tree lives.
  return FittedTree{&ifCall->Args[1], *r, *c};
}

std::optional<FittedArray> unfitArray(std::string_view input) {
  // This cheap prefix test spares other input a parse.
  if (!input.starts_with("=CHOOSEROWS(")) return std::nullopt;
  auto tree = Parse(input);
  if (!tree) return std::nullopt;
  auto fit = fittedOf(*tree);
  if (!fit) return std::nullopt;
  return FittedArray{formula::Text(*fit->body), fit->rows, fit->cols};
}

// Input keeps the formula as entered, while the tree becomes the wrapped one. The size is recorded
// only after a successful parse, so a refused or failed call leaves the cell as it was.
void fitArray(Cell& c, std::int64_t rows, std::int64_t cols) {
  if (!IsFormula(&c) || !c.Input.starts_with('=') || rows < 1 || rows > formula::MaxRows || cols < 1 ||
      cols > formula::MaxCols)
    return;
  auto tree = Parse(fittedArrayText(c.Input, rows, cols));
  if (!tree) return;
  setExpr(c, std::move(*tree));
  c.arrayRows = std::int32_t(rows);
  c.arrayCols = std::int32_t(cols);
}

std::optional<Cell> rewritten(const Cell& c, const formula::Rewriter& rw) {
  // Table names are in the names list too, so a formula that only uses a table still reaches the
  // rewriter.
  if (!c.expr || (c.refs.empty() && c.ranges.empty() && c.names.empty() && c.xrefs.empty())) return std::nullopt;
  formula::Node built;
  auto [tree, changed] = formula::Rewrite(c.expr.tree(built), rw);
  if (!changed) return std::nullopt;
  return withFormula(c, tree);
}

Result<std::string> ShiftEntry(std::string_view text, std::int64_t dc, std::int64_t dr) {
  if ((dc == 0 && dr == 0) || !IsFormulaEntry(text)) return std::string(text);
  auto tree = Parse(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto [moved, changed] = formula::Rewrite(*tree, formula::Shift(dc, dr));
  // An entry that the shift does not alter comes back exactly as typed, not respelled from its
  // tree.
  if (!changed) return std::string(text);
  return formula::Text(moved);
}

namespace {

// Everything placing a formula needs from its tree, gathered in one pass: a large open spends a quarter of its
// time here, so the tree is not walked once per list.
struct Gather {
  Cell& c;
  std::vector<std::string> tables;  // appended after the defined names, which come first in Cell::names

  void rect(const std::string& sheet, formula::Rect r, bool one) {
    // A reference that names a sheet goes to xrefs even when it is a single cell, stored as a
    // one-cell rectangle.
    if (!sheet.empty()) {
      c.xrefs.push_back({formula::SheetKey(sheet), r});
    } else if (one) {
      c.refs.push_back(r.From);
    } else {
      c.ranges.push_back(r);
    }
  }

  void all(const formula::Nodes& ns) {
    for (const formula::Node& x : ns) walk(x);
  }

  void walk(const formula::Node& n) {
    if (!n) return;
    std::visit(
        [&]<typename K>(const K& k) {
          if constexpr (std::is_same_v<K, formula::Ref>) {
            rect(k.Sheet, formula::Rect{k.Addr, k.Addr}, true);
          } else if constexpr (std::is_same_v<K, formula::Range>) {
            rect(k.Sheet, k.Rect, false);
          } else if constexpr (std::is_same_v<K, formula::Name>) {
            c.names.push_back(unicode::ToUpper(k.Name));
          } else if constexpr (std::is_same_v<K, formula::TableBox>) {
            tables.push_back(unicode::ToUpper(k->Table));
          } else if constexpr (std::is_same_v<K, formula::Unary>) {
            walk(k.X);
          } else if constexpr (std::is_same_v<K, formula::Binary>) {
            walk(k.L);
            walk(k.R);
          } else if constexpr (std::is_same_v<K, formula::Call>) {
            // Every non-null Fn must be a FuncDef here, because static_cast does not check as
            // funcOf does. One volatile call at any depth marks the whole cell.
            if (const auto* d = static_cast<const functions::FuncDef*>(k.Fn); d && d->Volatile) c.Volatile = true;
            all(k.Args);
          } else if constexpr (std::is_same_v<K, formula::Invoke>) {
            walk(k.Fn);
            all(k.Args);
          } else if constexpr (std::is_same_v<K, formula::Array>) {
            for (const formula::Nodes& row : k.Rows) all(row);
          }
        },
        n.Var());
  }
};

}  // namespace

void setExpr(Cell& c, formula::Node n) {
  c.refs.clear();
  c.ranges.clear();
  c.xrefs.clear();
  c.names.clear();
  c.Volatile = false;
  // Anything held in code belongs to the previous tree, so it is dropped along with the old lists.
  c.code.reset();
  c.expr = n;
  // An empty tree or a lone number or boolean has no dependencies to gather.
  if (!n || n.Is<formula::Num>() || n.Is<formula::Bool>()) return;
  Gather g{c, {}};
  g.walk(n);
  // A formula using table Sales and then the name Rate ends with names RATE, SALES. Repeated names
  // are kept.
  for (std::string& t : g.tables) c.names.push_back(std::move(t));
}

}  // namespace qel::sheet
