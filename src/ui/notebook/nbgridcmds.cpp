// Output grids of the notebook tab: the child model over an output's private workbook, the window the view draws,
// entering and leaving, keys, mouse and commands routed between the notebook model and the child, sheet commands
// run on the sent output, and the grid's indicator, context line, cursor, boxes and labels; and what the tab takes
// of the commands before the model's checks (the grid's, the refused sheet commands, F1 where nu is missing).

#include "ui/labels.h"
#include "ui/notebook/nbgridcmds.h"

#include <algorithm>
#include <set>
#include <type_traits>

#include "notebook/book.h"
#include "notebook/run/run.h"
#include "nushell/lang.h"
#include "nushell/nushell.h"
#include "sheet/edit/clip.h"
#include "sheet/regions/regions.h"
#include "sheet/workbook.h"
#include "tui/width.h"
#include "ui/commands.h"
#include "ui/widgets/draw/draw.h"
#include "ui/macro/macro.h"
#include "ui/model.h"
#include "ui/notebook/nbgrid/nbgrid.h"
#include "ui/notebook/nbsend.h"
#include "ui/notebook/nbstate.h"
#include "ui/notebook/nbview/nbview.h"

namespace qel::ui {

namespace {

// The commands that look, select, copy, sort and filter: they run on the child's copy.
const std::set<std::string_view>& gridCommands() {
  // The views point at string literals, which outlive the set. Undo and redo are left out here and
  // added by inGridSet, since they go to the notebook instead when no grid is entered.
  static const std::set<std::string_view> ids = {
      "edit.copy",          "edit.find",       "edit.find_next",     "edit.find_prev",     "select.none",
      "select.all",         "select.columns",  "select.rows",        "column.width",       "column.reset",
      "menu.context",       "data.dropdown",   "data.sort_sheet_az", "data.sort_sheet_za", "data.sort_range_az",
      "data.sort_range_za", "data.sort_range", "data.filter",        "data.filter_column", "data.filter_remove"};
  return ids;
}

// Useful on an output but in need of a real sheet: they run on the output sent to one.
const std::set<std::string, std::less<>>& sheetCommands() { return pkg().outputSheetCommands; }

bool undoRedo(std::string_view id) { return id == "edit.undo" || id == "edit.redo"; }

// Commands that run on the child itself: gridCommand lets them through, gridAvailable and
// gridOffers allow them.
bool inGridSet(std::string_view id) { return gridCommands().contains(id) || undoRedo(id); }

constexpr std::string_view kNotTable = "The output isn't a table: ";
constexpr std::string_view kNoChange = "An output can't be changed: G sends it to a sheet, where its copy can";

}  // namespace

// Starts as plain text and a row count; the first ready() imports the text into table_ and builds
// child_ over that table's sheet. The view draws through Line, while keys, mouse and commands
// reach the child through forward and run. The parent is held by a raw pointer and must outlive
// the grid.
class outGrid final : public nbview::Grid {
 public:
  outGrid(Model& parent, std::int64_t id, std::string data, std::int64_t rows)
      : parent_(&parent), id_(id), data_(std::move(data)), rows_(rows) {}

  // --- The view's Grid ---

  void Append(std::string_view rows, std::int64_t n, std::string_view whole) override {
    // Before the child exists the new text just replaces the old and the count grows by n, so a
    // later build reads everything at once. After that the table takes the new rows alone, and the
    // count is read back from it.
    data_ = std::string(whole);
    if (!child_) {
      rows_ += n;
      return;
    }
    if (Status st = table_->Append(rows); !st)
      child_->note = "Rows the stream printed aren't a table: " + st.error().Message();
    rows_ = table_->DataRows();
    table_->Widen(Entered());
  }

  // Compares the pointer directly instead of calling gridIn, which could drop the entered grid
  // while it is being drawn.
  bool Entered() const override { return parent_->nbGrid.get() == this; }

  // Counts the columns not wholly visible on either side. With 6 columns, the first 2 scrolled off
  // and the next 3 fitting, fit is 3 and the result 3: two on the left and one on the right. The
  // cast is needed because asking may build and resize the child.
  std::int64_t Hidden(int width) const override {
    auto* self = const_cast<outGrid*>(this);
    if (!self->ready(width, win_)) return 0;
    std::int64_t fit = 0;
    for (std::int64_t c = child_->left; c < table_->Cols(); ++c) {
      // A column cut by the right edge counts as hidden.
      if (child_->colStart(c) + child_->colWidth(c) > width) break;
      ++fit;
    }
    return table_->Cols() - std::min(fit, table_->Cols());
  }

