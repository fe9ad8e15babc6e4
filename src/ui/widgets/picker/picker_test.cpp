/*
 * Drives the picker with key presses, mouse events and new items, then checks the rows shown, the
 * selection, the box and the status. testHost stands in for the UI: it owns the shared line and
 * the screen size, and notes closes and answers. Since its Close() only counts, a picker can still
 * be used after it has closed. Each test declares its host before the picker, which keeps a
 * pointer to it. Items built by item() can share a counter, which shows whether a pick ran.
 */
#include "ui/widgets/picker/picker.h"

#include <gtest/gtest.h>

#include "tui/width.h"

namespace qel::ui::picker {
namespace {

struct testHost : Host {
  lineedit::Line line;
  theme::Theme th = theme::New(true);
  int w = 80, h = 24;
  int closed = 0;
  std::vector<std::pair<std::string, bool>> answers;
  void Close() override { ++closed; }
  lineedit::Line& Line() override { return line; }
  // The answer is copied into a string, as the view may not outlive the call.
  void RecordAnswer(std::string_view a, bool c) override { answers.emplace_back(std::string(a), c); }
  std::pair<int, int> Size() const override { return {w, h}; }
  const theme::Theme& Theme() const override { return th; }
};

// Named keys set only a code; other names are taken as one typed ASCII character, with both code
// and text. The name must not be empty, since its first byte is read.
tui::KeyPressMsg key(std::string_view name) {
  tui::KeyPressMsg k;
  if (name == "enter") k.Code = tui::KeyEnter;
  else if (name == "esc") k.Code = tui::KeyEscape;
  else if (name == "down") k.Code = tui::KeyDown;
  else if (name == "up") k.Code = tui::KeyUp;
  else if (name == "pgdown") k.Code = tui::KeyPgDown;
  else if (name == "pgup") k.Code = tui::KeyPgUp;
  else if (name == "backspace") k.Code = tui::KeyBackspace;
  else {
    k.Code = static_cast<unsigned char>(name[0]);
    k.Text = std::string(name);
  }
  return k;
}

Item item(std::string title, std::string detail = "", int* picked = nullptr) {
  Item it;
  it.Title = std::move(title);
  // The whole title counts as the name, so it is all searched with the name's bonus.
  it.Name = int(it.Title.size());
  it.Detail = std::move(detail);
  // Reads it.Title because the title parameter has been moved from by now.
  it.Desc = "about " + it.Title;
  // Holds the pointer itself, so the counter must outlive the item and its copies; null means
  // nobody counts.
  it.Pick = [picked]() -> tui::Cmd {
    if (picked) ++*picked;
    return {};
  };
  return it;
}

std::vector<std::string> titles(const Picker& p) {
  std::vector<std::string> out;
  for (const Match& m : p.Shown()) out.push_back(m.item->Title);
  return out;
}

// Sends one key per byte, so the text must be ASCII. The list is ranked again after each
// character, as when a person types.
void type(Picker& p, std::string_view text) {
  for (char c : text) p.Key(key(std::string(1, c)));
}

TEST(Picker, EmptyListShowsNoMatches) {
  testHost h;
  h.line.Set("left over");
  Picker p(h, "Things", "Type", 60, {});
  EXPECT_EQ(h.line.Text(), "") << "the shared line starts empty";
  auto boxes = p.Layout();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].ID, "picker");
  EXPECT_EQ(boxes[0].Height(), 5) << "border, input, separator, one row, border";
  EXPECT_NE(tui::Visible(boxes[0].Lines[3]).find(" No matches"), std::string::npos);
  EXPECT_NE(tui::Visible(boxes[0].Lines[4]).find(" 0 of 0 "), std::string::npos);
  // With no row selected, Enter gives an empty command.
  EXPECT_FALSE(p.Key(key("enter")));
  bool handled = false;
  p.Enter = [&](std::string_view) -> std::pair<tui::Cmd, bool> {
    handled = true;
    return {tui::Cmd{}, true};
  };
  p.Key(key("enter"));
  EXPECT_TRUE(handled) << "the Enter hook takes the typed text";
}

TEST(Picker, WordPrefixesRankFirst) {
  testHost h;
  Picker p(h, "Sheets", "", 60, {item("Cash"), item("Sheet1"), item("Shares")});
  EXPECT_EQ(titles(p), (std::vector<std::string>{"Cash", "Sheet1", "Shares"}));
  // "Cash" has the letters inside its word, while the other two begin with them. Their order
  // between themselves rests on the scores, so only the last place is checked.
  type(p, "sh");
  auto t = titles(p);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[2], "Cash") << "word prefixes first, whatever the scores";
  EXPECT_EQ(p.List.Sel, 0);
  type(p, "x");
  EXPECT_TRUE(p.Shown().empty());
}

