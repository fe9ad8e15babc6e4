/*
 * Exercises pivot tables through a real workbook: a small source table is filled in, a pivot sheet
 * is created over it, and the derived cells are compared row by row as text. Attached switches the
 * pivot hooks on for the length of a test, so an edit of the source is followed by a refresh
 * within the same recalculation, and the tests read the results right after the edit. Other tests
 * check the definition itself, its undo steps and its way through the workbook file. The summaries
 * over mixed values and the GatherPivot tests work on the calculation directly, the latter fed by
 * records held in memory instead of cells.
 */
#include "sheet/pivot/pivot.h"

#include <functional>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sheet/edit/clip.h"
#include "sheet/pivot/calc.h"
#include "sheet/pivot/layout.h"
#include "sheet/file/file.h"
#include "sheet/testing_internal.h"
#include "sheet/workbook.h"

namespace qel::sheet {
namespace {

using ::testing::ElementsAre;
using testing::A;
using testing::BookFixture;

// Detaching in the destructor takes the hooks off again even when a failed ASSERT leaves the test
// early.
struct Attached {
  Attached() { AttachPivots(); }
  ~Attached() { DetachPivots(); }
};

// The parse result is dereferenced unchecked, so the text has to be a valid range.
Rect R(std::string_view s) { return *formula::ParseRange(s); }

// A sortBy of 0 orders the groups by label, and n orders them by the nth value field, counted from
// 1.
PivotGroup G(std::int64_t col, bool desc = false, std::int64_t sortBy = 0) { return PivotGroup{col, desc, sortBy}; }
PivotValue V(std::int64_t col, Summarize s, ShowAs as = ShowAs::Plain, std::string name = {}) {
  return PivotValue{col, s, as, std::move(name)};
}

// The pivot sheet's output row by row: each cell's value as plain text, "*" before bold ones, "|" between
// columns, trailing empty cells dropped.
std::vector<std::string> grid(const Sheet& s) {
  // Rows and columns are read from A1 on, whatever the corner where the output starts, so an empty
  // first column shows as a leading "|". An ordinary sheet has no output and gives no rows.
  auto [out, ok] = PivotRange(s);
  std::vector<std::string> rows;
  if (!ok) return rows;
  for (std::int64_t r = 0; r <= out.To.Row; ++r) {
    std::vector<std::string> cells;
    for (std::int64_t c = 0; c <= out.To.Col; ++c) {
      Addr a{c, r};
      std::string t;
      // Value and look are asked just for cells that exist. A bold cell without a value gets no
      // "*", so formatting alone can't make a row look filled.
      if (s.cells().has(a)) {
        value::Value v = s.Value(a);
        if (v.Kind != value::KindEmpty) t = (s.cells().look(a).st.Bold ? "*" : "") + v.String();
      }
      cells.push_back(t);
    }
    while (!cells.empty() && cells.back().empty()) cells.pop_back();
    std::string line;
    // The separator goes before each cell but the first, so the cells "", "*Year", "*2023" become
    // "|*Year|*2023".
    for (std::size_t i = 0; i < cells.size(); ++i) line += (i ? "|" : "") + cells[i];
    rows.push_back(line);
  }
  return rows;
}

// The fixture base is built before the attached member and destroyed after it, so the hooks are on
// while the constructor fills the sheet and off before the workbook goes.
struct PivotTest : ::testing::Test, BookFixture {
  Attached attached;
  // The expected grids below follow from these three records: East has 10 and 20, West has 5, so
  // the regions sum to 30 and 5 and the whole to 35. By year, 2023 has 15 and 2024 has 20.
  PivotTest() {
    fill({{"A1", "Region"}, {"B1", "Product"}, {"C1", "Year"}, {"D1", "Amount"},
          {"A2", "East"},   {"B2", "A"},       {"C2", "2023"}, {"D2", "10"},
          {"A3", "East"},   {"B3", "B"},       {"C3", "2024"}, {"D3", "20"},
          {"A4", "West"},   {"B4", "A"},       {"C4", "2023"}, {"D4", "5"}});
  }
  // The sums of Amount by Region, with a grand total.
  Sheet* sumsByRegion() {
    Pivot p;
    p.Rows = {G(0)};
    p.Values = {V(3, Summarize::Sum)};
    p.RowTotals = true;
    return create(p);
  }
  Sheet* create(Pivot p, std::string_view range = "A1:D4", std::string_view name = "") {
    Rect r = R(range);
    auto made = CreatePivot(*wb, *s, r.From, r.To, name, std::move(p));
    // A function that returns a value can't use ASSERT, so a failure is recorded here and the
    // caller gets a null pointer.
    EXPECT_TRUE(made) << (made ? "" : made.error().Message());
    return made ? *made : nullptr;
  }
};

// The outer label appears on the first line of its group alone, and a subtotal line closes each
// outer group: East has 10 for A and 20 for B, so 30 from 2 records. West has no 2024 record, and
// its cells there stay empty instead of showing 0.
TEST_F(PivotTest, TwoRowFieldsOneColumnFieldTwoValuesWithTotals) {
  Pivot p;
  p.Rows = {G(0), G(1)};
  p.Columns = {G(2)};
  p.Values = {V(3, Summarize::Sum), V(3, Summarize::Count)};
  p.RowTotals = p.ColumnTotals = true;
  Sheet* ps = create(p);
  EXPECT_EQ(PivotError(*ps), "");
  EXPECT_THAT(grid(*ps),
              ElementsAre("|*Year|*2023||*2024||*Grand Total",
                          "*Region|*Product|*SUM of Amount|*COUNT of Amount|*SUM of Amount|*COUNT of Amount|"
                          "*SUM of Amount|*COUNT of Amount",
                          "East|A|10|1|||10|1",               //
                          "|B|||20|1|20|1",                   //
                          "*East Total||*10|*1|*20|*1|*30|*2",  //
                          "West|A|5|1|||5|1",                 //
                          "*West Total||*5|*1|||*5|*1",       //
                          "*Grand Total||*15|*2|*20|*1|*35|*3"));
  // Index 1 is the place right after the source, which is the first sheet.
  EXPECT_EQ(wb->Index(ps), 1);
  EXPECT_EQ(ps->Name(), "Pivot Table 1");
}

// Only pairs of year and quarter that occur in the records get a column. 2024 has records in Q1
// alone, so it shows Q1 and its subtotal, while 2023 has Q1, Q2 and a subtotal. West's 5 lies in
// Q2 of 2023 and therefore appears there, in the 2023 Total and in the Grand Total.
TEST_F(PivotTest, TwoColumnFieldsPlaceSubtotalColumnsAfterEachOuterGroup) {
  fill({{"E1", "Quarter"}, {"E2", "Q1"}, {"E3", "Q1"}, {"E4", "Q2"}});
  Pivot p;
  p.Rows = {G(0)};
  p.Columns = {G(2), G(4)};
  p.Values = {V(3, Summarize::Sum)};
  p.ColumnTotals = true;
  Sheet* ps = create(p, "A1:E4");
  EXPECT_THAT(grid(*ps), ElementsAre("*Year|*2023||*2023 Total|*2024|*2024 Total|*Grand Total",
                                     "*Quarter|*Q1|*Q2||*Q1",
                                     "*Region|*SUM of Amount|*SUM of Amount|*SUM of Amount|*SUM of Amount|"
                                     "*SUM of Amount|*SUM of Amount",
                                     "East|10||10|20|20|30",  //
                                     "West||5|5|||5"));
}

TEST_F(PivotTest, ShapesWithoutRowOrValueFields) {
  // Without row fields the values still need a line to stand on, so the total line appears
  // although RowTotals is off.
  Pivot onlyValues;
  onlyValues.Values = {V(3, Summarize::Sum)};
  EXPECT_THAT(grid(*create(onlyValues)), ElementsAre("|*SUM of Amount", "*Grand Total|*35"));
  Pivot onlyRows;
  onlyRows.Rows = {G(0)};
  // With no value field there is nothing to total, so RowTotals adds no line.
  onlyRows.RowTotals = true;
  EXPECT_THAT(grid(*create(onlyRows)), ElementsAre("*Region", "East", "West"));
}

// "West" and "west" fall into one group, shown in the spelling met first. Of five records East has
// 2, West 2 and North 1, giving the shares 0.4, 0.4 and 0.2. The counts run downwards as asked,
// yet the tie between East and West is settled by label in rising order. ColumnTotals adds nothing
// here, as there are no column fields.
TEST_F(PivotTest, FrequencyShapeSortsByCountThenLabel) {
  fill({{"A5", "North"}, {"A6", "west"}, {"D5", ""}});
  Pivot p;
  p.Rows = {G(0, true, 1)};
  p.Values = {V(0, Summarize::Rows, ShowAs::Plain, "Count"), V(0, Summarize::Rows, ShowAs::PercentOfTotal, "Percent")};
  p.RowTotals = p.ColumnTotals = true;
  Sheet* ps = create(p, "A1:D6");
  EXPECT_THAT(grid(*ps), ElementsAre("*Region|*Count|*Percent", "East|2|0.4", "West|2|0.4", "North|1|0.2",
                                     "*Grand Total|*5|*1"));
}

TEST(PivotCalc, SummariesOverMixedValues) {
  // Column B holds 1, 2 and the error; column C only text.
  BookFixture b;
  Attached attached;
  b.fill({{"A1", "K"}, {"B1", "N"}, {"C1", "T"}, {"A2", "x"}, {"B2", "1"}, {"C2", "Apple"}, {"A3", "x"},
          {"B3", "=NA()"}, {"C3", "apple"}, {"A4", "x"}, {"B4", "2"}, {"C4", "Apple"}, {"A5", "x"}});
  // Column B holds 1, an error, 2 and a blank in its four records. The error spoils sum, average
  // and maximum, counts as a filled cell in COUNTA (3) but not as a number in COUNT (2), and ROWS
  // takes in the blank too (4). Over the text in column C a sum or maximum is 0, while an average
  // has no numbers to divide by and gives #DIV/0!.
  struct Case {
    std::int64_t col;
    Summarize s;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{1, Summarize::Sum, "#N/A"},
                                         {1, Summarize::Average, "#N/A"},
                                         {1, Summarize::Max, "#N/A"},
                                         {1, Summarize::CountA, "3"},
                                         {1, Summarize::Count, "2"},
                                         {1, Summarize::Rows, "4"},
                                         {2, Summarize::Sum, "0"},
                                         {2, Summarize::Average, "#DIV/0!"},
                                         {2, Summarize::Max, "0"},
                                         {2, Summarize::CountUnique, "2"}}) {
    SCOPED_TRACE(std::string(String(c.s)) + " of " + formula::ColName(c.col));
    Pivot p;
    p.Source = "Sheet1";
    p.Range = R("A1:C5");
    p.Values = {V(c.col, c.s)};
    pivot::SheetData d(*b.s);
    pivot::Calc calc(b.wb.get(), p, d);
    // gather builds the groups that result reads, so it has to come first. With no row fields the
    // root stands for all four records, and the last argument picks the first value field.
    calc.gather();
    auto v = calc.result(calc.root, -1, 0);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->String(), c.want);
  }
}

