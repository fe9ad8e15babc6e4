#pragma once
// The full-screen program's side of find and replace: the commands that open the find bar, search again for the
// last search and replay a recorded replace, and the bar the grid asks which cells to paint as found.

#include "tui/msg.h"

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
// Takes the find bar's own messages (the next slice of a search under way); false for any other message.
bool findMsg(Model& m, const tui::Msg& msg, tui::Cmd& cmd);

}  // namespace qel::ui