  std::string Line(std::int64_t i, std::int64_t top, std::int64_t win, int width) override {
    if (!ready(width, win)) {
      if (i != 0) return "";
      return parent_->th.Warning.Render(
          tui::Truncate(std::string(kNotTable) + nbview::clean(err_), std::max(1, width)));
    }
    std::string line;
    if (i == 0) {
      line = child_->headerRow();
    } else {
      auto r = table_->Row(top + i - 1);
      if (!r) return "";
      line = child_->rowLine(*r, 0, 1);
    }
    // The column after the last one starts where the table ends; cutting there keeps the sheet's
    // empty columns out of the drawing.
    int end = width;
    if (child_->left < table_->Cols()) end = std::min(end, child_->colStart(table_->Cols()));
    return tui::Cut(line, std::max(0, end));
  }

  // Once built, the table's count is used, which drops to 0 when a filter hides every record.
  std::int64_t Rows() const override { return table_ ? table_->Rows() : rows_; }

  bool Scroll(std::int64_t delta) override {
    // A grid not drawn yet is built with a window of 10 rows; otherwise the window of the last
    // draw holds.
    if (!child_ && !ready(nbGridWidth(*parent_), 10)) return false;
    auto r = table_->Scrolled(child_->top, win_, delta);
    if (!r) return false;
    child_->top = *r;
    return true;
  }

  std::int64_t Top() const override { return child_ ? table_->TopOf(child_->top, win_) : 0; }

  // --- The grid's own ---

  // Builds when needed, follows the parent's theme once a frame and sizes the child for a window of rows.
  bool ready(int width, std::int64_t rows) {
    // After a failed import err_ is set, so the text isn't parsed again on each draw.
    if (!child_ && err_.empty()) build();
    if (!child_) return false;
    table_->Widen(Entered());
    std::int64_t frame = parent_->frames;
    // Line calls this for every line drawn, so the theme and the cached paints, merge lines, edges
    // and roles are renewed once per frame of the parent. frame_ starts at -1 to make the first
    // call refresh them.
    if (frame != frame_) {
      child_->th = parent_->th;
      child_->paints.clear();
      child_->mergeLines.clear();
      child_->leftEdges.clear();
      child_->roles.reset();
      frame_ = frame;
    }
    win_ = std::clamp<std::int64_t>(rows, 1, nbgrid::MaxWindow);
    child_->width = std::max(1, width);
    // A window of 10 rows gives a height of 17, and a window of 1 is raised to 2 and gives 9. The
    // view is clamped after the new size is set, since the scroll limits depend on it.
    child_->height = static_cast<int>(std::max<std::int64_t>(win_, 2) + 7);
    child_->clampView();
    return true;
  }

  tui::Cmd forward(const tui::Msg& msg) {
    Addr before = child_->focus();
    // Holding the old clip keeps its address from being reused, so the pointer comparison below
    // tells a new copy from the old one.
    std::shared_ptr<const sheet::Clip> clip = child_->copied.clip;
    tui::Step step = roomy([&] { return child_->Update(msg); });
    // The update ran with the screen's room, so the cursor may lie outside the smaller window
    // restored since; scrolling again uses the real size.
    if (child_->focus() != before) child_->scrollTo(child_->focus());
    keep();
    if (child_->copied.clip && child_->copied.clip != clip) {
      // The child's sheet lives only as long as this grid: the parent's copy names no source sheet.
      parent_->copied = {child_->copied.clip, nullptr, false, true, false};
      // A note the child set itself stays; otherwise a 2 by 2 copy gives "Copied 4 cells: Ctrl+V
      // pastes them on a sheet".
      if (child_->note.empty()) {
        Rect r = child_->copied.clip->Range;
        child_->note = "Copied " + countCells(r) + ": Ctrl+V pastes them on a sheet";
      }
    }
    // The notebook scrolls along with an inline grid; a full-screen output has no surrounding
    // cells to follow.
    if (nbview::View* v = notebookView(*parent_); v && !v->FullOpen()) v->FollowOutput();
    return std::move(step.cmd);
  }

