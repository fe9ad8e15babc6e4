#include <gtest/gtest.h>

#include <algorithm>

#include "sheet/formulaops.h"
#include "sheet/workbook.h"

namespace qel::sheet {
namespace {

Addr A(std::string_view s) { return *ParseAddr(s); }
Rect R(std::string_view s) { return *ParseRange(s); }

class OpsTest : public ::testing::Test {
 public:
  std::shared_ptr<Workbook> wb = NewBook();
  Sheet* s = wb->Sheet(0);

  // An edit by the author.
  void edit(std::int64_t author, std::string_view a, std::string_view text) {
    wb->SetAuthor(author);
    ASSERT_TRUE(s->Set(A(a), text));
  }
  std::string input(std::string_view a) {
    auto c = s->Cell(A(a));
    return c ? c->Input : "<none>";
  }
};

// --- The log -----------------------------------------------------------------------------------------------------

TEST_F(OpsTest, EveryFiledStepUndoAndRedoIsLogged) {
  wb->SetAuthor(3);
  ASSERT_TRUE(s->Set(A("A1"), "1"));
  ASSERT_TRUE(s->Set(A("B1"), ""));  // nothing changed: not filed, not logged
  ASSERT_TRUE(wb->AddSheet("Data", 1));
  ASSERT_TRUE(wb->Undo());
  wb->SetAuthor(4);  // not shared: the log names the author of the step taken
  ASSERT_TRUE(wb->Redo());

  auto [ops, seq] = wb->OpsSince(0);
  EXPECT_EQ(seq, 4u);
  EXPECT_EQ(wb->LastOp(), 4u);
  ASSERT_EQ(ops.size(), 4u);
  struct Want {
    std::uint64_t seq;
    OpKind kind;
    std::string label;
    bool tabs;
  };
  const Want want[] = {
      {1, OpKind::Edit, "edit A1", false},
      {2, OpKind::Edit, "insert sheet Data", true},
      {3, OpKind::Undo, "insert sheet Data", true},
      {4, OpKind::Redo, "insert sheet Data", true},
  };
  for (std::size_t i = 0; i < ops.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ops[i].Seq, want[i].seq);
    EXPECT_EQ(ops[i].Kind, want[i].kind);
    EXPECT_EQ(ops[i].Label, want[i].label);
    EXPECT_EQ(ops[i].Tabs, want[i].tabs);
    EXPECT_EQ(ops[i].Author, 3);
  }
  EXPECT_EQ(ops[0].Focus, R("A1"));
  EXPECT_EQ(ops[0].Sheet, s);

  auto [none, now] = wb->OpsSince(4);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(now, 4u);
  EXPECT_EQ(wb->OpsSince(2).first.front().Seq, 3u);
}

// A step that changed a few cells far apart names them, so that what follows the log marks those and not every
// cell between them; a step that changed its whole focus names none.
TEST_F(OpsTest, AStepOfScatteredCellsNamesTheCellsItChanged) {
  ASSERT_TRUE(wb->Batch(Change{.Label = "two cells", .Focus = R("F2:H8"), .Sheet = s}, [&]() -> Status {
    QEL_TRY(s->Set(A("F2"), "1"));
    return s->Set(A("H8"), "2");
  }));
  ASSERT_TRUE(wb->Batch(Change{.Label = "a block", .Focus = R("A1:B2"), .Sheet = s}, [&]() -> Status {
    for (std::string_view a : {"A1", "B1", "A2", "B2"}) QEL_TRY(s->Set(A(a), "x"));
    return Ok();
  }));
  ASSERT_TRUE(s->Set(A("C1"), "3"));
  auto [ops, seq] = wb->OpsSince(0);
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].Focus, R("F2:H8"));
  EXPECT_EQ(ops[0].Cells, (std::vector<Addr>{A("F2"), A("H8")}));
  EXPECT_TRUE(ops[1].Cells.empty()) << "the whole focus changed";
  EXPECT_TRUE(ops[2].Cells.empty()) << "one cell is its focus";
}