// East, East and EAST add up to 10 + 20 + 2 = 32 under the first spelling. The labels run
// downwards, West before East, but the blank label with its 1 stays last in either direction.
TEST_F(PivotTest, TextLabelsGroupWithoutCaseAndBlankLabelsGoLast) {
  fill({{"A5", ""}, {"B5", "x"}, {"D5", "1"}, {"A6", "EAST"}, {"D6", "2"}});
  Pivot p;
  p.Rows = {G(0, true)};
  p.Values = {V(3, Summarize::Sum)};
  p.RowTotals = true;
  EXPECT_THAT(grid(*create(p, "A1:D6")), ElementsAre("*Region|*SUM of Amount", "West|5", "East|32", "|1",
                                                     "*Grand Total|*38"));
}

// The sum shows one format although its column mixes two, and the one shown by more numbers wins.
// In the tie, D2 and D3 show currency and D4 and D5 percent, so currency is taken because it is
// met first; D6 has no format of its own.
TEST_F(PivotTest, SumsTakeTheFormatMostOfTheColumnsNumbersShow) {
  using value::FormatKind;
  fill({{"A5", "West"}, {"D5", "1"}, {"A6", "East"}, {"D6", "2"}});
  value::Format money{FormatKind::Currency, 2, {}}, share{FormatKind::Percent, 0, {}};
  struct Case {
    std::string name;
    std::string moneyRows, shareRows;
    bool rowFormat;  // a line format elsewhere on the sheet: the formats are read cell by cell
    FormatKind want;
  };
  for (const Case& c : std::vector<Case>{{"three to two", "D2:D4", "D5:D6", false, FormatKind::Currency},
                                         {"two to three", "D2:D3", "D4:D6", false, FormatKind::Percent},
                                         {"a tie goes to the first met", "D2:D3", "D4:D5", false,
                                          FormatKind::Currency},
                                         {"with a row format", "D2:D3", "D4:D6", true, FormatKind::Percent}}) {
    SCOPED_TRACE(c.name);
    wb->change(s, "formats", Rect{}, [&] {
      // The cases share one sheet, so the formats left by the previous case are cleared before the
      // new ones are set.
      s->SetFormat(R("D2").From, R("D6").From, value::Format{});
      s->SetFormat(R(c.moneyRows).From, R(c.moneyRows).To, money);
      s->SetFormat(R(c.shareRows).From, R(c.shareRows).To, share);
      if (c.rowFormat) s->LoadLineFormat(true, 40, money, {});
    });
    Pivot p;
    p.Rows = {G(0)};
    p.Values = {V(3, Summarize::Sum)};
    Sheet* ps = create(p, "A1:D6");
    ASSERT_NE(ps, nullptr);
    // Column 1, row 1 is B2, the first result below the heading.
    EXPECT_EQ(ps->DisplayFormat(Addr{1, 1}).Kind, c.want);
  }
}

