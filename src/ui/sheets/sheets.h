#pragma once
// Sheets: the tabs and sheet commands, rows, columns and freeze panes.
// The feature's public face: what it registers with the core at start and what the core calls of it. Another
// feature includes of this one only this header.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/ref.h"
#include "tui/msg.h"
#include "tui/program.h"
#include "ui/sheetlist.h"

namespace qel::sheet {
class Sheet;
}

namespace qel::ui {

class Model;
struct registry;
struct hooks;
struct hit;

// Registers the feature's commands, keys and menu entries and adds its hooks; called once, by AttachFeatures.
void attachSheets(registry& t, hooks& h);

// Registers column.width and column.reset.
void registerCols(registry& t);
// Registers view.freeze_rows0, _rows1, _rows2, _rows_cur and view.freeze_cols0, _cols1, _cols2, _cols_cur.
void registerFreeze(registry& t);

// Registers row.yank, row.cut, row.paste_below, row.paste_above, row.open_below, row.open_above, row.height and
// row.fit.
void registerRows(registry& t);

// Registers sheet.new, sheet.next, sheet.prev, sheet.goto, sheet.rename, sheet.duplicate, sheet.delete,
// sheet.move_left, sheet.move_right, sheet.hide and sheet.unhide, with their keys.
void registerSheets(registry& t);

// ---- The tab strip ----

// A left press on the strip (kind one of the strip's hit kinds, the tab's index as addr.Col).
tui::Cmd tabPress(Model& m, int kind, formula::Addr addr, bool twice);
// The end of a tab drag, released over h.
void dropTab(Model& m, const hit& h);
// A right click on a tab or the new-sheet button at the screen position.
void tabRightClick(Model& m, int kind, formula::Addr addr, int x, int y);

// Fits the column, or every selected whole column when it lies among them, to its contents.
void autofit(Model& m, std::int64_t col);

// A double click on a row header's bottom edge: the selected whole rows when r lies among them, else row r.
void fitRows(Model& m, std::int64_t r);

}  // namespace qel::ui
