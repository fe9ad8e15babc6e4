// Charts in web pages: a sheet with a chart exported as HTML carries the chart's figure with its SVG, and headless
// Chromium draws that SVG with the page's colours.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/file.h"
#include "chart/image/attach.h"
#include "fileio/fileio.h"
#include "fileio/html.h"
#include "fileio/html_chart.h"
#include "sheet/chart/chart.h"
#include "sheet/workbook.h"

namespace qel::chart {
namespace {

namespace fs = std::filesystem;

std::string tmpFile(std::string_view name) {
  auto dir = fs::temp_directory_path() / ("qel_chart_html_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return (dir / name).string();
}

std::string readFile(const std::string& path) { return ReadFile(path).value_or(""); }

struct attached {
  attached() { AttachPictures(); }
  ~attached() { DetachPictures(); }
};

// A sheet of monthly sales with a line chart of it anchored at E2, beside the data, and a pie chart at B3.
std::shared_ptr<sheet::Workbook> salesBook() {
  auto wb = sheet::NewBook();
  sheet::Sheet* s = wb->Sheet(0);
  const char* rows[][3] = {{"Month", "North", "South"}, {"Jan", "3", "1"}, {"Feb", "5", "4"},
                           {"Mar", "2", "3"},           {"Apr", "6", "2"}, {"May", "4", "5"}};
  for (std::int64_t r = 0; r < 6; ++r)
    for (std::int64_t c = 0; c < 3; ++c) EXPECT_TRUE(s->Set({c, r}, rows[r][c]));
  sheet::Chart line = sheet::GuessChart(*s, {0, 0}, {2, 5});
  line.Type = sheet::ChartType::Line;
  line.At = {4, 1};
  line.W = 40, line.H = 14;
  sheet::AddChart(*s, line);
  sheet::Chart pie = sheet::GuessChart(*s, {0, 0}, {1, 5});
  pie.Type = sheet::ChartType::Pie;
  pie.Title = "North <share>";
  pie.At = {1, 2};
  pie.W = 40, pie.H = 12;
  sheet::AddChart(*s, pie);
  return wb;
}

TEST(ChartHTML, ExportedPageCarriesEachChartAsSVG) {
  attached a;
  auto wb = salesBook();
  auto snap = fileio::Snap(*wb->Sheet(0), {}, {}, "Sales");
  ASSERT_EQ(snap->Charts.size(), 2u);
  std::string path = tmpFile("sales.html");
  auto res = fileio::Export(Ctx::Background(), path, fileio::KindHTML, *snap, "");
  ASSERT_TRUE(res) << res.error().Message();
  std::string page = readFile(path);
  // The line chart's box at E2, right of the used columns: after the row header (45 pixels) and four columns of 90.
  EXPECT_NE(page.find("<figure class=\"chart\" style=\"left:405px;top:42px;width:360px;height:294px\">"
                      "<figcaption>North and South</figcaption><svg xmlns=\"http://www.w3.org/2000/svg\" "
                      "class=\"chart\" width=\"324\" height=\"252\""),
            std::string::npos)
      << page.substr(page.find("<figure"), 400);
  EXPECT_NE(page.find("<figcaption>North &lt;share&gt;</figcaption>"), std::string::npos);
  EXPECT_NE(page.find("<title>North &lt;share&gt;</title>"), std::string::npos);
  EXPECT_NE(page.find("</svg><span class=\"range\">A1:C6</span></figure>"), std::string::npos);

  // A range snapshot keeps only the charts anchored inside it (the range ends at its last filled cell, C6).
  auto part = fileio::Snap(*wb->Sheet(0), {0, 0}, {9, 20}, "Sales");
  ASSERT_EQ(part->Charts.size(), 1u);
  EXPECT_EQ(part->Charts[0].Chart.Type, sheet::ChartType::Pie);
}

TEST(ChartHTML, WithoutThePictureAFigureKeepsCaptionAndRange) {
  auto wb = salesBook();
  auto snap = fileio::Snap(*wb->Sheet(0), {}, {}, "Sales");
  std::string solo = fileio::HTMLChart(snap->Charts[0]);
  EXPECT_EQ(solo, "<figure class=\"chart solo\" style=\"width:360px;height:294px\"><figcaption>North and South"
                  "</figcaption><span class=\"range\">A1:C6</span></figure>");
}

// The page's script writes what Chromium made of the charts into the DOM: per chart SVG its drawn width and
// height, the number of drawn shapes, the fill and stroke of its first line or slice, and the fill of its first text.
constexpr std::string_view probe = R"js(
document.querySelectorAll('svg.chart').forEach(function(s,i){
var b=s.getBoundingClientRect(),shapes=s.querySelectorAll('polyline,circle,path,rect,polygon').length;
var f=s.querySelector('polyline,path'),t=s.querySelector('text');
var out=document.createElement('pre');out.id='probe'+i;
out.textContent=[Math.round(b.width),Math.round(b.height),shapes,
f?getComputedStyle(f).fill+'/'+getComputedStyle(f).stroke:'none',t?getComputedStyle(t).fill:'none'].join(';');
document.body.appendChild(out);});
)js";

TEST(ChartHTML, ChromiumDrawsTheCharts) {
  attached a;
  auto wb = salesBook();
  auto snap = fileio::Snap(*wb->Sheet(0), {}, {}, "Sales");
  auto [grid, note] = fileio::HTMLGrid(*snap);
  std::string path = tmpFile("probe.html");
  {
    std::ofstream f(path, std::ios::binary);
    f << fileio::HTMLDocument("Sales", grid, probe);
  }
  std::string log = path + ".log", profile = path + ".profile";
  std::string cmd = "chromium --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --no-first-run "
                    "--user-data-dir='" + profile + "' --enable-logging=stderr --v=0 --virtual-time-budget=2000 "
                    "--dump-dom 'file://" + path + "' 2>'" + log + "'";
  std::string dom;
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr) << "chromium must be installed";
  std::array<char, 65536> buf;
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) dom.append(buf.data(), n);
  EXPECT_EQ(::pclose(p), 0) << readFile(log);
  fs::remove_all(profile);
  EXPECT_EQ(readFile(log).find("Uncaught"), std::string::npos) << readFile(log);
  auto probed = [&](int i) {
    std::string id = "<pre id=\"probe" + std::to_string(i) + "\">";
    auto at = dom.find(id);
    if (at == std::string::npos) return std::string("<missing>");
    at += id.size();
    return dom.substr(at, dom.find('<', at) - at);
  };
  std::string line = probed(0), pie = probed(1);
  // 36 by 12 cells at 9 by 21 pixels; the line chart's two series and the pie's slices are drawn shapes whose
  // colours come from the page's style sheet, not black.
  EXPECT_EQ(line.substr(0, line.find(';', line.find(';') + 1)), "324;252") << line;
  EXPECT_EQ(pie.substr(0, pie.find(';', pie.find(';') + 1)), "324;210") << pie;
  EXPECT_NE(line.find(";none/rgb("), std::string::npos) << line;  // a stroked line, not filled
  EXPECT_NE(pie.find(";rgb("), std::string::npos) << pie;
  for (const std::string& got : {line, pie}) {
    EXPECT_EQ(got.find("rgb(0, 0, 0)"), std::string::npos) << got;
    EXPECT_FALSE(got.ends_with(";none")) << got;
  }
}

}  // namespace
}  // namespace qel::chart
