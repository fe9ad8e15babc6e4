// Region records: names, adding, deleting, freezing, formula names and undo.

#include <gtest/gtest.h>

#include "sheet/regions/testing_internal.h"

namespace qel::sheet {
namespace {

using testing::A;
using testing::linked;
using testing::output;
using testing::RegionsTest;

// Checks the region records from the outside: names and anchors that are refused, formulas that
// read a region, the typing guard, and undo and redo. The fixture tests add regions through the
// public calls, deliver rows as a feed would, then compare shown cells and status. Deliveries are
// not undo steps, so Undo in these tests reaches the add, freeze or delete before them. The table
// below is in rule order and includes the 64 and 65 character boundary.
TEST(RegionName, RulesInOrder) {
  struct Case {
    std::string name;
    std::string want;  // "" when valid
  };
  const Case cases[] = {
      {"", "Enter a name"},
      {std::string(65, 'a'), "A name can be at most 64 characters"},
      {std::string(64, 'a'), ""},
      {"1abc", "A name can't start with a digit"},
      {"__x", "Names starting with __ are the notebook's own"},
      {"SHEET", "$SHEET is nushell's own"},
      {"Selection", "$Selection is nushell's own"},
      {"x-y", "A name can only have letters, digits and _"},
      {"_x", ""},
      {"x_1", ""},
  };
  for (const Case& c : cases) {
    Status st = ValidName(c.name);
    if (c.want.empty()) {
      EXPECT_TRUE(st) << c.name;
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().Message(), c.want) << c.name;
    }
  }
}

// Each refusal is met with the anchor cell free, so only the name can be the cause.
TEST_F(RegionsTest, NameRefusals) {
  add(output("Sales", "B2"));
  Status st = AddRegion(*s, linked("SALES", "F2"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "There's already a region named Sales");

  ASSERT_TRUE(wb->DefineName("nu.prices", s, A("H1"), A("H2")));
  st = AddRegion(*s, linked("prices", "F2"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "nu.prices already names H1:H2");

  // A sent output takes its notebook cell's name; a linked file may not.
  CellNamed = [](const Workbook&, std::string_view n) { return n == "cell1"; };
  EXPECT_TRUE(AddRegion(*s, output("cell1", "J2")));
  // Deleting frees the name as well as J2; otherwise the next add would fail on the existing
  // region before reaching the notebook cell rule.
  ASSERT_TRUE(DeleteRegion(*s, "cell1"));
  st = AddRegion(*s, linked("cell1", "J2"));
  // CellNamed is shared by the whole process, so it is cleared before the assertion that could end
  // the test early.
  CellNamed = nullptr;
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "A notebook cell is named cell1");

  // A region's formula name is no defined name's.
  auto defined = wb->DefineName("nu.Sales", s, A("H1"), A("H1"));
  ASSERT_FALSE(defined);
  EXPECT_EQ(defined.error().Message(), "nu.Sales names a shell region");
}

TEST_F(RegionsTest, AnchorsThatAreRefused) {
  const std::string refusal = "A linked file needs an empty cell to start in";
  testing::BookFixture{wb, s}.fill({{"C3", "5"}});
  // A format alone doesn't fill a cell, so D4 remains a possible anchor.
  s->SetFormat(A("D4"), A("D4"), value::Format{value::FormatKind::Percent, 1, ""});
  add(output("t", "F1"));
  numbers("t", 3);  // F1:F4

  // The three anchors are a typed cell, a cell within the written table and another region's own
  // anchor.
  for (const Region& r : {linked("a", "C3"), linked("b", "F3"), linked("c", "F1")}) {
    Status st = AddRegion(*s, r);
    ASSERT_FALSE(st) << r.Name;
    EXPECT_EQ(st.error().Message(), refusal) << r.Name;
  }
  Region outside = linked("d", "A1");
  // Columns count from zero, so MaxCols is one past the last column.
  outside.At = Addr{formula::MaxCols, 0};
  EXPECT_FALSE(AddRegion(*s, outside));
  EXPECT_TRUE(AddRegion(*s, linked("e", "D4")));  // formatted but empty
  EXPECT_EQ(wb->UndoLabel(), "add e");
  Status sent = AddRegion(*s, output("u", "C3"));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Message(), "An output region needs an empty cell to start in") << "a sent output says so";
}

// Header and three rows want B2:B5, and the typed B4 refuses the whole table. The region then
// claims B2 alone, which shows the error, and B3 is free again.
TEST_F(RegionsTest, RefusedRegionCoversOnlyItsAnchor) {
  testing::BookFixture{wb, s}.fill({{"B4", "x"}});
  add(output("t", "B2"));
  numbers("t", 3);
  EXPECT_EQ(status("t").Why, "can't show: it would overwrite data in B4");
  ASSERT_TRUE(RegionCovering(*s, A("B2")));
  EXPECT_FALSE(RegionCovering(*s, A("B3")));
  EXPECT_EQ(shown("B2"), "#REF!");
}

TEST_F(RegionsTest, FormulaNamesBindToTheCurrentTable) {
  Sheet* other = *wb->AddSheet("Other", 1);
  add(output("t", "B2"));
  testing::BookFixture{wb, other}.fill({{"A1", "=SUM(nu.t)"}, {"A2", "=ROWS(nu.T)"}}, other);
  // Nothing written yet.
  EXPECT_EQ(shown("A1", other), "#REF!");

  numbers("t", 3);  // B2:B5, header "h"
  // The values 1, 2 and 3 add up to 6, while ROWS gives 4 because the header row belongs to the
  // table.
  EXPECT_EQ(shown("A1", other), "6");
  EXPECT_EQ(shown("A2", other), "4");
  ASSERT_EQ(RegionTable(*s, "T"), (Rect{A("B2"), A("B5")}));

  // Growing and shrinking reach the readers.
  numbers("t", 4);
  // A fourth row makes the sum 10, and the shorter delivery after it leaves just the 1, so rows
  // beyond the new end no longer count.
  EXPECT_EQ(shown("A1", other), "10");
  numbers("t", 1);
  EXPECT_EQ(shown("A1", other), "1");

  ASSERT_TRUE(DeleteRegion(*s, "t"));
  EXPECT_EQ(shown("A1", other), "#NAME?");
  EXPECT_EQ(shown("B3"), "");
}

// The only row delivered is a header, which still counts as a row, so the table is the single cell
// A1 and a formula can use it as a plain value.
TEST_F(RegionsTest, TableAtA1IsATable) {
  add(output("one", "A1"));
  testing::BookFixture{wb, s}.fill({{"C1", "=nu.one"}, {"C2", "=nu.one*2"}});
  deliver("one", {"7"}, {});
  EXPECT_EQ(RegionTable(*s, "one"), (Rect{A("A1"), A("A1")}));
  EXPECT_EQ(shown("C1"), "7");
  deliver("one", {"8"}, {});
  EXPECT_EQ(shown("C1"), "8");
  EXPECT_EQ(shown("C2"), "16");
}

TEST_F(RegionsTest, StructuredReferencesReadTheTableUnderItsPlainName) {
  Sheet* other = *wb->AddSheet("Other", 1);
  add(output("t", "B2"));
  testing::BookFixture{wb, other}.fill({{"A1", "=SUM(t[n])"},
                                        {"A2", "=COUNTA(t[[#Headers],[name]:[n]])"},
                                        {"A3", "=t[missing]"},
                                        {"A4", "=ROWS(t[#All])"}},
                                       other);
  // Before the first delivery there are no columns to look up, so even a column that will exist
  // gives #REF!.
  EXPECT_EQ(shown("A1", other), "#REF!");
  deliver("t", {"name", "n"}, {{"a", "1"}, {"b", "2"}});
  // Column n holds 1 and 2, giving 3; the headers name and n count as 2, and #All takes the header
  // plus two rows, which is 3.
  EXPECT_EQ(shown("A1", other), "3");
  EXPECT_EQ(shown("A2", other), "2");
  EXPECT_EQ(shown("A3", other), "#REF!");
  EXPECT_EQ(shown("A4", other), "3");
  // A new value of the same shape reaches the readers too.
  deliver("t", {"name", "n"}, {{"a", "1"}, {"b", "5"}});
  // The table keeps its size and only one value changes, so 1 + 5 = 6 shows that readers are
  // recalculated for values and not just for a new rectangle.
  EXPECT_EQ(shown("A1", other), "6");
}

// The refusal's wording depends on whether the region is a sent output or a linked file, and the
// cell keeps the value it had.
TEST_F(RegionsTest, TypingIntoARegionIsRefused) {
  add(output("out", "A1"));
  add(linked("file", "D1"));
  numbers("out", 2);
  numbers("file", 2);
  Status st = s->Set(A("A2"), "9");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "That cell shows a notebook cell's output: change the cell, or freeze the region to edit its values");
  st = s->Set(A("D3"), "9");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "That cell shows part of a linked file: unlink it (Data > Linked file > Unlink) to edit it");
  EXPECT_EQ(shown("D3"), "2");
}