TEST_F(PivotTest, TypedDataUnderTheResultsFailsUntilRemoved) {
  Sheet* ps = sumsByRegion();
  EXPECT_FALSE(ps->Set(A("B2"), "x"));
  // A write that skips the refusals (as loading or a macro's bulk write may) lands under the results.
  fill({{"B3", "typed"}}, ps);
  // One cell in the way stops the whole output: A1 shows the error, and B2, which had nothing
  // typed under it, is emptied as well instead of keeping a partial result.
  EXPECT_EQ(PivotError(*ps), "The pivot table's results would overwrite data in B3");
  EXPECT_EQ(ps->Value(A("A1")).Str, "#REF!");
  EXPECT_EQ(ps->Value(A("B2")).Kind, value::KindEmpty);
  // The cell is taken away inside a step, so the recalculation at its end refreshes the pivot and
  // the results return without any edit of the definition.
  wb->change(ps, "clear", Rect{}, [&] { ps->place(A("B3"), std::nullopt); });
  EXPECT_EQ(PivotError(*ps), "");
  EXPECT_THAT(grid(*ps), ElementsAre("*Region|*SUM of Amount", "East|30", "West|5", "*Grand Total|*35"));
}

// Only the pivot writes its results: every edit that would write one of them is refused with the sentence typing
// there gives, and leaves the results as they were.
TEST_F(PivotTest, EveryEditThatWritesTheResultsIsRefusedAlike) {
  Sheet* ps = sumsByRegion();
  ASSERT_THAT(grid(*ps), ElementsAre("*Region|*SUM of Amount", "East|30", "West|5", "*Grand Total|*35"));
  // A8 and A9 lie below the results in A1:B4, so typing there is allowed. They serve as the start
  // of the series filled up into the results and of the one filled beside them.
  ASSERT_TRUE(ps->Set(A("A8"), "1"));
  ASSERT_TRUE(ps->Set(A("A9"), "2"));
  // One clip is a small block; the other spans a full column, so its paste reaches the results
  // from B1 however few of its cells are filled.
  Clip two = s->Copy(A("A1"), A("B2"));
  Clip column = s->Copy(A("C1"), A("C1048576"));
  const std::string refused = "Pivot table results can't be edited: change the pivot with Data > Edit pivot table";
  struct Case {
    const char* name;
    std::function<Status()> edit;
  };
  // The edits return results of different types; this reduces them to a plain Status, keeping the
  // error, so that one table can hold them all.
  auto status = [](auto r) -> Status {
    if (!r) return std::unexpected(r.error());
    return Ok();
  };
  std::vector<Case> cases = {
      {"set", [&] { return ps->Set(A("B2"), "7"); }},
      {"note", [&] { return ps->SetNote(A("B2"), "n"); }},
      {"paste", [&] { return status(ps->Paste(two, A("B3"), A("B3"), false)); }},
      {"paste values", [&] { return status(ps->Paste(two, A("A4"), A("A4"), true)); }},
      {"paste of whole columns", [&] { return status(ps->Paste(column, A("B1"), A("B1"), false)); }},
      {"fill down into", [&] { return status(ps->FillDown(A("B2"), A("B2"))); }},
      {"fill right into", [&] { return status(ps->FillRight(A("B3"), A("B3"))); }},
      {"fill series up into", [&] { return status(ps->FillSeries(A("A8"), A("A9"), A("A3"), A("A9"))); }},
      {"fill entry", [&] { return ps->FillEntry(A("C2"), A("A2"), A("C2"), "=1+1"); }},
      {"fill entry anchored in", [&] { return ps->FillEntry(A("B2"), A("B2"), A("B2"), "5"); }},
      // Lines inserted or deleted at or before the results' last line would move them.
      {"insert rows above", [&] { return ps->InsertRows(0, 1); }},
      {"insert rows inside", [&] { return ps->InsertRows(3, 2); }},
      {"insert columns", [&] { return ps->InsertCols(1, 1); }},
      {"delete rows", [&] { return ps->DeleteRows(1, 1); }},
      {"delete columns", [&] { return ps->DeleteCols(0, 1); }},
  };
  // Checking the grid after every case also shows that each case starts from intact results, so an
  // edit that slipped through is reported under its own name.
  for (const Case& c : cases) {
    Status st = c.edit();
    EXPECT_EQ(st ? "" : st.error().Message(), refused) << c.name;
    EXPECT_EQ(PivotError(*ps), "") << c.name;
    EXPECT_THAT(grid(*ps), ElementsAre("*Region|*SUM of Amount", "East|30", "West|5", "*Grand Total|*35")) << c.name;
  }
  // The fill entry with its anchor at C2 covered A2:C2, and C2 is no result. It stays empty
  // because such an edit is refused as a whole, not cell by cell.
  EXPECT_EQ(ps->Value(A("C2")).Kind, value::KindEmpty);
  // Beside the results a fill is an ordinary one.
  EXPECT_TRUE(ps->FillSeries(A("A8"), A("A9"), A("A8"), A("A11")));
  // A8 and A9 hold 1 and 2, so the series goes on with 3 in A10 and 4 in A11.
  EXPECT_EQ(ps->Value(A("A11")).Num, 4);
}

