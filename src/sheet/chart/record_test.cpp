/*
 * Pins down the chart record's text and its reading, first on single records and then inside a
 * whole workbook. The record tests compare exact strings, so key order, left-out defaults and
 * number layout are all fixed by them. The workbook tests read a file from the test data with
 * chart support attached for the length of the test, and expect the same bytes back.
 */
#include "sheet/chart/record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "sheet/chart/chart.h"
#include "sheet/file/file.h"
#include "sheet/testing_internal.h"

namespace qel::sheet {
namespace {

using testing::A;
using ::testing::HasSubstr;

// Dereferences the parse result unchecked, so pass only texts that are valid ranges.
Rect R(std::string_view s) { return *formula::ParseRange(s); }

// The base the tests vary. Its size lies within Clamp's limits, so reading it back gives an equal
// chart.
Chart plain() {
  Chart c;
  c.Data = R("A1:C9");
  c.At = A("E1");
  c.W = 60;
  c.H = 18;
  return c;
}

TEST(ChartRecord, ZeroOptionsWriteTheFiveKeys) {
  EXPECT_EQ(JSON(plain()), R"({"type":"column","data":"A1:C9","at":"E1","width":60,"height":18})");
}

TEST(ChartRecord, EveryOptionInItsPlace) {
  Chart c = plain();
  c.Type = ChartType::Scatter;
  c.Data = R("B:C");
  c.ByRow = c.Header = c.Labels = true;
  c.Title = "R&D <draft>";
  // Filled by position, so this list has to follow the member order of the options. The lower
  // bound is 0 on purpose: it must be written because it is set, although its value is zero.
  c.Options = {ChartStack::Stacked, true, 0, 2.5, true, true, true, true, ChartLegend::None};
  EXPECT_EQ(JSON(c), R"({"type":"scatter","data":"B:C","at":"E1","width":60,"height":18,"byRow":true,)"
                     R"("header":true,"labels":true,"title":"R\u0026D \u003cdraft\u003e","stack":"stacked",)"
                     R"("trend":true,"min":0,"max":2.5,"log":true,"gridlines":false,"legend":"none"})");
  auto back = ParseChart(JSON(c));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, c);
}

TEST(ChartRecord, BoundsArePresenceNotValue) {
  Chart c = plain();
  // A value without its flag is not written, and neither is a flag with a NaN. Both bounds
  // therefore read back as unset and the 5 is lost.
  c.Options.Min = 5;  // not set
  c.Options.HasMax = true;
  c.Options.Max = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(JSON(c), JSON(plain()));
  auto back = ParseChart(JSON(c));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->Options.HasMin);
  EXPECT_FALSE(back->Options.HasMax);
  EXPECT_EQ(back->Options.Min, 0);
}

TEST(ChartRecord, ReadingIsLenient) {
  struct Case {
    std::string text;
    std::function<void(const Chart&)> check;
  };
  const std::vector<Case> cases = {
      {R"({"type":"LINE","data":"a1..b2","at":"$C$3","width":5,"height":500})",
       [](const Chart& c) {
         // Covers upper case in the type, lower case and two dots in the range, and dollar signs
         // in the anchor. The sizes 5 and 500 are pulled to the nearest limit.
         EXPECT_EQ(c.Type, ChartType::Line);
         EXPECT_EQ(c.Data, R("A1:B2"));
         EXPECT_EQ(c.At, A("C3"));
         EXPECT_EQ(c.W, 20);
         EXPECT_EQ(c.H, 120);
       }},
      {R"({"type":"pie","data":"A1","at":"A1"})",
       [](const Chart& c) {
         // No sizes were given, so they read as 0 and rise to the minimum.
         EXPECT_EQ(c.W, 20);
         EXPECT_EQ(c.H, 8);
       }},
      {R"({"TYPE":"bar","Data":"A1","at":"A1","stack":"Percent","legend":"left","gridlines":true,"x":[1]})",
       [](const Chart& c) {
         // Keys match in any case, the unknown key x is passed over even though it holds a list,
         // and the unknown legend "left" falls back to the bottom.
         EXPECT_EQ(c.Type, ChartType::Bar);
         EXPECT_EQ(c.Options.Stack, ChartStack::Percent);
         EXPECT_EQ(c.Options.Legend, ChartLegend::Bottom);
         EXPECT_FALSE(c.Options.NoGrid);
       }},
      {R"({"type":"area","type":"line","data":"A1","at":"A1","stack":"piled"})",
       [](const Chart& c) {
         // With the key given twice the last value wins.
         EXPECT_EQ(c.Type, ChartType::Line);
         EXPECT_EQ(c.Options.Stack, ChartStack::None);
       }},
  };
  for (const Case& c : cases) {
    // Names the failing record in the output, since all cases share the checks below.
    SCOPED_TRACE(c.text);
    auto got = ParseChart(c.text);
    ASSERT_TRUE(got) << got.error().Message();
    c.check(*got);
  }
}

