#pragma once
// The contract between the UI core and every floating widget (menus, pickers, choice bars, the find, sort and
// filter bars, the command line, help views, editors, the error box, the review panel).
//
// The UI core holds at most one open overlay. While it is open every key press goes to `Key`, its boxes are drawn
// over the screen, mouse events arrive in the coordinates of the box under the pointer, and the overlay supplies
// the mode indicator and the status line. The optional interfaces (`Text`, `Liner`, `Bar`) are found with
// dynamic_cast each time the UI draws or handles input.
//
// How the UI core drives an open overlay, the order both sides rely on:
//   1. Opening stores the overlay and enters the overlay mode. The overlay closes itself through its host's Close;
//      the UI then forgets it, clears the shared input line and goes back to READY from the overlay mode.
//   2. Every key press goes to Key unless one of the UI's own hooks (a mouse drag in progress, the macro
//      recorder's and the tracer's key hooks) takes it first. The returned command is run.
//   3. Paste goes into the shared input line at its caret (lineedit::Line::Insert), then Changed is called, when the
//      overlay is a Text; otherwise it is dropped.
//   4. Every frame the UI calls Layout and composes the boxes over the finished screen in list order, later boxes
//      above earlier ones and above chart boxes. Layout is called often (every frame and for every mouse event):
//      it must be cheap; it may refresh the overlay's state from its host and scroll its List with Show.
//   5. For each mouse message the UI calls Layout, hit-tests the boxes (HitTest) and passes the event to Mouse.
//      By convention a press outside all of an overlay's boxes (empty Box) asks it to close.
//   6. Indicator gives the mode indicator's word ("MENU", "REVIEW", "FIND", "SORT", "FILTER", "COMMAND", "EVAL",
//      "HELP", "RULES", "CHART", "PIVOT"); "WAIT" during an import and "CMD" while a macro runs take precedence.
//   7. Status gives (left, right); both empty shows the ordinary file status instead (StatusLine lays it out).
//   8. Cursor (Text only) places the terminal cursor; a negative column hides it.
//   9. ContextLine (Liner) fills the context line under the formula bar, the right text flush right when more
//      than 2 columns remain.
//  10. FormulaBar (Bar) fills the formula bar after the 11-column address box and a blank while no cell entry is in
//      progress.
//
// Keys are matched by name: the key press's text when it is neither empty nor a single blank, else the keystroke
// name ("up", "pgdown", "shift+tab", "alt+b", "space"); tui::Key::String() gives it. Overlays run on the UI's
// update thread only. The package keeps no state.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/msg.h"

namespace qel::ui::overlay {

// One floating box, passed by value.
struct Box {
  std::string ID;                  // hit-test name ("picker", "review"); empty: transparent to the mouse
  int X = 0;                       // screen column of the left edge, 0 leftmost
  int Y = 0;                       // screen line of the top edge, 0 top
  std::vector<std::string> Lines;  // rendered lines, all of the same display width; at least one

  // Display width of the first line (escape sequences count zero); 0 for a box without lines.
  int Width() const;
  int Height() const { return static_cast<int>(Lines.size()); }
};

enum MouseKind : int { MousePress = 0, MouseMotion = 1, MouseRelease = 2, MouseWheel = 3 };

// A mouse event in the coordinates of the box under the pointer.
struct MouseEvent {
  MouseKind Kind = MousePress;
  std::uint8_t Button = tui::MouseNone;  // tui::MouseLeft, MouseRight, MouseWheelUp, MouseWheelDown ...
  int X = 0, Y = 0;                      // screen column and line
  std::string Box;                       // ID of the box under the pointer; empty when none
  int Col = 0, Row = 0;                  // position inside that box (0, 0 its top-left cell); 0, 0 without a box
  bool operator==(const MouseEvent&) const = default;
};

// The selection of a scrolling list, embedded by list widgets.
struct List {
  int Sel = 0;  // the selected row
  int Top = 0;  // the first visible row

  // Sel moves by delta over n rows, wrapping past either end; nothing when n <= 0.
  void Move(int delta, int n);
  // Scrolls as little as possible so that Sel shows in a window of `rows` rows (callers pass at least 1).
  void Show(int rows);
};

// ---- Interfaces ----

class Overlay {
 public:
  virtual ~Overlay() = default;
  // The word of the mode indicator while the overlay is open.
  virtual std::string Indicator() const = 0;
  // Handles a key press; the command (empty for none) is run by the framework.
  virtual tui::Cmd Key(const tui::KeyPressMsg& k) = 0;
  // The boxes to draw this frame, in drawing order; each has at least one line.
  virtual std::vector<Box> Layout() = 0;
  // Handles a mouse event made by HitTest over the boxes of the latest Layout.
  virtual tui::Cmd Mouse(const MouseEvent& e) = 0;
  // The status line's (left, right) texts: by convention a description and the key hints.
  virtual std::pair<std::string, std::string> Status() const = 0;
};

// An overlay that edits the UI's one shared input line (lineedit::Line, owned by the UI, reached through the
// widget's host).
class Text : public Overlay {
 public:
  // The shared line changed outside Key (a paste went in).
  virtual void Changed() = 0;
  // The screen column and line of the terminal cursor; a negative column hides it.
  virtual std::pair<int, int> Cursor() const = 0;
};

// An overlay that fills the context line under the formula bar.
class Liner {
 public:
  virtual ~Liner() = default;
  virtual std::pair<std::string, std::string> ContextLine() const = 0;
};

// An overlay that fills the formula bar.
class Bar {
 public:
  virtual ~Bar() = default;
  virtual std::string FormulaBar() const = 0;
};

// ---- Helpers of both sides ----

// The key press a key label names, so that a click on a key hint acts as the key: the label is split at "+"; a
// part before the last that is exactly "alt" gives the alt modifier (other modifier words are ignored); the key
// code is the first byte of the last part; no text. "alt+c" is c with alt, "ctrl+x" is plain x.
tui::KeyPressMsg KeyFor(std::string_view label);

// The event for a mouse message over boxes stacked in list order (a later box covers an earlier one): the topmost
// box with an ID whose rectangle holds the pointer, the pointer's position inside it, the kind (motion, release,
// wheel, else press), button and screen position; modifier keys are not passed on. No box hit gives an empty Box
// and Col = Row = 0; the event is still delivered. None for a message that is not a mouse message.
std::optional<MouseEvent> HitTest(std::span<const Box> boxes, const tui::Msg& msg);

// The status line of an open overlay, `width` columns wide: none when both texts are empty (the UI shows its file
// status). Otherwise the left text, cut with "…" to width - width(right) - 3 when the screen is at least 15
// columns wider than the right text, then the right text flush with the right edge when more than 2 columns
// remain between them.
std::optional<std::string> StatusLine(std::string_view left, std::string_view right, int width);
// A status line whose left text must stay in view (why the selected entry can't run, what Enter just said): the
// right text is the first of rights (widest first, the key hints giving way) beside which the text and its tail
// fit whole where StatusLine leaves room. When none leaves room, the last is taken and the text is cut with "…"
// before the tail, which stays whole; only a screen too narrow for the tail and a letter cuts the two together.
std::pair<std::string, std::string> KeepInView(std::string_view text, std::string_view tail,
                                               std::span<const std::string> rights, int width);

}  // namespace qel::ui::overlay
