/*
 * Checks the chart code through its public calls: the name tables, the data read for a chart, the
 * proposed chart, and the chart list with its undo steps. Tests that need a sheet fill a small one
 * through BookFixture, then compare what comes back with literal ranges, names and numbers. The
 * data tests hand a chart straight to ChartDataOf and never put it on the sheet, while the list
 * tests go through AddChart, SetChart and DeleteChart, so clamping and the workbook's history take
 * part. Charts follow moved rows only in the test that attaches the hook itself.
 */
#include "sheet/chart/chart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "sheet/testing_internal.h"
#include "sheet/workbook.h"

namespace qel::sheet {
namespace {

using testing::A;
using testing::BookFixture;
using ::testing::ElementsAre;

// The parse result is dereferenced unchecked, so the text must be a valid range; a single cell
// such as "A9" serves as one too.
Rect R(std::string_view s) { return *formula::ParseRange(s); }

TEST(ChartNames, ParseAcceptsAnyCaseButNothingElse) {
  struct Case {
    std::string text;
    ChartType want;
    bool ok;
  };
  // A failed parse also gives Column, the first value, so only the flag tells "bars" from a real
  // "column". The leading blank in " bar" fails because names are compared without trimming.
  for (const Case& c : std::vector<Case>{{"column", ChartType::Column, true},
                                         {"SCATTER", ChartType::Scatter, true},
                                         {"Pie", ChartType::Pie, true},
                                         {" bar", ChartType::Column, false},
                                         {"bars", ChartType::Column, false},
                                         {"", ChartType::Column, false}}) {
    SCOPED_TRACE(c.text);
    auto [t, ok] = ParseChartType(c.text);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(t, c.want);
  }
  // The unstacked form is named by the empty text, so "" parses while the word "none" does not,
  // though both give ChartStack::None.
  EXPECT_EQ(ParseChartStack(""), std::make_pair(ChartStack::None, true));
  EXPECT_EQ(ParseChartStack("Percent"), std::make_pair(ChartStack::Percent, true));
  EXPECT_EQ(ParseChartStack("none"), std::make_pair(ChartStack::None, false));
  EXPECT_EQ(ParseChartLegend("RIGHT"), std::make_pair(ChartLegend::Right, true));
  EXPECT_EQ(ParseChartLegend("left"), std::make_pair(ChartLegend::Bottom, false));
}

TEST(ChartNames, ValuesOutsideTheEnumerationFallBack) {
  EXPECT_EQ(String(ChartType(9)), "column");
  EXPECT_EQ(Title(ChartType(9)), "Column");
  EXPECT_EQ(Title(ChartType::Scatter), "Scatter");
  EXPECT_EQ(String(ChartStack(7)), "");
  EXPECT_EQ(Title(ChartStack::Percent), "100% stacked");
  EXPECT_EQ(Title(ChartStack(7)), "Not stacked");
  EXPECT_EQ(String(ChartLegend(5)), "bottom");
  EXPECT_TRUE(Stackable(ChartType::Area));
  EXPECT_FALSE(Stackable(ChartType::Line));
}

// --- Chart data ----------------------------------------------------------------------------------------------

struct DataTest : ::testing::Test, BookFixture {
  // Sets only the range and the three reading flags; the chart is never added, so nothing is
  // clamped and no undo step is made.
  ChartData data(std::string_view range, bool header, bool labels, bool byRow = false) {
    Chart c;
    c.Data = R(range);
    c.Header = header;
    c.Labels = labels;
    c.ByRow = byRow;
    return ChartDataOf(*s, c);
  }
};

TEST_F(DataTest, HeaderAndLabelsInBothDirections) {
  // C3 is left out on purpose: it lies inside A1:C3 and must come back as a gap in the second
  // series.
  fill({{"A1", "x"},
        {"B1", "North"},
        {"C1", "South"},
        {"A2", "Q1"},
        {"B2", "1"},
        {"C2", "2"},
        {"A3", "Q2"},
        {"B3", "3"}});
  ChartData d = data("A1:C3", true, true);
  EXPECT_THAT(d.Categories, ElementsAre("Q1", "Q2"));
  ASSERT_EQ(d.Series.size(), 2u);
  EXPECT_EQ(d.Series[0].Name, "North");
  EXPECT_THAT(d.Series[0].Values, ElementsAre(1, 3));
  EXPECT_EQ(d.Series[1].Name, "South");
  EXPECT_EQ(d.Series[1].Values[0], 2);
  // NaN is unequal even to itself, so the gap needs isnan rather than a comparison with an
  // expected list.
  EXPECT_TRUE(std::isnan(d.Series[1].Values[1]));

  // By rows the first column names the series and the first row labels the categories.
  ChartData r = data("A1:C3", true, true, true);
  EXPECT_THAT(r.Categories, ElementsAre("North", "South"));
  ASSERT_EQ(r.Series.size(), 2u);
  EXPECT_EQ(r.Series[0].Name, "Q1");
  EXPECT_THAT(r.Series[0].Values, ElementsAre(1, 2));
}

TEST_F(DataTest, FlagsOnASingleLineAreIgnored) {
  fill({{"A1", "5"}, {"A2", "6"}, {"B1", "7"}});
  // One column: the labels flag has no second series line to give, so categories are numbered.
  ChartData col = data("A1:A2", false, true);
  EXPECT_THAT(col.Categories, ElementsAre("1", "2"));
  ASSERT_EQ(col.Series.size(), 1u);
  EXPECT_EQ(col.Series[0].Name, "Series 1");
  EXPECT_THAT(col.Series[0].Values, ElementsAre(5, 6));
  // One row: the header flag is ignored and the row is the only category.
  ChartData row = data("A1:B1", true, false);
  EXPECT_THAT(row.Categories, ElementsAre("1"));
  ASSERT_EQ(row.Series.size(), 2u);
  EXPECT_EQ(row.Series[1].Name, "Series 2");
}

TEST_F(DataTest, HeaderNamesFromTextAndNumbers) {
  // The empty header cell A1 falls back to a numbered name, while the number in B1 is used as its
  // displayed text.
  fill({{"A1", ""}, {"B1", "2024"}, {"A2", "1"}, {"B2", "2"}});
  ChartData d = data("A1:B2", true, false);
  ASSERT_EQ(d.Series.size(), 2u);
  EXPECT_EQ(d.Series[0].Name, "Series 1");
  EXPECT_EQ(d.Series[1].Name, "2024");
}

TEST_F(DataTest, OnlyNumbersAreValues) {
  // A logical value, a number forced to text by the apostrophe, and an error each count as no
  // number and leave NaN in their place.
  fill({{"A1", "TRUE"}, {"A2", "'12"}, {"A3", "=1/0"}, {"A4", "4"}});
  ChartData d = data("A1:A5", false, false);
  ASSERT_EQ(d.Series.size(), 1u);
  // A5 lies below the used area: the range is cut to four categories.
  ASSERT_EQ(d.Series[0].Values.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(d.Series[0].Values[std::size_t(i)])) << i;
  EXPECT_EQ(d.Series[0].Values[3], 4);
}

TEST_F(DataTest, WholeColumnsReadAtMostTheLimits) {
  // The outer change makes all the puts one step, closed and recalculated once at the end. A
  // failed ASSERT inside the lambda leaves only the lambda, not the test.
  wb->change(s, "fill", Rect{}, [&] {
    for (std::int64_t r = 0; r <= 600; ++r) ASSERT_TRUE(s->put(Addr{0, r}, r == 0 ? "n" : std::to_string(r)));
    for (std::int64_t c = 1; c <= 300; ++c) ASSERT_TRUE(s->put(Addr{c, 0}, "s" + std::to_string(c)));
  });
  // KN is the 300th column, so after the label column 299 series remain and are cut to 256; the
  // 600 rows under the header are cut to 500. Both cuts keep the front of the range.
  ChartData d = data("A:KN", true, true);
  EXPECT_EQ(d.Categories.size(), 500u);
  EXPECT_EQ(d.Categories.front(), "1");
  EXPECT_EQ(d.Series.size(), 256u);
  EXPECT_EQ(d.Series.front().Name, "s1");
  EXPECT_EQ(d.Series.back().Values.size(), 500u);
}

TEST_F(DataTest, FormatIsTheFirstNonAutomaticOneSeriesBySeries) {
  // Column A holds plain numbers with the automatic format and is passed over; B1's percent is
  // then met before B2's currency.
  fill({{"A1", "1"}, {"A2", "2"}, {"B1", "30%"}, {"B2", "$4"}});
  ChartData d = data("A1:B2", false, false);
  EXPECT_EQ(d.Format.Kind, value::FormatKind::Percent);
  EXPECT_TRUE(data("A1:A2", false, false).Format.IsZero());
}

TEST_F(DataTest, EmptySheetGivesOneNumberedCategory) {
  // With no used area the range shrinks to its first corner, C3 alone, which gives one category
  // and one series holding NaN.
  ChartData d = data("C3:F9", false, false);
  EXPECT_THAT(d.Categories, ElementsAre("1"));
  ASSERT_EQ(d.Series.size(), 1u);
  EXPECT_EQ(d.Series[0].Name, "Series 1");
  EXPECT_TRUE(std::isnan(d.Series[0].Values[0]));
}

// --- Guessing --------------------------------------------------------------------------------------------------

TEST(GuessChart, LabelsHeaderAndTitle) {
  BookFixture f;
  f.fill({{"B1", "North"},
          {"C1", "South"},
          {"D1", "West"},
          {"A2", "Q1"},
          {"A3", "Q2"},
          {"A4", "Q3"},
          {"B2", "1"},
          {"C2", "2"},
          {"D2", "3"}});
  // The empty corner A1 prevents neither flag: the texts in B1:C1 make the header and those in
  // A2:A4 the labels. Two names are joined into a title; the third one in D1 below leaves it
  // empty.
  Chart two = GuessChart(*f.s, A("A1"), A("C4"));
  EXPECT_TRUE(two.Labels);
  EXPECT_TRUE(two.Header);
  EXPECT_EQ(two.Title, "North and South");
  EXPECT_EQ(two.Data, R("A1:C4"));
  EXPECT_EQ(two.W, 0);
  Chart three = GuessChart(*f.s, A("A1"), A("D4"));
  EXPECT_TRUE(three.Header);
  EXPECT_EQ(three.Title, "");
  // Whole columns are cut to the used area first.
  EXPECT_EQ(GuessChart(*f.s, A("A1"), Addr{3, formula::MaxRows - 1}).Data, R("A1:D4"));
}

TEST(GuessChart, ANumberInTheFirstRowMeansNoHeader) {
  BookFixture f;
  f.fill({{"A1", "x"}, {"B1", "5"}, {"A2", "1"}, {"B2", "2"}});
  Chart c = GuessChart(*f.s, A("A1"), A("B2"));
  EXPECT_FALSE(c.Header);
  EXPECT_FALSE(c.Labels);  // A2 holds a number
  EXPECT_EQ(c.Title, "");
}

// --- The chart list and undo -----------------------------------------------------------------------------------

Chart chartOver(std::string_view range, std::string_view at) {
  Chart c;
  c.Data = R(range);
  c.At = A(at);
  c.W = 30;
  c.H = 10;
  return c;
}

TEST(ChartList, AddSetDeleteAreUndoSteps) {
  BookFixture f;
  Chart c = chartOver("A1:B5", "D1");
  // Both sizes are out of range, one on each side, so the chart is held with W 20 and H 120.
  c.W = 5;
  c.H = 500;
  EXPECT_EQ(AddChart(*f.s, c), 0);
  EXPECT_EQ(f.wb->UndoLabel(), "insert chart");
  ASSERT_EQ(Charts(*f.s).size(), 1u);
  EXPECT_EQ(Charts(*f.s)[0].W, 20);
  EXPECT_EQ(Charts(*f.s)[0].H, 120);
  EXPECT_EQ(AddChart(*f.s, chartOver("C1:C2", "H1")), 1);

  // SetChart replaces the whole record, so the edit starts from a copy of the held chart to keep
  // its range and size.
  Chart moved = Charts(*f.s)[0];
  moved.At = A("F3");
  SetChart(*f.s, 0, "move chart", moved);
  EXPECT_EQ(f.wb->UndoLabel(), "move chart");
  EXPECT_EQ(Charts(*f.s)[0].At, A("F3"));

  DeleteChart(*f.s, 0);
  EXPECT_EQ(f.wb->UndoLabel(), "delete chart");
  ASSERT_EQ(Charts(*f.s).size(), 1u);
  EXPECT_EQ(Charts(*f.s)[0].Data, R("C1:C2"));

  // The first undo puts the deleted chart back at index 0, the second takes back the move to F3,
  // and the redo applies that move again.
  ASSERT_TRUE(f.wb->Undo());
  EXPECT_EQ(Charts(*f.s).size(), 2u);
  ASSERT_TRUE(f.wb->Undo());
  EXPECT_EQ(Charts(*f.s)[0].At, A("D1"));
  ASSERT_TRUE(f.wb->Redo());
  EXPECT_EQ(Charts(*f.s)[0].At, A("F3"));
}

TEST(ChartList, ChangesThatChangeNothingMakeNoStep) {
  BookFixture f;
  AddChart(*f.s, chartOver("A1:B5", "D1"));
  Chart wide = Charts(*f.s)[0];
  wide.W = 240;
  SetChart(*f.s, 0, "resize chart", wide);
  // StateID is the id of the newest undo step, so finding it unchanged after the four calls below
  // shows that none of them filed a step.
  auto id = f.wb->StateID();
  wide.W = 300;  // clamps to the width held
  SetChart(*f.s, 0, "resize chart", wide);
  SetChart(*f.s, 5, "resize chart", chartOver("A1", "A1"));
  // The list holds one chart, so -1 and 1 are the nearest indexes outside it on either side.
  DeleteChart(*f.s, -1);
  DeleteChart(*f.s, 1);
  EXPECT_EQ(f.wb->StateID(), id);
  // The copy handed out is the caller's own.
  std::vector<Chart> copy = Charts(*f.s);
  copy.clear();
  EXPECT_EQ(Charts(*f.s).size(), 1u);
}

TEST(ChartList, ChartsFollowInsertedAndDeletedRows) {
  // The destructor detaches the hook even when an ASSERT returns early, so it can't reach later
  // tests. Being declared before the fixture, it is destroyed after it, and the hook stays
  // attached for the workbook's whole life.
  struct Attached {
    Attached() { AttachCharts(); }
    ~Attached() { DetachCharts(); }
  } on;
  BookFixture f;
  f.fill({{"A3", "1"}, {"A4", "2"}, {"A9", "3"}});
  AddChart(*f.s, chartOver("A3:A4", "C5"));
  AddChart(*f.s, chartOver("A9", "C9"));

  // Two rows go in above everything, so each range and anchor moves down by two: A3:A4 to A5:A6,
  // C5 to C7, and the second chart to A11 and C11.
  ASSERT_TRUE(f.s->InsertRows(0, 2));
  std::vector<Chart> list = Charts(*f.s);
  EXPECT_EQ(list[0].Data, R("A5:A6"));
  EXPECT_EQ(list[0].At, A("C7"));

  // Deleting the anchor's own row keeps the anchor; deleting all of a chart's rows removes it in the same step.
  f.s->DeleteRows(6, 5);  // rows 7 to 11
  list = Charts(*f.s);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Data, R("A5:A6"));
  EXPECT_EQ(list[0].At, A("C7"));
  // A single undo brings back both the rows and the second chart, at its place after the insert
  // rather than its first one.
  ASSERT_TRUE(f.wb->Undo());
  list = Charts(*f.s);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].Data, R("A11"));
  EXPECT_EQ(list[1].At, A("C11"));
}

TEST(ChartList, ADuplicatedSheetCopiesTheCharts) {
  BookFixture f;
  AddChart(*f.s, chartOver("A1:B5", "D1"));
  auto dup = f.wb->DuplicateSheet(f.s);
  ASSERT_TRUE(dup);
  EXPECT_EQ(Charts(**dup), Charts(*f.s));
}

}  // namespace
}  // namespace qel::sheet
