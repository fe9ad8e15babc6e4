// Border strokes on ranges. An edge between two neighbours can be stored on either side; setting a range's
// borders clears the facing edges around it so that the range's own edges decide what is drawn.

#include "sheet/formulaops.h"
#include "sheet/workbook.h"

namespace qel::sheet {

namespace {

bool allRows(const Rect& r) { return r.From.Row == 0 && r.To.Row == formula::MaxRows - 1; }
bool allCols(const Rect& r) { return r.From.Col == 0 && r.To.Col == formula::MaxCols - 1; }

EdgeSet only(Edge e) {
  return {e == Edge::Top, e == Edge::Bottom, e == Edge::Left, e == Edge::Right};
}

// The heavier of two facing strokes; the first on a tie.
Stroke heavier(Stroke own, Stroke other) { return other.Line > own.Line ? other : own; }

}  // namespace

void Sheet::SetBorders(Addr from, Addr to, BorderKind k, Line l) { SetBorderStroke(from, to, k, l, Color::None); }

void Sheet::SetBorderStroke(Addr from, Addr to, BorderKind k, Line l, Color c) {
  Rect r = NewRect(from, to);
  std::string label;
  if (k == BorderKind::None) {
    label = "remove borders from " + r.String();
    l = Line::None;
    c = Color::None;
  } else {
    bool many = k == BorderKind::All || k == BorderKind::Outer || k == BorderKind::Inner;
    label = std::string(String(k)) + (many ? " borders " : " border ") + r.String();
    if (c != Color::None) label += " in " + std::string(String(c));
  }
  // One strip of cells (or lines) gets edge set e with the stroke.
  auto strip = [&](Addr a, Addr b, EdgeSet e, Line sl, Color sc) {
    eachFormat(a, b, true, [&](Addr, LineFmt& lf) { lf.Style.Borders = e.apply(lf.Style.Borders, sl, sc); });
  };
  wb_->change(this, std::move(label), r, [&] {
    eachFormat(r.From, r.To, true, [&](Addr at, LineFmt& lf) {
      lf.Style.Borders = edges(k, r.From, r.To, at).apply(lf.Style.Borders, l, c);
    });

    // A whole-line range's outer side lies on the sheet's edge, which the lines themselves do not carry.
    bool outer = k == BorderKind::Outer;
    auto side = [&](BorderKind s) { return outer || k == s; };
    std::int64_t lastRow = formula::MaxRows - 1, lastCol = formula::MaxCols - 1;
    if (allRows(r)) {
      if (side(BorderKind::Top)) strip({r.From.Col, 0}, {r.To.Col, 0}, only(Edge::Top), l, c);
      if (side(BorderKind::Bottom)) strip({r.From.Col, lastRow}, {r.To.Col, lastRow}, only(Edge::Bottom), l, c);
    }
    if (allCols(r)) {
      if (side(BorderKind::Left)) strip({0, r.From.Row}, {0, r.To.Row}, only(Edge::Left), l, c);
      if (side(BorderKind::Right)) strip({lastCol, r.From.Row}, {lastCol, r.To.Row}, only(Edge::Right), l, c);
    }

    // The neighbours' facing edges give way.
    EdgeSet first = edges(k, r.From, r.To, r.From), last = edges(k, r.From, r.To, r.To);
    if (!allRows(r)) {
      if (first.Top && r.From.Row > 0)
        strip({r.From.Col, r.From.Row - 1}, {r.To.Col, r.From.Row - 1}, only(Edge::Bottom), Line::None, Color::None);
      if (last.Bottom && r.To.Row < lastRow)
        strip({r.From.Col, r.To.Row + 1}, {r.To.Col, r.To.Row + 1}, only(Edge::Top), Line::None, Color::None);
    }
    if (!allCols(r)) {
      if (first.Left && r.From.Col > 0)
        strip({r.From.Col - 1, r.From.Row}, {r.From.Col - 1, r.To.Row}, only(Edge::Right), Line::None, Color::None);
      if (last.Right && r.To.Col < lastCol)
        strip({r.To.Col + 1, r.From.Row}, {r.To.Col + 1, r.To.Row}, only(Edge::Left), Line::None, Color::None);
    }
  });
}

Stroke Sheet::StrokeAbove(Addr a) const {
  Stroke own = effective(a).Style.Borders.Stroke(Edge::Top);
  if (a.Row <= 0) return own;
  return heavier(own, effective({a.Col, a.Row - 1}).Style.Borders.Stroke(Edge::Bottom));
}

Stroke Sheet::StrokeLeft(Addr a) const {
  Stroke own = effective(a).Style.Borders.Stroke(Edge::Left);
  if (a.Col <= 0) return own;
  return heavier(own, effective({a.Col - 1, a.Row}).Style.Borders.Stroke(Edge::Right));
}

}  // namespace qel::sheet
