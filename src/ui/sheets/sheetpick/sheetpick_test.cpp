// The sheet picker with a host that records closes and picks.

#include "ui/sheets/sheetpick/sheetpick.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qel::ui::sheetpick {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Drives Picker through its keys, mouse events and layout and checks what reaches the host. The
// host's callbacks only count closes and record titles, so a picker can still be used after
// closing, and pickers made from one fixture add to the same counts. The callbacks capture the
// fixture by pointer, so it has to outlive its pickers; the tests declare it first.
struct fixture {
  theme::Theme th = theme::New(true);
  int closed = 0;
  std::vector<std::string> picked;

  std::unique_ptr<Picker> make(std::vector<Item> items, int preselect = 0) {
    Host h;
    h.close = [this] { ++closed; };
    // The spelled-out return type keeps this a reference to th; a deduced one would return a copy
    // and leave the caller a reference to a temporary.
    h.styles = [this]() -> const theme::Theme& { return th; };
    h.size = [] { return std::pair{80, 24}; };
    h.pick = [this](const std::string& t) { picked.push_back(t); };
    return std::make_unique<Picker>(std::move(h), Options{"Go to sheet", "Type a sheet name", "show", 60, preselect},
                                    std::move(items));
  }
};

tui::KeyPressMsg key(std::string_view name) {
  tui::KeyPressMsg k;
  if (name == "up") k.Code = tui::KeyUp;
  else if (name == "down") k.Code = tui::KeyDown;
  else if (name == "enter") k.Code = tui::KeyEnter;
  else if (name == "esc") k.Code = tui::KeyEscape;
  else if (name == "backspace") k.Code = tui::KeyBackspace;
  else k.Text = std::string(name);
  return k;
}

std::vector<Item> sheets() {
  return {{"Sales", "A1:C9, 27 cells", "Show Sales"},
          {"Costs", "empty", "Show Costs"},
          {"Sales 2025", "A1, 1 cell", "Show Sales 2025"},
          {"Summary", "empty", "Show Summary"}};
}

// The items have to be in the order given to make, since shown() yields only indexes.
std::vector<std::string> titles(const Picker& p, const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (std::size_t i : p.shown()) out.push_back(items[i].Title);
  return out;
}

TEST(SheetPick, FilterPutsNamesThatStartWithTheTextFirst) {
  fixture f;
  auto p = f.make(sheets());
  for (const char* ch : {"s", "a"}) p->Key(key(ch));
  EXPECT_THAT(titles(*p, sheets()), ElementsAre("Sales", "Sales 2025"));
  p->Key(key("backspace"));
  p->Key(key("backspace"));
  // The two backspaces emptied the filter, so this searches for "um", which Summary holds at index
  // 1 and no title starts with.
  for (const char* ch : {"u", "m"}) p->Key(key(ch));
  EXPECT_THAT(titles(*p, sheets()), ElementsAre("Summary"));
  for (const char* ch : {"Z", "Z"}) p->Key(key(ch));
  EXPECT_TRUE(p->shown().empty());
  p->Key(key("enter"));
  EXPECT_TRUE(f.picked.empty()) << "nothing to pick";
}

TEST(SheetPick, PreselectedRowAndWrappingMoves) {
  fixture f;
  auto p = f.make(sheets(), 2);
  EXPECT_EQ(p->selected(), "Sales 2025");
  EXPECT_EQ(p->Status().first, "Show Sales 2025");
  // From index 2 the first press reaches 3 and the second wraps to 0; the later up wraps back to
  // 3, Summary.
  p->Key(key("down"));
  p->Key(key("down"));
  EXPECT_EQ(p->selected(), "Sales");
  p->Key(key("up"));
  p->Key(key("enter"));
  EXPECT_EQ(f.closed, 1);
  EXPECT_THAT(f.picked, ElementsAre("Summary"));
}

TEST(SheetPick, BoxShowsTitleAndDetailsAndClicksPick) {
  fixture f;
  auto p = f.make(sheets());
  auto boxes = p->Layout();
  ASSERT_EQ(boxes.size(), 1u);
  std::string all;
  for (const std::string& l : boxes[0].Lines) all += l;
  EXPECT_THAT(all, HasSubstr("Go to sheet"));
  EXPECT_THAT(all, HasSubstr("A1:C9, 27 cells"));
  EXPECT_THAT(all, HasSubstr("Type a sheet name"));

  // Row 4 is the three lines above the list plus one, so the press lands on the second item,
  // Costs.
  overlay::MouseEvent click{overlay::MousePress, tui::MouseLeft, 0, 0, "picker", 3, 3 + 1};
  p->Mouse(click);
  EXPECT_THAT(f.picked, ElementsAre("Costs"));

  auto q = f.make(sheets());
  q->Mouse(overlay::MouseEvent{overlay::MousePress, tui::MouseLeft, 0, 0, "", 0, 0});
  // The pick by click above already counted one close in this fixture.
  EXPECT_EQ(f.closed, 2) << "a press outside the box closes it";
  q->Key(key("esc"));
  EXPECT_EQ(f.closed, 3);
}

}  // namespace
}  // namespace qel::ui::sheetpick
