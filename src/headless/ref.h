#pragma once
// Reference resolution: the text an operation names cells with, written the way formulas write it (a cell, a
// range, a sheet-qualified range, a named range, a table or a sheet), turned into a Target. The command line, the
// MCP server and agents' focus requests share it, so one text names the same cells everywhere.
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "formula/ref.h"

namespace qel::sheet {
class Sheet;
class Workbook;
}  // namespace qel::sheet

namespace qel::headless {

// What a reference names: a rectangle of a sheet, or the whole sheet.
struct Target {
  sheet::Sheet* Sheet = nullptr;
  formula::Rect Range;  // ignored when Whole is set
  bool Whole = false;
  // Not a whole sheet, and one cell.
  bool Cell() const { return !Whole && Range.From == Range.To; }
  // The sheet's name as formulas quote it for a whole sheet, else the qualified range ('Q3 plan'!A1:B2).
  std::string String() const;
};

// Resolves a reference against the workbook. An empty text is the whole active sheet. A text with a sheet part
// names a range of that sheet or, with nothing after "!", the whole sheet. Without one the text is, in this order:
// a range of the active sheet, a defined name, a table or structured reference, a sheet's name. Messages: "no
// sheet named %q (sheets: %s)"; "the named range %s lost its cells (#REF!)"; the table messages; "%q isn't a
// cell, a range, a named range, a table or a sheet (sheets: %s)".
Result<Target> Resolve(const sheet::Workbook& wb, std::string_view ref);
// Resolve, then exactly one cell: "%s is a whole sheet: name one cell" or "%s is the range %s: name one cell".
Result<std::pair<sheet::Sheet*, formula::Addr>> ResolveCell(const sheet::Workbook& wb, std::string_view ref);

}  // namespace qel::headless
