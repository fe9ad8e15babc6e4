// Attaches the SVG chart pictures to the web pages of fileio at start, and detaches them.

#include "chart/image/attach.h"

#include "chart/image/image.h"
#include "fileio/html_chart.h"

namespace qel::chart {

namespace {

std::string webPicture(sheet::ChartType t, int w, int h, std::string_view title, const sheet::ChartData& data,
                       const sheet::ChartOptions& options) {
  Options o;
  o.Chart = options;
  return SVG(t, w, h, title, data, o);
}

}  // namespace

void AttachPictures() { fileio::SetChartPicture(&webPicture); }

void DetachPictures() { fileio::SetChartPicture(nullptr); }

}  // namespace qel::chart
