/*
 * Runs pivot definitions through JSON and back through ParsePivot, checking both the exact text
 * and the error messages. Two tests build a Pivot, compare its text, then read it back and compare
 * whole objects, so a field that either side drops shows up. The last one starts from hand-written
 * text to cover input the writer does not produce. Table cases run under a SCOPED_TRACE that names
 * the failing one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sheet/file/file.h"
#include "sheet/pivot/pivot.h"
#include "sheet/testing_internal.h"
#include "sheet/workbook.h"

namespace qel::sheet {
namespace {

// Dereferences the parse result unchecked, so it is only for literals that are valid ranges.
Rect R(std::string_view s) { return *formula::ParseRange(s); }

TEST(PivotRecord, WritesKeysInOrderAndOmitsEmptyOnes) {
  Pivot p;
  p.Source = "My data";
  p.Range = R("A1:F99");
  // This group sets order and sortBy while the column group below leaves both at their defaults,
  // covering written and omitted keys.
  p.Rows = {PivotGroup{0, true, 1}};
  p.Columns = {PivotGroup{27, false, 0}};
  p.Values = {PivotValue{5, Summarize::Rows, ShowAs::PercentOfTotal, "<Share>"}, PivotValue{2, Summarize::Sum, {}, {}}};
  p.Filters = {PivotFilter{1, Criteria{{"x", "y"}, Condition{CondGT, "5"}}}, PivotFilter{3, Criteria{}}};
  p.RowTotals = true;
  EXPECT_EQ(JSON(p),
            R"({"source":"'My data'!A1:F99","rows":[{"column":"A","order":"desc","sortBy":1}],)"
            R"("columns":[{"column":"AB"}],"values":[{"column":"F","summarize":"rows","showAs":"percent_of_total",)"
            R"("name":"\u003cShare\u003e"},{"column":"C","summarize":"sum"}],"filters":[{"column":"B","hidden":)"
            R"(["x","y"],"condition":"gt","value":"5"},{"column":"D"}],"rowTotals":true,"columnTotals":false})");
  Pivot back;
  ASSERT_TRUE(ParsePivot(JSON(p), back));
  EXPECT_EQ(back, p);
}

TEST(PivotRecord, SourcesRoundTrip) {
  struct Case {
    std::string sheet;
    std::string range;
    bool lost;
    std::string want;
  };
  // A sheet named A1, which is also a cell address, is expected in quotes, while Data2024 stays
  // bare. The a!b case puts a second exclamation mark before the lost marker.
  for (const Case& c : std::vector<Case>{{"Data2024", "A:F", false, R"("Data2024!A:F")"},
                                         {"A1", "A1:B2", false, R"("'A1'!A1:B2")"},
                                         {"Sales", "C3", false, R"("Sales!C3")"},
                                         {"My data", "A1:B2", true, R"("'My data'!#REF!")"},
                                         {"Data", "", true, R"("Data!#REF!")"},
                                         {"a!b", "", true, R"("'a!b'!#REF!")"}}) {
    SCOPED_TRACE(c.want);
    Pivot p;
    p.Source = c.sheet;
    // Range is left unset for a lost source because the reader does not fill it either; setting it
    // would break the comparison at the end.
    if (!c.lost) p.Range = R(c.range);
    p.Lost = c.lost;
    std::string json = JSON(p);
    EXPECT_EQ(json, R"({"source":)" + c.want + R"(,"rowTotals":false,"columnTotals":false})");
    Pivot back;
    ASSERT_TRUE(ParsePivot(json, back));
    EXPECT_EQ(back, p);
  }
}

TEST(PivotRecord, ReadingIsLenientWhereTheFormatIsAndStrictElsewhere) {
  Pivot p;
  // The upper-case key and the lower-case range are accepted and the unknown key is ignored, but
  // DESC does not count as descending and -3 becomes 0.
  ASSERT_TRUE(ParsePivot(R"({"SOURCE":"S!a1:b9","rows":[{"column":"b","order":"DESC","sortBy":-3}],"extra":1})", p));
  ASSERT_EQ(p.Rows.size(), 1u);
  EXPECT_EQ(p.Rows[0], (PivotGroup{1, false, 0}));
  EXPECT_EQ(p.Range, R("A1:B9"));
  struct Case {
    std::string json;
    std::string want;
  };
  // Apart from the one fault under test each record is acceptable, so the expected message can
  // come from that field alone.
  for (const Case& c : std::vector<Case>{
           {R"({"source":"A1:B2"})", R"(pivot source "A1:B2" names no sheet)"},
           {R"({"source":"S!nope"})", R"(invalid pivot source "S!nope")"},
           {R"({"source":"S!A1#REF!"})", R"(invalid pivot source "S!A1#REF!")"},
           {R"({"source":"S!A1","rows":[{"column":"ABCD"}]})", R"(invalid pivot column "ABCD")"},
           {R"({"source":"S!A1","columns":[{"column":"XFE"}]})", R"(invalid pivot column "XFE")"},
           {R"({"source":"S!A1","values":[{"column":"1"}]})", R"(invalid pivot value column "1")"},
           {R"({"source":"S!A1","values":[{"column":"A"}]})", R"(unknown pivot summary "")"},
           {R"({"source":"S!A1","values":[{"column":"A","summarize":"SUM"}]})", R"(unknown pivot summary "SUM")"},
           {R"({"source":"S!A1","values":[{"column":"A","summarize":"sum","showAs":"x"}]})",
            R"(unknown pivot show as "x")"},
           {R"({"source":"S!A1","filters":[{"column":"!"}]})", R"(invalid pivot filter column "!")"},
           {R"({"source":"S!A1","filters":[{"column":"A","condition":"like"}]})",
            R"(unknown pivot filter condition "like")"}}) {
    SCOPED_TRACE(c.json);
    Pivot q;
    // The preset name makes the last check meaningful: q equals an empty Pivot only if ParsePivot
    // cleared it despite failing.
    q.Source = "left over";
    auto st = ParsePivot(c.json, q);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.want);
    EXPECT_EQ(q, Pivot{});
  }
}

}  // namespace
}  // namespace qel::sheet
