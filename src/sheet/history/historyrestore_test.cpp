/*
 * Exercises writing steps back: most tests edit a one-sheet workbook, undo, redo or roll back a
 * trial, and compare inputs, values and state ids. Two others skip the history stacks and call
 * restore or join on a Step filled by hand, to look at the inverse or the merged pre-images
 * directly. The helpers of the fixture go through Set, and each call files a step of its own, so
 * the state ids in the tests count edits. Inside change, the tests write with put instead, which
 * records into the step already open.
 */
#include <functional>

#include <gtest/gtest.h>

#include "sheet/formulaops.h"
#include "sheet/workbook.h"

namespace qel::sheet {
namespace {

// The parse result is dereferenced unchecked, so pass only well-formed literals.
Addr A(std::string_view s) { return *ParseAddr(s); }
Rect R(std::string_view s) { return *ParseRange(s); }

class RestoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<Workbook> wb = NewBook();
  // Must stay declared after wb: members are initialised in declaration order and this one reads
  // it.
  Sheet* s = wb->Sheet(0);

  void set(std::string_view a, std::string_view text, Sheet* on = nullptr) {
    ASSERT_TRUE((on ? on : s)->Set(A(a), text));
  }
  // Tells a missing cell from a stored cell with an empty input, which undo has to keep apart.
  std::string input(std::string_view a, Sheet* on = nullptr) {
    auto c = (on ? on : s)->Cell(A(a));
    return c ? c->Input : "<none>";
  }
  void checkIndexes() { EXPECT_EQ(wb->checkIndexes(), ""); }
};

TEST_F(RestoreTest, UndoRedoOfCellEdits) {
  set("A1", "1");
  set("A1", "=B1+2");
  set("B1", "hello");
  // One id for each step: writing A1 twice does not merge the two edits.
  ASSERT_EQ(wb->StateID(), 3);

  auto c = wb->Undo();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Label, "edit B1");
  EXPECT_EQ(c->Focus, R("B1"));
  EXPECT_EQ(c->Sheet, s);
  EXPECT_FALSE(c->Tabs);
  EXPECT_EQ(input("B1"), "<none>");  // the cell was empty before the step
  EXPECT_EQ(wb->StateID(), 2);
  EXPECT_TRUE(wb->CanRedo());

  ASSERT_TRUE(s->Undo());
  EXPECT_EQ(input("A1"), "1");
  EXPECT_EQ(wb->StateID(), 1);
  checkIndexes();

  // Redo reports the change of the step it puts back, just as undo did, so the label is that of
  // the second edit of A1.
  c = wb->Redo();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Label, "edit A1");
  EXPECT_EQ(input("A1"), "=B1+2");
  EXPECT_EQ(wb->StateID(), 2);  // the very id the state had before the undo
  ASSERT_TRUE(s->Redo());
  EXPECT_EQ(input("B1"), "hello");
  EXPECT_EQ(wb->StateID(), 3);
  EXPECT_FALSE(wb->Redo());
  checkIndexes();

  // Down to the bottom and one more: nothing to undo.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(wb->Undo());
  EXPECT_EQ(wb->StateID(), 0);
  EXPECT_FALSE(wb->Undo());
  EXPECT_EQ(s->Len(), 0);

  // A new edit drops the redo steps.
  set("C1", "x");
  EXPECT_FALSE(wb->CanRedo());
}

TEST_F(RestoreTest, RecalculatesFromWhatItTouched) {
  set("A1", "1");
  set("B1", "=A1*2");
  set("C1", "=SUM(A1:B1)");
  set("A1", "5");
  // A1 = 5 makes B1 = 10, and 5 + 10 = 15. The undo writes only A1 back; B1 = 2 and C1 = 3 follow
  // because restore lists A1 as touched and recalcSwapped starts from that list.
  ASSERT_EQ(s->Value(A("C1")).Num, 15);
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(s->Value(A("B1")).Num, 2);
  EXPECT_EQ(s->Value(A("C1")).Num, 3);
  ASSERT_TRUE(wb->Redo());
  EXPECT_EQ(s->Value(A("C1")).Num, 15);
}

