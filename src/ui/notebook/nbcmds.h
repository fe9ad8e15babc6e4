#pragma once
// The notebook tab: when the current sheet is a notebook, the screen shows its notebook view in place of the grid.
// This is the glue between the model and the views: one view per notebook sheet with the model as its host, the
// routing of keys, pasted text and the mouse to the view, the lines, context line, indicator, cursor and floating
// boxes of the tab, the view's messages, the upkeep after every update (the language session and the view's
// words), the start of `qel nu`, and the table of the notebook commands (the cells' edits are nbcells.h's).

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "notebook/notebook.h"
#include "tui/msg.h"
#include "ui/notebook/notebook.h"
#include "ui/widgets/overlay/overlay.h"

namespace qel::nushell {
class Runner;
}
namespace qel::sheet {
class Sheet;
}

namespace qel::ui {

class Model;
struct prefs;
struct registry;
namespace nbview {
class View;
}

// A new view of notebook sheet s with the model as its host, asking the language session about its cells; the tab's
// state keeps it.
std::shared_ptr<nbview::View> newNotebookView(Model& m, sheet::Sheet* s);

// Shows the workbook's notebook for `qel nu`, making one when there is none; before the program runs.
void OpenNotebook(Model& m);

// The size caps of the outputs a save keeps: nu-save-cell-kb and nu-save-notebook-kb, else the defaults.
notebook::Caps outputCaps(const prefs& p);

// The program serves an SSH session: its notebook cells run, and nu is asked about them, only with serve-shell.
void ServeNotebooks(Model& m);

// The runner of cell runs and of the language session; without one, nu on the PATH.
void SetShellRunner(Model& m, std::shared_ptr<nushell::Runner> runner);

}  // namespace qel::ui
