// The mouse: what lies under a position, what a press does in each mode, the drags that select cells, columns or
// rows, point at references and resize columns and rows, the autoscroll that keeps a drag going past the grid's
// edge, the pointer shape asked of the terminal, and the floating boxes drawn over the frame.

#include <algorithm>

#include "sheet/workbook.h"
#include "tui/canvas.h"
#include "ui/commands.h"
#include "ui/features.h"
#include "ui/model.h"

namespace qel::ui {
namespace {

using namespace std::chrono_literals;

constexpr auto doubleClick = 400ms;
constexpr auto autoscrollEvery = 60ms;
constexpr std::int64_t lastRow = formula::MaxRows - 1;
constexpr std::int64_t lastCol = formula::MaxCols - 1;

bool tabKind(int k) { return k >= HitTab && k <= HitNextSheet; }

tui::Cmd autoscrollTick() {
  return tui::Tick(autoscrollEvery, [](auto) { return tui::Msg(autoscrollMsg{}); });
}

// The first kind of hit a feature gives, else HitNone.
template <typename... A>
int hookedHit(const std::vector<std::function<int(const Model&, A...)>>& hs, const Model& m, A... a) {
  for (const auto& h : hs)
    if (int k = h(m, a...); k != HitNone) return k;
  return HitNone;
}

// Runs the command when this build registers it; features still to come leave their clicks without effect.
tui::Cmd runIfRegistered(Model& m, std::string_view id) {
  if (!pkg().find(id)) return {};
  return m.runCommand(id);
}

}  // namespace

// ---- Hit test ----

hit Model::hitTest(int x, int y) {
  if (y < 3) {
    bool typing = mode_ == ModeEnter || mode_ == ModeEdit || mode_ == ModePoint;
    if (y == 1 && typing) return {HitEditLine, {}, x - 12};
    if (y == 1 && mode_ == ModeReady && x >= 12) return {HitFormulaBar, {}, x - 12};
    return {HitBars};
  }
  if (y == 3) {
    if (x < hdrW()) return {HitCorner, {left, top}};
    auto cs = colSpan(x);
    if (!cs) return {};
    Addr a{cs->first, top};
    if (x == cs->second + colWidth(cs->first) - 1) return {HitColEdge, a};
    if (int k = hookedHit(Hooks().headerHit, *this, cs->first, x); k != HitNone) return {k, a};
    return {HitColHeader, a};
  }
  if (y >= 4 && y < 4 + bodyHeight()) return gridHit(x, y);
  if (y == height - 1) {
    if (auto sp = tabAt(x)) {
      const auto& hits = pkg().tabHits;
      if (auto it = hits.find(sp->Kind); it != hits.end()) return {it->second, {sp->Index, 0}};
    }
    return {HitStatus};
  }
  return {};
}

hit Model::gridHit(int x, int y) const {
  std::optional<std::int64_t> row;
  band at;
  for (const band& b : bands())
    if (b.row != -1 && y >= b.y && y < b.y + (b.rule ? 1 : 0) + b.shown) {
      row = b.row;
      at = b;
      break;
    }
  if (!row) return {};
  if (x < hdrW()) {
    int last = at.y + (at.rule ? 1 : 0) + at.shown - 1;
    if (x == hdrW() - 1 && y == last && at.shown == at.lines) return {HitRowEdge, {left, *row}};
    return {HitRowHeader, {left, *row}};
  }
  auto cs = colSpan(x);
  if (!cs) return {};
  Addr a{cs->first, *row};
  if (x == cs->second + colWidth(cs->first) - 1)
    if (int k = hookedHit(Hooks().edgeHit, *this, a); k != HitNone) return {k, a};
  return {ruleHit(a, x, cs->second), a};
}

// ---- Presses ----

tui::Cmd Model::handlePress(const tui::Mouse& m) {
  hit h = hitTest(m.X, m.Y);
  auto now = std::chrono::steady_clock::now();
  bool twice = h.kind == mouse.lastHit.kind && h.addr == mouse.lastHit.addr && now - mouse.lastClick < doubleClick;
  mouse.lastClick = now;
  mouse.lastHit = h;
  if (m.Button != tui::MouseLeft) return {};
  return leftPress(h, twice, (m.Mod & tui::ModShift) != 0);
}

tui::Cmd Model::leftPress(const hit& h, bool twice, bool shift) {
  auto pointAt = [&](Addr a) {
    point.at = point.anchor = a;
    point.anchored = false;
    mouse.drag = mouseState::DragPoint;
  };
  if (tabKind(h.kind)) {
    if (mode_ == ModeMenu || mode_ == ModePrompt) return {};
    if (mode_ == ModeError) {
      errMsg.clear();
      mode_ = ModeReady;
    }
    for (const auto& t : Hooks().tabPress)
      if (std::optional<tui::Cmd> c = t(*this, h, twice)) return std::move(*c);
    return {};
  }
  switch (mode_) {
    case ModeEnter:
    case ModeEdit: {
      if (h.kind == HitEditLine) {
        line.SetCaret(h.x);
        return {};
      }
      std::string text = line.Text();
      bool formulaStart = !text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-');
      if (h.kind == HitCell && formulaStart && canPoint()) {
        entry.prefix = line.Head();
        entry.suffix = line.Tail();
        mode_ = ModePoint;
        pointAt(h.addr);
        return {};
      }
      if (h.kind == HitNone || h.kind == HitBars || h.kind == HitStatus) return {};
      sheet::Sheet* from = entrySheet();
      if (!commit() || from != sheet) return {};
      entry.tabbing = false;
      return readyPress(h, false, shift);
    }
    case ModeReady: return readyPress(h, twice, shift);
    case ModePoint:
      if (h.kind == HitCell) {
        pointAt(h.addr);
      } else if (h.kind == HitEditLine) {
        finishPoint();
        line.SetCaret(h.x);
      }
      return {};
    case ModeMenu: return {};
    case ModePrompt:
      if (prompt && prompt->kind == PromptRange && !prompt->typing && h.kind == HitCell) pointAt(h.addr);
      return {};
    case ModeError:
      errMsg.clear();
      mode_ = ModeReady;
      return {};
  }
  return {};
}

tui::Cmd Model::readyPress(const hit& h, bool twice, bool shift) {
  for (const auto& p : Hooks().readyPress)
    if (std::optional<tui::Cmd> c = p(*this, h, twice)) return std::move(*c);
  switch (h.kind) {
    case HitCorner:
      cur = ext = {left, top};
      selecting = true;
      whole = WholeSheet;
      return {};
    case HitColHeader:
    case HitRowHeader: {
      int kind = h.kind == HitColHeader ? WholeCols : WholeRows;
      if (!(shift && selecting && whole == kind)) cur = h.addr;
      selecting = true;
      whole = kind;
      ext = h.addr;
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
        selecting = true;
        whole = WholeNone;
        ext = h.addr;
      } else {
        auto mg = mergeAt(*sheet, h.addr);
        Addr corner = mg ? mg->From : h.addr;
        if (twice && corner == cur) {
          clearSelection();
          return runCommand("edit");
        }
        entered = h.addr;
        cur = corner;
        clearSelection();
      }
      mouse.drag = mouseState::DragCells;
      return {};
    }
    case HitFormulaBar: {
      tui::Cmd c = runCommand("edit");
      if (mode_ == ModeEdit) line.SetCaret(h.x);
      return c;
    }
    case HitCheckbox:
    case HitDropdown:
      cur = ext = h.addr;
      clearSelection();
      return runIfRegistered(*this, h.kind == HitCheckbox ? "data.checkbox_toggle" : "data.dropdown");
    default: return {};
  }
}

