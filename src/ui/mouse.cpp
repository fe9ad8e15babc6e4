// The mouse: what a press does in each mode (what lies under the position is hit.cpp's to say), the drags that
// select cells, columns or rows, point at references and resize columns and rows, the autoscroll that keeps a drag
// going past the grid's edge, the pointer shape asked of the terminal, and the floating boxes drawn over the frame.

#include <algorithm>

#include "sheet/workbook.h"
#include "tui/canvas.h"
#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/model.h"

namespace qel::ui {
namespace {

using namespace std::chrono_literals;

constexpr auto doubleClick = 400ms;
constexpr auto autoscrollEvery = 60ms;
// Rows and columns count from 0, so these are the last valid indexes, not counts.
constexpr std::int64_t lastRow = formula::MaxRows - 1;
constexpr std::int64_t lastCol = formula::MaxCols - 1;

// Relies on the tab kinds standing together in the enum: a kind placed between HitTab and
// HitNextSheet counts as a tab here.
bool tabKind(int k) { return k >= HitTab && k <= HitNextSheet; }

// Gives one message, not a series; handleAutoscroll asks for the next one as long as the drag
// still has to scroll.
tui::Cmd autoscrollTick() {
  return tui::Tick(autoscrollEvery, [](auto) { return tui::Msg(autoscrollMsg{}); });
}

}  // namespace

// ---- Presses ----

tui::Cmd Model::handlePress(const tui::Mouse& ev) {
  hit h = hitTest(*this, mode_, findTab(), ev.X, ev.Y);
  bool twice = clickedTwice(mouse, h, std::chrono::steady_clock::now());
  if (ev.Button != tui::MouseLeft) return {};
  return leftPress(h, twice, (ev.Mod & tui::ModShift) != 0);
}

// Compares with the press before and then replaces it, so call it once for a press. Both must hit
// the same kind and address less than 400 ms apart: presses at 0, 300 and 600 ms make the second
// and the third both count as double, while a gap of exactly 400 ms does not.
bool clickedTwice(mouseState& mouse, const hit& h, std::chrono::steady_clock::time_point now) {
  bool twice = h.kind == mouse.lastHit.kind && h.addr == mouse.lastHit.addr && now - mouse.lastClick < doubleClick;
  mouse.lastClick = now;
  mouse.lastHit = h;
  return twice;
}

tui::Cmd Model::leftPress(const hit& h, bool twice, bool shift) {
  if (tabKind(h.kind)) {
    if (mode_ == ModeMenu || mode_ == ModePrompt) return {};
    // A tab press closes the error and still acts on the tab, unlike a press elsewhere, which is
    // used up by closing it.
    if (mode_ == ModeError) {
      errMsg.clear();
      mode_ = ModeReady;
    }
    // The first hook to return a value ends the press, even if the command in it is empty; nullopt
    // passes it on.
    for (const auto& t : Hooks().tabPress)
      if (std::optional<tui::Cmd> c = t(*this, h, twice)) return std::move(*c);
    return {};
  }
  if (entryPress(entry, mode_, point, mouse, *this, *this, h)) return {};
  switch (mode_) {
    case ModeEnter:
    case ModeEdit: {
      if (h.kind == HitNone || h.kind == HitBars || h.kind == HitStatus) return {};
      // Noted before commit(). The hit was found on the grid as it stood then, so the press goes
      // on only if the entry was accepted and its sheet is the one on screen.
      sheet::Sheet* from = entrySheet(entry, *this);
      if (!commit() || from != sheet) return {};
      entry.tabbing = false;
      // Passes false for twice, so that the press that commits an entry on a cell can't at once
      // open that cell for editing.
      return readyPress(h, false, shift);
    }
    case ModeReady:
      return readyPress(h, twice, shift);
    case ModeError:
      errMsg.clear();
      mode_ = ModeReady;
      return {};
    default: return {};
  }
}

// Returns true when the press is used up here, even if nothing changed, and false when leftPress
// should go on by mode, which for an open entry means committing it.
bool entryPress(entry& e, mode& md, pointer& p, mouseState& mouse, grid& g, const dialogs& d, const hit& h) {
  // Both ends start on the pressed cell with anchored false, which is a single cell; dragTo turns
  // it into a range once the drag reaches another cell.
  auto pointAt = [&](Addr a) {
    p.at = p.anchor = a;
    p.anchored = false;
    mouse.drag = mouseState::DragPoint;
  };
  switch (md) {
    case ModeEnter:
    case ModeEdit: {
      if (h.kind == HitEditLine) {
        e.line.SetCaret(h.x);
        return true;
      }
      std::string text = e.line.Text();
      bool formulaStart = !text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-');
      if (h.kind == HitCell && formulaStart && canPoint(e.line, *entrySheet(e, g))) {
        e.prefix = e.line.Head();
        e.suffix = e.line.Tail();
        md = ModePoint;
        pointAt(h.addr);
        return true;
      }
      return false;
    }
    case ModePoint:
      if (h.kind == HitCell) {
        pointAt(h.addr);
      } else if (h.kind == HitEditLine) {
        // The pointing is finished first, so that the caret put by the press is the one that
        // stays.
        finishPoint(e, md, p, g);
        e.line.SetCaret(h.x);
      }
      return true;
    case ModeMenu: return true;
    case ModePrompt:
      // Other prompts, and a range prompt being typed in, swallow the press.
      if (d.prompt && d.prompt->kind == PromptRange && !d.prompt->typing && h.kind == HitCell) pointAt(h.addr);
      return true;
    default: return false;
  }
}

tui::Cmd Model::readyPress(const hit& h, bool twice, bool shift) {
  for (const auto& p : Hooks().readyPress)
    if (std::optional<tui::Cmd> c = p(*this, h, twice)) return std::move(*c);
  pressAsks asks = gridPress(mouse, *this, h, twice, shift);
  // An empty name means the grid did all the work. A command marked ifRegistered may be absent,
  // and the press then just moves the cell.
  if (asks.run.empty() || (asks.ifRegistered && !pkg().find(asks.run))) return {};
  tui::Cmd c = pkg().run(*this, asks.run);
  // Has to follow the command, as it is the command that opens the entry, and is skipped if it did
  // not.
  if (asks.caret && mode_ == ModeEdit) entry.line.SetCaret(*asks.caret);
  return c;
}

// Changes the selection and the drag directly but only names the command to run, which readyPress
// then looks up and runs.
pressAsks gridPress(mouseState& mouse, grid& g, const hit& h, bool twice, bool shift) {
  switch (h.kind) {
    case HitCorner:
      // Takes the first cell in view rather than A1 as the active cell; whole is what makes the
      // selection the entire sheet.
      g.cur = g.ext = {g.left, g.top};
      g.selecting = true;
      g.whole = WholeSheet;
      return {};
    case HitColHeader:
    case HitRowHeader: {
      int kind = h.kind == HitColHeader ? WholeCols : WholeRows;
      // Shift extends a selection of the same kind only: after a press on column B, shift on E
      // keeps B as the start, while shift on a row header starts anew at that row.
      if (!(shift && g.selecting && g.whole == kind)) g.cur = h.addr;
      g.selecting = true;
      g.whole = kind;
      g.ext = h.addr;
      mouse.drag = kind == WholeCols ? mouseState::DragCols : mouseState::DragRows;
      return {};
    }
    case HitColEdge:
      mouse.resizeCol = h.addr.Col;
      mouse.drag = mouseState::DragColWidth;
      return {};
    case HitRowEdge:
      mouse.resizeRow = h.addr.Row;
      mouse.drag = mouseState::DragRowHeight;
      return {};
    case HitCell: {
      if (shift) {
        g.selecting = true;
        g.whole = WholeNone;
        g.ext = h.addr;
      } else {
        // In a merge of B2:C3, a press on C3 makes B2 the active cell and keeps C3 in entered. A
        // second quick press compares B2 with B2 and so opens the entry, without starting a drag.
        auto mg = mergeAt(*g.sheet, h.addr);
        Addr corner = mg ? mg->From : h.addr;
        if (twice && corner == g.cur) {
          g.clearSelection();
          return {"edit"};
        }
        g.entered = h.addr;
        g.cur = corner;
        g.clearSelection();
      }
      // Set for a plain press too; the selection begins when motion arrives, and endDrag drops one
      // that ends where it began.
      mouse.drag = mouseState::DragCells;
      return {};
    }
    case HitFormulaBar: return {"edit", false, h.x};
    case HitCheckbox:
    case HitDropdown:
      g.cur = g.ext = h.addr;
      g.clearSelection();
      return {h.kind == HitCheckbox ? "data.checkbox_toggle" : "data.dropdown", true};
    default: return {};
  }
}

// ---- Motion, drags and autoscroll ----

tui::Cmd handleMotion(mouseState& mouse, grid& g, pointer& p, const dialogs& d, mode md, const tabFinder& tabAt,
                      const tui::Mouse& ev) {
  // The hit and position are stored before anything else: pointerShape reads them below, and
  // autoscroll reuses the position while the pointer rests.
  mouse.hover = hitTest(g, md, tabAt, ev.X, ev.Y);
  mouse.x = ev.X;
  mouse.y = ev.Y;
  mouse.hoverTab = tabstrip::KindNone;
  if (tabKind(mouse.hover.kind)) {
    for (const auto& [kind, hk] : pkg().tabHits)
      if (hk == mouse.hover.kind) mouse.hoverTab = kind;
    // For a tab hit, the address's column carries the index in the strip.
    mouse.hoverIndex = int(mouse.hover.addr.Col);
  }
  tui::Cmd drag;
  if (mouse.drag != mouseState::DragNone && ev.Button == tui::MouseLeft) drag = dragTo(mouse, g, p, ev.X, ev.Y);
  return tui::Batch({std::move(drag), pointerShape(mouse, g, d, md)});
}

tui::Cmd dragTo(mouseState& mouse, grid& g, pointer& p, int x, int y) {
  switch (mouse.drag) {
    case mouseState::DragColWidth: {
      // The column under the pointer becomes the last one of the resized column: with a start of
      // 10 and x at 19 the width is 10.
      int w = std::clamp(x - g.colStart(mouse.resizeCol) + 1, 1, 240);
      if (w != g.colWidth(mouse.resizeCol)) {
        g.sheet->SetColWidth(mouse.resizeCol, w);
        mouse.resized = true;
      }
      return {};
    }
    case mouseState::DragRowHeight: {
      for (const band& b : g.bands()) {
        if (b.row != mouse.resizeRow) continue;
        int h = std::clamp(y + 1 - b.y - (b.rule ? 1 : 0), 1, 50);
        // A row with no height of its own reads as 0, which h, at least 1, never equals, so the
        // first motion gives it one.
        if (g.sheet->RowHeight(b.row).value_or(0) != h) {
          g.sheet->SetRowHeight(b.row, b.row, h);
          mouse.resized = true;
        }
        break;
      }
      return {};
    }
    case mouseState::DragTab:
    case mouseState::DragNone: return {};
    default: break;
  }
  // While pointing, the drag is measured from the cell pressed, as the active cell is still the
  // one the entry began from.
  Addr anchor = mouse.drag == mouseState::DragPoint ? p.anchor : g.cur;
  grid::dragAim aim = g.dragTarget(x, y, anchor);
  switch (mouse.drag) {
    case mouseState::DragCells:
      g.selecting = true;
      g.ext = aim.cell;
      break;
    case mouseState::DragRows:
      g.ext.Row = aim.cell.Row;
      break;
    case mouseState::DragCols:
      g.ext.Col = aim.cell.Col;
      break;
    case mouseState::DragPoint:
      // Stays true once set, so dragging back to the first cell leaves a range of one cell.
      if (aim.cell != p.anchor) p.anchored = true;
      p.at = aim.cell;
      break;
    case mouseState::DragFill:
      for (const auto& f : Hooks().fillDrag) f(mouse, g, aim.cell);
      break;
    default: break;
  }
  // The flag keeps a single chain of ticks going; without it, further motions past the edge would
  // add chains and speed up the scroll.
  if ((aim.dx != 0 || aim.dy != 0) && !mouse.autoscrolling) {
    mouse.autoscrolling = true;
    return autoscrollTick();
  }
  return {};
}

// Moves the dragged end one step and tells whether to tick again. On false the flag is cleared, so
// that a later motion may start a new chain.
bool autoscroll(mouseState& mouse, grid& g, pointer& p) {
  int d = mouse.drag;
  if (d == mouseState::DragNone || d == mouseState::DragColWidth || d == mouseState::DragRowHeight ||
      d == mouseState::DragTab) {
    mouse.autoscrolling = false;
    return false;
  }
  Addr anchor = d == mouseState::DragPoint ? p.anchor : g.cur;
  grid::dragAim aim = g.dragTarget(mouse.x, mouse.y, anchor);
  if (aim.dx == 0 && aim.dy == 0) {
    mouse.autoscrolling = false;
    return false;
  }
  // Steps from where the end now is, not from the cell under the pointer, and holds at the sheet's
  // limits: column 0 with dx -1 stays 0.
  auto step = [&](Addr at) {
    at.Col = std::clamp<std::int64_t>(at.Col + aim.dx, 0, lastCol);
    if (aim.dy != 0) at.Row = std::clamp<std::int64_t>(g.stepRow(at.Row, aim.dy), 0, lastRow);
    return at;
  };
  switch (d) {
    case mouseState::DragCells:
      g.selecting = true;
      g.ext = step(g.ext);
      break;
    case mouseState::DragCols:
      g.ext.Col = step(g.ext).Col;
      break;
    case mouseState::DragRows:
      g.ext.Row = step(g.ext).Row;
      break;
    case mouseState::DragPoint:
      p.at = step(p.at);
      p.anchored = true;
      break;
    case mouseState::DragFill:
      for (const auto& f : Hooks().fillDrag) f(mouse, g, step(mouse.fillAt));
      break;
    default: break;
  }
  return true;
}

tui::Cmd Model::handleAutoscroll() {
  if (!autoscroll(mouse, *this, point)) return {};
  // The moved end must be brought into view before the next tick, whose target is worked out from
  // the grid as scrolled.
  scrollTo(focus());
  return autoscrollTick();
}

tui::Cmd Model::handleRelease(const tui::Mouse& ev) {
  // Hooks run while the drag's state is still whole. One that returns true skips endDrag here, so
  // clearing that state is then up to it.
  for (const auto& e : Hooks().dragEnds)
    if (e(*this, ev.X, ev.Y)) return {};
  endDrag(mouse, *this);
  return {};
}

// A tick still on its way finds DragNone and ends its chain. The last line drops a selection
// dragged back to its start, but keeps a single whole column or row.
void endDrag(mouseState& mouse, grid& g) {
  mouse.drag = mouseState::DragNone;
  mouse.autoscrolling = false;
  mouse.resizeCol = mouse.resizeRow = -1;
  mouse.resized = false;
  if (g.selecting && g.whole == WholeNone && g.ext == g.cur) g.clearSelection();
}

tui::Cmd pointerShape(mouseState& mouse, const grid& g, const dialogs& dl, mode md) {
  int k = mouse.hover.kind, d = mouse.drag;
  std::string_view want = "default";
  // Testing the drag as well as the hit keeps the resize shape when the pointer strays off the
  // edge.
  if (d == mouseState::DragColWidth || k == HitColEdge) want = "col-resize";
  else if (d == mouseState::DragRowHeight || k == HitRowEdge) want = "row-resize";
  else if (d == mouseState::DragFill || k == HitFillHandle) want = "crosshair";
  else if (k == HitCorner || k == HitColHeader || k == HitRowHeader || k == HitFilterButton || k == HitCheckbox ||
           k == HitDropdown || tabKind(k))
    want = "pointer";
  else if (k == HitCell && md == ModeReady) {
    want = "cell";
    // The first hook with a non-empty answer wins over the plain cell shape.
    for (const auto& p : Hooks().cellPointer)
      if (std::string_view w = p(g, dl, mouse.x, mouse.y); !w.empty()) {
        want = w;
        break;
      }
  } else if (k == HitCell)
    want = "cell";
  else if (k == HitFormulaBar || k == HitEditLine) want = "text";
  // The shape last sent is remembered, so motion that doesn't change it writes nothing to the
  // terminal.
  if (want == mouse.shape) return {};
  mouse.shape = std::string(want);
  return tui::Raw("\x1b]22;" + mouse.shape + "\a");
}

// ---- Overlays and floating boxes ----

tui::Cmd overlayMouse(overlay::Overlay& o, const tui::Msg& msg) {
  std::vector<overlay::Box> boxes = o.Layout();
  if (auto e = overlay::HitTest(boxes, msg)) return o.Mouse(*e);
  return {};
}

tui::Cmd Model::shellMouse(const tui::Msg& msg, bool& taken) {
  // An open overlay takes all mouse messages, also those outside its boxes. Otherwise taken
  // becomes false only at the end, when no hook, right click or bar menu used the message.
  taken = true;
  if (overlay) return overlayMouse(*overlay, msg);
  for (const auto& h : Hooks().boxMouse)
    if (tui::Cmd cmd; h(*this, msg, cmd)) return cmd;
  const auto* c = msg.As<tui::MouseClickMsg>();
  if (c && mode_ == ModeReady) {
    if (c->Button == tui::MouseRight) {
      rightClick(*this, c->X, c->Y);
      return {};
    }
    if (c->Button == tui::MouseLeft && c->Y == 0)
      if (int i = barMenuAt(c->X); i >= 0) {
        showBarMenu(*this, i);
        return {};
      }
  }
  taken = false;
  return {};
}

// An overlay hides all other boxes, and the first solo answer hides the ordinary ones. The order
// of the rest matters, as compose stacks them by it.
std::vector<overlay::Box> Model::floating() {
  if (overlay) return overlay->Layout();
  const hooks& hk = Hooks();
  for (const auto& h : hk.soloBoxes)
    if (auto solo = h(*this)) return std::move(*solo);
  std::vector<overlay::Box> out;
  for (const auto& h : hk.boxes)
    if (std::optional<overlay::Box> b = h(mouse, *this, mode_, th)) out.push_back(std::move(*b));
  return out;
}

std::string compose(const grid& g, std::string_view frame, const std::vector<overlay::Box>& boxes) {
  tui::Canvas canvas(g.width, g.height);
  canvas.Draw(0, 0, frame);
  int z = 0;
  for (const overlay::Box& b : boxes) {
    std::string text;
    for (std::size_t i = 0; i < b.Lines.size(); ++i) {
      if (i) text += '\n';
      text += b.Lines[i];
    }
    // The frame lies at the bottom and z grows from 1, so a later box covers an earlier one where
    // they meet.
    canvas.Draw(b.X, b.Y, text, ++z, b.ID);
  }
  return canvas.Render();
}

}  // namespace qel::ui
