#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "sheet/calc/passhook.h"
#include "sheet/file/file.h"
#include "sheet/formulaops.h"
#include "sheet/history_internal.h"
#include "sheet/workbook.h"

namespace qel::sheet {
namespace {

Addr A(std::string_view s) { return *ParseAddr(s); }

class SortTest : public ::testing::Test {
 public:
  std::shared_ptr<Workbook> wb = NewBook();
  Sheet* s = wb->Sheet(0);

  void set(std::string_view a, std::string_view text) { ASSERT_TRUE(s->Set(A(a), text)); }
  std::string input(std::string_view a) {
    auto c = s->Cell(A(a));
    return c ? c->Input : "";
  }
  std::vector<std::string> column(char col, int rows) {
    std::vector<std::string> out;
    for (int r = 1; r <= rows; ++r) out.push_back(input(std::string(1, col) + std::to_string(r)));
    return out;
  }

  // A value as its kind, its number's exact bits and its text: two are the same only when the values are.
  static std::string shown(const value::Value& v) { return fmt::format("{} {:a} {}", int(v.Kind), v.Num, v.Str); }
  // The cells of columns A to C in rows 1 to last + 1, row by row, and the cells more after them: what a test of a
  // sorted table compares.
  static std::vector<Addr> tableAnd(std::int64_t last, std::initializer_list<const char*> more) {
    std::vector<Addr> places;
    for (std::int64_t r = 0; r <= last; ++r)
      for (std::int64_t col = 0; col < 3; ++col) places.push_back(Addr{col, r});
    for (const char* at : more) places.push_back(A(at));
    return places;
  }
  // What s shows at places, each cell checked against the same cell of again, the same inputs recalculated apart
  // (the first five that differ reported); and the indexes of book, which holds s, and s's store checked.
  std::vector<std::string> showsAsIn(Workbook& book, Workbook& again, const std::vector<Addr>& places) {
    std::vector<std::string> now;
    std::size_t wrong = 0;
    for (Addr at : places) {
      now.push_back(shown(s->Value(at)));
      const std::string want = shown(again.Sheet(0)->Value(at));
      if (now.back() != want && wrong++ < 5) ADD_FAILURE() << at.String() << " holds " << now.back() << ", not " << want;
    }
    EXPECT_EQ(book.checkIndexes(), "");
    EXPECT_EQ(s->cells().check(), "");
    return now;
  }

  // The book as it opens from its file, as a book is opened: a column's formulas of one shape are read as that
  // shape. s becomes its first sheet.
  std::shared_ptr<Workbook> reopened(Workbook& book) {
    const std::string path = ::testing::TempDir() + "/sort_reopened_" + std::to_string(::getpid()) + ".qel";
    EXPECT_TRUE(Save(book, path));
    auto opened = Open(path);
    std::filesystem::remove(path);
    if (!opened) {
      ADD_FAILURE() << opened.error().Message();
      return nullptr;
    }
    auto out = std::shared_ptr<Workbook>(*opened, (*opened)->Book());
    s = out->Sheet(0);
    return out;
  }
  // The sort's step undone and redone, twice: each undo gives back what the book held before, each redo what it
  // held sorted, as holds(when) reads it.
  template <typename Holds>
  static void undoRedoTwice(Workbook& book, Holds&& holds, const std::vector<std::string>& before,
                            const std::vector<std::string>& sorted) {
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(book.Undo());
      EXPECT_EQ(holds("undone"), before);
      ASSERT_TRUE(book.Redo());
      EXPECT_EQ(holds("redone"), sorted);
    }
  }
  // Every value of A1:F10 of the book's two sheets.
  static std::vector<std::string> valuesOf(Workbook& book) {
    std::vector<std::string> out;
    for (int k = 0; k < 2; ++k)
      for (std::int64_t row = 0; row < 10; ++row)
        for (std::int64_t col = 0; col < 6; ++col) out.push_back(book.Sheet(k)->Value(Addr{col, row}).String());
    return out;
  }
  // The values of A1:F10 of the book's two sheets, checked to be what a new book given the same inputs computes,
  // and its indexes checked.
  static std::vector<std::string> agreedValues(Workbook& book) {
    auto again = NewBook();
    EXPECT_TRUE(again->AddSheet(book.Sheet(1)->Name(), 1));
    for (int k = 0; k < 2; ++k)
      for (std::int64_t row = 0; row < 10; ++row)
        for (std::int64_t col = 0; col < 6; ++col)
          if (auto c = book.Sheet(k)->Cell(Addr{col, row})) {
            EXPECT_TRUE(again->Sheet(k)->Set(Addr{col, row}, c->Input));
          }
    const std::vector<std::string> now = valuesOf(book);
    EXPECT_EQ(now, valuesOf(*again));
    EXPECT_EQ(book.checkIndexes(), "");
    return now;
  }
};

TEST_F(SortTest, OrderOfKinds) {
  using value::Value;
  for (bool desc : {false, true}) {
    SCOPED_TRACE(desc);
    auto fresh = NewBook();
    s = fresh->Sheet(0);
    const char* keys[] = {"3", "b", "TRUE", "=NA()", "1", "A", ""};
    for (int r = 0; r < 7; ++r) {
      if (*keys[r]) set("A" + std::to_string(r + 1), keys[r]);
      set("B" + std::to_string(r + 1), std::to_string(r));  // the last row has cells only outside the key
    }
    s->SortRange(A("A1"), A("B7"), {{0, desc}});
    std::vector<std::string> want = desc ? std::vector<std::string>{"=NA()", "TRUE", "b", "A", "3", "1", ""}
                                         : std::vector<std::string>{"1", "3", "A", "b", "TRUE", "=NA()", ""};
    EXPECT_EQ(column('A', 7), want);
    EXPECT_EQ(input("B7"), "6");
    EXPECT_EQ(fresh->checkIndexes(), "");
  }
}

TEST_F(SortTest, CompareValues) {
  using value::Value;
  EXPECT_LT(sortCompare(Value{value::KindNumber, 9, ""}, Value{value::KindText, 0, "a"}), 0);
  EXPECT_EQ(sortCompare(Value{value::KindText, 0, "ÄB"}, Value{value::KindText, 0, "äb"}), 0);
  EXPECT_LT(sortCompare(Value{value::KindBool, 0, ""}, Value{value::KindBool, 1, ""}), 0);
  EXPECT_GT(sortCompare(Value{}, Value{value::KindError, 0, "#N/A"}), 0);
  EXPECT_EQ(sortCompare(Value{}, Value{}), 0);
}

TEST_F(SortTest, StableUnderEqualKeysAndSecondKey) {
  const char* rows[][3] = {{"2", "x", "a"}, {"1", "x", "b"}, {"2", "x", "c"}, {"1", "y", "d"}, {"2", "x", "e"}};
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 3; ++c) set(std::string(1, char('A' + c)) + std::to_string(r + 1), rows[r][c]);
  s->SortRange(A("A1"), A("C5"), {{0, false}, {1, true}});
  EXPECT_EQ(column('C', 5), (std::vector<std::string>{"d", "b", "a", "c", "e"}));
}

// Rows whose first key is empty still count as keyed when a later key holds a value: they come after the rows
// with a first key, descending or not, and the later key orders them.
TEST_F(SortTest, EmptyFirstKeyDefersToTheNext) {
  const char* rows[][2] = {{"", "2"}, {"1", "5"}, {"", "1"}, {"1", "3"}, {"x", ""}};
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 2; ++c)
      if (*rows[r][c]) set(std::string(1, char('A' + c)) + std::to_string(r + 1), rows[r][c]);
  s->SortRange(A("A1"), A("B5"), {{0, true}, {1, false}});
  EXPECT_EQ(column('A', 5), (std::vector<std::string>{"x", "1", "1", "", ""}));
  EXPECT_EQ(column('B', 5), (std::vector<std::string>{"", "3", "5", "1", "2"}));
}

TEST_F(SortTest, RangeIsCutToTheUsedPartAndFormulasShift) {
  set("B2", "4");
  set("C2", "=B2*2");
  set("D2", "=$B$2*2");
  set("B5", "1");
  set("A6", "z");
  s->SortRange(A("A1"), A("D10"), {{1, false}});
  EXPECT_EQ(wb->UndoLabel(), "sort A1:D6");
  EXPECT_EQ(input("B1"), "1");  // row 5
  EXPECT_EQ(input("B2"), "4");  // row 2 stays
  EXPECT_EQ(input("C2"), "=B2*2");
  // The row without a key value (6) stays last; rows without cells take no part.
  EXPECT_EQ(input("A6"), "z");

  auto fresh = NewBook();
  s = fresh->Sheet(0);
  set("B1", "9");
  set("B2", "4");
  set("C2", "=B2*2");
  set("D2", "=$B$2*2");
  set("B5", "1");
  s->SortRange(A("A1"), A("D5"), {{1, true}});
  EXPECT_EQ(column('B', 5), (std::vector<std::string>{"9", "4", "1", "", ""}));
  s->SortRange(A("A1"), A("D5"), {{1, false}});
  EXPECT_EQ(column('B', 5), (std::vector<std::string>{"1", "4", "9", "", ""}));
  EXPECT_EQ(input("C2"), "=B2*2");
  s->SortRange(A("A2"), A("D5"), {{1, true}});  // a header row stays out
  EXPECT_EQ(column('B', 3), (std::vector<std::string>{"1", "9", "4"}));
  EXPECT_EQ(input("C3"), "=B3*2");
  EXPECT_EQ(input("D3"), "=$B$2*2");
  ASSERT_TRUE(fresh->Undo());
  EXPECT_EQ(input("C2"), "=B2*2");
  EXPECT_EQ(fresh->checkIndexes(), "");
}

TEST_F(SortTest, BlankRowsFollowKeyedOnesInOrder) {
  set("B1", "p");  // no key value
  set("A2", "2");
  set("B3", "q");  // no key value
  set("A4", "1");
  s->SortRange(A("A1"), A("B4"), {{0, false}});
  EXPECT_EQ(column('A', 4), (std::vector<std::string>{"1", "2", "", ""}));
  EXPECT_EQ(column('B', 4), (std::vector<std::string>{"", "", "p", "q"}));
}

// A column of the range with no cell in the sorted rows, but one further down its block, keeps that cell and its
// value, whether other columns have rows to move or none does.
TEST_F(SortTest, ColumnWithCellsOnlyOutsideTheRows) {
  for (bool others : {true, false}) {
    SCOPED_TRACE(others);
    auto fresh = NewBook();
    s = fresh->Sheet(0);
    set("A9", "12%");
    if (others) {
      set("B2", "3");
      set("B3", "1");
    }
    s->SortRange(A("A1"), A("B4"), {{1, false}});
    ASSERT_EQ(fresh->checkIndexes(), "");
    EXPECT_EQ(input("A9"), "12%");
    EXPECT_EQ(s->Value(A("A9")).Num, 0.12);
    EXPECT_EQ(column('B', 3), others ? (std::vector<std::string>{"1", "3", ""}) : std::vector<std::string>(3));
  }
}

TEST_F(SortTest, NothingToSort) {
  set("A1", "2");
  set("A2", "1");
  std::int64_t state = wb->StateID();
  s->SortRange(A("A1"), A("A2"), {});
  s->SortRange(A("A1"), A("A1"), {{0, false}});
  s->SortRange(A("A2"), A("A9"), {{0, false}});  // one row after the cut
  EXPECT_EQ(wb->StateID(), state);
  EXPECT_EQ(input("A1"), "2");

  set("C2", "x");                              // the used part reaches column C
  ASSERT_TRUE(s->Merge(A("B1"), A("C1"), 0));  // a merged area inside the range
  state = wb->StateID();
  s->SortRange(A("A1"), A("C2"), {{0, false}});
  EXPECT_EQ(wb->StateID(), state);
  EXPECT_EQ(input("A1"), "2");
}

