/*
 * Runs small changes through Propose and Apply on fixture workbooks and checks both what a
 * proposal says and what accepting it does. The Propose tests compare the listed cells, sentences
 * and flags, and that the real workbook stays as it was. The Apply tests edit, undo or delete
 * things between the two calls, to tell copying a cell from running the change again. Most changes
 * come from sets(), and describe() turns a proposed cell into one line of text to compare.
 */
#include "sheet/edit/proposal.h"

#include <gtest/gtest.h>

#include "sheet/calc/recalc.h"
#include "sheet/testing_internal.h"

namespace qel::sheet {
namespace {

using testing::A;
using testing::Cells;
using Fixture = testing::BookFixture;

// The agent's change: sets each cell on the active sheet.
ChangeFn sets(Cells cells) {
  // The cells are captured by value, because the proposal keeps the change and may run it long
  // after sets() has returned. The first put that fails ends the change.
  return [cells](Workbook& w) -> Status {
    Sheet* t = w.Sheet(w.Active());
    for (const auto& [ref, text] : cells) QEL_TRY(t->put(A(ref), text));
    return Ok();
  };
}

// Gives "Sheet1!B2 4->5"; an empty side stands for no input, so a cleared cell reads "Sheet1!B2
// 4->", and " look" follows when the format, style or note differs.
std::string describe(const Proposed& p) {
  return p.Sheet + "!" + p.At.String() + " " + p.Was + "->" + p.Now + (p.Look ? " look" : "");
}

TEST(Propose, WhatCellsWereAndWillBe) {
  struct Case {
    std::string name;
    Cells before;
    ChangeFn change;
    std::vector<std::string> cells;
    std::vector<std::string> other;
  };
  // Cells are listed in the order the proposal must sort them into, so a wrong order fails just
  // like a wrong cell.
  const std::vector<Case> cases = {
      {"new value", {{"B2", "4"}}, sets({{"B2", "5"}}), {"Sheet1!B2 4->5"}, {}},
      {"same input", {{"B2", "4"}}, sets({{"B2", "4"}}), {}, {}},
      {"cleared", {{"B2", "4"}}, sets({{"B2", ""}}), {"Sheet1!B2 4->"}, {}},
      {"sorted by row then column", {}, sets({{"C1", "1"}, {"A2", "2"}, {"A1", "3"}}),
       {"Sheet1!A1 ->3", "Sheet1!C1 ->1", "Sheet1!A2 ->2"}, {}},
      {"bold only", {{"B2", "4"}},
       [](Workbook& w) -> Status {
         // The input stays 4, so only the Look flag makes this cell show up.
         w.Sheet(0)->SetStyle(A("B2"), A("B2"), [](Style& st) { st.Bold = true; });
         return Ok();
       },
       {"Sheet1!B2 4->4 look"}, {}},
      {"note only", {{"B2", "4"}},
       [](Workbook& w) { return w.Sheet(0)->SetNote(A("B2"), "check"); }, {"Sheet1!B2 4->4 look"}, {}},
      {"spilled cells are not proposed", {}, sets({{"A1", "=SEQUENCE(3)"}}), {"Sheet1!A1 ->=SEQUENCE(3)"}, {}},
      {"sorted", {{"A1", "2"}, {"A2", "1"}, {"B1", "x"}, {"C3", "stays"}},
       [](Workbook& w) -> Status {
         // Rows 1 and 2 trade places: x leaves B1 for B2, and the empty cell comes up in its
         // stead. C3 lies outside the sorted range and must not be listed.
         w.Sheet(0)->SortRange(A("A1"), A("B2"), {{0, false}});
         return Ok();
       },
       {"Sheet1!A1 2->1", "Sheet1!B1 x->", "Sheet1!A2 1->2", "Sheet1!B2 ->x"}, {}},
      {"row inserted", {{"A1", "x"}},
       [](Workbook& w) { return w.Sheet(0)->InsertRows(0, 1); },
       {"Sheet1!A1 x->", "Sheet1!A2 ->x"}, {"inserts or deletes rows or columns on Sheet1"}},
      {"column width", {}, [](Workbook& w) -> Status {
         // A width is no cell, so the proposal has a sentence and no cells, yet is not empty.
         w.Sheet(0)->SetColWidth(0, 20);
         return Ok();
       },
       {}, {"changes columns' or rows' sizes or formats on Sheet1"}},
      {"frozen panes", {}, [](Workbook& w) -> Status {
         w.Sheet(0)->SetFrozen(1, 0);
         return Ok();
       },
       {}, {"changes the view on Sheet1"}},
      {"defined name", {}, [](Workbook& w) { return w.DefineName("Total", w.Sheet(0), A("A1"), A("A2")); }, {},
       {"changes named ranges"}},
      {"sheet added with cells",
       {},
       [](Workbook& w) -> Status {
         // The real workbook has no sheet Extra, so A1 has an empty input before. The change
         // yields both a cell and a sentence, which makes it whole.
         auto t = w.AddSheet("Extra", 1);
         if (!t) return std::unexpected(t.error());
         return (*t)->put(A("A1"), "7");
       },
       {"Extra!A1 ->7"}, {"adds, deletes, renames or moves sheets"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh workbook for each case keeps the cells and undo steps of one out of the next.
    Fixture f;
    f.fill(c.before);
    auto p = Propose(*f.wb, "agent edit", c.change);
    ASSERT_TRUE(p) << p.error().Message();
    std::vector<std::string> got;
    for (const Proposed& x : p->Cells) got.push_back(describe(x));
    EXPECT_EQ(got, c.cells);
    EXPECT_EQ(p->Other, c.other);
    EXPECT_EQ(p->Empty(), c.cells.empty() && c.other.empty());
    EXPECT_EQ(p->Whole(), !c.other.empty());
    // The real workbook is untouched.
    for (const auto& [ref, text] : c.before) EXPECT_EQ(f.input(ref), text) << ref;
    // The label is compared because the fixture may have undo steps of its own; only one named
    // "agent edit" would show that the change reached the real workbook.
    EXPECT_FALSE(f.wb->CanUndo() && f.wb->UndoLabel() == "agent edit");
  }
}

TEST(Propose, WorkbookWideAndSheetsNamed) {
  Fixture f;
  f.fill({{"A1", "x"}});
  auto p = Propose(*f.wb, "restructure", [](Workbook& w) -> Status {
    QEL_TRY(w.Sheet(0)->InsertRows(0, 1));
    w.Sheet(0)->SetColWidth(1, 30);
    return Ok();
  });
  ASSERT_TRUE(p);
  // Two sentences name Sheet1, one for the inserted row and one for the width, yet it is listed
  // once.
  EXPECT_EQ(p->Sheets, std::vector<std::string>{"Sheet1"});
  EXPECT_FALSE(p->Book);

  auto added = Propose(*f.wb, "add", [](Workbook& w) -> Status {
    QEL_TRY(w.AddSheet("New", 1));
    return Ok();
  });
  ASSERT_TRUE(added);
  EXPECT_TRUE(added->Book);
  // The new sheet exists in the private copy alone; the real workbook still has its single sheet.
  EXPECT_EQ(added->Result().Len(), 2);
  EXPECT_EQ(f.wb->Len(), 1);
}

TEST(Propose, RemoteFormula) {
  Fixture f;
  auto plain = Propose(*f.wb, "sum", sets({{"A1", "=SUM(1,2)"}}));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->Remote);
  // The remote call sits inside IF, so the flag is set only if the search goes down into
  // arguments.
  auto judged = Propose(*f.wb, "judge", sets({{"A1", "=IF(WEK.TEST(B1,\"is it red?\"),1,2)"}}));
  ASSERT_TRUE(judged);
  EXPECT_TRUE(judged->Remote);
}

TEST(Propose, FailingChangeMakesNoProposal) {
  Fixture f;
  auto p = Propose(*f.wb, "bad", [](Workbook&) -> Status { return Fail("agent gave up"); });
  // The error of the change comes out of Propose unaltered, and no half-made proposal is returned.
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "agent gave up");
}

TEST(Apply, PartialAndWhole) {
  Fixture f;
  f.fill({{"A1", "1"}, {"A2", "2"}, {"A3", "3"}});
  auto p = Propose(*f.wb, "agent: bump", sets({{"A1", "10"}, {"A2", "20"}, {"A3", "30"}}));
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Cells.size(), 3u);