TEST(Picker, DetailMatchesAndNarrowing) {
  testHost h;
  Picker p(h, "Commands", "", 60, {item("Bold", "Format"), item("Undo", "Edit")});
  type(p, "edit");
  ASSERT_EQ(p.Shown().size(), 1u);
  EXPECT_EQ(p.Shown()[0].item->Title, "Undo");
  EXPECT_TRUE(p.Shown()[0].InTitle.empty());
  // The match is found in "Undo  Edit" at 6 to 9; taking off the name's 4 bytes and the 2 blanks
  // gives 0 to 3.
  EXPECT_EQ(p.Shown()[0].InDetail, (std::vector<int>{0, 1, 2, 3}));

  testHost h2;
  Picker q(h2, "Commands", "", 60, {item("Bold", "Format"), item("Undo", "Edit")});
  // The filter lets every item through, so its mere presence is what stops the search of details.
  q.Narrow = [](std::string_view t) { return Narrowed{std::string(t), [](const Item&) { return true; }}; };
  type(q, "edit");
  EXPECT_TRUE(q.Shown().empty()) << "with a filter in force details are not searched";
}

TEST(Picker, AnItemsWordsListItLast) {
  testHost h;
  Item csv = item("Download as CSV", "File › Download");
  csv.Words = "Export the values as shown";
  Item xp = item("Expand rows");
  Picker p(h, "Commands", "", 60, {csv, xp});
  type(p, "exp");
  EXPECT_EQ(titles(p), (std::vector<std::string>{"Expand rows", "Download as CSV"})) << "a word of its words, after";
  // The text is now "expor", which still begins "Export" but can't be found in "Expand rows",
  // where no r follows the o.
  type(p, "or");
  EXPECT_EQ(titles(p), (std::vector<std::string>{"Download as CSV"}));
  testHost h2;
  Picker q(h2, "Commands", "", 60, {csv});
  type(q, "ex");
  EXPECT_TRUE(q.Shown().empty()) << "two letters are too few to look in the words";
}

TEST(Picker, MovesWrapPagesStop) {
  testHost h;
  std::vector<Item> items;
  // Twenty items are more than the 12 rows shown, so paging and scrolling both come into play.
  for (int i = 0; i < 20; ++i) items.push_back(item("Item " + std::to_string(i)));
  Picker p(h, "Items", "", 60, items);
  p.Key(key("up"));
  EXPECT_EQ(p.List.Sel, 19) << "up from the first row wraps to the last";
  p.Key(key("down"));
  EXPECT_EQ(p.List.Sel, 0);
  p.List.Sel = 15;
  p.Key(key("pgdown"));
  EXPECT_EQ(p.List.Sel, 19);
  p.List.Sel = 3;
  p.Key(key("pgup"));
  EXPECT_EQ(p.List.Sel, 0);
  p.List.Sel = 19;
  p.Layout();
  // Row 19 is the last of the 12 visible, so the first is 19 - 12 + 1 = 8.
  EXPECT_EQ(p.List.Top, 8) << "12 rows visible, the selection kept in sight";
}

TEST(Picker, PicksRecordsAndCloses) {
  testHost h;
  int picked = 0;
  Item off = item("Off one", "", &picked);
  off.Off = true;
  // Both items share one counter, so a pick of the disabled one would show up in it.
  Picker p(h, "T", "", 60, {off, item("On one", "", &picked)});
  p.Answers = true;
  EXPECT_EQ(p.Status().first, "about Off one (not available now)");
  p.Key(key("enter"));
  EXPECT_EQ(picked, 0) << "an item that is off is never picked";
  EXPECT_EQ(p.Status().first, "Off one isn't available now") << "Enter says why nothing ran";
  p.Key(key("down"));
  p.Key(key("up"));
  EXPECT_EQ(p.Status().first, "about Off one (not available now)") << "the next key takes the word back";
  // An item off for a reason known says it, beside the words and after them.
  std::vector<Item> items = p.Items();
  items[0].Why = "this tab is read-only";
  // The selection stays on row 0, so the same item is still selected, now with its reason. The
  // vector is passed by copy and can be changed again below.
  p.SetItems(items);
  EXPECT_EQ(p.Status().first, "about Off one (not available now: this tab is read-only)");
  p.Key(key("enter"));
  EXPECT_EQ(p.Status().first, "Off one isn't available now: this tab is read-only");
  items[0].Why.clear();
  p.SetItems(items);
  // A click on the selected off row selects it and picks nothing.
  p.Mouse({overlay::MousePress, tui::MouseLeft, 0, 0, "picker", 5, 3});
  EXPECT_EQ(picked, 0);
  p.Mouse({overlay::MousePress, tui::MouseLeft, 0, 0, "picker", 5, 4});
  EXPECT_EQ(picked, 1);
  // The refused Enter and click left no record, only the pick that ran.
  EXPECT_EQ(h.answers, (std::vector<std::pair<std::string, bool>>{{"On one", false}}));
  auto [cmd, ok] = p.Answer("on ONE");
  EXPECT_TRUE(ok);
  EXPECT_EQ(picked, 2);
  EXPECT_FALSE(p.Answer("off one").second);
  p.Mouse({overlay::MousePress, tui::MouseLeft, 0, 0, "", 0, 0});
  EXPECT_EQ(h.closed, 1) << "a press outside closes";
  // The scripted answer above wasn't recorded, so this cancel comes right after the click's entry.
  EXPECT_EQ(h.answers.back(), (std::pair<std::string, bool>{"", true}));
}