// Plain cells move as slots and formulas through the cell path, or every cell through the cell path; both must give
// the same sheet. The second
// book holds an array far from the data, which sends its sort down the cell path. Rows cross a block boundary,
// start inside a block, and share columns with cells above and below the range that must stay put; some cells
// carry only a style, some rows have no key value.
TEST_F(SortTest, SlotMovesMatchTheCellPath) {
  struct Case {
    const char* name;
    std::vector<SortKey> keys;
  };
  const Case cases[] = {
      {"one key up", {{0, false}}},
      {"one key down", {{0, true}}},
      {"two keys", {{1, false}, {0, true}}},
      {"sparse key", {{3, true}}},
  };
  const std::int64_t top = 1000, bottom = 1100;  // 0-based rows, across the block boundary at 1,024
  auto fill = [&](Sheet* sh, bool withArray) {
    std::uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    const char* texts[] = {"pear", "Apple", "apple", "ÄPFEL", "banana", "TRUE", "FALSE", "#N/A?"};
    for (std::int64_t row = top - 5; row <= bottom + 5; ++row)
      for (std::int64_t col = 0; col < 4; ++col) {
        std::uint32_t n = next() % 10;
        if (col == 3 && n < 5) continue;
        if (n == 0) continue;
        std::string t = n < 4 ? std::to_string(int(next() % 50) - 10) : n < 6 ? std::string(texts[next() % 8]) : n < 7 ? "1.50" : "";
        // Formulas, relative and absolute, some reading the sorted cells and some cells far below.
        if (col == 2 && n == 6) t = "=B" + std::to_string(row + 1) + "&\"-\"&$A$" + std::to_string(top + 1);
        if (col == 1 && n == 3) t = "=COUNT(A" + std::to_string(row + 1) + ":A3000)";
        Addr a{col, row};
        if (t.empty()) {
          sh->SetStyle(a, a, [](Style& st) { st.Bold = true; });
        } else {
          ASSERT_TRUE(sh->Set(a, t));
        }
      }
    if (withArray) {
      ASSERT_TRUE(sh->Set(Addr{20, 0}, "=SEQUENCE(2)"));
    }
  };
  auto dump = [&](Sheet* sh) {
    std::vector<std::string> out;
    for (std::int64_t row = top - 6; row <= bottom + 6; ++row)
      for (std::int64_t col = 0; col < 5; ++col) {
        auto c = sh->Cell(Addr{col, row});
        out.push_back(!c ? "-" : c->Input + (c->Style.Bold ? "|b" : "") + "|" + c->Value.String());
      }
    return out;
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto fast = NewBook(), slow = NewBook();
    Sheet *f = fast->Sheet(0), *w = slow->Sheet(0);
    fill(f, false);
    fill(w, true);
    ASSERT_EQ(dump(f), dump(w));
    const std::vector<std::string> before = dump(f);
    Addr from{0, top}, to{3, bottom};
    f->cells().rangeStats(Addr{0, 0}, Addr{3, 2000});  // cached totals that the move must not leave stale
    f->SortRange(from, to, tc.keys);
    w->SortRange(from, to, tc.keys);
    EXPECT_EQ(fast->UndoLabel(), slow->UndoLabel());
    EXPECT_EQ(dump(f), dump(w));
    EXPECT_NE(dump(f), before);
    EXPECT_EQ(f->cells().rangeStats(Addr{0, 0}, Addr{3, 2000}), f->cells().walkStats(Addr{0, 0}, Addr{3, 2000}));
    EXPECT_EQ(fast->checkIndexes(), "");
    ASSERT_TRUE(fast->Undo());
    EXPECT_EQ(dump(f), before);
    EXPECT_EQ(fast->checkIndexes(), "");
    ASSERT_TRUE(fast->Redo());
    EXPECT_EQ(dump(f), dump(w));
    EXPECT_EQ(fast->checkIndexes(), "");
  }
}

// Formulas elsewhere that read sorted cells (directly, through a range, from another sheet, and through a
// formula that reads one of those) see what moved there, and again after undo.
TEST_F(SortTest, ReadersOfMovedPlainCellsRecalculate) {
  auto other = wb->AddSheet("Other", 1);
  ASSERT_TRUE(other);
  set("A1", "3");
  set("A2", "1");
  set("A3", "2");
  set("C1", "=A1*10");
  set("C5", "=SUM(A1:A2)");
  set("D1", "=C1+1");
  ASSERT_TRUE((*other)->Set(A("A1"), "=Sheet1!A2"));
  auto values = [&] {
    return std::vector<std::string>{s->Cell(A("C1"))->Value.String(), s->Cell(A("C5"))->Value.String(),
                                    s->Cell(A("D1"))->Value.String(), (*other)->Cell(A("A1"))->Value.String()};
  };
  s->SortRange(A("A1"), A("A3"), {{0, false}});
  EXPECT_EQ(column('A', 3), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(values(), (std::vector<std::string>{"10", "3", "11", "2"}));
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(values(), (std::vector<std::string>{"30", "4", "31", "1"}));
  EXPECT_EQ(wb->checkIndexes(), "");
}

// Every cell of the first rows and columns as text: input, format, style, note and value.
std::vector<std::string> dumpOf(const Sheet& sh, std::int64_t rows, std::int64_t cols) {
  std::vector<std::string> out;
  for (std::int64_t row = 0; row < rows; ++row)
    for (std::int64_t col = 0; col < cols; ++col) {
      auto c = sh.Cell(Addr{col, row});
      out.push_back(!c ? "-"
                       : c->Input + "|" + c->Format.Code() + (c->Style.Bold ? "|b" : "") + "|" + c->Note + "|" +
                             c->Value.String());
    }
  return out;
}

// Undo gives back every cell the sort moved as it was (formulas whose references the move pushed off the grid
// included), and redo the sorted sheet, also when an array spilling after the sort sends the undo down the cell
// path.
TEST_F(SortTest, UndoAndRedoGiveBackEveryCell) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> cells;
    std::vector<SortKey> keys;
  };
  const Case cases[] = {
      {"values, formats and styles",
       {{"A1", "3"}, {"B1", "pear"}, {"A2", "1.50"}, {"B2", "12%"}, {"A3", "TRUE"}, {"C3", "x"}, {"A4", "2"},
        {"B4", "Apple"}, {"A6", "0"}, {"B6", "apple"}},
       {{0, false}}},
      {"formulas, absolute, relative and pushed off the grid",
       {{"A1", "5"}, {"A2", "4"}, {"A3", "1"}, {"B3", "=A1+A2"}, {"C3", "=$A$1*2"}, {"B2", "=A2*3"}, {"C1", "=B3"},
        {"A4", "2"}, {"B4", "=SUM(A1:A3)"}},
       {{0, false}}},
      {"descending with blank rows", {{"A1", "1"}, {"B2", "only B"}, {"A3", "9"}, {"A5", "4"}, {"B5", "=A5"}},
       {{0, true}}},
      {"an array spilling once sorted", {{"A1", "1"}, {"A2", "5"}, {"B2", "b"}, {"E1", "=IF(A1>2,SEQUENCE(1,2),0)"}},
       {{0, true}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto fresh = NewBook();
    s = fresh->Sheet(0);
    for (const auto& [a, text] : tc.cells) set(a, text);
    s->SetStyle(A("B1"), A("B1"), [](Style& st) { st.Bold = true; });
    ASSERT_TRUE(s->SetNote(A("A2"), "kept"));
    const std::vector<std::string> before = dumpOf(*s, 8, 7);
    s->SortRange(A("A1"), A("C6"), tc.keys);
    const std::vector<std::string> sorted = dumpOf(*s, 8, 7);
    ASSERT_NE(sorted, before);
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(fresh->Undo());
      EXPECT_EQ(dumpOf(*s, 8, 7), before);
      EXPECT_EQ(fresh->checkIndexes(), "");
      ASSERT_TRUE(fresh->Redo());
      EXPECT_EQ(dumpOf(*s, 8, 7), sorted);
      EXPECT_EQ(fresh->checkIndexes(), "");
    }
  }
}

// The step of a sort keeps the order of the rows, a few bytes a row, not the cells it moved. The range is large
// enough for its columns to move on threads of their own.
TEST_F(SortTest, StepKeepsTheOrderOfTheRows) {
  constexpr int rows = 22000;
  wb->change(s, "fill", Rect{}, [&] {
    for (int r = 0; r < rows; ++r) {
      ASSERT_TRUE(s->put(Addr{0, r}, std::to_string((r * 7919LL) % rows)));
      ASSERT_TRUE(s->put(Addr{1, r}, "text " + std::to_string(r)));
      ASSERT_TRUE(s->put(Addr{2, r}, std::to_string(r) + ".5"));
    }
  });
  s->SortRange(Addr{0, 0}, Addr{2, rows - 1}, {{0, false}});
  const Step& st = *wb->hist().undo.back();
  EXPECT_TRUE(st.cells.empty());
  ASSERT_EQ(st.moves.size(), 1u);
  EXPECT_LT(st.bytes, 4 * rows + 1024);
  EXPECT_EQ(input("A1"), "0");
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(input("A2"), std::to_string(7919 % rows));
  EXPECT_EQ(input("B22000"), "text 21999");
}

// A sort in one step with other edits of the same sheet, before or after it, and with a second sort: undo gives
// back the sheet from before the step, redo the sheet after it.
TEST_F(SortTest, SortAmongOtherEditsOfOneStep) {
  struct Case {
    const char* name;
    std::function<void(Sheet&)> run;
  };
  auto sortA = [](Sheet& sh) { sh.SortRange(A("A1"), A("C5"), {{0, false}}); };
  const Case cases[] = {
      {"edits after the sort",
       [&](Sheet& sh) {
         sortA(sh);
         ASSERT_TRUE(sh.put(A("A2"), "99"));
         ASSERT_TRUE(sh.put(A("C5"), "=A2+1"));
       }},
      {"edits before the sort",
       [&](Sheet& sh) {
         ASSERT_TRUE(sh.put(A("A2"), "0"));
         ASSERT_TRUE(sh.put(A("B9"), "out"));
         sortA(sh);
       }},
      {"two sorts",
       [&](Sheet& sh) {
         sortA(sh);
         sh.SortRange(A("A1"), A("C5"), {{1, true}});
       }},
      {"rows inserted after the sort",
       [&](Sheet& sh) {
         sortA(sh);
         ASSERT_TRUE(sh.InsertRows(1, 2));
       }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto fresh = NewBook();
    s = fresh->Sheet(0);
    const char* cells[][3] = {{"4", "d", "=A1*2"}, {"2", "b", ""}, {"5", "e", "=B3"}, {"1", "a", "x"}, {"3", "c", ""}};
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 3; ++c)
        if (*cells[r][c]) set(std::string(1, char('A' + c)) + std::to_string(r + 1), cells[r][c]);
    const std::vector<std::string> before = dumpOf(*s, 10, 4);
    fresh->change(s, "macro run", Rect{}, [&] { tc.run(*s); });
    const std::vector<std::string> after = dumpOf(*s, 10, 4);
    ASSERT_NE(after, before);
    ASSERT_TRUE(fresh->Undo());
    EXPECT_EQ(dumpOf(*s, 10, 4), before);
    EXPECT_EQ(fresh->checkIndexes(), "");
    ASSERT_TRUE(fresh->Redo());
    EXPECT_EQ(dumpOf(*s, 10, 4), after);
    EXPECT_EQ(fresh->checkIndexes(), "");
  }
}

