// Chart frames and boxes, and the chart answers macros record and replay.

#include <gtest/gtest.h>

#include <cmath>

#include "sheet/chart/record.h"
#include "tui/width.h"
#include "ui/charts/chartbox/answer.h"
#include "ui/charts/chartbox/draw.h"
#include "ui/charts/chartbox/editor.h"
#include "ui/widgets/theme/theme.h"

namespace qel::ui::chartbox {
namespace {

// A column chart over A1:C9 whose top-left corner is at E2 (column 4, row 1, counted from 0), 30
// columns wide and 10 lines high. The expected strings and sizes below follow from these numbers.
sheet::Chart sample() {
  sheet::Chart c;
  c.Type = sheet::ChartType::Column;
  c.Data = {{0, 0}, {2, 8}};
  c.At = {4, 1};
  c.W = 30;
  c.H = 10;
  return c;
}

sheet::ChartData data() {
  sheet::ChartData d;
  d.Categories = {"a", "b", "c"};
  d.Series = {{"Sales", {1, 2, 3}}};
  return d;
}

// Takes the styling out of each line, so the tests compare text and do not depend on the theme's
// colours.
std::vector<std::string> visible(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) out.push_back(tui::Visible(l));
  return out;
}

TEST(ChartFrame, EdgesCarryTitleRangeAndHandle) {
  theme::Theme th;
  sheet::Chart c = sample();
  std::vector<std::string> lines = visible(frameChart(th, 0, false, c, data(), {}));
  ASSERT_EQ(lines.size(), 10u);
  // Widths are counted in screen columns, not bytes: a box-drawing character takes three bytes in
  // UTF-8 but one column.
  for (const std::string& l : lines) EXPECT_EQ(tui::Width(l), 30) << l;
  EXPECT_TRUE(lines[0].starts_with("┌─ Column chart ─")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("┐"));
  EXPECT_TRUE(lines[9].ends_with("─ A1:C9 ─┘")) << lines[9];
  EXPECT_TRUE(lines[1].starts_with("│ ") && lines[1].ends_with(" │"));

  lines = visible(frameChart(th, 0, true, c, data(), {}));
  EXPECT_TRUE(lines[9].ends_with("─◢")) << "the selected chart shows its resize handle";

  // The title may take w - 4 = 26 columns with its two spaces, so 40 letters must be cut while the
  // edge stays 30 wide.
  c.Title = std::string(40, 'x');
  lines = visible(frameChart(th, 0, false, c, data(), {}));
  EXPECT_EQ(tui::Width(lines[0]), 30);
  EXPECT_NE(lines[0].find("x…"), std::string::npos) << "a long title is cut: " << lines[0];

  // The range text is 13 characters, 15 with its spaces. 17 - 15 - 3 is below zero, so the range
  // is left out and 15 dashes fill the edge between the corners.
  c.W = 17;
  c.Data = {{0, 0}, {16382, 1048574}};
  lines = visible(frameChart(th, 0, false, c, data(), {}));
  EXPECT_EQ(lines.back(), "└" + [] { std::string s; for (int i = 0; i < 15; ++i) s += "─"; return s; }() + "┘")
      << "a range that does not fit leaves a plain edge";
}

TEST(ChartFrame, PlotAreaBecomesKittyPlaceholders) {
  theme::Theme th;
  chart::Grid g(4, 2);
  // The maximum is exclusive: the plot area is columns 1 and 2 of rows 0 and 1, so columns 0 and 3
  // stay ordinary cells.
  g.Plot = {{1, 0}, {3, 2}};
  g.At(0, 0)->Text = "x";
  std::string row = chartRow(th, g, 1, 17, true);
  std::string mark = "\U0010EEEE";
  // Each placeholder is followed by its row mark and then its column mark, both counted from the
  // plot area's corner. U+0305 stands for 0 and U+030D for 1.
  EXPECT_NE(row.find(mark + "\u030D\u0305" + mark + "\u030D\u030D"), std::string::npos)
      << "row 1 then columns 0 and 1 of the plot area";
  EXPECT_NE(row.find("38;5;17"), std::string::npos) << "the image id is the foreground";
  // The four bytes are the two marks of the first placeholder, two bytes each. The second
  // placeholder must start right behind them, with no escape sequence between.
  EXPECT_EQ(row.find(mark), row.rfind(mark) - mark.size() - 4) << "one run for both placeholders";
  EXPECT_EQ(chartRow(th, g, 0, 17, false), "x   ") << "without images, plain cells stay plain";
  EXPECT_EQ(placeholderMark(0), U'\u0305');
  EXPECT_EQ(placeholderMark(PlaceholderMarks - 1), U'\U0001D244');
  EXPECT_EQ(placeholderMark(PlaceholderMarks), U'\u0305') << "past the table: the first mark";
}

TEST(ChartBox, CutToTheGrid) {
  gridArea a{80, 6, 23};
  std::vector<std::string> lines(10, std::string(30, 'y'));
  lines[0] = "0" + std::string(29, 'y');
  struct tc {
    int sx, sy;
    bool shown;
    int x, y, w, h;
  } cases[] = {
      {10, 5, true, 10, 5, 30, 10},
      {-4, 5, true, 6, 5, 20, 10},   // half scrolled out to the left: cut at the gutter
      {10, 1, true, 10, 4, 30, 7},   // reaching above the grid: lines from screen line 4 on
      {60, 20, true, 60, 20, 20, 3}, // past the right and bottom edges
      {-30, 5, false, 0, 0, 0, 0},   // wholly over the gutter
      {10, -10, false, 0, 0, 0, 0},  // wholly above the grid
      {80, 5, false, 0, 0, 0, 0},
  };
  for (const tc& t : cases) {
    // The box is asked for only when offGrid lets the chart through, so a shown case needs both
    // functions to agree.
    bool off = offGrid(a, t.sx, t.sy, 30, 10);
    auto b = off ? std::nullopt : chartBox(a, 3, t.sx, t.sy, lines);
    ASSERT_EQ(b.has_value(), t.shown) << t.sx << "," << t.sy;
    if (!b) continue;
    EXPECT_EQ(b->ID, "chart3");
    EXPECT_EQ(b->X, t.x);
    EXPECT_EQ(b->Y, t.y);
    EXPECT_EQ(b->Width(), t.w);
    EXPECT_EQ(b->Height(), t.h);
  }
}

TEST(ChartAnswers, FieldsKeepRawValuesInOrder) {
  // The text has a repeated key, an escaped quote, a space inside a list and words after the
  // object, all of which the reader has to accept.
  auto f = jsonFields(R"({"chart": 2, "title":"a \"b\"", "data":"A1:B2","x":[1, 2],"chart":3} trailing)");
  ASSERT_TRUE(f) << f.error().Message();
  ASSERT_EQ(f->size(), 5u);
  EXPECT_EQ((*f)[1], (jsonField{"title", R"("a \"b\"")"}));
  EXPECT_EQ((*f)[3].value, "[1, 2]");
  // Spaces between members go, while those inside a raw value such as [1, 2] stay.
  EXPECT_EQ(jsonObject(*f), R"({"chart":2,"title":"a \"b\"","data":"A1:B2","x":[1, 2],"chart":3})");
  for (const char* bad : {"[1]", "", "7", "\"x\""}) {
    auto e = jsonFields(bad);
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error().Message(), "the answer isn't an object: give a dict");
  }
  // This one does start as an object, so the failure comes from the reader, here for the missing
  // colon.
  EXPECT_FALSE(jsonFields("{\"a\" 1}"));
}

