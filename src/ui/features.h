#pragma once
// Where the features of the full-screen program attach to the core. The core names no feature: it builds its own
// tables, then hands them to RegisterFeatures, defined beside the features (features/features.cpp), which calls
// each feature's start-up function in a fixed order; a feature registers there its commands with their keys, menus
// and macro use. What the update loop calls of the features is in Hooks, built once in the same place: each kind
// is a list the loop walks in order at its point, and the order is part of the behaviour (the first feature that
// takes a message or a key has it).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/ref.h"
#include "tui/msg.h"
#include "tui/program.h"
#include "tui/style.h"
#include "ui/widgets/overlay/overlay.h"

namespace qel::sheet {
class Sheet;
}  // namespace qel::sheet

namespace qel::ui {

class Model;
struct tables;
struct command;
struct menuItem;
struct hit;

void RegisterFeatures(tables& t);

// What the features draw over the grid's rows in one frame (roles, marks, tags), written down exactly: two frames
// with equal records draw the same rows, so the lines of the last frame may be shown again.
class gridMarks {
 public:
  void add(std::uint64_t n) { bytes_.append(reinterpret_cast<const char*>(&n), sizeof n); }
  void add(std::string_view text) {
    add(std::uint64_t(text.size()));
    bytes_ += text;
  }
  void add(const void* p) { add(std::uint64_t(reinterpret_cast<std::uintptr_t>(p))); }
  void add(formula::Addr a) {
    add(std::uint64_t(a.Col));
    add(std::uint64_t(a.Row));
  }
  void add(formula::Rect r) {
    add(r.From);
    add(r.To);
  }
  void clear() { bytes_.clear(); }
  bool operator==(const gridMarks&) const = default;

 private:
  std::string bytes_;
};

struct hooks {
  // The commands started with the program, after the terminal's probes.
  std::vector<std::function<tui::Cmd(Model&)>> init;
  // A new model over its workbook, before the first message.
  std::vector<std::function<void(Model&)>> opened;
  // A key release; the update goes no further.
  std::vector<std::function<void(Model&, const tui::KeyReleaseMsg&)>> release;
  // A message dropped before the update begins; true when taken.
  std::vector<std::function<bool(Model&, const tui::Msg&)>> drop;
  // Every message once the update has begun, before it is dispatched.
  std::vector<std::function<void(Model&, const tui::Msg&)>> begin;
  // A key before the mode's own keys; true when it was used up.
  std::vector<std::function<bool(Model&, const tui::KeyPressMsg&)>> key;
  // A READY-mode key before the menu bar and the key map, and one (by its name after the aliases) that neither took.
  std::vector<std::function<std::optional<tui::Cmd>(Model&, const tui::KeyPressMsg&)>> readyKey;
  std::vector<std::function<std::optional<tui::Cmd>(Model&, const std::string&)>> readyName;
  // A mouse message no overlay or menu took, before the grid.
  std::vector<std::function<std::optional<tui::Cmd>(Model&, const tui::Msg&)>> mouse;
  // Text the terminal pasted; true when taken.
  std::vector<std::function<bool(Model&, const std::string&, tui::Cmd&)>> paste;
  // The messages of the features; true when taken.
  std::vector<std::function<bool(Model&, const tui::Msg&, tui::Cmd&)>> msg;
  // Before the update ends.
  std::vector<std::function<void(Model&)>> settle;
  // The update ends; bookChanged tells whether the workbook changed in it.
  std::vector<std::function<void(Model&, bool bookChanged)>> ending;
  // After the update ended (before is the sheet's state when it began): a command to run with the update's, if any.
  std::vector<std::function<std::optional<tui::Cmd>(Model&, const tui::Msg&, std::int64_t before)>> after;
  // The sheet on screen is about to change.
  std::vector<std::function<void(Model&)>> leaving;
  // A dialog's or prompt's answer, or its cancelling.
  std::vector<std::function<void(Model&, std::string_view answer, bool cancelled)>> answered;
  // Whether an edit is refused before the model's own checks (the note says why).
  std::vector<std::function<bool(Model&)>> refusesEdit;
  // Whether this program may change the workbook now; the first that refuses has set the warning that says why.
  std::vector<std::function<bool(Model&)>> mayEdit;
  // What quitting does, when a feature decides it.
  std::vector<std::function<std::optional<tui::Cmd>(Model&)>> quit;
  // Whether the view follows a selection's moving end even over whole rows or columns.
  std::vector<std::function<bool(const Model&)>> followsEnd;

