#pragma once
// What the sheet's rules (conditional formats and data validations) make of a cell on screen, as the grid reads
// it. The rules live in a subsystem of their own, which attaches its answers here at start; with nothing attached
// no sheet has rules and the grid draws cells as their styles alone say.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formula/ref.h"
#include "sheet/store/style.h"
#include "tui/style.h"
#include "ui/widgets/rowtext/rowtext.h"

namespace qel::sheet {
class Sheet;
}

namespace qel::ui {

// The computed look of one cell.
struct cellLook {
  bool styled = false;  // a rule style applies: the colours and font flags below
  sheet::Color text = sheet::Color::None, fill = sheet::Color::None;
  bool bold = false, italic = false, underline = false, strikethrough = false;
  bool scaled = false;  // a colour scale shades the cell from `from` to `to` at `pos`
  sheet::Color from = sheet::Color::None, to = sheet::Color::None;
  double pos = 0;
  bool bar = false;  // a data bar of barLen (0 to 1)
  sheet::Color barColor = sheet::Color::None;
  double barLen = 0;
  std::string icon;  // an icon glyph, empty for none
  sheet::Color iconColor = sheet::Color::None;
  bool valueHidden = false;
  bool checkbox = false, checked = false;
  bool dropdown = false;
  int display = 0;  // a dropdown shown as 0 an arrow, 1 a chip, 2 plain text
  bool invalid = false;  // the value breaks its validation
};

// A validation covering a cell, as its context line tells of it.
struct validationNote {
  std::string help;  // the validation's help text
  bool checkbox = false, dropdown = false;
};

class looks {
 public:
  virtual ~looks() = default;
  // The sheet has conditional formats or data validations.
  virtual bool HasRules(const sheet::Sheet& s) const = 0;
  virtual cellLook Look(const sheet::Sheet& s, formula::Addr a) const = 0;
  virtual std::optional<validationNote> Validation(const sheet::Sheet& s, formula::Addr a) const = 0;
};

namespace theme {
struct Shade;
struct Theme;
}  // namespace theme

struct paintCache;
struct grid;
struct terminal;
enum mode : int;

// The hyperlink target of a cell, or empty: what its HYPERLINK formula or its text as a web or mail address names.
std::string linkTarget(sheet::Sheet& s, formula::Addr a);
// The style of a span's text: the base with the cell's own bold, italic, underline and strikethrough, then, first
// that applies, the link look with the span's target as a terminal hyperlink, or the invalid look.
tui::Style spanStyle(const theme::Theme& th, const tui::Style& base, const rowtext::Span& s);
// The span of a checkbox centred in a cell of the width: "[ ]" or "[✓]", without its opening bracket below 3.
rowtext::Span checkSpan(bool checked, int width, const sheet::Style& st);
// A span given room for an icon in column 1 (the last column below 2), or emptied when the value is hidden.
rowtext::Span withIcon(int width, bool hidden, rowtext::Span s);
// One string per display column: the lead, the text's clusters (a wide one followed by "" for its further
// columns), then blanks.
std::vector<std::string> cellColumns(int width, const rowtext::Span& s);
// The first and last x of the checkbox of a cell of the width starting at cellX.
std::pair<int, int> checkboxAt(int width, int cellX);

// Attached once at start, before the first frame; tests attach theirs for their own duration.
void AttachLooks(const looks* l);
void DetachLooks(const looks* l);
// The attached looks, or null.
const looks* Looks();


// ---- The model's cell decorations ----

// hitCheckbox or hitDropdown for a click on a cell's checkbox or dropdown button in READY mode, else hitCell.
int ruleHit(const grid& g, mode md, formula::Addr cell, int x, int cellX);
bool hasRules(const grid& g);
// The rules' look of a span: a checkbox span, font flags and the invalid mark applied; the shade to draw the cell
// in unless it has a role style (shaded tells whether there is one). Only on a sheet with rules.
// A scale's colours from the terminal's palette slots.
cellLook ruleSpan(const grid& g, const theme::Theme& th, const terminal& term, std::int64_t col, std::int64_t row,
                  rowtext::Span& s, bool roleStyled, theme::Shade& shade, bool& shaded);
// A cell with a data bar, an icon or a hidden value, w columns wide.
// Both paint through the frame's caches in the theme's roles.
std::string barText(paintCache& c, const theme::Theme& th, int w, const cellLook& look, const tui::Style& base,
                    bool plain, bool icon, rowtext::Span s);
std::optional<std::string> chipText(paintCache& c, const theme::Theme& th, int w, const rowtext::Span& s);
std::string dropdownMark(const theme::Theme& th, std::string text, int w, bool roleStyled, const tui::Style& st);
// The cursor cell's context lines of its validation and its spill; empty when it has none.
std::string validationLine(const grid& g, const theme::Theme& th);
std::string spillLine(const grid& g, const theme::Theme& th);

}  // namespace qel::ui