// In a decimal workbook a pivot sums and averages as SUM and AVERAGE do there: exactly.
TEST_F(PivotTest, DecimalWorkbookSumsExactly) {
  // East gets 0.1 + 0.2 and West 0.3. F1 holds an ordinary SUM over the same cells, as the
  // yardstick for the pivot's total.
  fill({{"D2", "0.1"}, {"D3", "0.2"}, {"D4", "0.3"}, {"F1", "=SUM(D2:D4)"}});
  s->SetDecimal(true);
  Pivot p;
  p.Rows = {G(0)};
  p.Values = {V(3, Summarize::Sum), V(3, Summarize::Average)};
  p.RowTotals = true;
  Sheet* ps = create(p);
  // Row 2 of the results is East, row 3 West and row 4 the grand total, with sums in column B and
  // averages in C.
  ASSERT_EQ(s->Value(A("F1")).Num, 0.6);
  struct Case {
    const char* cell;
    double decimal, binary;
  } cases[] = {
      // In binary the sums are those of the doubles, rounded once: 0.1 + 0.2 is a hair above 0.3, the three
      // together the double nearest 0.6.
      {"B2", 0.3, 0.1 + 0.2}, {"C2", 0.15, (0.1 + 0.2) / 2}, {"B4", 0.6, 0.6}, {"C4", 0.2, 0.6 / 3},
  };
  // The comparison is exact on purpose: the decimal 0.3 and the binary 0.1 + 0.2 differ only in
  // the last bits, which a tolerance would hide.
  for (const Case& c : cases) EXPECT_EQ(ps->Value(A(c.cell)).Num, c.decimal) << c.cell;
  // Leaving decimal mode has to refresh the pivot too, so the same cells now show the binary
  // results.
  s->SetDecimal(false);
  for (const Case& c : cases) EXPECT_EQ(ps->Value(A(c.cell)).Num, c.binary) << c.cell;
}

// Ten thousand amounts of cents in two regions: the sums and the grand total are the doubles nearest the exact
// sums, where a plain loop drifts in the eighth decimal (50038567.709999986 for the total).
TEST_F(PivotTest, SumsOfCentsAreTheNearestDouble) {
  // The reference sums are kept in whole cents as integers, which add without rounding.
  std::int64_t total = 0, east = 0;
  for (std::int64_t i = 0; i < 10000; ++i) {
    // Spreads the amounts in a repeatable way. The remainder is at most 1000002 cents, so each
    // amount is between 0.00 and 10000.02, and the product for the largest i stays far inside 64
    // bits.
    const std::int64_t c = (i * 2654435761LL) % 1000003;
    (void)s->Set(Addr{0, i + 1}, i % 2 ? "East" : "West");
    (void)s->Set(Addr{3, i + 1}, fmt::format("{}.{:02}", c / 100, c % 100));
    total += c;
    if (i % 2) east += c;
  }
  // The literal results at the end rest on this total: 5003856771 cents are 50038567.71, and over
  // ten thousand records the average is 5003.856771. Should the generator change, the test stops
  // here instead of blaming the pivot.
  ASSERT_EQ(total, 5003856771);
  // Parsing the decimal text gives the double nearest to the exact amount, where a division by
  // 100.0 of a running sum could bring in an error of its own.
  auto cents = [](std::int64_t c) { return std::stod(fmt::format("{}.{:02}", c / 100, c % 100)); };
  Pivot p;
  p.Rows = {G(0)};
  p.Values = {V(3, Summarize::Sum), V(3, Summarize::Average)};
  p.RowTotals = true;
  Sheet* ps = create(p, "A1:D10001");
  ASSERT_TRUE(ps);
  // East sorts before West, so B2 holds the sum of the odd records, and West's is what remains of
  // the total.
  EXPECT_EQ(ps->Value(A("B2")).Num, cents(east));
  EXPECT_EQ(ps->Value(A("B3")).Num, cents(total - east));
  EXPECT_EQ(ps->Value(A("B4")).Num, 50038567.71);
  EXPECT_EQ(ps->Value(A("C4")).Num, 5003.856771);
}

// A sort moves the cells it sorts without marking them for recalculation; the pivots over them refresh all the same.
TEST_F(PivotTest, SortingCellsOfTheSourceRefreshesThePivot) {
  Sheet* ps = sumsByRegion();
  // D5 lies just below the source range A1:D4, so the 100 isn't summed yet. The descending sort
  // swaps it with the 5 in D4, which makes West 100 and the total 130.
  ASSERT_TRUE(s->Set(A("D5"), "100"));
  s->SortRange(A("D4"), A("D5"), {SortKey{3, true}});
  ASSERT_EQ(s->Value(A("D4")).Num, 100);
  EXPECT_THAT(grid(*ps), ElementsAre("*Region|*SUM of Amount", "East|30", "West|100", "*Grand Total|*130"));
}

// A source cell that reads the pivot's results would make every refresh start another: the pivot shows the cycle
// as its failure, the same after any recalculation, until the source stops reading it.
TEST_F(PivotTest, ASourceReadingTheResultsIsACycle) {
  Sheet* ps = sumsByRegion();
  // D4 belongs to West while B2 holds East's sum, so no number would really feed itself. It is a
  // cycle all the same, because a refresh reads the whole range, D4 included.
  ASSERT_TRUE(s->Set(A("D4"), "='" + ps->Name() + "'!B2+1"));
  const std::string cycle = "Circular dependency: Sheet1!D4 in the pivot table's source reads its results";
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(PivotError(*ps), cycle) << pass;
    EXPECT_EQ(ps->Value(A("A1")).String(), "#REF!") << pass;
    // The failed pivot has withdrawn its results, so B2 is blank and the formula comes to 0 + 1.
    EXPECT_EQ(s->Value(A("D4")).Num, 1) << pass;
    EXPECT_TRUE(wb->Circular()) << pass;
    // The second pass looks at the state after a full recalculation, which must not swing between
    // failing and succeeding.
    wb->RecalcAll();
  }
  // A plain number in D4 breaks the cycle, and the refresh that follows clears the error by
  // itself.
  ASSERT_TRUE(s->Set(A("D4"), "5"));
  EXPECT_EQ(PivotError(*ps), "");
  EXPECT_THAT(grid(*ps), ElementsAre("*Region|*SUM of Amount", "East|30", "West|5", "*Grand Total|*35"));
}