// Once the log is full each entry takes the place of the oldest: an edit of one cell that lands on a scattered
// step's old entry describes only itself, with none of that step's cells, label or flags.
TEST_F(OpsTest, AnEntryWrittenOverTheOldestDescribesOnlyItsOwnStep) {
  for (std::size_t i = 0; i < History::MaxLog; ++i)
    ASSERT_TRUE(wb->Batch(Change{.Label = "two cells", .Focus = R("F2:H8"), .Sheet = s}, [&]() -> Status {
      QEL_TRY(s->Set(A("F2"), std::to_string(i)));
      return s->Set(A("H8"), std::to_string(i));
    }));
  ASSERT_TRUE(s->Set(A("AB12"), "5"));
  auto [ops, seq] = wb->OpsSince(0);
  ASSERT_EQ(ops.size(), History::MaxLog);
  const Op& last = ops.back();
  EXPECT_EQ(last.Seq, seq);
  EXPECT_EQ(last.Label, "edit AB12");
  EXPECT_EQ(last.Focus, R("AB12"));
  EXPECT_TRUE(last.Cells.empty());
  EXPECT_EQ(ops[ops.size() - 2].Cells, (std::vector<Addr>{A("F2"), A("H8")}));
}

// However many cells a scattered step changed (a chessboard of 5,000 over C100:L1099), it names each of them and
// none of the cells between.
TEST_F(OpsTest, AStepOfManyScatteredCellsNamesEachOfThem) {
  Rect focus = R("C100:L1099");
  ASSERT_TRUE(wb->Batch(Change{.Label = "a chessboard", .Focus = focus, .Sheet = s}, [&]() -> Status {
    for (std::int64_t r = focus.From.Row; r <= focus.To.Row; ++r)
      for (std::int64_t c = focus.From.Col; c <= focus.To.Col; ++c)
        if ((r + c) % 2 == 0) QEL_TRY(s->Set(Addr{c, r}, "1"));
    return Ok();
  }));
  auto [ops, seq] = wb->OpsSince(0);
  ASSERT_EQ(ops.size(), 1u);
  const std::vector<Addr>& cells = ops[0].Cells;
  ASSERT_EQ(cells.size(), 5000u);
  EXPECT_TRUE(std::is_sorted(cells.begin(), cells.end()));
  for (auto [a, changed] : {std::pair{"C100", false}, {"D100", true}, {"K1099", true}, {"L1099", false}})
    EXPECT_EQ(std::binary_search(cells.begin(), cells.end(), A(a)), changed) << a;
}

TEST_F(OpsTest, FollowersSeeTheGapWhenEntriesWereDropped) {
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(s->Set(Addr{0, i}, "1"));
  auto [ops, seq] = wb->OpsSince(0);
  EXPECT_EQ(seq, 300u);
  ASSERT_EQ(ops.size(), 256u);
  EXPECT_EQ(ops.front().Seq, 45u);  // above 0 + 1: 44 operations were lost to this follower
  EXPECT_EQ(ops.back().Seq, 300u);
  for (std::size_t i = 1; i < ops.size(); ++i) ASSERT_EQ(ops[i].Seq, ops[i - 1].Seq + 1);

  // A follower within the window gets exactly what it missed.
  auto recent = wb->OpsSince(100).first;
  ASSERT_EQ(recent.size(), 200u);
  EXPECT_EQ(recent.front().Seq, 101u);

  // A fresh history starts again from 1.
  wb->ClearHistory();
  EXPECT_EQ(wb->OpsSince(0).second, 0u);
  ASSERT_TRUE(s->Set(A("B1"), "x"));
  EXPECT_EQ(wb->OpsSince(0).first.front().Seq, 1u);
}

TEST_F(OpsTest, VersionMovesWithEveryOperation) {
  std::uint64_t v = wb->Version();
  ASSERT_TRUE(s->Set(A("A1"), "1"));
  EXPECT_GT(wb->Version(), v);
  v = wb->Version();
  ASSERT_TRUE(wb->Undo());
  EXPECT_GT(wb->Version(), v);
}

