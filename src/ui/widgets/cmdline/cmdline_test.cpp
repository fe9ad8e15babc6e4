#include "ui/widgets/cmdline/cmdline.h"

#include <gtest/gtest.h>

#include <map>

#include "tui/width.h"

namespace qel::ui::cmdline {
namespace {

// Close counts its calls and empties the shared line but leaves the Line object alone, so a test
// can still read both after the overlay has closed.
struct testHost : Host {
  lineedit::Line line;
  cmdline::History hist;
  theme::Theme th = theme::New(true);
  int w = 80, h = 24;
  int closed = 0;
  std::vector<Item> cmds;
  std::vector<std::string> ran;  // every text Run was given
  std::vector<std::string> known;  // the texts Run takes
  std::string failed;
  void Close() override {
    ++closed;
    line.Clear();
  }
  std::vector<Item> Commands() override { return cmds; }
  void Fail(std::string_view t) override { failed = std::string(t); }
  cmdline::History& History() override { return hist; }
  lineedit::Line& Line() override { return line; }
  // The second value decides whether the fallback happens: a text missing from known counts as not
  // understood, and the overlay then tries the selected entry. The command returned is empty in
  // both cases.
  std::pair<tui::Cmd, bool> Run(std::string_view t) override {
    ran.emplace_back(t);
    return {tui::Cmd{}, std::find(known.begin(), known.end(), t) != known.end()};
  }
  std::pair<int, int> Size() const override { return {w, h}; }
  const theme::Theme& Theme() const override { return th; }
};

// Builds the key press for a name such as "a", "tab" or "ctrl+n". One modifier prefix is stripped,
// then the rest is looked up among the named keys; otherwise its first byte becomes the code, so
// the rest must not be empty. A ctrl key carries no Text, as it types nothing.
tui::KeyPressMsg key(std::string_view name) {
  static const std::map<std::string_view, char32_t, std::less<>> special = {
      {"enter", tui::KeyEnter}, {"esc", tui::KeyEscape}, {"up", tui::KeyUp},          {"down", tui::KeyDown},
      {"tab", tui::KeyTab},     {"backspace", tui::KeyBackspace}, {"space", tui::KeySpace}};
  tui::KeyPressMsg k;
  std::string_view rest = name;
  if (rest.starts_with("shift+")) {
    k.Mod |= tui::ModShift;
    rest.remove_prefix(6);
  } else if (rest.starts_with("ctrl+")) {
    k.Mod |= tui::ModCtrl;
    rest.remove_prefix(5);
  }
  if (auto it = special.find(rest); it != special.end()) {
    k.Code = it->second;
    if (k.Code == tui::KeySpace) k.Text = " ";
  } else {
    k.Code = static_cast<unsigned char>(rest[0]);
    if (!(k.Mod & tui::ModCtrl)) k.Text = std::string(rest);
  }
  return k;
}

// Sends one key per byte, so the text has to be ASCII; a blank goes by its key name.
void type(Line& l, std::string_view text) {
  for (char c : text) l.Key(key(c == ' ' ? "space" : std::string(1, c)));
}

std::vector<std::string> words(const Line& l) {
  std::vector<std::string> out;
  for (const Item& it : l.Shown()) out.push_back(it.Word);
  return out;
}

testHost withCommands() {
  testHost h;
  h.cmds = {{"data.sort_range", "Advanced range sorting options", "", "", false},
            {"format.bold", "Bold", "Bold text", "Ctrl+B", false},
            {"edit.undo", "Undo", "Undo", "Ctrl+Z", true},
            {"data.sort_sheet_az", "Sort sheet A to Z", "", "", false},
            {"window", "Wide", "", "", false},
            {"format.wrap", "Wrap text", "", "", false}};
  return h;
}

TEST(History, DedupesAndKeepsTheLast100) {
  History h;
  h.Add("a");
  h.Add("b");
  h.Add("a");
  h.Add("");
  EXPECT_EQ(h.Lines(), (std::vector<std::string>{"b", "a"}));
  for (int i = 0; i < 101; ++i) h.Add("line " + std::to_string(i));
  ASSERT_EQ(h.Lines().size(), 100u);
  EXPECT_EQ(h.Lines().front(), "line 1");
  EXPECT_EQ(h.Lines().back(), "line 100");
}

TEST(CmdLine, ListsFileItemsFirstAndNoneForAnArgument) {
  testHost h = withCommands();
  Line l(h);
  EXPECT_EQ(l.Shown().size(), FileItems().size() + h.cmds.size()) << "an empty text lists everything";
  type(l, "w");
  EXPECT_EQ(words(l), (std::vector<std::string>{"w", "w!", "wq", "window", "format.wrap"}))
      << "file items, then commands that begin with it, then those that hold it";
  type(l, " out.csv");
  EXPECT_TRUE(l.Shown().empty()) << "typing a file command's argument";
  // Set bypasses Key, so the overlay learns of the new text through the explicit Changed.
  h.line.Set(":  W! x");
  l.Changed();
  EXPECT_TRUE(l.Shown().empty()) << "the colon, blanks and case do not matter, nor the !";
  h.line.Set("sort");
  l.Changed();
  // The host gives data.sort_range first, so this order shows that the matches are ranked and not
  // just filtered.
  EXPECT_EQ(words(l), (std::vector<std::string>{"data.sort_sheet_az", "data.sort_range"}))
      << "a title that begins with it comes before one that holds it";
}

// A text that is blank once its colon and spaces are gone closes the overlay on Enter without
// reaching Run or the history.
TEST(CmdLine, EmptyTextRunsNothing) {
  for (std::string_view text : {"", ":", "   ", " : "}) {
    testHost h;
    Line l(h);
    type(l, text);
    l.Key(key("enter"));
    EXPECT_EQ(h.closed, 1) << text;
    EXPECT_TRUE(h.ran.empty()) << text;
    EXPECT_TRUE(h.hist.Lines().empty()) << text;
  }
}

TEST(CmdLine, RunFallsBackToTheSelectedEntry) {
  testHost h = withCommands();
  h.known = {"data.sort_sheet_az"};
  Line l(h);
  type(l, ":sor");
  l.Key(key("enter"));
  // Run is asked twice: first with the typed text less its colon, which the host does not know,
  // then with the word of the first match.
  EXPECT_EQ(h.ran, (std::vector<std::string>{"sor", "data.sort_sheet_az"}));
  EXPECT_EQ(h.hist.Lines(), (std::vector<std::string>{"sor"})) << "the typed text is kept, not the entry";
  EXPECT_EQ(h.failed, "");

  testHost none;
  Line l2(none);
  type(l2, "zzz");
  l2.Key(key("enter"));
  EXPECT_EQ(none.failed, "Not a command, cell or range: zzz");
}

// With "da" typed, Up skips "B12" and "42" and stops at the two lines that begin with it; going
// Down past the newest match restores the typed text with the cursor at its end.
TEST(CmdLine, HistoryRecallByPrefix) {
  testHost h;
  for (const char* t : {"data one", "42", "dance", "B12"}) h.hist.Add(t);
  Line l(h);
  type(l, "da");
  l.Key(key("up"));
  EXPECT_EQ(h.line.Text(), "dance");
  l.Key(key("up"));
  EXPECT_EQ(h.line.Text(), "data one");
  l.Key(key("up"));
  EXPECT_EQ(h.line.Text(), "data one") << "nothing older begins with da";
  l.Key(key("down"));
  EXPECT_EQ(h.line.Text(), "dance");
  l.Key(key("down"));
  EXPECT_EQ(h.line.Text(), "da") << "back to what was typed";
  EXPECT_EQ(h.line.Pos, 2);
}

TEST(CmdLine, TabCompletesAndCycles) {
  testHost h = withCommands();
  Line l(h);
  h.line.Set("zz");
  l.Changed();
  l.Key(key("tab"));
  EXPECT_EQ(h.line.Text(), "zz") << "nothing to complete from";
  l.Key(key("backspace"));
  l.Key(key("backspace"));
  // The first Tab takes the entry already selected, which here equals the typed text; the next one
  // moves on to "w!" and Shift+Tab steps back.
  type(l, "w");
  l.Key(key("tab"));
  EXPECT_EQ(h.line.Text(), "w");
  l.Key(key("tab"));
  EXPECT_EQ(h.line.Text(), "w!");
  l.Key(key("shift+tab"));
  EXPECT_EQ(h.line.Text(), "w");
  EXPECT_EQ(h.closed, 0);
}

TEST(CmdLine, BackspaceClosesOnlyAnEmptyLine) {
  testHost h;
  Line l(h);
  type(l, "q");
  l.Key(key("backspace"));
  EXPECT_EQ(h.closed, 0);
  EXPECT_EQ(h.line.Text(), "");
  l.Key(key("backspace"));
  EXPECT_EQ(h.closed, 1);
}

TEST(CmdLine, BoxScrollsAndShowsItsPlace) {
  testHost h = withCommands();
  Line l(h);
  // Nine steps from entry 0 select index 9, the tenth of 7 file items and 6 commands. With 8 rows
  // visible the top becomes 9 - 8 + 1 = 2, and index 9 is the third command, the Undo that is
  // switched off.
  for (int i = 0; i < 9; ++i) l.Key(key("ctrl+n"));
  auto boxes = l.Layout();
  ASSERT_EQ(boxes.size(), 1u);
  const overlay::Box& b = boxes[0];
  EXPECT_EQ(b.ID, "cmdline");
  EXPECT_EQ(b.X, 0);
  EXPECT_EQ(b.Y, 3);
  EXPECT_EQ(b.Height(), 8 + 2);
  EXPECT_EQ(l.List.Top, 2) << "the ninth entry scrolled into view";
  EXPECT_NE(tui::Visible(b.Lines.back()).find(" 10 of 13 "), std::string::npos) << tui::Visible(b.Lines.back());
  EXPECT_NE(tui::Visible(b.Lines[1]).find(" Quit "), std::string::npos) << "the third entry on top";
  EXPECT_EQ(l.Status().first, "Undo (not available now)");
  EXPECT_EQ(l.Cursor(), (std::pair<int, int>{1, 2}));
  h.h = 6;
  EXPECT_TRUE(l.Layout().empty()) << "no room for a list";
  type(l, "42");
  // The colon belongs to the drawn line and not to the text, which holds just "42".
  EXPECT_EQ(tui::Visible(l.ContextLine().first), ":42");
}

TEST(CmdLine, ClickRunsAnEntryAndOutsideCloses) {
  testHost h = withCommands();
  h.known = {"w!"};
  Line l(h);
  l.Layout();
  // Row 0 of the box is its top edge and row 1 the first entry, so row 2 points at index 1. Moving
  // over it selects it without running it.
  l.Mouse({overlay::MouseMotion, tui::MouseNone, 5, 5, "cmdline", 5, 2});
  EXPECT_EQ(l.List.Sel, 1);
  l.Mouse({overlay::MousePress, tui::MouseLeft, 5, 5, "cmdline", 5, 2});
  EXPECT_EQ(h.ran, (std::vector<std::string>{"w!"}));
  // A clicked entry is remembered by its own word, as nothing was typed.
  EXPECT_EQ(h.hist.Lines(), (std::vector<std::string>{"w!"}));

  testHost h2;
  Line l2(h2);
  l2.Mouse({overlay::MousePress, tui::MouseLeft, 70, 20, "", 0, 0});
  EXPECT_EQ(h2.closed, 1);
  EXPECT_TRUE(h2.ran.empty());
}

}  // namespace
}  // namespace qel::ui::cmdline