TEST(ChartAnswers, ChangesNameResetsForDefaults) {
  // The first chart holds the settings that differ from their defaults; going to the second one
  // clears them and changes the type.
  sheet::Chart a = sample();
  a.Title = "Sales";
  a.Options.NoGrid = true;
  a.Options.HasMin = true;
  a.Options.Min = 5;
  a.ByRow = true;
  sheet::Chart b = sample();
  b.Type = sheet::ChartType::Bar;
  // The type comes first because keys of the new record are listed before the resets, which follow
  // in the order of the old record.
  EXPECT_EQ(jsonObject(chartChanges(a, b)),
            R"({"type":"bar","byRow":false,"title":"","min":null,"gridlines":true})");
  EXPECT_TRUE(chartChanges(b, b).empty());
}

TEST(ChartAnswers, AnswersLaidOverAChart) {
  sheet::Chart c = sample();
  c.Title = "Old";
  // Covers each way a field can land: skipped (chart), removed (title), replaced (type, width) and
  // added (legend).
  auto f = jsonFields(R"({"chart":1,"title":null,"type":"pie","width":500,"legend":"right"})");
  ASSERT_TRUE(f);
  auto out = chartWith(*f, c);
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(out->Title, "");
  EXPECT_EQ(out->Type, sheet::ChartType::Pie);
  EXPECT_EQ(out->W, 240) << "sizes are clamped";
  EXPECT_EQ(out->Options.Legend, sheet::ChartLegend::Right);
  // Null takes the type out of the record, and the reader does not accept a chart without one.
  auto bad = chartWith(*jsonFields(R"({"type":null})"), c);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find("unknown chart type"), std::string::npos) << bad.error().Message();
}

