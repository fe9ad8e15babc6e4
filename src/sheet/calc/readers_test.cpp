// The readers a change marks, on filled columns whose references the index keeps as runs, through the edits that
// split and join those runs.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sheet/calc/recalc.h"
#include "sheet/testing_internal.h"
#include "sheet/trace.h"

namespace qel::sheet {
namespace {

using testing::A;

constexpr std::int64_t Rows = 20;

struct FilledColumns : testing::BookFixture {
  FilledColumns() {
    testing::Cells cells;
    for (std::int64_t r = 1; r <= Rows; ++r) {
      std::string n = std::to_string(r);
      cells.push_back({"A" + n, n});
      cells.push_back({"B" + n, "=A" + n + "*2"});
      cells.push_back({"C" + n, r == 1 ? "=B1" : "=C" + std::to_string(r - 1) + "+B" + n});
      cells.push_back({"D" + n, "=$A$1+A" + n});
    }
    fill(cells);
  }

  // What the incremental recalculations left must be what a full one gives: a reader the marking missed keeps a
  // stale value.
  void expectSettled(const std::string& after) {
    SCOPED_TRACE(after);
    ASSERT_EQ(wb->checkIndexes(), "");
    std::vector<std::string> before;
    for (std::int64_t c = 1; c <= 3; ++c)
      for (std::int64_t r = 0; r < Rows + 3; ++r) before.push_back(s->Value(Addr{c, r}).String());
    wb->recalcAll();
    std::size_t i = 0;
    for (std::int64_t c = 1; c <= 3; ++c)
      for (std::int64_t r = 0; r < Rows + 3; ++r, ++i)
        EXPECT_EQ(before[i], s->Value(Addr{c, r}).String()) << Addr{c, r}.String();
  }
  // Edits every number of column A, one at a time, each a recalculation and an undo step of its own.
  void touchColumnA(int round) {
    touched = 0;
    for (std::int64_t r = 0; r < Rows + 2; ++r) {
      if (auto c = s->Cell(Addr{0, r}); c && !IsFormula(&*c)) {
        ASSERT_TRUE(s->Set(Addr{0, r}, std::to_string(1000 * round + r)));
        ++touched;
      }
    }
  }
  // Undoes steps before the last touch of column A: that touch first, then n more.
  void undo(int n) {
    for (int i = 0; i < touched + n; ++i) ASSERT_TRUE(wb->Undo());
  }
  int touched = 0;
};

TEST(FilledColumnReaders, MarkingFindsEveryReaderAsRunsSplitAndJoin) {
  FilledColumns f;
  EXPECT_GT(f.s->dependents().runs(), 0u);
  const std::vector<std::pair<std::string, std::function<void()>>> edits = {
      {"a constant in the middle of a filled column", [&] { ASSERT_TRUE(f.s->Set(A("B10"), "5")); }},
      {"undo of it", [&] { f.undo(1); }},
      {"a different formula at the top", [&] { ASSERT_TRUE(f.s->Set(A("B1"), "=A2*3")); }},
      {"rows deleted", [&] { f.s->DeleteRows(4, 2); }},
      {"rows inserted", [&] { ASSERT_TRUE(f.s->InsertRows(7, 2)); }},
      {"the gap filled again", [&] {
         ASSERT_TRUE(f.s->Set(A("B8"), "=A8*2"));
         ASSERT_TRUE(f.s->Set(A("B9"), "=A9*2"));
       }},
      {"sort by column A, descending", [&] { f.s->SortRange(A("A1"), A("D20"), {{0, true}}); }},
      {"undo of the sort", [&] { f.undo(1); }},
      {"every step the history keeps undone", [&] {
         while (f.wb->CanUndo() && f.wb->UndoLabel() != "fill") ASSERT_TRUE(f.wb->Undo());
       }},
  };
  int round = 0;
  for (const auto& [what, edit] : edits) {
    SCOPED_TRACE(what);
    edit();
    ASSERT_NO_FATAL_FAILURE(f.touchColumnA(++round));
    ASSERT_NO_FATAL_FAILURE(f.expectSettled(what));
  }
}

TEST(FilledColumnReaders, TracingAndLineReadersSeeRunsAndLonePairs) {
  FilledColumns f;
  ASSERT_TRUE(f.s->Set(A("B10"), "5"));
  std::vector<std::string> deps;
  for (const Target& t : f.s->Dependents(A("A11"))) deps.push_back(t.Range.String());
  EXPECT_EQ(deps, (std::vector<std::string>{"B11", "D11"}));
  deps.clear();
  for (const Target& t : f.s->Dependents(A("A1"))) deps.push_back(t.Range.String());
  // A1 is read by B1 and by every cell of column D through $A$1.
  EXPECT_EQ(deps.size(), std::size_t(Rows + 1));
  // Column A's readers: every B but the constant, every D.
  EXPECT_EQ(f.s->readersIn(A("A1"), A("A20")).size(), std::size_t(2 * Rows - 1));
  // Rows 5 to 6 of column B: C5 and C6 read them, and C7 reads C6.
  std::vector<std::string> cs;
  for (const Loc& l : f.s->readersIn(A("B5"), A("C6"))) cs.push_back(l.a.String());
  std::sort(cs.begin(), cs.end());
  EXPECT_EQ(cs, (std::vector<std::string>{"C5", "C6", "C7"}));
}

}  // namespace
}  // namespace qel::sheet
