#pragma once
// Named ranges in the full-screen program: defining a name for the selection, renaming and re-pointing one, the
// list of names (go to, add, edit with F2, delete with Ctrl+D), and the name the formula bar shows in place of the
// address when the selection is exactly a named range or a table.

#include <optional>
#include <string>

#include "formula/ref.h"
#include "ui/format/format.h"

namespace qel::ui {

class Model;
struct registry;

// The names list for the selection r.
void openNames(Model& m, formula::Rect r);
// Asks for a name for r and defines it; from the list, the list opens again afterwards.
void defineName(Model& m, formula::Rect r, bool list);
// Asks for the new spelling of the name, then for its range, and changes it; the list opens again for sel.
void editName(Model& m, std::string name, formula::Rect sel);

}  // namespace qel::ui
