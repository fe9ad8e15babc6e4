#pragma once
// Protections as the full-screen program shows them: the question before an edit of a protected place (Model's
// askProtected and askCommand), the four protection commands, the description prompt and the protections list.
// A protection only warns; every edit stays possible after "Edit anyway".

#include <utility>

#include "formula/ref.h"

namespace qel::ui {

class Model;
struct command;
struct registry;

// Asks for the description of a new protection of from..to, or of the whole sheet; from the list it opens the
// list again afterwards.
void protectAsk(Model& m, formula::Rect r, bool sheet, bool list);
// The protections list for the selection r.
void openProtections(Model& m, formula::Rect r);

}  // namespace qel::ui
