// A chart's picture: its plot area as a raster, for the terminal encoders and the SVG document.

#include "chart/image/image.h"

#include "chart/plan.h"

namespace qel::chart {

std::optional<Picture> Image(sheet::ChartType t, const ChartData& data, int w, int h, Options o,
                             const Palette& palette) {
  // A lone valid size says nothing about the other: the cell keeps the usual shape.
  if (o.CellW <= 0 || o.CellH <= 0) o.CellW = 10, o.CellH = 20;
  if (w < 8 || h < 3) return std::nullopt;
  ChartData scratch;
  auto [p, box] = planFor(t, drawable(data, scratch), w, h, o);
  if (!p->note().empty()) return std::nullopt;
  const Rect plot = p->plotArea();
  if (plot.Empty()) return std::nullopt;
  canvas c;
  c.pic = Picture(plot.Dx() * o.CellW, plot.Dy() * o.CellH);
  c.cw = o.CellW;
  c.ch = o.CellH;
  c.pal = palette;
  p->image(c);
  return std::move(c.pic);
}

}  // namespace qel::chart