TEST_F(RestoreTest, UndoOfDecimalModeRecalculatesEveryFormula) {
  set("A1", "=1+1");
  wb->SetDecimal(true);
  // A value no cell the undo touches leads to: only a full recalculation puts it right.
  s->cells().richAt(A("A1"))->Value.Num = 99;
  // restoreSheetParts sees that the decimal setting differs and marks the workbook structural,
  // which is what makes recalcSwapped go beyond the touched cells.
  ASSERT_TRUE(wb->Undo());
  EXPECT_FALSE(wb->Decimal());
  EXPECT_EQ(s->Value(A("A1")).Num, 2);
}

TEST_F(RestoreTest, RefusedWhileAStepIsOpen) {
  set("A1", "1");
  ASSERT_TRUE(wb->Undo());
  // With a step open, swap returns before it takes anything off either stack. The step here
  // changes nothing, so it is not filed either and the redo step from the undo above survives.
  wb->change(s, "macro", R("A1"), [&] {
    EXPECT_FALSE(wb->Undo());
    EXPECT_FALSE(wb->Redo());
    EXPECT_FALSE(wb->Discard());
  });
  EXPECT_TRUE(wb->CanRedo());
  EXPECT_EQ(input("A1"), "<none>");
}

TEST_F(RestoreTest, UndoOfADeletedSheet) {
  Sheet* data = *wb->AddSheet("Data", 1);
  ASSERT_TRUE(wb->AddSheet("Last", 2));
  set("B2", "42", data);
  set("C3", "=B2*2", data);
  set("A1", "=Data!B2+1");
  // Hidden before the delete, so that the undo has to bring the flag back from the sheet list and
  // not fall back to a visible tab.
  ASSERT_TRUE(wb->HideSheet(data));
  ASSERT_TRUE(wb->DeleteSheet(data));
  ASSERT_EQ(wb->Len(), 2);
  EXPECT_FALSE(data->Live());

  auto c = wb->Undo();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Label, "delete sheet Data");
  EXPECT_TRUE(c->Tabs);
  ASSERT_EQ(wb->Len(), 3);
  // The very object returns to its old place in the order, so a Sheet pointer held across the
  // delete works again.
  EXPECT_EQ(wb->Sheet(1), data);
  EXPECT_EQ(wb->Lookup("DATA"), data);
  EXPECT_TRUE(data->Live());
  EXPECT_TRUE(data->Hidden());
  EXPECT_EQ(input("B2", data), "42");
  EXPECT_EQ(input("C3", data), "=B2*2");
  EXPECT_EQ(data->Value(A("C3")).Num, 84);
  // 42 + 1: the formula on the other sheet is recalculated once the name it refers to resolves
  // again.
  EXPECT_EQ(s->Value(A("A1")).Num, 43);
  checkIndexes();

  ASSERT_TRUE(wb->Redo());
  EXPECT_EQ(wb->Len(), 2);
  EXPECT_EQ(wb->Lookup("Data"), nullptr);
  checkIndexes();
}

TEST_F(RestoreTest, UndoOfARenameRewritesFormulasBack) {
  // An empty name lets the workbook choose one, here Sheet2.
  Sheet* two = *wb->AddSheet("", 1);
  set("A1", "5", two);
  set("A1", "=Sheet2!A1+1");
  ASSERT_TRUE(wb->RenameSheet(two, "Data"));
  ASSERT_EQ(input("A1"), "=Data!A1+1");
  // Two things go back together: the name, through setSheets, which also rebuilds the lookup by
  // name, and the formula text, through the pre-image of A1.
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(two->Name(), "Sheet2");
  EXPECT_EQ(wb->Lookup("Sheet2"), two);
  EXPECT_EQ(wb->Lookup("Data"), nullptr);
  EXPECT_EQ(input("A1"), "=Sheet2!A1+1");
  checkIndexes();
}

