#pragma once
// The fill handle: the mark at the bottom-right corner of the selection that the mouse drags to grow a fill
// target in one direction; the release continues a series into it, or copies the selected cells.

#include <optional>
#include <string>

#include "formula/ref.h"
#include "ui/edit/edit.h"
#include "ui/widgets/overlay/overlay.h"

namespace qel::ui {

class Model;

// Whether the handle is drawn at the cell: READY mode, the selection's last cell (none for whole rows, columns or
// the sheet), and either a fill drag runs or the mouse is over that cell.
bool showFillHandle(const Model& m, formula::Addr cell);
// The cell that carries the handle, when the selection has one.
std::optional<formula::Addr> fillHandleCell(const Model& m);
// A press on the handle begins the drag.
void startFill(Model& m);
// The mouse is over the cell during the drag: the target grows from the selection in the direction of the larger
// distance (vertical on a tie), or is the selection while the mouse is inside it.
void dragFillTo(Model& m, formula::Addr cell);
// The release: fills the target as one undo step and selects it; nothing when the target is the selection.
void finishFill(Model& m);

}  // namespace qel::ui