  tui::Cmd run(std::string_view id) {
    tui::Cmd c = roomy([&] { return child_->runCommand(id); });
    keep();
    return c;
  }

  // Pulls the cursor and the range's far end back into the table after a message or command, so
  // the header row and the empty sheet around the records can't be reached. Whole-row,
  // whole-column and whole-sheet selections are left as they are.
  void keep() {
    if (!child_ || child_->whole != WholeNone) return;
    auto [cur, ext] = table_->Keep(child_->cur, child_->ext);
    if (cur == child_->cur && ext == child_->ext) return;
    child_->cur = cur;
    child_->ext = ext;
    child_->scrollTo(child_->focus());
  }

  // The child with the screen's room for its menus and bars while fn runs.
  template <typename F>
  std::invoke_result_t<F> roomy(F&& fn) {
    // Needs a built child. With a parent of 100 by 30 and an origin of (12, 5), the child gets at
    // least 88 columns and 30 + 1 - 5 - 3 = 23 lines; a size already larger is kept.
    int w = child_->width, h = child_->height;
    auto [ox, oy] = origin();
    child_->width = std::max(w, parent_->width - ox);
    child_->height = std::max(h, parent_->height + 1 - oy - 3);
    // A destructor puts the size back however fn ends. The return value is made before it runs, so
    // fn sees the larger size throughout.
    struct restore {
      Model& c;
      int w, h;
      ~restore() {
        c.width = w;
        c.height = h;
      }
    } back{*child_, w, h};
    return fn();
  }

  // Where grid line 0 stands relative to the view: (12, its line) inline, (0, 0) full-screen.
  std::pair<int, int> origin() {
    // The result is relative to the view and leaves out the 3 screen lines above it, which
    // toChild, toScreen and roomy account for themselves.
    nbview::View* v = notebookView(*parent_);
    if (!v) return {0, 0};
    auto o = v->GridOrigin(this);
    if (!o) return {0, 0};
    return {o->first, static_cast<int>(o->second)};
  }

  // A screen position as the child sees it, a floating box of the child's taking it first.
  std::pair<int, int> toChild(int x, int y) {
    auto [ox, oy] = origin();
    for (const overlay::Box& b : boxes()) {
      auto [bx, by] = toScreen(b.X, b.Y);
      // Inside a box the offset from its corner is kept: a click 2 right and 1 down of a box at
      // child (4, 6) becomes (6, 7). Going through ChildLine instead would treat the box's lines
      // as grid lines.
      if (x >= bx && x < bx + b.Width() && y >= by && y < by + b.Height()) return {b.X + (x - bx), b.Y + (y - by)};
    }
    return {x - ox, nbgrid::ChildLine(y - oy - 3)};
  }

  // The way back from toChild for positions outside the boxes; the 3 is the lines above the view.
  std::pair<int, int> toScreen(int x, int y) {
    auto [ox, oy] = origin();
    return {ox + x, oy + nbgrid::GridLine(y) + 3};
  }

  std::vector<overlay::Box> boxes() {
    // Laid out with the screen's room, so a menu isn't squeezed into a grid a few lines high.
    return roomy([&] { return child_->floating(); });
  }

  Model* child() { return child_.get(); }
  const nbgrid::Table* table() const { return table_.get(); }
  const std::string& err() const { return err_; }
  std::int64_t id() const { return id_; }
  Model& parent() { return *parent_; }
  int commands = 0;  // grid commands running on the child

 private:
  // Called from ready() alone. On failure it leaves child_ null and sets err_, which Line and
  // enterGrid show.
  void build() {
    std::string tag = parent_->book() ? parent_->book()->LocaleTag() : "";
    auto t = nbgrid::Table::Build(data_, tag);
    if (!t) {
      err_ = t.error().Message();
      return;
    }
    table_ = *t;
    rows_ = table_->DataRows();
    child_ = Model::New(&table_->Sheet(), "");
    // This link marks the model as a grid's child: gridCommand, gridRefusesEdit and the label
    // functions test it to tell an output from a sheet.
    child_->out = this;
    child_->named = true;
    child_->th = parent_->th;
    child_->prefs = parent_->prefs;
    // Keys inside an output follow the plain bindings even when the parent has vim keys on.
    child_->prefs.vim = false;
    // Row 0 holds the column names, so the first record is row 1.
    child_->cur = child_->ext = {0, 1};
    child_->top = 1;
    child_->width = nbGridWidth(*parent_);
    child_->height = 17;
  }

