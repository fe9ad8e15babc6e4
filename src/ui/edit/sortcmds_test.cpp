// Sorting as a user runs it: the header guess, the one-key sorts, the sort bar over the data around the cursor
// and the refusals.

#include "ui/edit/sortcmds.h"

#include <gtest/gtest.h>

#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

struct sortFixture : fixture {
  sortFixture() : fixture(0, 0, 1) {}
  sheet::Sheet* s() { return wb->Sheet(0); }
  // Fills the sheet from A1, one inner list per row. Values go through Set as text, and the header
  // guess relies on "34" becoming a number there.
  void rows(std::initializer_list<std::initializer_list<const char*>> rs) {
    std::int64_t r = 0;
    for (auto row : rs) {
      std::int64_t c = 0;
      for (const char* v : row) (void)s()->Set({c++, r}, v);
      ++r;
    }
  }
  // Joins the shown text of the first n rows of a column, so one string comparison checks the
  // whole order.
  std::string col(std::int64_t c, std::int64_t n) {
    std::string out;
    for (std::int64_t r = 0; r < n; ++r) out += (r ? "," : "") + s()->ShownText({c, r});
    return out;
  }
};

TEST(SortCommands, HeaderGuess) {
  sortFixture f;
  f.rows({{"Name", "Age"}, {"Ann", "34"}});
  EXPECT_TRUE(looksLikeHeader(*f.m, Rect{{0, 0}, {1, 1}}));
  EXPECT_EQ(headerRows(*f.m, Rect{{0, 0}, {1, 1}}, false), 1);
  EXPECT_EQ(headerRows(*f.m, Rect{{0, 0}, {1, 1}}, true), 0) << "no guess over a selection";
  sortFixture g;
  // Text over text gives no sign of a header, even though the first row looks like one to a
  // reader.
  g.rows({{"Name", "City"}, {"Ann", "Oslo"}});
  EXPECT_FALSE(looksLikeHeader(*g.m, Rect{{0, 0}, {1, 1}}));
  g.s()->SetFrozen(3, 0);
  // Rows 0 to 2 are frozen and the range starts at row 1, so two of its rows stay out, selection
  // or not.
  EXPECT_EQ(headerRows(*g.m, Rect{{0, 1}, {1, 9}}, true), 2);
}

TEST(SortCommands, RangeByTheActiveColumnKeepsTheHeader) {
  sortFixture f;
  f.rows({{"Name", "Age"}, {"Cy", "40"}, {"Ann", "34"}, {"Bo", "9"}});
  // The cursor is on B3, inside the data and off its edge, so the range has to be found around it
  // and the key is column B.
  f.m->cur = {1, 2};
  f.m->runCommand("data.sort_range_za");
  // The order also shows that numbers are compared as numbers: as text, "9" would come before "40"
  // from Z to A.
  EXPECT_EQ(f.col(1, 4), "Age,40,34,9");
  f.m->runCommand("data.sort_range_az");
  EXPECT_EQ(f.col(0, 4), "Name,Bo,Ann,Cy");
  EXPECT_EQ(f.m->note, "Sorted A2:B4 by B A→Z");
  EXPECT_TRUE(f.m->changed);
}

TEST(SortCommands, TheBarSortsByTwoKeys) {
  sortFixture f;
  f.rows({{"Team", "Pts", "Name"}, {"b", "1", "x"}, {"a", "2", "y"}, {"b", "3", "z"}, {"a", "1", "w"}});
  f.m->runCommand("data.sort_range");
  EXPECT_EQ(f.m->indicator(), "SORT");
  EXPECT_NE(plain(f.m->contextLineText()).find("Sort A2:C5 by "), std::string::npos);
  f.keys({"alt+a", "space", "enter"});  // Team A→Z, then Pts Z→A
  EXPECT_FALSE(f.m->overlay);
  EXPECT_EQ(f.col(0, 5), "Team,a,a,b,b");
  // Both teams have a tie on the first key, and the points inside each team run downwards: 2,1 and
  // then 3,1.
  EXPECT_EQ(f.col(1, 5), "Pts,2,1,3,1");
  EXPECT_EQ(f.m->note, "Sorted A2:C5 by A A→Z, then B Z→A");

  auto [cmd, st] = pkg().find("data.sort_range")->answer(*f.m, R"({"by":[{"column":"C"}],"header":true})");
  EXPECT_TRUE(st);
  EXPECT_EQ(f.col(2, 5), "Name,w,x,y,z");
  // Column Q is outside the three columns of data, so the answer is refused, and the overlay must
  // be gone afterwards.
  auto [cmd2, bad] = pkg().find("data.sort_range")->answer(*f.m, R"({"by":[{"column":"Q"}]})");
  EXPECT_FALSE(bad);
  EXPECT_FALSE(f.m->overlay);
}

TEST(SortCommands, Refusals) {
  sortFixture f;
  // The sheet is still empty here, so there is no used range to sort.
  f.m->runCommand("data.sort_sheet_az");
  EXPECT_EQ(f.m->note, "Nothing to sort");
  f.rows({{"3"}, {"1"}, {"2"}});
  // The merge covers A1:A2, which lies inside the used range A1:A3; without it the sort would go
  // through and the error checks would fail.
  ASSERT_TRUE(f.s()->Merge({0, 0}, {0, 1}, 0));
  f.m->runCommand("data.sort_sheet_az");
  EXPECT_EQ(f.m->mode_, ModeError);
  EXPECT_EQ(f.m->errMsg, "Can't sort a range with merged cells; unmerge them first");
}

TEST(SortCommands, SheetSortKeepsFrozenRowsAndSortsByAnEmptyColumn) {
  sortFixture f;
  f.rows({{"h"}, {"3"}, {"1"}, {"2"}});
  f.s()->SetFrozen(1, 0);
  f.m->runCommand("data.sort_sheet_az");
  EXPECT_EQ(f.col(0, 4), "h,1,2,3");
  // Column F is empty, so all keys are equal. The rows must keep their order, even from Z to A,
  // and the note still reports a sort.
  f.m->cur = {5, 0};
  f.m->runCommand("data.sort_sheet_za");
  EXPECT_EQ(f.col(0, 4), "h,1,2,3");
  EXPECT_EQ(f.m->note, "Sorted A2:A4 by F Z→A");
}

}  // namespace
}  // namespace qel::ui
