// The filter picker with a host over a plain line: ticks that survive a search, Select all over the listed
// values, conditions with empty and locale arguments, the scripted answer and the box on narrow screens.

#include "ui/widgets/filterpick/filterpick.h"

#include <gtest/gtest.h>

#include "locale/locale.h"
#include "tui/width.h"

namespace qel::ui::filterpick {
namespace {

// Drives the picker through its public calls and checks the criteria that reach its callback and
// the lines it draws. The fixture joins a host, whose shared line is a plain member, to a picker
// over four values; the callback stores what is applied in an optional that is empty until then.
// Keys go in one at a time, so a step starts from the row or field the last one left. The host's
// size and locale are plain fields that a test can change.
struct fakeHost final : Host {
  lineedit::Line line;
  bool closed = false;
  int width = 100, height = 30;
  theme::Theme th;
  const locale::Locale* loc = &locale::Canonical();

  void Close() override { closed = true; }
  lineedit::Line& Line() const override { return const_cast<lineedit::Line&>(line); }
  const locale::Locale& Locale() const override { return *loc; }
  std::pair<int, int> Size() const override { return {width, height}; }
  const theme::Theme& Theme() const override { return th; }
};

// A name outside the list becomes a typed character with Text set. So key(" ") is a space that
// carries text, while key("space") is KeySpace without any.
tui::KeyPressMsg key(std::string_view name) {
  tui::KeyPressMsg k;
  if (name == "enter") k.Code = tui::KeyEnter;
  else if (name == "tab") k.Code = tui::KeyTab;
  else if (name == "up") k.Code = tui::KeyUp;
  else if (name == "down") k.Code = tui::KeyDown;
  else if (name == "pgdown") k.Code = tui::KeyPgDown;
  else if (name == "space") k.Code = tui::KeySpace;
  else if (name == "esc") k.Code = tui::KeyEscape;
  else {
    k.Code = static_cast<unsigned char>(name[0]);
    k.Text = std::string(name);
  }
  return k;
}

// Row 0 of the list is Select all, so Apple, Banana, Cherry and the blank value are rows 1 to 4.
// The host must be declared before the picker, since members are built in that order and the
// picker's constructor takes the host.
struct pickFixture {
  fakeHost h;
  std::optional<sheet::Criteria> got;
  Picker p;
  explicit pickFixture(sheet::Condition cond = {})
      : p(h, "Filter B", 3,
          {{"Apple", "", 3, true}, {"Banana", "", 2, true}, {"Cherry", "", 1, false}, {"", "", 4, true}},
          [this](const sheet::Criteria& c) { got = c; }, cond) {
    p.Start();
  }
  void type(std::string_view s) {
    for (char c : s) p.Key(key(std::string(1, c)));
  }
  std::string box() {
    std::string out;
    std::vector<overlay::Box> boxes = p.Layout();
    for (const std::string& l : boxes[0].Lines) out += tui::Visible(l) + "\n";
    return out;
  }
};

TEST(FilterPicker, TicksSurviveTheSearch) {
  pickFixture f;
  EXPECT_FALSE(f.p.Ticked("Cherry"));
  f.p.Key(key("down"));
  f.p.Key(key("space"));  // Apple off
  f.type("bana");
  ASSERT_EQ(f.p.Shown().size(), 1u);
  EXPECT_NE(f.box().find("1 of 4"), std::string::npos) << f.box();
  // The search has put the selection back on Select all, which covers the listed values alone.
  // Banana was ticked, so this unticks it; Apple keeps its state from before the search.
  f.p.Key(key("space"));  // Select all over Banana alone
  EXPECT_FALSE(f.p.Ticked("Banana"));
  EXPECT_FALSE(f.p.Ticked("Apple"));
  f.p.Key(key("enter"));
  ASSERT_TRUE(f.got);
  // Hidden follows the order of the values and includes those the search left out.
  EXPECT_EQ(f.got->Hidden, (std::vector<std::string>{"Apple", "Banana", "Cherry"}));
  EXPECT_TRUE(f.h.closed);
}

TEST(FilterPicker, SelectAllFollowsEachTick) {
  pickFixture f;  // Cherry starts unticked
  EXPECT_NE(f.box().find("[ ] Select all"), std::string::npos) << f.box();
  for (int i = 0; i < 3; ++i) f.p.Key(key("down"));
  f.p.Key(key("space"));  // Cherry on: every value ticked
  EXPECT_NE(f.box().find("[x] Select all"), std::string::npos) << f.box();
  for (int i = 0; i < 3; ++i) f.p.Key(key("up"));
  f.p.Key(key("space"));  // every value off
  EXPECT_NE(f.box().find("[ ] Select all"), std::string::npos) << f.box();
  f.p.Key(key("down"));
  f.p.Key(key("space"));  // Apple alone on
  f.p.Key(key("enter"));
  ASSERT_TRUE(f.got);
  EXPECT_EQ(f.got->Hidden, (std::vector<std::string>{"Banana", "Cherry", ""}));
}

TEST(FilterPicker, NoMatchListsSelectAllTicked) {
  pickFixture f;
  f.type("zzz");
  EXPECT_TRUE(f.p.Shown().empty());
  EXPECT_NE(f.box().find("[x] Select all"), std::string::npos) << f.box();
  EXPECT_NE(f.box().find("0 of 4"), std::string::npos);
  // With nothing listed, Select all has no value to change, so Cherry stays unticked.
  f.p.Key(key("space"));
  EXPECT_FALSE(f.p.Ticked("Cherry"));
}

TEST(FilterPicker, BlanksAndListMovement) {
  pickFixture f;
  EXPECT_NE(f.box().find("(Blanks)"), std::string::npos);
  f.p.Key(key("up"));  // from Select all to the last row
  EXPECT_EQ(f.p.List().Sel, 4);
  f.p.Key(key("down"));
  EXPECT_EQ(f.p.List().Sel, 0);
  f.p.Key(key("pgdown"));
  EXPECT_EQ(f.p.List().Sel, 4);
}

TEST(FilterPicker, Conditions) {
  struct row {
    int steps;          // downs from None in the condition field
    const char* typed;  // the argument
    sheet::CondOp op;
    const char* arg;
  };
  for (const row& r : std::initializer_list<row>{
           {8, "", sheet::CondNone, ""},                  // Greater than without an argument: None
           {8, " 1.5 ", sheet::CondGT, "1.5"},            // a comparison in canonical form
           {3, "  a b ", sheet::CondContains, "a b"},     // text as typed, only trimmed
           {1, "x", sheet::CondEmpty, ""},                // Is empty takes none
           {13, "2", sheet::CondNE, "2"},
       }) {
    pickFixture f;
    f.p.Key(key("tab"));
    for (int i = 0; i < r.steps; ++i) f.p.Key(key("down"));
    f.type(r.typed);
    f.p.Key(key("enter"));
    ASSERT_TRUE(f.got);
    EXPECT_EQ(f.got->Cond.Op, r.op) << r.steps;
    EXPECT_EQ(f.got->Cond.Arg, r.arg) << r.steps;
  }
  // A comparison's argument is edited in the workbook locale's form and applied in canonical form.
  fakeHost de;
  de.loc = locale::Lookup("de-DE");
  ASSERT_TRUE(de.loc);
  std::optional<sheet::Criteria> got;
  Picker p(de, "Filter B", 0, {}, [&](const sheet::Criteria& c) { got = c; }, sheet::Condition{sheet::CondGT, "1.5"});
  p.Start();
  p.Key(key("tab"));
  EXPECT_EQ(de.line.Text(), "1,5");
  // No key goes through the picker here, so Changed must tell it that the line holds a new text.
  de.line.Set("2,25");
  p.Changed();
  p.Key(key("enter"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Cond.Arg, "2.25");

  pickFixture wrap;
  wrap.p.Key(key("tab"));
  // None is the first operator, so Up wraps to the last, which the table above reaches with 13
  // downs.
  wrap.p.Key(key("up"));
  EXPECT_EQ(wrap.p.Op(), sheet::CondNE);
}

TEST(FilterPicker, AnswerAppliesOrRefuses) {
  pickFixture f;
  EXPECT_EQ(f.p.Answer(R"({"condition":"bogus"})").error().Message(), "unknown filter condition \"bogus\"");
  EXPECT_FALSE(f.h.closed);
  ASSERT_TRUE(f.p.Answer(R"({"hidden":["Banana"],"condition":"ge","value":"2"})"));
  ASSERT_TRUE(f.got);
  // The answer's list replaces the ticks: Cherry was unticked at the start but isn't named, so it
  // isn't hidden.
  EXPECT_EQ(f.got->Hidden, (std::vector<std::string>{"Banana"}));
  EXPECT_EQ(f.got->Cond.Op, sheet::CondGE);
  EXPECT_EQ(f.got->Cond.Arg, "2");
}

TEST(FilterPicker, ConditionOnlyAndNarrowScreens) {
  pickFixture f;
  f.p.OnlyCondition();
  // There is no list to go to, so Tab leaves the focus on the argument.
  f.p.Key(key("tab"));
  EXPECT_EQ(f.p.Field(), 1);
  EXPECT_EQ(f.p.Layout()[0].Height(), 3);
  EXPECT_EQ(tui::Visible(f.p.Status().first), "Rows must meet the condition");

  pickFixture narrow;
  // The box is 36 columns wide by default, so here it shrinks to the screen. The status line gives
  // up its left text and keeps the hints for Space and Esc.
  narrow.h.width = 30;
  EXPECT_EQ(narrow.p.Layout()[0].Width(), 30);
  EXPECT_EQ(tui::Visible(narrow.p.Status().first), "");
  EXPECT_EQ(tui::Visible(narrow.p.Status().second), " Space  check   Esc  cancel");
}

}  // namespace
}  // namespace qel::ui::filterpick