  Model* parent_;
  std::int64_t id_;
  std::string data_;
  // Stands in for the table's count until there is a table.
  std::int64_t rows_;
  // Declared before child_ so that it is destroyed after it: the child points at this table's
  // sheet.
  std::shared_ptr<nbgrid::Table> table_;
  std::unique_ptr<Model> child_;
  std::string err_;
  // The window of the last draw, which Hidden, Scroll and Top use because they aren't given one.
  std::int64_t win_ = 10;
  std::int64_t frame_ = -1;
};

std::shared_ptr<nbview::Grid> newOutGrid(Model& parent, std::int64_t id, std::string data, std::int64_t rows) {
  return std::make_shared<outGrid>(parent, id, std::move(data), rows);
}

// --- The notebook model's side ---------------------------------------------------------------------------------

namespace {

// Null for a null pointer as well as for another kind of Grid.
outGrid* asOut(const std::shared_ptr<nbview::Grid>& g) { return dynamic_cast<outGrid*>(g.get()); }

// A screen of 30 lines leaves the view 26. Callers do this before using the view's grid width or
// opening an output, as both depend on its size.
void viewSized(Model& m, nbview::View& v) { v.Resize(m.width, std::max(1, m.height - 4)); }

}  // namespace

Model* gridChild(outGrid* g) { return g ? g->child() : nullptr; }

Model* gridChild(const std::shared_ptr<nbview::Grid>& g) { return gridChild(asOut(g)); }

outGrid* gridIn(Model& m) {
  if (!m.nbGrid) return nullptr;
  nbview::View* v = notebookView(m);
  if (!v || !v->Shows(m.nbGrid.get())) {
    // Dropping the grid here, when the selection has moved away, spares every mover from having to
    // leave it. The returned pointer is borrowed and should be fetched again after anything that
    // can change the selection.
    m.nbGrid.reset();
    return nullptr;
  }
  return m.nbGrid.get();
}

int nbGridWidth(Model& m) {
  nbview::View* v = notebookView(m);
  if (!v) return m.width;
  return v->GridWidth();
}

bool enterGrid(Model& m, const std::shared_ptr<nbview::Grid>& g) {
  auto og = std::dynamic_pointer_cast<outGrid>(g);
  if (!og) return false;
  // The view must have its size first, because nbGridWidth reads the width that ready() gives the
  // child.
  if (nbview::View* v = notebookView(m)) viewSized(m, *v);
  if (!og->ready(nbGridWidth(m), 10)) {
    m.note = std::string(kNotTable) + og->err();
    return false;
  }
  // Set only once the grid is ready, so a failed attempt leaves the parent's entered grid as it
  // was.
  m.nbGrid = og;
  // An old note or warning would take the place of the key hints in gridContext.
  og->child()->note.clear();
  og->child()->warn.clear();
  return true;
}

void gridBack(Model& m) {
  nbview::View* v = notebookView(m);
  // Leaves one level at a time: from full-screen the first Esc returns to the inline grid, still
  // entered, and the next one gives the keys back to the notebook.
  if (v && v->FullOpen()) {
    v->CloseFull();
    v->FollowOutput();
    return;
  }
  m.nbGrid.reset();
}

namespace {

void gridFull(Model& m) {
  nbview::View* v = notebookView(m);
  // Enter in an output that is already full-screen does nothing.
  if (!v || v->FullOpen()) return;
  viewSized(m, *v);
  v->OpenFull();
}

// The keys a grid leaves to the notebook: Esc with nothing selected, the menu bar, the notebook's own commands and
// macro shortcuts.
std::optional<tui::Cmd> gridOwnKey(Model& m, std::string name) {
  // Needs an entered, built grid; gridKey has checked that through gridIn.
  Model& c = *m.nbGrid->child();
  if (name == "esc" && !c.hasRange()) {
    gridBack(m);
    return tui::Cmd{};
  }
  if (int i = barMenuFor(name); i >= 0) {
    showBarMenu(m, i);
    return tui::Cmd{};
  }
  const registry& t = pkg();
  std::string mapped = name;
  if (auto a = t.keyAliases.find(mapped); a != t.keyAliases.end()) mapped = a->second;
  // Undo and redo are held back although the notebook has them too, so that Ctrl+Z undoes the
  // child's own sort or column width.
  if (auto it = t.keyMap.find(mapped); it != t.keyMap.end() && notebookOwn(it->second) && !undoRedo(it->second))
    return m.runCommand(it->second);
  // Macro shortcuts are looked up by the key as pressed, not by its alias.
  if (auto run = runShortcut(m, name)) return run;
  return std::nullopt;
}

}  // namespace

std::optional<tui::Cmd> gridKey(Model& m, const tui::KeyPressMsg& k) {
  outGrid* g = gridIn(m);
  if (!g) return std::nullopt;
  Model& c = *g->child();
  // While the child has a prompt, a menu or a drag going, it gets every key, so Esc closes the
  // prompt instead of leaving the grid.
  if (c.mode_ == ModeReady && !c.overlay && c.mouse.drag == mouseState::DragNone)
    if (auto own = gridOwnKey(m, k.String())) return own;
  return g->forward(tui::Msg(k));
}

std::optional<tui::Cmd> gridPaste(Model& m, const std::string& text) {
  outGrid* g = gridIn(m);
  if (!g) return std::nullopt;
  return g->forward(tui::Msg(tui::PasteMsg{text}));
}

bool gridMouse(Model& m, nbview::View& v, const tui::Msg& msg, tui::Cmd& cmd) {
  // Points at the part common to the four mouse messages, inside msg itself.
  const tui::Mouse* ms = nullptr;
  if (auto* c = msg.As<tui::MouseClickMsg>())
    ms = c;
  else if (auto* r = msg.As<tui::MouseReleaseMsg>())
    ms = r;
  else if (auto* mm = msg.As<tui::MouseMotionMsg>())
    ms = mm;
  else if (auto* w = msg.As<tui::MouseWheelMsg>())
    ms = w;
  if (!ms) return false;
  outGrid* in = gridIn(m);
  auto send = [&](outGrid& g) {
    tui::Mouse at = *ms;
    auto [x, y] = g.toChild(ms->X, ms->Y);
    at.X = x;
    at.Y = y;
    // The message is rebuilt with the child's coordinates but keeps its kind, as the child must
    // still tell a click from a release, a wheel or a motion.
    tui::Msg conv;
    if (msg.Is<tui::MouseClickMsg>())
      conv = tui::Msg(tui::MouseClickMsg{at});
    else if (msg.Is<tui::MouseReleaseMsg>())
      conv = tui::Msg(tui::MouseReleaseMsg{at});
    else if (msg.Is<tui::MouseWheelMsg>())
      conv = tui::Msg(tui::MouseWheelMsg{at});
    else
      conv = tui::Msg(tui::MouseMotionMsg{at});
    cmd = g.forward(conv);
    return true;
  };
  if (in) {
    Model& c = *in->child();
    // A prompt, menu or drag holds the mouse wherever it points, so a drag that runs off the grid
    // still gets its motion and its release.
    if (c.overlay || c.mouse.drag != mouseState::DragNone || c.mode_ != ModeReady) return send(*in);
  }
  auto hit = v.GridAt(ms->X, ms->Y - 3);
  outGrid* under = hit ? asOut(hit->grid) : nullptr;
  // The pointer has left the entered grid, which won't hear of the motion, so its hover mark is
  // cleared here.
  if (in && in != under) in->child()->mouse.hover = {};
  if (!under) return false;
  // A wheel turn may come as its own message or as a click with a wheel button.
  bool wheel = msg.Is<tui::MouseWheelMsg>() ||
               (msg.Is<tui::MouseClickMsg>() && ms->Button >= tui::MouseWheelUp && ms->Button <= tui::MouseWheelRight);
  if (under != in) {
    // Left to the notebook, so scrolling past a grid doesn't enter it.
    if (wheel) return false;
    if (msg.Is<tui::MouseClickMsg>()) {
      // Selected before entering, because gridIn drops a grid whose output the view doesn't show.
      v.SelectGrid(under);
      // The click is used up even when entering fails, and the parent's note says why. On success
      // the same click goes on to the child and places the cursor.
      if (!enterGrid(m, hit->grid)) return true;
      return send(*under);
    }
    return true;  // motion over a grid that hasn't the keys
  }
  if (wheel) {
    bool sideways = ms->Button == tui::MouseWheelLeft || ms->Button == tui::MouseWheelRight;
    // A plain vertical wheel scrolls the notebook even over the entered grid; sideways wheels and
    // Shift go to the child.
    if (!sideways && !(ms->Mod & tui::ModShift)) return false;
  }
  return send(*under);
}

std::vector<overlay::Box> gridBoxes(Model& m) {
  outGrid* g = gridIn(m);
  if (!g) return {};
  std::vector<overlay::Box> out = g->boxes();
  for (overlay::Box& b : out) {
    auto [x, y] = g->toScreen(b.X, b.Y);
    b.X = std::max(0, x);
    b.Y = std::max(0, y);
  }
  return out;
}

std::string gridIndicator(Model& m) {
  outGrid* g = gridIn(m);
  if (!g) return "";
  Model& c = *g->child();
  // What the child has open names itself first, such as MENU or WIDTH; OUTPUT stands for a grid at
  // rest.
  if (c.overlay) return c.overlay->Indicator();
  if (c.mode_ == ModePrompt && c.prompt) return c.prompt->indicator;
  return "OUTPUT";
}

std::string gridContext(Model& m, nbview::View& v) {
  outGrid* g = gridIn(m);
  if (!g) return "";
  Model& c = *g->child();
  const theme::Theme& th = m.th;
  if (c.mode_ != ModeReady || c.overlay || c.mouse.resizeCol >= 0) {
    int w = c.width;
    // The child's line is drawn across the whole screen, so its width is the parent's for this one
    // call.
    c.width = m.width;
    std::string line = c.contextLineText();
    c.width = w;
    return line;
  }
  // A warning goes before a note, and either replaces the key hints.
  if (!c.warn.empty()) return v.Rule(th.Warning.Render(c.warn), "", m.width);
  if (!c.note.empty()) return v.Rule(c.noteLine(th.Hint).Str(), "", m.width);
  std::string left = th.Muted.Render("Output of " + v.Head().first);
  std::vector<std::string> pairs = {"Shift+arrows", "select", "Ctrl+C", "copy", "Ctrl+F", "find"};
  if (!v.FullOpen()) pairs.insert(pairs.end(), {"Enter", "full-screen"});
  pairs.insert(pairs.end(), {"Esc", "back"});
  // Hints are dropped to fit the room beside the label: at 140 columns they include "select", at
  // 60 that one is gone while "back" stays.
  pairs = nbgrid::FitHints(std::move(pairs), tui::Width(left), m.width,
                           [&](const std::vector<std::string>& p) { return tui::Width(theme::KeyHints(th, p).Str()); });
  return v.Rule(left, theme::KeyHints(th, pairs).Str(), m.width);
}

std::optional<std::pair<int, int>> gridCursor(Model& m, nbview::View&) {
  outGrid* g = gridIn(m);
  if (!g) return std::nullopt;
  auto c = g->child()->cursorPos();
  if (!c || c->second == 1 || c->second == 2) return c;
  return g->toScreen(c->first, c->second);
}

std::optional<tui::Cmd> gridRun(Model& m, std::string_view id) {
  outGrid* g = gridIn(m);
  if (!g) return std::nullopt;
  return g->run(id);
}

bool gridAvailable(Model& m, std::string_view id) {
  outGrid* g = gridIn(m);
  // Checked before the command itself is asked, since clearing cells, for example, might well be
  // possible on the child's sheet.
  if (!g || !(inGridSet(id) || sheetCommands().contains(id))) return false;
  const command* c = pkg().find(id);
  return c && c->available(*g->child());
}

// --- The child's side ----------------------------------------------------------------------------------------------

namespace {

// The cell's name for a sheet: the name its last statement assigns, else the first free "cell" + its position,
// given by a rename of the cell (one undo step).
std::optional<std::string> outputName(Model& m, sheet::Sheet& nb, std::int64_t id) {
  auto cells = notebook::NotebookCells(nb);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i].ID != id) continue;
    notebook::SendName sn = notebook::NameForSend(*m.book(), nb, static_cast<std::int64_t>(i));
    // A non-empty source is the cell rewritten to assign the name, as when the third cell becomes
    // "cell3". A cell that already has a name is left unchanged.
    if (!sn.Source.empty()) {
      cells[i].Source = sn.Source;
      notebook::SetNotebookCells(nb, "name cell " + std::to_string(i + 1), std::move(cells));
    }
    return sn.Name;
  }
  return std::nullopt;
}

