// Charts in web pages: a figure with caption, picture and data range, laid over the grid or standing alone.

#include "fileio/html_chart.h"

#include <fmt/format.h>

#include <atomic>

#include "fileio/html.h"

namespace qel::fileio {

namespace {

// Set once at start, before any export runs; read from export threads.
std::atomic<ChartPicture> picture{nullptr};

constexpr std::int64_t kCharPx = 9, kLinePx = 21;

}  // namespace

void SetChartPicture(ChartPicture draw) { picture.store(draw); }

void writeChartBody(std::string& out, const SnapChart& c) {
  std::string title = c.Chart.Title;
  if (title.empty()) title = std::string(sheet::Title(c.Chart.Type)) + " chart";
  out += "<figcaption>" + htmlEscape(title) + "</figcaption>";
  if (ChartPicture draw = picture.load())
    out += draw(c.Chart.Type, int(c.Chart.W - 4), int(c.Chart.H - 2), title, c.Values, c.Chart.Options);
  out += "<span class=\"range\">" + htmlEscape(c.Chart.Data.String()) + "</span>";
}

void writeChart(std::string& out, const SnapChart& c, std::int64_t left, std::int64_t top) {
  out += fmt::format("<figure class=\"chart\" style=\"left:{}px;top:{}px;width:{}px;height:{}px\">", left, top,
                     c.Chart.W * kCharPx, c.Chart.H * kLinePx);
  writeChartBody(out, c);
  out += "</figure>";
}

std::string HTMLChart(const SnapChart& c) {
  std::string out = fmt::format("<figure class=\"chart solo\" style=\"width:{}px;height:{}px\">",
                                c.Chart.W * kCharPx, c.Chart.H * kLinePx);
  writeChartBody(out, c);
  out += "</figure>";
  return out;
}

}  // namespace qel::fileio