// A formula reading a pivot's results goes on reading them: lines that would move the results are refused, and
// lines past them move the formula's other cells alone.
TEST_F(PivotTest, LinesPastTheResultsLeaveTheirReadersAlone) {
  Sheet* ps = sumsByRegion();
  ASSERT_TRUE(s->Set(A("F1"), "=SUM('" + ps->Name() + "'!B2:B3)"));
  // This formula sits on the pivot sheet itself, below the results. It reads both results, which
  // may not move, and A9, which does.
  ASSERT_TRUE(ps->Set(A("D9"), "=SUM(B2:B3)+A9"));
  ASSERT_TRUE(ps->Set(A("A9"), "1"));
  ASSERT_EQ(s->Value(A("F1")).Num, 35);
  EXPECT_FALSE(ps->InsertRows(0, 1));
  EXPECT_FALSE(ps->DeleteCols(1, 1));
  EXPECT_EQ(s->Cell(A("F1"))->Input, "=SUM('" + ps->Name() + "'!B2:B3)");
  EXPECT_EQ(s->Value(A("F1")).Num, 35);
  // The results fill rows 0 to 3 and columns 0 and 1, so row 4 and column 2 are the first places
  // where lines may go in. The formula in D9 moves two rows down and one column right to E11, and
  // its A9 becomes A11, while B2:B3 stays.
  EXPECT_TRUE(ps->InsertRows(4, 2));
  EXPECT_TRUE(ps->InsertCols(2, 1));
  EXPECT_THAT(grid(*ps), ElementsAre("*Region|*SUM of Amount", "East|30", "West|5", "*Grand Total|*35"));
  EXPECT_EQ(s->Cell(A("F1"))->Input, "=SUM('" + ps->Name() + "'!B2:B3)");
  EXPECT_EQ(ps->Cell(A("E11"))->Input, "=SUM(B2:B3)+A11");
  // 30 + 5 from the results and the 1 now in A11.
  EXPECT_EQ(ps->Value(A("E11")).Num, 36);
}

// Cells filled or moved out of a pivot's results carry the values they showed, as a copy does (numbers go on as a
// series); they are no results of any pivot, so a refresh keeps them and the file keeps them.
TEST_F(PivotTest, ResultsFilledOrMovedOutBecomeValues) {
  Sheet* ps = sumsByRegion();
  // The numbers 5 and 35 are 30 apart, so the series goes on with 65 and 95, while the two labels
  // simply repeat.
  ASSERT_TRUE(ps->FillSeries(A("A3"), A("B4"), A("A3"), A("B6")));
  // The moved cells arrive on the source sheet as values, yet the pivot still shows them in their
  // old place. H1 lies outside the source range, so the arrivals don't feed back into the sums.
  ASSERT_TRUE(ps->MoveTo(s, A("A2"), A("B3"), A("H1")));
  wb->RecalcAll();
  for (auto [sheet, at, want] : std::vector<std::tuple<Sheet*, const char*, std::string>>{
           {ps, "A5", "West"}, {ps, "B5", "65"}, {ps, "A6", "Grand Total"}, {ps, "B6", "95"},
           {s, "H1", "East"}, {s, "I1", "30"}, {s, "H2", "West"}, {s, "I2", "5"}}) {
    EXPECT_EQ(sheet->Value(A(at)).String(), want) << at;
    // A derived mark of 0 means that no pivot owns the cell, and so a refresh won't clear it.
    EXPECT_EQ(sheet->cells().derivedAt(A(at)), 0) << at;
  }
  EXPECT_THAT(grid(*ps), ElementsAre("*Region|*SUM of Amount", "East|30", "West|5", "*Grand Total|*35"));
  std::string saved;
  ASSERT_TRUE(Write(*wb, saved));
  qjson::Reader in(saved);
  auto back = readBook(in);
  ASSERT_TRUE(back) << back.error().Message();
  // Derived cells aren't written to the file, so finding these values after reading it back proves
  // that they were saved as ordinary cells.
  EXPECT_EQ((*back)->Sheet(0)->Value(A("I1")).String(), "30");
  EXPECT_EQ((*back)->Sheet(1)->Value(A("B6")).String(), "95");
}

TEST_F(PivotTest, RefreshFollowsSourceEditsAndUnchangedResultsChangeNothing) {
  Pivot p;
  p.Rows = {G(0)};
  p.Values = {V(3, Summarize::Sum)};
  Sheet* ps = create(p);
  fill({{"F1", "=SUM('Pivot Table 1'!B2:B3)"}});
  // The formula reads the pivot from the source sheet but lies outside the source range, so this
  // is no cycle.
  EXPECT_EQ(s->Value(A("F1")).Num, 35);
  fill({{"D2", "100"}});
  EXPECT_EQ(ps->Value(A("B2")).Num, 120);
  // East becomes 100 + 20 = 120, and the formula follows with 120 + 5. The formula has to be
  // recalculated after the refresh, or it would still show 35.
  EXPECT_EQ(s->Value(A("F1")).Num, 125);
  // A refresh that gives the same cells reports none as changed, which keeps the formulas reading
  // them from being recalculated for nothing.
  EXPECT_TRUE(pivot::refreshPivot(*wb, *ps).empty());
}

TEST_F(PivotTest, FailuresAreShownAsRefAtA1) {
  struct Case {
    std::string name;
    std::function<void(Pivot&)> change;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"missing sheet", [](Pivot& p) { p.Source = "Nope"; }, "The pivot table's source sheet Nope doesn't exist"},
           {"lost", [](Pivot& p) { p.Lost = true; }, "The pivot table's source range was deleted"},
           {"outside", [](Pivot& p) { p.Values = {V(5, Summarize::Sum)}; },
            "Column F is outside the pivot table's source range A1:D4"}}) {
    SCOPED_TRACE(c.name);
    Pivot p;
    p.Rows = {G(0)};
    Sheet* ps = create(p);
    // The definition is spoiled after a good creation. SetPivot accepts each of these changes, and
    // the failure appears in the refresh; of the earlier results only the bold error in A1 is
    // left.
    Pivot changed = PivotOf(*ps).first;
    c.change(changed);
    ASSERT_TRUE(SetPivot(*ps, "", changed));
    EXPECT_EQ(PivotError(*ps), c.want);
    EXPECT_THAT(grid(*ps), ElementsAre("*#REF!"));
  }
}

TEST_F(PivotTest, CreateNamesAndUndo) {
  ASSERT_TRUE(wb->AddSheet("Pivot Table 1", 5));
  // The second name differs in case from what NextPivotName would make and still counts as taken.
  ASSERT_TRUE(wb->AddSheet("PIVOT TABLE 2", 5));
  Sheet* ps = create(Pivot{});
  EXPECT_EQ(ps->Name(), "Pivot Table 3");
  EXPECT_EQ(wb->hist().undo.back()->label, "create Pivot Table 3");
  // A name that is given but taken isn't refused; a number is added to make it free.
  Sheet* sales = create(Pivot{}, "A1:D4", "Sheet1");
  EXPECT_EQ(sales->Name(), "Sheet1 2");
  std::int64_t n = wb->Len();
  // Creating a pivot is a single step, so one undo removes the whole sheet.
  wb->Undo();
  EXPECT_EQ(wb->Len(), n - 1);
}