// A sort run as a trial inside a step: rolled back it leaves the sheet as before the trial; kept, it joins the
// step around it, which already holds cells of the sheet or none, and undoing that step restores the sheet from
// before it.
TEST_F(SortTest, SortInATrial) {
  struct Case {
    const char* name;
    bool sameSheetFirst;  // the step around the trial wrote a cell of the sorted sheet first
    bool reject;
  };
  const Case cases[] = {
      {"rolled back", true, true},
      {"kept, the step holding cells of the sheet", true, false},
      {"kept, the step holding none of the sheet", false, false},
  };
  // Typed, the formulas are records; opened from a file, a column's formulas are kept as one shape.
  for (const bool opened : {false, true}) {
    for (const Case& tc : cases) {
      SCOPED_TRACE(tc.name);
      SCOPED_TRACE(opened ? "opened" : "typed");
      auto fresh = NewBook();
      s = fresh->Sheet(0);
      auto other = fresh->AddSheet("Other", 1);
      ASSERT_TRUE(other);
      const char* keys[] = {"3", "1", "4", "2"};
      for (int r = 0; r < 4; ++r) {
        set("A" + std::to_string(r + 1), keys[r]);
        set("B" + std::to_string(r + 1), "=A" + std::to_string(r + 1) + "*10");
      }
      if (opened) {
        fresh = reopened(*fresh);
        ASSERT_TRUE(fresh);
        other = fresh->Sheet(1);
        EXPECT_GT(s->cells().shapedLive(), 0u);
      }
      const std::vector<std::string> before = dumpOf(*s, 5, 3);
      std::vector<std::string> inside, sorted;
      fresh->change(s, "macro run", Rect{}, [&] {
        if (tc.sameSheetFirst) {
          ASSERT_TRUE(s->put(A("A3"), "0"));
        } else {
          ASSERT_TRUE((*other)->put(A("A1"), "x"));
        }
        fresh->Settle();
        inside = dumpOf(*s, 5, 3);
        auto r = fresh->Try(
            [&]() -> Status {
              s->SortRange(A("A1"), A("B4"), {{0, false}});
              return Ok();
            },
            [&] {
              sorted = dumpOf(*s, 5, 3);
              return tc.reject;
            });
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, !tc.reject);
        EXPECT_EQ(dumpOf(*s, 5, 3), tc.reject ? inside : sorted);
        EXPECT_NE(sorted, inside);
      });
      EXPECT_EQ(fresh->checkIndexes(), "");
      const std::vector<std::string> after = dumpOf(*s, 5, 3);
      ASSERT_TRUE(fresh->Undo());
      EXPECT_EQ(dumpOf(*s, 5, 3), before);
      EXPECT_EQ(fresh->checkIndexes(), "");
      ASSERT_TRUE(fresh->Redo());
      EXPECT_EQ(dumpOf(*s, 5, 3), after);
    }
  }
}