TEST_F(RestoreTest, ColumnWidths) {
  s->SetColWidth(1, 20);
  // Keeps the next width change from joining this one, so that the two undos below go from 30 to
  // 20 and then to the default.
  s->Seal();
  s->SetColWidth(1, 30);
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(s->ColWidth(1), 20);
  ASSERT_TRUE(wb->Undo());
  EXPECT_FALSE(s->Widths().contains(1));  // a saved 0 is the default width

  // A width change after an undo or a redo is a step of its own, not joined to the restored one.
  ASSERT_TRUE(wb->Redo());
  s->SetColWidth(1, 25);
  // The step redone just above and the one for 25. swap clears mergeWidths; otherwise the new
  // width could go into the restored step.
  EXPECT_EQ(wb->hist().undo.size(), 2u);

  // A saved width of 10 is the default too: the entry goes.
  Step st;
  st.widths[ColKey{s, 1}] = 10;
  auto [inv, cells] = wb->restore(st);
  EXPECT_FALSE(s->Widths().contains(1));
  // The inverse reads the width in force before the step's own is written over it.
  EXPECT_EQ(inv->widths.at(ColKey{s, 1}), 25);
  // Widths add nothing to the list of cells to recalculate.
  EXPECT_TRUE(cells.empty());
}

TEST_F(RestoreTest, RestoreOfTheWorkbookParts) {
  Step st;
  st.settings = Settings{true, nullptr};
  st.macros = std::vector<Macro>{{"m", "", "print(1)", 1}};
  st.heights.emplace();
  (*st.heights)[RowKey{s, 4}] = 80;
  st.charts[s] = {Chart{.Data = R("A1:B5"), .Title = "sales"}};
  auto [inv, cells] = wb->restore(st);

  // Exact-decimal arithmetic switched: every formula is recalculated.
  EXPECT_TRUE(wb->structural());
  EXPECT_TRUE(wb->settings().decimal);
  EXPECT_FALSE(inv->settings->decimal);
  EXPECT_EQ(wb->macros().size(), 1u);
  EXPECT_TRUE(inv->macros->empty());
  EXPECT_EQ(s->heights()->at(4), 50);  // at most 50 lines
  // Zero stands for a row with no height of its own; writing it back removes the entry, as the
  // last check of this test shows.
  EXPECT_EQ(inv->heights->at(RowKey{s, 4}), 0);
  EXPECT_TRUE(inv->charts.at(s).empty());

  // The inverse brings everything back.
  wb->recalcSwapped(cells);
  // The recalculation uses up the structural mark, so it has to run before the flag can be tested
  // again.
  EXPECT_FALSE(wb->structural());
  wb->restore(*inv);
  EXPECT_FALSE(wb->settings().decimal);
  EXPECT_TRUE(wb->macros().empty());
  EXPECT_FALSE(s->heights()->contains(4));
}