  // ---- Running a command; none gives the turn to the next ----
  // Whether the command is available, when a feature decides it (else the command's own test does).
  std::vector<std::function<std::optional<bool>(Model&, std::string_view id)>> available;
  // A command taken before every check: run elsewhere, or refused with a note.
  std::vector<std::function<std::optional<tui::Cmd>(Model&, const command&)>> takeCommand;
  // Held from then until the command has run; null when there is nothing to hold.
  std::vector<std::function<std::shared_ptr<void>(Model&)>> commandScope;
  // A command taken once the writing turn has let it through.
  std::vector<std::function<std::optional<tui::Cmd>(Model&, const command&)>> takeAllowed;
  // Around the checks of the cells edited, the questions and the run, the first outermost; held tells, once run
  // returned, that nothing ran (refused, or waiting for an answer).
  using runner = std::function<tui::Cmd()>;
  std::vector<std::function<tui::Cmd(Model&, const command&, const runner& run, const bool* held)>> wrapCommand;
  // A question asked before the run (target: the cells the command edits, if it declares them); true when one is
  // open, and the run waits for its answer.
  std::vector<std::function<bool(Model&, const command&, const std::optional<formula::Rect>& target)>> askFirst;
  // The label of a command's key when the key map binds none to it; "" gives the turn to the next.
  std::vector<std::function<std::string(std::string_view id)>> keyLabel;

  // ---- Menus ----
  // Whether a menu shows the command's entry; every one must agree.
  std::vector<std::function<bool(Model&, std::string_view id)>> offers;
  // The right-click menu of a cell, instead of the usual one; null gives the turn to the next.
  std::vector<std::function<const std::vector<menuItem>*(const Model&)>> cellMenu;
  // A right click on what lies under the position, when no menu of the core's takes it; true when taken.
  std::vector<std::function<bool(Model&, const hit&, int x, int y)>> rightClick;

  // ---- What the grid draws for the features ----
  // A column header's mark, beside the column's name, and whether it stands out; "" gives the turn to the next.
  std::vector<std::function<std::pair<std::string, bool>(const Model&, std::int64_t col)>> columnMark;
  // A column's header label in a grid whose columns have names (reserve: the columns its mark takes).
  std::vector<std::function<std::optional<std::string>(const Model&, std::int64_t col, int width, int reserve)>>
      columnName;
  // Tags before a row's number, styled already, and the columns they take.
  std::vector<std::function<std::pair<std::string, int>(const Model&, std::int64_t row)>> rowTags;
  // A cell's role after the cursor's and the selection's, before its value's.
  std::vector<std::function<const tui::Style*(const Model&, formula::Addr)>> cellRole;
  // The role of a cell that no role above styled.
  std::vector<std::function<const tui::Style*(const Model&, formula::Addr)>> plainRole;
  // Marks on a cell's first screen line, each given the text drawn so far in the role (highlighted: the cell is
  // under the cursor or the selection; styled: it is drawn in a style of its own).
  std::vector<std::function<std::string(const Model&, std::string text, formula::Addr, bool highlighted, bool styled,
                                        const tui::Style& role)>>
      cellMark;

  // ---- The mouse ----
  // The kind of hit at x in a column's header (HitNone gives the turn to the next), and on a cell's last column.
  std::vector<std::function<int(const Model&, std::int64_t col, int x)>> headerHit;
  std::vector<std::function<int(const Model&, formula::Addr cell)>> edgeHit;
  // A left press on the tab strip.
  std::vector<std::function<std::optional<tui::Cmd>(Model&, const hit&, bool twice)>> tabPress;
  // A left press in READY mode, before the core's own kinds.
  std::vector<std::function<std::optional<tui::Cmd>(Model&, const hit&, bool twice)>> readyPress;
  // The fill handle's drag reaches the cell.
  std::vector<std::function<void(Model&, formula::Addr cell)>> fillDrag;
  // A drag of mouse.drag's kind ends at the position; true when the feature ended it all by itself.
  std::vector<std::function<bool(Model&, int x, int y)>> dragEnds;
  // The pointer shape over a cell in READY mode; "" gives the turn to the next, then to the cell's own.
  std::vector<std::function<std::string_view(Model&, int x, int y)>> cellPointer;
  // A mouse message with no overlay open, before the menus: the boxes over the grid, the notebook tab; true when
  // taken.
  std::vector<std::function<bool(Model&, const tui::Msg&, tui::Cmd&)>> boxMouse;
  // The bytes written as the program leaves.
  std::vector<std::function<std::string(Model&)>> exitBytes;