// Sends the output to a sheet under the cell's name, selects there the columns chosen in the grid
// and runs the command on that sheet. It gives up quietly when the cell is gone or no region comes
// of the sending.
tui::Cmd outputOnSheet(outGrid& g, std::string_view id) {
  Model& m = g.parent();
  nbview::View* v = notebookView(m);
  sheet::Workbook* wb = m.book();
  if (!v || !wb) return {};
  sheet::Sheet* nb = m.sheet;
  auto name = outputName(m, *nb, g.id());
  if (!name) return {};
  // An output sent before is used again, so a second chart adds no sheet.
  if (!sheet::LookupRegion(*wb, *name)) {
    sendOutputToNewSheet(m, nb, *name);
    if (m.mode_ == ModeError) return {};
  }
  auto found = sheet::LookupRegion(*wb, *name);
  if (!found) return {};
  sheet::Sheet* target = found->Sheet;
  std::optional<Rect> table = sheet::RegionTable(*target, *name);
  if (!table) {
    m.note = "The output sent to " + target->Name() + " has no rows yet";
    return {};
  }
  Model& c = *g.child();
  std::int64_t lastCol = g.table()->Cols() - 1;
  std::int64_t from = 0, to = table->To.Col - table->From.Col;
  // Only the columns of the range count; the rows are the whole table's. Without a range all
  // columns are taken.
  if (c.hasRange()) {
    Rect r = c.selection();
    from = std::min(r.From.Col, lastCol);
    to = std::min(r.To.Col, lastCol);
  }
  // from and to turn here from offsets in the grid into sheet columns: offsets 1 and 2 in a table
  // starting at column 3 give 4 and 5. They are capped at the last column, as the sent table may
  // be narrower than the grid.
  from = std::min(table->From.Col + from, table->To.Col);
  to = std::min(table->From.Col + to, table->To.Col);
  std::int64_t at = std::min(table->From.Col + std::min(c.cur.Col, lastCol), table->To.Col);
  v->CloseFull();
  // All that is needed from the child has been read by now; after this the parent no longer keeps
  // the grid alive.
  m.nbGrid.reset();
  m.showSheet(target);
  // The cursor is one corner: the selection runs from the child's cursor column to the last chosen column.
  m.selectRect({from, table->From.Row}, {to, table->To.Row});
  m.cur = {std::clamp(at, from, to), table->From.Row};
  m.ext = {to, table->To.Row};
  return m.runCommand(id);
}

}  // namespace

