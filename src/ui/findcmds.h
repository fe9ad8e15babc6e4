#pragma once
// The full-screen program's side of find and replace: the commands that open the find bar, search again for the
// last search and replay a recorded replace, and the bar the grid asks which cells to paint as found.

namespace qel::ui {

class Model;
struct tables;
namespace findbar {
class Bar;
}

// Registers edit.find, edit.replace, edit.find_next and edit.find_prev, and binds ctrl+f and ctrl+h.
void registerFind(tables& t);
// The find bar while it is the open overlay, else null.
const findbar::Bar* shownFind(const Model& m);

}  // namespace qel::ui