TEST_F(RestoreTest, TrialsInsideAStep) {
  set("A1", "1");
  set("B1", "2");
  set("D1", "=A1*2");
  struct Case {
    const char* name;
    bool fail;
    bool reject;
    bool kept;
    const char* a1;  // after the trial, inside the step
    const char* c1;
  };
  const Case cases[] = {
      {"rejected", false, true, false, "10", "<none>"},
      {"kept", false, false, true, "30", "x"},
      {"failing run keeps its changes", true, true, true, "30", "x"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The id the outer step must get. A trial inside it takes none, whether it is kept or rolled
    // back.
    std::int64_t next = wb->hist().lastID + 1;
    bool asked = false;
    wb->change(s, "macro run", R("A1"), [&] {
      // Written by the outer step before the trial, so a rejected trial must stop at 10 and not go
      // back to the 1 from before the step.
      ASSERT_TRUE(s->put(A("A1"), "10"));
      auto r = wb->Try(
          [&]() -> Status {
            QEL_TRY(s->put(A("A1"), "30"));
            QEL_TRY(s->put(A("C1"), "x"));
            if (tc.fail) return Fail("stop");
            return Ok();
          },
          [&] {
            asked = true;
            // Try calls Settle before it asks, so D1 already shows 30 * 2.
            EXPECT_EQ(s->Value(A("D1")).Num, 60);  // the trial's writes are recalculated before the test
            return tc.reject;
          });
      EXPECT_EQ(r.has_value(), !tc.fail);
      if (r) {
        EXPECT_EQ(*r, tc.kept);
      }
      // A failing run returns its error without asking reject, but its writes are still joined
      // into the outer step, and the undo below covers them.
      EXPECT_EQ(asked, !tc.fail);
      EXPECT_EQ(input("A1"), tc.a1);
      EXPECT_EQ(input("C1"), tc.c1);
      EXPECT_EQ(wb->hist().open->label, "macro run");
    });
    EXPECT_EQ(wb->StateID(), next);
    EXPECT_EQ(wb->UndoLabel(), "macro run");

    // Undoing the outer step returns to the state before it, whatever the trial did.
    ASSERT_TRUE(wb->Undo());
    EXPECT_EQ(input("A1"), "1");
    EXPECT_EQ(input("B1"), "2");
    EXPECT_EQ(input("C1"), "<none>");
    EXPECT_EQ(s->Value(A("D1")).Num, 2);
    checkIndexes();
  }
}

TEST_F(RestoreTest, TrialThatClosesTheStepAroundIt) {
  wb->change(s, "macro run", R("A1"), [&] {
    auto r = wb->Try(
        [&]() -> Status {
          QEL_TRY(s->put(A("A1"), "1"));
          // Closes the step Try opened for the trial. The depth drops to zero, so Try has nothing
          // to roll back into and returns true without asking reject, which would have said yes.
          wb->EndStep();
          return Ok();
        },
        [] { return true; });
    EXPECT_TRUE(r && *r);
  });
  EXPECT_FALSE(wb->hist().open);
  EXPECT_EQ(input("A1"), "1");
  EXPECT_TRUE(wb->Undo());
  EXPECT_EQ(input("A1"), "<none>");
}

TEST_F(RestoreTest, TrialsOutsideAStep) {
  set("A1", "1");
  auto write = [&]() -> Status { return s->Set(A("A1"), "2"); };

  bool asked = false;
  auto r = wb->Try(write, [&] { return asked = true; });
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_TRUE(asked);
  EXPECT_EQ(input("A1"), "1");
  EXPECT_EQ(wb->StateID(), 1);
  // Discard is an undo that then pops the redo step it has just pushed.
  EXPECT_FALSE(wb->CanRedo());  // rolled back for good

  r = wb->Try(write, [] { return false; });
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(input("A1"), "2");
  EXPECT_EQ(wb->UndoLabel(), "edit A1");

  // No step filed: reject is not asked, and nothing is taken back.
  asked = false;
  // Try compares StateID before and after run; equal ids mean there is no step to discard, and
  // discarding anyway would take back the earlier edit of A1.
  r = wb->Try([] { return Ok(); }, [&] { return asked = true; });
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_FALSE(asked);
  EXPECT_EQ(input("A1"), "2");

  // A failing run is not rolled back.
  r = wb->Try(
      [&]() -> Status {
        QEL_TRY(s->Set(A("B1"), "3"));
        return Fail("stop");
      },
      [&] { return asked = true; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "stop");
  EXPECT_FALSE(asked);
  EXPECT_EQ(input("B1"), "3");
}

TEST_F(RestoreTest, Discard) {
  // With an empty history swap returns nothing, and Discard must stop there, before it pops from
  // an empty redo list.
  EXPECT_FALSE(wb->Discard());
  set("A1", "1");
  set("A1", "2");
  EXPECT_TRUE(wb->Discard());
  EXPECT_EQ(input("A1"), "1");
  EXPECT_FALSE(wb->CanRedo());
  EXPECT_EQ(wb->StateID(), 1);
}

TEST_F(RestoreTest, JoinKeepsTheOlderPreImages) {
  set("A1", "old");
  Step p;
  // keep records the cell as it stands now, so it has to come before the write that follows.
  p.keep(*s, A("A1"));
  p.widths[ColKey{s, 0}] = 12;
  set("A1", "newer");
  Step q;
  q.keep(*s, A("A1"));
  q.keep(*s, A("B1"));  // empty: a blank marker
  q.widths[ColKey{s, 0}] = 14;
  q.widths[ColKey{s, 1}] = 16;
  q.settings = Settings{};
  // p is the older step, so on a clash its value wins: column 0 stays 12 and the 14 is dropped,
  // while column 1, unknown to p, takes 16.
  p.join(q);

  std::vector<std::pair<Addr, std::string>> kept;
  p.cells.at(s).each([&](Addr a, const Cell* c) { kept.emplace_back(a, c ? c->Input : "<blank>"); });
  EXPECT_EQ(kept, (std::vector<std::pair<Addr, std::string>>{{A("A1"), "old"}, {A("B1"), "<blank>"}}));
  EXPECT_EQ(p.widths.at(ColKey{s, 0}), 12);
  EXPECT_EQ(p.widths.at(ColKey{s, 1}), 16);
  EXPECT_TRUE(p.settings);
}

// Every stored cell with what restoring must give back exactly: input, value, note and look.
std::vector<std::string> snapshot(const Sheet& s) {
  std::vector<std::string> out;
  s.cells().all([&](Addr a, const Cell& c) {
    out.push_back(a.String() + "|" + c.Input + "|" + c.Value.String() + "|" + c.Note + "|" +
                  (c.Style.Bold ? "b" : "") + std::to_string(int(c.Format.Kind)));
    return true;
  });
  return out;
}

// A shift of more cells than an image lists is kept in bulk; undo and redo must give back the very sheets, and
// the step must hold and cost what keeping each cell alone would.
TEST_F(RestoreTest, BulkKeptShiftsRestoreExactly) {
  for (std::int64_t r = 1000; r < 1060; ++r) {
    ASSERT_TRUE(s->Set(Addr{0, r}, std::to_string(r)));
    // Every third row holds a formula that reads the row below, such as B1002 =A1003*2, so a shift
    // also has to rewrite references.
    ASSERT_TRUE(s->Set(Addr{1, r}, r % 3 ? "text" : "=A" + std::to_string(r + 1) + "*2"));
    if (r % 7 == 0) {
      ASSERT_TRUE(s->Set(Addr{3, r}, "12.50"));
    }
  }
  s->SetStyle(Addr{1, 1010}, Addr{1, 1020}, [](Style& st) { st.Bold = true; });

  // All columns from row 1005 to the bottom, the stretch that moves when rows are inserted at
  // 1005.
  const Rect moving{{0, 1005}, {formula::MaxCols - 1, formula::MaxRows - 1}};
  Step bulk, one;
  ASSERT_TRUE(bulk.keepRect(*s, moving));
  // The callback returns true to go on to the next key, so each stored cell is kept one by one for
  // the comparison.
  s->cells().anyKeysIn(moving.From, moving.To, [&](Addr a) {
    one.keep(*s, a);
    return true;
  });
  EXPECT_EQ(bulk.cellBytes, one.cellBytes);
  std::vector<std::string> kept[2];
  for (int i = 0; i < 2; ++i)
    (i ? one : bulk).cells.at(s).each([&](Addr a, const Cell* c) {
      kept[i].push_back(a.String() + (c ? c->Input + (c->Style.Bold ? "b" : "") : "-"));
    });
  EXPECT_EQ(kept[0], kept[1]);

  // A short stretch stays with the caller, who keeps it in its own order.
  Step small;
  // Four rows by two columns are only eight cells; the refusal must leave the step untouched, or
  // the caller would keep them twice.
  EXPECT_FALSE(small.keepRect(*s, Rect{{0, 1000}, {1, 1003}}));
  EXPECT_TRUE(small.cells.empty());

  const std::vector<std::string> before = snapshot(*s);
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"insert rows above", [&] { ASSERT_TRUE(s->InsertRows(1003, 2)); }},
      {"insert rows inside", [&] { ASSERT_TRUE(s->InsertRows(1030, 5)); }},
      {"delete rows", [&] { s->DeleteRows(1010, 4); }},
      {"insert a column", [&] { ASSERT_TRUE(s->InsertCols(1, 1)); }},
      {"delete a column", [&] { s->DeleteCols(0, 1); }},
  };
  // Each case ends undone, so the next one starts from the same sheet and before holds for them
  // all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
    const std::vector<std::string> after = snapshot(*s);
    // Guards against a shift that changes nothing, which would let the comparisons below pass
    // without testing anything.
    ASSERT_NE(after, before);
    ASSERT_TRUE(wb->Undo());
    EXPECT_EQ(snapshot(*s), before);
    checkIndexes();
    ASSERT_TRUE(wb->Redo());
    EXPECT_EQ(snapshot(*s), after);
    // This undo runs on the inverse that the redo built, not on the step first recorded, so it
    // checks that inverses stay exact when chained.
    ASSERT_TRUE(wb->Undo());
    EXPECT_EQ(snapshot(*s), before);
  }
}

}  // namespace
}  // namespace qel::sheet
