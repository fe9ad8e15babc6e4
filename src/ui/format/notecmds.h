#pragma once
// Cell notes in the full-screen program: the commands that add, edit and delete them, the note line of the active
// cell, the corner mark of a cell with a note and the floating box of a hovered cell's note; and besideCell, which
// places any floating box next to a cell.

#include <optional>
#include <string>
#include <vector>

#include "formula/ref.h"
#include "tui/style.h"
#include "ui/format/format.h"
#include "ui/widgets/overlay/overlay.h"

namespace qel::ui {

class Model;
struct tables;

// The note prompt for the active cell.
void openNote(Model& m);
// Deletes the notes of the selection.
void deleteNotes(Model& m);
// The cell's drawn text (w columns) cut by one column and ended by the note mark, in the cell's style when the
// cell is highlighted; the text unchanged when the column is narrower than 2.
std::string noteMark(const Model& m, std::string text, std::int64_t col, bool highlighted, const tui::Style& st);

}  // namespace qel::ui