// In a shared history a sort counts as a change of every cell of its range: another author's later change of one
// of them blocks its undo, and a later sort by another author blocks the undo of an edit inside its range;
// changes elsewhere block nothing.
TEST_F(SortTest, SharedHistoryBlocksAcrossASort) {
  struct Case {
    const char* name;
    bool sortFirst;  // author 1 sorts and author 2 edits; else author 1 edits and author 2 sorts
    const char* cell;
    bool blocked;
  };
  const Case cases[] = {
      {"an edit inside the sorted range", true, "B3", true},
      {"an edit beside it", true, "D3", false},
      {"a sort over an edit", false, "B2", true},
      {"a sort beside an edit", false, "E9", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto fresh = NewBook();
    s = fresh->Sheet(0);
    for (int r = 1; r <= 4; ++r) {
      set("A" + std::to_string(r), std::to_string(5 - r));
      set("B" + std::to_string(r), "v" + std::to_string(r));
    }
    fresh->ShareHistory();
    const std::vector<std::string> before = dumpOf(*s, 5, 2);
    auto sort = [&] { s->SortRange(A("A1"), A("B4"), {{0, false}}); };
    auto edit = [&] { set(tc.cell, "edited"); };
    fresh->SetAuthor(1);
    tc.sortFirst ? sort() : edit();
    fresh->SetAuthor(2);
    tc.sortFirst ? edit() : sort();
    fresh->SetAuthor(1);
    EXPECT_EQ(fresh->UndoBlocked().Blocked, tc.blocked);
    EXPECT_EQ(fresh->Undo().has_value(), !tc.blocked);
    if (tc.sortFirst && !tc.blocked) {
      EXPECT_EQ(dumpOf(*s, 5, 2), before);
      EXPECT_EQ(input(tc.cell), "edited");
    }
    EXPECT_EQ(fresh->checkIndexes(), "");
  }
}

// A sort of a sheet removed afterwards comes back with the sheet: undone after the removal is, the rows go back.
TEST_F(SortTest, SortOfASheetRemovedAfterwards) {
  auto other = wb->AddSheet("Other", 1);
  ASSERT_TRUE(other);
  Sheet* o = *other;
  ASSERT_TRUE(o->Set(A("A1"), "2"));
  ASSERT_TRUE(o->Set(A("A2"), "1"));
  ASSERT_TRUE(o->Set(A("B2"), "=A2"));
  o->SortRange(A("A1"), A("B2"), {{0, false}});
  ASSERT_TRUE(wb->DeleteSheet(o));
  ASSERT_TRUE(wb->Undo());
  ASSERT_EQ(wb->Lookup("Other"), o);
  EXPECT_EQ(o->Cell(A("B1"))->Input, "=A1");
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(o->Cell(A("A1"))->Input, "2");
  EXPECT_EQ(o->Cell(A("B2"))->Input, "=A2");
  EXPECT_EQ(o->Value(A("B2")).Num, 1);
  EXPECT_EQ(wb->checkIndexes(), "");
}

// A range wider than the columns moved at once keeps every row whole, in the columns of each round, and undo
// puts every row back.
TEST_F(SortTest, WideRangeKeepsItsRowsWhole) {
  constexpr int rows = 40, cols = 19;
  auto text = [](int key, int c) {
    return c == 0 ? std::to_string(key) : "k" + std::to_string(key) + "c" + std::to_string(c);
  };
  wb->change(s, "fill", Rect{}, [&] {
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        if ((r + c) % 7 != 3) {
          ASSERT_TRUE(s->put(Addr{c, r}, text((r * 17) % rows, c)));
        }
  });
  const std::vector<std::string> before = dumpOf(*s, rows, cols);
  s->SortRange(Addr{0, 0}, Addr{cols - 1, rows - 1}, {{0, false}});
  for (int r = 0; r < rows; ++r) {
    // The key may be one of the cells left empty: the row's other cells name it.
    int key = -1;
    for (int c = 1; c < cols && key < 0; ++c)
      if (auto cell = s->Cell(Addr{c, r})) key = std::stoi(cell->Input.substr(1));
    ASSERT_GE(key, 0) << r;
    for (int c = 1; c < cols; ++c) {
      if (auto cell = s->Cell(Addr{c, r})) {
        EXPECT_EQ(cell->Input, text(key, c)) << r << " " << c;
      }
    }
  }
  EXPECT_EQ(wb->checkIndexes(), "");
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(dumpOf(*s, rows, cols), before);
  EXPECT_EQ(wb->checkIndexes(), "");
}

// A range of more rows than one thread reads alone, with fewer columns than there are cores: the rows are listed,
// their keys read and the numbers ordered in parts on several threads. The order is the one the rule gives
// (sortCompare, stable, rows without a key after the keyed ones, rows without cells in the places left), with ties,
// blank keys and empty rows at the edges of the parts, texts of both cases, booleans and formulas among the keys,
// a range from the top of the sheet or from a row past its first words (the cells above it stay); undo gives back
// every cell and redo the sorted sheet.
TEST_F(SortTest, ManyRowsInPartsKeepTheOrderOfTheRule) {
  constexpr std::int64_t rows = 140000, cols = 3;
  auto numbers = [](std::int64_t r) -> std::string {
    if (r % 977 == 5) return "";
    if (r % 1013 == 0) return r % 2 ? "TRUE" : "FALSE";
    return r % 3 ? std::to_string((r * 7919) % 1000 - 500) : std::to_string((r * 31) % 200) + ".25";
  };
  auto mixed = [](std::int64_t r) -> std::string {
    if (r % 977 == 5) return "";
    if (r % 4099 == 7) return r % 2 ? "=NA()" : "=1/0";
    if (r % 1013 == 0) return "TRUE";
    if (r % 5 == 1) return std::string(r % 2 ? "Pear" : "pear") + std::to_string(r % 37);
    return std::to_string((r * 7919) % 1000);
  };
  auto amounts = [](std::int64_t r) -> std::string {
    if (r % 977 == 5) return "";
    return std::to_string(1 + (r * 7919) % 50000 / 100.0);
  };
  // Numbers of many sizes, bunched as a file's amounts are (most between 1e3 and 1e7), with ties, -0 beside 0 and
  // a few texts.
  auto sizes = [](std::int64_t r) -> std::string {
    if (r % 977 == 5) return "";
    if (r % 13 == 0) return r % 2 ? "0" : "-0";
    if (r % 4099 == 7) return "Text";
    const std::uint64_t h = (std::uint64_t(r) * 0x9E3779B97F4A7C15ull) >> 40;
    return fmt::format("{}{}e{}", r % 3 ? "" : "-", h % 1000, h % 16 ? 3 + int(h % 5) : int(h % 40) - 20);
  };
  struct Case {
    const char* name;
    std::function<std::string(std::int64_t)> key;  // the key cell's input at a row, "" for none
    bool desc;
    std::int64_t top;  // the range's first row
    bool gaps;         // some rows hold no cells
  };
  const Case cases[] = {
      {"numbers and booleans with ties, descending, rows without cells", numbers, true, 0, true},
      {"numbers and booleans, every row holding cells, from row 131", numbers, false, 131, false},
      {"numbers, texts of both cases, booleans and formulas, rows without cells", mixed, false, 0, true},
      {"the same from row 1,500, every row holding cells, descending", mixed, true, 1500, false},
      {"amounts with ties, rows without cells", amounts, false, 0, true},
      {"amounts with ties, every row holding cells, from row 131, descending", amounts, true, 131, false},
      {"numbers of many sizes with ties, -0 and 0, rows without cells", sizes, false, 0, true},
      {"the same, every row holding cells, descending", sizes, true, 0, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto fresh = NewBook();
    s = fresh->Sheet(0);
    // Column B names each row; with gaps a few rows have no cells at all; some have a format.
    auto empty = [&](std::int64_t r) {
      return tc.gaps && (r % 65536 == 0 || r % 65536 == 65535 || r % 8191 == 3);
    };
    fresh->change(s, "fill", Rect{}, [&] {
      for (std::int64_t r = 0; r < rows; ++r) {
        if (empty(r)) continue;
        if (std::string k = tc.key(r); !k.empty()) {
          ASSERT_TRUE(s->put(Addr{0, r}, k));
        }
        ASSERT_TRUE(s->put(Addr{1, r}, "id" + std::to_string(r)));
        if (r % 11 == 0) {
          ASSERT_TRUE(s->put(Addr{2, r}, r % 22 ? "12%" : "x"));
        }
      }
    });
    s->SetStyle(Addr{2, tc.top + 5}, Addr{2, tc.top + 9}, [](Style& st) { st.Bold = true; });
    fresh->ClearHistory();
    const std::int64_t n = rows - tc.top;
    std::vector<value::Value> keyOf(n);
    std::vector<bool> held(n);
    for (std::int64_t k = 0; k < n; ++k) {
      const std::int64_t r = tc.top + k;
      keyOf[std::size_t(k)] = s->Value(Addr{0, r});
      held[std::size_t(k)] = s->Cell(Addr{0, r}) || s->Cell(Addr{1, r}) || s->Cell(Addr{2, r});
    }
    const std::vector<std::string> before = dumpOf(*s, rows, cols);

    // The rule, row by row from the top of the range: want[new] = old.
    std::vector<std::int64_t> keyed, want(n, -1);
    for (std::int64_t k = 0; k < n; ++k)
      if (keyOf[std::size_t(k)].Kind != value::KindEmpty) keyed.push_back(k);
    std::stable_sort(keyed.begin(), keyed.end(), [&](std::int64_t x, std::int64_t y) {
      const int c = sortCompare(keyOf[std::size_t(x)], keyOf[std::size_t(y)]);
      return tc.desc ? c > 0 : c < 0;
    });
    for (std::size_t l = 0; l < keyed.size(); ++l) want[l] = keyed[l];
    std::int64_t below = 0;
    for (std::int64_t k = n; k-- > 0;) {
      if (!held[std::size_t(k)]) continue;
      if (keyOf[std::size_t(k)].Kind != value::KindEmpty) {
        ++below;
      } else {
        want[std::size_t(k + below)] = k;
      }
    }
    std::vector<bool> placed(n);
    for (std::int64_t o : want)
      if (o >= 0) placed[std::size_t(o)] = true;
    for (std::int64_t at = 0, k = 0; at < n; ++at) {
      if (want[std::size_t(at)] >= 0) continue;
      while (placed[std::size_t(k)] || held[std::size_t(k)]) ++k;
      want[std::size_t(at)] = k++;
    }

    s->SortRange(Addr{0, tc.top}, Addr{cols - 1, rows - 1}, {{0, tc.desc}});
    int wrong = 0;
    for (std::int64_t r = 0; r < rows && wrong < 5; ++r) {
      const std::int64_t o = r < tc.top ? r : tc.top + want[std::size_t(r - tc.top)];
      auto name = s->Cell(Addr{1, r});
      const std::string got = name ? name->Input : "";
      const std::string expect = r < tc.top || held[std::size_t(o - tc.top)] ? "id" + std::to_string(o) : "";
      if (got != expect) {
        ++wrong;
        ADD_FAILURE() << "row " << r << " holds " << got << ", not " << expect;
      }
    }
    EXPECT_EQ(fresh->checkIndexes(), "");
    const std::vector<std::string> sorted = dumpOf(*s, rows, cols);
    ASSERT_TRUE(fresh->Undo());
    EXPECT_TRUE(dumpOf(*s, rows, cols) == before);
    EXPECT_EQ(fresh->checkIndexes(), "");
    ASSERT_TRUE(fresh->Redo());
    EXPECT_TRUE(dumpOf(*s, rows, cols) == sorted);
    EXPECT_EQ(fresh->checkIndexes(), "");
  }
}
// Columns of formulas travel with their rows as the sheet's whole sort moves them (its header row among them, as
// "Sort sheet" sorts with nothing frozen): a formula filled down reading its own row, one reading the row above
// (pushed off the grid at the top), one reading a cell outside the range and the row's cell beyond it, and
// records, notes and formats between them, an array spilling beside them. The sorted sheet is the one the cell
// road gives (a sheet with a cell that shapes its row sends every cell down it), the keys follow the rule, each formula of its own row reads its new row with the value
// that gives, and undo gives back every cell and redo the sorted sheet, the indexes clean after each.
TEST_F(SortTest, FormulaColumnsTravelWithTheirRows) {
  constexpr std::int64_t rows = 70000, cols = 5;
  auto fill = [&](Workbook& book, Sheet& sh) {
    book.change(&sh, "fill", Rect{}, [&] {
      ASSERT_TRUE(sh.put(Addr{0, 0}, "a"));
      ASSERT_TRUE(sh.put(Addr{1, 0}, "b"));
      ASSERT_TRUE(sh.put(Addr{6, 0}, "7"));
      for (std::int64_t r = 1; r < rows; ++r) {
        const std::string n = std::to_string(r + 1);
        if (r % 977 != 5) {
          ASSERT_TRUE(sh.put(Addr{0, r}, std::to_string((r * 7919) % 1000)));
        }
        ASSERT_TRUE(sh.put(Addr{1, r}, "=A" + n + "*2"));
        ASSERT_TRUE(sh.put(Addr{2, r}, "=B" + std::to_string(r) + "+1"));
        ASSERT_TRUE(sh.put(Addr{3, r}, "=$G$1+H" + n));
        ASSERT_TRUE(sh.put(Addr{7, r}, std::to_string(r % 13)));
        if (r % 97 == 0) {
          ASSERT_TRUE(sh.put(Addr{4, r}, "=SUM(A" + n + ":B" + n + ")"));
        }
        if (r % 89 == 0) {
          ASSERT_TRUE(sh.put(Addr{4, r}, "12%"));
        }
      }
    });
    for (std::int64_t r = 3; r < rows; r += 5011) ASSERT_TRUE(sh.SetNote(Addr{1, r}, "n" + std::to_string(r)));
    sh.SetStyle(Addr{1, 20}, Addr{1, 40}, [](Style& st) { st.Bold = true; });
    book.ClearHistory();
  };
  auto slow = NewBook();
  Sheet* cellRoad = slow->Sheet(0);
  fill(*slow, *cellRoad);
  // A cell that shapes its row sends every cell down the cell road; an array beside the range does not.
  cellRoad->SetStyle(Addr{10, 7}, Addr{10, 7}, [](Style& st) { st.Wrap = Wrap::Wrap; });
  fill(*wb, *s);
  for (Sheet* sh : {s, cellRoad}) ASSERT_TRUE(sh->Set(Addr{20, 0}, "=SEQUENCE(2)"));
  const std::vector<std::string> before = dumpOf(*s, rows, cols);
  std::vector<value::Value> keyOf(rows);
  for (std::int64_t r = 0; r < rows; ++r) keyOf[std::size_t(r)] = s->Value(Addr{0, r});

  s->SortRange(Addr{0, 0}, Addr{cols - 1, rows - 1}, {{0, false}});
  cellRoad->SortRange(Addr{0, 0}, Addr{cols - 1, rows - 1}, {{0, false}});
  const std::vector<std::string> sorted = dumpOf(*s, rows, cols);
  EXPECT_TRUE(sorted == dumpOf(*cellRoad, rows, cols));
  // The keys in the rule's order: every row holds cells, the rows without a key last in their order.
  std::vector<std::int64_t> keyed, blank;
  for (std::int64_t r = 0; r < rows; ++r) (keyOf[std::size_t(r)].Kind != value::KindEmpty ? keyed : blank).push_back(r);
  std::stable_sort(keyed.begin(), keyed.end(), [&](std::int64_t x, std::int64_t y) {
    return sortCompare(keyOf[std::size_t(x)], keyOf[std::size_t(y)]) < 0;
  });
  keyed.insert(keyed.end(), blank.begin(), blank.end());
  int wrong = 0;
  for (std::int64_t q = 0; q < rows && wrong < 5; ++q) {
    const std::int64_t o = keyed[std::size_t(q)];
    const value::Value key = s->Value(Addr{0, q}), twice = s->Value(Addr{1, q}), beyond = s->Value(Addr{3, q});
    const std::string n = std::to_string(q + 1);
    const bool ok = key.String() == keyOf[std::size_t(o)].String() &&
                    (o == 0 ? input("B" + n) == "b"
                            : input("B" + n) == "=A" + n + "*2" && twice.Num == 2 * key.Num &&
                                  input("D" + n) == "=$G$1+H" + n && beyond.Num == 7 + double(q % 13));
    if (!ok) {
      ++wrong;
      ADD_FAILURE() << "row " << q << " (from " << o << ") holds " << key.String() << ", " << input("B" + n) << " = "
                    << twice.String() << ", " << input("D" + n) << " = " << beyond.String();
    }
  }
  EXPECT_EQ(wb->checkIndexes(), "");
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(wb->Undo());
    EXPECT_TRUE(dumpOf(*s, rows, cols) == before);
    EXPECT_EQ(wb->checkIndexes(), "");
    ASSERT_TRUE(wb->Redo());
    EXPECT_TRUE(dumpOf(*s, rows, cols) == sorted);
    EXPECT_EQ(wb->checkIndexes(), "");
  }
}

// The formulas that read the sorted rows hold what a book given the same inputs computes, after the sort, its
// undo and its redo: formulas of the range reading their own row (filled, or one alone), reading their own row and
// another, another row only, their own row beyond the range's columns, and formulas outside the range (beside it
// in the same rows, below it, on another sheet, and one reading such a reader); also when the sort's own step
// changed a cell before it, which nothing has calculated yet.
TEST_F(SortTest, ReadersOfTravellingRowsHoldTheirValues) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> cells;
    const char* fill;                               // B1:B6's formula, {0} its row and {1} the next, or none
    std::pair<const char*, const char*> edit = {};  // a cell written in the sort's step, before it
    std::vector<std::string> sortedKeys = {"10", "20", "30", "40", "50", "60"};
  };
  const Case cases[] = {
      {"a filled column of its own row, read from beside, below and further",
       {{"E2", "=B2"}, {"A9", "=B3+1"}, {"F1", "=E2*10"}},
       "=A{0}*2"},
      {"one formula alone of its own row", {{"B4", "=A4+1"}, {"E4", "=B4"}}, nullptr},
      {"its own row and another", {{"E1", "=B5"}}, "=A{0}+A{1}"},
      {"another row only", {{"C3", "=A2*3"}, {"E3", "=C3"}}, "=A{1}+0"},
      {"its own row beyond the columns",
       {{"E1", "1"}, {"E2", "2"}, {"E3", "3"}, {"E4", "4"}, {"E5", "5"}, {"E6", "6"}},
       "=A{0}+E{0}"},
      {"beside in the same rows", {{"D1", "=A1"}, {"D2", "=A2"}, {"D3", "=A3"}, {"D4", "=B4"}}, "=A{0}*2"},
      {"a key written in the step", {{"E2", "=B2"}}, "=A{0}*2", {"A2", "55"}, {"20", "30", "40", "50", "55", "60"}},
      {"a key cleared in the step", {{"E5", "=B5"}}, "=A{0}*2", {"A5", ""}, {"10", "20", "30", "40", "50", ""}},
  };
  const char* keysOf[] = {"30", "10", "50", "20", "60", "40"};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto fresh = NewBook();
    s = fresh->Sheet(0);
    auto other = fresh->AddSheet("Other", 1);
    ASSERT_TRUE(other);
    for (int r = 0; r < 6; ++r) set("A" + std::to_string(r + 1), keysOf[r]);
    if (tc.fill)
      for (int r = 1; r <= 6; ++r) set("B" + std::to_string(r), fmt::format(fmt::runtime(tc.fill), r, r + 1));
    for (const auto& [a, text] : tc.cells) set(a, text);
    ASSERT_TRUE((*other)->Set(A("A1"), "=Sheet1!B2*100"));
    // Opened from its file, as a book is, a column's formulas of one shape are kept as that shape.
    fresh = reopened(*fresh);
    ASSERT_TRUE(fresh);
    if (tc.fill) {
      EXPECT_GT(s->cells().shapedLive(), 0u);
    }
    // Every value of both sheets as the recalculation after the change left it, and whether a book given the same
    // inputs afresh agrees.
    auto holds = [&](const char* when) {
      SCOPED_TRACE(when);
      return agreedValues(*fresh);
    };
    const std::vector<std::string> before = holds("before");
    auto sort = [&] { s->SortRange(A("A1"), A("C6"), {{0, false}}); };
    if (tc.edit.first) {
      fresh->change(s, "edit and sort", Rect{}, [&] {
        ASSERT_TRUE(s->put(A(tc.edit.first), tc.edit.second));
        sort();
      });
    } else {
      sort();
    }
    EXPECT_EQ(column('A', 6), tc.sortedKeys);
    const std::vector<std::string> sorted = holds("sorted");
    ASSERT_NO_FATAL_FAILURE(undoRedoTwice(*fresh, holds, before, sorted));
  }
}

