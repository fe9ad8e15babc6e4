// Notebooks in the workbook: sheets, cells under undo, outputs and their Seqs, caps, names and region renames.

#include <gtest/gtest.h>

#include "notebook/testing_internal.h"

namespace qel::notebook {
namespace {

using testing::BookTest;

// Runs the notebook functions against the fixture's workbook wb, whose first sheet is s. The tests
// of sheets, cells and renames make a change, check the result and the undo label, then undo and
// check what came back. Outputs must outlive those undos. Exact IDs and Seqs are expected, so the
// order of calls inside a test matters; the helper here builds output regions for the name and
// rename tests.
sheet::Region output(std::string name, formula::Addr at) {
  return sheet::Region{.Name = std::move(name), .At = at, .Output = true};
}

TEST_F(BookTest, AddNotebookNamesAndUndo) {
  // Takes the plain name first, so the unnamed notebooks below have to start at Notebook 2.
  ASSERT_TRUE(wb->RenameSheet(s, "Notebook"));
  SetOutput(*wb, 1, result("1"));
  auto a = AddNotebook(*wb, "", nullptr);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)->Name(), "Notebook 2");
  EXPECT_TRUE(IsNotebook(**a));
  // s is at index 0, so this one lands at 1 and pushes Notebook 2 to index 2. That is also why
  // Notebook finds it first, although it was made later.
  auto b = AddNotebook(*wb, "", s);
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)->Name(), "Notebook 3");
  EXPECT_EQ(wb->Index(*b), 1);  // right after the sheet asked for
  EXPECT_EQ(wb->UndoLabel(), "insert notebook Notebook 3");
  EXPECT_EQ(Notebook(*wb), *b);

  ASSERT_TRUE(wb->Undo());
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(wb->Len(), 1);
  EXPECT_EQ(Notebook(*wb), nullptr);
  EXPECT_TRUE(OutputOf(*wb, 1));

  // The two undos removed the notebooks but not the rename of s, so the name is still in use.
  auto bad = AddNotebook(*wb, "Notebook", nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "There's already a sheet named Notebook");
  EXPECT_EQ(wb->Len(), 1);
}

TEST_F(BookTest, CellsAreUndoSteps) {
  MakeNotebook(*s);
  // The mark alone leaves nothing to undo.
  EXPECT_FALSE(wb->CanUndo());
  SetNotebookCells(*s, "add cell 1", {{0, Kind::Code, "x = 1"}, {0, Kind::Note, "# Title"}});
  std::vector<Cell> first = NotebookCells(*s);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].ID, 1);
  EXPECT_EQ(first[1].ID, 2);
  EXPECT_EQ(first[1].Kind, Kind::Note);
  EXPECT_EQ(wb->UndoLabel(), "add cell 1");

  // The same list makes no step.
  std::int64_t id = wb->StateID();
  // These cells already carry IDs 1 and 2, so nothing is numbered and the list equals the stored
  // one.
  SetNotebookCells(*s, "same", first);
  EXPECT_EQ(wb->StateID(), id);
  EXPECT_EQ(wb->UndoLabel(), "add cell 1");

  SetOutput(*wb, 1, result("1"));
  SetNotebookCells(*s, "delete cell 1", {first[1]});
  EXPECT_EQ(NotebookCells(*s).size(), 1u);
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(NotebookCells(*s), first);
  ASSERT_TRUE(OutputOf(*wb, 1));  // outputs are not part of the step
  EXPECT_EQ(*OutputOf(*wb, 1)->NUON, "1");

  SetReactive(*s, true);
  EXPECT_TRUE(Reactive(*s));
  EXPECT_EQ(wb->UndoLabel(), "reactive notebook");
  id = wb->StateID();
  SetReactive(*s, true);
  EXPECT_EQ(wb->StateID(), id);
  ASSERT_TRUE(wb->Undo());
  EXPECT_FALSE(Reactive(*s));
  // Undoing the flag puts back the whole region state, which must still have the same cells.
  EXPECT_EQ(NotebookCells(*s), first);
}