std::pair<tui::Cmd, bool> gridCommand(Model& child, std::string_view id) {
  outGrid* g = child.out;
  if (!g) return {{}, false};
  // Not taken: the child goes on and runs the command itself.
  if (inGridSet(id)) return {{}, false};
  Model& parent = g->parent();
  // Enter on a cell would edit it on a sheet; in an output it opens the full screen.
  if (id == "edit") {
    gridFull(parent);
    return {{}, true};
  }
  // Asked before notebookOwn, so a command in both sets works on the output and not on the
  // notebook.
  if (sheetCommands().contains(id)) return {outputOnSheet(*g, id), true};
  if (notebookOwn(id)) return {parent.runCommand(id), true};
  const command* c = pkg().find(id);
  child.note =
      (c ? c->title : std::string(id)) + " would change the output: G sends it to a sheet, where its copy can change";
  return {{}, true};
}

bool gridOffers(const outGrid* out, std::string_view id) {
  // A model without a grid offers everything, and an entry without a command, such as a separator,
  // is kept.
  if (!out || id.empty()) return true;
  return inGridSet(id) || sheetCommands().contains(id) || notebookOwn(id);
}

bool gridRefusesEdit(Model& m) {
  // The count lets through the edits that the grid's own commands make, such as a sort on the
  // child's copy; typing and pasted text come with a count of 0.
  if (!m.out || m.out->commands > 0) return false;
  m.note = std::string(kNoChange);
  return true;
}