TEST_F(RegionsTest, AddDeleteAndFreezeUndoAndRedo) {
  add(linked("t", "B2"));
  EXPECT_TRUE(status("t").Stale);
  deliver("t", {"when", "n"}, {{"2024-03-05", "1"}, {"2024-03-06", "2"}});
  // The style and the note are put on cells the feed filled, and neither counts as typing into the
  // region.
  s->SetStyle(A("C3"), A("C3"), [](Style& st) { st.Bold = true; });
  ASSERT_TRUE(s->SetNote(A("C4"), "checked"));
  const std::string date = s->ShownText(A("B3"));
  EXPECT_NE(date, shown("B3"));  // shown as a date, not as its serial number

  // Freezing keeps values, dates, styles and notes as typed cells.
  ASSERT_TRUE(FreezeRegion(*s, "t"));
  EXPECT_FALSE(HasRegions(*s));
  EXPECT_EQ(testing::in(*s, "C3"), "1");
  EXPECT_EQ(s->ShownText(A("B3")), date);
  EXPECT_TRUE(s->CellStyle(A("C3")).Bold);
  EXPECT_EQ(s->Note(A("C4")), "checked");
  // Typing works now that no region covers the cell. The Undo after it takes back only this edit,
  // so the next one reaches the freeze.
  EXPECT_TRUE(s->Set(A("C3"), "5"));
  s->Undo();

  // Undoing the freeze removes the typed cells and brings the region back, to be filled again.
  ASSERT_TRUE(s->Undo());
  ASSERT_TRUE(HasRegions(*s));
  EXPECT_EQ(testing::in(*s, "C3"), "");
  EXPECT_EQ(shown("C3"), "");
  EXPECT_TRUE(status("t").Stale);
  // The style was set in a step before the freeze, so undoing the freeze leaves it.
  EXPECT_TRUE(s->CellStyle(A("C3")).Bold);
  deliver("t", {"when", "n"}, {{"2024-03-05", "1"}, {"2024-03-06", "2"}});
  EXPECT_EQ(shown("C4"), "2");

  // Deleting clears the values at once; undo brings the region back empty and stale, redo deletes it again.
  ASSERT_TRUE(DeleteRegion(*s, "t"));
  EXPECT_EQ(shown("C4"), "");
  // Deleting clears what the feed wrote, while the note, which the user added, remains.
  EXPECT_EQ(s->Note(A("C4")), "checked");
  ASSERT_TRUE(s->Undo());
  ASSERT_TRUE(HasRegions(*s));
  EXPECT_TRUE(status("t").Stale);
  EXPECT_EQ(shown("C4"), "");
  ASSERT_TRUE(s->Redo());
  EXPECT_FALSE(HasRegions(*s));
}