TEST_F(BookTest, OutputsAndCaps) {
  EXPECT_EQ(OutputCaps(*wb), (Caps{1048576, 8388608}));
  // Only one field is 0, so the defaults must not step in.
  SetOutputCaps(*wb, {0, 4096});
  EXPECT_EQ(OutputCaps(*wb), (Caps{0, 4096}));

  // Uses up Seqs 1 to 6 on cell 9. The counter is shared by all cells, so the two stores for cell
  // 5 below get 7 and 8, and cell 9 still shows 6 at the end.
  for (int i = 0; i < 6; ++i) SetOutput(*wb, 9, result("x"));
  std::int64_t before = OutputsChanged(*wb);
  Output mine = result("7");
  SetOutput(*wb, 5, mine);
  SetOutput(*wb, 5, mine);
  EXPECT_EQ(OutputOf(*wb, 5)->Seq, 8);
  EXPECT_EQ(OutputsChanged(*wb), before + 2);
  // The stored output is a copy.
  mine.Err = "changed later";
  EXPECT_EQ(OutputOf(*wb, 5)->Err, "");
  SetOutput(*wb, 5, std::nullopt);
  EXPECT_EQ(OutputOf(*wb, 5), nullptr);
  EXPECT_EQ(OutputsChanged(*wb), before + 3);
  EXPECT_EQ(Outputs(*wb)(9)->Seq, 6);
  // Storing outputs for cells 5 and 9 didn't move the ID counter, so the first ID is still 1.
  EXPECT_EQ(NewCellID(*wb), 1);
  EXPECT_EQ(NewCellID(*wb), 2);
}

TEST_F(BookTest, FreeNames) {
  MakeNotebook(*s);
  SetNotebookCells(*s, "cells", {{0, Kind::Code, "cell1 = 1"}, {0, Kind::Note, "cell2 = 2"}});
  auto data = wb->AddSheet("Data", 1);
  ASSERT_TRUE(data);
  ASSERT_TRUE(sheet::AddRegion(**data, output("total", {0, 0})));
  // The defined name nu.sum is what makes the base sum unavailable, hence sum_2 below.
  ASSERT_TRUE(wb->DefineName("nu.sum", *data, {5, 5}, {5, 6}));
  EXPECT_TRUE(cellNamed(*wb, "CELL1"));
  EXPECT_FALSE(cellNamed(*wb, "cell2"));  // a note names nothing

  struct Case {
    std::string base, want;
  };
  // The empty base and 2x both end at cell2: cell1 is a code cell's name, while the cell2 in the
  // note doesn't count.
  const Case cases[] = {
      {"total", "total_2"}, {"", "cell2"}, {"2x", "cell2"}, {"sum", "sum_2"}, {"fresh", "fresh"}, {"TOTAL", "TOTAL_2"},
  };
  for (const Case& c : cases) EXPECT_EQ(FreeCellName(*wb, c.base), c.want) << c.base;

  // A base too long to take a suffix falls back on the numbered names.
  std::string longName(64, 'a');
  ASSERT_TRUE(sheet::AddRegion(**data, output(longName, {3, 0})));
  EXPECT_EQ(FreeCellName(*wb, longName), "cell2");
  // 62 characters plus _2 make 64, which still passes; the 64 above would become 66.
  std::string near(62, 'b');
  ASSERT_TRUE(sheet::AddRegion(**data, output(near, {4, 0})));
  EXPECT_EQ(FreeCellName(*wb, near), near + "_2");
}

TEST_F(BookTest, RenameRegion) {
  ASSERT_TRUE(sheet::AddRegion(*s, output("sales", {1, 1})));
  ASSERT_TRUE(sheet::AddRegion(*s, output("costs", {5, 1})));
  // Gives sales a status record and leaves costs without one.
  ASSERT_TRUE(sheet::ApplyLive(*wb, sheet::LiveOp{.Region = "sales", .Reset = true}));

  ASSERT_TRUE(RenameRegion(*wb, "sales", "SALES"));
  EXPECT_EQ(wb->UndoLabel(), "rename sales");
  ASSERT_TRUE(sheet::LookupRegion(*wb, "sales"));
  EXPECT_EQ(sheet::LookupRegion(*wb, "sales")->Region.Name, "SALES");
  // SALES is listed because the rename marked it stale, costs because it was never written.
  EXPECT_EQ(StaleOutputs(*wb), (std::vector<std::string>{"SALES", "costs"}));

  Status st = RenameRegion(*wb, "SALES", "Costs");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "There's already a region named costs");
  st = RenameRegion(*wb, "nothing", "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "There's no region by that name");

  // The two refused renames made no step, so one undo reaches the change of case.
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(sheet::LookupRegion(*wb, "sales")->Region.Name, "sales");
}

}  // namespace
}  // namespace qel::notebook
