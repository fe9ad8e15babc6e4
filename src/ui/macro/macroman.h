#pragma once
// The macro manager and the external script editor (macroman.cpp).

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tui/msg.h"
#include "ui/model.h"

namespace qel::ui {

void openMacros(Model& m, std::string_view select);
void newMacro(Model& m);
// Writes the script into a temporary file and hands the terminal to the editor.
tui::Cmd editScript(Model& m, std::string name, std::string source, bool isNew);
// The editor's command line for the file: $VISUAL, else $EDITOR, else vi, split at white space.
std::vector<std::string> editorCommand(std::string_view visual, std::string_view editor, std::string path);

// The editor exited.
struct macroEditedMsg {
  std::string name;
  std::string path;
  std::string orig;
  bool isNew = false;
  Status err;
};
void macroEdited(Model& m, const macroEditedMsg& e);

}  // namespace qel::ui