TEST_F(PivotTest, SetPivotChecksChainsAndMakesOneStep) {
  Pivot p;
  p.Rows = {G(0)};
  Sheet* p1 = create(p);
  Pivot own = PivotOf(*p1).first;
  // The lower-case spelling still names the pivot's own sheet, which the check finds at its first
  // lookup.
  own.Source = "pivot table 1";
  EXPECT_EQ(SetPivot(*p1, "", own).error().Message(), "A pivot table can't summarize its own sheet");
  auto p2 = CreatePivot(*wb, *p1, A("A1"), A("A3"), "", Pivot{});
  ASSERT_TRUE(p2);
  // The second pivot reads the first, so pointing the first at the second closes a loop of two.
  Pivot loop = PivotOf(*p1).first;
  loop.Source = (*p2)->Name();
  EXPECT_EQ(SetPivot(*p1, "", loop).error().Message(), "A pivot table can't summarize a pivot table that reads it");
  std::size_t steps = wb->hist().undo.size();
  // An equal definition succeeds without adding a step, so confirming an unchanged pivot leaves
  // nothing to undo.
  ASSERT_TRUE(SetPivot(*p1, "", PivotOf(*p1).first));
  EXPECT_EQ(wb->hist().undo.size(), steps);
  Pivot more = PivotOf(*p1).first;
  more.Values = {V(3, Summarize::Sum)};
  ASSERT_TRUE(SetPivot(*p1, "", more));
  EXPECT_EQ(wb->hist().undo.back()->label, "edit pivot table");
  wb->Undo();
  EXPECT_TRUE(PivotOf(*p1).first.Values.empty());
  // Undo brings back the results as well as the definition, since the restored definition is
  // refreshed again.
  EXPECT_THAT(grid(*p1), ElementsAre("*Region", "East", "West"));
}

// A rename can give a pivot sheet the missing source name of a pivot it reads: each would then refresh the other
// without end, so both fail as the check of a new definition would.
TEST_F(PivotTest, ARenameThatClosesAChainOfPivotsFailsEachOfThem) {
  Pivot p;
  p.Rows = {G(0)};
  Sheet* p1 = create(p);
  Pivot later = PivotOf(*p1).first;
  later.Source = "Later";
  // A source name that no sheet bears yet is accepted, which is what lets the rename below close
  // the loop behind the check.
  ASSERT_TRUE(SetPivot(*p1, "", later));
  auto p2 = CreatePivot(*wb, *p1, A("A1"), A("A3"), "", Pivot{});
  ASSERT_TRUE(p2);
  ASSERT_TRUE(wb->RenameSheet(*p2, "Later"));
  for (Sheet* ps : {p1, *p2}) {
    SCOPED_TRACE(ps->Name());
    EXPECT_EQ(PivotError(*ps), "A pivot table can't summarize a pivot table that reads it");
    EXPECT_THAT(grid(*ps), ElementsAre("*#REF!"));
  }
  // Taking back the rename leaves the first pivot with a missing source and the second with a
  // readable one, so their messages part again.
  wb->Undo();
  EXPECT_EQ(PivotError(*p1), "The pivot table's source sheet Later doesn't exist");
  EXPECT_EQ(PivotError(**p2), "");
}

TEST_F(PivotTest, SourceLinesAndRenamesAreFollowed) {
  Pivot p;
  // Sorts by the second value field, the sum; the number is a position among the value fields and
  // not a source column.
  p.Rows = {G(0, false, 2)};
  p.Values = {V(2, Summarize::Count), V(3, Summarize::Sum)};
  Sheet* ps = create(p);
  ASSERT_TRUE(s->InsertRows(0, 1));
  EXPECT_EQ(PivotOf(*ps).first.Range, R("A2:D5"));
  ASSERT_TRUE(s->InsertCols(0, 1));
  // The inserted column moves the range from A2:D5 to B2:E5, and with it Region from 0 to 1 and
  // Amount from 3 to 4.
  Pivot moved = PivotOf(*ps).first;
  EXPECT_EQ(moved.Range, R("B2:E5"));
  EXPECT_EQ(moved.Rows[0].Col, 1);
  EXPECT_EQ(moved.Values[1].Col, 4);
  s->DeleteCols(3, 1);  // Year (now D)
  moved = PivotOf(*ps).first;
  ASSERT_EQ(moved.Values.size(), 1u);
  // Deleting the column takes away the count of Year, leaving one value field. The sort position
  // is stored as it was and not renumbered.
  EXPECT_EQ(moved.Rows[0].SortBy, 2);
  ASSERT_TRUE(wb->RenameSheet(s, "Sales"));
  EXPECT_EQ(PivotOf(*ps).first.Source, "Sales");
  // Ten rows cover the whole range, so nothing of it remains to map.
  s->DeleteRows(0, 10);
  EXPECT_TRUE(PivotOf(*ps).first.Lost);
  // New rows in the same place don't restore the range: lost is a lasting state of the definition.
  ASSERT_TRUE(s->InsertRows(0, 3));
  EXPECT_TRUE(PivotOf(*ps).first.Lost);
}

TEST_F(PivotTest, FieldNamesTitlesAndDefaults) {
  // Column C loses its header, E mixes text with one number, and F has text alone. The range runs
  // to AB to try a column name of two letters.
  fill({{"C1", ""}, {"E1", "Mixed"}, {"E2", "a"}, {"E3", "7"}, {"F1", "Only text"}, {"F2", "a"}});
  Pivot p;
  p.Source = "Sheet1";
  p.Range = R("A1:AB4");
  EXPECT_EQ(FieldName(*wb, 2, p), "Column C");
  EXPECT_EQ(FieldName(*wb, 27, p), "Column AB");
  EXPECT_EQ(ValueTitle(*wb, V(0, Summarize::CountUnique), p), "COUNTUNIQUE of Region");
  EXPECT_EQ(ValueTitle(*wb, V(0, Summarize::CountUnique, ShowAs::Plain, "Regions"), p), "Regions");
  // A single number, even below a text, is enough for a sum; a column without numbers, or a source
  // that isn't there, is counted instead.
  EXPECT_EQ(DefaultSummarize(*wb, 4, p), Summarize::Sum);
  EXPECT_EQ(DefaultSummarize(*wb, 5, p), Summarize::CountA);
  p.Source = "Gone";
  EXPECT_EQ(DefaultSummarize(*wb, 4, p), Summarize::CountA);
}

