/*
 * Checks which rectangles refuseEdit turns down and the sentence it leaves in the note, then which
 * cells the commands' edit targets cover. One fixture holds a spilled array, the other a pivot, an
 * output region and linked files. Refusals are tested by direct calls and also through commands
 * and keys, where the check has to stop the edit before anything changes or opens.
 */
#include <gtest/gtest.h>

#include "sheet/pivot/pivot.h"
#include "sheet/regions/regions.h"
#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

// Dereferences the parse result unchecked, so pass valid ranges; a single address such as A2 works
// too.
Rect R(std::string_view s) { return *formula::ParseRange(s); }

// A1 spills =SEQUENCE(3) into A1:A3.
struct spilled : fixture {
  spilled() : fixture(0, 0, 1) { EXPECT_TRUE(wb->Sheet(0)->Set({0, 0}, "=SEQUENCE(3)")); }
};

TEST(Refuse, SpillMembersNameTheirAnchor) {
  struct row {
    std::string rect;
    bool keepsSpills;
    std::string note;  // empty: allowed
  };
  // A3:B9 meets the array in A3 and is refused, but A1:A3 holds the anchor and may change the
  // array as a whole. With keepsSpills, refuseEdit returns before it looks at spills, so A2
  // passes.
  std::vector<row> rows = {
      {"A2", false, "A2 shows part of the array A1 spills: edit the formula in A1"},
      {"A3:B9", false, "A3 shows part of the array A1 spills: edit the formula in A1"},
      {"A1:A3", false, ""},
      {"A1", false, ""},
      {"A2", true, ""},
      {"B1:C9", false, ""},
  };
  for (const row& r : rows) {
    spilled f;
    // A marker that must still stand after an allowed edit.
    f.m->note = "earlier";
    bool refused = f.m->refuseEdit(R(r.rect), r.keepsSpills);
    EXPECT_EQ(refused, !r.note.empty()) << r.rect;
    EXPECT_EQ(f.m->note, r.note.empty() ? "earlier" : r.note) << r.rect;
  }
}

TEST(Refuse, CommandsWithEditsAreStoppedBeforeTheyRun) {
  spilled f;
  f.m->gotoText("A2:A3");
  f.m->runCommand("clear");
  EXPECT_EQ(f.m->note, "A2 shows part of the array A1 spills: edit the formula in A1");
  // Addresses are column then row, so {0, 2} is A3; its 3 shows that clear did not run.
  EXPECT_EQ(f.wb->Sheet(0)->Value({0, 2}).Num, 3);
  f.m->gotoText("A1:A3");
  f.m->runCommand("clear");
  EXPECT_FALSE(f.wb->Sheet(0)->Filled({0, 0})) << "a rectangle holding the anchor may be changed";
}

TEST(Targets, Rectangles) {
  struct row {
    std::string sel;
    std::function<Rect(Model&)> target;
    std::string want;
  };
  // Row targets ignore the selected columns and run to the sheet's last cell; column targets do
  // the same with rows. Below B3:C5 starts at row 6, but below row 1048576 there is none, so the
  // start is held at the last row, and likewise at column XFD.
  std::vector<row> rows = {
      {"B3", cellTarget, "B3:B3"},
      {"B3:C5", rowsTarget, "A3:XFD1048576"},
      {"B3:C5", rowsBelowTarget, "A6:XFD1048576"},
      {"B1048570:C1048576", rowsBelowTarget, "A1048576:XFD1048576"},
      {"B3:C5", colsTarget, "B1:XFD1048576"},
      {"B3:C5", colsRightTarget, "D1:XFD1048576"},
      {"XFA3:XFD5", colsRightTarget, "XFD1:XFD1048576"},
      {"B3:C5", [](Model& m) { return pasteTarget(m, m.copied); }, "B3:C5"},
  };
  for (const row& r : rows) {
    fixture f(0, 0, 1);
    f.m->gotoText(r.sel);
    EXPECT_EQ(r.target(*f.m), R(r.want)) << r.sel << " → " << r.want;
  }
  fixture f(0, 0, 1);
  f.m->gotoText("B3:C5");
  // Unlike rowsTarget and colsTarget, these stop where the selection ends. The flag says whether
  // particular cells are meant, so noCells answers false.
  EXPECT_EQ(selectedRowsTarget(*f.m), (std::pair{R("A3:XFD5"), true}));
  EXPECT_EQ(selectedColsTarget(*f.m), (std::pair{R("B1:C1048576"), true}));
  EXPECT_FALSE(noCells(*f.m).second);
}

TEST(Targets, PasteWidensToTheCopiedBlockAndStopsAtTheEdge) {
  using extent = std::optional<std::pair<std::int64_t, std::int64_t>>;
  struct row {
    std::string sel;
    extent copied;
    std::string want;
  };
  // The copied size is columns, then rows. From B2, a block of {3, 2} ends at column 2 + 3 - 1 = 4
  // and row 2 + 2 - 1 = 3, so D3. The larger of block and selection wins on each axis: B2:B9
  // widens to D but keeps row 9.
  std::vector<row> rows = {
      {"B2", std::nullopt, "B2:B2"},
      {"B2", extent{{3, 2}}, "B2:D3"},
      {"B2:F9", extent{{3, 2}}, "B2:F9"},
      {"B2:B9", extent{{3, 2}}, "B2:D9"},
      {"XFD1048576", extent{{3, 2}}, "XFD1048576:XFD1048576"},
  };
  for (const row& r : rows) EXPECT_EQ(pasteInto(R(r.sel), r.copied), R(r.want)) << r.sel;
}

