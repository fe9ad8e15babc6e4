#pragma once
// Drawing helpers of the theme: the small functions with which every floating box, status line and the grid turn
// text into rendered terminal lines — framed boxes, key chips and key hints, fixed-width cells, highlighted fuzzy
// matches, readable key labels, padding and centring, the glyph where border lines meet, the eighths of a data
// bar, and the filling of a whole screen row with its row style.
//
// They are part of the theme's namespace (qel::ui::theme): those that read roles take the Theme first. Every one
// is a pure function of its arguments and the roles it reads; none fails. Widths are display widths (grapheme
// clusters, escape sequences counting zero); a text cut to a width ends in "…", which counts within the width.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/store/style.h"
#include "tui/style.h"
#include "ui/widgets/theme/theme.h"

namespace qel::ui::theme {

// ---- Boxes and hints (roles of the theme) ----

// A framed box of inner width w (at least 2), edges in Border: the top edge carries " title " in Title (cut to
// w - 1), the bottom edge " footer " in Muted when it fits (w >= width(footer) + 4; else it is dropped, never cut).
// Each given line is drawn between two bars unchanged (callers pass lines w columns wide); a line that is exactly
// one NUL byte is a separator "├──┤". Gives two lines more than given, each w + 2 wide.
std::vector<std::string> Frame(const Theme& th, int w, std::string_view title, std::string_view footer,
                               std::span<const std::string> lines);
// " key " in KeyChip.
std::string Chip(const Theme& th, std::string_view key);
// The chips of all keys, joined by one blank.
std::string Chips(const Theme& th, std::span<const std::string> keys);
// The hint line of (key, action) pairs: each the key's chip, a blank and the action in Muted; pairs joined by two
// blanks. A last key without an action is ignored.
tui::Styled KeyHints(const Theme& th, std::span<const std::string> pairs);
// The hint lines of the pairs as they give way to a text that must stay whole: all of them, then without the first
// pair, and so on to none ("").
std::vector<std::string> KeyHintsGivingWay(const Theme& th, std::span<const std::string> pairs);

// ---- Text in cells ----

// The text cut to the width, padded with blanks to it, all rendered in the style.
std::string Cells(std::string_view text, int width, const tui::Style& style);
// Styled text cut to the width and padded to it, its own styles kept over the style's colours.
std::string Cells(const tui::Styled& text, int width, const tui::Style& style);
// A panel row of two rendered parts: the left cut (with "…") to leave room for the right one and a blank, blanks
// in the style up to the right one, then the right; the whole cut to w columns without an ellipsis.
std::string Spread(std::string_view left, std::string_view right, int w, const tui::Style& style);
// The text cut to the width; the characters starting at one of the byte offsets in `matches` in the match style,
// the rest in the plain style, runs kept together; then blanks in the plain style up to the width.
std::string HighlightMatches(std::string_view text, std::span<const int> matches, int width, const tui::Style& plain,
                             const tui::Style& match);
// A readable label of a key name: "esc" Esc, "delete" Del, "backspace" Backspace; otherwise pgdown and pgup read
// PgDn and PgUp and each "+"-separated part is capitalised: a single byte upper-cased (a: A), a function key whole
// (f12: F12), any other part's first byte (ctrl: Ctrl). ctrl+shift+f gives Ctrl+Shift+F, shift+pgdown Shift+PgDn.
std::string KeyLabel(std::string_view name);
// Blanks after (PadRight), before (PadLeft) or around (Center, the smaller half on the left) the text up to the
// width; a text at least as wide comes back unchanged.
std::string PadRight(std::string_view text, int width);
std::string PadLeft(std::string_view text, int width);
std::string Center(std::string_view text, int width);

// ---- Grid marks ----

// The box-drawing glyph where lines of the four weights meet: thick beside double draws double as thick; a double
// axis end makes the other end of its axis double; a lone line end is drawn straight through; no side gives " ".
std::string Junction(sheet::Line up, sheet::Line down, sheet::Line left, sheet::Line right);
// How many eighths (0 to 8) of each of `cells` cells a bar of `fraction` (clamped to 0..1) covers: the fraction of
// 8 × cells eighths rounded half away from zero, at least one for any positive fraction. Empty for negative cells.
std::vector<int> BarCover(int cells, double fraction);
// A rendered line in a row style's colours: applied at the start and again after every SGR sequence that resets
// them, so text after a reset keeps the row's colours, then padded to the width in them (never cut). A style
// without a foreground or background colour returns the line unchanged.
std::string Fill(std::string_view line, int width, const tui::Style& style);

}  // namespace qel::ui::theme