TEST(ChartRecord, Refusals) {
  struct Case {
    std::string text, want;
  };
  // The first record is wrong in type, range and position, so it also fixes which is reported
  // first. A missing range or position reads as empty text and is refused, and a leading space in
  // the anchor is not trimmed.
  for (const Case& c : std::vector<Case>{
           {R"({"type":"donut","data":"x","at":"y"})", R"(unknown chart type "donut")"},
           {R"({"type":"pie","at":"A1"})", R"(invalid chart range "")"},
           {R"({"type":"pie","data":"A1:B2"})", R"(invalid chart position "")"},
           {R"({"type":"pie","data":"A1:B2","at":" A1"})", R"(invalid chart position " A1")"},
           {R"({"type":"pie","data":"A1","at":"A1","width":"wide"})", "width: a string where an integer"},
           {R"({"type":"pie","data":"A1","at":"A1","title":3})", "title: a number where a string"},
           {R"([1])", "an array where a chart record"},
           {R"({"type":)", "unexpected EOF"},
       }) {
    SCOPED_TRACE(c.text);
    auto got = ParseChart(c.text);
    ASSERT_FALSE(got);
    // Matches a part only, as the full message may say more than the piece given here.
    EXPECT_THAT(got.error().Message(), HasSubstr(c.want));
  }
}

TEST(ChartRecord, NumbersAsJavaScriptWritesThem) {
  struct Case {
    double v;
    std::string want;
  };
  // The cases sit on both sides of each change of layout: 1e-6 is plain and 1.5e-7 is not, a
  // 21-digit number is plain and 1e21 is not. Both zeros give "0".
  for (const Case& c : std::vector<Case>{{0, "0"},
                                         {-0.0, "0"},
                                         {1, "1"},
                                         {-2.5, "-2.5"},
                                         {0.1, "0.1"},
                                         {1e-6, "0.000001"},
                                         {1.5e-7, "1.5e-7"},
                                         {123456789012345680000.0, "123456789012345680000"},
                                         {1e21, "1e+21"},
                                         {-1.25e22, "-1.25e+22"},
                                         {100, "100"},
                                         {1234.5678, "1234.5678"}}) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(numberText(c.v), c.want);
  }
}

// --- In the workbook file ----------------------------------------------------------------------------------------

struct Attached {
  // Detaching in the destructor also covers a failed ASSERT, which returns from the test early and
  // would otherwise leave charts attached for the tests after it.
  Attached() { AttachCharts(); }
  ~Attached() { DetachCharts(); }
};

// Binary mode keeps line ends as they are, which the byte comparison needs. A file that cannot be
// opened gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Result<std::shared_ptr<Workbook>> readText(const std::string& text) {
  qjson::Reader in(text);
  return readBook(in);
}

TEST(ChartFile, RoundTripsByteForByte) {
  Attached on;
  std::string text = slurp(QEL_TESTDATA "/charts.qel");
  auto wb = readText(text);
  ASSERT_TRUE(wb) << wb.error().Message();
  std::vector<Chart> list = Charts(*(*wb)->Sheet(0));
  // An ASSERT and not an EXPECT, because the lines below index the second chart.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].Data, R("B:C"));
  EXPECT_EQ(list[1].Title, "R&D <draft>");
  // This value lies just past the plain layout, so the file also exercises the exponent form.
  EXPECT_EQ(list[1].Options.Max, 1e21);
  EXPECT_TRUE(list[1].Options.NoGrid);
  std::string out;
  ASSERT_TRUE(Write(**wb, out));
  EXPECT_EQ(out, text);
}

TEST(ChartFile, ABadRecordNamesItsPosition) {
  Attached on;
  std::string text = slurp(QEL_TESTDATA "/charts.qel");
  std::string bad = text;
  // 12 is the length of the text being replaced, quotes included. Only the type's name changes, so
  // the JSON stays well formed and the failure comes from the chart record.
  bad.replace(bad.find(R"("type":"bar")"), 12, R"("type":"bars")");
  auto wb = readText(bad);
  ASSERT_FALSE(wb);
  // The position in the message counts from 1: the bad record is the second in the list.
  EXPECT_THAT(wb.error().Message(), HasSubstr(R"(chart 2: unknown chart type "bars")"));
}

}  // namespace
}  // namespace qel::sheet
