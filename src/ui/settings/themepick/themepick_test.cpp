/*
 * Drives Picker through its public calls against a host that writes down what it is asked to do
 * instead of changing a screen. A test declares a record, gives its address to a fakeHost and
 * hands that host to the picker, so the record must outlive the picker. Presses made by key() and
 * type() go into Key(), and the checks read the picker's state and the recorded calls. The entries
 * come from the real theme list with an empty folder name, so the tests depend on theme names such
 * as Dracula, Nord and Ayu Light.
 */
#include "ui/settings/themepick/themepick.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qel::ui::themepick {
namespace {

// Keep and Close only record the call and leave the picker alive, which lets a test go on sending
// keys after closing.
struct fakeHost final : Host {
  // Lives outside the host because the picker owns the host; the test reads it directly.
  struct record {
    std::vector<std::string> previews, kept;
    int closed = 0;
  };
  record* r;
  std::string current;
  bool releases = false;
  lineedit::Line line;
  theme::Theme th = theme::New(true);

  explicit fakeHost(record* rec, std::string cur = "terminal", bool rel = false)
      : r(rec), current(std::move(cur)), releases(rel) {}
  void Close() override { ++r->closed; }
  std::string Current() const override { return current; }
  void Keep(std::string_view name) override { r->kept.emplace_back(name); }
  bool KeyReleases() const override { return releases; }
  lineedit::Line& Line() override { return line; }
  void Preview(std::string_view name) override { r->previews.emplace_back(name); }
  std::pair<int, int> Size() const override { return {100, 40}; }
  const theme::Theme& Theme() const override { return th; }
  std::string ThemesDir() const override { return ""; }
};

// A named key needs its own branch: the last one takes the name as typed text and its first
// character as the code.
tui::KeyPressMsg key(std::string_view name) {
  tui::KeyPressMsg k;
  if (name == "down") k.Code = tui::KeyDown;
  else if (name == "esc") k.Code = tui::KeyEscape;
  else if (name == "enter") k.Code = tui::KeyEnter;
  else if (name == "backspace") k.Code = tui::KeyBackspace;
  else if (name == "space") {
    k.Code = tui::KeySpace;
    k.Text = " ";
  } else {
    k.Code = char32_t(name[0]);
    k.Text = std::string(name);
  }
  return k;
}

void type(Picker& p, std::string_view text) {
  // Goes byte by byte, so the text must be ASCII. A blank is sent as the space key, which types
  // only while the picker does not take it for a peek.
  for (char c : text) p.Key(key(c == ' ' ? "space" : std::string(1, c)));
}

TEST(ThemePicker, OpensOnTheConfiguredThemeOrTerminal) {
  fakeHost::record r;
  Picker p(std::make_unique<fakeHost>(&r, "dracula"));
  EXPECT_EQ(p.selected(), "Dracula") << "names match ignoring case";
  EXPECT_EQ(r.previews, std::vector<std::string>{"Dracula"});

  fakeHost::record r2;
  // No entry has this name, so the selection stays on the first row.
  Picker q(std::make_unique<fakeHost>(&r2, "gone"));
  EXPECT_EQ(q.selected(), "terminal");
  EXPECT_EQ(r2.previews, std::vector<std::string>{"terminal"});
  std::vector<Item> items = Items("");
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items[0].Title, "terminal");
  EXPECT_EQ(items[1].Title, "high-contrast");
}

TEST(ThemePicker, KindsNarrowTheList) {
  fakeHost::record r;
  Picker p(std::make_unique<fakeHost>(&r));
  // Until the last letter the text is an ordinary name search; only the full word turns into a
  // kind.
  type(p, "dark");
  std::vector<Item> items = Items("");
  ASSERT_FALSE(p.shown().empty());
  for (std::size_t i : p.shown()) {
    EXPECT_EQ(items[i].Kind, 1) << items[i].Title;
    EXPECT_NE(items[i].Title, "terminal");
  }
  EXPECT_TRUE(std::any_of(p.shown().begin(), p.shown().end(), [&](std::size_t i) { return items[i].Title == "high-contrast"; }));
  // Empties the filter, otherwise the next text would continue the word "dark".
  for (int i = 0; i < 4; ++i) p.Key(key("backspace"));
  type(p, "light ayu");
  ASSERT_EQ(p.shown().size(), 1u);
  EXPECT_EQ(p.selected(), "Ayu Light");
  EXPECT_EQ(r.previews.back(), "Ayu Light");

  std::size_t previewed = r.previews.size();
  // The filter is now "light ayuzzz": the kind still applies, but no name contains the rest.
  type(p, "zzz");
  EXPECT_TRUE(p.shown().empty());
  EXPECT_EQ(r.previews.size(), previewed) << "a filter that matches nothing previews nothing new";
}