TEST_F(RegionsTest, UndoingTheAddClearsTheCellsAndRedoAsksForThemAgain) {
  add(output("t", "A1"));
  numbers("t", 2);
  ASSERT_EQ(shown("A3"), "2");
  // Rows from the feed made no step, so this single Undo takes back the add itself.
  ASSERT_TRUE(s->Undo());
  EXPECT_FALSE(HasRegions(*s));
  EXPECT_EQ(shown("A1"), "");
  EXPECT_EQ(shown("A3"), "");
  ASSERT_TRUE(s->Redo());
  ASSERT_TRUE(HasRegions(*s));
  RegionStatus st = status("t");
  // Redo restores the record but not its rows: nothing shows, and the region is listed as wanting
  // data until a full delivery clears the flag.
  EXPECT_FALSE(st.Shows);
  EXPECT_TRUE(st.Stale);
  ASSERT_EQ(Wanting(*wb).size(), 1u);
  numbers("t", 2);
  EXPECT_EQ(shown("A3"), "2");
  EXPECT_TRUE(Wanting(*wb).empty());
}

TEST_F(RegionsTest, NotebookStateIsUndoneWithTheRegions) {
  wb->change(s, "make notebook", Rect{}, [&] {
    // Starting from a copy of the present state keeps whatever the step doesn't mean to change,
    // since PutRegionState replaces the whole state.
    RegionState next = s->regions();
    next.notebook = true;
    next.cells.push_back(NotebookCell{.ID = "c1", .Source = "ls"});
    next.list.push_back(output("c1", "A1"));
    PutRegionState(*s, std::move(next));
  });
  ASSERT_TRUE(s->regions().notebook);
  ASSERT_TRUE(HasRegions(*s));
  // The notebook flag, the cells and the region list are kept as one state, so one Undo takes back
  // all three.
  ASSERT_TRUE(s->Undo());
  EXPECT_FALSE(s->regions().notebook);
  EXPECT_TRUE(s->regions().cells.empty());
  EXPECT_FALSE(HasRegions(*s));
  ASSERT_TRUE(s->Redo());
  EXPECT_TRUE(s->regions().notebook);
  // Nobody called MarkStale here; redo alone made the region ask for its data.
  EXPECT_TRUE(status("c1").Stale);
}

}  // namespace
}  // namespace qel::sheet
