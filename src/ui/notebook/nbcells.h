#pragma once
// The notebook's cell edits on the view shown, each one undo step: the cells selected are the ones acted on, and
// the selection follows the cells that were added, pasted or moved.

#include <cstdint>

#include "notebook/notebook.h"
#include "tui/msg.h"

namespace qel::ui {

class Model;

// A code cell above or below the selected ones, edited at once when editIt.
tui::Cmd addNotebookCell(Model& m, bool below, bool editIt);
// The selected cells deleted, with a note of how to bring them back.
void deleteNotebookCells(Model& m);
// The selected cells made code or notes; nothing when they all are already.
void setCellKind(Model& m, notebook::Kind k);
// The selected cells kept for a paste, and taken away when cut.
void copyNotebookCells(Model& m, bool cut);
// The cells kept pasted below the selected ones, or above.
void pasteNotebookCells(Model& m, bool above);
// The selected cells moved one place up (step -1) or down (1), when there is room.
void moveNotebookCells(Model& m, int step);
// The prompt that names the selected cell: its last statement assigns the name, or nothing for an empty answer.
void openCellName(Model& m);

}  // namespace qel::ui
