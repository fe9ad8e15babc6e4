#include "sheet/history.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "sheet/formulaops.h"
#include "sheet/workbook.h"

namespace qel::sheet {
namespace {

Addr A(std::string_view s) { return *ParseAddr(s); }

class HistoryTest : public ::testing::Test {
 protected:
  std::shared_ptr<Workbook> wb = NewBook();
  Sheet* s = wb->Sheet(0);

  void set(std::string_view a, std::string_view text) { ASSERT_TRUE(s->Set(A(a), text)); }
  const Step& top() { return *wb->hist().undo.back(); }
};

TEST_F(HistoryTest, StepsAndIDs) {
  EXPECT_EQ(wb->StateID(), 0);
  set("A1", "1");
  EXPECT_EQ(wb->StateID(), 1);
  EXPECT_TRUE(wb->CanUndo());
  EXPECT_FALSE(wb->CanRedo());
  EXPECT_EQ(top().label, "edit A1");
  EXPECT_EQ(top().focus, (Rect{A("A1"), A("A1")}));
  EXPECT_EQ(wb->hist().dirty.size(), 0u);

  // The same input again still makes a step: kept cells are not compared.
  set("A1", "1");
  EXPECT_EQ(wb->StateID(), 2);

  // A step whose only pre-image is a blank marker of a cell still empty is not filed.
  wb->hist().redo.push_back(std::make_unique<Step>());
  set("B1", "");
  EXPECT_EQ(wb->StateID(), 2);
  EXPECT_EQ(wb->hist().lastID, 2);
  EXPECT_EQ(wb->hist().redo.size(), 1u);
  set("B1", "x");
  EXPECT_TRUE(wb->hist().redo.empty());
}

TEST_F(HistoryTest, NestedChangesMakeOneStep) {
  wb->change(s, "outer", Rect{A("A1"), A("B2")}, [&] {
    set("A1", "1");
    wb->change(s, "inner", Rect{}, [&] { set("A2", "2"); });
    EXPECT_EQ(wb->hist().depth, 1);
    EXPECT_EQ(wb->hist().dirty.size(), 2u);
  });
  ASSERT_EQ(wb->hist().undo.size(), 1u);
  EXPECT_EQ(top().label, "outer");
  EXPECT_EQ(top().focus, (Rect{A("A1"), A("B2")}));
  EXPECT_EQ(top().cells.at(s).count(), 2);
  EXPECT_EQ(wb->hist().depth, 0);
  EXPECT_FALSE(wb->hist().open);
}

TEST_F(HistoryTest, StepLimitAndBudget) {
  History h;
  auto step = [](std::int64_t bytes) {
    auto st = std::make_unique<Step>();
    st->cellBytes = bytes - 512;  // size() adds 512 for the step itself
    return st;
  };
  for (int i = 0; i < 101; ++i) {
    auto st = step(1000);
    st->id = i + 1;
    h.pushUndo(std::move(st), 0);
  }
  ASSERT_EQ(h.undo.size(), 100u);
  EXPECT_EQ(h.undo.front()->id, 2);
  EXPECT_EQ(h.bytes, 100 * 1000);
  EXPECT_EQ(h.base, 1) << "with all 100 undone, the workbook is as the dropped step left it";

  History big;
  const std::int64_t MiB = 1 << 20;
  for (std::int64_t id : {1, 2, 3}) {
    auto st = step(id == 1 ? 1000 : id == 2 ? 300 * MiB : 200 * MiB);
    st->id = id;
    big.pushUndo(std::move(st), 0);
  }
  EXPECT_EQ(big.undo.size(), 1u);
  EXPECT_EQ(big.bytes, 200 * MiB);
  EXPECT_EQ(big.base, 2);
  History huge;
  huge.pushUndo(step(300 * MiB), 0);
  EXPECT_EQ(huge.undo.size(), 1u);
  // A removed sheet the step keeps alive counts too.
  huge.pushUndo(step(1000), 255 * MiB);
  EXPECT_EQ(huge.undo.size(), 1u);
  EXPECT_EQ(huge.bytes, 1000 + 255 * MiB);
}

// A step too large for the budget beside the older ones drops them, and the workbook stays changed: undoing it
// leaves the edits before it, which no undo takes back any more, and the state id says so.
TEST_F(HistoryTest, UndoPastATrimmedHistoryLeavesTheWorkbookChanged) {
  // Formulas of long text cost their undo steps 17 bytes a character: 1,700 of 10,000 characters come to more
  // than the budget.
  const std::int64_t rows = 1700;
  std::string formula = "=\"" + std::string(9997, 'x') + "\"";
  wb->WithoutUndo([&] {
    for (std::int64_t r = 0; r < rows; ++r) ASSERT_TRUE(s->Set(Addr{0, r}, formula));
  });
  const std::int64_t saved = wb->StateID();
  set("G2", "precious");
  s->EraseRange(Rect{{0, 0}, {0, rows - 1}});
  ASSERT_EQ(wb->hist().undo.size(), 1u) << "the erase pushed the edit out";

  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(s->ShownText(A("A1")), std::string(9997, 'x'));
  EXPECT_EQ(s->ShownText(A("G2")), "precious");
  EXPECT_FALSE(wb->CanUndo());
  EXPECT_NE(wb->StateID(), saved) << "the edit in G2 is still unsaved";
  ASSERT_TRUE(wb->Redo());
  EXPECT_NE(wb->StateID(), saved);
}

// The stack keeps its steps in a ring that wraps once the oldest go: every way of taking steps off must keep the order
// a plain list would, wherever the ring's start lies.
TEST(StepStackTest, KeepsTheOrderOfAListAcrossTheWrap) {
  StepStack st;
  std::deque<std::int64_t> want;
  std::int64_t next = 1;
  auto push = [&](int n) {
    for (int i = 0; i < n; ++i) {
      auto s = std::make_unique<Step>();
      s->id = next;
      st.push_back(std::move(s));
      want.push_back(next++);
    }
  };
  auto same = [&](const char* after) {
    std::vector<std::int64_t> got;
    for (const auto& s : st) got.push_back(s->id);
    EXPECT_EQ(got, std::vector<std::int64_t>(want.begin(), want.end())) << after;
    ASSERT_EQ(st.size(), want.size()) << after;
    if (!want.empty()) {
      EXPECT_EQ(st.front()->id, want.front()) << after;
      EXPECT_EQ(st.back()->id, want.back()) << after;
    }
  };
  push(8);  // a full ring of the first size
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(st.pop_front()->id, want.front());
    want.pop_front();
  }
  push(4);  // the start is past the middle: these wrap to the ring's front
  same("wrapped");
  push(6);  // grows while wrapped
  same("grown");
  EXPECT_EQ(st.take(2)->id, want[2]);
  want.erase(want.begin() + 2);
  same("taken from the middle");
  st.eraseIf([](const std::unique_ptr<Step>& s) { return s->id % 3 == 0; });
  std::erase_if(want, [](std::int64_t id) { return id % 3 == 0; });
  same("erased");
  st.pop_back();
  want.pop_back();
  same("popped");
  st.clear();
  want.clear();
  same("cleared");
  push(3);
  same("reused");
}

// Past the stack's depth each new step is made from the one dropped: it must carry nothing of what that one kept,
// and let go of the sheets it held.
TEST_F(HistoryTest, StepsPastTheDepthStartFresh) {
  Sheet* other = *wb->AddSheet("Other", 1);
  std::weak_ptr<Sheet> gone = other->weak_from_this();
  ASSERT_TRUE(other->Set(A("B2"), "kept by the oldest steps"));
  ASSERT_TRUE(wb->DeleteSheet(other));
  for (int i = 1; i <= 130; ++i) {
    if (i % 10 == 0) {
      s->SetColWidth(i, 12);
    } else {
      set("A" + std::to_string(i % 7 + 1), std::to_string(i));
    }
  }
  EXPECT_TRUE(gone.expired());
  ASSERT_EQ(wb->hist().undo.size(), History::MaxSteps);
  for (const auto& st : wb->hist().undo) {
    std::int64_t images = std::int64_t(st->cells.size()), widths = std::int64_t(st->widths.size());
    EXPECT_EQ(images + widths, 1) << st->label;
    for (const auto& [sh, img] : st->cells) EXPECT_EQ(img.count(), 1) << st->label;
  }
  int undone = 0;
  while (wb->CanUndo() && wb->Undo()) ++undone;
  EXPECT_EQ(undone, 100);
  // The 30 oldest edits stay: A1..A7 hold what the edits before the kept ones wrote.
  for (int row = 1; row <= 7; ++row) {
    int last = 0;
    for (int i = 1; i <= 30; ++i)
      if (i % 10 != 0 && i % 7 + 1 == row) last = i;
    EXPECT_EQ(s->Value(A("A" + std::to_string(row))).Num, double(last)) << row;
  }
}

TEST_F(HistoryTest, JoinedWidths) {
  s->SetColWidth(2, 20);
  s->SetColWidth(2, 30);
  s->SetColWidth(2, 40);
  ASSERT_EQ(wb->hist().undo.size(), 1u);
  EXPECT_EQ(top().widths.at(ColKey{s, 2}), 0);
  EXPECT_EQ(wb->StateID(), 3);  // every joined change takes a new id
  EXPECT_EQ(top().bytes, 512 + 64);

  s->SetColWidth(4, 12);  // another column joins, and the focus grows over both
  ASSERT_EQ(wb->hist().undo.size(), 1u);
  EXPECT_EQ(top().focus, (Rect{{2, 0}, {4, formula::MaxRows - 1}}));
  EXPECT_EQ(top().bytes, 512 + 128);
  EXPECT_EQ(wb->HistoryBytes(), 512 + 128);

  wb->Seal();
  s->SetColWidth(2, 50);
  EXPECT_EQ(wb->hist().undo.size(), 2u);
  EXPECT_EQ(top().widths.at(ColKey{s, 2}), 40);

  // A cell step in between ends the joining.
  set("A1", "1");
  s->SetColWidth(2, 60);
  EXPECT_EQ(wb->hist().undo.size(), 4u);

  // Widening and narrowing back leaves nothing: the joined step goes.
  wb->Seal();
  s->SetColWidth(7, 30);
  s->SetColWidth(7, 10);
  EXPECT_EQ(wb->hist().undo.size(), 4u);
}

TEST_F(HistoryTest, WithoutUndo) {
  set("A1", "1");
  auto before = wb->StateID();
  wb->WithoutUndo([&] { set("A2", "2"); });
  EXPECT_FALSE(wb->CanUndo());
  EXPECT_NE(wb->StateID(), before);
  EXPECT_EQ(wb->StateID(), 2);  // one past the last id handed out, never used before
  EXPECT_EQ(s->Value(A("A2")).Num, 2);

  wb->change(s, "outer", Rect{}, [&] { wb->WithoutUndo([&] { set("A3", "3"); }); });
  EXPECT_TRUE(wb->CanUndo());
  EXPECT_EQ(top().cells.at(s).count(), 1);

  wb->ClearHistory();
  EXPECT_EQ(wb->StateID(), 0);
  set("A4", "4");
  EXPECT_EQ(top().seq, 1u);
}

TEST_F(HistoryTest, CellEstimates) {
  // A number packs: 256 for the image + 20. A formula is a full record: cellSize + 44.
  set("A1", "5");
  set("A1", "=A2+1");
  EXPECT_EQ(top().cellBytes, 256 + 20);
  EXPECT_EQ(top().bytes, 256 + 20 + 512);
  set("A1", "x");
  EXPECT_EQ(top().cellBytes, 256 + (17 * 5 + 512) + 44);

  // A text new to the image costs its length + 84; the same text again 20.
  wb->WithoutUndo([&] {
    ASSERT_TRUE(s->put(A("B1"), "hello"));
    ASSERT_TRUE(s->put(A("B2"), "hello"));
  });
  s->EraseRange(Rect{A("B1"), A("B2")});
  EXPECT_EQ(top().cellBytes, 256 + (5 + 84) + 20);
}

TEST_F(HistoryTest, DeletedSheetCounts) {
  Sheet* s2 = *wb->AddSheet("Two", 1);
  wb->WithoutUndo([&] { ASSERT_TRUE(s2->put(A("A1"), "1")); });
  std::int64_t store = s2->cells().size();
  ASSERT_TRUE(wb->DeleteSheet(s2));
  EXPECT_EQ(top().bytes, 512 + 128 * 2 + store);
  EXPECT_TRUE(top().sheets.has_value());
}

TEST_F(HistoryTest, UndoCost) {
  EXPECT_EQ(s->UndoCost(Rect{A("A1"), A("Z99")}), 0);
  wb->WithoutUndo([&] {
    for (int r = 0; r < 1000; ++r) ASSERT_TRUE(s->put(Addr{0, r}, std::to_string(r)));
  });
  EXPECT_EQ(s->UndoCost(Rect{A("A1"), A("A1000")}), 20000);
  EXPECT_EQ(s->UndoCost(Rect{A("A1"), A("A10")}), 200);
  wb->WithoutUndo([&] { ASSERT_TRUE(s->put(A("A1"), "=B1")); });
  EXPECT_EQ(s->UndoCost(Rect{A("A1"), A("A10")}), 200 + 17 * 3 + 512 + 24);
}

}  // namespace
}  // namespace qel::sheet
