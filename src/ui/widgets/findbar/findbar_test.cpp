// The find bar over a real workbook with a host that records what the UI would do: the answers a replacement
// gives for a macro to record, and the status line narrowed to the screen.

#include "ui/widgets/findbar/findbar.h"

#include <gtest/gtest.h>

#include "sheet/workbook.h"
#include "tui/width.h"

namespace qel::ui::findbar {
namespace {

struct fakeHost final : Host {
  std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
  sheet::Sheet* s = wb->Sheet(0);
  Addr cur;
  lineedit::Line line;
  std::string note;
  std::vector<std::string> recorded;
  int width = 200;
  theme::Theme th;

  std::pair<sheet::Sheet*, Addr> At() const override { return {s, cur}; }
  sheet::Workbook& Book() const override { return *wb; }
  void Leave() override {}
  lineedit::Line& Line() const override { return const_cast<lineedit::Line&>(line); }
  void Note(std::string_view t) override { note = std::string(t); }
  tui::Cmd Press(int, int, std::uint8_t) override { return {}; }
  void Replace(const std::function<std::string()>& fn) override {
    if (std::string a = fn(); !a.empty()) recorded.push_back(a);
  }
  void Show(sheet::Sheet* to, Addr a) override {
    s = to;
    cur = a;
  }
  std::pair<int, int> Size() const override { return {width, 24}; }
  const theme::Theme& Theme() const override { return th; }
  telemetry::Trace* Trace() const override { return nullptr; }
};

tui::KeyPressMsg key(std::string_view name, std::uint8_t mod = 0) {
  tui::KeyPressMsg k;
  k.Mod = mod;
  if (name == "enter") k.Code = tui::KeyEnter;
  else if (name == "esc") k.Code = tui::KeyEscape;
  else if (name == "down") k.Code = tui::KeyDown;
  else if (name == "tab") k.Code = tui::KeyTab;
  else {
    k.Code = static_cast<unsigned char>(name[0]);
    if (!mod) k.Text = std::string(name);
  }
  return k;
}

void typeInto(Bar& b, fakeHost& h, std::string_view text) {
  for (char c : text) {
    h.line.Insert(std::string(1, c));
    b.Changed();
  }
}

TEST(FindBar, AnswersCarryWhatAMacroNeedsToReplay) {
  fakeHost h;
  (void)h.s->Set({1, 1}, "net");
  (void)h.s->Set({1, 2}, "net");
  Bar b(h);
  b.Reset(Rect{{1, 1}, {3, 8}});
  b.Open(true);
  typeInto(b, h, "net");
  b.Key(key("c", tui::ModAlt));  // match case
  b.Key(key("tab"));
  typeInto(b, h, "gross");
  b.Key(key("enter"));
  ASSERT_EQ(h.recorded.size(), 1u);
  EXPECT_EQ(h.recorded[0], R"({"find":"net","replace":"gross","matchCase":true,"within":"B2:D9","cell":"B2"})");
  b.Key(key("enter", tui::ModCtrl));
  ASSERT_EQ(h.recorded.size(), 2u);
  EXPECT_EQ(h.recorded[1], R"({"find":"net","replace":"gross","matchCase":true,"within":"B2:D9"})");
  EXPECT_EQ(h.note, "Replaced 1 cell");

  // Replayed on a fresh bar, the answer gives the same replacement.
  fakeHost h2;
  (void)h2.s->Set({1, 1}, "net");
  Bar b2(h2);
  ASSERT_TRUE(b2.Answer(h.recorded[0]));
  EXPECT_EQ(h2.s->Cell({1, 1})->Input, "gross");
  EXPECT_TRUE(b2.Options().MatchCase);
  EXPECT_EQ(b2.Where(), WhereRange);
}

// Runs the slices a search asks for until it asks for none; how many there were.
int drain(Bar& b, tui::Cmd cmd) {
  int n = 0;
  while (cmd) {
    tui::Msg m = cmd();
    const ScanMsg* s = m.As<ScanMsg>();
    if (!s) break;
    cmd = b.Continue(s->Gen);
    ++n;
  }
  return n;
}

tui::Cmd typeKeys(Bar& b, std::string_view text) {
  tui::Cmd last;
  for (char c : text) last = b.Key(key(std::string(1, c)));
  return last;
}

// A search typed over a big sheet shows its first match at once and counts the rest in slices; once counted,
// the matches, their order and the current one are what one full search gives.
TEST(FindBar, WalkedSearchEndsAsAFullSearch) {
  struct row {
    const char* name;
    Addr cursor;
    int where;
    std::optional<Rect> scope;
  };
  for (const row& r : std::initializer_list<row>{
           {"from the middle", {1, 15000}, WhereSheet, std::nullopt},
           {"after the last match", {3, 29999}, WhereSheet, std::nullopt},
           {"all sheets, from the second", {0, 100}, WhereAll, std::nullopt},
           {"within a range", {0, 0}, WhereRange, Rect{{1, 100}, {2, 20000}}},
       }) {
    fakeHost h;
    sheet::Sheet* two = *h.wb->AddSheet("Two", 1);
    for (std::int64_t row = 0; row < 30000; ++row) {
      (void)h.s->Set({1, row}, row % 3 ? "item" : "other");
      (void)h.s->Set({2, row}, "x");
      if (row % 7 == 0) (void)two->Set({0, row}, "item " + std::to_string(row));
    }
    if (r.where == WhereAll) h.s = two;
    h.cur = r.cursor;
    Bar b(h);
    b.SliceCells = 5000;
    b.Reset(r.scope);
    if (r.where == WhereAll) b.Key(key("s", tui::ModAlt));
    b.Open(false);
    tui::Cmd more = typeKeys(b, "ITEM");
    ASSERT_TRUE(b.Counting()) << r.name;
    ASSERT_TRUE(more) << r.name;
    const Match shown{h.s, h.cur};
    EXPECT_GT(drain(b, std::move(more)), 3) << r.name;
    EXPECT_FALSE(b.Counting()) << r.name;

    // The same search in one go, from the same cursor.
    std::vector<Match> want;
    std::vector<sheet::Sheet*> order{h.wb->Sheet(0)};
    if (r.where == WhereAll) order.push_back(two);
    sheet::FindOptions o;
    o.Within = r.scope;
    for (sheet::Sheet* s : order) {
      Result<std::vector<Addr>> found = s->Find("ITEM", o);
      for (Addr a : *found) want.push_back(Match{s, a});
    }
    ASSERT_EQ(b.Matches().size(), want.size()) << r.name;
    EXPECT_TRUE(b.Matches() == want) << r.name;
    ASSERT_GE(b.Current(), 0) << r.name;
    EXPECT_TRUE(b.Matches()[std::size_t(b.Current())] == shown) << r.name;
    for (std::size_t i = 0; i < want.size(); i += 997) EXPECT_TRUE(b.Found(want[i].Sheet, want[i].At)) << r.name;
    EXPECT_FALSE(b.Found(h.wb->Sheet(0), Addr{2, 5})) << r.name;
  }
}

TEST(FindBar, StepsAndClosingDuringACount) {
  fakeHost h;
  for (std::int64_t row = 0; row < 50000; ++row) (void)h.s->Set({0, row}, "n" + std::to_string(row));
  h.cur = {0, 10};
  Bar b(h);
  b.SliceCells = 1000;
  b.Reset(std::nullopt);
  b.Open(false);
  ASSERT_TRUE(typeKeys(b, "n"));
  EXPECT_EQ(h.cur, (Addr{0, 10}));  // the cell the bar was opened on matches
  auto [left, right] = b.ContextLine();
  EXPECT_NE(tui::Visible(right).find("Counting"), std::string::npos);
  // A step ends the count first, so that it knows where the next match is.
  b.Key(key("down"));
  EXPECT_FALSE(b.Counting());
  EXPECT_EQ(h.cur, (Addr{0, 11}));
  EXPECT_EQ(tui::Visible(b.ContextLine().second), "12 of 50000");

  // Closing in the middle of a count drops it; find next searches afresh.
  typeKeys(b, "4");
  ASSERT_TRUE(b.Counting());
  b.Key(key("esc"));
  EXPECT_FALSE(b.Counting());
  b.Again(+1);
  EXPECT_FALSE(b.Counting());
  EXPECT_EQ(h.note, "Match 3 of 11111 for n4");  // the search stood on n40, so next is n41
}

TEST(FindBar, StatusNarrowsToTheScreen) {
  struct row {
    int width;
    bool replace;
    std::string left, right;
  };
  for (const row& r : std::initializer_list<row>{
           {80, false, "Alt+C/W/R/= options", " Enter  next   Shift+Enter  previous   Esc  close"},
           {52, false, "", " Enter  next   Shift+Enter  previous   Esc  close"},
           {30, false, "", " Enter  next   Esc  close"},
           {10, false, "", " Esc  close"},
           {40, true, "", " Enter  replace   Esc  close"},
           // Replace all is Alt+A, the key that reaches a program under tmux as in any terminal.
           {80, true, "Alt+C/W/R/= options", " Enter  replace   Alt+A  all   Tab  field   Esc  close"},
           {60, true, "", " Enter  replace   Alt+A  all   Tab  field   Esc  close"},
       }) {
    fakeHost h;
    h.width = r.width;
    Bar b(h);
    b.Reset(std::nullopt);
    b.Open(r.replace);
    auto [l, rt] = b.Status();
    EXPECT_EQ(tui::Visible(l), r.left) << r.width;
    EXPECT_EQ(tui::Visible(rt), r.right) << r.width;
  }
}

// After a replace all the search finds nothing left: the bar says how many cells were replaced instead of "No
// matches", until the next search.
TEST(FindBar, ReplaceAllTellsHowManyCells) {
  struct row {
    int cells;
    std::string find, right;
  };
  for (const row& r : std::initializer_list<row>{
           {119, "net", "Replaced 119 cells"},
           {1, "net", "Replaced 1 cell"},
           {3, "zzz", "Nothing to replace"},
       }) {
    fakeHost h;
    h.width = 80;
    for (int i = 0; i < r.cells; ++i) (void)h.s->Set({i % 7, i / 7}, "net");
    Bar b(h);
    b.Reset(std::nullopt);
    b.Open(true);
    typeInto(b, h, r.find);
    b.Key(key("tab"));
    typeInto(b, h, "gross");
    b.Key(key("a", tui::ModAlt));
    EXPECT_EQ(tui::Visible(b.ContextLine().second), r.right) << r.cells;
    EXPECT_EQ(h.note, r.right) << r.cells;
    // The next search tells its own matches again.
    b.Key(key("tab"));
    typeInto(b, h, "x");
    EXPECT_EQ(tui::Visible(b.ContextLine().second), "No matches") << r.cells;
  }
}

// The count a replace all leaves stands whole beside the fields at 60 and 80 columns: long fields give way to it,
// keeping their ends behind an ellipsis, then the option chips; short ones and a wide screen keep everything.
TEST(FindBar, ReplaceAllCountFitsBesideLongFields) {
  const std::string longFind = "the quick brown fox jumps over", longRepl = "a lazy dog sleeping under the tree";
  struct row {
    int width;
    std::string find, repl;
    bool whole;  // both fields and every chip shown as they are
  };
  for (const row& r : std::initializer_list<row>{
           {60, longFind, longRepl, false},
           {80, longFind, longRepl, false},
           {60, "fox", "cat", false},
           {80, "fox", "cat", true},
           {200, longFind, longRepl, true},
       }) {
    SCOPED_TRACE(std::to_string(r.width) + " columns, " + r.find);
    fakeHost h;
    h.width = r.width;
    for (int i = 0; i < 12; ++i) (void)h.s->Set({0, i}, longFind + " fox");
    Bar b(h);
    b.Reset(std::nullopt);
    b.Open(true);
    typeInto(b, h, r.find);
    b.Key(key("tab"));
    typeInto(b, h, r.repl);
    b.Key(key("a", tui::ModAlt));
    auto [left, right] = b.ContextLine();
    EXPECT_EQ(tui::Visible(right), "Replaced 12 cells");
    std::string shown = tui::Visible(left);
    EXPECT_LE(tui::Width(shown) + 3 + tui::Width(tui::Visible(right)), r.width) << shown;
    EXPECT_EQ(shown.find("Find › " + r.find) != std::string::npos && shown.find("Replace › " + r.repl) != std::string::npos &&
                  shown.find(" = ") != std::string::npos,
              r.whole)
        << shown;
    // The caret's end of the replacement stays in sight.
    EXPECT_NE(shown.find(r.repl.substr(r.repl.size() - 3)), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace qel::ui::findbar
