// What a cell shows besides its text: the rules' looks (shades, data bars, icons, hidden values, checkboxes,
// dropdown arrows and chips, invalid values), whether a click hit a checkbox or a dropdown button, and the context
// lines of the cursor cell's validation and spill.
//
// Nothing here consults the rules on a sheet without any, so plain sheets pay nothing for decorations.

#include "ui/decor.h"

#include <algorithm>

#include "base/unicode.h"
#include "sheet/links/links.h"
#include "sheet/workbook.h"
#include "tui/width.h"
#include "ui/commands.h"
#include "ui/widgets/draw/draw.h"
#include "ui/model.h"

namespace qel::ui {
namespace {

// A borrowed pointer and the one slot for the whole process: AttachLooks replaces what was there,
// and nothing here deletes it, so the object must stay alive until it is detached.
const looks* attached = nullptr;

std::string blanks(int n) { return std::string(std::size_t(std::max(n, 0)), ' '); }

// The test that must pass before a colour indexes the theme's RuleText and BarOn arrays; a colour
// outside 1 to 6 falls back to the base style.
bool coloured(sheet::Color c) { return int(c) >= 1 && int(c) <= 6; }

// Indexed by how many eighths of a column the bar covers: 0 is a blank, 4 the half block, 8 the
// full one.
const char* const eighths[] = {" ", "▏", "▎", "▍", "▌", "▋", "▊", "▉", "█"};

}  // namespace

void AttachLooks(const looks* l) { attached = l; }
// Clears the slot only if l still holds it, so detaching an older object after a newer one was
// attached leaves the newer in place.
void DetachLooks(const looks* l) {
  if (attached == l) attached = nullptr;
}
const looks* Looks() { return attached; }

// Also the null check for others: ruleSpan dereferences both attached and the sheet unchecked, so
// call it only after this has answered yes.
bool hasRules(const grid& g) { return attached && g.sheet && attached->HasRules(*g.sheet); }

rowtext::Span checkSpan(bool checked, int width, const sheet::Style& st) {
  std::string glyph = checked ? "[✓]" : "[ ]";
  // The opening bracket is a single byte, so substr(1) leaves the multi-byte check mark whole; a
  // checked box shows "✓]" at width 2 and "✓" at width 1.
  if (width < 3) glyph = tui::Cut(glyph.substr(1), width);
  int gw = tui::Width(glyph);
  rowtext::Span s;
  s.Text = glyph;
  s.Lead = std::max(0, (width - gw) / 2);
  // An odd spare column goes to the right: width 8 gives a lead of 2 and a trail of 3.
  s.Trail = std::max(0, width - gw - s.Lead);
  s.Style = st;
  return s;
}

rowtext::Span withIcon(int width, bool hidden, rowtext::Span s) {
  if (hidden) {
    s.Lead = 0;
    s.Text.clear();
    s.Trail = width;
    return s;
  }
  int c = width < 2 ? width - 1 : 1;
  // Text moves only if it would start before c + 2, which keeps a blank column after the icon. At
  // width 10, text at lead 0 moves to lead 3 and is cut to 7 columns. In very narrow cells the
  // lead can exceed the width; cellColumns clips it.
  if (!s.Text.empty() && s.Lead < c + 2) {
    s.Lead = c + 2;
    s.Text = tui::Cut(s.Text, std::max(0, width - c - 2));
    s.Trail = std::max(0, width - s.Lead - tui::Width(s.Text));
  }
  return s;
}

std::vector<std::string> cellColumns(int width, const rowtext::Span& s) {
  std::vector<std::string> cols;
  cols.reserve(std::size_t(std::max(width, 0)));
  for (int i = 0; i < s.Lead && int(cols.size()) < width; ++i) cols.emplace_back(" ");
  for (std::string_view g : unicode::Graphemes(s.Text)) {
    int w = tui::Width(g);
    if (w == 0) continue;
    // A wide cluster that would cross the edge is dropped and blanks fill the rest: two
    // double-width characters at width 3 give the first, its "" and one blank. The result thus has
    // exactly width entries, which barText relies on when it indexes by column.
    if (int(cols.size()) + w > width) break;
    cols.emplace_back(g);
    for (int i = 1; i < w; ++i) cols.emplace_back();
  }
  while (int(cols.size()) < width) cols.emplace_back(" ");
  return cols;
}

cellLook ruleSpan(const grid& m, const theme::Theme& th, const terminal& term, std::int64_t col, std::int64_t row,
                  rowtext::Span& s, bool roleStyled, theme::Shade& out, bool& isShaded) {
  isShaded = false;
  cellLook own = attached->Look(*m.sheet, {col, row});
  cellLook text = own;
  // Text overflowing from a neighbour takes its font flags, text colour and invalid mark from its
  // owner's rules, while fill, scale, checkbox and the returned look stay those of the cell drawn.
  if (s.Owner != col && !s.Text.empty()) text = attached->Look(*m.sheet, {s.Owner, row});
  if (own.checkbox) s = checkSpan(own.checked, m.colWidth(col), m.source().Effective({col, row}));
  if (text.styled) {
    // Rules can add a font flag but not remove one the cell's own style sets.
    s.Style.Bold |= text.bold;
    s.Style.Italic |= text.italic;
    s.Style.Underline |= text.underline;
    s.Style.Strikethrough |= text.strikethrough;
  }
  if (text.invalid && !s.Text.empty()) s.Invalid = true;
  // A role style suppresses just the shade; the checkbox, flags and invalid mark above are already
  // applied. A colour scale then wins over a rule's colours.
  if (roleStyled) return own;
  if (own.scaled) {
    out = th.ScaleFill(own.from, own.to, own.pos, [&term](int slot) { return term.slotColor(slot); });
    isShaded = true;
  } else if ((text.styled || own.styled) && (coloured(text.text) || coloured(own.fill))) {
    out = th.RuleShade(text.text, own.fill);
    isShaded = true;
  }
  return own;
}

std::string barText(paintCache& c, const theme::Theme& th, int w, const cellLook& look, const tui::Style& base,
                    bool plain, bool icon, rowtext::Span s) {
  if (icon || look.valueHidden) s = withIcon(w, look.valueHidden, std::move(s));
  std::vector<std::string> cols = cellColumns(w, s);
  std::vector<int> fill(std::size_t(std::max(w, 0)), 0);
  if (look.bar && w > 1) {
    // The bar is laid over w - 1 columns, so a one-column cell gets none. The copy checks no
    // bounds: the cover must not be longer than fill.
    std::vector<int> cover = theme::BarCover(w - 1, look.barLen);
    std::copy(cover.begin(), cover.end(), fill.begin());
  }
  // Text with nothing of its own to show is drawn as base, so it joins the surrounding blanks in
  // one run.
  bool bare = !s.Style.Bold && !s.Style.Italic && !s.Style.Underline && !s.Style.Strikethrough && s.Link.empty() &&
              !s.Error && !s.Invalid;
  tui::Style textStyle = bare ? base : spanStyle(th, base, s);
  // Must stay the column that withIcon leaves free, or the icon would overwrite text.
  int iconCol = w < 2 ? w - 1 : 1;
  // Runs of columns of one kind share one style.
  std::string out, run;
  // Runs are told apart by the style's address, not its value, so each pointer given to put must
  // stay valid until the flush: base, textStyle and the theme's entries do.
  const tui::Style* runStyle = nullptr;
  bool runShade = false, runBase = false;
  auto flush = [&] {
    if (run.empty()) return;
    // Outside plain mode a base run goes out with no style codes of its own.
    if (runBase) out += plain ? base.Render(run) : run;
    else if (runShade) out += shade(c, *runStyle).Wrap(run);
    else out += textStyle.Render(run);
    run.clear();
  };
  auto put = [&](const std::string& g, const tui::Style* st, bool isShade, bool isBase) {
    if (st != runStyle || isShade != runShade || isBase != runBase) {
      flush();
      runStyle = st;
      runShade = isShade;
      runBase = isBase;
    }
    run += g;
  };
  for (int i = 0; i < w; ++i) {
    const std::string& g = cols[std::size_t(i)];
    // The further column of a wide cluster; the cluster already fills it, so writing anything
    // would widen the cell.
    if (g.empty()) continue;
    int n = fill[std::size_t(i)];
    if (icon && i == iconCol) {
      if (plain || !coloured(look.iconColor)) put(look.icon, &base, false, true);
      else put(look.icon, &th.RuleText[std::size_t(look.iconColor)], true, false);
    } else if (g == " " && n > 0) {
      if (plain || !coloured(look.barColor)) put(eighths[std::min(n, 8)], &base, false, true);
      else put(eighths[std::min(n, 8)], &th.RuleText[std::size_t(look.barColor)], true, false);
    } else if (g != " " && n >= 4 && !plain && coloured(look.barColor)) {
      // Text on a column at least half covered takes the bar's colours instead of its own style;
      // below 4 eighths it is drawn as if there were no bar.
      put(g, &th.BarOn[std::size_t(look.barColor)], true, false);
    } else if (g == " ") {
      put(g, &base, false, true);
    } else if (bare) {
      put(g, &base, false, true);
    } else {
      put(g, &textStyle, false, false);
    }
  }
  flush();
  return out;
}

std::string linkTarget(sheet::Sheet& s, formula::Addr a) { return sheet::Link(s, a); }

tui::Style spanStyle(const theme::Theme& th, const tui::Style& base, const rowtext::Span& s) {
  tui::Style st = theme::Drawable(th.Text(base, s.Style));
  // The link look comes first, so an invalid value that is also a link shows as a link.
  if (!s.Link.empty()) {
    st = st.Inherit(th.Link);
    st.Link = s.Link;  // encoded when the style opens
  } else if (s.Invalid) {
    st = st.Inherit(th.Invalid);
  }
  return st;
}

std::optional<std::string> chipText(paintCache& c, const theme::Theme& th, int w, const rowtext::Span& s) {
  std::string_view t = s.Text;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  // The chip needs 5 columns besides its text: a leading blank, two caps, and a blank with the
  // arrow. Hence the minimum of 6; at width 10, "Open" takes 9 and one blank follows.
  if (t.empty() || w < 6) return std::nullopt;
  std::string text = tui::Truncate(t, w - 5);
  std::string out =
      " " + paint(c, th.DropdownCap, "▐") + th.DropdownChip.Render(text + " ▾") + paint(c, th.DropdownCap, "▌");
  return out + blanks(w - 4 - tui::Width(text) - 1);
}

// The text should come already padded to w: it is cut to w - 1 but not filled up, and ruleHit
// looks for the arrow in the last column, with the same minimum width of 3.
std::string dropdownMark(const theme::Theme& th, std::string text, int w, bool roleStyled, const tui::Style& st) {
  if (w < 3) return text;
  return tui::Cut(text, w - 1) + (roleStyled ? st : th.Dropdown).Render("▾");
}

// Measures the span that checkSpan lays out, so clicks follow the drawing: width 8 at cellX 20
// gives 22 to 24. At width 0 the last x is below the first, and no click matches.
std::pair<int, int> checkboxAt(int width, int cellX) {
  rowtext::Span s = checkSpan(false, width, {});
  return {cellX + s.Lead, cellX + s.Lead + tui::Width(s.Text) - 1};
}

int ruleHit(const grid& m, mode md, Addr cell, int x, int cellX) {
  if (md != ModeReady || !hasRules(m)) return HitCell;
  cellLook look = attached->Look(*m.sheet, cell);
  int w = m.colWidth(cell.Col);
  if (look.checkbox) {
    auto [a, b] = checkboxAt(w, cellX);
    if (x >= a && x <= b) return HitCheckbox;
  }
  if (look.dropdown && w >= 3 && x == cellX + w - 1) return HitDropdown;
  return HitCell;
}

std::string validationLine(const grid& g, const theme::Theme& th) {
  if (!hasRules(g)) return {};
  auto v = attached->Validation(*g.sheet, g.cur);
  if (!v) return {};
  std::vector<std::string> pairs;
  if (v->checkbox) pairs = {"Space", "check or uncheck"};
  else if (v->dropdown)
    if (std::string k = shortcut("data.dropdown"); !k.empty()) pairs = {k, "choose from the list"};
  std::string hints = pairs.empty() ? std::string() : theme::KeyHints(th, pairs).Str();
  std::string msg;
  if (attached->Look(*g.sheet, g.cur).invalid) msg = th.Warning.Render("Invalid: " + v->help);
  else if (v->help.find_first_not_of(" \t") != std::string::npos) msg = th.Muted.Render(v->help);
  if (msg.empty()) return hints;
  if (hints.empty()) return msg;
  std::string both = msg + "   " + hints;
  // When both don't fit the grid's width, the message stays and the key hints go.
  return tui::Width(both) <= g.width ? both : msg;
}

// Needs a sheet, as g.sheet is used unchecked. A cell filled from elsewhere names its anchor;
// otherwise a cell whose own formula spills names the area.
std::string spillLine(const grid& g, const theme::Theme& th) {
  if (auto anchor = g.sheet->SpillAnchor(g.cur))
    return th.Muted.Render("Spilled from ") + th.Key.Render(anchor->String()) +
           th.Muted.Render("; edit the formula there");
  if (auto area = g.sheet->SpillArea(g.cur)) return th.Muted.Render("Spills into ") + th.Key.Render(area->String());
  return {};
}

}  // namespace qel::ui
