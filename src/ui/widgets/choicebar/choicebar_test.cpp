/*
 * Feeds key presses and clicks to a choice bar and checks which choice ran, how often the host was
 * told to close and which answer it was given. The shared fixture is a three-choice bar wired to a
 * host that only counts and stores what it is told. The tables of keys and clicks build a fresh
 * fixture for each row, so the counts belong to a single event. The last case uses a host that
 * destroys the bar on Close.
 */
#include "ui/widgets/choicebar/choicebar.h"

#include <gtest/gtest.h>

#include "tui/width.h"

namespace qel::ui::choicebar {
namespace {

std::string plain(std::string_view s) { return tui::Visible(s); }

// Without a code, the first character of the text serves as the code, which is enough for ASCII
// keys; named keys such as Enter pass an empty text and their code.
tui::KeyPressMsg press(std::string text, char32_t code = 0) {
  tui::KeyPressMsg k;
  k.Text = text;
  k.Code = code ? code : (text.empty() ? 0 : char32_t(text[0]));
  return k;
}

struct recorder : Host {
  theme::Theme th = theme::New(true);
  int closes = 0;
  std::vector<std::pair<std::string, bool>> answers;
  void Close() override { ++closes; }
  void RecordAnswer(std::string_view key, bool cancelled) override { answers.emplace_back(key, cancelled); }
  const theme::Theme& Theme() const override { return th; }
};

// The recorder stands before the bar because the bar keeps a pointer to it from construction on.
// The choices capture this, so a quitBar must stay where it was made.
struct quitBar {
  recorder h;
  std::vector<std::string> ran;
  Bar bar{h, "You have unsaved changes.", true, "", {}};
  quitBar() {
    for (auto [key, label] : {std::pair{"enter", "Save and quit"}, {"d", "Discard"}, {"esc", "Cancel"}})
      bar.Choices.push_back({key, label, [this, k = std::string(key)]() -> tui::Cmd {
                               ran.push_back(k);
                               return {};
                             }});
  }
};

TEST(ChoiceBar, KeysPickTheirChoices) {
  struct row {
    tui::KeyPressMsg key;
    std::string ran;  // empty: nothing happens
    bool cancelled = false;
  };
  // The capital D row shows that case is ignored, while the recorded key is the choice's own "d".
  // The last three rows match no choice and must leave the bar open.
  std::vector<row> rows = {
      {press("", tui::KeyEnter), "enter"},
      {press("d"), "d"},
      {press("D"), "d"},
      {press("", tui::KeyEscape), "esc", true},
      {press("x"), ""},
      {press("", tui::KeyDown), ""},
      {press("", tui::KeyTab), ""},
  };
  for (const row& r : rows) {
    quitBar q;
    q.bar.Key(r.key);
    if (r.ran.empty()) {
      EXPECT_TRUE(q.ran.empty()) << r.key.String();
      EXPECT_EQ(q.h.closes, 0) << r.key.String();
      EXPECT_TRUE(q.h.answers.empty());
      continue;
    }
    EXPECT_EQ(q.ran, std::vector<std::string>{r.ran}) << r.key.String();
    EXPECT_EQ(q.h.closes, 1);
    ASSERT_EQ(q.h.answers.size(), 1u);
    EXPECT_EQ(q.h.answers[0], (std::pair<std::string, bool>{r.ran, r.cancelled}));
  }
}

TEST(ChoiceBar, WithoutAnEscChoiceEscStaysButAMissedClickLeaves) {
  recorder h;
  Bar bar(h, "Go on?", false, "", {{"y", "Yes", {}}});
  // Escape has no meaning of its own to the bar: with only "y" on offer it matches no key, so
  // nothing closes.
  bar.Key(press("", tui::KeyEscape));
  EXPECT_EQ(h.closes, 0);
  bar.Mouse({.Kind = overlay::MousePress, .Button = tui::MouseLeft, .X = 70, .Y = 10});
  EXPECT_EQ(h.closes, 1);
  EXPECT_TRUE(h.answers.empty()) << "a click that misses records nothing";
}

TEST(ChoiceBar, FindMatchesKeyOrLabelIgnoringCase) {
  quitBar q;
  for (std::string_view t : {"Discard", "discard", "DISCARD", "d", "D"}) EXPECT_EQ(q.bar.Find(t), 1) << t;
  EXPECT_EQ(q.bar.Find("Disc"), -1);
  EXPECT_EQ(q.bar.Find("Enter"), 0);
  // Though picked by its label, the choice is recorded under its key "esc", which makes the answer
  // a cancelled one.
  q.bar.Choose(q.bar.Find("cancel"));
  EXPECT_EQ(q.ran, std::vector<std::string>{"esc"});
  EXPECT_EQ(q.h.answers.at(0).second, true);
}

TEST(ChoiceBar, ContextLineAndStatus) {
  quitBar q;
  auto [left, right] = q.bar.ContextLine();
  // Four blanks precede each key: three from the separator and one from the chip's own padding.
  EXPECT_EQ(plain(left), "You have unsaved changes.    Enter  Save and quit    D  Discard    Esc  Cancel");
  EXPECT_NE(left.find(q.h.th.Warning.Render("You have unsaved changes.")), std::string::npos);
  EXPECT_EQ(right, "");
  EXPECT_EQ(q.bar.Status(), (std::pair<std::string, std::string>{"", ""}));
  EXPECT_EQ(q.bar.Indicator(), "MENU");
  EXPECT_TRUE(q.bar.Layout().empty());
  Bar plainBar(q.h, "Sure?", false, "Explains", {});
  EXPECT_EQ(plainBar.ContextLine().first, "Sure?   ");
  EXPECT_EQ(plainBar.Status().first, "Explains");
}

TEST(ChoiceBar, ClicksOnItemsChooseAndGapsClose) {
  // "You have unsaved changes.   " is 28 wide; " Enter " 7, then " Save and quit": item 0 spans 28..48, the gap
  // 49..51, item 1 (" D " + " Discard") 52..62.
  struct row {
    int x, y;
    // Empty means closed without an answer; "none" means the bar stays open.
    std::string ran;
    int kind = overlay::MousePress;
  };
  std::vector<row> rows = {
      {28, 2, "enter"},
      {30, 2, "enter"},
      {40, 2, "enter"},
      {48, 2, "enter"},
      {49, 2, ""},
      {51, 2, ""},
      {52, 2, "d"},
      {62, 2, "d"},
      {27, 2, ""},
      {30, 3, ""},
      {30, 2, "none", overlay::MouseMotion},
      {30, 2, "none", overlay::MouseRelease},
  };
  for (const row& r : rows) {
    quitBar q;
    q.bar.Mouse({.Kind = overlay::MouseKind(r.kind), .Button = tui::MouseLeft, .X = r.x, .Y = r.y});
    if (r.ran == "none") {
      EXPECT_EQ(q.h.closes, 0) << r.x;
      continue;
    }
    EXPECT_EQ(q.h.closes, 1) << r.x << "," << r.y;
    EXPECT_EQ(q.ran, r.ran.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.ran}) << r.x << "," << r.y;
  }
}

TEST(ChoiceBar, AChoiceMayOpenTheNextQuestion) {
  // The host drops the bar on Close; the choice still runs and its answer is still recorded.
  struct owning : recorder {
    std::unique_ptr<Bar> open;
    void Close() override {
      ++closes;
      // The bar's own Key and Choose are still running here, so after Close they may use only
      // local copies.
      open.reset();
    }
  } h;
  bool ran = false;
  h.open = std::make_unique<Bar>(h, "Q", false, "", std::vector<Choice>{{"y", "Yes", [&]() -> tui::Cmd {
                                                                           ran = true;
                                                                           return {};
                                                                         }}});
  h.open->Key(press("y"));
  EXPECT_TRUE(ran);
  EXPECT_EQ(h.open, nullptr);
  ASSERT_EQ(h.answers.size(), 1u);
  EXPECT_EQ(h.answers[0].first, "y");
}

}  // namespace
}  // namespace qel::ui::choicebar
