// The table behind an output grid over real imported workbooks: the build, rows under a filter, the window,
// rows a stream appends (with the filter and the widths following), and the labels, hints and lines.

#include "ui/notebook/nbgrid/nbgrid.h"

#include <gtest/gtest.h>

#include "sheet/workbook.h"

namespace qel::ui::nbgrid {
namespace {

std::shared_ptr<Table> build(std::string_view nuon) {
  auto t = Table::Build(nuon, "");
  EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().Message());
  return t ? *t : nullptr;
}

// n records {name: "rN", qty: N}.
std::string records(int from, int to) {
  std::string s = "[";
  for (int i = from; i <= to; ++i) s += "{name: r" + std::to_string(i) + ", qty: " + std::to_string(i) + "} ";
  return s + "]";
}

TEST(Table, BuildPutsNamesInRowZeroAndFreezesThem) {
  auto t = build("[{name: apple, price: 3}, {name: pear, price: 12.5}]");
  ASSERT_TRUE(t);
  sheet::Sheet& s = t->Sheet();
  EXPECT_EQ(t->DataRows(), 2);
  EXPECT_EQ(t->Cols(), 2);
  EXPECT_EQ(s.ShownText({0, 0}), "name");
  EXPECT_EQ(s.ShownText({1, 0}), "price");
  EXPECT_EQ(s.ShownText({0, 2}), "pear");
  EXPECT_EQ(s.Frozen(), (std::pair<std::int64_t, std::int64_t>{1, 0}));
  EXPECT_FALSE(s.CanUndo());
  EXPECT_EQ(t->Fit(), (std::vector<std::int64_t>{s.ColWidth(0), s.ColWidth(1)}));
  EXPECT_EQ(t->Need(), t->Fit());
}

TEST(Table, BuildTakesTheLocale) {
  auto t = Table::Build("[{x: 1.5}]", "de-DE");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ((*t)->Sheet().Book()->LocaleTag(), "de-DE");
}

TEST(Table, TextThatIsNoTableFailsWithTheImportsReason) {
  auto t = Table::Build("[{name: ", "");
  ASSERT_FALSE(t.has_value());
  EXPECT_FALSE(t.error().Message().empty());
}

TEST(Table, RowsUnderAFilter) {
  auto t = build(records(1, 6));
  ASSERT_TRUE(t);
  sheet::Sheet& s = t->Sheet();
  EXPECT_EQ(t->Rows(), 6);
  EXPECT_EQ(t->Row(0), 1);
  EXPECT_EQ(t->Row(5), 6);
  EXPECT_EQ(t->Row(6), std::nullopt);
  EXPECT_EQ(t->Row(-1), std::nullopt);
  EXPECT_EQ(t->Index(4), 3);
  EXPECT_EQ(t->Index(0), 0);

  s.CreateFilter({{0, 0}, {1, 6}});
  s.FilterColumn(0, {"r2", "r3", "r5"}, sheet::CondNone, "");
  EXPECT_EQ(t->ShownRows(), (std::vector<std::int64_t>{1, 4, 6}));
  EXPECT_EQ(t->Rows(), 3);
  EXPECT_EQ(t->Row(1), 4);
  EXPECT_EQ(t->Index(4), 1);
  EXPECT_EQ(t->Index(5), 2);  // a hidden row falls where it would stand

  // Undo brings every row back: the cached list follows the sheet's version.
  s.Book()->Undo();
  EXPECT_EQ(t->Rows(), 6);

  s.FilterColumn(0, {"r1", "r2", "r3", "r4", "r5", "r6"}, sheet::CondNone, "");
  EXPECT_EQ(t->Rows(), 0);
  EXPECT_EQ(t->Row(0), std::nullopt);
}

TEST(Table, Window) {
  auto small = build(records(1, 5));
  ASSERT_TRUE(small);
  // Five rows in a window of ten never scroll.
  EXPECT_EQ(small->Scrolled(1, 10, 1), std::nullopt);
  EXPECT_EQ(small->Scrolled(1, 10, -1), std::nullopt);
  EXPECT_EQ(small->TopOf(1, 10), 0);

  auto t = build(records(1, 30));
  ASSERT_TRUE(t);
  struct {
    std::int64_t top, delta;
    std::optional<std::int64_t> row;
  } cases[] = {
      {1, 1, 2},     // one down
      {1, 100, 21},  // clamped to the last full window
      {21, 5, {}},   // already at the end
      {5, -100, 1},  // back to the first record
      {1, -1, {}},   // already at the start
  };
  for (const auto& c : cases) EXPECT_EQ(t->Scrolled(c.top, 10, c.delta), c.row) << c.top << " by " << c.delta;
  // A top row past the last window reads as the last window.
  EXPECT_EQ(t->TopOf(28, 10), 20);
}

TEST(Table, KeepHoldsTheCursorInsideTheData) {
  auto t = build(records(1, 4));
  ASSERT_TRUE(t);
  struct {
    Addr in, out;
  } cases[] = {
      {{0, 0}, {0, 1}},   // the header row
      {{5, 2}, {1, 2}},   // right of the data
      {{1, 90}, {1, 4}},  // under the data
      {{1, 3}, {1, 3}},   // inside
  };
  for (const auto& c : cases) {
    auto [cur, ext] = t->Keep(c.in, c.in);
    EXPECT_EQ(cur, c.out) << c.in.String();
    EXPECT_EQ(ext, c.out) << c.in.String();
  }
}

TEST(Table, AppendAddsRowsAndColumns) {
  auto t = build(records(1, 2));
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->Append("[{name: r3, qty: 3, note: new}]"));
  EXPECT_EQ(t->DataRows(), 3);
  EXPECT_EQ(t->Cols(), 3);
  EXPECT_EQ(t->Sheet().ShownText({2, 0}), "note");
  EXPECT_EQ(t->Sheet().ShownText({2, 3}), "new");
  EXPECT_EQ(t->Sheet().ShownText({0, 3}), "r3");
  EXPECT_EQ(t->Fit().size(), 3u);
  EXPECT_EQ(t->Need().size(), 3u);

