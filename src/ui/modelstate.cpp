// What the core's parts ask of the model and set on it, below the dispatcher (model.cpp) and the frame: the active
// cell and the highlighted range, from the grid, the mode, the entry, the pointer and the mouse that they are given,
// and the tab strip's view; a failure, the long work under way and the tab under a column. They call none of the
// parts, so that the parts' calls run one way: up only through the model that holds them.

#include <algorithm>

#include "sheet/workbook.h"
#include "ui/calcwatch.h"
#include "ui/model.h"

namespace qel::ui {

Addr activeCell(const grid& g, mode md, const entry& e, const pointer& p) {
  if (md == ModePoint || (e.home && e.home != g.sheet)) return p.at;
  return g.cur;
}

std::optional<Rect> highlighted(const grid& g, mode md, const entry& e, const pointer& p, const mouseState& mouse) {
  if (md == ModePoint) return formula::NewRect(p.at, p.anchored ? p.anchor : p.at);
  if (e.home && e.home != g.sheet) return std::nullopt;
  if (mouse.drag == mouseState::DragFill) return mouse.fillTo;
  if (g.hasRange()) return g.selection();
  return std::nullopt;
}

tabstrip::View tabsShown(const grid& g, const mouseState& mouse) {
  tabstrip::View v;
  int i = 0;
  // Hidden sheets have no tab, but the one on screen keeps its place.
  for (sheet::Sheet* s : g.book()->Sheets()) {
    if (s->Hidden() && s != g.sheet) continue;
    if (s == g.sheet) v.Active = i;
    v.Sheets.push_back(tabstrip::TabOf(*s));
    ++i;
  }
  v.Hover = mouse.hoverTab == tabstrip::KindTab || mouse.hoverTab == tabstrip::KindAdd ? mouse.hoverTab : 0;
  v.HoverIndex = mouse.hoverIndex;
  v.Busy = mouse.drag != mouseState::DragNone && mouse.drag != mouseState::DragTab;
  return v;
}


void Model::fail(std::string_view text) {
  mode_ = ModeError;
  if (root.empty()) {
    errMsg = std::string(text);
    return;
  }
  // The root leaves every path it begins ("root/a" reads "a") and stands as "." where it is the whole path.
  const std::string withSep = root + "/";
  std::string msg;
  msg.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with(withSep)) {
      i += withSep.size();
    } else if (text.substr(i).starts_with(root)) {
      msg += '.';
      i += root.size();
    } else {
      msg += text[i++];
    }
  }
  errMsg = std::move(msg);
}

void Model::workOn(std::string what) {
  working = std::move(what);
  // Only the outermost model owns the screen: one nested in it (an output grid) draws inside its frame.
  if (!outerUpdate) return;
  if (calcWatch) calcWatch->workOn(working);
  tui::DrawNow(View());
  drawAtCalc();
}

std::optional<tabstrip::Span> Model::tabAt(int x) {
  auto [line, spans] = statusLayout();
  for (const tabstrip::Span& s : spans)
    if (x >= s.X && x < s.X + s.W) return s;
  return std::nullopt;
}

}  // namespace qel::ui