std::optional<bool> notebookAvailable(Model& m, std::string_view id) {
  // No value means the command's usual check decides.
  if (!m.sheet || !notebook::IsNotebook(*m.sheet)) return std::nullopt;
  // With an output grid entered, the grid's commands and its undo are the grid's own model's to allow.
  if (!notebookOwn(id)) return gridAvailable(m, id);
  if ((id == "edit.undo" || id == "edit.redo") && gridIn(m)) return gridAvailable(m, id);
  return std::nullopt;
}

bool nuMissingHelp(Model& m) {
  nbview::View* v = notebookView(m);
  // Steps in only on the notebook itself; inside a grid or a full-screen output, help goes its
  // usual way.
  if (!v || gridIn(m) || v->FullOpen() || !m.nb->lang || !m.nb->lang->Missing()) return false;
  ask(m, m.mode_, nushell::ErrNotInstalled().Message(), true, "", {choice{"esc", "Close", [](Model&) -> tui::Cmd { return {}; }}});
  return true;
}

std::optional<tui::Cmd> notebookCommand(Model& m, const command& c) {
  std::string_view id = c.id;
  // An empty command means the key is used up; no value lets the caller carry on with the command.
  if ((id == "help.here" || id == "nb.word_help") && nuMissingHelp(m)) return tui::Cmd{};
  if (m.sheet && notebook::IsNotebook(*m.sheet) && (!notebookOwn(id) || id == "edit.undo" || id == "edit.redo")) {
    // An entered grid comes first. Without one, undo and redo fall through to the notebook, while
    // a sheet command gets the note below.
    if (auto r = gridRun(m, id)) return std::move(*r);
    if (!notebookOwn(id)) {
      m.note = c.title + " works on a sheet's cells: this tab is a notebook";
      return tui::Cmd{};
    }
  }
  if (m.out)
    if (auto [r, taken] = gridCommand(m, id); taken) return r;
  return std::nullopt;
}

