// Structured references and bare table names as formulas read them, what tracing, drawing, pickers and the
// headless interface read of tables.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sheet/regions/regions.h"
#include "sheet/tables/tables_internal.h"
#include "sheet/tables/testing_internal.h"
#include "sheet/trace.h"

namespace qel::sheet::tables {
namespace {

using testing::A;
using testing::Attached;
using testing::BookFixture;
using ::testing::ElementsAre;
using testing::R;
using testing::SalesBook;

// The tree a formula cell is evaluated as, printed.
std::string boundText(const Sheet& s, std::string_view at) {
  // The cell at the address must hold something, since the optional is dereferenced without a
  // check. Binding takes the address as well as the cell because a this-row reference stands for a
  // different cell on each row.
  std::optional<Cell> c = s.Cell(A(at));
  return formula::Expr(s.Book()->bound(s, A(at), *c));
}

// The expected numbers follow from the fixture's table at A1:C10, a header row over nine data
// rows. Amount runs 20 to 100 and sums to 540. Price runs 2 to 10 and adds another 54, which gives
// the 594 of both columns. COUNT(Sales) is 18 because only two of the three columns hold numbers.
// A this-row reference gives "#REF!" on the header row, below the table and on another sheet.
TEST(StructuredReferences, BindToTheTablesCurrentCells) {
  SalesBook f;
  auto other = f.wb->AddSheet("Other", 1);
  ASSERT_TRUE(other);
  struct Case {
    const char* at;
    const char* formula;
    const char* bound;  // what the reference stands for
    const char* shows;
    // Defaults to false, so just the cases entered on the second sheet spell it out. There the
    // bound text carries the sheet's name, as in Sheet1!$C$2:$C$10.
    bool elsewhere = false;  // entered on the other sheet
  } cases[] = {
      {"E1", "=SUM(Sales[Amount])", "SUM($C$2:$C$10)", "540"},
      {"A1", "=SUM(Sales[Amount])", "SUM(Sheet1!$C$2:$C$10)", "540", true},
      {"E5", "=Sales[[#This Row],[Amount]]", "$C$5", "50"},
      {"E6", "=Sales[@Price]", "$B$6", "6"},
      {"E1", "=Sales[[#This Row],[Amount]]", "#REF!", "#REF!"},
      {"E11", "=Sales[[#This Row],[Amount]]", "#REF!", "#REF!"},
      {"E5", "=Sales[[#This Row],[Amount]]", "#REF!", "#REF!", true},
      {"E2", "=ROWS(Sales[#Totals])", "ROWS(#REF!)", "#REF!"},
      {"E2", "=COUNTA(Sales[#Headers])", "COUNTA($A$1:$C$1)", "3"},
      {"E2", "=ROWS(Sales[#All])", "ROWS($A$1:$C$10)", "10"},
      {"E2", "=ROWS(Sales[[#Headers],[#Data],[Price]])", "ROWS($B$1:$B$10)", "10"},
      {"E2", "=ROWS(Sales[[#Totals],[#Data]])", "ROWS($A$2:$C$10)", "9"},
      {"E2", "=SUM(Sales[[Amount]:[Price]])", "SUM($B$2:$C$10)", "594"},
      {"E2", "=SUM(Sales[[price]:[AMOUNT]])", "SUM($B$2:$C$10)", "594"},
      {"E2", "=COUNT(Sales)", "COUNT(Sheet1!A2:C10)", "18"},
      {"E2", "=Sales[Nope]", "#REF!", "#REF!"},
      {"E2", "=Nope[Amount]", "#REF!", "#REF!"},
  };
  for (const Case& c : cases) {
    Sheet* on = c.elsewhere ? *other : f.s;
    // The evaluation comes first because boundText reads the formula that this call leaves in the
    // cell.
    EXPECT_EQ(f.eval(c.at, c.formula, on), c.shows) << c.formula << " at " << c.at;
    EXPECT_EQ(boundText(*on, c.at), c.bound) << c.formula << " at " << c.at;
    // Emptying the cell gives the next case a blank start, as several cases share E1, E2 and E5.
    ASSERT_TRUE(on->Set(A(c.at), ""));
  }
}

// With A1 as the header, the data of this table is the single cell A2. The column reference must
// then bind to a cell reference and not to a range one cell wide.
TEST(StructuredReferences, OneCellTableBindsToARef) {
  BookFixture f;
  Attached a;
  f.fill({{"A1", "Item"}, {"A2", "7"}});
  ASSERT_TRUE(CreateTable(*f.s, "One", A("A1"), A("A2")));
  ASSERT_TRUE(f.s->Set(A("C1"), "=One[Item]"));
  std::optional<Cell> c = f.s->Cell(A("C1"));
  formula::Node n = f.wb->bound(*f.s, A("C1"), *c);
  EXPECT_TRUE(n.Is<formula::Ref>());
  EXPECT_EQ(f.s->Value(A("C1")).Num, 7);
}

// Both formulas are entered before the edits, so the new values can only come from recalculation
// through the table reference.
TEST(StructuredReferences, ReadersFollowEditsInsideTheTable) {
  SalesBook f;
  ASSERT_TRUE(f.s->Set(A("E1"), "=SUM(Sales[Amount])"));
  ASSERT_TRUE(f.s->Set(A("E2"), "=COUNT(Sales)"));
  ASSERT_TRUE(f.s->Set(A("C2"), "1000"));
  // C2 held 20 of the 540, so replacing it with 1000 gives 1520.
  EXPECT_EQ(f.s->Value(A("E1")).Num, 540 - 20 + 1000);
  // COUNT takes numbers only. A3 held an item's text, so typing 5 over it raises the count from 18
  // to 19.
  ASSERT_TRUE(f.s->Set(A("A3"), "5"));
  EXPECT_EQ(f.s->Value(A("E2")).Num, 19);
}

// Links come in the order the formula names its references: first the Amount column, then the bare
// table name. Both ranges begin at row 2, as neither reference reads the header.
TEST(StructuredReferences, TracingLinksToWhatTheReferenceReads) {
  SalesBook f;
  ASSERT_TRUE(f.s->Set(A("E1"), "=SUM(Sales[Amount])+COUNT(Sales)"));
  std::vector<Link> links = f.s->PrecedentLinks(A("E1"));
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].Kind, LinkTable);
  EXPECT_EQ(links[0].Range, R("C2:C10"));
  EXPECT_EQ(links[1].Range, R("A2:C10"));
}