TEST(Picker, BoxWidthAndPlace) {
  struct tc {
    int screen, maxW, want;
  };
  // The content needs 5 + 8 = 13 columns, so each result comes from the minimum: 40, or 28 on a
  // screen of 30, where the frame takes 2.
  for (tc c : {tc{30, 76, 28}, tc{200, 20, 40}, tc{200, 76, 40}, tc{200, 100, 40}}) {
    testHost h;
    h.w = c.screen;
    Picker p(h, "T", "", c.maxW, {item("Short")});
    auto b = p.Layout();
    EXPECT_EQ(b[0].Width(), c.want + 2) << c.screen << " " << c.maxW;
  }
  testHost h;
  std::string wide(70, 'w');
  Picker p(h, "T", "", 76, {item(wide, "detail")});
  // An anchor too far right and down. The content would need 70 + 6 + 8 = 84 columns and is cut to
  // 76, so x is at most 80 - 76 - 2 = 2 and y at most 18.
  p.At = std::pair{75, 30};
  auto b = p.Layout();
  EXPECT_EQ(b[0].Width(), 78);
  EXPECT_EQ(b[0].X, 80 - 78) << "pulled left to stay on the screen";
  EXPECT_EQ(b[0].Y, 24 - 1 - 5) << "pulled up";
  auto [x, y] = p.Cursor();
  EXPECT_EQ(x, b[0].X + 3 + 0 + 1);
  EXPECT_EQ(y, b[0].Y + 1);
}

TEST(Picker, SwatchStandsBeforeTheTitle) {
  testHost h;
  Item red = item("Red", "x");
  red.Swatch = "━━━";
  Picker p(h, "Border color", "Type a color", 40, {red, item("Automatic")});
  auto lines = p.Layout()[0].Lines;
  std::string row = tui::Visible(lines[3]);
  EXPECT_NE(row.find("━━━ Red"), std::string::npos) << row;
  EXPECT_NE(row.find("x"), std::string::npos) << row;
  for (const std::string& l : lines) EXPECT_EQ(tui::Width(l), tui::Width(lines[0])) << "the swatch does not widen its row";
}

TEST(Picker, OwnerKeysHintsAndMessage) {
  testHost h;
  Picker p(h, "Names", "", 60, {item("Costs"), item("Sales")});
  std::vector<std::string> asked;
  p.Keys = [&](std::string_view key) -> std::optional<tui::Cmd> {
    asked.emplace_back(key);
    // Takes "enter" and "d" and leaves the rest. An empty command still counts as taken; only
    // nullopt passes the key on.
    if (key != "enter" && key != "d") return std::nullopt;
    p.Msg = "taken";
    return tui::Cmd{};
  };
  p.Hints = [] { return std::vector<std::string>{"Ctrl+D", "delete"}; };
  p.Key(key("down"));
  EXPECT_EQ(p.List.Sel, 1) << "a key the owner leaves goes on to the picker";
  p.Key(key("enter"));
  EXPECT_EQ(h.closed, 0);
  p.Key(key("d"));
  EXPECT_EQ(h.line.Text(), "") << "the owner is asked before the key reaches the line";
  EXPECT_EQ(asked, (std::vector<std::string>{"down", "enter", "d"}));
  auto [left, hints] = p.Status();
  EXPECT_EQ(left, "taken") << "the message stands in for the description";
  EXPECT_NE(tui::Visible(hints).find("Ctrl+D"), std::string::npos);
  EXPECT_EQ(tui::Visible(hints).find("move"), std::string::npos) << "the owner's hints replace the usual ones";
  p.Key(key("up"));
  EXPECT_EQ(p.Status().first, "about Costs") << "the next key clears the message";
}

TEST(Picker, SetItemsKeepsTheSelectionInsideTheRows) {
  testHost h;
  Picker p(h, "Names", "", 60, {item("A"), item("B"), item("C")});
  p.Key(key("down"));
  p.SetItems({item("A"), item("C")});
  ASSERT_TRUE(p.Selected());
  // The selection keeps its position, not its item: row 1 was "B" and is now "C".
  EXPECT_EQ(p.Selected()->Title, "C") << "the row after the removed one takes its place";
  p.Key(key("down"));
  p.SetItems({item("A")});
  ASSERT_TRUE(p.Selected());
  EXPECT_EQ(p.Selected()->Title, "A") << "past the end it moves up to the last row";
  std::string wide(50, 'w');
  p.SetItems({item(wide)});
  EXPECT_EQ(p.Layout()[0].Width(), 50 + 8 + 2) << "the box is measured over the new items";
  // Nothing matches "zz" yet. SetItems leaves the shared line alone, so the new items are ranked
  // against it at once.
  type(p, "zz");
  p.SetItems({item("zz top"), item("other")});
  EXPECT_EQ(titles(p), (std::vector<std::string>{"zz top"})) << "the typed text still filters";
}

}  // namespace
}  // namespace qel::ui::picker
