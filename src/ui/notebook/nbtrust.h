#pragma once
// Whether notebook cells may run here: the refusals of the shell setting and of an SSH session's screen, and the
// trust question that a file's cells wait behind. Runs and streams both pass it before a cell starts.

#include <functional>
#include <string>

#include "tui/msg.h"

namespace qel::ui {

class Model;

// The text that forbids runs here, or empty.
std::string shellOff(Model& m);
// Runs cont now, after the trust question, or never; the refusals of shellOff first.
tui::Cmd trustNotebook(Model& m, std::function<tui::Cmd(Model&)> cont);

}  // namespace qel::ui
