// The autofilter as a user drives it: creating a filter on the data around the cursor, the picker of a column
// and the note of hidden rows, removing it, and the replay of a recorded column filter.

#include "ui/edit/filtercmds.h"

#include <gtest/gtest.h>

#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

// A header and four rows in A1:B5. Apple stands twice, and the quantities lie on both sides of the
// limits used below, so the expected counts of hidden rows can be worked out from this table.
struct filterFixture : fixture {
  filterFixture() : fixture(0, 0, 1) {
    sheet::Sheet* s = wb->Sheet(0);
    const char* rows[][2] = {{"Fruit", "Qty"}, {"Apple", "3"}, {"Pear", "5"}, {"Apple", "1"}, {"Fig", "8"}};
    for (std::int64_t r = 0; r < 5; ++r)
      for (std::int64_t c = 0; c < 2; ++c) (void)s->Set({c, r}, rows[r][c]);
  }
  sheet::Sheet* s() { return wb->Sheet(0); }
};

TEST(FilterCommands, CreateFilterAndHideRows) {
  filterFixture f;
  // B3 lies inside the data, not at its corner, so the range A1:B5 has to be found from the cells
  // around it.
  f.m->cur = {1, 2};
  // The column command depends on a filter being there, while data.filter is available only until
  // one exists; both sides are checked around the creation.
  EXPECT_FALSE(pkg().find("data.filter_column")->available(*f.m));
  f.m->runCommand("data.filter");
  EXPECT_EQ(f.s()->FilterRange()->String(), "A1:B5");
  EXPECT_TRUE(f.m->note.starts_with("Created a filter on A1:B5")) << f.m->note;
  EXPECT_FALSE(pkg().find("data.filter")->available(*f.m));
  f.m->cur = {0, 0};
  f.m->runCommand("data.filter_column");
  ASSERT_TRUE(f.m->overlay);
  EXPECT_EQ(f.m->indicator(), "FILTER");
  std::string box;
  std::vector<overlay::Box> boxes = f.m->overlay->Layout();
  for (const std::string& l : boxes[0].Lines) box += plain(l) + "\n";
  EXPECT_NE(box.find("Filter A  Fruit"), std::string::npos) << box;
  EXPECT_NE(box.find("Apple"), std::string::npos) << box;
  f.keys({"down", "space", "enter"});  // Apple, the first value, off
  EXPECT_FALSE(f.m->overlay);
  // Apple is in rows 2 and 4, hence two hidden rows. RowHidden counts from zero, so index 1 is row
  // 2.
  EXPECT_EQ(f.m->note, "Filtered column A: 2 rows hidden");
  EXPECT_TRUE(f.s()->RowHidden(1));
  EXPECT_TRUE(f.m->changed);
  f.m->runCommand("data.filter_remove");
  EXPECT_FALSE(f.s()->FilterRange());
  EXPECT_FALSE(f.s()->RowHidden(1));
}

TEST(FilterCommands, HeaderMarksAndTheirClicks) {
  filterFixture f;
  f.s()->CreateFilter(Rect{{0, 0}, {1, 4}});
  EXPECT_EQ(filterMark(*f.m, 0), std::pair(std::string("▾"), false));
  // Column C is outside A1:B5 and has no mark at all, unlike an unfiltered column inside the
  // range.
  EXPECT_EQ(filterMark(*f.m, 2).first, "");
  f.s()->FilterColumn(1, {}, sheet::CondGT, "2");
  EXPECT_EQ(filterMark(*f.m, 1), std::pair(std::string("▼"), true));
  // Column A spans x 6 to 15: "A ▾" centred in 10 cells, 3 blanks before it, puts the mark at x 6 + 3 + 2.
  EXPECT_EQ(filterButtonX(*f.m, 0), 11);
  EXPECT_NE(plain(f.m->headerRow()).find("A ▾"), std::string::npos) << plain(f.m->headerRow());
  // Clearing the condition turns the mark back to the plain one but keeps the filter itself.
  f.s()->FilterColumn(1, {}, sheet::CondNone, "");
  EXPECT_EQ(filterMark(*f.m, 1).first, "▾");
  f.s()->SetColWidth(0, 3);  // narrower than the label + 3
  EXPECT_EQ(filterButtonX(*f.m, 0), -1);
  f.s()->SetColWidth(0, 10);
  // The hit test must agree with filterButtonX: the x computed above is the one clicked here, on
  // the header row.
  EXPECT_EQ(hitTest(*f.m, f.m->mode_, f.m->findTab(), 11, 3).kind, HitFilterButton);
  f.m->Update(tui::Msg(tui::MouseClickMsg{{11, 3, tui::MouseLeft, 0}}));
  EXPECT_EQ(f.m->indicator(), "FILTER");
}

TEST(FilterCommands, Answers) {
  EXPECT_EQ(filterAnswer(1, {}), R"({"column":"B"})");
  EXPECT_EQ(filterAnswer(1, sheet::Criteria{{"x", "y"}, {}}), R"({"column":"B","hidden":["x","y"]})");

  struct row {
    const char* answer;
    const char* err;
  };
  // The first answer names its column in lower case and hides the quantities 3 and 1, which aren't
  // above 4. The others fail on a name that is no column and on a column beyond B.
  for (const row& r : std::initializer_list<row>{
           {R"({"column":"b","condition":"gt","value":"4"})", ""},
           {R"({"column":"1A"})", "no column \"1A\""},
           {R"({"column":"D"})", "column D isn't in the filter's range A1:B5"},
       }) {
    // Each answer gets a new sheet, so a filter applied by one can't change the count of the next.
    filterFixture f;
    f.s()->CreateFilter(Rect{{0, 0}, {1, 4}});
    auto [cmd, st] = pkg().find("data.filter_column")->answer(*f.m, r.answer);
    if (*r.err == 0) {
      ASSERT_TRUE(st) << st.error().Message();
      EXPECT_EQ(f.m->note, "Filtered column B: 2 rows hidden");
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), r.err);
    }
  }
  // No filter is created here, so a valid column still ends in the error that names the command to
  // run first.
  filterFixture none;
  auto [cmd, st] = pkg().find("data.filter_column")->answer(*none.m, R"({"column":"A"})");
  EXPECT_EQ(st.error().Message(), "the sheet has no filter: run(\"data.filter\") creates one");
}

}  // namespace
}  // namespace qel::ui
