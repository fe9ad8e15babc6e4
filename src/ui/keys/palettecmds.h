#pragma once
// The command palette: a searchable list of every command the user may run, the bar menus' commands first with
// the menu path where each stands, then every other registered command by title. Enter runs the chosen command
// exactly as a menu would.

#include <vector>

#include "ui/widgets/picker/picker.h"

namespace qel::ui {

class Model;
struct registry;

// The palette's items, built anew each time it opens; the palette itself is never among them.
std::vector<picker::Item> paletteItems(Model& m);

}  // namespace qel::ui