// The estimate of a sort's undo is what its step then holds: the order and the records when the sort is kept as an
// order (a filled formula column costing nothing of its own), every cell's pre-image when an array spills over
// the range.
TEST_F(SortTest, TheUndoCostOfASortIsWhatItsStepKeeps) {
  struct Case {
    const char* name;
    bool spill;
  };
  for (const Case tc : {Case{"kept as the order", false}, Case{"an array over the range", true}}) {
    SCOPED_TRACE(tc.name);
    auto fresh = NewBook();
    s = fresh->Sheet(0);
    constexpr int rows = 3000;
    fresh->change(s, "fill", Rect{}, [&] {
      for (int r = 0; r < rows; ++r) ASSERT_TRUE(s->put(Addr{0, r}, std::to_string(rows - r)));
      ASSERT_TRUE(s->put(Addr{1, 0}, "=A1*2"));
    });
    ASSERT_TRUE(s->FillDown(A("B1"), Addr{1, rows - 1}));
    ASSERT_TRUE(s->SetNote(A("A7"), "a note"));
    set("C9", "=SUM(A1:A20)");
    if (tc.spill) set("C2", "=SEQUENCE(3)");
    fresh->ClearHistory();
    const Rect r{A("A1"), Addr{2, rows - 1}};
    const std::int64_t cost = s->SortUndoCost(r), full = s->UndoCost(r);
    s->SortRange(r.From, r.To, {{0, false}});
    ASSERT_EQ(input("A1"), "1");
    const Step& st = *fresh->hist().undo.back();
    EXPECT_EQ(st.moves.empty(), tc.spill);
    if (tc.spill) {
      EXPECT_EQ(cost, full);
    } else {
      EXPECT_EQ(cost + 512, st.bytes);  // a step's own 512
      EXPECT_LT(cost, 5 * rows + 1024);
      EXPECT_GT(full, 20 * rows);
    }
  }
}
// Formulas that read fixed cells and tables elsewhere travel with their rows as their shapes say, as the formulas of
// their own row do: after the sort, its undo and its redo each text is the one a paste of its row gives, each value
// the one a book given the same inputs computes, and the step keeps no record of them. Among the cases: a fixed
// cell or a table on another sheet, a table beside the range, a fixed cell inside the range and above it, part of
// the rows, a sort by the formula column, running totals, and readers of the moved rows elsewhere.
TEST_F(SortTest, FormulasReadingFixedCellsTravelWithTheirRows) {
  struct Case {
    const char* name;
    // A column's formula over the rows from the range's first to 7, {0} its row and {1} the one above.
    std::vector<std::pair<char, const char*>> fills;
    Rect sorted;
    std::int64_t key = 0;
    std::vector<std::tuple<int, const char*, const char*>> cells = {};  // sheet, place, text
    bool records = false;  // the formulas are kept as records, not shaped slots
  };
  const Rect rows2to7{A("A2"), A("C7")};
  const Case cases[] = {
      {"a fixed cell on another sheet", {{'B', "=Lookup!$B$1+A{0}"}}, rows2to7},
      {"a table on another sheet, read from elsewhere",
       {{'B', "=VLOOKUP(A{0},Lookup!$A$1:$B$6,2,FALSE)"}},
       rows2to7,
       0,
       {{0, "E1", "=B3"}, {0, "E9", "=SUM(B2:B7)"}, {1, "D1", "=Sheet1!B4*100"}}},
      {"lookup columns into a table beside",
       {{'B', "=VLOOKUP(A{0},$E$1:$F$6,2,FALSE)"}, {'C', "=XLOOKUP(A{0},$E$1:$E$6,$F$1:$F$6)"}},
       rows2to7},
      {"a fixed cell inside the range", {{'B', "=$A$2+A{0}"}}, rows2to7},
      {"a fixed cell above the range", {{'B', "=$A$1+A{0}"}}, rows2to7},
      {"a fixed cell and a table, part of the rows",
       {{'B', "=Lookup!$B$1*VLOOKUP(A{0},$E$1:$F$6,2,FALSE)"}},
       Rect{A("A3"), A("C6")}},
      {"by the formula column, descending", {{'B', "=VLOOKUP(A{0},Lookup!$A$1:$B$6,2,FALSE)-A{0}*A{0}"}}, rows2to7, 1},
      {"running totals", {{'B', "=B{1}+A{0}"}}, Rect{A("A3"), A("C7")}, 0, {{0, "B2", "=A2"}}},
      // Results that bring the format of the table's first result cell keep their records.
      {"lookups bringing a format",
       {{'B', "=XLOOKUP(A{0},$E$1:$E$6,$D$1:$D$6)"}},
       rows2to7,
       0,
       {{0, "D1", "$7.00"}, {0, "D2", "$14.00"}, {0, "D3", "$21.00"}, {0, "D4", "$28.00"}, {0, "D5", "$35.00"},
        {0, "D6", "$42.00"}},
       true},
  };
  const char* keysOf[] = {"3", "1", "5", "2", "6", "4"};  // rows 2..7
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto fresh = NewBook();
    s = fresh->Sheet(0);
    auto lookup = fresh->AddSheet("Lookup", 1);
    ASSERT_TRUE(lookup);
    set("A1", "1.25");
    for (int i = 1; i <= 6; ++i) {
      set("A" + std::to_string(i + 1), keysOf[i - 1]);
      set("E" + std::to_string(i), std::to_string(i));
      set("F" + std::to_string(i), std::to_string(i * 7));
      ASSERT_TRUE((*lookup)->Set(Addr{0, i - 1}, std::to_string(i)));
      ASSERT_TRUE((*lookup)->Set(Addr{1, i - 1}, std::to_string(i * 10) + ".5"));
    }
    auto textAt = [](const char* fill, std::int64_t row) {
      return fmt::format(fmt::runtime(fill), row + 1, row);  // row is 0-based
    };
    for (const auto& [col, fill] : tc.fills)
      for (std::int64_t row = tc.sorted.From.Row; row <= 6; ++row)
        ASSERT_TRUE(s->Set(Addr{col - 'A', row}, textAt(fill, row)));
    for (const auto& [k, at, text] : tc.cells) ASSERT_TRUE(fresh->Sheet(k)->Set(A(at), text));
    fresh = reopened(*fresh);
    ASSERT_TRUE(fresh);
    for (const auto& [col, fill] : tc.fills)
      for (std::int64_t row = tc.sorted.From.Row; row <= 6; ++row)
        EXPECT_EQ(s->cells().recordAt(Addr{col - 'A', row}) != nullptr, tc.records) << col << row + 1;
    // Every formula's text is its column's at its row, and every value what a fresh book of the same inputs gives.
    auto holds = [&](const char* when) {
      SCOPED_TRACE(when);
      for (const auto& [col, fill] : tc.fills)
        for (std::int64_t row = tc.sorted.From.Row; row <= 6; ++row) {
          auto c = s->Cell(Addr{col - 'A', row});
          EXPECT_EQ(c ? c->Input : "", textAt(fill, row)) << col << row + 1;
        }
      return agreedValues(*fresh);
    };
    const std::vector<std::string> before = holds("before");
    const bool desc = tc.key != 0;
    s->SortRange(tc.sorted.From, tc.sorted.To, {{tc.key, desc}});
    // The keys in order.
    std::vector<double> keys;
    for (std::int64_t row = tc.sorted.From.Row; row <= tc.sorted.To.Row; ++row)
      keys.push_back(s->Value(Addr{tc.key, row}).Num);
    EXPECT_TRUE(desc ? std::is_sorted(keys.rbegin(), keys.rend()) : std::is_sorted(keys.begin(), keys.end()));
    const Step& st = *fresh->hist().undo.back();
    ASSERT_EQ(st.moves.size(), 1u);
    EXPECT_TRUE(st.moves[0].records.empty());
    const std::vector<std::string> sorted = holds("sorted");
    ASSERT_NO_FATAL_FAILURE(undoRedoTwice(*fresh, holds, before, sorted));
  }
}

// Running totals sorted: each formula travels with its row and reads the row above where it lands, so an error
// that arises once (the header's text read, a row reading off the grid, a text among the keys) runs down the chain
// to where a chain's first formula lands. The values after the sort, after its undo and after its redo, twice, are
// what a new book given the same inputs computes, exactly; the chain stays in the store's slots throughout (only
// the cells where an error arises become records). Each case small and, to reach the recalculation's in-order
// walk of a long chain, at 40,000 rows.
TEST_F(SortTest, RunningTotalsCarryTheirValuesDownTheChain) {
  struct Case {
    const char* name;
    std::int64_t top;  // the first row sorted (0-based); a header in row 0 holds "a", "b" and "k"
    std::int64_t keyCol = 2;
    bool desc = false;
    std::int64_t cut = 0;  // rows left out at the bottom
    const char* topB = nullptr;  // what B holds above the sorted rows, for a top of 2
  };
  const Case cases[] = {
      {"the whole sheet, the header sorting last", 0},
      {"under the header, which the top formula reads", 1},
      {"a chain whose top reads a number", 2, 2, false, 0, "100"},
      {"part of the rows, descending", 2, 2, true, 3, "=A2"},
      {"by the numbers the totals add", 1, 0, true},
  };
  // Row r (0-based, from 1): A a number (every 97th a text, which the formula can't add), B the running total,
  // every 50th starting a chain of its own, C a key with ties.
  auto aText = [](std::int64_t r) { return r % 97 == 5 ? std::string("x") : fmt::format("{}.{}", r * 37 % 101, r % 4); };
  auto bText = [](std::int64_t r) {
    return r == 1 || r % 50 == 0 ? fmt::format("=A{}", r + 1) : fmt::format("=B{}+A{}", r, r + 1);
  };
  auto cText = [](std::int64_t r) { return std::to_string((std::uint64_t(r) * 2654435761u >> 9) % 613); };
  for (std::int64_t rows : {std::int64_t(12), std::int64_t(40000)})
    for (const Case& tc : cases) {
      SCOPED_TRACE(std::string(tc.name) + ", " + std::to_string(rows) + " rows");
      auto fresh = NewBook();
      s = fresh->Sheet(0);
      auto putRow = [&](Sheet& on, std::int64_t r, const std::string& a, const std::string& b, const std::string& c) {
        EXPECT_TRUE(on.Set(Addr{0, r}, a) && on.Set(Addr{1, r}, b) && on.Set(Addr{2, r}, c));
      };
      putRow(*s, 0, "a", "b", "k");
      for (std::int64_t r = 1; r <= rows; ++r) putRow(*s, r, aText(r), bText(r), cText(r));
      if (tc.topB) {
        ASSERT_TRUE(s->Set(Addr{1, 1}, tc.topB));
      }
      fresh = reopened(*fresh);
      ASSERT_TRUE(fresh);
      // Every input and value of A..C, checked against a new book of the same inputs: numbers as exact doubles.
      auto dump = [&](const char* when) {
        SCOPED_TRACE(when);
        std::vector<std::string> now;
        auto again = NewBook();
        for (std::int64_t r = 0; r <= rows; ++r)
          for (std::int64_t col = 0; col < 3; ++col) {
            auto c = s->Cell(Addr{col, r});
            now.push_back((c ? c->Input : "") + " = " + shown(s->Value(Addr{col, r})));
            if (c && !c->Input.empty()) {
              EXPECT_TRUE(again->Sheet(0)->Set(Addr{col, r}, c->Input));
            }
          }
        std::size_t wrong = 0;
        for (std::int64_t r = 0; r <= rows && wrong < 5; ++r)
          for (std::int64_t col = 0; col < 3; ++col) {
            const std::string& got = now[std::size_t(r * 3 + col)];
            const std::string want = shown(again->Sheet(0)->Value(Addr{col, r}));
            if (got.ends_with(" = " + want)) continue;
            ++wrong;
            ADD_FAILURE() << Addr{col, r}.String() << " holds " << got << ", not " << want;
          }
        EXPECT_EQ(fresh->checkIndexes(), "");
        EXPECT_EQ(s->cells().check(), "");
        return now;
      };
      const auto before = dump("before");
      const std::size_t records = s->cells().richLive();
      const Rect r{Addr{0, tc.top}, Addr{2, rows - tc.cut}};
      s->SortRange(r.From, r.To, {{tc.keyCol, tc.desc}});
      const auto sorted = dump("sorted");
      ASSERT_NE(sorted, before);
      // The rows moved as an order; a long chain stays in slots but where an error arises.
      ASSERT_EQ(fresh->hist().undo.back()->moves.size(), 1u);
      if (rows > 1000) {
        EXPECT_LE(s->cells().richLive(), records + std::size_t(rows / 97 + 3)) << records;
      }
      ASSERT_NO_FATAL_FAILURE(undoRedoTwice(*fresh, dump, before, sorted));
    }
}

