/*
 * Builds a small workbook in memory, adds charts to it through AddChart and checks what the sheet
 * then holds, what FindChart makes of numbers and titles, and how Describe reports the charts.
 * Each test makes its own book, so chart numbers start again from 1. Within a test the charts pile
 * up in the order they were added, and later checks depend on that order.
 */
#include "headless/chart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "headless/describe.h"
#include "headless/edit.h"
#include "sheet/chart/chart.h"
#include "sheet/workbook.h"

namespace qel::headless {
namespace {

using ::testing::HasSubstr;

// Sheet "Q3": a header row, labels in A and two series in B and C over rows 2 to 9.
std::shared_ptr<sheet::Workbook> book() {
  // The checks in this helper are EXPECTs because a gtest ASSERT returns without a value, which
  // only a void function allows.
  auto wb = sheet::NewBook();
  EXPECT_TRUE(wb->RenameSheet(wb->Sheet(0), "Q3"));
  std::vector<Entry> cells = {{"A1", "Month", {}, ""}, {"B1", "North", {}, ""}, {"C1", "South", {}, ""}};
  for (int r = 2; r <= 9; ++r) {
    cells.push_back({"A" + std::to_string(r), "m" + std::to_string(r), {}, ""});
    cells.push_back({"B" + std::to_string(r), std::to_string(r * 3), {}, ""});
    cells.push_back({"C" + std::to_string(r), std::to_string(r), {}, ""});
  }
  EXPECT_TRUE(Set(*wb, cells, false));
  EXPECT_TRUE(wb->AddSheet("Other", 1));
  return wb;
}

TEST(AddChart, GuessesAndPlacesRightOfTheData) {
  auto wb = book();
  auto made = AddChart(*wb, {.Data = "Q3!A1:C9"});
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(made->Sheet, "Q3");
  EXPECT_EQ(made->Number, 1);
  EXPECT_EQ(made->Title, "North and South");
  EXPECT_EQ(wb->UndoLabel(), "insert chart");
  // Row 1 is recognized as a header and column A as labels, which is where the title "North and
  // South" comes from.
  sheet::Chart c = sheet::Charts(*wb->Sheet(0))[0];
  EXPECT_EQ(c.At.String(), "E1");
  EXPECT_EQ(c.W, 60);
  EXPECT_EQ(c.H, 18);
  EXPECT_TRUE(c.Header);
  EXPECT_TRUE(c.Labels);

  // The data touches the last column, so the chart can't go two columns to its right and stays at
  // XFD. The sizes lie outside the limits on both sides: 300 comes back as 240 and 5 as 8.
  auto edge = AddChart(*wb, {.Data = "Q3!XFC1:XFD2", .Type = "Bar", .Title = "Edge", .Width = 300, .Height = 5});
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->Number, 2);
  EXPECT_EQ(edge->Title, "Edge");
  c = sheet::Charts(*wb->Sheet(0))[1];
  EXPECT_EQ(c.At.String(), "XFD1");
  EXPECT_EQ(c.Type, sheet::ChartType::Bar);
  EXPECT_EQ(c.W, 240);
  EXPECT_EQ(c.H, 8);

  // B2:B4 leaves out the header row, so there is no series name to build a title from and the
  // type's name serves instead.
  auto small = AddChart(*wb, {.Data = "Q3!B2:B4", .At = "Q3!H20", .Width = 5, .ByRow = true, .Stack = "PERCENT"});
  ASSERT_TRUE(small);
  EXPECT_EQ(small->Title, "Column chart");
  c = sheet::Charts(*wb->Sheet(0))[2];
  EXPECT_EQ(c.At.String(), "H20");
  EXPECT_EQ(c.W, 20);
  EXPECT_TRUE(c.ByRow);
  EXPECT_EQ(c.Options.Stack, sheet::ChartStack::Percent);
}

TEST(AddChart, Refusals) {
  struct Case {
    ChartSpec spec;
    std::string want;
  };
  // Each spec has a single mistake. Only a part of the message is compared, as the resolver's
  // messages say more than the words given here.
  const std::vector<Case> cases = {
      {{.Data = "Q3!A1:C9", .Type = "donut"}, R"(no chart type "donut": column, bar, line, pie, area or scatter)"},
      {{.Data = "Q3!A1:C9", .Stack = "text"}, R"(stack "text": stacked or percent)"},
      {{.Data = "Q3!A1:C9", .At = "Other!A1"}, "a chart sits on its data's sheet, Q3"},
      {{.Data = "Q3!A1:C9", .At = "Q3!A1:B2"}, "name one cell"},
      {{.Data = "Nowhere!A1"}, "no sheet named"},
  };
  auto wb = book();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto made = AddChart(*wb, c.spec);
    ASSERT_FALSE(made);
    EXPECT_THAT(made.error().Message(), HasSubstr(c.want));
  }
  // One book serves all the refusals, so a chart left behind by any of them would show up here.
  EXPECT_TRUE(sheet::Charts(*wb->Sheet(0)).empty());
  for (std::string stack : {"Stacked", "None", "", "percent"})
    EXPECT_TRUE(AddChart(*wb, {.Data = "A1:C9", .Stack = stack}));
}

TEST(FindChart, ByNumberOrTitle) {
  auto wb = book();
  sheet::Sheet& s = *wb->Sheet(0);
  auto none = FindChart(s, "Sales");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "Q3 has no charts");
  // The first chart is titled from its headers; the second has none in its range and is known as
  // "Line chart". The lookups below need both kinds.
  ASSERT_TRUE(AddChart(*wb, {.Data = "A1:C9"}));
  ASSERT_TRUE(AddChart(*wb, {.Data = "B2:B9", .Type = "line"}));
  EXPECT_EQ(FindChart(s, " 2 ").value_or(-1), 1);
  EXPECT_EQ(FindChart(s, "north AND south").value_or(-1), 0);
  EXPECT_EQ(FindChart(s, "Line chart").value_or(-1), 1);
  // 0 and 3 are the nearest numbers on either side of the valid 1 and 2.
  for (std::string bad : {"0", "3"}) {
    auto r = FindChart(s, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "Q3 has 2 charts: chart " + bad + " isn't one");
  }
  auto missing = FindChart(s, "Pie");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), R"(Q3 has no chart titled "Pie" (charts: North and South, Line chart))");
}

TEST(Describe, ListsTheCharts) {
  auto wb = book();
  ASSERT_TRUE(AddChart(*wb, {.Data = "A1:C9"}));
  // This chart is given a cell, while the first takes the default one, so the description must
  // show both a chosen and a computed place.
  ASSERT_TRUE(AddChart(*wb, {.Data = "B2:B9", .Type = "pie", .At = "H12"}));
  Description d = Describe(*wb);
  ASSERT_EQ(d.Sheets[0].Charts.size(), 2u);
  std::ostringstream text;
  ASSERT_TRUE(WriteDescription(text, d));
  EXPECT_THAT(text.str(), HasSubstr("  chart 1  North and South  column of A1:C9 at E1\n"
                                    "  chart 2  Pie chart  pie of B2:B9 at H12\n"));
  EXPECT_THAT(
      JSON(d),
      HasSubstr(R"("charts":[{"number":1,"title":"North and South","type":"column","data":"A1:C9","at":"E1"})"));
}

}  // namespace
}  // namespace qel::headless
