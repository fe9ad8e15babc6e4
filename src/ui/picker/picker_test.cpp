// The picker as a list user meets it: filtering and its order, moving with wrap, rows that are not available, the
// pick after the close, and the status line.

#include "ui/picker/picker.h"

#include <gtest/gtest.h>

#include "tui/width.h"

namespace qel::ui::picker {
namespace {

// Close only counts, so the picker on the test's stack can still be asked after a pick; the fixed
// 80 by 24 screen keeps the layout the same on each run.
struct fakeHost : Host {
  theme::Theme th;
  int closed = 0;
  void Close() override { ++closed; }
  const theme::Theme& Theme() const override { return th; }
  std::pair<int, int> Size() const override { return {80, 24}; }
};

// Mod is left alone, so Key takes the text into the filter; the code is the first byte alone,
// which suits one ASCII character.
tui::KeyPressMsg press(std::string_view text) {
  tui::KeyPressMsg k;
  k.Code = static_cast<unsigned char>(text[0]);
  k.Text = std::string(text);
  return k;
}

// No Text is set, so such a key can move, pick or delete but never type into the filter.
tui::KeyPressMsg stroke(char32_t code, int mod = 0) {
  tui::KeyPressMsg k;
  k.Code = code;
  k.Mod = mod;
  return k;
}

std::vector<std::string> titles(const Picker& p) {
  std::vector<std::string> out;
  for (std::size_t i : p.shown()) out.push_back(p.Items[i].Title);
  return out;
}

TEST(Picker, FilteringRanksStartsBeforeInsidesBeforeDetailsBeforeLooseMatches) {
  fakeHost h;
  std::vector<Item> items = {{.Title = "Costs"}, {.Title = "Totals", .Detail = "Sheet2!A1"},
                             {.Title = "Sales", .Detail = "B2:B9"}, {.Title = "+ Add a range", .Detail = "sa"}};
  Picker p(h, "Named ranges", "Type a name", 60, items);
  EXPECT_EQ(titles(p).size(), 4u);
  p.Key(press("s"));
  p.Key(press("a"));
  EXPECT_EQ(titles(p), (std::vector<std::string>{"Sales", "+ Add a range"}));
  // Two backspaces empty the filter again, which brings all four rows back before the next text is
  // typed.
  p.Key(stroke(tui::KeyBackspace));
  p.Key(stroke(tui::KeyBackspace));
  for (const char* ch : {"t", "s"}) p.Key(press(ch));
  // "ts" starts nothing, is inside Costs, and loosely in Totals.
  EXPECT_EQ(titles(p), (std::vector<std::string>{"Costs", "Totals"}));
}

TEST(Picker, MovesWrapAndOffRowsAreNotPicked) {
  fakeHost h;
  int picked = 0;
  std::vector<Item> items = {{.Title = "a", .Desc = "first", .Pick = [&] { return ++picked, tui::Cmd{}; }},
                             {.Title = "b", .Desc = "gone", .Off = true, .Pick = [&] { return ++picked, tui::Cmd{}; }}};
  Picker p(h, "T", "Type", 60, items);
  // Up from the first of two rows wraps to the last, which is the Off one.
  p.Key(stroke(tui::KeyUp));
  EXPECT_EQ(p.current(), 1u);
  EXPECT_EQ(p.Status().first, "gone (not available now)");
  p.Key(stroke(tui::KeyEnter));
  EXPECT_EQ(picked, 0);
  EXPECT_EQ(h.closed, 0);
  p.Key(stroke('n', tui::ModCtrl));
  EXPECT_EQ(p.current(), 0u);
  p.Key(stroke(tui::KeyEnter));
  EXPECT_EQ(picked, 1);
  EXPECT_EQ(h.closed, 1);
}

TEST(Picker, TheBoxShowsTitlePlaceholderSwatchAndDetail) {
  fakeHost h;
  Picker p(h, "Border color", "Type a color", 40, {{.Title = "Red", .Detail = "x", .Swatch = "━━━"}});
  std::vector<overlay::Box> boxes = p.Layout();
  ASSERT_EQ(boxes.size(), 1u);
  const auto& lines = boxes[0].Lines;
  // Top edge, filter line, separator, one row and bottom edge make five, so the row is at index 3.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(tui::Visible(lines[0]).find("Border color"), std::string::npos);
  EXPECT_NE(tui::Visible(lines[1]).find("Type a color"), std::string::npos);
  std::string row = tui::Visible(lines[3]);
  EXPECT_NE(row.find("━━━ Red"), std::string::npos) << row;
  EXPECT_NE(row.find("x"), std::string::npos);
  // Widths have to be counted in columns: each ━ of the swatch is three bytes in UTF-8, and
  // counting those would put the row out of line with the frame.
  for (const std::string& l : lines) EXPECT_EQ(tui::Width(l), tui::Width(lines[0]));
  p.Action = "choose";
  EXPECT_NE(tui::Visible(p.Status().second).find("choose"), std::string::npos);
}

}  // namespace
}  // namespace qel::ui::picker
