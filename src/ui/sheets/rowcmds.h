#pragma once
// Whole-row commands of the full-screen program (copy, cut and paste rows as new rows, open an empty row and start
// typing in it; what the vim keys yy, dd, p, P, o and O run) and the row heights: the height prompt with its live
// preview and fitting rows to their contents again.
//
// Heights count text lines, 1 to 50; a row without its own height fits its contents.

#include <cstdint>

#include "formula/ref.h"
#include "tui/msg.h"
#include "ui/sheets/sheets.h"

namespace qel::ui {

class Model;
struct registry;

// Copies the rows of r whole into the row register; the command that puts their text on the system clipboard.
tui::Cmd copyRows(Model& m, formula::Rect r);
// Inserts the copied rows at the row and pastes them there, as one step; a count (the vim keys' typed count, 0
// for none) pastes them that many times over.
void pasteRows(Model& m, std::int64_t at, std::int64_t count = 0);
// Inserts one empty row at the row and starts typing in it.
void openRow(Model& m, std::int64_t at);
// Opens the "Row height (1-50 lines):" size prompt over the selected rows.
void openHeight(Model& m);
// Clears the heights of rows a to b as one step, so they fit their contents.
void fitRange(Model& m, std::int64_t a, std::int64_t b);

}  // namespace qel::ui
