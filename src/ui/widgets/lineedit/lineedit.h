#pragma once
// The two text editors of the widget toolkit.
//
// `Line` is the one-line editor: the UI owns exactly one, the shared input line behind the formula bar (cell entry
// and edit), every prompt and every overlay's input field; widgets reach it through their hosts. `Area` is a
// multi-line editor with soft wrapping, used for the source of notebook cells. Neither draws anything: callers
// render the text and place the terminal cursor from the caret.
//
// Units. Carets, deletions and moves count code points (not bytes, not grapheme clusters), so that the caret can
// stand between a letter and its combining mark and the formula helpers see the same indexes. Display columns are
// counted code point by code point with each code point's own terminal width; in `Area` every code point counts at
// least one column (a zero-width one included), in `Line::SetCaret` its own width counts, zero included.
//
// Keys are matched by name (tui::Key::String(): the typed text, else the keystroke name such as "ctrl+left").
// Both editors run on the UI's update thread only; nothing here allocates beyond the buffer itself and the rows
// `Wrap` returns.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/msg.h"

namespace qel::ui::lineedit {

// The code points of s as a Line holds them (invalid bytes as U+FFFD), and code points back to UTF-8.
std::u32string CodePoints(std::string_view s);
std::string Utf8(std::u32string_view s);

// A one-line editor. The zero value is an empty line with the caret at 0.
struct Line {
  std::u32string Buf;  // the text, as code points
  int Pos = 0;         // the caret: code points before it, 0 <= Pos <= Buf.size()

  // --- Whole text ---

  // The buffer becomes the code points of s (invalid bytes as U+FFFD); the caret goes to the end.
  void Set(std::string_view s);
  // Empties the buffer; caret 0.
  void Clear();
  // The whole text, the text before the caret and the text from the caret on, as UTF-8.
  std::string Text() const;
  std::string Head() const;
  std::string Tail() const;
  // The first n code points and the last n (all of a shorter text), as UTF-8: the part of a long text a screen
  // can show, converted without the rest.
  std::string First(std::size_t n) const;
  std::string Last(std::size_t n) const;

  // --- Editing ---

  // Inserts s at the caret, code point by code point: newline, carriage return and tab become a blank; then only
  // printable code points (letters, marks, numbers, punctuation, symbols, the ASCII blank) go in. The caret moves
  // past each inserted code point. Used for typing and pasting.
  void Insert(std::string_view s);
  // Edits by one key: the word keys (ctrl/alt+left/right, alt+b/f, ctrl+backspace, alt+backspace, ctrl+h, ctrl+w,
  // ctrl+delete, alt+delete, alt+d, ctrl+u, super+backspace), end/ctrl+e, home/ctrl+a, left, right, delete,
  // backspace; any other key inserts its text unless ctrl or alt is held. Callers that need to know whether the
  // text changed compare it before and after.
  void Key(const tui::Key& k);
  // Deletes the code points from p (0 <= p <= caret; clamped) up to the caret; the caret goes to p.
  void DeleteBack(int p);
  // The caret goes to the first position whose preceding code points are at least x display columns wide; to the
  // end when none is; to 0 for x <= 0. Used when the formula bar is clicked.
  void SetCaret(int x);

  // --- Questions of formula entry ---

  // The first code point is "=", "+" or "-"; false for an empty line.
  bool IsFormula() const;
  // The code point before the caret is one after which a cell reference may be typed: one of = + - * / ^ ( , ; < >
  // & :. False at position 0. The UI lets arrow keys point at cells only when this holds.
  bool CanPoint() const;
};

// One display row of a wrapped `Area` buffer.
struct Row {
  int Start = 0;      // index of the row's first code point
  int End = 0;        // index after its last code point; the newline ending a logical line belongs to no row
  bool Cont = false;  // continues the previous row after a soft wrap; drawn indented by 2 columns
  bool operator==(const Row&) const = default;
};

// A multi-line editor with soft wrapping. Every operation of Line applies to the whole buffer, newlines included;
// those leave `goal` unchanged.
struct Area : Line {
  int goal = 0;  // the display column kept while moving up and down, plus one; 0 when unset

  // Empties the buffer (caret 0, goal 0), then InsertText.
  void SetText(std::string_view s);
  // Inserts s at the caret: goal 0; carriage returns dropped, a tab becomes two blanks, newlines kept, any other
  // code point only when printable. The caret moves past what was inserted.
  void InsertText(std::string_view s);
  // Puts the caret at display row `row` (clamped to the rows there are) and display column `col` (at least 0) of
  // the buffer wrapped at `width`; goal 0. Used for mouse clicks.
  void Place(int width, int row, int col);
  // Edits by one key with the buffer wrapped at `width`: up/down keep the goal column, home/end work on the display
  // row, enter keeps the line's indentation, ctrl+a/ctrl+e/ctrl+u work on the logical line, the rest as Line.
  // Returns whether the key was used; a key with ctrl or alt held, or with no text, that is none of these is not.
  bool Key(const tui::Key& k, int width);
  // The caret's byte offset in the UTF-8 text.
  std::size_t Offset() const;
};

// The display rows of a buffer wrapped at `width` (raised to 6): each logical line on its own, the first row of a
// line `width` columns wide, continuation rows `width` - 2; a row prefers to break before a "|" that follows a
// blank, then after a blank, else at the width. An empty buffer gives one empty row.
std::vector<Row> Wrap(std::u32string_view buf, int width);
// Display width of the code points a..b-1, each counting at least 1.
int RowWidth(std::u32string_view buf, int a, int b);
// The (row index, display column) of caret position p; a continuation row's column includes its indent of 2, and
// at a soft break the caret shows at the start of the next row. (last row or 0, 0) when no row holds p.
std::pair<int, int> Caret(std::span<const Row> rows, std::u32string_view buf, int p);

}  // namespace qel::ui::lineedit