  // Cells are sorted by row, so index 1 is A2, the one turned down.
  ASSERT_TRUE(p->Apply(*f.wb, [](std::size_t i) { return i != 1; }));
  EXPECT_EQ(f.input("A1"), "10");
  EXPECT_EQ(f.input("A2"), "2");
  EXPECT_EQ(f.input("A3"), "30");
  EXPECT_EQ(f.wb->UndoLabel(), "agent: bump");
  // One step: one undo takes both cells back.
  f.wb->Undo();
  EXPECT_EQ(f.input("A1"), "1");
  EXPECT_EQ(f.input("A3"), "3");

  // None accepted: nothing happens.
  std::int64_t state = f.wb->StateID();
  // Turning down every cell still succeeds, and the unchanged state id shows that no step was
  // recorded.
  ASSERT_TRUE(p->Apply(*f.wb, [](std::size_t) { return false; }));
  EXPECT_EQ(f.wb->StateID(), state);
}

TEST(Apply, CopiesFormulaAndRecalculates) {
  Fixture f;
  f.fill({{"A1", "4"}});
  auto p = Propose(*f.wb, "double", sets({{"B1", "=A1*2"}}));
  ASSERT_TRUE(p);
  // A1 changes after the proposal was made. The copy worked with 4, so a result of 10 shows that
  // the formula was copied and computed anew from the 5 in the real workbook.
  f.fill({{"A1", "5"}});
  ASSERT_TRUE(p->Apply(*f.wb));
  EXPECT_EQ(f.input("B1"), "=A1*2");
  EXPECT_EQ(f.s->Value(A("B1")).Num, 10);
}

TEST(Apply, ClearedCellsAndTwoSheets) {
  Fixture f;
  ASSERT_TRUE(f.wb->AddSheet("Data", 1));
  Sheet* data = f.wb->Lookup("Data");
  f.fill({{"B2", "old"}, {"C3", "keep"}});
  // Touches two sheets without any other kind of change, so the cells are copied one by one and
  // the change is not run again.
  auto p = Propose(*f.wb, "tidy", [](Workbook& w) -> Status {
    QEL_TRY(w.Sheet(0)->put(A("B2"), ""));
    QEL_TRY(w.Sheet(0)->put(A("D4"), "new"));
    return w.Lookup("Data")->put(A("A1"), "=Sheet1!C3");
  });
  ASSERT_TRUE(p);
  std::vector<std::string> got;
  for (const Proposed& x : p->Cells) got.push_back(describe(x));
  // Data!A1 comes last although its row is the first: the sheet's position counts before row and
  // column.
  EXPECT_EQ(got, (std::vector<std::string>{"Sheet1!B2 old->", "Sheet1!D4 ->new", "Data!A1 ->=Sheet1!C3"}));
  ASSERT_TRUE(p->Apply(*f.wb));
  // Clearing takes the cell out of the store; an empty one is not left behind.
  EXPECT_FALSE(f.s->cells().has(A("B2")));
  EXPECT_EQ(f.input("D4"), "new");
  EXPECT_EQ(data->Value(A("A1")).Str, "keep");
  // One step on the first sheet, its focus around that sheet's cells.
  const Step& st = *f.wb->hist().undo.back();
  EXPECT_EQ(st.sheet, f.s);
  EXPECT_EQ(st.focus, (Rect{A("B2"), A("D4")}));
  // One undo restores both sheets, though the step names only the first.
  f.wb->Undo();
  EXPECT_EQ(f.input("B2"), "old");
  EXPECT_EQ(f.input("A1", data), "");
}

TEST(Apply, WholeOnlyRunsChangeAgain) {
  Fixture f;
  f.fill({{"A1", "x"}, {"A2", "y"}});
  auto p = Propose(*f.wb, "insert row", [](Workbook& w) { return w.Sheet(0)->InsertRows(0, 1); });
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->Whole());
  ASSERT_FALSE(p->Cells.empty());
  // Turning down a single cell is enough for the refusal, and A1 still holding x shows that the
  // change did not run.
  auto refused = p->Apply(*f.wb, [](std::size_t i) { return i != 0; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "this change does more than set cells: it can only be accepted whole");
  EXPECT_EQ(f.input("A1"), "x");

  // The change runs on the workbook as it is now.
  f.fill({{"A3", "z"}});
  ASSERT_TRUE(p->Apply(*f.wb));
  EXPECT_EQ(f.input("A2"), "x");
  EXPECT_EQ(f.input("A4"), "z");
  EXPECT_EQ(f.wb->UndoLabel(), "insert row");
}

TEST(Apply, Refusals) {
  Fixture f;
  ASSERT_TRUE(f.wb->AddSheet("Data", 1));
  Sheet* data = f.wb->Lookup("Data");
  // The change looks the sheet up as "data", but the proposal records the sheet's own name, hence
  // "Data is gone" below.
  auto p = Propose(*f.wb, "fill data", [](Workbook& w) { return w.Lookup("data")->put(A("B2"), "1"); });
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Cells.size(), 1u);
  ASSERT_TRUE(f.wb->DeleteSheet(data));
  auto gone = p->Apply(*f.wb);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "Data is gone");

  // A cell that now lies inside an array result.
  Fixture g;
  auto q = Propose(*g.wb, "set A2", sets({{"A2", "9"}}));
  ASSERT_TRUE(q);
  // A2 was free when the proposal was made; now the result of A1 covers A1:A3, and A2 shows 2. The
  // refused 9 must leave that value standing.
  g.fill({{"A1", "=SEQUENCE(3)"}});
  auto spilled = q->Apply(*g.wb);
  ASSERT_FALSE(spilled);
  EXPECT_EQ(spilled.error().Message(), "That cell holds part of an array result: edit the formula it spills from");
  EXPECT_EQ(g.s->Value(A("A2")).Num, 2);
}

}  // namespace
}  // namespace qel::sheet
