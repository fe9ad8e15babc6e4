#pragma once
// The full-screen program's side of find and replace: the commands that open the find bar, search again for the
// last search and replay a recorded replace, and the bar the grid asks which cells to paint as found.

#include "tui/msg.h"
#include "ui/edit/edit.h"

namespace qel::ui {

class Model;
struct dialogs;
struct registry;
namespace findbar {
class Bar;
}

// The find bar while it is the open overlay, else null.
const findbar::Bar* shownFind(const dialogs& d, const std::shared_ptr<findbar::Bar>& find);

}  // namespace qel::ui
