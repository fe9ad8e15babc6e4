// Tables as a user makes and changes them: names, column names from the header row, and the five changes with
// their refusals, undo steps, autofilter and formulas.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sheet/tables/tables_internal.h"
#include "sheet/tables/testing_internal.h"

namespace qel::sheet::tables {
namespace {

using testing::A;
using testing::Attached;
using testing::BookFixture;
using ::testing::ElementsAre;
using testing::R;
using testing::SalesBook;

// Drives tables through their public calls on a small workbook and reads back cell entries,
// formulas, undo labels and the filter. Tests that need a workbook build their own, either
// SalesBook with its ready table or BookFixture with an Attached beside it, so no table carries
// over between them. Refusals are compared as text: failure turns a Status into its message, or
// "ok" on success. A StateID that stays the same across a call shows that a refused or idle change
// left no step, and a single Undo shows that all effects of a change share one step.
std::string failure(const Status& st) { return st ? std::string("ok") : st.error().Message(); }

TEST(TableNames, RulesInOrder) {
  SalesBook f;
  ASSERT_TRUE(f.wb->DefineName("Rates", f.s, A("E1"), A("E2")));
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"", "Enter a name"},
      {"1st", "A name must start with a letter or _"},
      {"Q1", "A name can't look like a cell reference, e.g. A1 or R1C1"},
      {"nu.sales", "A table's name can't start with nu."},
      {"NU.Sales", "A table's name can't start with nu."},
      {"rates", "Rates already names E1:E2"},
      {"SALES", "There's already a table named Sales"},
      {"Orders", "ok"},
  };
  // With an empty self no table is excused, so SALES collides with the fixture's Sales. The
  // messages quote the stored spelling: rates is reported as Rates.
  for (const Case& c : cases) EXPECT_EQ(failure(checkTableName(*f.wb, c.name, "")), c.want) << c.name;
  EXPECT_EQ(failure(checkTableName(*f.wb, "sales", "SALES")), "ok");  // its own name, renamed
  // ValidTableName gets no workbook, so it can judge only the form of the name; the defined name
  // Rates does not count against it here.
  EXPECT_EQ(failure(ValidTableName("Rates")), "ok");
}

TEST(TableNames, NextNameSkipsTakenNamesInAnyCase) {
  SalesBook f;
  // The two names differ in case from each other and from the generated Table3, so the numbers 1
  // and 2 are skipped only if the comparison ignores case.
  ASSERT_TRUE(CreateTable(*f.s, "TABLE1", A("E1"), A("E3")));
  ASSERT_TRUE(CreateTable(*f.s, "table2", A("G1"), A("G3")));
  EXPECT_EQ(NextTableName(*f.wb), "Table3");
}

