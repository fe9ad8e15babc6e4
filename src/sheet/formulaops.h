#pragma once
// The formula operations of the workbook model. Every formula of a workbook is parsed with one function lookup,
// the function library's (its alias table, then its registry); the operations here bind the formula language to
// it and to cells: parsing an address or an entry, rewriting the references of a cell's formula, and shifting
// the relative references of a typed formula.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "formula/formula.h"
#include "formula/ref.h"
#include "sheet/store/cell.h"

namespace qel::functions {
struct FuncDef;
}

namespace qel::sheet {

// The formula language's address and sheet-name operations, offered under the same names to the model's users.
using formula::ColName;
using formula::EscapeColumn;
using formula::NewRect;
using formula::ParseCol;
using formula::ParseRange;
using formula::Qualified;
using formula::QuoteSheet;
using formula::SplitSheet;

// The function the parser knows by this name (an alias stands for its registered function); null when neither
// the alias table nor the registry holds it.
const formula::Func* parserFuncs(std::string_view name);
// The lookup every formula of the model is parsed with.
const formula::Lookup& funcLookup();
// Sets the parsed entry and derives refs, ranges, xrefs, names and Volatile from it (all cleared without one).
void setExpr(Cell& c, formula::Node n);
// The formula text (one leading "=" dropped) as a tree; a syntax error carries its formula::ParseError.
Result<formula::Node> Parse(std::string_view text);
// "=..." always; "+..." or "-..." when the text is no typed value and parses as a formula; nothing else.
bool IsFormulaEntry(std::string_view text);
// One cell reference in A1 form; its $ marks are accepted and dropped. None unless the text is exactly one
// reference inside the grid.
std::optional<formula::Addr> ParseAddr(std::string_view text);
// The registry's definition of a parsed call's function.
const functions::FuncDef* funcOf(const formula::Func* f);
inline bool isLetter(char b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
inline bool isDigit(char b) { return b >= '0' && b <= '9'; }

// A copy of the cell holding the node: its input the canonical text of the node (of the formula it fits, for an
// array formula entered over a range), its dependency lists derived from it; value, formats, style, note, flags
// and the entered range copied.
Cell withFormula(const Cell& c, const formula::Node& n);
// The cell with its formula rewritten when the rewriter changes it (with withFormula); none when the cell has no
// references, names or tables, or the rewriter changes nothing (the caller keeps the very same cell).
std::optional<Cell> rewritten(const Cell& c, const formula::Rewriter& rw);

// An array formula entered over rows × cols (as other spreadsheets keep them), as the formula that computes it:
// exactly rows × cols entries of the formula's result, cut to that size, and padded as arrays of other sizes are
// read against it (a single row or column repeats, other entries are "#N/A").
std::string fittedArrayText(std::string_view text, std::int64_t rows, std::int64_t cols);
// A tree of fittedArrayText's form: the formula it fits (a node of the tree) and the rows and columns.
struct FittedTree {
  const formula::Node* body = nullptr;
  std::int64_t rows = 0, cols = 0;
};
std::optional<FittedTree> fittedOf(const formula::Node& tree);
// A text of fittedArrayText's form read back (older files hold array formulas so): the formula it fits, beginning
// with "=", and the range's rows and columns; none for any other text.
struct FittedArray {
  std::string text;
  std::int64_t rows = 0, cols = 0;
};
std::optional<FittedArray> unfitArray(std::string_view input);
// Makes a cell holding an "=" formula the array formula entered over rows × cols (Cell::arrayRows): its input
// stays as written, its tree becomes the fitted form. Any other cell, or a range outside the grid's size, is left
// as it is.
void fitArray(Cell& c, std::int64_t rows, std::int64_t cols);

// A typed entry with its relative references moved by dc columns and dr rows (copying a formula): the canonical
// text of the moved formula, or the text untouched when it is no formula, both offsets are 0 or nothing moved.
// A formula that does not parse gives its syntax error.
Result<std::string> ShiftEntry(std::string_view text, std::int64_t dc, std::int64_t dr);

}  // namespace qel::sheet