// ---- Motion, drags and autoscroll ----

tui::Cmd Model::handleMotion(const tui::Mouse& m) {
  mouse.hover = hitTest(m.X, m.Y);
  mouse.x = m.X;
  mouse.y = m.Y;
  mouse.hoverTab = tabstrip::KindNone;
  if (tabKind(mouse.hover.kind)) {
    for (const auto& [kind, hk] : pkg().tabHits)
      if (hk == mouse.hover.kind) mouse.hoverTab = kind;
    mouse.hoverIndex = int(mouse.hover.addr.Col);
  }
  tui::Cmd drag;
  if (mouse.drag != mouseState::DragNone && m.Button == tui::MouseLeft) drag = dragTo(m.X, m.Y);
  return tui::Batch({std::move(drag), pointerShape()});
}

tui::Cmd Model::dragTo(int x, int y) {
  switch (mouse.drag) {
    case mouseState::DragColWidth: {
      int w = std::clamp(x - colStart(mouse.resizeCol) + 1, 1, 240);
      if (w != colWidth(mouse.resizeCol)) {
        sheet->SetColWidth(mouse.resizeCol, w);
        mouse.resized = true;
      }
      return {};
    }
    case mouseState::DragRowHeight: {
      for (const band& b : bands()) {
        if (b.row != mouse.resizeRow) continue;
        int h = std::clamp(y + 1 - b.y - (b.rule ? 1 : 0), 1, 50);
        if (sheet->RowHeight(b.row).value_or(0) != h) {
          sheet->SetRowHeight(b.row, b.row, h);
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
  Addr anchor = mouse.drag == mouseState::DragPoint ? point.anchor : cur;
  dragAim aim = dragTarget(x, y, anchor);
  switch (mouse.drag) {
    case mouseState::DragCells:
      selecting = true;
      ext = aim.cell;
      break;
    case mouseState::DragRows: ext.Row = aim.cell.Row; break;
    case mouseState::DragCols: ext.Col = aim.cell.Col; break;
    case mouseState::DragPoint:
      if (aim.cell != point.anchor) point.anchored = true;
      point.at = aim.cell;
      break;
    case mouseState::DragFill:
      for (const auto& f : Hooks().fillDrag) f(*this, aim.cell);
      break;
    default: break;
  }
  if ((aim.dx != 0 || aim.dy != 0) && !mouse.autoscrolling) {
    mouse.autoscrolling = true;
    return autoscrollTick();
  }
  return {};
}

tui::Cmd Model::handleAutoscroll() {
  int d = mouse.drag;
  if (d == mouseState::DragNone || d == mouseState::DragColWidth || d == mouseState::DragRowHeight ||
      d == mouseState::DragTab) {
    mouse.autoscrolling = false;
    return {};
  }
  Addr anchor = d == mouseState::DragPoint ? point.anchor : cur;
  dragAim aim = dragTarget(mouse.x, mouse.y, anchor);
  if (aim.dx == 0 && aim.dy == 0) {
    mouse.autoscrolling = false;
    return {};
  }
  auto step = [&](Addr p) {
    p.Col = std::clamp<std::int64_t>(p.Col + aim.dx, 0, lastCol);
    if (aim.dy != 0) p.Row = std::clamp<std::int64_t>(stepRow(p.Row, aim.dy), 0, lastRow);
    return p;
  };
  switch (d) {
    case mouseState::DragCells:
      selecting = true;
      ext = step(ext);
      break;
    case mouseState::DragCols: ext.Col = step(ext).Col; break;
    case mouseState::DragRows: ext.Row = step(ext).Row; break;
    case mouseState::DragPoint:
      point.at = step(point.at);
      point.anchored = true;
      break;
    case mouseState::DragFill:
      for (const auto& f : Hooks().fillDrag) f(*this, step(mouse.fillAt));
      break;
    default: break;
  }
  scrollTo(focus());
  return autoscrollTick();
}

tui::Cmd Model::handleRelease(const tui::Mouse& m) {
  for (const auto& e : Hooks().dragEnds)
    if (e(*this, m.X, m.Y)) return {};
  mouse.drag = mouseState::DragNone;
  mouse.autoscrolling = false;
  mouse.resizeCol = mouse.resizeRow = -1;
  mouse.resized = false;
  if (selecting && whole == WholeNone && ext == cur) clearSelection();
  return {};
}

tui::Cmd Model::pointerShape() {
  int k = mouse.hover.kind, d = mouse.drag;
  std::string_view want = "default";
  if (d == mouseState::DragColWidth || k == HitColEdge) want = "col-resize";
  else if (d == mouseState::DragRowHeight || k == HitRowEdge) want = "row-resize";
  else if (d == mouseState::DragFill || k == HitFillHandle) want = "crosshair";
  else if (k == HitCorner || k == HitColHeader || k == HitRowHeader || k == HitFilterButton || k == HitCheckbox ||
           k == HitDropdown || tabKind(k))
    want = "pointer";
  else if (k == HitCell && mode_ == ModeReady) {
    want = "cell";
    for (const auto& p : Hooks().cellPointer)
      if (std::string_view w = p(*this, mouse.x, mouse.y); !w.empty()) {
        want = w;
        break;
      }
  } else if (k == HitCell)
    want = "cell";
  else if (k == HitFormulaBar || k == HitEditLine) want = "text";
  if (want == mouse.shape) return {};
  mouse.shape = std::string(want);
  return tui::Raw("\x1b]22;" + mouse.shape + "\a");
}

tui::Cmd Model::exit() {
  // In sequence: a quit that overtook the write would leave the terminal with our pointer and key modes.
  std::string bytes = "\x1b]22;default\a\x1b[>0s\x1b[?2031l";
  for (const auto& e : Hooks().exitBytes) bytes += e(*this);
  return tui::Sequence({tui::Raw(bytes), tui::Quit()});
}

// ---- Overlays and floating boxes ----

void Model::openOverlay(std::unique_ptr<overlay::Overlay> o) {
  if (overlay) retired_.push_back(std::move(overlay));
  overlay = std::move(o);
  mode_ = ModeMenu;
}

tui::Cmd Model::runFromOverlay(std::string_view id) {
  const command* c = pkg().find(id);
  if (!c || !c->available(*this)) return {};
  closeOverlay();
  return runCommand(id);
}

tui::Cmd Model::overlayMouse(const tui::Msg& msg) {
  std::vector<overlay::Box> boxes = overlay->Layout();
  if (auto e = overlay::HitTest(boxes, msg)) return overlay->Mouse(*e);
  return {};
}

tui::Cmd Model::shellMouse(const tui::Msg& msg, bool& taken) {
  taken = true;
  if (overlay) return overlayMouse(msg);
  for (const auto& h : Hooks().boxMouse)
    if (tui::Cmd cmd; h(*this, msg, cmd)) return cmd;
  const auto* c = msg.As<tui::MouseClickMsg>();
  if (c && mode_ == ModeReady) {
    if (c->Button == tui::MouseRight) {
      rightClick(c->X, c->Y);
      return {};
    }
    if (c->Button == tui::MouseLeft && c->Y == 0)
      if (int i = barMenuAt(c->X); i >= 0) {
        showBarMenu(i);
        return {};
      }
  }
  taken = false;
  return {};
}

std::vector<overlay::Box> Model::floating() {
  if (overlay) return overlay->Layout();
  const hooks& hk = Hooks();
  for (const auto& h : hk.soloBoxes)
    if (auto solo = h(*this)) return std::move(*solo);
  std::vector<overlay::Box> out;
  for (const auto& h : hk.boxes)
    if (std::optional<overlay::Box> b = h(*this)) out.push_back(std::move(*b));
  return out;
}

std::string Model::compose(std::string_view frame, const std::vector<overlay::Box>& boxes) const {
  tui::Canvas canvas(width, height);
  canvas.Draw(0, 0, frame);
  int z = 0;
  for (const overlay::Box& b : boxes) {
    std::string text;
    for (std::size_t i = 0; i < b.Lines.size(); ++i) {
      if (i) text += '\n';
      text += b.Lines[i];
    }
    canvas.Draw(b.X, b.Y, text, ++z, b.ID);
  }
  return canvas.Render();
}

}  // namespace qel::ui
