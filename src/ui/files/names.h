#pragma once
// The names and the one question that the files feature's roads share: opening and saving (files.cpp), importing
// (importcmds.cpp) and exporting (download.cpp) all name a file from the open workbook's and ask before replacing
// one. They stand below the three roads, which call each other only one way.

#include <functional>
#include <string>
#include <string_view>

#include "tui/program.h"
#include "ui/dialogs.h"

namespace qel::ui {

struct Model;

// Whether the last component of the name (after the last '/' or '\') holds a '.'.
bool hasExt(std::string_view name);
// The name without the extension of its last component; the folder part stays.
std::string withoutExt(std::string_view name);
// The file name, else the imported file's, else "untitled" for a table read from standard input (as the title
// calls it) and "SHEET1" for a new workbook, without its extension.
std::string displayBase(const Model& m);
// Esc on a question about saving: nothing is saved, and a quit waiting for the save is off.
choice cancelSave();
// Asks question with Replace and Cancel when asking, else runs run at once.
tui::Cmd confirmReplace(Model& m, std::string question, std::function<tui::Cmd(Model&)> run, bool asking);

}  // namespace qel::ui