TEST_F(PivotTest, FiltersLeaveRecordsOut) {
  Pivot p;
  p.Rows = {G(0)};
  p.Values = {V(3, Summarize::Rows)};
  // Hiding product B takes out East's second record, so each region is left with one.
  p.Filters = {PivotFilter{1, Criteria{{"B"}, {}}}};
  EXPECT_THAT(grid(*create(p)), ElementsAre("*Region|*ROWS of Amount", "East|1", "West|1"));
  Pivot cond;
  cond.Rows = {G(0)};
  cond.Values = {V(3, Summarize::Sum)};
  // The condition is strict, so West's 5 fails it. With no record left West vanishes from the rows
  // instead of showing 0.
  cond.Filters = {PivotFilter{3, Criteria{{}, Condition{CondGT, "5"}}}};
  EXPECT_THAT(grid(*create(cond)), ElementsAre("*Region|*SUM of Amount", "East|30"));
}

TEST_F(PivotTest, FitSizesColumnsFromTheResults) {
  fill({{"A2", std::string(40, 'x')}});
  Pivot p;
  p.Rows = {G(0)};
  p.Values = {V(3, Summarize::Sum)};
  Sheet* ps = create(p);
  // The label of 40 characters would need more, but the fitted width stops at 30. The heading in
  // the next column has 13 characters and gets 15.
  EXPECT_EQ(ps->ColWidth(0), 30);
  EXPECT_EQ(ps->ColWidth(1), 15);  // "SUM of Amount"
}

TEST_F(PivotTest, AChainOfPivotsStopsAfterSixteenNestedRefreshes) {
  // Each pivot sums the previous pivot sheet's column B by its column A.
  Pivot first;
  first.Rows = {G(0)};
  first.Values = {V(3, Summarize::Sum)};
  std::vector<Sheet*> chain{create(first)};
  // Eighteen pivots in all, each over the three lines A1:B3 of the one before: the heading, East
  // and West.
  for (int i = 1; i < 18; ++i) {
    Pivot next;
    next.Rows = {G(0)};
    next.Values = {V(1, Summarize::Sum)};
    auto made = CreatePivot(*wb, *chain.back(), A("A1"), A("B3"), "", next);
    ASSERT_TRUE(made) << made.error().Message();
    chain.push_back(*made);
  }
  // Each pivot was refreshed in the step that created it, with no long chain behind it, so at this
  // point the last one is right as well.
  EXPECT_EQ(chain.back()->Value(A("B2")).Num, 30);
  EXPECT_FALSE(wb->Circular());
  fill({{"D2", "11"}});
  // The edit runs through the entire chain in one recalculation. The first refresh and the sixteen
  // nested in it reach chain[16], which shows 11 + 20 = 31, while chain[17] keeps its old 30 and
  // the workbook is marked circular.
  EXPECT_EQ(chain[16]->Value(A("B2")).Num, 31);
  EXPECT_EQ(chain[17]->Value(A("B2")).Num, 30) << "the eighteenth is past the limit";
  EXPECT_TRUE(wb->Circular());
}

TEST_F(PivotTest, WorkbookFileRoundTrip) {
  Pivot p;
  p.Rows = {G(0)};
  p.Columns = {G(2)};
  p.Values = {V(3, Summarize::Average, ShowAs::PercentOfColumn, "Share")};
  p.Filters = {PivotFilter{1, Criteria{{"B"}, {}}}};
  p.RowTotals = true;
  Sheet* ps = create(p);
  std::vector<std::string> shown = grid(*ps);
  std::string text;
  ASSERT_TRUE(Write(*wb, text));
  // The sheet name and the range are filed together as one source text.
  EXPECT_NE(text.find(R"("pivot": {"source":"Sheet1!A1:D4")"), std::string::npos) << text;
  EXPECT_EQ(text.find("Grand Total"), std::string::npos) << "results are not saved";
  qjson::Reader in(text);
  auto back = readBook(in);
  ASSERT_TRUE(back) << back.error().Message();
  Sheet* again = (*back)->Sheet(1);
  // The definition must come back equal field by field. The grid can match just because reading
  // the file computes the results anew, as they weren't in it.
  EXPECT_EQ(PivotOf(*again).first, PivotOf(*ps).first);
  EXPECT_EQ(grid(*again), shown);
}

