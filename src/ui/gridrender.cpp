// The grid's text: the column header, row lines with their cells in the roles their state calls for, and the
// divider under frozen rows (where the active cell is and what is highlighted is modelstate.cpp's one answer).

#include <algorithm>
#include <tuple>

#include "sheet/edit/clip.h"
#include "sheet/workbook.h"
#include "tui/sanitize.h"
#include "tui/width.h"
#include "ui/decor.h"
#include "ui/entry.h"
#include "ui/hooks.h"
#include "ui/model.h"
#include "ui/widgets/draw/draw.h"

namespace qel::ui {
namespace {

std::string blanks(int n) { return std::string(std::size_t(std::max(n, 0)), ' '); }

bool bare(const rowtext::Span& s) {
  const sheet::Style& st = s.Style;
  return !st.Bold && !st.Italic && !st.Underline && !st.Strikethrough && s.Link.empty() && !s.Error && !s.Invalid;
}

// One span's text: unstyled text for a bare span of an unstyled cell, else the role's style around the span's.
std::string renderSpan(const theme::Theme& th, const tui::Style& role, bool styled, const rowtext::Span& s) {
  if (bare(s)) {
    std::string text = blanks(s.Lead) + s.Text + blanks(s.Trail);
    return styled ? role.Render(text) : text;
  }
  tui::Style text = spanStyle(th, role, s);
  std::string lead = blanks(s.Lead), trail = blanks(s.Trail);
  if (styled) return role.Render(lead) + text.Render(s.Text) + role.Render(trail);
  return lead + text.Render(s.Text) + trail;
}

// The first role a feature gives the cell, or null.
template <class Rank>
const tui::Style* hookedRole(const hookList<const tui::Style*(const Model&, Addr), Rank>& hs, const Model& m, Addr at) {
  for (const auto& h : hs)
    if (const tui::Style* role = h(m, at)) return role;
  return nullptr;
}

// The role the first feature gives a cell no role above styled, or null.
const tui::Style* plainRoleOf(const hookList<const tui::Style*(const grid&, const theme::Theme&, Addr)>& hs,
                              const grid& g, const theme::Theme& th, Addr at) {
  for (const auto& h : hs)
    if (const tui::Style* role = h(g, th, at)) return role;
  return nullptr;
}

}  // namespace

std::vector<std::int64_t> Model::screenCols() const {
  auto [f, c] = frozen();
  std::vector<std::int64_t> cols;
  for (std::int64_t i = 0; i < c; ++i) cols.push_back(i);
  if (c > 0) cols.push_back(-1);
  int n = visibleCols(left);
  for (std::int64_t i = left; i < left + n && i < formula::MaxCols; ++i) cols.push_back(i);
  return cols;
}

std::string Model::headerRow() const {
  std::string out = th.Header.Render(blanks(hdrW()));
  const hooks& hk = Hooks();
  Addr a = active();
  Rect act = grow(*sheet, Rect{a, a});
  std::optional<Rect> hl = highlight();
  for (std::int64_t col : screenCols()) {
    if (col < 0) {
      out += th.FrozenLine.Render("│");
      continue;
    }
    int w = colWidth(col);
    const tui::Style* role = &th.Header;
    if (col >= act.From.Col && col <= act.To.Col) role = &th.HeaderActive;
    else if (hl && col >= hl->From.Col && col <= hl->To.Col) role = &th.HeaderSel;
    std::string mark;
    bool markOn = false;
    for (const auto& h : hk.columnMark)
      if (std::tie(mark, markOn) = h(*this, col); !mark.empty()) break;
    // An output grid's columns are told by the names its first row holds.
    std::optional<std::string> given;
    if (named)
      for (const auto& h : hk.columnName)
        if ((given = h(*this, col, w, mark.empty() ? 0 : 2))) break;
    std::string name = given ? std::move(*given) : formula::ColName(col);
    std::string label;
    if (!mark.empty() && w >= tui::Width(name) + 3) {
      // A filtered column's mark stands out unless the column is highlighted anyway.
      bool plainMark = !markOn || role != &th.Header || mouse.resizeCol == col;
      std::string text = theme::Center(name + " " + mark, w);
      if (plainMark) {
        label = text;
      } else {
        std::size_t at = text.find(mark);
        out += role->Render(text.substr(0, at)) + th.FilterOn.Render(mark);
        label = text.substr(at + mark.size());
      }
    } else {
      label = tui::Cut(theme::Center(name, w), w);
    }
    if (mouse.resizeCol == col && w > 1) {
      out += role->Render(tui::Cut(label, w - 1)) + th.Handle.Render("▐");
    } else {
      out += role->Render(label);
    }
  }
  return out;
}

std::string Model::dividerRow() const {
  std::string line;
  for (int i = 0; i < hdrW(); ++i) line += "─";
  for (std::int64_t col : screenCols()) {
    if (col < 0) {
      line += "┼";
      continue;
    }
    for (int i = 0; i < colWidth(col); ++i) line += "─";
  }
  return th.FrozenLine.Render(tui::Cut(line, width));
}

std::string Model::gridRow(std::int64_t row) {
  if (row == -1) return dividerRow();
  if (row >= formula::MaxRows) return {};
  return rowLine(row, 0, 1);
}

std::string Model::inCellText(int w) const {
  std::size_t most = shownCodePoints(w);
  const lineedit::Line& typed = entry.line;
  std::string text = " " + tui::StripControls(typed.Buf.size() > most ? typed.Last(most) : typed.Text());
  int tw = tui::Width(text);
  if (tw <= w) return tui::PadRight(text, w);
  return "…" + tui::CutLeft(text, tw - (w - 1));
}

std::string Model::decorated(const lineCtx& ctx, Addr at, rowtext::Span s, const tui::Style& role, bool styled,
                             bool roleStyled) {
  theme::Shade sh;
  bool isShaded = false;
  cellLook look = ruleSpan(*this, th, term, at.Col, at.Row, s, roleStyled, sh, isShaded);
  bool onValue = valueLine(ctx, at);
  int w = colWidth(at.Col);
  if (look.checkbox && !onValue) {
    s.Lead = 0;
    s.Text.clear();
    s.Trail = w;
  }
  const tui::Style& base = isShaded ? sh.Style : role;
  bool plain = roleStyled || isShaded;
  bool icon = !look.icon.empty() && onValue;
  if (look.bar || icon || look.valueHidden) return barText(paints, th, w, look, base, plain, icon, std::move(s));
  std::optional<std::string> chip;
  if (look.dropdown && look.display == 1 && onValue && s.Owner == at.Col && !roleStyled) chip = chipText(paints, th, w, s);
  std::string text = chip ? std::move(*chip) : renderSpan(th, base, styled || isShaded, s);
  // A chip that does not fit (or is not drawn under a role style) leaves the arrow; only plain display drops it.
  if (look.dropdown && look.display != 2 && !chip && onValue)
    text = dropdownMark(th, std::move(text), w, roleStyled, role);
  return text;
}

std::string Model::rowLine(std::int64_t row, int i, int n) {
  lineCtx ctx = lineContext(row, i, n);
  Addr a = ctx.active;
  const std::optional<Rect> hl = ctx.hasHl ? std::optional<Rect>(ctx.hl) : std::nullopt;
  const tui::Style* head = &th.RowHeader;
  if (row == a.Row) head = &th.HeaderActive;
  else if (hl && row >= hl->From.Row && row <= hl->To.Row) head = &th.HeaderSel;
  int gutter = hdrW();
  std::string out;
  const hooks& hk = Hooks();
  if (i == n - 1) {
    std::string tags;
    int count = 0;
    for (const auto& h : hk.rowTags) {
      auto [t, k] = h(*this, row);
      tags += t;
      count += k;
    }
    std::string label = theme::PadLeft(std::to_string(named ? row : row + 1), gutter - 1 - count);
    out = tags + head->Render(label) +
          (mouse.resizeRow == row ? th.Handle.Render("▄") : head->Render(" "));
  } else {
    out = head->Render(blanks(gutter));
  }
  bool rules = hasRules(*this);
  // The copied or cut range is marked on the last screen line of each of its rows.
  std::optional<Rect> copyMark;
  if (i == n - 1 && copied.marked && copied.clip && copied.sheet == sheet) copyMark = copied.clip->Range;
  tui::Style marked;
  // While a cell is typed into, what it held no longer runs into its neighbours: only the typed text shows.
  const bool typedRow =
      (mode_ == ModeEnter || mode_ == ModeEdit) && entrySheet(entry, *this) == sheet && row == cur.Row;
  auto cells = [&](std::int64_t first, int count, std::int64_t lo, std::int64_t hi) {
    auto spans = layoutLine(ctx, first, count, lo, hi);
    rowtext::Span linked, cleared;
    for (std::size_t j = 0; j < spans.size(); ++j) {
      Addr at{first + std::int64_t(j), row};
      const rowtext::Span* sp = &spans[j];
      if (typedRow && sp->Owner == cur.Col && at.Col != cur.Col && !sp->Text.empty()) {
        cleared = rowtext::Span{};
        cleared.Trail = colWidth(at.Col);
        cleared.Owner = at.Col;
        sp = &cleared;
      }
      // A text that points somewhere is drawn as a link to it: the terminal follows it, nothing here opens it.
      if (!sp->Text.empty())
        if (std::string to = linkTarget(*sheet, {sp->Owner, row}); !to.empty()) {
          linked = *sp;
          linked.Link = std::move(to);
          sp = &linked;
        }
      const rowtext::Span& s = *sp;
      const tui::Style* role = &th.Cell;
      bool styled = true;
      bool activeArea = at == a;
      if (!activeArea && !ctx.merges.empty())
        for (const Rect& m : ctx.merges)
          if (m.Contains(at) && m.From == a) activeArea = true;
      if (activeArea) {
        role = &th.Pointer;
      } else if (hl && hl->Contains(at)) {
        role = &th.Selection;
      } else if (const tui::Style* given = hookedRole(hk.cellRole, *this, at)) {
        role = given;
      } else if (sheet->Filled(at)) {
        sheet::ValueView v = sheet->valueView(at);
        if (v.Kind == value::KindError) role = v.Str == "Loading…" ? &th.Muted : &th.ErrorCell;
        else styled = false;
      } else {
        styled = false;
      }
      if (!styled)
        if (const tui::Style* look = plainRoleOf(hk.plainRole, *this, th, at)) {
          role = look;
          styled = true;
        }
      std::string text;
      bool inMark = copyMark && copyMark->Contains(at);
      if (inMark) {
        marked = theme::Drawable(role->Inherit(th.Copied));
        role = &marked;
        styled = true;
      }
      if (auto piece = entryPiece(ctx, at)) text = std::move(*piece);
      else if (!rules || inMark) text = renderSpan(th, *role, styled, s);
      else text = decorated(ctx, at, s, *role, styled, activeArea || (hl && hl->Contains(at)));
      if (i == 0)
        for (const auto& h : hk.cellMark)
          text = h(*this, std::move(text), at, activeArea || (hl && hl->Contains(at)), styled, *role);
      if (ctx.shaped) text = leftEdgeIn(at, std::move(text), &ctx.merges);
      out += text;
    }
  };
  auto [f, c] = frozen();
  if (c > 0) {
    cells(0, int(c), 0, c - 1);
    out += th.FrozenLine.Render("│");
  }
  cells(left, visibleCols(left), c, formula::MaxCols - 1);
  return out;
}

}  // namespace qel::ui