// One long chain sorted, each of its formulas adding a cell of its row that may be anything the chain can meet: a
// number, a text, an error, a number shown as a percent (whose format the total then takes), a formula of its own
// row, one reading the row above (itself recalculated in the pass) and a blank. Its rows are recalculated down the chain from operands
// read ahead where they are settled numbers or errors and the walk's own way elsewhere; every value after the sort,
// its undo and its redo, twice, is what a new book given the same inputs computes, exactly.
TEST_F(SortTest, ALongChainTakesEachKindOfOperand) {
  constexpr std::int64_t rows = 40000;  // enough for the recalculation to walk the chain in order
  auto aText = [](std::int64_t r) -> std::string {
    // A few rows make a record of the total where they land, which ends a run of the chain's slots.
    switch (r % 9973) {
      case 7: return "x";
      case 13: return "5%";
      case 17: return fmt::format("=C{}+1", r);
      default: break;
    }
    switch (r % 1500) {
      case 11: return "=1/0";
      case 19: return "";
      case 23: return fmt::format("=C{}*2", r + 1);
      default: return fmt::format("{}.{}", r * 37 % 101, r % 4);
    }
  };
  auto fresh = NewBook();
  s = fresh->Sheet(0);
  ASSERT_TRUE(s->Set(Addr{0, 0}, "a") && s->Set(Addr{1, 0}, "b") && s->Set(Addr{2, 0}, "k"));
  for (std::int64_t r = 1; r <= rows; ++r) {
    if (std::string a = aText(r); !a.empty()) {
      ASSERT_TRUE(s->Set(Addr{0, r}, a));
    }
    ASSERT_TRUE(s->Set(Addr{1, r}, r == 1 ? std::string("=0") : fmt::format("=B{}+A{}", r, r + 1)));
    ASSERT_TRUE(s->Set(Addr{2, r}, std::to_string((std::uint64_t(r) * 2654435761u >> 9) % 4001)));
  }
  fresh = reopened(*fresh);
  ASSERT_TRUE(fresh);
  s = fresh->Sheet(0);
  auto dump = [&](const char* when) {
    SCOPED_TRACE(when);
    std::vector<std::string> now;
    auto again = NewBook();
    for (std::int64_t r = 0; r <= rows; ++r)
      for (std::int64_t col = 0; col < 3; ++col)
        if (auto c = s->Cell(Addr{col, r}); c && !c->Input.empty()) {
          EXPECT_TRUE(again->Sheet(0)->Set(Addr{col, r}, c->Input));
        }
    std::size_t wrong = 0;
    for (std::int64_t r = 0; r <= rows; ++r)
      for (std::int64_t col = 0; col < 3; ++col) {
        const Addr at{col, r};
        const std::string got = shown(s->Value(at)), want = shown(again->Sheet(0)->Value(at));
        const std::string look = s->ShownText(at), wantLook = again->Sheet(0)->ShownText(at);
        now.push_back(got + " " + look);
        if ((got != want || look != wantLook) && wrong++ < 5)
          ADD_FAILURE() << at.String() << " holds " << got << " shown " << look << ", not " << want << " shown "
                        << wantLook;
      }
    EXPECT_EQ(fresh->checkIndexes(), "");
    return now;
  };
  const auto before = dump("before");
  s->SortRange(Addr{0, 1}, Addr{2, rows}, {{2, false}});
  const auto sorted = dump("sorted");
  ASSERT_NE(sorted, before);
  ASSERT_EQ(fresh->hist().undo.back()->moves.size(), 1u);
  ASSERT_NO_FATAL_FAILURE(undoRedoTwice(*fresh, dump, before, sorted));
}

