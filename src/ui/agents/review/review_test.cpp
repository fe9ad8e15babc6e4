#include "ui/agents/review/review.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tui/width.h"
#include "ui/widgets/draw/draw.h"

namespace qel::ui::review {
namespace {

// A board of suggestions: accepting or rejecting cells takes them off; deciding a whole suggestion removes it.
class board final : public Host {
 public:
  void Accept(std::int64_t id, const std::vector<std::int64_t>& cells) override { decide(id, cells, true); }
  void Close() override { closed = true; }
  void Reject(std::int64_t id, const std::vector<std::int64_t>& cells) override { decide(id, cells, false); }
  void Reveal(const std::string& sheet, formula::Addr at) override { revealed = sheet + "!" + at.String(); }
  std::pair<int, int> Size() const override { return {w, h}; }
  std::vector<Item> Suggestions() override { return items; }
  const theme::Theme& Theme() const override { return th; }
  // Columns of width 10 after a gutter of 4, from the first column shown; one line a row from line 4.
  std::optional<Spot> Where(const std::string&, formula::Addr at) const override {
    if (at.Col < left) return std::nullopt;
    return Spot{4 + int(at.Col - left) * 10, 10, 4 + int(at.Row)};
  }
  void Lead(const std::string&, formula::Addr at) override { left = at.Col; }

  void decide(std::int64_t id, const std::vector<std::int64_t>& cells, bool ok) {
    log.push_back((ok ? "accept " : "reject ") + std::to_string(id) + (cells.empty() ? " all" : " " + std::to_string(cells[0])));
    auto it = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.ID == id; });
    if (it == items.end()) return;
    if (cells.empty()) {
      items.erase(it);
      return;
    }
    std::erase_if(it->Cells, [&](const Cell& c) { return c.Index == cells[0]; });
    if (it->Cells.empty()) items.erase(it);
  }

  std::vector<Item> items;
  std::vector<std::string> log;
  std::string revealed;
  bool closed = false;
  int w = 120, h = 30;
  std::int64_t left = 0;
  theme::Theme th = theme::New(true);
};

tui::KeyPressMsg key(std::string_view name) {
  tui::KeyPressMsg k;
  if (name == "down") k.Code = tui::KeyDown;
  else if (name == "enter") k.Code = tui::KeyEnter;
  else {
    k.Code = static_cast<unsigned char>(name[0]);
    k.Text = std::string(name);
  }
  return k;
}

Item suggestion(std::int64_t id, int cells, std::vector<std::string> other = {}) {
  Item it;
  it.ID = id;
  it.Agent = "helper";
  it.Label = "Fill totals";
  it.Other = std::move(other);
  it.Whole = !it.Other.empty();
  for (int i = 0; i < cells; ++i) it.Cells.push_back({i, "Sheet1", {1, i}, std::to_string(i), std::to_string(i * 10), false});
  it.Total = cells;
  return it;
}

std::vector<std::string> shown(Panel& p) {
  std::vector<std::string> out;
  std::vector<overlay::Box> boxes = p.Layout();
  for (const std::string& l : boxes[0].Lines) out.push_back(tui::Visible(l));
  return out;
}

TEST(Review, EmptyBoard) {
  board b;
  Panel p(b);
  auto lines = shown(p);
  EXPECT_NE(lines[1].find(" No suggestions waiting"), std::string::npos);
  EXPECT_NE(lines.back().find("0 waiting"), std::string::npos);
  p.Key(key("a"));
  EXPECT_TRUE(b.log.empty());
  EXPECT_EQ(p.Status().first, "");
}

TEST(Review, RowsSkipAlsoRowsAndWholeAcceptsWhole) {
  board b;
  b.items.push_back(suggestion(7, 3, {"adds sheet Totals", "renames Sheet2"}));
  Panel p(b);
  EXPECT_EQ(p.Rows(), 6);
  EXPECT_EQ(b.revealed, "Sheet1!B1") << "the head reveals its first cell";
  p.Key(key("down"));
  EXPECT_EQ(p.Selected(), 3);
  auto lines = shown(p);
  EXPECT_NE(lines[2].find("     also adds sheet Totals"), std::string::npos);
  EXPECT_NE(lines[1].find("helper: Fill totals (whole)"), std::string::npos) << lines[1];
  p.Key(key("a"));
  EXPECT_EQ(b.log, std::vector<std::string>{"accept 7 all"});
  EXPECT_TRUE(b.closed) << "nothing left to review";
}

TEST(Review, CellByCellAndTheLastCloses) {
  board b;
  b.items.push_back(suggestion(1, 2));
  Panel p(b);
  p.Key(key("down"));
  p.Key(key("r"));
  EXPECT_EQ(b.log.back(), "reject 1 0");
  EXPECT_FALSE(b.closed);
  p.Key(key("down"));
  p.Key(key("y"));
  EXPECT_EQ(b.log.back(), "accept 1 1");
  EXPECT_TRUE(b.closed);
}

