#pragma once
// What a screen position shows and the state of drags, clicks and hover (mouse.cpp).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formula/ref.h"
#include "tui/msg.h"
#include "tui/program.h"
#include "ui/widgets/overlay/overlay.h"
#include "ui/widgets/tabstrip/tabstrip.h"

namespace qel::ui {

using formula::Addr;
using formula::Rect;

// What a screen position shows.
enum hitKind : int {
  HitNone = 0,
  HitCorner = 1,       // the header corner left of the column letters
  HitColHeader = 2,    // a column letter cell
  HitColEdge = 3,      // the last character of a column letter cell
  HitRowHeader = 4,    // a row number in the gutter
  HitRowEdge = 5,      // the last gutter character of the last line of a row shown whole
  HitCell = 6,
  HitFormulaBar = 7,   // the formula bar's text in READY mode
  HitEditLine = 8,     // the formula bar's text while a cell is entered, edited or pointed from
  HitBars = 9,         // elsewhere on the top three lines
  HitStatus = 10,      // the status line outside the sheet tabs
  HitFilterButton = 11,
  HitFillHandle = 12,
  HitCheckbox = 13,
  HitDropdown = 14,
  HitTab = 15,         // a sheet tab; addr.Col is its index among the visible sheets
  HitNewSheet = 16,
  HitPrevSheet = 17,
  HitNextSheet = 18,
};

// The result of a hit test.
struct hit {
  int kind = HitNone;
  Addr addr;
  int x = 0;  // for the formula bar kinds, the display column within the bar's text (screen x - 12)
  bool operator==(const hit&) const = default;
};

// Drags, clicks and hover.
struct mouseState {
  enum dragKind : int {
    DragNone = 0,
    DragCells = 1,
    DragCols = 2,
    DragRows = 3,
    DragPoint = 4,
    DragColWidth = 5,
    DragRowHeight = 6,
    DragFill = 7,
    DragTab = 8,
  };
  int drag = DragNone;
  std::chrono::steady_clock::time_point lastClick{};
  hit lastHit;
  hit hover;
  int x = 0, y = 0;  // the pointer at the last motion
  bool autoscrolling = false;
  std::int64_t resizeCol = -1, resizeRow = -1;  // -1 unless that resize is under way
  bool resized = false;                         // that resize has changed the size
  std::string shape;                             // the pointer shape last asked of the terminal
  Addr fillAt;
  Rect fillTo;
  int hoverTab = tabstrip::KindNone;
  int hoverIndex = 0;
};

// An autoscroll tick of a drag held past the grid's edge.
struct autoscrollMsg {};


class Model;
struct dialogs;
struct entry;
struct grid;
struct pointer;
enum mode : int;

// ---- What lies under a position (hit.cpp, below the mouse and the menus that ask it) ----

// The sheet tab or button at a column of the status line; asked only of a position on that line, whose layout is
// the model's.
using tabFinder = std::function<std::optional<tabstrip::Span>(int x)>;
// What lies under a screen position; gridHit for a position in the grid body.
hit hitTest(const grid& g, mode md, const tabFinder& tabAt, int x, int y);
hit gridHit(const grid& g, mode md, int x, int y);

// ---- The presses, drags and boxes of the mouse (mouse.cpp; what walks the features' hooks is the model's:
// Model::handlePress, leftPress, readyPress, handleRelease, handleAutoscroll, shellMouse, floating) ----

// Whether a press on h at now is the second of a double click; the press is remembered for the next.
bool clickedTwice(mouseState& mouse, const hit& h, std::chrono::steady_clock::time_point now);
// A left press while a cell's entry or a range prompt is open that moves only the entry, the pointer and the
// mouse's drag: the caret on the line, POINT mode's start or pointing, the pointer of a range prompt; false when
// the press is left to the model (a commit, a press in READY mode).
bool entryPress(entry& e, mode& md, pointer& p, mouseState& mouse, grid& g, const dialogs& d, const hit& h);
// What a press in READY mode leaves the model to do: run a command (only when this build registers it, for one
// that a feature still to come registers), then put the caret of the EDIT mode it started at a column.
struct pressAsks {
  std::string run;
  bool ifRegistered = false;
  std::optional<int> caret;
};
// A press in READY mode on the grid, its headers and the formula bar: the cursor, the selection and the mouse's
// drag, and what is left to the model.
pressAsks gridPress(mouseState& mouse, grid& g, const hit& h, bool twice, bool shift);
// A motion: the hover under it, the tab it is over, the drag's move, the pointer shape.
tui::Cmd handleMotion(mouseState& mouse, grid& g, pointer& p, const dialogs& d, mode md, const tabFinder& tabAt,
                      const tui::Mouse& ev);
// A drag's move to the screen position: a size, the selection, the pointer or the fill follow it; an autoscroll
// tick when it is held past the grid's edge and none is under way.
tui::Cmd dragTo(mouseState& mouse, grid& g, pointer& p, int x, int y);
// An autoscroll tick's step of the drag; false when the drag ended or no longer lies past the grid's edge.
bool autoscroll(mouseState& mouse, grid& g, pointer& p);
// A release that no feature's drag took: the drag ends, and a selection of one cell is none.
void endDrag(mouseState& mouse, grid& g);
// OSC 22 with the pointer shape the last motion's position asks for (a feature's over a cell in READY mode), when
// it differs from the last one sent.
tui::Cmd pointerShape(mouseState& mouse, const grid& g, const dialogs& d, mode md);
tui::Cmd overlayMouse(overlay::Overlay& o, const tui::Msg& msg);
// The frame with the boxes drawn over it.
std::string compose(const grid& g, std::string_view frame, const std::vector<overlay::Box>& boxes);

}  // namespace qel::ui