// A long chain (enough rows for the recalculation to walk its moved column down in one loop) meeting, in turn, a
// cell of its key column that reads the chain further down (a cycle through it), a volatile operand, a constant and
// a total starting afresh in its own column, readers elsewhere, key cells of the kinds a total can meet (a text, an
// error, a blank) with the chain adding, subtracting or on the right, a number shown as a percent (whose format
// every total below it takes) and numbers whose total overflows. Every value after the sort, its undo and redo
// twice and a second sort by another key is what a new book given the same inputs computes, exactly.
TEST_F(SortTest, ALongChainWalkedDownMeetsWhatBreaksIt) {
  constexpr std::int64_t rows = 40000;
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> cells;  // written over the chain's book before the sort
    const char* chain = "=B{0}+A{1}";                        // the total of row {1}, the one above it at {0}
  };
  const std::vector<std::pair<const char*, const char*>> kinds = {{"A5001", "x"}, {"A12001", ""}, {"A14001", "=1/0"}};
  const Case cases[] = {
      {"a cycle through the chain", {{"A101", "=B30001"}}},
      {"a volatile operand", {{"A201", "=TODAY()*0+3"}}},
      {"a constant and a fresh start in the chain", {{"B15001", "7"}, {"B25001", "=A25001"}}},
      {"readers elsewhere", {{"E1", "=B30000*2"}, {"E2", "=SUM(B2:B40001)"}}},
      {"key cells of every kind", kinds},
      {"key cells of every kind, subtracted", kinds, "=B{0}-A{1}"},
      {"key cells of every kind, the total on the right", kinds, "=A{1}+B{0}"},
      {"a number shown as a percent", {{"A9001", "5%"}}},
      {"numbers whose total overflows", {{"A16001", "1E308"}, {"A16002", "1E308"}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto fresh = NewBook();
    s = fresh->Sheet(0);
    ASSERT_TRUE(s->Set(A("A1"), "a") && s->Set(A("B1"), "b") && s->Set(A("C1"), "k"));
    for (std::int64_t r = 1; r <= rows; ++r) {
      ASSERT_TRUE(s->Set(Addr{0, r}, fmt::format("{}.{}", r * 37 % 1009, r % 7)));
      ASSERT_TRUE(s->Set(Addr{1, r}, r == 1 ? std::string("=A2") : fmt::format(fmt::runtime(tc.chain), r, r + 1)));
      ASSERT_TRUE(s->Set(Addr{2, r}, std::to_string((std::uint64_t(r) * 2654435761u >> 9) % 4001)));
    }
    for (const auto& [at, input] : tc.cells) ASSERT_TRUE(s->Set(A(at), input));
    fresh = reopened(*fresh);
    ASSERT_TRUE(fresh);
    auto holds = [&](const char* when) {
      SCOPED_TRACE(when);
      auto again = NewBook();
      const std::vector<Addr> places = tableAnd(rows, {"E1", "E2"});
      // Written in one step and recalculated whole: cell by cell, every cell written after a cycle would
      // recalculate it again.
      again->change(again->Sheet(0), "fill", Rect{}, [&] {
        for (Addr at : places)
          if (auto c = s->Cell(at); c && !c->Input.empty()) {
            EXPECT_TRUE(again->Sheet(0)->put(at, c->Input));
          }
      });
      again->RecalcAll();
      return showsAsIn(*fresh, *again, places);
    };
    const auto before = holds("before");
    s->SortRange(Addr{0, 1}, Addr{2, rows}, {{2, false}});
    ASSERT_EQ(fresh->hist().undo.back()->moves.size(), 1u);
    const auto sorted = holds("sorted");
    ASSERT_NE(sorted, before);
    ASSERT_NO_FATAL_FAILURE(undoRedoTwice(*fresh, holds, before, sorted));
    s->SortRange(Addr{0, 1}, Addr{2, rows}, {{0, true}});
    ASSERT_NE(holds("sorted again"), sorted);
  }
}

// Two columns of formulas reading a table and a fixed cell on another sheet, many rows of them (enough for the move
// to share them out among threads, a few at a time), a row here and there holding a number and a formula of its
// own row instead, which break the runs of the columns: after the sort, an edit of the table between the sort and
// its undo, the undo of both, their redo, a save between, and a second sort and its undo, each formula's text is its
// row's and each value what the keys and the table give, compared as exact doubles.
TEST_F(SortTest, ManyFormulasReadingATableElsewhereMoveAndComeBack) {
  constexpr std::int64_t rows = 70000;
  auto keyOf = [](std::int64_t o) { return double((std::uint64_t(o) * 2654435761u >> 7) % 50 + 1); };
  auto plain = [](std::int64_t o) { return o % 997 == 3; };  // the rows of a number and an own-row formula
  auto fresh = NewBook();
  s = fresh->Sheet(0);
  auto lookup = fresh->AddSheet("Lookup", 1);
  ASSERT_TRUE(lookup);
  for (int i = 1; i <= 50; ++i) {
    ASSERT_TRUE((*lookup)->Set(Addr{0, i - 1}, std::to_string(i)));
    ASSERT_TRUE((*lookup)->Set(Addr{1, i - 1}, fmt::format("{}.5", i * 10)));
  }
  ASSERT_TRUE((*lookup)->Set(Addr{2, 0}, "0.25"));
  for (std::int64_t o = 0; o < rows; ++o) {
    const std::int64_t n = o + 1;
    ASSERT_TRUE(s->Set(Addr{0, o}, fmt::format("{}", keyOf(o))));
    const std::string lookedUp = fmt::format("=VLOOKUP(A{},Lookup!$A$1:$B$50,2,FALSE)", n);
    ASSERT_TRUE(s->Set(Addr{1, o}, plain(o) ? std::to_string(o) : lookedUp));
    ASSERT_TRUE(s->Set(Addr{2, o}, plain(o) ? fmt::format("=A{}*3", n) : fmt::format("=Lookup!$C$1+A{}", n)));
    ASSERT_TRUE(s->Set(Addr{3, o}, std::to_string(o)));  // the row the content comes from
  }
  fresh = reopened(*fresh);
  ASSERT_TRUE(fresh);
  Sheet* table = fresh->Sheet(1);
  // Every row against the row it comes from (column D) and the table as it stands; the rows' origins in order.
  auto holds = [&](const char* when) {
    SCOPED_TRACE(when);
    std::map<double, double> looked;
    for (std::int64_t i = 0; i < 50; ++i) looked[table->Value(Addr{0, i}).Num] = table->Value(Addr{1, i}).Num;
    const double rate = table->Value(Addr{2, 0}).Num;
    std::vector<std::int64_t> origins;
    std::size_t wrong = 0;
    auto check = [&](bool ok, std::int64_t q, const std::string& what) {
      if (!ok && wrong++ < 5) ADD_FAILURE() << "row " << q + 1 << ": " << what;
    };
    for (std::int64_t q = 0; q < rows; ++q) {
      const auto o = std::int64_t(s->Value(Addr{3, q}).Num);
      origins.push_back(o);
      const double k = keyOf(o);
      const std::string n = std::to_string(q + 1);
      auto b = s->Cell(Addr{1, q}), c = s->Cell(Addr{2, q});
      check(s->Value(Addr{0, q}).Num == k, q, "the key of another row");
      if (plain(o)) {
        check(b && b->Input == std::to_string(o), q, "B is not its number");
        check(c && c->Input == "=A" + n + "*3" && s->Value(Addr{2, q}).Num == 3 * k, q, "C is not three times A");
        continue;
      }
      check(b && b->Input == "=VLOOKUP(A" + n + ",Lookup!$A$1:$B$50,2,FALSE)", q, "B's text is " + (b ? b->Input : ""));
      check(s->Value(Addr{1, q}).Num == looked.at(k), q, "B is " + s->Value(Addr{1, q}).String());
      check(c && c->Input == "=Lookup!$C$1+A" + n, q, "C's text is " + (c ? c->Input : ""));
      check(s->Value(Addr{2, q}).Num == rate + k, q, "C is " + s->Value(Addr{2, q}).String());
    }
    EXPECT_EQ(fresh->checkIndexes(), "");
    EXPECT_EQ(s->cells().check(), "");
    return origins;
  };
  const std::vector<std::int64_t> before = holds("before");
  for (std::int64_t q = 0; q < rows; ++q) ASSERT_EQ(before[std::size_t(q)], q);
  // Sorted by the keys falling, ties in the order of their rows.
  std::vector<std::int64_t> falling = before;
  std::stable_sort(falling.begin(), falling.end(), [&](std::int64_t x, std::int64_t y) { return keyOf(x) > keyOf(y); });
  s->SortRange(Addr{0, 0}, Addr{3, rows - 1}, {{0, true}});
  ASSERT_EQ(fresh->hist().undo.back()->moves.size(), 1u);
  EXPECT_EQ(holds("sorted"), falling);
  // The table edited after the sort: the formulas read it where they now stand, and the undo of both gives back
  // the rows and the table.
  ASSERT_TRUE(table->Set(Addr{1, 6}, "777.25"));
  EXPECT_EQ(holds("the table edited"), falling);
  ASSERT_TRUE(fresh->Undo());
  ASSERT_TRUE(fresh->Undo());
  EXPECT_EQ(table->Value(Addr{1, 6}).Num, 70.5);
  EXPECT_EQ(holds("both undone"), before);
  ASSERT_TRUE(fresh->Redo());
  ASSERT_TRUE(fresh->Redo());
  EXPECT_EQ(holds("both redone"), falling);
  // Saved, then undone: the file keeps the sorted book, the workbook goes back.
  const std::string path = ::testing::TempDir() + "/sort_saved_" + std::to_string(::getpid()) + ".qel";
  ASSERT_TRUE(Save(*fresh, path));
  std::filesystem::remove(path);
  ASSERT_TRUE(fresh->Undo());
  ASSERT_TRUE(fresh->Undo());
  EXPECT_EQ(holds("undone after a save"), before);
  // A second sort, by the origins falling, and its undo.
  std::vector<std::int64_t> reversed(before.rbegin(), before.rend());
  s->SortRange(Addr{0, 0}, Addr{3, rows - 1}, {{3, true}});
  EXPECT_EQ(holds("sorted again"), reversed);
  ASSERT_TRUE(fresh->Undo());
  EXPECT_EQ(holds("undone again"), before);
}

// A long chain sorted in part, read from outside the rows sorted: by a single reference to a moved cell, by a range
// over moved cells, by the rest of the chain below, and from another sheet by both. The moved rows' readers are
// then found for whole stretches of the column at once; every value elsewhere follows, after the sort, its undo
// and its redo twice, as a new book given the same inputs computes it, exactly.
TEST_F(SortTest, ReadersOfAChainSortedInPartFollowIt) {
  constexpr std::int64_t rows = 2000, last = 1499;  // rows 1..1500 sorted (0-based 1..last)
  auto fresh = NewBook();
  s = fresh->Sheet(0);
  auto other = fresh->AddSheet("Other", 1);
  ASSERT_TRUE(other);
  ASSERT_TRUE(s->Set(Addr{0, 0}, "a") && s->Set(Addr{1, 0}, "=0"));
  for (std::int64_t r = 1; r < rows; ++r) {
    ASSERT_TRUE(s->Set(Addr{0, r}, fmt::format("{}.{}", r * 37 % 1009, r % 7)));
    ASSERT_TRUE(s->Set(Addr{1, r}, fmt::format("=B{}+A{}", r, r + 1)));
  }
  const std::vector<std::pair<Addr, const char*>> readers = {
      {A("E1"), "=B700"}, {A("E2"), "=SUM(B100:B900)"}, {A("E3"), "=B1800*2"}};
  for (const auto& [at, text] : readers) ASSERT_TRUE(s->Set(at, text));
  ASSERT_TRUE((*other)->Set(A("A1"), "=Sheet1!B1000"));
  ASSERT_TRUE((*other)->Set(A("A2"), "=SUM(Sheet1!B2:B1500)"));
  fresh = reopened(*fresh);
  ASSERT_TRUE(fresh);
  // The chain's values and the readers', each checked against a new book of the same inputs.
  auto holds = [&](const char* when) {
    SCOPED_TRACE(when);
    auto again = NewBook();
    EXPECT_TRUE(again->AddSheet("Other", 1));
    std::vector<std::pair<int, Addr>> places;
    for (std::int64_t r = 0; r < rows; ++r)
      for (std::int64_t col = 0; col < 2; ++col) places.emplace_back(0, Addr{col, r});
    for (const auto& [at, text] : readers) places.emplace_back(0, at);
    places.emplace_back(1, A("A1"));
    places.emplace_back(1, A("A2"));
    for (const auto& [k, at] : places)
      if (auto c = fresh->Sheet(k)->Cell(at)) {
        EXPECT_TRUE(again->Sheet(k)->Set(at, c->Input));
      }
    std::vector<std::string> now;
    std::size_t wrong = 0;
    for (const auto& [k, at] : places) {
      now.push_back(shown(fresh->Sheet(k)->Value(at)));
      const std::string want = shown(again->Sheet(k)->Value(at));
      if (now.back() != want && wrong++ < 5) ADD_FAILURE() << k << " " << at.String() << " holds " << now.back() << ", not " << want;
    }
    EXPECT_EQ(fresh->checkIndexes(), "");
    return now;
  };
  const std::vector<std::string> before = holds("before");
  s->SortRange(Addr{0, 1}, Addr{1, last}, {{0, true}});
  ASSERT_EQ(fresh->hist().undo.back()->moves.size(), 1u);
  const std::vector<std::string> sorted = holds("sorted");
  ASSERT_NE(sorted, before);
  ASSERT_NO_FATAL_FAILURE(undoRedoTwice(*fresh, holds, before, sorted));
}

// A whole chain sorted, with breaks in it (a total starting afresh) and a top that reads the header, read from
// outside the chain by a single cell, by ranges, by a defined name and from another sheet: with readers by name
// or none, the moved rows' cells reach the recalculation a stretch at a time either way. Every value, after the
// sort, its undo and redo twice and a second sort by another key, is what a new book of the same inputs computes.
TEST_F(SortTest, AChainSortedWholeAndItsReaders) {
  constexpr std::int64_t rows = 20001;  // the header and 20,000 rows
  struct Case {
    const char* name;
    bool named, other;
  };
  const Case cases[] = {
      {"read on its own sheet only", false, false},
      {"read by a defined name too", true, false},
      {"read from another sheet too", false, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto fresh = NewBook();
    s = fresh->Sheet(0);
    if (tc.other) {
      ASSERT_TRUE(fresh->AddSheet("Other", 1));
    }
    ASSERT_TRUE(s->Set(A("A1"), "a") && s->Set(A("B1"), "b") && s->Set(A("C1"), "k"));
    for (std::int64_t r = 1; r < rows; ++r) {
      ASSERT_TRUE(s->Set(Addr{0, r}, fmt::format("{}.{}", r * 37 % 1009, r % 7)));
      const bool starts = r == 1 || r % 7001 == 0;
      ASSERT_TRUE(s->Set(Addr{1, r}, starts ? fmt::format("=A{}", r + 1) : fmt::format("=B{}+A{}", r, r + 1)));
      ASSERT_TRUE(s->Set(Addr{2, r}, std::to_string((std::uint64_t(r) * 2654435761u >> 9) % 613)));
    }
    std::vector<std::pair<int, std::pair<Addr, std::string>>> readers = {
        {0, {A("E1"), "=B700"}}, {0, {A("E2"), "=SUM(B1:B10)"}}, {0, {A("E3"), "=SUM(B9000:B15000)*2"}}};
    if (tc.named) {
      ASSERT_TRUE(s->DefineName("totals", A("B2"), A("B12000")));
      readers.push_back({0, {A("E4"), "=SUM(totals)"}});
    }
    if (tc.other) {
      readers.push_back({1, {A("A1"), "=Sheet1!B15000"}});
      readers.push_back({1, {A("A2"), "=SUM(Sheet1!B2:B20001)"}});
    }
    for (const auto& [k, r] : readers) ASSERT_TRUE(fresh->Sheet(k)->Set(r.first, r.second));
    fresh = reopened(*fresh);
    ASSERT_TRUE(fresh);
    auto holds = [&](const char* when) {
      SCOPED_TRACE(when);
      auto again = NewBook();
      if (tc.other) {
        EXPECT_TRUE(again->AddSheet("Other", 1));
      }
      if (tc.named) {
        EXPECT_TRUE(again->Sheet(0)->DefineName("totals", A("B2"), A("B12000")));
      }
      std::vector<std::pair<int, Addr>> places;
      for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t col = 0; col < 3; ++col) places.emplace_back(0, Addr{col, r});
      for (const auto& [k, r] : readers) places.emplace_back(k, r.first);
      for (const auto& [k, at] : places)
        if (auto c = fresh->Sheet(k)->Cell(at)) {
          EXPECT_TRUE(again->Sheet(k)->Set(at, c->Input));
        }
      std::vector<std::string> now;
      std::size_t wrong = 0;
      for (const auto& [k, at] : places) {
        now.push_back(shown(fresh->Sheet(k)->Value(at)));
        const std::string want = shown(again->Sheet(k)->Value(at));
        if (now.back() != want && wrong++ < 5)
          ADD_FAILURE() << k << " " << at.String() << " holds " << now.back() << ", not " << want;
      }
      EXPECT_EQ(fresh->checkIndexes(), "");
      return now;
    };
    const std::vector<std::string> before = holds("before");
    s->SortRange(Addr{0, 1}, Addr{2, rows - 1}, {{0, true}});
    ASSERT_EQ(fresh->hist().undo.back()->moves.size(), 1u);
    const std::vector<std::string> sorted = holds("sorted");
    ASSERT_NE(sorted, before);
    ASSERT_NO_FATAL_FAILURE(undoRedoTwice(*fresh, holds, before, sorted));
    s->SortRange(Addr{0, 1}, Addr{2, rows - 1}, {{2, false}});
    ASSERT_NE(holds("sorted again"), sorted);
  }
}
// A chain sorted and undone at once: the undo puts back the values the rows showed before the sort and computes
// nothing, and so do the redo and undo after it. After an edit between the sort and its undo (the edit undone
// first) the undo recalculates as any does, and the redo and undo after it need not; in a book where the sort
// recalculated more than the chain (a reader elsewhere, a volatile formula, a formula reading the chain's own row)
// every undo and redo recalculates. Every value after each step is what a new book of the same inputs computes,
// exactly.
TEST_F(SortTest, AnUndoRightAfterASortPutsTheValuesBack) {
  constexpr std::int64_t rows = 3001;  // the header and 3,000 rows
  struct Case {
    const char* name;
    const char* extra;  // a cell written before the sort, at E1
    std::function<void(Workbook&)> between;
    enum { Kept, FirstRecalculates, Recalculates } road;
  };
  const std::string saved = ::testing::TempDir() + "/sort_undo_saved_" + std::to_string(::getpid()) + ".qel";
  const Case cases[] = {
      {"nothing between", nullptr, nullptr, Case::Kept},
      {"an edit between, undone first", nullptr,
       [](Workbook& b) {
         ASSERT_TRUE(b.Sheet(0)->Set(Addr{0, 9}, "5"));
         ASSERT_TRUE(b.Undo());
       },
       Case::FirstRecalculates},
      {"a save between", nullptr, [&](Workbook& b) { ASSERT_TRUE(Save(b, saved)); }, Case::Kept},
      {"a reader of the chain elsewhere", "=B700*2", nullptr, Case::Recalculates},
      {"a volatile formula", "=TODAY()*0+A2", nullptr, Case::Recalculates},
      {"a chain read from its own rows", nullptr, nullptr, Case::Recalculates},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto fresh = NewBook();
    s = fresh->Sheet(0);
    const bool ownRow = std::string_view(tc.name).find("own rows") != std::string_view::npos;
    ASSERT_TRUE(s->Set(A("A1"), "a") && s->Set(A("B1"), "b"));
    for (std::int64_t r = 1; r < rows; ++r) {
      ASSERT_TRUE(s->Set(Addr{0, r}, fmt::format("{}.{}", r * 37 % 1009, r % 7)));
      ASSERT_TRUE(s->Set(Addr{1, r}, r == 1 ? std::string("=A2") : fmt::format("=B{}+A{}", r, r + 1)));
      if (ownRow) {
        ASSERT_TRUE(s->Set(Addr{2, r}, fmt::format("=B{}*2", r + 1)));
      }
    }
    if (tc.extra) {
      ASSERT_TRUE(s->Set(A("E1"), tc.extra));
    }
    fresh = reopened(*fresh);
    ASSERT_TRUE(fresh);
    auto holds = [&](const char* when) {
      SCOPED_TRACE(when);
      auto again = NewBook();
      const std::vector<Addr> places = tableAnd(rows - 1, {"E1"});
      for (Addr at : places)
        if (auto c = s->Cell(at)) {
          EXPECT_TRUE(again->Sheet(0)->Set(at, c->Input));
        }
      return showsAsIn(*fresh, *again, places);
    };
    const std::vector<std::string> before = holds("before");
    s->SortRange(Addr{0, 1}, Addr{2, rows - 1}, {{0, true}});
    ASSERT_EQ(fresh->hist().undo.back()->moves.size(), 1u);
    const std::vector<std::string> sorted = holds("sorted");
    ASSERT_NE(sorted, before);
    if (tc.between) {
      ASSERT_NO_FATAL_FAILURE(tc.between(*fresh));
    }
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(fresh->Undo());
      const bool first = round == 0 && tc.road == Case::FirstRecalculates;
      EXPECT_EQ(CellsOfLastPass() != 0, tc.road == Case::Recalculates || first) << CellsOfLastPass();
      EXPECT_EQ(holds("undone"), before);
      ASSERT_TRUE(fresh->Redo());
      EXPECT_EQ(CellsOfLastPass() != 0, tc.road == Case::Recalculates) << CellsOfLastPass();
      EXPECT_EQ(holds("redone"), sorted);
    }
    // A second sort keeps values of its own, which its undo puts back.
    s->SortRange(Addr{0, 1}, Addr{2, rows - 1}, {{1, false}});
    const std::vector<std::string> again = holds("sorted again");
    ASSERT_TRUE(fresh->Undo());
    EXPECT_EQ(holds("undone again"), sorted);
  }
  std::filesystem::remove(saved);
}