TEST(ChartAnswers, PlacementsOfOneChartMerge) {
  sheet::Chart c = sample();
  sheet::Chart moved = c;
  // One column to the right of E2, hence "F2" in the recorded calls.
  moved.At.Col += 1;
  auto first = chartAction("chart.edit", 0, c, moved, true, nullptr);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->replace);
  EXPECT_EQ(first->action.String(), R"(run("chart.edit", answer={"chart": 1, "at": "F2"}))");
  sheet::Chart wider = moved;
  wider.W += 2;
  // The last action already places chart 1, so the width joins its "at" in one call.
  auto second = chartAction("chart.edit", 0, moved, wider, true, &first->action);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->replace);
  EXPECT_EQ(second->action.String(), R"(run("chart.edit", answer={"chart": 1, "at": "F2", "width": 32}))");
  // Index 1 is chart 2, while the last action names chart 1.
  auto other = chartAction("chart.edit", 1, moved, wider, true, &second->action);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->replace) << "another chart starts a new call";
  sheet::Chart bar = wider;
  bar.Type = sheet::ChartType::Bar;
  auto typed = chartAction("chart.edit", 0, wider, bar, false, nullptr);
  ASSERT_TRUE(typed);
  // Going back to the sample changes the type along with the place, and the last call holds a type
  // too. Either one is enough to keep the calls apart.
  auto after = chartAction("chart.edit", 0, bar, c, true, &typed->action);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->replace) << "only calls made of placements are merged into";
  EXPECT_FALSE(chartAction("chart.edit", 0, c, c, true, nullptr)) << "no change, no call";
  // The same two equal charts that gave no edit above still give an insertion.
  auto ins = chartAction("insert.chart", 0, c, c, false, nullptr);
  ASSERT_TRUE(ins);
  EXPECT_NE(ins->action.String().find("\"type\": \"column\""), std::string::npos) << ins->action.String();
}

TEST(ChartEditorNumbers, ShortestAndChipForms) {
  // The shortest form turns to an exponent from 1e6 on, the chip form only from 1e10 on. A third
  // shows the chip's limit of ten digits.
  struct tc {
    double v;
    const char* shortest;
    const char* chip;
  } cases[] = {{0.05, "0.05", "0.05"},       {1e6, "1e+06", "1000000"},      {2.5e-5, "2.5e-05", "2.5e-05"},
               {123456, "123456", "123456"}, {1e10, "1e+10", "1e+10"},       {-3.25, "-3.25", "-3.25"},
               {1.0 / 3, "0.3333333333333333", "0.3333333333"}};
  for (const tc& t : cases) {
    EXPECT_EQ(shortestNumber(t.v), t.shortest);
    EXPECT_EQ(chipNumber(t.v), t.chip);
  }
}

}  // namespace
}  // namespace qel::ui::chartbox
