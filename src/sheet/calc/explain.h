#pragma once
// Error explanation: why a cell shows an error, in one sentence. Sheet::ExplainError follows the error back from
// cell to cell (through spills, the cells a formula passes it on from, circles of references) to the cell where
// it arose and describes that cell's failing operand. It reads the values cells show now through a reader of
// stored values: nothing is recalculated and nothing changes. Callers serialise, as for every model access.
//
// The chain is followed in a loop with a table of the cells already on the way, so a chain of any length costs
// time in proportion to it and no stack.

#include <optional>
#include <string>

#include "formula/formula.h"
#include "sheet/history.h"
#include "value/value.h"

namespace qel::sheet {

class Sheet;
class SheetReader;

// The part of a formula that carries an error: the node, and the cell the error came from when it came from one.
struct ErrorOrigin {
  formula::Node node;
  std::optional<Loc> cell;
  bool arrayRefused = false;  // the node refused to build an array for its size
  bool textRefused = false;   // ... for the text it would hold
  bool heldRefused = false;   // ... for what the formula's arrays would hold together
  bool longText = false;      // the node refused to build a text longer than a cell's
};

// Looks, from the root of expr standing at a on sheet s, for the operand whose value is the error e (same text);
// rd reads the values s shows.
ErrorOrigin errorOrigin(const Sheet& s, const formula::Node& expr, Addr a, const value::Value& e, SheetReader& rd);

// The sentence for an error arising at a node: "Division by zero in 1/0", "No match found by VLOOKUP(...)", ...
// The node's text is cut to 39 characters and "…" when longer than 40. arrayRefused tells that a "#VALUE!" came of
// an array too large to build, textRefused that it was too large for the text it would hold, heldRefused that the
// formula's arrays together would hold too much, longText that the node refused a text longer than a cell's.
std::string describeError(const value::Value& e, const formula::Node& node, bool arrayRefused = false,
                          bool textRefused = false, bool heldRefused = false, bool longText = false);

// The cell's address on the home sheet, else the sheet's quoted name, "!" and the address.
std::string label(const Loc& l, const Sheet* home);

}  // namespace qel::sheet