TEST_F(OpsTest, UndoToACheckpoint) {
  ASSERT_TRUE(s->Set(A("A1"), "before"));
  std::uint64_t cp = wb->Checkpoint();
  wb->UndoTo(cp);
  EXPECT_EQ(input("A1"), "before");

  for (const char* a : {"B1", "C1", "D1"}) ASSERT_TRUE(s->Set(A(a), a));
  wb->UndoTo(cp);
  EXPECT_EQ(input("A1"), "before");
  EXPECT_EQ(s->Len(), 1);
  auto ops = wb->OpsSince(cp + 3).first;
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].Label, "edit D1");  // newest first
  EXPECT_EQ(ops[2].Label, "edit B1");
}

TEST_F(OpsTest, InStepAndEndStep) {
  wb->SetAuthor(7);
  EXPECT_FALSE(wb->InStep());
  wb->change(s, "macro run", R("A1"), [&] {
    ASSERT_TRUE(s->put(A("A1"), "1"));
    EXPECT_EQ(wb->InStep(), 7);
    // A seat failing in the middle of its step: the room closes whatever is open.
    wb->change(s, "inner", R("A1"), [&] { wb->EndStep(); });
    EXPECT_FALSE(wb->InStep());
  });
  EXPECT_EQ(wb->hist().depth, 0);
  ASSERT_EQ(wb->hist().undo.size(), 1u);
  EXPECT_EQ(wb->UndoLabel(), "macro run");
}

// --- Shared history ----------------------------------------------------------------------------------------------

TEST_F(OpsTest, SharedUndoTakesTheAuthorsOwnStep) {
  wb->ShareHistory();
  edit(1, "A1", "one");
  edit(2, "B1", "two");
  std::int64_t idOfTwo = wb->StateID();

  wb->SetAuthor(1);
  EXPECT_EQ(wb->UndoLabel(), "edit A1");
  EXPECT_FALSE(wb->UndoBlocked().Blocked);
  auto c = wb->Undo();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Label, "edit A1");
  EXPECT_EQ(input("A1"), "<none>");
  EXPECT_EQ(input("B1"), "two");
  EXPECT_NE(wb->StateID(), idOfTwo);  // author 2's step leads to a state that never existed before
  EXPECT_EQ(wb->OpsSince(2).first.front().Author, 1);

  // Author 1 has nothing left to undo; author 2 has.
  EXPECT_FALSE(wb->CanUndo());
  EXPECT_FALSE(wb->Undo());
  wb->SetAuthor(2);
  EXPECT_TRUE(wb->CanUndo());
  EXPECT_FALSE(wb->CanRedo());
  ASSERT_TRUE(wb->Redo() == std::nullopt);

  // Author 1's redo gives its step a new id.
  wb->SetAuthor(1);
  std::int64_t last = wb->hist().lastID;
  ASSERT_TRUE(wb->Redo());
  EXPECT_EQ(input("A1"), "one");
  EXPECT_EQ(wb->StateID(), last + 1);
}