// A lookup has three outcomes: an error for a reference that cannot be resolved, an empty optional
// for text that is no table reference, and otherwise a range. The bare name gives A1:C10 with the
// header here, while the same name inside a formula reads just the data rows A2:C10.
TEST(TableRange, TextsForTheHeadlessInterface) {
  SalesBook f;
  struct Case {
    const char* text;
    const char* want;  // the range, "none" for a text that is no table reference, or the failure
  } cases[] = {
      {"Sales", "A1:C10"},
      {"sales[Amount]", "C2:C10"},
      {"Sales[#Headers]", "A1:C1"},
      {"Sales[Nope]", "Sales has no such column (columns: Item, Price, Amount)"},
      {"Nope[Amount]", "there's no table named Nope"},
      {"Sales[#Totals]", "Sales[#Totals] names no rows of Sales here: a formula's own row, or rows it hasn't"},
      {"Sales[@Amount]", "Sales[@Amount] names no rows of Sales here: a formula's own row, or rows it hasn't"},
      {"Nope", "none"},
      {"B2", "none"},
      {"SUM(", "none"},
  };
  for (const Case& c : cases) {
    auto got = TableRange(*f.wb, c.text);
    // The outer result is tested before the optional inside it, because a failed result holds no
    // optional to look into.
    std::string text = !got ? got.error().Message() : *got ? (*got)->Range.String() : "none";
    EXPECT_EQ(text, c.want) << c.text;
    // Only the cases that found a range have a sheet to compare.
    if (got && *got) {
      EXPECT_EQ((*got)->Sheet, f.s);
    }
  }
}