std::shared_ptr<void> gridScope(Model& m) {
  if (!m.out) return nullptr;
  // The void pointer still runs the scope's destructor when its last copy goes, so the caller can
  // hold the scope without knowing its type.
  return std::make_shared<gridCommandScope>(m);
}

gridCommandScope::gridCommandScope(Model& m) : g(m.out) {
  // A count and not a flag, so that a command run inside another doesn't end the outer one's
  // permission.
  if (g) ++g->commands;
}

gridCommandScope::~gridCommandScope() {
  if (g) --g->commands;
}

std::string rangeLabel(const outGrid* out, Rect r) {
  // A plain sheet gives "A2:C3" where a grid says "name to qty, rows 1 to 2": row 0 holds the
  // names, so sheet row 1 is record 1.
  if (!out || !out->table()) return r.String();
  const nbgrid::Table& t = *out->table();
  return nbgrid::RangeLabel(r, t.Cols(), t.DataRows(), [&](std::int64_t c) { return t.Sheet().ShownText({c, 0}); });
}

std::string colName(const outGrid* out, std::int64_t col) {
  if (!out || !out->table()) return formula::ColName(col);
  std::string name = out->table()->Sheet().ShownText({col, 0});
  // A column with an empty name falls back to its letter; long names are cut to 16 columns of
  // text.
  return name.empty() ? formula::ColName(col) : tui::Truncate(name, 16);
}

std::string gridColLabel(const grid& g, std::int64_t col, int width, int reserve) {
  return nbgrid::ColLabel(g.sheet->ShownText({col, 0}), width, reserve);
}

const std::vector<menuItem>& cellMenuOf(const outGrid* out) {
  // Built once, so the returned reference stays valid. Charts and pivots are listed although they
  // need a real sheet, because they run on the output sent to one.
  static const std::vector<menuItem> items = [] {
    auto c = [](std::string id, std::string title = "") {
      return menuItem{std::move(title), std::move(id), {}, false};
    };
    menuItem sep{"", "", {}, true};
    return std::vector<menuItem>{c("edit.copy"),
                                 sep,
                                 c("data.sort_sheet_az", "Sort A to Z"),
                                 c("data.sort_sheet_za", "Sort Z to A"),
                                 sep,
                                 c("data.filter"),
                                 c("data.filter_remove"),
                                 sep,
                                 c("insert.chart"),
                                 c("data.pivot")};
  }();
  return out ? items : pkg().cellMenu;
}

}  // namespace qel::ui