TEST(Review, CellTexts) {
  board b;
  Item it = suggestion(1, 0);
  it.Cells.push_back({0, "Sheet1", {0, 0}, "5", "5", true});
  it.Cells.push_back({1, "Data", {2, 3}, "old", "", false});
  b.items.push_back(it);
  Panel p(b);
  auto lines = shown(p);
  EXPECT_NE(lines[2].find("◇ Sheet1!A1  format"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("◇ Data!C4  old → blank"), std::string::npos) << lines[3];
  b.items[0].Cells.pop_back();
  lines = shown(p);
  EXPECT_NE(lines[2].find("◇ A1  format"), std::string::npos) << "one sheet: the address alone";
}

TEST(Review, PlacementByScreenWidth) {
  for (auto [w, inner, x] : {std::tuple{50, 46, 2}, {120, 58, 60}}) {
    board b;
    b.w = w;
    Panel p(b);
    overlay::Box box = p.Layout()[0];
    EXPECT_EQ(box.Width(), inner + 2) << w;
    EXPECT_EQ(box.X, x) << w;
    EXPECT_EQ(box.Y, 4);
  }
}

// The panel stands away from the cells it asks about: at the left when they are under its place at the right,
// and with the grid scrolled when the screen leaves no side free of the selected cell.
TEST(Review, PlacedAwayFromItsCells) {
  struct row {
    int w;
    std::vector<formula::Addr> cells;
    int x;              // where the box stands
    std::int64_t left;  // the first column shown after
  };
  // At 120 columns the box (60 wide) takes 60..119 at the right, 0..59 at the left.
  std::vector<row> rows = {
      {120, {{1, 0}}, 60, 0},           // B1 at 14..23: the right side is free
      {120, {{10, 0}, {11, 1}}, 0, 0},  // K1 and L2 at 104..123: under the right side, so the left
      {120, {{4, 0}, {10, 0}}, 60, 0},  // E1 under the left, K1 under the right: the right, its usual place
      {80, {{4, 0}}, 20, 4},            // E1 at 44..53 is under both places: E becomes the first column shown
  };
  for (const row& r : rows) {
    board b;
    b.w = r.w;
    Item it = suggestion(1, 0);
    for (std::size_t i = 0; i < r.cells.size(); ++i)
      it.Cells.push_back({std::int64_t(i), "Sheet1", r.cells[i], "", "1", false});
    b.items.push_back(it);
    Panel p(b);
    overlay::Box box = p.Layout()[0];
    EXPECT_EQ(box.X, r.x) << r.cells[0].String() << " at " << r.w;
    EXPECT_EQ(b.left, r.left) << r.cells[0].String() << " at " << r.w;
  }
}

TEST(Review, TheKeyHintsAreTheKeys) {
  board b;
  b.items.push_back(suggestion(1, 2));
  b.items.push_back(suggestion(2, 1));
  Panel p(b);
  EXPECT_EQ(tui::Visible(p.Status().second),
            tui::Visible(theme::KeyHints(
                             b.th, std::vector<std::string>{"a", "accept", "r", "reject", "A/R", "all", "Esc", "close"})
                             .Str()));
  // Each hint does what it says: r rejects the selected row alone, A accepts everything.
  p.Key(key("down"));
  p.Key(key("r"));
  EXPECT_EQ(b.log, std::vector<std::string>{"reject 1 0"});
  p.Key(key("A"));
  EXPECT_EQ(b.log, (std::vector<std::string>{"reject 1 0", "accept 1 all", "accept 2 all"}));
}

TEST(Review, FirstClickSelectsSecondDecides) {
  board b;
  b.items.push_back(suggestion(1, 2));
  Panel p(b);
  overlay::Box box = p.Layout()[0];
  overlay::MouseEvent e;
  e.Box = "review";
  e.Button = tui::MouseLeft;
  e.Col = box.Width() - 3;
  e.Row = 2;  // the first cell row
  p.Mouse(e);
  EXPECT_EQ(p.Selected(), 1);
  EXPECT_TRUE(b.log.empty());
  p.Mouse(e);
  EXPECT_EQ(b.log, std::vector<std::string>{"reject 1 0"});
  e.Box.clear();
  p.Mouse(e);
  EXPECT_TRUE(b.closed) << "a press outside closes";
}

TEST(Review, AllAtOnce) {
  board b;
  b.items.push_back(suggestion(1, 2));
  b.items.push_back(suggestion(2, 1));
  Panel p(b);
  p.Key(key("R"));
  EXPECT_EQ(b.log, (std::vector<std::string>{"reject 1 all", "reject 2 all"}));
  EXPECT_TRUE(b.closed);
}

}  // namespace
}  // namespace qel::ui::review