TEST_F(PivotTest, LostPivotReadsBackAsLost) {
  Pivot p;
  p.Rows = {G(0)};
  p.Values = {V(3, Summarize::Sum)};
  create(p);
  s->DeleteRows(0, 10);
  std::string text;
  ASSERT_TRUE(Write(*wb, text));
  // The range is gone but the sheet name is still filed, so the pivot remembers which sheet it
  // read.
  ASSERT_NE(text.find(R"("source":"Sheet1!#REF!")"), std::string::npos) << text;
  qjson::Reader in(text);
  auto back = readBook(in);
  ASSERT_TRUE(back) << back.error().Message();
  // Binding the reference to a member of the returned pair keeps the pair alive until the end of
  // the test.
  const Pivot& again = PivotOf(*(*back)->Sheet(1)).first;
  EXPECT_TRUE(again.Lost);
  EXPECT_EQ(again.Source, "Sheet1");
}

// --- Gathering a linked source's records ----------------------------------------------------------------------

// Records as a linked source's scan hands them over: one value per column, formats automatic.
class memRow final : public pivot::SourceRow {
 public:
  // The result is a reference, so the blank has to outlive the call and is static. A column beyond
  // a short record reads as blank, which lets the tests write an empty record as {}.
  const value::Value& value(std::int64_t col) const override {
    static const value::Value blank;
    return col >= 0 && std::size_t(col) < cells.size() ? cells[std::size_t(col)] : blank;
  }
  value::Format format(std::int64_t) const override { return {}; }
  std::vector<value::Value> cells;
};

// The returned scan owns its records and hands over all of them before it reports end, so a
// failing scan fails after the last record.
PivotScan scanOf(std::vector<std::vector<value::Value>> records, Status end = {}) {
  return [records = std::move(records), end](const RecordFn& fn) -> Status {
    // One row object serves all the records, so what fn gets is valid just until it returns.
    memRow row;
    for (std::size_t i = 0; i < records.size(); ++i) {
      row.cells = records[i];
      fn(std::int64_t(i), row);
    }
    return end;
  };
}

TEST(GatherPivot, RecordsOfALinkedSource) {
  using value::Value;
  Value north{value::KindText, 0, "north"}, south{value::KindText, 0, "south"};
  auto n = [](double x) { return Value{value::KindNumber, x, {}}; };
  SourceShape shape{.Cols = {"region", "note", "amount"},
                    .Formats = {{}, {}, value::Format{value::FormatKind::Currency, 2, {}}},
                    .Numeric = {false, false, true},
                    .Rows = 5};
  Pivot p;
  // The range takes in the whole tab: row 0 stands for the column names, and the records follow
  // from row 1.
  p.Range = Rect{{0, 0}, {2, formula::MaxRows - 1}};
  p.Rows = {G(0)};
  p.Values = {V(2, Summarize::Sum)};
  // A record whose only filled cell lies in a column the pivot doesn't read counts as blank.
  std::vector<std::vector<Value>> records = {
      {north, {}, n(5)}, {south, {}, n(7)}, {{}, Value{value::KindText, 0, "x"}, {}}, {north, {}, n(1)}, {}};
  auto g = GatherPivot(scanOf(records), p, shape, false);
  ASSERT_TRUE(g) << g.error().Message();
  // Of the five records the empty one and the one with nothing but a note count as blank, leaving
  // north 5, south 7 and north 1. North is the first group and sums to 6.
  EXPECT_EQ((*g)->Records(), 3);
  const pivot::Calc& c = *(*g)->calc;
  ASSERT_EQ(c.root.kids.size(), 2u);
  EXPECT_EQ(c.result(*c.root.kids[0], -1, 0)->Num, 6);
  EXPECT_EQ(c.formats[0].Kind, value::FormatKind::Currency) << "the shape's format of the column";

  // A filter hides a number by its text in the column's format, as the canonical locale shows it.
  Pivot hid = p;
  // The hidden text is compared with the number as shown, so the 5 is matched through the currency
  // format of its column and two records remain.
  hid.Filters = {PivotFilter{2, Criteria{.Hidden = {"$5.00"}}}};
  auto h = GatherPivot(scanOf(records), hid, shape, false);
  ASSERT_TRUE(h);
  EXPECT_EQ((*h)->Records(), 2);

  // A failing scan comes back as it failed.
  auto bad = GatherPivot(scanOf(records, std::unexpected(Error("disk gone"))), p, shape, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "disk gone");
}

// A range over part of a source's tab reads only its rows, its first row naming the fields as on any sheet; a
// decimal workbook's sums are exact.
TEST(GatherPivot, PartOfASourceAndExactSums) {
  using value::Value;
  auto t = [](std::string s) { return Value{value::KindText, 0, std::move(s)}; };
  auto n = [](double x) { return Value{value::KindNumber, x, {}}; };
  SourceShape shape{.Cols = {"region", "amount"}, .Formats = {{}, {}}, .Numeric = {false, true}, .Rows = 5};
  std::vector<std::vector<Value>> records = {
      {t("north"), n(10)}, {t("south"), n(0.2)}, {t("north"), n(0.1)}, {t("east"), n(4)}, {t("south"), n(1)}};
  struct Case {
    Rect range;
    bool decimal;
    std::int64_t records;
    std::string rowField, valueField;
    double total;
  };
  // Row n of the range is record n - 1. In the first case row 2 is the record of south with 0.2;
  // it names the fields, and the three records after it sum to 0.1 + 4 + 1 = 5.1. From row 0 the
  // column names are the header, and all five records make 15.3, or the first two 10.2.
  for (const Case& c : std::vector<Case>{
           {Rect{{0, 2}, {1, 5}}, false, 3, "south", "0.2", 5.1},
           {Rect{{0, 0}, {1, 5}}, false, 5, "region", "amount", 15.3},
           {Rect{{0, 0}, {1, 2}}, false, 2, "region", "amount", 10.2},
           {Rect{{0, 0}, {1, formula::MaxRows - 1}}, true, 5, "region", "amount", 15.3},
       }) {
    Pivot p;
    p.Range = c.range;
    p.Rows = {G(0)};
    p.Values = {V(1, Summarize::Sum)};
    auto g = GatherPivot(scanOf(records), p, shape, c.decimal);
    ASSERT_TRUE(g) << g.error().Message();
    EXPECT_EQ((*g)->Records(), c.records) << c.range.String();
    const pivot::Calc& calc = *(*g)->calc;
    // The "?" makes a missing header fail the comparison instead of reading a value that isn't
    // there.
    EXPECT_EQ(calc.d.header(0).value_or("?"), c.rowField) << c.range.String();
    EXPECT_EQ(calc.d.header(1).value_or("?"), c.valueField) << c.range.String();
    double total = calc.result(calc.root, -1, 0)->Num;
    // Only decimal sums promise the exact value, so the binary ones are compared with a small
    // tolerance.
    if (c.decimal)
      EXPECT_EQ(total, 15.3) << "exact";
    else
      EXPECT_NEAR(total, c.total, 1e-9) << c.range.String();
  }
}

TEST(GatherPivot, QuestionKeysNameTheWholeDefinition) {
  Pivot p;
  p.Source = "sales";
  p.Rows = {G(0)};
  p.Values = {V(2, Summarize::Sum)};
  SourceQuestion q{.Kind = AskKind::Pivot, .Source = "Sales", .Pivot = p};
  SourceQuestion same{.Kind = AskKind::Pivot, .Source = "SALES", .Pivot = p};
  // The case of the source's name doesn't matter to the key, which carries it in capitals.
  EXPECT_EQ(q.Key(), same.Key());
  EXPECT_TRUE(q.Key().starts_with("pivot\x1fSALES\x1f"));
  // Each case changes one part of the definition, from a sort direction to an added field. A part
  // left out of the key would make its case fail, as two different questions would then look the
  // same.
  for (auto change : std::vector<std::function<void(Pivot&)>>{
           [](Pivot& x) { x.Rows[0].Desc = true; }, [](Pivot& x) { x.Values[0].Name = "Total"; },
           [](Pivot& x) { x.Values[0].Summarize = Summarize::Max; }, [](Pivot& x) { x.RowTotals = true; },
           [](Pivot& x) { x.Filters = {PivotFilter{1, Criteria{.Hidden = {"a"}}}}; },
           [](Pivot& x) { x.Rows.push_back(G(1)); }, [](Pivot& x) { x.Columns = {G(0)}; }}) {
    SourceQuestion other = q;
    change(other.Pivot);
    EXPECT_NE(other.Key(), q.Key());
  }
}

}  // namespace
}  // namespace qel::sheet
