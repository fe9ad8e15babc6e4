#pragma once
// Flat code of the plainest formulas: arithmetic ("+", "-", "*", "/", unary "-", "+" and "%") over numbers and
// single cells, of the formula's own sheet or another, run over a small value stack instead of walking the tree;
// and the exact lookup of a key into a fixed table (VLOOKUP(key, $A$1:$B$9, 2, FALSE), XLOOKUP(key, $A$1:$A$9,
// $B$1:$B$9)), which a column of a million such formulas answers from one index of the table.
//
// A reference is kept as its distance from the formula's cell, or as its place where the formula fixes it with
// "$", so the formulas of a filled column (=A1*2+1, =A2*2+1, …) compile to equal code and can share one. The code
// is valid for the cell it was compiled at and for any other cell whose tree compiles to equal code.
//
// Code only computes; what its operations mean stays with the evaluator, which runs the formula whenever the code
// cannot give the same result by plain floating-point arithmetic.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formula/formula.h"
#include "formula/ref.h"

namespace qel::formula {

struct Code {
  // PushXRef reads a cell of another sheet, named by sheets[sheet]; Find replaces the number on top with what
  // tables[sheet] gives for it; the operations stay last, from Add on.
  enum Op : std::uint8_t { PushNum, PushRef, PushXRef, Neg, Pct, Find, Add, Sub, Mul, Div };
  struct Step {
    Op op = PushNum;
    Abs abs = 0;  // of a PushRef or PushXRef: which of col and row are places rather than distances
    std::int32_t col = 0, row = 0;
    double num = 0;  // of a PushNum
    std::uint16_t sheet = 0;  // of a PushXRef (into sheets) or a Find (into tables)
    bool operator==(const Step&) const = default;
  };
  // A fixed table an exact lookup searches: the first cell of `keys` (one column) equal to the key gives the
  // cell of `results` (one column of as many rows) in its row. A sheet is an index into sheets, or NoSheet for
  // the formula's own sheet.
  static constexpr std::uint16_t NoSheet = 0xFFFF;
  struct Table {
    std::uint16_t keysSheet = NoSheet, resultsSheet = NoSheet;
    Rect keys, results;
    bool inherits = false;  // the result brings the format of the first result cell (XLOOKUP), else none
    bool operator==(const Table&) const = default;
  };
  // The deepest value stack code may need.
  static constexpr std::size_t MaxStack = 16;

  std::vector<Step> steps;  // in the order the evaluator reads operands: left before right
  std::vector<std::string> sheets;  // the names other-sheet references are written with, each once
  std::vector<Table> tables;

  // The cell a PushRef or PushXRef step reads when the formula stands at `at`.
  static Addr target(const Step& s, Addr at) {
    return Addr{(s.abs & AbsCol) ? s.col : at.Col + s.col, (s.abs & AbsRow) ? s.row : at.Row + s.row};
  }
  bool operator==(const Code&) const = default;
};

// Compiles tree n standing at cell at into code (emptied first, its storage reused); false, leaving code in no
// particular state, when the tree holds anything code does not cover (calls but the exact lookups above, names,
// texts, other ranges, a workbook's name written before a sheet, comparisons, "^", "&", a number that is not
// finite) or needs a deeper stack.
bool Compile(const Node& n, Addr at, Code& code);
// Compile into a new code, or none.
std::optional<Code> Compile(const Node& n, Addr at);

}  // namespace qel::formula
