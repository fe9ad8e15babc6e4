// The fill handle's drag: when the handle shows, the target's shape while dragging, the fill on release and the
// context line meanwhile.

#include "ui/checks.h"
#include "ui/edit/fillcmds.h"

#include <algorithm>

#include "sheet/store/limits.h"
#include "sheet/workbook.h"
#include "ui/recorder.h"
#include "ui/widgets/draw/draw.h"
#include "ui/edit/editcmds.h"
#include "ui/model.h"

namespace qel::ui {
namespace {

constexpr std::string_view tooMany = "That would write more cells than max-cells allows (see File > Settings)";

}  // namespace

// The handle belongs to the selection's bottom-right cell and exists only in READY mode.
// showFillHandle, fillHandleBox and startFill all ask here, so a change of the rule reaches them
// together.
std::optional<Addr> fillHandleCell(const grid& g, mode md) {
  if (md != ModeReady) return std::nullopt;
  if (g.selecting && g.whole != WholeNone) return std::nullopt;
  return g.selection().To;
}

bool showFillHandle(const mouseState& mouse, const grid& g, mode md, Addr cell) {
  std::optional<Addr> at = fillHandleCell(g, md);
  if (!at || *at != cell) return false;
  // During a fill drag the handle stays visible wherever the mouse goes; during another kind of
  // drag it is hidden.
  if (mouse.drag == mouseState::DragFill) return true;
  if (mouse.drag != mouseState::DragNone) return false;
  const hit& h = mouse.hover;
  // Over the handle itself the hover is HitFillHandle, not HitCell, so both kinds must count or
  // the mark would vanish under the mouse.
  return (h.kind == HitCell || h.kind == HitFillHandle) && h.addr == cell;
}

std::optional<overlay::Box> fillHandleBox(const mouseState& mouse, const grid& g, mode md, const theme::Theme& th) {
  std::optional<Addr> at = fillHandleCell(g, md);
  if (!at || !showFillHandle(mouse, g, md, *at)) return std::nullopt;
  auto [x, y] = g.cellPos(*at);
  if (!y) return std::nullopt;
  // The mark covers the cell's last column: a cell starting at x 6 and 10 wide puts it at 15. It
  // is dropped when that column lies under the row headers or beyond the screen.
  int hx = x + g.colWidth(at->Col) - 1;
  if (hx < g.hdrW() || hx >= g.width) return std::nullopt;
  return overlay::Box{"", hx, *y, {th.Handle.Render("▪")}};
}

void startFill(mouseState& mouse, const grid& g, mode md) {
  mouse.drag = mouseState::DragFill;
  std::optional<Addr> at = fillHandleCell(g, md);
  mouse.fillAt = at ? *at : Addr{-1, -1};
  // Starting from the selection makes a release without movement do nothing, since finishFill
  // compares the two.
  mouse.fillTo = g.selection();
}

void dragFillTo(mouseState& mouse, const grid& g, Addr cell) {
  mouse.fillAt = cell;
  Rect sel = g.selection();
  // Each distance is positive only outside the selection. For B2:C3 and the cell G4, dv is 1 and
  // dh is 4, so the target grows sideways to B2:G3; a tie grows vertically. The target is rebuilt
  // from the selection on each call, so dragging back shrinks it.
  std::int64_t dv = std::max(cell.Row - sel.To.Row, sel.From.Row - cell.Row);
  std::int64_t dh = std::max(cell.Col - sel.To.Col, sel.From.Col - cell.Col);
  Rect t = sel;
  if (dv <= 0 && dh <= 0) {
  } else if (dh > dv) {
    if (cell.Col > sel.To.Col) t.To.Col = cell.Col;
    else t.From.Col = cell.Col;
  } else {
    if (cell.Row > sel.To.Row) t.To.Row = cell.Row;
    else t.From.Row = cell.Row;
  }
  mouse.fillTo = t;
}

void finishFill(Model& m) {
  flushRecording(m.macros, m);
  // The drag ends before the checks below, so no early return leaves it running.
  m.mouse.drag = mouseState::DragNone;
  m.mouse.autoscrolling = false;
  Rect sel = m.selection(), t = m.mouse.fillTo;
  if (t == sel) return;
  if (m.refuseEdit(t, false)) return;
  // The count includes the selected source cells: A1:A2 dragged to A5 counts 5. It is tested
  // before anything is written.
  std::int64_t cells = (t.To.Col - t.From.Col + 1) * (t.To.Row - t.From.Row + 1);
  telemetry::Span span = m.spans->Start("fill", {telemetry::Attr("cells", cells)});
  if (cells > sheet::MaxCells()) {
    span.Fail(Error(std::string(tooMany)));
    m.fail(tooMany);
    return;
  }
  if (auto saying = longFill(t)) m.workOn(std::move(*saying));
  auto r = writeChecked(m, "Fill", [&] { return m.sheet->FillSeries(sel.From, sel.To, t.From, t.To); });
  if (!r) {
    span.Fail(Error(m.errMsg));
    return;
  }
  span.End();
  m.changed = true;
  m.selectRect(r->From, r->To);
  // sel still holds the source range here, although selectRect has just made the filled range the
  // selection.
  recordFill(m.macros, m, sel, t);
}

void cancelFill(mouseState& mouse, const grid& g) {
  mouse.drag = mouseState::DragNone;
  mouse.autoscrolling = false;
  // With the target back at the selection, a finishFill that follows writes nothing.
  mouse.fillTo = g.selection();
}

std::string fillLine(const mouseState& mouse, const grid& g, const theme::Theme& th) {
  std::vector<std::string> esc = {"Esc", "cancel"};
  if (mouse.fillTo == g.selection())
    return th.Key.Render("Fill") + th.Muted.Render("   drag down, up, right or left to fill a series or copy   ") +
           theme::KeyHints(th, esc).Str();
  return th.Key.Render("Fill " + mouse.fillTo.String()) + th.Muted.Render("   release to fill   ") +
         theme::KeyHints(th, esc).Str();
}

}  // namespace qel::ui
