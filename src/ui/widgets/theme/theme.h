#pragma once
// Themes: the colours and text attributes of every screen role of the full-screen program.
//
// A Theme is one plain record holding one terminal style per role (the cell pointer, the selection, the headers,
// a key chip, a chart axis …), a few arrays of styles for families of roles (conditional-format colours, code
// highlighting, chart series, room participants), its name, the palette it was made from and the contrast targets
// it was made with. The UI keeps one Theme and replaces it whole when the theme changes; widgets read the roles
// they need through their hosts.
//
// There are three kinds of theme:
// - the terminal theme (New): ANSI basic colours only, so the terminal's own palette decides how it looks;
// - palette themes (FromPalette): the terminal role table with the ANSI colours replaced by a colour scheme's real
//   colours, then every role fixed so that its text reaches a WCAG 2 contrast target on its background;
// - the high-contrast theme, a palette theme made from one of two built-in palettes with higher targets.
// Resolve turns a theme name into one of these; List and Lookup (palette.h) find the colour schemes.
//
// Copies of one Theme share its palette and its two render caches (a shade rendered through one copy is seen by
// the others). The caches are written by RuleShade and ScaleFill, so one Theme must not be used from two threads
// at once.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "sheet/store/style.h"
#include "tui/style.h"
#include "ui/widgets/theme/palette.h"

namespace qel::ui::theme {

// Minimum WCAG contrast ratios a theme was made to reach.
struct Levels {
  double text = 4.5;     // ordinary text
  double secondary = 3;  // hints, muted and secondary marks
  double lines = 3;      // borders, rules, bars and chart lines
  double disabled = 2;   // disabled entries
  friend bool operator==(const Levels&, const Levels&) = default;
};

// A style together with the escape sequences that switch it on and off, so that text already styled in other
// colours can be wrapped in it without being rendered again.
struct Shade {
  tui::Style Style;
  std::string Open;  // empty when the style renders without escape sequences
  std::string Close;

  // Open + text + Close when either is non-empty; otherwise the text rendered in Style.
  std::string Wrap(std::string_view text) const;
};

// Syntax kinds as the notebook's code highlighter assigns them: the index into Code.
enum Syntax : int {
  SyntaxCommand = 0,  // the first word of a pipeline element
  SyntaxString = 1,
  SyntaxVariable = 2,  // a variable or a declared name
  SyntaxNumber = 3,
  SyntaxKeyword = 4,
  SyntaxOperator = 5,  // a word operator
  SyntaxComment = 6,
};

// The key of the colour-scale cache: the two end colours (24-bit RGB) and the step 0 to 32, packed in one number.
using scaleKey = std::uint64_t;

struct Theme {
  using Style = tui::Style;

  Style Indicator;                // the mode indicator
  Style Recording;                // the indicator shown while a macro is recorded
  Style Header;                   // column letters and row numbers
  Style HeaderActive;             // the header of the active cell's column and row
  Style HeaderSel;                // headers of selected columns and rows
  Style HeaderHover;              // the header under the mouse pointer
  Style Handle;                   // the fill handle of the selection
  Style Pointer;                  // the active cell
  Style Selection;                // selected cells
  Style Hint;                     // hint text
  Style Warning;                  // warnings
  Style Error;                    // error messages
  Style Muted;                    // secondary text (box footers, key-hint actions, descriptions)
  Style Key;                      // key, function and table names in help, signature and table lines
  Style KeyChip;                  // key chips
  Style ErrorCell;                // cells that show an error value
  Style ErrorMark;                // the mark under an erroneous formula
  Style Link;                     // links
  Style Spilled;                  // cells filled by a spilled array result
  Style Found;                    // find matches in the grid
  Style Precedent;                // precedent cells while tracing
  Style Dependent;                // dependent cells while tracing
  Style Argument;                 // the current argument or column in signature and table lines
  Style EvalNext;                 // the part of a formula the evaluation stepper evaluates next
  Style Evaluated;                // parts the stepper has evaluated
  Style Progress;                 // the done part of a progress bar
  Style ProgressTodo;             // the remaining part of a progress bar
  Style Copied;                   // the outline of copied cells
  Style FrozenLine;               // the line at frozen panes and dividers
  Style Tab;                      // a sheet tab
  Style TabActive;                // the current sheet tab
  Style TabHover;                 // the tab under the mouse pointer
  Style FilterOn;                 // the filter button of a filtered column
  Style TableHeader;              // a table's header row
  Style TableBand;                // banded rows of a table
  Style NoteMark;                 // the mark of a cell with a note
  Style CellBorder;               // cell borders
  std::array<Style, 7> RuleText;  // conditional-format text colours, by rule colour (entry 0 plain)
  std::array<Style, 7> RuleFill;  // conditional-format fills, by rule colour (entry 0 plain)
  std::array<Style, 49> RuleOn;   // text colour on fill, entry fill × 7 + text
  Style Invalid;                  // cells whose value fails their data validation
  Style Dropdown;                 // the "▾" mark of a cell with a list validation
  Style DropdownChip;             // the body of a list cell drawn as a chip
  Style DropdownCap;              // the half-block caps at both ends of such a chip
  std::array<Style, 7> BarOn;     // data-bar cells, by rule colour (entry 0 plain)
  // Colour-scale shades by (from colour, to colour, step); at most 4,096 entries.
  std::shared_ptr<std::map<scaleKey, Shade>> scales;
  // Conditional-format shades by (text colour, fill colour).
  std::shared_ptr<std::map<std::pair<sheet::Color, sheet::Color>, Shade>> shades;
  Style MenuBar;            // menu-bar entries and unselected menu and list rows
  Style MenuAccel;          // the accelerator letter of a menu entry
  Style MenuSelected;       // the selected menu entry or row
  Style MenuAccelSelected;  // the accelerator letter of the selected entry
  Style Border;             // box edges
  Style Title;              // box titles
  Style Disabled;           // disabled entries
  Style Match;              // matched characters in picker rows
  Style MatchSelected;      // matched characters in the selected picker row
  Style Cell;               // an ordinary cell
  Style MenuBarRow;         // the whole menu-bar row
  Style FormulaBarRow;      // the whole formula-bar row
  Style ContextRow;         // the whole context row
  Style ColumnHeaderRow;    // the whole column-header row
  Style StatusBarRow;       // the whole status-line row
  Style RowHeader;          // the row-number column
  Style Screen;             // the screen background and default text
  std::string Name;         // "terminal" for the terminal theme
  // The palette the theme was made from; null for the terminal theme.
  std::shared_ptr<const ::qel::ui::theme::Palette> Palette;
  std::array<Style, 7> Code;        // code highlighting, by Syntax
  Style CellHead;                   // the head line of a notebook cell
  Style CellBar;                    // the side bar of a notebook cell
  Style CellBarEdit;                // the side bar of the notebook cell being edited
  Style OutputHead;                 // the head of a notebook cell's output
  Style Stale;                      // the mark of a stale notebook output
  Style ChartFrame;                 // a chart's frame
  Style ChartSelected;              // the frame of the selected chart
  Style ChartAxis;                  // chart axes
  Style ChartLabel;                 // chart labels
  std::array<Style, 6> Series;      // chart series drawn as text (foreground)
  std::array<Style, 6> SeriesBg;    // chart series drawn as blocks (background)
  std::array<int, 6> SeriesANSI{};  // the ANSI colour number of each series, for image charts
  std::array<Style, 6> Peer;        // the cursor of a room participant, by seat colour
  std::array<Style, 6> PeerMark;    // marks of a room participant's presence, by seat colour
  Style Suggested;                  // suggested changes
  Levels levels;                    // the contrast targets the theme was made with

