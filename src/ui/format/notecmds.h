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
struct registry;

// The note prompt for the active cell.
void openNote(Model& m);
// Deletes the notes of the selection.
void deleteNotes(Model& m);

}  // namespace qel::ui
