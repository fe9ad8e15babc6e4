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
struct grid;
struct mouseState;
enum mode : int;

// Whether the handle is drawn at the cell: READY mode, the selection's last cell (none for whole rows, columns or
// the sheet), and either a fill drag runs or the mouse is over that cell.
bool showFillHandle(const mouseState& mouse, const grid& g, mode md, formula::Addr cell);

}  // namespace qel::ui