TEST(TableLook, HeaderStyleAndBandsOfEveryOtherDataRow) {
  SalesBook f;
  EXPECT_TRUE(TableLook(*f.s, A("B1")).Header);
  EXPECT_FALSE(TableLook(*f.s, A("B3")).Banded);
  // The first flag turns the bands on and the second turns the header style off, the reverse of
  // how the fixture's table starts.
  ASSERT_TRUE(SetTableStyle(*f.wb, "Sales", true, false));
  std::vector<bool> banded;
  // Rows 1 to 11 take in the header, the nine data rows and the first row below the table.
  for (int row = 1; row <= 11; ++row) banded.push_back(TableLook(*f.s, A("B" + std::to_string(row))).Banded);
  // Counting starts at the first data row, which stays plain, so the bands fall on rows 3, 5, 7
  // and 9. Row 11 lies outside the table.
  EXPECT_THAT(banded, ElementsAre(false, false, true, false, true, false, true, false, true, false, false));
  EXPECT_FALSE(TableLook(*f.s, A("B1")).Header);
  // Row 3 is banded, but column D is just past the table's right edge.
  EXPECT_FALSE(TableLook(*f.s, A("D3")).Banded);
}

TEST(TableInfos, EveryTableSheetBySheet) {
  SalesBook f;
  auto other = f.wb->AddSheet("Other", 1);
  ASSERT_TRUE(other);
  ASSERT_TRUE(CreateTable(**other, "Rates", A("B2"), A("C4")));
  std::vector<TableInfo> infos = TableInfos(*f.wb);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].Name, "Sales");
  EXPECT_EQ(infos[0].Sheet, f.s);
  EXPECT_EQ(infos[1].Range, R("B2:C4"));
  EXPECT_TRUE(infos[1].Shown());
  EXPECT_FALSE(infos[1].Region);
  // The lookup ignores case: the table was created as Rates.
  EXPECT_EQ(LookupTable(*f.wb, "RATES")->Sheet, *other);
  EXPECT_FALSE(LookupTable(*f.wb, "Nope"));
  // C10 is the table's last cell and C11 the one right below it, so the pair pins down the bottom
  // edge.
  EXPECT_EQ(TableAt(*f.s, A("C10"))->Name, "Sales");
  EXPECT_FALSE(TableAt(*f.s, A("C11")));
}

}  // namespace
}  // namespace qel::sheet::tables