  // --- Cell text ---

  // `base` with the cell style's flags added: bold, italic, a single underline, strikethrough. A false flag
  // leaves the base as it is; nothing is ever cleared.
  Style Text(Style base, const sheet::Style& cell) const;

  // --- Room participants and chart images ---

  // The participant's cursor: Peer entry (seat mod 6) with a double underline.
  Style PeerCell(int seat) const;
  // The style of a chart image's placeholder cells: only a foreground, the 256-colour index given by the low 8
  // bits of the image number.
  Style ImageID(int image) const;

  // --- Conditional formats ---

  // The style of a rule look with text colour `text` and fill colour `fill` (0 for none): Cell when both are 0,
  // RuleText or RuleFill of the one colour set, else RuleOn entry fill × 7 + text. A colour past 6 counts as none.
  Style Rule(sheet::Color text, sheet::Color fill) const;
  // The same look as a Shade, cached by its two colours alone (the look's font flags are the caller's).
  Shade RuleShade(sheet::Color text, sheet::Color fill) const;
  // Both of the above for a rule look record, which carries the colours as `Text` and `Fill`.
  template <typename Look>
  Style Rule(const Look& look) const {
    return Rule(look.Text, look.Fill);
  }
  template <typename Look>
  Shade RuleShade(const Look& look) const {
    return RuleShade(look.Text, look.Fill);
  }

  // The shade of a colour-scale cell at `position` (0 at `from`, 1 at `to`; clamped, and quantised to 33 steps):
  // the two rule colours blended as background, with a foreground that reads on it. A rule colour's RGB is the
  // palette's colour when the theme has a palette, else `ansi` of its ANSI number (the terminal's own colour);
  // colour 0 is black. Cached per end colours and step.
  Shade ScaleFill(sheet::Color from, sheet::Color to, double position, const std::function<tui::RGB(int)>& ansi) const;

  // Every style alike; the shade caches and the palette compare as the same objects.
  friend bool operator==(const Theme&, const Theme&) = default;
};

// --- Making themes ---

// The terminal theme for a dark (true) or light terminal background.
Theme New(bool dark);
// A theme made from a colour scheme: the scheme's own darkness picks the role table, the ANSI colours become the
// scheme's, and every role is moved just far enough to reach the contrast targets.
Theme FromPalette(const Palette& p);
// The theme for a name: "" and "terminal" give the terminal theme; any spelling of "high-contrast" gives the
// high-contrast theme for the background; otherwise the palette Lookup finds. Always gives a usable theme: when
// the name finds nothing the theme is the terminal one and the error (from Lookup) says why.
std::pair<Theme, Status> Resolve(std::string_view name, bool dark, std::string_view folder);

// --- Drawing ---

// The last touch before a span is drawn: a reversed style that is also underlined or struck through gets its
// colours exchanged explicitly and reverse video off, because terminals disagree on the colour of an underline
// or a strike under reverse video. Any other style comes back unchanged.
tui::Style Drawable(tui::Style st);
// For a terminal without colours, where every standout is reverse video alone: the active cell is underlined too,
// so that it stands out of the selection around it.
void WithoutColour(Theme& t);
// A style with the escape sequences rendering produces around a text in it.
Shade shadeOf(const tui::Style& st);

}  // namespace qel::ui::theme