TEST(ColumnNames, BlankAndRepeatedHeadersAreNamed) {
  // A blank header takes Column and its position, a repeat takes its text and a number, and both
  // avoid names found anywhere in the row. In the second case the blank in position 1 would be
  // Column1, but the cell after it already says so, which makes it Column2.
  struct Case {
    std::vector<std::string> texts, previous, want;
  } cases[] = {
      {{"Name", "", "Name", "Column"}, {}, {"Name", "Column2", "Name2", "Column"}},
      {{"", "Column1"}, {}, {"Column2", "Column1"}},
      {{"Amount", "Amount", "Amount"}, {}, {"Amount", "Amount2", "Amount3"}},
      {{"Column", "Column"}, {}, {"Column", "Column2"}},
      {{"", "", ""}, {}, {"Column1", "Column2", "Column3"}},
      // The column that had the name keeps it; the newly typed repeat takes the number.
      {{"Price", "Price"}, {"Item", "Price"}, {"Price2", "Price"}},
      {{"PRICE", "x"}, {"price", "y"}, {"PRICE", "x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(columnNames(c.texts, c.previous), c.want) << c.texts[0];
}

TEST(CreateTable, HeaderCellsGetTheGeneratedNames) {
  BookFixture f;
  // BookFixture does not attach the tables itself. Declared after f, this is destroyed first, so
  // Detach runs while the fixture still holds its workbook.
  Attached a;
  f.fill({{"A1", "Name"}, {"C1", "Name"}, {"D1", "Column"}, {"A2", "1"}});
  ASSERT_TRUE(CreateTable(*f.s, "People", A("A1"), A("D3")));
  Table t = TableNamed(*f.wb, "people")->Table;
  EXPECT_THAT(t.Cols, ElementsAre("Name", "Column2", "Name2", "Column"));
  EXPECT_FALSE(t.Banded);
  EXPECT_TRUE(t.Header);
  // The generated names are also written into the header cells, so the blank B1 and the repeated
  // C1 now show what formulas must use.
  EXPECT_EQ(f.input("B1"), "Column2");
  EXPECT_EQ(f.input("C1"), "Name2");
  EXPECT_EQ(f.wb->UndoLabel(), "make table People");
  // One Undo takes back the table and the header texts together: B1 is blank again and C1 is the
  // repeated Name.
  f.wb->Undo();
  EXPECT_FALSE(HasTables(*f.s));
  EXPECT_EQ(f.input("B1"), "");
  EXPECT_EQ(f.input("C1"), "Name");
}

TEST(CreateTable, OneRowTakesTheRowBelowAndTheLastRowIsRefused) {
  BookFixture f;
  Attached a;
  ASSERT_TRUE(CreateTable(*f.s, "T", A("A1"), A("C1")));
  EXPECT_EQ(TableNamed(*f.wb, "T")->Table.Range, R("A1:C2"));
  // Taken after the one successful call, so that the four refusals below can be shown to leave the
  // state alone.
  std::int64_t id = f.wb->StateID();
  EXPECT_EQ(failure(CreateTable(*f.s, "U", A("A1048576"), A("B1048576"))), "A table needs a row below its header row");
  // C2 lies in the row that the table gained when A1:C1 became A1:C2, so the added row counts for
  // overlaps too.
  EXPECT_EQ(failure(CreateTable(*f.s, "U", A("C2"), A("D5"))),
            "A table can't overlap another table, a region or a pivot table");
  EXPECT_EQ(failure(ResizeTable(*f.wb, "T", A("A1048576"), A("C1048576"))), "A table needs a row below its header row");
  EXPECT_EQ(failure(ResizeTable(*f.wb, "nope", A("A1"), A("C9"))), "There's no table by that name");
  EXPECT_EQ(f.wb->StateID(), id);
}

TEST(RenameTable, RewritesFormulasInTheSameStep) {
  SalesBook f;
  ASSERT_TRUE(f.s->Set(A("E1"), "=SUM(Sales[Amount])+COUNT(Sales)"));
  ASSERT_TRUE(RenameTable(*f.wb, "sales", "Orders"));
  EXPECT_EQ(f.input("E1"), "=SUM(Orders[Amount])+COUNT(Orders)");
  // Amount holds ten times 2 to 10, so its sum is 10 × 54 = 540. COUNT over the bare name sees the
  // data rows only and skips the item texts, leaving nine numbers each in Price and Amount, 18 in
  // all.
  EXPECT_EQ(f.s->Value(A("E1")).Num, 540 + 18);
  EXPECT_EQ(f.wb->UndoLabel(), "rename table Sales");
  f.wb->Undo();
  EXPECT_EQ(f.input("E1"), "=SUM(Sales[Amount])+COUNT(Sales)");
  EXPECT_TRUE(TableNamed(*f.wb, "Sales"));

  // A change of case alone is a rename; the very same name is nothing.
  ASSERT_TRUE(RenameTable(*f.wb, "Sales", "SALES"));
  EXPECT_EQ(f.input("E1"), "=SUM(SALES[Amount])+COUNT(SALES)");
  std::int64_t id = f.wb->StateID();
  ASSERT_TRUE(RenameTable(*f.wb, "SALES", "SALES"));
  EXPECT_EQ(f.wb->StateID(), id);

  ASSERT_TRUE(CreateTable(*f.s, "Other", A("G1"), A("G3")));
  // Read again because creating Other was a change of its own; the refusals that follow are
  // measured from here.
  id = f.wb->StateID();
  EXPECT_EQ(failure(RenameTable(*f.wb, "SALES", "other")), "There's already a table named Other");
  EXPECT_EQ(failure(RenameTable(*f.wb, "Nope", "X")), "There's no table by that name");
  EXPECT_EQ(f.input("E1"), "=SUM(SALES[Amount])+COUNT(SALES)");
  EXPECT_EQ(f.wb->StateID(), id);
}

TEST(ResizeTable, OwnRangeMayOverlapOthersMayNot) {
  SalesBook f;
  ASSERT_TRUE(CreateTable(*f.s, "Other", A("E1"), A("E3")));
  // The new range overlaps the table's own old one, which is allowed, and drops column C, so
  // Amount leaves the column names.
  ASSERT_TRUE(ResizeTable(*f.wb, "Sales", A("A1"), A("B12")));
  Table t = f.sales();
  EXPECT_EQ(t.Range, R("A1:B12"));
  EXPECT_THAT(t.Cols, ElementsAre("Item", "Price"));
  EXPECT_EQ(f.wb->UndoLabel(), "resize table Sales");
  EXPECT_EQ(failure(ResizeTable(*f.wb, "Sales", A("A1"), A("E4"))),
            "A table can't overlap another table, a region or a pivot table");
}

TEST(ResizeTable, AnAutofilterOverTheTableFollowsIt) {
  SalesBook f;
  Filter filter{R("A1:C10"), {}};
  // The keys are column indexes counted from 0, so 0 is A and 2 is C. Only the second falls
  // outside the narrower A1:B12.
  filter.Cols[0] = Criteria{{"item2"}, {}};
  filter.Cols[2] = Criteria{{"20"}, {}};
  f.s->LoadFilter(filter);
  ASSERT_TRUE(ResizeTable(*f.wb, "Sales", A("A1"), A("B12")));
  std::optional<Filter> now = f.s->Filter();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->Range, R("A1:B12"));
  EXPECT_EQ(now->Cols.size(), 1u);  // the criterion right of the new last column is gone
  EXPECT_TRUE(now->Cols.contains(0));
  f.wb->Undo();
  EXPECT_EQ(f.s->Filter()->Range, R("A1:C10"));
  EXPECT_EQ(f.s->Filter()->Cols.size(), 2u);

  // Removing the table leaves the filter where it was.
  ASSERT_TRUE(RemoveTable(*f.wb, "Sales"));
  EXPECT_EQ(f.s->Filter()->Range, R("A1:C10"));
}

TEST(SetTableStyle, TheCurrentStyleLeavesNoStep) {
  SalesBook f;
  std::int64_t id = f.wb->StateID();
  // A new table is unbanded with its header styled, so these flags (banded, then header) repeat
  // what Sales already has.
  ASSERT_TRUE(SetTableStyle(*f.wb, "Sales", false, true));
  EXPECT_EQ(f.wb->StateID(), id);
  ASSERT_TRUE(SetTableStyle(*f.wb, "Sales", true, false));
  EXPECT_TRUE(f.sales().Banded);
  EXPECT_FALSE(f.sales().Header);
  EXPECT_EQ(f.wb->UndoLabel(), "style table Sales");
  EXPECT_EQ(failure(SetTableStyle(*f.wb, "x", true, true)), "There's no table by that name");
}

TEST(RemoveTable, FormulasReadTheCellsByAddress) {
  SalesBook f;
  auto other = f.wb->AddSheet("Other", 1);
  ASSERT_TRUE(other);
  ASSERT_TRUE(f.s->Set(A("E1"), "=SUM(Sales[Amount])"));
  // The formula stands on row 5, so #This Row means row 5 of the table, whose Amount is 50.
  ASSERT_TRUE(f.s->Set(A("E5"), "=Sales[[#This Row],[Amount]]"));
  ASSERT_TRUE(f.s->Set(A("E6"), "=Sales[Nope]"));
  ASSERT_TRUE((*other)->Set(A("A1"), "=ROWS(Sales)"));
  ASSERT_TRUE(RemoveTable(*f.wb, "Sales"));
  EXPECT_FALSE(HasTables(*f.s));
  EXPECT_EQ(f.input("E1"), "=SUM($C$2:$C$10)");
  // A #This Row reference keeps its column fixed and its row relative, while the whole-column
  // reference in E1 becomes absolute in both.
  EXPECT_EQ(f.input("E5"), "=$C5");
  EXPECT_EQ(f.input("E6"), "=#REF!");
  // A bare table name stands for the data rows without the header, hence row 2. A formula on
  // another sheet also gets the sheet's name in front.
  EXPECT_EQ(f.input("A1", *other), "=ROWS(Sheet1!$A$2:$C$10)");
  EXPECT_EQ(f.s->Value(A("E1")).Num, 540);
  EXPECT_EQ(f.s->Value(A("E5")).Num, 50);
  EXPECT_EQ(f.wb->UndoLabel(), "remove table Sales");
  f.wb->Undo();
  EXPECT_EQ(f.input("E1"), "=SUM(Sales[Amount])");
  EXPECT_TRUE(HasTables(*f.s));
}

TEST(DuplicateSheet, CopiesTakeFreshNames) {
  SalesBook f;
  auto other = f.wb->AddSheet("Other", 1);
  ASSERT_TRUE(other);
  // Occupies the first name a copy of Sales would take. It is on another sheet, so the copy ends
  // up as Sales_3 only if names are compared across the workbook.
  ASSERT_TRUE(CreateTable(**other, "Sales_2", A("A1"), A("B3")));
  auto dup = f.wb->DuplicateSheet(f.s);
  ASSERT_TRUE(dup);
  std::vector<Table> copies = Tables(**dup);
  // An ASSERT rather than an EXPECT, because copies[0] below must not be read from an empty list.
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].Name, "Sales_3");
  EXPECT_EQ(copies[0].Range, R("A1:C10"));
  EXPECT_EQ(copies[0].Cols, f.sales().Cols);
}

}  // namespace
}  // namespace qel::sheet::tables
