// The source preview grid over a host of made rows: sizes, fitting, movement, drawing of rows that have not
// arrived, the scrollbar and hit testing.

#include "ui/links/srcview/srcview.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "tui/width.h"

namespace qel::ui::srcview {
namespace {

// A host of n rows of the given columns; row i holds "r<i>" in every column, unless a cell text is set. Rows in
// `missing` are not loaded; the count is unknown while `known` is false.
class fakeHost : public Host {
 public:
  std::vector<Column> cols{{"name", {}}, {"qty", {}}};
  std::int64_t n = 0;
  bool known = true;
  std::set<std::int64_t> missing;
  // Left unset, this makes Row fall back to the "r<i>" texts.
  std::function<std::vector<LiveCell>(std::int64_t)> cells;
  // Holds only the latest range asked for; nothing is loaded in answer to it.
  std::pair<std::int64_t, std::int64_t> wanted{0, 0};
  theme::Theme th;

  std::vector<Column> Columns() const override { return cols; }
  const locale::Locale& Locale() const override { return locale::Effective(nullptr); }
  SourceRow Row(std::int64_t i) const override {
    // A missing row wins over the cells function, so a test can hold back a row whatever its texts
    // are.
    if (missing.count(i)) return {i, {}, false};
    if (cells) return {i, cells(i), true};
    std::vector<LiveCell> out;
    for (std::size_t j = 0; j < cols.size(); ++j) out.push_back({{value::KindText, 0, "r" + std::to_string(i)}, {}});
    return {i, out, true};
  }
  std::pair<std::int64_t, bool> Rows() const override { return known ? std::pair{n, true} : std::pair{0L, false}; }
  const theme::Theme& Theme() const override { return th; }
  void Want(std::int64_t from, std::int64_t to) override { wanted = {from, to}; }
};

tui::KeyPressMsg press(char32_t code, std::uint8_t mod, std::string text) {
  tui::KeyPressMsg k;
  k.Code = code;
  k.Mod = mod;
  k.Text = std::move(text);
  return k;
}

// Strips the styling, so that the tests can compare texts and column positions directly.
std::vector<std::string> plain(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) out.push_back(tui::Visible(l));
  return out;
}

// 101 has 3 digits, and 3 + 2 is raised to 6; 10000001 has 8 digits, which gives 10. No Draw is
// needed in between, because ColX reads the count afresh.
TEST(SourceView, GutterGrowsWithTheRowCount) {
  fakeHost h;
  View v(h);
  v.Resize(60, 10);
  struct tc {
    std::int64_t n;
    int x;
  };
  for (tc c : {tc{100, 6}, tc{10000000, 10}}) {
    h.n = c.n;
    EXPECT_EQ(v.ColX(0), c.x) << c.n;
  }
}

TEST(SourceView, UnknownCountShowsHeadLinesAndBlankRows) {
  fakeHost h;
  h.known = false;
  View v(h);
  // Height 6 leaves 3 row lines under the 3 head lines.
  v.Resize(40, 6);
  auto lines = plain(v.Draw());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NE(lines[0].find("A"), std::string::npos);
  EXPECT_NE(lines[1].find("name"), std::string::npos);
  EXPECT_EQ(lines[3].substr(0, 6), "      ") << "a blank gutter";
  EXPECT_FALSE(v.Fitted());
  for (const std::string& l : lines) EXPECT_EQ(tui::Width(l), 40) << l;
}

TEST(SourceView, RowsNotLoadedShowAPlaceholderUntilTheyArrive) {
  fakeHost h;
  h.n = 5;
  h.missing = {1};
  View v(h);
  v.Resize(40, 10);
  auto lines = plain(v.Draw());
  // Index 0 shows as 2, padded to 5 cells and followed by a space.
  EXPECT_EQ(lines[3].substr(0, 6), "    2 ") << "row number + 2";
  EXPECT_TRUE(lines[4].starts_with("    …  …")) << "in the gutter and the first column\n" << lines[4];
  EXPECT_FALSE(v.Fitted()) << "a visible row was missing";
  // Height 10 gives 7 row lines, so from top 0 the range runs from 0 - 7 to 0 + 14.
  EXPECT_EQ(h.wanted, (std::pair<std::int64_t, std::int64_t>{-7, 14})) << "a window before and after";
  h.missing.clear();
  // No Refit is needed here: the first Draw left the view unfitted, so this one measures again.
  lines = plain(v.Draw());
  EXPECT_NE(lines[4].find("r1"), std::string::npos);
  EXPECT_TRUE(v.Fitted());
  EXPECT_EQ(lines[8].substr(0, 6), "      ") << "below the last row";
}

TEST(SourceView, ColumnsFitTheirTexts) {
  fakeHost h;
  h.n = 2;
  h.cols = {{"a", {}}, {"b", {}}, {"c", {}}};
  h.cells = [](std::int64_t) {
    return std::vector<LiveCell>{{{value::KindText, 0, std::string(50, 'x')}, {}}, {{value::KindText, 0, "y"}, {}},
                                 {{value::KindNumber, 0.5, ""}, {value::FormatKind::Percent, 0, ""}}};
  };
  h.cols[2].Format = {value::FormatKind::Number, 3, ""};
  View v(h);
  v.Resize(120, 10);
  v.Draw();
  ASSERT_EQ(v.Widths().size(), 3u);
  EXPECT_EQ(v.Widths()[0], 30) << "at most 30";
  EXPECT_EQ(v.Widths()[1], 6) << "at least 6";
  // "50%" needs 3 + 2 = 5 and is raised to 6, whereas the column's format would show 0.500 and
  // need 7. The width therefore tells which format was used.
  EXPECT_EQ(v.Widths()[2], 6) << "the cell's own format (50%) wins over the column's";
  h.cells = [](std::int64_t) {
    return std::vector<LiveCell>{{}, {}, {{value::KindNumber, 0.5, ""}, {}}};
  };
  // The first Draw saw every row and fixed the widths, so without this call the new cells would
  // not be measured.
  v.Refit();
  v.Draw();
  EXPECT_EQ(v.Widths()[2], 7) << "the zero format takes the column's (0.500)";
}

TEST(SourceView, MovementAndKeys) {
  fakeHost h;
  h.n = 100;
  View v(h);
  v.Resize(40, 13);  // 10 row lines
  v.MoveTo(-1, -1);
  EXPECT_EQ(v.Active(), (std::pair<std::int64_t, int>{99, 1}));
  EXPECT_EQ(v.Top(), 90);
  v.Key(press(tui::KeyHome, tui::ModCtrl, ""));
  EXPECT_EQ(v.Active(), (std::pair<std::int64_t, int>{0, 0}));
  v.Move(3, 0);
  v.Key(press(tui::KeyPgDown, 0, ""));
  // From row 3, a step of 9 lands on 12, while the window goes from 0 to 9.
  EXPECT_EQ(v.Active().first, 12) << "page step is Lines - 1";
  EXPECT_EQ(v.Top(), 9) << "window and cursor move together";
  v.Scroll(20);
  EXPECT_EQ(v.Top(), 29);
  EXPECT_EQ(v.Active().first, 29) << "the cursor is pulled into the window";
  EXPECT_FALSE(v.Key(press('x', 0, "x")));

  // With neither rows nor columns, the jump to the end aims at -1 both ways and must come out as
  // 0. Height 2 is less than the head lines, yet one row line is still counted.
  fakeHost empty;
  empty.cols.clear();
  View e(empty);
  e.Resize(40, 2);
  EXPECT_EQ(e.Lines(), 1);
  e.Key(press(tui::KeyEnd, tui::ModCtrl, ""));
  EXPECT_EQ(e.Active(), (std::pair<std::int64_t, int>{0, 0}));
}

TEST(SourceView, ScrollbarAndHits) {
  fakeHost h;
  h.n = 100;
  View v(h);
  v.Resize(40, 13);
  v.ScrollBar(9, 10);
  EXPECT_EQ(v.Top(), 90) << "the track's last line shows the last page";
  v.ScrollBar(0, 10);
  EXPECT_EQ(v.Top(), 0);
  v.DragBar(8);
  EXPECT_EQ(v.Top(), 50);
  EXPECT_EQ(v.HitAt(39, 4), (Hit{0, 0, false, true, 10, 1}));
  EXPECT_EQ(v.HitAt(10, 1), Hit{}) << "head lines miss";
  EXPECT_EQ(v.HitAt(2, 4), Hit{}) << "the gutter misses";
  // The gutter is 6 wide, so x 6 is the first cell of column A; y 4 is the second row line, hence
  // row 50 + 1. Nothing has been drawn yet, so the columns still have their default width of 10.
  Hit c = v.HitAt(6, 4);
  EXPECT_TRUE(c.Cell);
  EXPECT_EQ(c.Row, 51);
  EXPECT_EQ(c.Col, 0);

  fakeHost few;
  few.n = 3;
  View f(few);
  f.Resize(40, 13);
  // Three rows on ten lines leave a negative spare, so the click is ignored.
  f.ScrollBar(9, 10);
  EXPECT_EQ(f.Top(), 0) << "nothing to scroll";
  auto lines = f.Draw();
  for (int y = 3; y < 13; ++y) EXPECT_TRUE(tui::Visible(lines[std::size_t(y)]).ends_with("┃")) << "all thumb";
}

// Width 8 less the gutter's 6 and the scrollbar's 1 leaves a single cell, too little for any
// column, so this rests on the minimum of one in fits.
TEST(SourceView, NarrowGridStillShowsOneColumn) {
  fakeHost h;
  h.n = 1;
  View v(h);
  v.Resize(8, 5);
  auto lines = plain(v.Draw());
  EXPECT_NE(lines[0].find("A"), std::string::npos);
  EXPECT_EQ(v.ColX(0), 6);
}

}  // namespace
}  // namespace qel::ui::srcview