// A chain of running totals under a header, as it opens from its file: A holds keys that depend on seed, B2 = A2
// and each further B the one above plus its own A.
std::shared_ptr<Workbook> chainBook(SortTest& t, std::int64_t rows, int seed) {
  auto book = NewBook();
  Sheet& sh = *book->Sheet(0);
  EXPECT_TRUE(sh.Set(A("A1"), "a") && sh.Set(A("B1"), "b"));
  for (std::int64_t r = 1; r < rows; ++r) {
    EXPECT_TRUE(sh.Set(Addr{0, r}, fmt::format("{}.{}", r * (37 + seed) % 1009, (r + seed) % 7)));
    EXPECT_TRUE(sh.Set(Addr{1, r}, r == 1 ? std::string("=A2") : fmt::format("=B{}+A{}", r, r + 1)));
  }
  return t.reopened(*book);
}

// Every value of A and B, checked to be exactly what a new book given the same inputs computes.
std::vector<value::Value> agreedChain(Workbook& book, std::int64_t rows) {
  auto again = NewBook();
  std::vector<value::Value> now, want;
  for (std::int64_t r = 0; r < rows; ++r)
    for (std::int64_t c = 0; c < 2; ++c)
      if (auto cell = book.Sheet(0)->Cell(Addr{c, r})) {
        EXPECT_TRUE(again->Sheet(0)->Set(Addr{c, r}, cell->Input));
      }
  for (std::int64_t r = 0; r < rows; ++r)
    for (std::int64_t c = 0; c < 2; ++c) {
      now.push_back(book.Sheet(0)->Value(Addr{c, r}));
      want.push_back(again->Sheet(0)->Value(Addr{c, r}));
    }
  EXPECT_TRUE(now == want);
  return now;
}

// Books sorted one after another, then undone and redone in turn (the rooms of a server): each book keeps the
// values of its own sort, so every undo and redo puts them back and computes nothing, whatever the other books did
// in between, and every value is what a new book of the same inputs computes.
TEST_F(SortTest, BooksSortedInTurnEachUndoTheirOwnSortWithoutRecalculating) {
  constexpr std::int64_t rows = 2001;
  constexpr int count = 5;
  std::vector<std::shared_ptr<Workbook>> books;
  std::vector<std::vector<value::Value>> before, sorted;
  for (int k = 0; k < count; ++k) {
    books.push_back(chainBook(*this, rows, k));
    ASSERT_TRUE(books.back());
    before.push_back(agreedChain(*books.back(), rows));
  }
  for (int k = 0; k < count; ++k) {
    books[k]->Sheet(0)->SortRange(Addr{0, 1}, Addr{1, rows - 1}, {{0, true}});
    sorted.push_back(agreedChain(*books[k], rows));
    ASSERT_NE(sorted[k], before[k]);
  }
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < count; ++k) {
      SCOPED_TRACE(fmt::format("round {} book {}", round, k));
      ASSERT_TRUE(books[k]->Undo());
      EXPECT_EQ(CellsOfLastPass(), 0);
      EXPECT_EQ(agreedChain(*books[k], rows), before[k]);
    }
    for (int k = 0; k < count; ++k) {
      SCOPED_TRACE(fmt::format("round {} book {}", round, k));
      ASSERT_TRUE(books[k]->Redo());
      EXPECT_EQ(CellsOfLastPass(), 0);
      EXPECT_EQ(agreedChain(*books[k], rows), sorted[k]);
    }
  }
}

// A part whose kept size the test sets once it is kept: a step of any size without the memory.
struct SizedPart final : Part {
  std::shared_ptr<std::int64_t> bytes;
  explicit SizedPart(std::shared_ptr<std::int64_t> n) : bytes(std::move(n)) {}
  std::int64_t Bytes() const override { return *bytes; }
};

// The values a sort keeps for its undo count in the memory of the step that keeps them, whether the sort or a
// redo filed it; a later sort's values take the place of the earlier ones; and a history that drops the step for
// its budget drops the values with it, leaving the book sorted.
TEST_F(SortTest, TheValuesKeptForASortsUndoCountInTheHistorysBudget) {
  constexpr std::int64_t rows = 2001;
  auto book = chainBook(*this, rows, 0);
  ASSERT_TRUE(book);
  History& h = book->hist();
  auto filed = [&] {
    std::int64_t n = 0;
    for (const auto& st : h.undo) n += st->bytes;
    return n;
  };
  // The values on the newest step, counted beside the order's 4 bytes a row.
  auto newest = [&]() -> std::weak_ptr<detail::MovedValues> {
    const Step& top = *h.undo.back();
    if (top.moves.size() != 1 || !top.moves.front().values) {
      ADD_FAILURE() << "no values kept";
      return {};
    }
    const auto& v = top.moves.front().values;
    EXPECT_GE(detail::sizeOf(*v), 9 * (rows - 1));  // a number and a mark a row of B
    EXPECT_GE(top.moves.front().size(), 4 * (rows - 1) + detail::sizeOf(*v));
    EXPECT_EQ(top.bytes, top.size());
    EXPECT_EQ(h.bytes, filed());
    return v;
  };
  book->Sheet(0)->SortRange(Addr{0, 1}, Addr{1, rows - 1}, {{0, true}});
  const auto sorted = newest();
  ASSERT_TRUE(book->Undo());
  ASSERT_TRUE(book->Redo());
  EXPECT_EQ(CellsOfLastPass(), 0);
  EXPECT_TRUE(sorted.expired()) << "the step undone goes, and its values with it";
  const auto redone = newest();
  book->Sheet(0)->SortRange(Addr{0, 1}, Addr{1, rows - 1}, {{1, false}});
  const auto again = newest();
  EXPECT_TRUE(redone.expired()) << "the redo's values cannot hold once the book is sorted again";
  EXPECT_EQ(h.undo.size(), 2u);
  const std::vector<value::Value> shown = agreedChain(*book, rows);

  // Two steps of a part: the first keeps none, the second the part, made as large as leaves room in the budget for
  // the first and half the newest sort's step.
  const std::int64_t sortBytes = h.undo.back()->bytes;
  auto size = std::make_shared<std::int64_t>(0);
  ASSERT_TRUE(book->Batch(Change{"part", Rect{}, book->Sheet(0)}, [&]() -> Status {
    book->SetPart("sized", std::make_shared<SizedPart>(size));
    return Ok();
  }));
  *size = History::MaxBytes - h.undo.back()->bytes - sortBytes / 2;
  ASSERT_TRUE(book->Batch(Change{"no part", Rect{}, book->Sheet(0)}, [&]() -> Status {
    book->SetPart("sized", nullptr);
    return Ok();
  }));
  EXPECT_EQ(h.undo.size(), 2u) << "both sorts' steps are dropped";
  EXPECT_TRUE(again.expired());
  EXPECT_EQ(h.bytes, filed());
  ASSERT_TRUE(book->Undo());
  ASSERT_TRUE(book->Undo());
  EXPECT_FALSE(book->Undo());
  EXPECT_EQ(agreedChain(*book, rows), shown);
}
}  // namespace
}  // namespace qel::sheet
