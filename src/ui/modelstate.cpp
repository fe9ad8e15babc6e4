// What the core's parts ask of the model and set on it, below the dispatcher (model.cpp) and the frame: the active
// cell and the highlighted range, from the grid, the mode, the entry, the pointer and the mouse that they are given,
// and the tab strip's view; the cell the view keeps in sight, a failure, the long work under way and the frame drawn
// before a long calculation, and the tab under a column. They call none of the parts, so that the parts' calls run
// one way: up only through the model that holds them.

#include <algorithm>

#include "sheet/calc/passhook.h"
#include "sheet/workbook.h"
#include "ui/calcwatch.h"
#include "ui/hooks.h"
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

Addr Model::focus() const {
  bool pointing = mode_ == ModePoint || (entry.home && entry.home != sheet);
  if (pointing) return point.at;
  if (mouse.drag == mouseState::DragFill) return mouse.fillAt;
  // A row-wise visual selection of the vim keys follows its moving end too.
  if (selecting && restingEnd != ext &&
      (whole == WholeNone || std::ranges::any_of(Hooks().followsEnd, [&](const auto& h) { return h(*this); })))
    return ext;
  return cur;
}

void Model::drawAtCalc() {
  sheet::Workbook* wb = book();
  if (!wb || drawsAtCalc || !outerUpdate) return;
  drawsAtCalc = wb;
  // A command run outside an update (a test's, a macro's) leaves the hook set after it: once the model is gone, a
  // later pass on this thread, even of a workbook made at the same address, must find nothing to draw.
  std::weak_ptr<CalcWatch> alive = calcWatch;
  sheet::BeforePassOnThisThread([this, wb, alive](const sheet::Workbook& passing) {
    if (alive.expired()) {
      sheet::BeforePassOnThisThread({});
      return;
    }
    if (&passing != wb) return;
    // Once: the frame reads only values kept, never computing one, so it may be drawn before the pass computes.
    // A change later in the update (a command after the pass of an earlier one) arms it again.
    sheet::BeforePassOnThisThread({});
    drawsAtCalc = nullptr;
    // What was said to run is done: the calculation runs now, and Esc stops it.
    if (!working.empty()) working = "Calculating…";
    if (auto w = alive.lock()) w->workOn("");
    tui::DrawNow(View());
  });
}

}  // namespace qel::ui
