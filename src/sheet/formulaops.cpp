// The workbook's formula operations: parsing with the function library's lookup and binding to the workbook.

#include "sheet/formulaops.h"

#include <utility>

#include "functions/registry.h"
#include "sheet/entry.h"

namespace qel::sheet {

const formula::Func* parserFuncs(std::string_view name) { return functions::Find(name); }

const formula::Lookup& funcLookup() { return functions::FuncLookup(); }

Result<formula::Node> Parse(std::string_view text) { return formula::Parse(text, funcLookup()); }

std::optional<formula::Addr> ParseAddr(std::string_view text) {
  auto a = formula::ParseAddr(text);
  if (!a || !a->Valid()) return std::nullopt;
  return a;
}

const functions::FuncDef* funcOf(const formula::Func* f) { return dynamic_cast<const functions::FuncDef*>(f); }

Cell withFormula(const Cell& c, const formula::Node& n) {
  Cell out = c;
  out.Input = formula::Text(n);
  setExpr(out, n);
  return out;
}

std::optional<Cell> rewritten(const Cell& c, const formula::Rewriter& rw) {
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
  if (!changed) return std::string(text);
  return formula::Text(moved);
}

}  // namespace qel::sheet
