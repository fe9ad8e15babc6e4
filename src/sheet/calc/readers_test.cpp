// The readers a change marks, on filled columns whose references the index keeps as runs, through the edits that
// split and join those runs.

#include <fmt/format.h>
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

// One change that writes a long stretch of a column (a paste, a sort's moved rows) marks its readers for the whole
// stretch at once: each reader by a single reference, by a range, by its own row's formula, by a chain below the
// stretch and from another sheet by name must still be reached, on a book whose sheets are read by name and on one
// whose are not. Every value then equals what a full recalculation gives, exactly.
TEST(StretchReaders, AChangedStretchReachesEveryReader) {
  constexpr std::int64_t rows = 300;
  for (const bool byName : {false, true}) {
    SCOPED_TRACE(byName ? "read from another sheet" : "read on its own sheet only");
    auto wb = NewBook();
    Sheet* s = wb->Sheet(0);
    Sheet* other = nullptr;
    std::vector<std::pair<Sheet*, Addr>> readers;
    auto put = [&](Sheet* on, const std::string& at, const std::string& text) {
      ASSERT_TRUE(on->Set(A(at), text));
      readers.emplace_back(on, A(at));
    };
    for (std::int64_t r = 1; r <= rows; ++r) {
      const std::string n = std::to_string(r);
      ASSERT_TRUE(s->Set(A("A" + n), n));
      put(s, "B" + n, "=A" + n + "*2");
    }
    put(s, "C1", "=A150");
    put(s, "C2", "=SUM(A10:A250)");
    put(s, "C3", "=C2+C1");
    put(s, "D1", "=A300");
    for (std::int64_t r = 2; r <= 20; ++r) put(s, "D" + std::to_string(r), "=D" + std::to_string(r - 1) + "+1");
    if (byName) {
      auto added = wb->AddSheet("Other", 1);
      ASSERT_TRUE(added);
      other = *added;
      put(other, "A1", "=Sheet1!A200+1");
      put(other, "A2", "=SUM(Sheet1!A1:A300)");
      put(other, "A3", "=A2*A1");
    }
    wb->ClearHistory();
    // The stretch A2:A299 written in one change, each cell a new number.
    wb->change(s, "write", Rect{}, [&] {
      for (std::int64_t r = 2; r < rows; ++r) ASSERT_TRUE(s->put(Addr{0, r - 1}, std::to_string(r * 3 + 0.25)));
    });
    auto shown = [](const value::Value& v) { return std::to_string(int(v.Kind)) + " " + fmt::format("{:a}", v.Num) + " " + v.Str; };
    std::vector<std::string> got;
    for (const auto& [on, at] : readers) got.push_back(shown(on->Value(at)));
    wb->recalcAll();
    for (std::size_t i = 0; i < readers.size(); ++i)
      EXPECT_EQ(got[i], shown(readers[i].first->Value(readers[i].second))) << readers[i].second.String();
  }
}

}  // namespace
}  // namespace qel::sheet