TEST_F(OpsTest, SharedUndoIsBlockedByAnOverlappingLaterStep) {
  struct Case {
    const char* name;
    std::function<void(OpsTest&)> first;  // author 1
    std::function<void(OpsTest&)> later;  // author 2
    bool blocked;
  };
  auto set = [](const char* a, const char* text) {
    return [=](OpsTest& t) { ASSERT_TRUE(t.s->Set(A(a), text)); };
  };
  auto width = [](std::int64_t col, std::int64_t w) {
    return [=](OpsTest& t) {
      t.s->Seal();
      t.s->SetColWidth(col, w);
    };
  };
  auto shifted = [](OpsTest& t) {
    t.wb->change(t.s, "insert rows", R("A20"), [&] {
      t.wb->hist().open->shifts.emplace()[t.s] = true;
      ASSERT_TRUE(t.s->put(A("Z99"), "moved"));
    });
  };
  auto addSheet = [](OpsTest& t) { ASSERT_TRUE(t.wb->AddSheet("New", 1)); };
  const Case cases[] = {
      {"the same cell", set("A1", "1"), set("A1", "2"), true},
      {"another cell", set("A1", "1"), set("B1", "2"), false},
      {"rows inserted on the sheet", set("C3", "1"), shifted, true},
      {"a sheet added", set("C3", "1"), addSheet, true},
      {"the same column's width", width(2, 20), width(2, 30), true},
      {"another column's width", width(2, 20), width(3, 30), false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    wb = NewBook();
    s = wb->Sheet(0);
    wb->ShareHistory();
    wb->SetAuthor(1);
    tc.first(*this);
    wb->SetAuthor(2);
    tc.later(*this);
    std::string laterLabel = wb->UndoLabel();

    wb->SetAuthor(1);
    Blocker b = wb->UndoBlocked();
    EXPECT_EQ(b.Blocked, tc.blocked);
    EXPECT_TRUE(wb->CanUndo());  // blocking is not looked at
    if (!tc.blocked) {
      EXPECT_TRUE(wb->Undo());
      continue;
    }
    EXPECT_EQ(b.Author, 2);
    EXPECT_EQ(b.Label, laterLabel);
    std::uint64_t seq = wb->LastOp();
    EXPECT_FALSE(wb->Undo());
    EXPECT_EQ(wb->LastOp(), seq);  // a refused undo logs nothing

    // Once author 2 takes its step back, author 1's undo works.
    wb->SetAuthor(2);
    ASSERT_TRUE(wb->Undo());
    wb->SetAuthor(1);
    EXPECT_FALSE(wb->UndoBlocked().Blocked);
    EXPECT_TRUE(wb->Undo());
  }
}

TEST_F(OpsTest, SharedRedoIsBlockedByALaterEditOfAnother) {
  wb->ShareHistory();
  edit(1, "A1", "one");
  ASSERT_TRUE(wb->Undo());
  edit(2, "A1", "two");
  wb->SetAuthor(1);
  EXPECT_TRUE(wb->CanRedo());
  Blocker b = wb->RedoBlocked();
  EXPECT_TRUE(b.Blocked);
  EXPECT_EQ(b.Author, 2);
  EXPECT_EQ(b.Label, "edit A1");
  EXPECT_FALSE(wb->Redo());
  EXPECT_EQ(input("A1"), "two");
}

TEST_F(OpsTest, NewEditsDropOnlyTheAuthorsRedoSteps) {
  wb->ShareHistory();
  edit(1, "A1", "1");
  edit(2, "B1", "2");
  ASSERT_TRUE(wb->Undo());  // author 2's
  wb->SetAuthor(1);
  ASSERT_TRUE(wb->Undo());
  ASSERT_EQ(wb->hist().redo.size(), 2u);
  edit(1, "C1", "3");
  ASSERT_EQ(wb->hist().redo.size(), 1u);
  EXPECT_EQ(wb->hist().redo.front()->author, 2);
  EXPECT_FALSE(wb->CanRedo());
  wb->SetAuthor(2);
  EXPECT_TRUE(wb->Redo());
  EXPECT_EQ(input("B1"), "2");
}

TEST_F(OpsTest, NotSharedUndoTakesTheTop) {
  edit(1, "A1", "1");
  edit(2, "B1", "2");
  wb->SetAuthor(1);
  EXPECT_EQ(wb->UndoLabel(), "edit B1");
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(input("B1"), "<none>");
  EXPECT_EQ(wb->OpsSince(2).first.front().Author, 2);
  edit(3, "C1", "3");
  EXPECT_FALSE(wb->CanRedo());
}

TEST_F(OpsTest, Adopt) {
  edit(0, "A1", "1");
  edit(3, "B1", "2");
  edit(0, "C1", "3");
  ASSERT_TRUE(wb->Undo());
  wb->Adopt(5);
  EXPECT_EQ(wb->hist().undo[0]->author, 5);
  EXPECT_EQ(wb->hist().undo[1]->author, 3);
  EXPECT_EQ(wb->hist().redo[0]->author, 5);
}

}  // namespace
}  // namespace qel::sheet
