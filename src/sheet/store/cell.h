#pragma once
// The full record of one cell: what was typed, its value, its formats, note and style, and what its formula
// references. Most cells never exist as this record: the cell store packs plain typed values into 16-byte slots
// (store.h) and builds a record from a slot only when asked for one.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formula/code.h"
#include "formula/formula.h"
#include "formula/ref.h"
#include "sheet/store/style.h"
#include "value/format.h"
#include "value/value.h"

namespace qel::sheet {

// One reference of a formula that names a sheet: the upper-cased sheet name and the rectangle (one cell as a
// one-cell rectangle).
struct XRef {
  std::string key;
  formula::Rect r;
  bool operator==(const XRef&) const = default;
};

struct Cell {
  // The entry as typed (control characters dropped); a formula with its leading "=" (or "+" / "-"); empty for a
  // cell that holds only formatting or a note.
  std::string Input;
  // The current value; recalculation writes it for formulas.
  ::qel::value::Value Value;
  // The cell's own number format; zero when it has none.
  ::qel::value::Format Format;
  std::string Note;
  // The format a formula's result or a spilled array brings; zero for typed values. (`auto` is a keyword.)
  ::qel::value::Format Auto;
  // The parsed entry: a formula tree, a number leaf for a typed number, a boolean leaf for TRUE or FALSE; no node
  // for text.
  formula::Node expr;
  std::vector<formula::Addr> refs;    // single-cell references without a sheet name
  std::vector<formula::Rect> ranges;  // range references without a sheet name
  std::vector<XRef> xrefs;            // references that name a sheet
  std::vector<std::string> names;     // upper-cased defined and table names used, in walk order, repeats kept
  // The compiled form of expr as recalculation last found it, shared with the cells of the same shape, and the
  // cell it holds for (packed as the calculation map packs addresses); an empty code when expr does not compile.
  // None until the first evaluation after the tree was set.
  std::shared_ptr<const formula::Code> code;
  std::uint64_t codeAt = 0;
  ::qel::sheet::Style Style;
  bool Volatile = false;   // the formula calls a volatile function (`volatile` is a keyword)
  bool derived = false;    // pivot output
  bool spilled = false;    // a member of a spilled array
  bool typedText = false;  // read as text only because the cell's format is text
};

// --- Small questions and derivations of a cell (a missing cell is null or an empty optional) ---

// No cell, or one whose input is empty.
inline bool Blank(const Cell* c) { return !c || c->Input.empty(); }
// A parsed entry whose input is a formula entry: "=...", or "+..." / "-..." that parsed as a formula (a typed
// number such as "-5" keeps a number leaf and is no formula).
inline bool IsFormula(const Cell* c) {
  if (!c || !c->expr || c->Input.empty()) return false;
  char first = c->Input[0];
  if (first == '=') return true;
  return (first == '+' || first == '-') && !c->expr.Is<formula::Num>() && !c->expr.Is<formula::Bool>();
}
inline bool Spilled(const Cell* c) { return c && c->spilled; }

// None when both are zero, else a cell holding just the format and the style (a formatted blank cell).
std::optional<Cell> formattingOnly(const value::Format& f, const sheet::Style& st);
// The cell with the note set (a new empty cell when there is none) when the note is not empty; else unchanged.
std::optional<Cell> withNote(std::optional<Cell> c, std::string_view note);
// What stays of a cell when its content goes: its format and style, and its note.
std::optional<Cell> leftover(const Cell* c);
// Sets the parsed entry and derives refs, ranges, xrefs, names and Volatile from it (all cleared without one).
void setExpr(Cell& c, formula::Node n);

}  // namespace qel::sheet
