// What lies under a screen position: the bars, a column's header and edge, a cell and the marks its rules draw, a
// row's header and edge, the tab strip and the status line, with the kinds the features add (hooks.headerHit,
// edgeHit). The mouse and the menus ask it; it asks only the grid's geometry, so it stands below both.

#include <type_traits>

#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/decor.h"
#include "ui/hooks.h"
#include "ui/model.h"

namespace qel::ui {
namespace {

// The first kind of hit a feature gives, else HitNone.
template <typename Part, typename... A>
int hookedHit(const hookList<int(const Part&, A...)>& hs, const std::type_identity_t<Part>& part, A... a) {
  for (const auto& h : hs)
    if (int k = h(part, a...); k != HitNone) return k;
  return HitNone;
}

}  // namespace

hit hitTest(const grid& m, mode md, const tabFinder& tabAt, int x, int y) {
  if (y < 3) {
    bool typing = md == ModeEnter || md == ModeEdit || md == ModePoint;
    if (y == 1 && typing) return {HitEditLine, {}, x - 12};
    if (y == 1 && md == ModeReady && x >= 12) return {HitFormulaBar, {}, x - 12};
    return {HitBars};
  }
  if (y == 3) {
    if (x < m.hdrW()) return {HitCorner, {m.left, m.top}};
    auto cs = m.colSpan(x);
    if (!cs) return {};
    Addr a{cs->first, m.top};
    if (x == cs->second + m.colWidth(cs->first) - 1) return {HitColEdge, a};
    if (int k = hookedHit(Hooks().headerHit, m, cs->first, x); k != HitNone) return {k, a};
    return {HitColHeader, a};
  }
  if (y >= 4 && y < 4 + m.bodyHeight()) return gridHit(m, md, x, y);
  if (y == m.height - 1) {
    if (auto sp = tabAt(x)) {
      const auto& hits = pkg().tabHits;
      if (auto it = hits.find(sp->Kind); it != hits.end()) return {it->second, {sp->Index, 0}};
    }
    return {HitStatus};
  }
  return {};
}

hit gridHit(const grid& m, mode md, int x, int y) {
  std::optional<std::int64_t> row;
  band at;
  for (const band& b : m.bands())
    if (b.row != -1 && y >= b.y && y < b.y + (b.rule ? 1 : 0) + b.shown) {
      row = b.row;
      at = b;
      break;
    }
  if (!row) return {};
  if (x < m.hdrW()) {
    int last = at.y + (at.rule ? 1 : 0) + at.shown - 1;
    if (x == m.hdrW() - 1 && y == last && at.shown == at.lines) return {HitRowEdge, {m.left, *row}};
    return {HitRowHeader, {m.left, *row}};
  }
  auto cs = m.colSpan(x);
  if (!cs) return {};
  Addr a{cs->first, *row};
  if (x == cs->second + m.colWidth(cs->first) - 1)
    if (int k = hookedHit(Hooks().edgeHit, m, md, a); k != HitNone) return {k, a};
  return {ruleHit(m, md, a, x, cs->second), a};
}

}  // namespace qel::ui