// A pivot over A1:B3 of the first sheet on a sheet of its own (shown), and on the first sheet an output region
// "out" at D2 and a linked file's region "log" at F1; a linked source's "orders" at H1 of a third sheet.
struct derived : fixture {
  // As a member it is built before the constructor body, so pivots are attached when CreatePivot
  // runs, and it detaches them before the fixture base goes.
  struct attached {
    attached() { sheet::AttachPivots(); }
    ~attached() { sheet::DetachPivots(); }
  } a;
  sheet::Sheet* data = nullptr;
  sheet::Sheet* pv = nullptr;
  sheet::Sheet* src = nullptr;
  derived() : fixture(0, 0, 1) {
    data = wb->Sheet(0);
    for (auto [ref, text] :
         {std::pair{"A1", "Item"}, {"B1", "Amount"}, {"A2", "pen"}, {"B2", "4"}, {"A3", "ink"}, {"B3", "6"}})
      EXPECT_TRUE(data->Set(*formula::ParseAddr(ref), text));
    sheet::Pivot p;
    p.Rows = {{0, false, 0}};
    p.Values = {{1, sheet::Summarize::Sum, sheet::ShowAs::Plain, ""}};
    auto made = sheet::CreatePivot(*wb, *data, {0, 0}, {1, 2}, "P", p);
    EXPECT_TRUE(made);
    pv = made ? *made : nullptr;
    EXPECT_TRUE(sheet::AddRegion(*data, sheet::Region{.Name = "out", .At = {3, 1}, .Output = true}));
    sheet::Region linked{.Name = "log", .At = {5, 0}};
    linked.File.Path = "/var/log/app.csv";
    EXPECT_TRUE(sheet::AddRegion(*data, linked));
    sheet::Region paged{.Name = "orders", .At = {7, 0}};
    paged.File.Path = "/data/orders.parquet";
    // refuseEdit asks Linked() first, so this region gets the read-only sentence just because
    // Linked() is false for it, although it has a path.
    paged.File.Paged = true;
    auto added = wb->AddSheet("Orders", 2);
    EXPECT_TRUE(added);
    src = added ? *added : nullptr;
    if (src) {
      EXPECT_TRUE(sheet::AddRegion(*src, paged));
    }
  }
};

constexpr const char* kPivot = "Pivot table results can't be edited: change the pivot with Data > Edit pivot table";
constexpr const char* kLinked =
    "That cell shows part of a linked file: unlink it (Data > Linked file > Unlink) to edit it";

TEST(Refuse, PivotResultsAndRegionsSayWhereTheChangeBelongs) {
  struct row {
    int on;  // 0 the data, 1 the pivot, 2 the linked source's sheet
    std::string rect;
    bool keepsSpills;
    std::string note;  // empty: allowed
  };
  // A region is refused even when the rectangle holds its first cell, as C1:E5 does with D2, which
  // differs from an array. keepsSpills lets D2 through but not the pivot's B3, because the pivot
  // is checked before that flag.
  std::vector<row> rows = {
      {1, "A1", false, kPivot},
      {1, "B3", true, kPivot},  // a pivot's results are never the edit's, not even an insert's
      {1, "D1:F9", false, ""},
      {0, "D2", false, "D2 shows out, a notebook cell's output: change the cell, or freeze the region"},
      {0, "C1:E5", false, "D2 shows out, a notebook cell's output: change the cell, or freeze the region"},
      {0, "D2", true, ""},
      {0, "F1", false, kLinked},
      {2, "H1", false, "A linked source is read-only: its rows are the file's"},
      {0, "A1:B3", false, ""},
  };
  for (const row& r : rows) {
    derived f;
    ASSERT_NE(f.pv, nullptr);
    ASSERT_TRUE(f.pv->InPivot({0, 0})) << "the pivot's output starts at A1";
    ASSERT_NE(f.src, nullptr);
    // refuseEdit judges the shown sheet, so this has to come first.
    f.m->showSheet(r.on == 1 ? f.pv : r.on == 2 ? f.src : f.data);
    f.m->note = "earlier";
    EXPECT_EQ(f.m->refuseEdit(R(r.rect), r.keepsSpills), !r.note.empty()) << r.rect;
    EXPECT_EQ(f.m->note, r.note.empty() ? "earlier" : r.note) << r.rect;
  }
}

TEST(Refuse, NoEditorOpensOnACellThatIsRefused) {
  // The note editor and the checkbox ask before they open: what would be typed into them could not be kept.
  for (std::string id : {"note.edit", "insert.checkbox", "edit"}) {
    derived f;
    f.m->showSheet(f.pv);
    f.m->cur = {0, 1};
    f.m->runCommand(id);
    EXPECT_EQ(f.m->note, kPivot) << id;
    EXPECT_EQ(f.m->prompt, nullptr) << id;
    // The edit command starts an entry rather than a prompt, so the mode has to be checked as
    // well.
    EXPECT_EQ(f.m->mode_, ModeReady) << id;
  }
  derived f;
  f.m->gotoText("D2");
  f.m->runCommand("note.edit");
  EXPECT_EQ(f.m->note, "D2 shows out, a notebook cell's output: change the cell, or freeze the region");
  EXPECT_EQ(f.m->prompt, nullptr);
  f.m->gotoText("F1");
  // A typed character names no command, yet it must meet the same refusal.
  f.keys({"x"});
  EXPECT_EQ(f.m->note, kLinked);
  EXPECT_NE(f.m->mode_, ModeEnter) << "typing into a linked file's cell starts no entry";
}

}  // namespace
}  // namespace qel::ui
