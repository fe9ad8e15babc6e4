#pragma once
// Tables and pivots: their commands, pickers and the pivot editor.
// The feature's public face: what it registers with the core at start and what the core calls of it. Another
// feature includes of this one only this header.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "formula/ref.h"
#include "tui/msg.h"
#include "tui/program.h"
#include "tui/style.h"

namespace qel::sheet {
class Sheet;
}  // namespace qel::sheet

namespace qel::ui::theme {
struct Theme;
}  // namespace qel::ui::theme

namespace qel::ui::pivot {
class Editor;
}  // namespace qel::ui::pivot

namespace qel::ui {

class Model;
struct grid;
struct registry;
struct hooks;

// Registers the feature's commands, keys and menu entries and adds its hooks; called once, by AttachFeatures.
void attachTables(registry& t, hooks& h);

// Registers table.create, data.tables, table.rename, table.resize, table.banded, table.header and table.remove,
// and binds ctrl+alt+t to table.create.
void registerTables(registry& t);

// Opens the pivot editor over the shown pivot sheet with the model as its host: Esc undoes back to the operation
// start; back is the source sheet to return to after a cancelled creation, or null.
pivot::Editor& openPivotEditor(Model& m, std::uint64_t start, sheet::Sheet* back);
// Registers data.pivot, data.pivot_edit and data.frequency, and binds alt+shift+f to the last (alt+F is its
// alias).
void registerPivots(registry& t);

// "Table Sales, column Amount: Sales[Amount] in formulas" while the active cell lies in a named column of a table;
// empty otherwise.
std::string tableLine(const grid& g, const theme::Theme& th);

// The range a data command works on: a selection of more than one cell, pulled in to the used area but never
// before its near corner; else the table around the active cell; else the block of filled cells around it.
formula::Rect dataRange(const grid& g);

// The theme's TableHeader for a styled header cell, TableBand for a banded data row; null for any other cell.
const tui::Style* tableRole(const theme::Theme& th, const sheet::Sheet& s, formula::Addr a);

}  // namespace qel::ui