namespace qel::sheet::tables {
namespace {

// A notebook output "prices" at E1 with the header Item, Cost and two rows, beside the Sales table.
struct RegionBook : testing::SalesBook {
  // Regions are attached before one is added, and the region exists before the live data that
  // names it is applied. The checks are EXPECT_TRUE because a fatal gtest assertion returns from
  // its function, which a constructor does not allow.
  RegionBook() {
    AttachRegions();
    EXPECT_TRUE(AddRegion(*s, Region{.Name = "prices", .At = A("E1"), .Output = true}));
    LiveOp op{.Region = "prices", .Reset = true};
    auto cell = [](value::Value v) { return LiveCell{std::move(v), {}}; };
    // Two header cells over two rows make the region cover E1:F3.
    op.Header = LiveRow{cell({value::KindText, 0, "Item"}), cell({value::KindText, 0, "Cost"})};
    op.Rows = {LiveRow{cell({value::KindText, 0, "pen"}), cell({value::KindNumber, 2, ""})},
               LiveRow{cell({value::KindText, 0, "ink"}), cell({value::KindNumber, 3, ""})}};
    EXPECT_TRUE(ApplyLive(*wb, op));
  }
  // A derived destructor runs before its base's, so regions are detached while the fixture's
  // workbook still exists.
  ~RegionBook() { DetachRegions(); }
};

TEST(RegionTables, RegionsHoldTheirNamesAndAreasAndListBesideTables) {
  RegionBook f;
  auto refused = [&](Status st) { return st ? std::string("ok") : st.error().Message(); };
  // K1:K3 is free, so the name alone causes this refusal, and it clashes despite the different
  // case.
  EXPECT_EQ(refused(CreateTable(*f.s, "PRICES", A("K1"), A("K3"))), "prices names a notebook output or a linked file");
  // Here the name is free and the area is not: F2:G4 shares F2:F3 with the region.
  EXPECT_EQ(refused(CreateTable(*f.s, "Near", A("F2"), A("G4"))),
            "A table can't overlap another table, a region or a pivot table");
  EXPECT_EQ(refused(CreateTable(*f.s, "Apart", A("H1"), A("H3"))), "ok");

  std::vector<TableInfo> infos = TableInfos(*f.wb);
  // The three are Sales, Apart and prices. The region comes last although it starts to the left of
  // Apart.
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[2].Name, "prices");
  EXPECT_TRUE(infos[2].Region);
  EXPECT_TRUE(infos[2].Shown());
  EXPECT_EQ(infos[2].Range, R("E1:F3"));
  EXPECT_THAT(infos[2].Cols, ElementsAre("Item", "Cost"));

  auto cost = TableRange(*f.wb, "prices[Cost]");
  ASSERT_TRUE(cost && *cost);
  EXPECT_EQ((*cost)->Range, R("F2:F3"));
  EXPECT_EQ(f.eval("J1", "=SUM(prices[Cost])"), "5");

  // This region never receives live data. Its name is still found by LookupTable, but it is not
  // shown, and a reference into it is an error and not the empty answer given for unrelated text.
  ASSERT_TRUE(AddRegion(*f.s, Region{.Name = "later", .At = A("M1"), .Output = true}));
  auto empty = TableRange(*f.wb, "later[x]");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "later has no rows yet");
  EXPECT_FALSE(LookupTable(*f.wb, "later")->Shown());
}

// A region's column reads the same under its plain name and its formula name; a table, region or column that is
// not there is named in the explanation of the "#REF!" it gives.
TEST(RegionTables, BothNamesReadAColumnAndWhatIsMissingIsNamed) {
  RegionBook f;
  // Left without rows, to give the two cases that expect "shows no table yet".
  ASSERT_TRUE(AddRegion(*f.s, Region{.Name = "later", .At = A("M1"), .Output = true}));
  struct Case {
    std::string formula, value, why;
  };
  // An empty explanation goes with a formula that has a value. The others repeat the name as the
  // formula wrote it, with its nu. prefix if it had one, and for a span of columns they name the
  // end that is missing.
  const Case cases[] = {
      {"=SUM(prices[Cost])", "5", ""},
      {"=SUM(nu.prices[Cost])", "5", ""},
      {"=SUM(NU.Prices[cost])", "5", ""},
      {"=SUM(nosuch[col])", "#REF!", "No table or output called nosuch"},
      {"=SUM(prices[nosuchcol])", "#REF!", "prices has no column called nosuchcol"},
      {"=SUM(nu.prices[[Item]:[nope]])", "#REF!", "nu.prices has no column called nope"},
      {"=SUM(Sales[nosuch])", "#REF!", "Sales has no column called nosuch"},
      {"=SUM(nu.later[x])", "#REF!", "nu.later shows no table yet"},
      {"=SUM(nu.later)", "#REF!", "nu.later shows no table yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    // Each case overwrites the last one in J1, and the explanation below is read from the formula
    // entered here.
    EXPECT_EQ(f.eval("J1", c.formula), c.value);
    EXPECT_EQ(f.s->ExplainError(A("J1")), c.why);
  }
}

}  // namespace
}  // namespace qel::sheet::tables
