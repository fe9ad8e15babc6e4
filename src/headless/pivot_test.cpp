/*
 * Builds pivot tables from a small sales table and checks the sheet, the names and the messages
 * that come back. Each test attaches the pivot hooks, makes the same three-column book and calls
 * `AddPivot` on it. The results are then looked at from several sides: the stored pivot
 * definition, the computed cells, the book's description as text and as JSON, and the undo label.
 * The remaining checks cover refusals, both of bad specs and of edits to a pivot's results, and
 * that these leave the book as it was.
 */
#include "headless/pivot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "headless/describe.h"
#include "headless/edit.h"
#include "sheet/pivot/pivot.h"
#include "sheet/workbook.h"

namespace qel::headless {
namespace {

// Keeps the pivot hooks attached for one test. It is declared before the book, so it is destroyed
// after the test's own hold on the book is released.
struct attached {
  attached() { sheet::AttachPivots(); }
  ~attached() { sheet::DetachPivots(); }
};

// Headers in row 1 and two records below, amounts 10 and 4. The checks are `EXPECT` because
// gtest's `ASSERT` macros can't be used in a function that returns a value.
std::shared_ptr<sheet::Workbook> book() {
  auto wb = sheet::NewBook();
  EXPECT_TRUE(wb->RenameSheet(wb->Sheet(0), "Sales"));
  std::vector<Entry> cells = {{"A1", "Region", {}, ""}, {"B1", "Year", {}, ""}, {"C1", "Amount", {}, ""},
                              {"A2", "East", {}, ""},   {"B2", "2024", {}, ""}, {"C2", "10", {}, ""},
                              {"A3", "West", {}, ""},   {"B3", "2025", {}, ""}, {"C3", "4", {}, ""}};
  EXPECT_TRUE(Set(*wb, cells, false));
  return wb;
}

TEST(AddPivot, NamesFieldsByHeaderOrLetter) {
  attached a;
  auto wb = book();
  // "region" matches its header without case, while "B" and "C" match no header and are taken as
  // column letters. An empty summarize means sum, and "ROWS" is lowered before it is looked up.
  auto made = AddPivot(*wb, {.Source = "Sales!A1:C3", .Rows = {"region"}, .Columns = {"B"},
                             .Values = {{"Amount", ""}, {"C", "ROWS"}}, .Totals = true});
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(*made, "Pivot Table 1");
  EXPECT_EQ(wb->UndoLabel(), "create Pivot Table 1");
  sheet::Sheet* ps = wb->Lookup(*made);
  auto [p, ok] = sheet::PivotOf(*ps);
  ASSERT_TRUE(ok);
  // Columns are 0-based, so A is 0 and B is 1.
  EXPECT_EQ(p.Rows[0].Col, 0);
  EXPECT_EQ(p.Columns[0].Col, 1);
  EXPECT_EQ(p.Values[0].Summarize, sheet::Summarize::Sum);
  EXPECT_EQ(p.Values[1].Summarize, sheet::Summarize::Rows);
  EXPECT_TRUE(p.RowTotals && p.ColumnTotals);
  // The address is column first, then row, both from 0; the total is 10 + 4.
  EXPECT_EQ(ps->Value(formula::Addr{5, 4}).Num, 14);  // F5: the grand total of the sums
  // Values alone are enough for a pivot; rows and columns may be left out.
  auto second = AddPivot(*wb, {.Source = "Sales!A1:C3", .Values = {{"C", ""}}});
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "Pivot Table 2");
}

// An agent tells a pivot's results from typed values by the sheet's kind and the pivot's source.
TEST(AddPivot, DescribedAsAPivotOfItsSource) {
  attached a;
  auto wb = book();
  auto made = AddPivot(*wb, {.Source = "Sales!A1:C3", .Rows = {"region"}, .Values = {{"Amount", ""}}});
  ASSERT_TRUE(made) << made.error().Message();
  Description d = Describe(*wb);
  ASSERT_EQ(d.Sheets.size(), 2u);
  EXPECT_EQ(d.Sheets[0].Kind, "sheet");
  EXPECT_FALSE(d.Sheets[0].Pivot);
  EXPECT_EQ(d.Sheets[1].Kind, "pivot");
  ASSERT_TRUE(d.Sheets[1].Pivot);
  EXPECT_EQ(d.Sheets[1].Pivot->Source, "Sales!A1:C3");
  std::ostringstream text;
  ASSERT_TRUE(WriteDescription(text, d));
  EXPECT_THAT(text.str(), ::testing::HasSubstr("Pivot Table 1 (pivot)"));
  EXPECT_THAT(text.str(), ::testing::HasSubstr("  pivot table of Sales!A1:C3\n"));
  std::string json = JSON(d);
  EXPECT_THAT(json, ::testing::HasSubstr(R"("kind":"pivot")"));
  EXPECT_THAT(json, ::testing::HasSubstr(R"("pivot":{"source":"Sales!A1:C3"})"));
}

// The pivot writes its results alone: clearing or sorting them is refused as typing into them is.
TEST(AddPivot, ItsResultsAreNotClearedOrSorted) {
  attached a;
  auto wb = book();
  auto made = AddPivot(*wb, {.Source = "Sales!A1:C3", .Rows = {"region"}, .Values = {{"Amount", ""}}});
  ASSERT_TRUE(made) << made.error().Message();
  const std::string refused = "Pivot table results can't be edited: change the pivot with Data > Edit pivot table";
  // The sheet's name contains spaces, so the reference has to quote it.
  const std::string ref = "'" + *made + "'!A1:B4";
  for (const Operation& op : {Operation{.Op = "clear", .Ref = ref},
                              Operation{.Op = "sort", .Ref = ref, .Keys = {{"B", true}}}}) {
    SCOPED_TRACE(op.Op);
    Written w = Apply(*wb, {op}, false);
    ASSERT_FALSE(w.Err);
    EXPECT_EQ(w.Err.error().Message(), "operation 1 (" + op.Op + "): " + refused);
  }
  // The latest undo step is still the creation: the refused operations added none.
  EXPECT_EQ(wb->UndoLabel(), "create Pivot Table 1");
}

TEST(AddPivot, Refusals) {
  attached a;
  auto wb = book();
  struct Case {
    PivotSpec spec;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {{.Source = "Sales!A1:C3"}, "name a column to summarize"},
           {{.Source = "Sales!A1:C3", .Values = {{"C", "median"}}},
            R"(summarize "median": sum, counta, count, countunique, average, max or min)"}}) {
    SCOPED_TRACE(c.want);
    auto made = AddPivot(*wb, c.spec);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().Message(), c.want);
  }
  // Both specs are refused before `CreatePivot` is reached, so no new sheet is left behind.
  EXPECT_EQ(wb->Len(), 1);
}

}  // namespace
}  // namespace qel::headless