TEST(ThemePicker, EscEndsThePreviewBeforeClosingAndEnterKeeps) {
  fakeHost::record r;
  Picker p(std::make_unique<fakeHost>(&r));
  p.Key(key("down"));
  p.Key(key("down"));
  p.Key(key("esc"));
  EXPECT_EQ(r.previews.back(), "") << "the configured theme is back";
  EXPECT_EQ(r.closed, 1);
  EXPECT_TRUE(r.kept.empty());

  fakeHost::record r2;
  Picker q(std::make_unique<fakeHost>(&r2));
  type(q, "nord");
  q.Key(key("enter"));
  EXPECT_EQ(r2.kept, std::vector<std::string>{"Nord"});
  std::size_t n = r2.previews.size();
  // The key still moves the selection, but the picker is no longer open and preview() returns
  // early.
  q.Key(key("down"));
  EXPECT_EQ(r2.previews.size(), n) << "no preview once closed";
}

TEST(ThemePicker, AnAnswerPicksByTitle) {
  fakeHost::record r;
  Picker p(std::make_unique<fakeHost>(&r));
  EXPECT_FALSE(p.Answer("no such theme"));
  EXPECT_TRUE(r.kept.empty());
  // The whole title has to match, ignoring case; no filter or selection is involved.
  EXPECT_TRUE(p.Answer("NORD"));
  EXPECT_EQ(r.kept, std::vector<std::string>{"Nord"});
}

TEST(ThemePicker, SpacePeeksOnlyWithKeyReleases) {
  fakeHost::record r;
  Picker p(std::make_unique<fakeHost>(&r, "terminal", true));
  EXPECT_NE(p.Status().second.find("hold to peek"), std::string::npos);
  p.Key(key("space"));
  EXPECT_TRUE(p.peeking());
  EXPECT_TRUE(p.Layout().empty());
  EXPECT_EQ(p.Cursor().first, -1);
  EXPECT_EQ(p.Status().first, "Theme terminal");
  tui::KeyReleaseMsg rel;
  rel.Code = tui::KeySpace;
  p.Release(rel);
  EXPECT_FALSE(p.peeking());
  EXPECT_EQ(p.Layout().size(), 1u);
  // Text in the filter turns the space bar back into a typing key, even on a terminal that reports
  // releases.
  type(p, "a");
  p.Key(key("space"));
  EXPECT_FALSE(p.peeking()) << "with text in the filter the space bar types";

  fakeHost::record r2;
  Picker q(std::make_unique<fakeHost>(&r2));
  q.Key(key("space"));
  EXPECT_FALSE(q.peeking());
  EXPECT_EQ(q.Status().second.find("hold to peek"), std::string::npos);
}

TEST(ThemePicker, TheMouseSelectsPreviewsAndClosesOutside) {
  fakeHost::record r;
  Picker p(std::make_unique<fakeHost>(&r));
  // Lays the box out first, as the screen would before a pointer could be over a row.
  p.Layout();
  // Box row 4 less the three lines above the list is entry 1.
  p.Mouse({overlay::MouseMotion, tui::MouseNone, 0, 0, "picker", 5, 4});
  EXPECT_EQ(p.selected(), "high-contrast") << "the row under the pointer";
  EXPECT_EQ(r.previews.back(), "high-contrast");
  p.Mouse({overlay::MouseWheel, tui::MouseWheelDown, 0, 0, "picker", 5, 4});
  EXPECT_EQ(r.previews.back(), p.selected());
  // An empty box name stands for a press outside the picker, which ends the preview and closes.
  p.Mouse({overlay::MousePress, tui::MouseLeft, 0, 0, "", 0, 0});
  EXPECT_EQ(r.previews.back(), "");
  EXPECT_EQ(r.closed, 1);
}

}  // namespace
}  // namespace qel::ui::themepick
