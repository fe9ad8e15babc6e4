#pragma once
// The full-screen program's side of the command line: the command that opens it, and what one typed text does.
// A text is a file command in the manner of a modal editor (w, w!, wq, x, q, q!, e, e!, each with an optional
// file name), a row number, a cell, range or name to go to, or the id or title of any registered command.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/msg.h"

namespace qel::ui {

class Model;
struct registry;

// Opens the command line as the open overlay.
void openCmdLine(Model& m);

// Every registered command id, sorted by title and, for equal titles, by id (byte order).
std::vector<std::string> commandIDs();
// The first id in commandIDs order that equals the text ignoring case, else the first whose title does.
std::pair<std::string, bool> commandNamed(std::string_view text);
// Runs one command-line text, already trimmed and without its ":": its command, and whether the text meant
// anything (false leaves the command line to fall back on its selected entry).
std::pair<tui::Cmd, bool> runCmdLine(Model& m, std::string_view text);
// The w forms: save, save as, or download by the name's extension.
tui::Cmd writeTo(Model& m, std::string_view name, bool forced);
// The e forms: the open dialog, or open the named file unless that loses unsaved changes.
tui::Cmd editFile(Model& m, std::string_view name, bool forced);

}  // namespace qel::ui
