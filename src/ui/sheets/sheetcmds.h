#pragma once
// The sheets of the workbook in the full-screen program: the commands that add, step through, pick, rename,
// duplicate, delete, move, hide and show again the sheets; the switching of the grid to another sheet, which keeps
// each sheet's cursor and scroll position and, during a formula entry, points into the other sheet; and what a
// click, a double click, a drag and a right click on the tab strip do.
//
// Hidden sheets stay in the workbook (formulas read them) but have no tab: everything here that shows or steps
// through sheets passes them by, except that the sheet on screen counts as visible in its place while it is one.

#include <cstdint>
#include <vector>

#include "formula/ref.h"
#include "tui/msg.h"
#include "ui/sheets/sheets.h"

namespace qel::sheet {
class Sheet;
}

namespace qel::ui {

class Model;
struct grid;
struct registry;
struct hit;

// ---- Which sheets show ----

// The nearest sheet not hidden: the first at or after pos (a negative pos counts as 0), else the last before it,
// else the first sheet.
sheet::Sheet* nearVisible(const grid& g, std::int64_t pos);
// The n-th visible sheet to the right (n > 0) or left (n < 0) of the current one; null past either end.
sheet::Sheet* sheetAt(const grid& g, std::int64_t n);

// ---- Switching ----

// Shows the sheet sheetAt gives for n, when there is one.
void stepSheet(Model& m, std::int64_t n);
// Moves the current sheet to the place of the sheet sheetAt gives for n, when there is one.
void moveSheet(const grid& g, std::int64_t n);
// During a cell entry pointInto, else showSheet.
void switchTo(Model& m, sheet::Sheet* s);
// Switches sheets during an entry: a formula that may take a reference at its caret starts pointing on the other
// sheet (its references then carry the sheet's name); any other entry is committed first, and a failed commit
// keeps the grid on the entry's sheet.
void pointInto(Model& m, sheet::Sheet* s);

// ---- The interactive parts of the commands ----

void hideSheet(Model& m);
void openHiddenPicker(Model& m);
void confirmDeleteSheet(Model& m);
void openRename(Model& m);
void openSheetPicker(Model& m);


}  // namespace qel::ui