  // A broken chunk keeps what came before the error.
  Status st = t->Append("[{name: r4, qty: 4} {name: ");
  EXPECT_FALSE(st);
  EXPECT_GE(t->DataRows(), 3);
}

TEST(Table, AppendedRowsFollowTheFilter) {
  auto t = build(records(1, 4));
  ASSERT_TRUE(t);
  sheet::Sheet& s = t->Sheet();
  s.CreateFilter({{0, 0}, {1, 4}});
  s.FilterColumn(0, {"r2", "r6"}, sheet::CondNone, "");
  ASSERT_EQ(t->Rows(), 3);
  ASSERT_TRUE(t->Append(records(5, 7)));
  EXPECT_EQ(s.FilterRange()->To.Row, 7);
  EXPECT_EQ(t->ShownRows(), (std::vector<std::int64_t>{1, 3, 4, 5, 7}));
}

TEST(Table, AFilterOverPartOfTheRowsStaysWhereItIs) {
  auto t = build(records(1, 6));
  ASSERT_TRUE(t);
  sheet::Sheet& s = t->Sheet();
  s.CreateFilter({{0, 0}, {1, 3}});
  s.FilterColumn(0, {"r2"}, sheet::CondNone, "");
  ASSERT_TRUE(t->Append(records(7, 8)));
  EXPECT_EQ(s.FilterRange()->To.Row, 3);
}

TEST(Table, ColumnsGrowWithStreamedTextUnlessSized) {
  auto t = build("[{a: x, b: y, c: z}]");
  ASSERT_TRUE(t);
  sheet::Sheet& s = t->Sheet();
  std::int64_t before = s.ColWidth(0);
  s.setWidth(1, 7);  // the user sized b
  std::string wide(40, 'w');
  ASSERT_TRUE(t->Append("[{a: " + std::string(15, 'v') + ", b: " + wide + ", c: " + wide + "}]"));
  // Nothing grows while the grid has the keys.
  t->Widen(true);
  EXPECT_EQ(s.ColWidth(0), before);
  t->Widen(false);
  EXPECT_EQ(s.ColWidth(0), 17);
  EXPECT_EQ(s.ColWidth(1), 7);
  EXPECT_EQ(s.ColWidth(2), MaxNeed);
  EXPECT_EQ(t->Fit()[0], 17);
  EXPECT_FALSE(s.CanUndo());
}

TEST(Lines, GridAndChildLines) {
  struct {
    int child, grid;
  } cases[] = {{3, 0}, {0, -3}, {4, 1}, {5, 1}, {6, 1}, {7, 2}, {15, 10}};
  for (const auto& c : cases) EXPECT_EQ(GridLine(c.child), c.grid) << c.child;
  for (int g : {0, 1, 2, 10}) EXPECT_EQ(GridLine(ChildLine(g)), g);
}

TEST(Labels, ColumnAndRange) {
  EXPECT_EQ(ColLabel("price", 10, 0), "price");
  EXPECT_EQ(ColLabel("quantity", 8, 0), "quant…");
  EXPECT_EQ(ColLabel("quantity", 8, 2), "qua…");
  EXPECT_EQ(ColLabel("quantity", 2, 2), "…");

  auto names = [](std::int64_t c) {
    const char* n[] = {"name", "price", "a very long column name"};
    return std::string(n[c]);
  };
  struct {
    Rect r;
    std::string label;
  } cases[] = {
      {{{1, 3}, {1, 3}}, "price, row 3"},
      {{{0, 1}, {1, 9}}, "name to price, rows 1 to 9"},
      {{{0, 0}, {0, 2}}, "name, rows 1 to 2"},                          // the header row is not a record
      {{{1, 2}, {9, 900}}, "price to a very long col…, rows 2 to 20"},  // cut to the data
  };
  for (const auto& c : cases) EXPECT_EQ(RangeLabel(c.r, 3, 20, names), c.label);
}

TEST(Labels, HintsDropTheirFirstPairsOnANarrowLine) {
  std::vector<std::string> pairs = {"Shift+arrows", "select", "Ctrl+C", "copy", "Ctrl+F", "find", "Esc", "back"};
  auto measure = [](const std::vector<std::string>& p) {
    int w = 0;
    for (const auto& s : p) w += static_cast<int>(s.size()) + 1;
    return w;
  };
  EXPECT_EQ(FitHints(pairs, 20, 200, measure).size(), 8u);
  auto one = FitHints(pairs, 20, 20 + measure(pairs) - 1, measure);
  EXPECT_EQ(one.front(), "Ctrl+C");
  auto most = FitHints(pairs, 20, 10, measure);
  EXPECT_EQ(most, (std::vector<std::string>{"Ctrl+F", "find", "Esc", "back"}));
}

}  // namespace
}  // namespace qel::ui::nbgrid
