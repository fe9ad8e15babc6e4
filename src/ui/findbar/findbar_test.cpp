// The find bar over a real workbook with a host that records what the UI would do: the answers a replacement
// gives for a macro to record, and the status line narrowed to the screen.

#include "ui/findbar/findbar.h"

#include <gtest/gtest.h>

#include "sheet/workbook.h"
#include "tui/width.h"

namespace qel::ui::findbar {
namespace {

// Drives the find bar through a host that keeps its state in plain fields, so a test can read back
// what the bar asked for. Typed text goes into the host's line and the bar is then told of the
// change, while other keys go to the bar itself. A replacement runs inside the host's Replace,
// which records the answer it returns; that same text can be given to another bar to replay it.
// The status test uses the host's width alone to choose how much is shown.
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
  else if (name == "tab") k.Code = tui::KeyTab;
  else {
    // Other names are taken by their first byte, so a name must not be empty. With a modifier the
    // key carries no text: Alt+C is a shortcut and must not type a "c".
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
  // Addresses are column then row, counted from 0: {1, 1} is B2 and {3, 8} is D9, the "within" of
  // the answers below.
  b.Reset(Rect{{1, 1}, {3, 8}});
  b.Open(true);
  typeInto(b, h, "net");
  b.Key(key("c", tui::ModAlt));  // match case
  b.Key(key("tab"));
  typeInto(b, h, "gross");
  b.Key(key("enter"));
  ASSERT_EQ(h.recorded.size(), 1u);
  EXPECT_EQ(h.recorded[0], R"({"find":"net","replace":"gross","matchCase":true,"within":"B2:D9","cell":"B2"})");
  // Enter has already replaced B2, so B3 is the one match left and the note counts 1 cell. An
  // answer for all matches names no "cell".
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
  // The range came from the answer's "within"; this bar was never given one by Reset.
  EXPECT_EQ(b2.Where(), WhereRange);
}

TEST(FindBar, StatusNarrowsToTheScreen) {
  struct row {
    int width;
    bool replace;
    std::string left, right;
  };
  // The full hints take 49 columns and the options 19, so 80 holds both and 52 only the hints. At
  // 30 the hint for the previous match goes too, leaving 25. The Esc hint stays even at 10, though
  // it is 11 wide.
  for (const row& r : std::initializer_list<row>{
           {80, false, "Alt+C/W/R/= options", " Enter  next   Shift+Enter  previous   Esc  close"},
           {52, false, "", " Enter  next   Shift+Enter  previous   Esc  close"},
           {30, false, "", " Enter  next   Esc  close"},
           {10, false, "", " Esc  close"},
           {40, true, "", " Enter  replace   Esc  close"},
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

}  // namespace
}  // namespace qel::ui::findbar
