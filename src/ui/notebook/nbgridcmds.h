#pragma once
// Output grids of the notebook tab: a table output drawn by a second, complete model (the child) over a private
// workbook imported from the output's NUON text, so that selecting, copying, finding, sorting, filtering and sizing
// columns work inside an output as on a sheet while the output and the workbook never change. The notebook model
// (the parent) routes keys, mouse, commands, its context line, indicator, cursor and boxes through here while a
// grid has the keys; the child asks here which commands it runs, offers and refuses.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/ref.h"
#include "tui/msg.h"
#include "ui/notebook/notebook.h"
#include "ui/widgets/overlay/overlay.h"

namespace qel::ui {

class Model;
namespace nbview {
class Grid;
class View;
}  // namespace nbview

// One table output shown as a grid; it implements the view's Grid.
class outGrid;

// A new grid for the cell's table output of `rows` rows; nothing is built until it is first drawn or entered.
std::shared_ptr<nbview::Grid> newOutGrid(Model& parent, std::int64_t id, std::string data, std::int64_t rows);

// The model the grid draws with; null until it is built, or when g is not an output grid.
Model* gridChild(outGrid* g);
Model* gridChild(const std::shared_ptr<nbview::Grid>& g);

// --- The notebook model's side ---

// The entered grid while the notebook view still shows its output, else none (and it is dropped).
outGrid* gridIn(Model& m);
// Enters the grid: false, with the parent's note saying why, when its output isn't a table.
bool enterGrid(Model& m, const std::shared_ptr<nbview::Grid>& g);
// Esc inside the grid with no range selected: closes the full-screen output, else leaves the grid.
void gridBack(Model& m);
// The width output grids are drawn at.
int nbGridWidth(Model& m);
// The key while a grid is entered; none when no grid has the keys.
std::optional<tui::Cmd> gridKey(Model& m, const tui::KeyPressMsg& k);
// Pasted text while a grid is entered goes to its child, which refuses it; none when no grid has the keys.
std::optional<tui::Cmd> gridPaste(Model& m, const std::string& text);
// The mouse on the notebook tab, before the view's routing; false when the grids leave it.
bool gridMouse(Model& m, nbview::View& v, const tui::Msg& msg, tui::Cmd& cmd);
std::vector<overlay::Box> gridBoxes(Model& m);
std::string gridIndicator(Model& m);
// The whole context line at the screen width.
std::string gridContext(Model& m, nbview::View& v);
std::optional<std::pair<int, int>> gridCursor(Model& m, nbview::View& v);
// A command the notebook tab refuses, or undo and redo, run on the entered grid; none without one.
std::optional<tui::Cmd> gridRun(Model& m, std::string_view id);
// Whether such a command is available: only with a grid entered, for the grid's commands, and then as the child
// finds it.
bool gridAvailable(Model& m, std::string_view id);

// --- The child's side ---

// The first step of a child's runCommand: true when the grid took the command (it ran elsewhere or was refused).
std::pair<tui::Cmd, bool> gridCommand(Model& child, std::string_view id);
// While a command of the grid's set runs on the child: its sorts change only the child's copy.
struct gridCommandScope {
  explicit gridCommandScope(Model& m);
  ~gridCommandScope();
  gridCommandScope(const gridCommandScope&) = delete;
  gridCommandScope& operator=(const gridCommandScope&) = delete;
  outGrid* g;
};

}  // namespace qel::ui