  // ---- Cell entry ----
  // As ENTER or EDIT mode begins on the cursor cell.
  std::vector<std::function<void(Model&)>> entryStarts;
  // A key of ENTER or EDIT mode before the mode's own keys; true when used up.
  std::vector<std::function<bool(Model&, const std::string& key)>> entryKey;
  // A key while a formula is typed, before it may start pointing; true when used up.
  std::vector<std::function<bool(Model&, const std::string& key)>> formulaKey;
  // The verdict on committing the stored entry into the cursor cell: false refuses it (the refusal already shown
  // as the entry's error); a warning to show after the write may be set.
  std::vector<std::function<bool(Model&, std::string_view stored, std::string& warning)>> checkEntry;
  // Writes Ctrl+Enter's fill of the selection, when a feature writes it; none gives the turn to the next, then the
  // model fills. Whether the fill stands (a failure shown as the entry's error).
  std::vector<std::function<std::optional<bool>(Model&, formula::Rect sel, std::string_view stored)>> fillEntry;
  // A commit written, before the entry closes (entrySheet: the sheet it wrote).
  std::vector<std::function<void(Model&, sheet::Sheet* entrySheet)>> committed;
  // A commit (fill: over the whole selection) done, the entry closed.
  std::vector<std::function<void(Model&, std::string_view stored, bool fill)>> entered;

  // ---- What the frame draws for the features; "" or none gives the turn to the next ----
  using line = std::pair<std::string, std::string>;  // a context or status line's left and right texts
  // As a frame begins.
  std::vector<std::function<void(Model&)>> frameStart;
  // A feature that draws the lines under the menu bar itself instead of the grid; true when it drew them.
  std::vector<std::function<bool(Model&, std::vector<std::string>& lines)>> screen;
  // The workbook's name when it has no file.
  std::vector<std::function<std::string(const Model&)>> title;
  // The mode word while a feature is busy (before an open overlay's word), and in READY mode.
  std::vector<std::function<std::string(const Model&)>> busyIndicator;
  std::vector<std::function<std::string(const Model&)>> readyIndicator;
  // Marks left of the mode word on the menu bar, each followed by a blank.
  std::vector<std::function<std::string(const Model&)>> barMarks;
  // The formula bar's name for the selection.
  std::vector<std::function<std::optional<std::string>(const Model&)>> selectionName;
  // The context line: while a feature works (after a transfer's line), during a drag of the mouse, in ENTER and
  // EDIT mode, and in READY mode before the warning and note, after them, between the cell's validation and spill
  // lines, and last.
  std::vector<std::function<std::optional<line>(const Model&)>> busyContext;
  std::vector<std::function<std::optional<line>(const Model&)>> dragContext;
  std::vector<std::function<std::optional<line>(const Model&)>> entryContext;
  std::vector<std::function<std::optional<line>(const Model&)>> firstContext;
  std::vector<std::function<std::optional<line>(const Model&)>> readyContext;
  std::vector<std::function<std::optional<line>(const Model&)>> cellContext;
  std::vector<std::function<std::optional<line>(const Model&)>> lastContext;
  // The terminal cursor in READY mode; true when the feature placed it (none hides it).
  std::vector<std::function<bool(const Model&, std::optional<std::pair<int, int>>& at)>> readyCursor;
  // The status line's state pieces: after "modified", and after the filter's. A piece is its text and whether it
  // is plain (styled here in its role, two spaces before it) or styled already (put as it is, spaces and all).
  struct piece {
    std::string text;
    const tui::Style* role = nullptr;  // none: the text is styled already
    bool spaced = true;                // two spaces go before it (not before the first of a state alone)
  };
  std::vector<std::function<piece(const Model&)>> stateAfterModified;
  std::vector<std::function<piece(const Model&)>> stateLast;
  // The whole status line with no overlay open.
  std::vector<std::function<std::optional<line>(Model&)>> status;
  // Boxes under the floating ones, drawn every frame.
  std::vector<std::function<std::vector<overlay::Box>(Model&)>> underBoxes;
  // Floating boxes with no overlay open: a feature's boxes that stand alone, else the boxes that show together.
  std::vector<std::function<std::optional<std::vector<overlay::Box>>(Model&)>> soloBoxes;
  std::vector<std::function<std::optional<overlay::Box>(Model&)>> boxes;
  // The finished screen of a frame.
  std::vector<std::function<void(Model&, std::string_view screen)>> framed;

  // ---- Reusing the grid's lines ----
  // What a feature draws over the grid's rows in the frame begun (after frameStart), added to the record; false
  // when the feature cannot say, and every line of the frame is drawn afresh.
  std::vector<std::function<bool(const Model&, gridMarks&)>> rowMarks;
};

const hooks& Hooks();

}  // namespace qel::ui
