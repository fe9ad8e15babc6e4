#pragma once
// How a headless request's reference finds its sheet and range: the active or grid sheet, a quoted sheet name,
// the area of a target, and the "no sheet named" error with the sheets there are.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "formula/ref.h"

namespace qel::sheet {
class Sheet;
class Workbook;
}  // namespace qel::sheet

namespace qel::headless {

struct Target;

// The workbook's active sheet, its index held to the sheet list.
sheet::Sheet* activeSheet(const sheet::Workbook& wb);
// The sheet a reference without a sheet name reads: the active sheet, or, while a notebook's tab is active, the
// first sheet that is a grid (a notebook's cells are code, never addressed as a grid).
sheet::Sheet* gridSheet(const sheet::Workbook& wb);
// The names of all sheets in order, joined by ", ".
std::string sheetList(const sheet::Workbook& wb);
// "no sheet named %q (sheets: %s)".
Error noSheet(const sheet::Workbook& wb, std::string_view name);
// The name of a sheet written in quotes as formulas write it ('Q''1 data', also with "!" after it), unquoted; none
// for any other text.
std::optional<std::string> quotedSheet(std::string_view ref);
// The target's rectangle; a whole sheet stands for A1 to its last used cell (A1 alone when empty).
formula::Rect areaOf(const Target& t);

}  // namespace qel::headless
