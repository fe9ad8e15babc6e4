// The rules editor over a real workbook with the rules attached, through a host that stores rules as the UI's
// does and records what the editor reported.

#include "ui/rules/editor/rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sheet/rules/rules_testing.h"
#include "sheet/workbook.h"
#include "tui/width.h"
#include "ui/widgets/draw/draw.h"
#include "ui/rules/editor/bars.h"

namespace qel::ui::rules {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace rt = sheet::rules::testing;

// Saves follow the form's index convention, where a negative index adds a rule and any other
// replaces one. The public fields let a test change the selection, screen size or edit right while
// an editor is already using the host.
class testHost final : public Host {
 public:
  explicit testHost(sheet::Sheet& s) : s_(&s), th_(theme::New(true)) {}
  void Close() override { ++closed; }
  lineedit::Line& Line() override { return line; }
  void Reworked(std::string_view id, std::string_view arg) override {
    // Joins id and argument with a blank, so a test can compare one string such as
    // "format.conditional_remove 2".
    reworked.push_back(std::string(id) + " " + std::string(arg));
  }
  Status SaveFormat(std::int64_t i, const model::CondFormat& f) override {
    return i < 0 ? model::AddCondFormat(*s_, f) : model::SetCondFormat(*s_, i, f);
  }
  Status SaveValidation(std::int64_t i, const model::Validation& v) override {
    return i < 0 ? model::AddValidation(*s_, v) : model::SetValidation(*s_, i, v);
  }
  formula::Rect Selection() const override { return sel; }
  sheet::Sheet& Sheet() override { return *s_; }
  std::pair<int, int> Size() const override { return size; }
  tui::RGB Slot(int) const override { return {}; }
  const theme::Theme& Theme() const override { return th_; }
  bool MayEdit() const override { return mayEdit; }

  lineedit::Line line;
  int closed = 0;
  std::vector<std::string> reworked;
  // The range a new form starts from; it has to be set before the form is opened, because openForm
  // reads it once.
  formula::Rect sel = rt::R("B2:B9");
  std::pair<int, int> size{120, 40};
  bool mayEdit = true;

 private:
  sheet::Sheet* s_;
  theme::Theme th_;
};

// Turns a key name as the editor compares it into a key press. The name must not be empty, as the
// last branch reads its first character.
tui::KeyPressMsg key(std::string_view name) {
  tui::KeyPressMsg k;
  std::string_view n = name;
  // Strips the 6 characters of the prefix, so "shift+up" becomes the up key with the shift
  // modifier. The length check leaves a bare "shift+" alone.
  if (n.starts_with("shift+") && n.size() > 6 && n != "shift+tab") {
    k.Mod = tui::ModShift;
    n.remove_prefix(6);
  }
  if (n == "enter") k.Code = tui::KeyEnter;
  else if (n == "esc") k.Code = tui::KeyEscape;
  else if (n == "down") k.Code = tui::KeyDown;
  else if (n == "up") k.Code = tui::KeyUp;
  else if (n == "left") k.Code = tui::KeyLeft;
  else if (n == "right") k.Code = tui::KeyRight;
  else if (n == "delete") k.Code = tui::KeyDelete;
  else if (n == "backspace") k.Code = tui::KeyBackspace;
  else if (n == "space") {
    k.Code = tui::KeySpace;
    k.Text = " ";
  } else {
    // Printable keys need the text besides the code, because the text is what a line edit inserts.
    k.Code = static_cast<unsigned char>(n[0]);
    k.Text = std::string(n);
  }
  return k;
}

// The fixture base is constructed before h, so s is already there when the host takes its address.
struct EditorTest : rt::RulesFixture {
  testHost h{*s};

  Editor formats() { return Editor(h, CondFormatKind()); }
  Editor validations() { return Editor(h, ValidationKind()); }
  static void press(Editor& e, std::initializer_list<std::string_view> keys) {
    for (auto k : keys) e.Key(key(k));
  }
  // Sends one key press per byte, so the text must be ASCII.
  static void type(Editor& e, std::string_view text) {
    for (char c : text) e.Key(key(std::string(1, c)));
  }
  // The visible text of the editor's box, one string per line.
  static std::vector<std::string> shown(Editor& e) {
    std::vector<std::string> out;
    std::vector<overlay::Box> boxes = e.Layout();
    for (const std::string& l : boxes.at(0).Lines) out.push_back(tui::Visible(l));
    return out;
  }
  // The selected row's label.
  static std::string selectedLabel(Editor& e, testHost& h) {
    // Needs an open form. With nothing selected, -1 turns into a huge index and at() throws rather
    // than reading outside the rows.
    return e.Form()->rows(h.Theme(), h).at(std::size_t(e.Sel())).label;
  }
  // Gives each rule its own cell, A1, A2 and so on, so that its range tells which rule it is after
  // a removal or a move. The function returns void because ASSERT_TRUE needs that; a failure
  // leaves only this helper, not the calling test.
  void addFormats(int n) {
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(model::AddCondFormat(*s, rt::styled("A" + std::to_string(i + 1), model::OpNotEmpty)));
  }
  static std::string visible(const std::string& s) { return tui::Visible(s); }
};

TEST_F(EditorTest, EmptyListOffersOnlyTheAddLine) {
  Editor e = formats();
  auto lines = shown(e);
  // The three lines are the top border, the add line and the bottom border with the count.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[1], HasSubstr(" + Add rule"));
  EXPECT_THAT(lines[2], HasSubstr(" 0 rules "));
  auto [text, hints] = e.Status();
  EXPECT_EQ(visible(text), "Add a rule over the selection");
  EXPECT_THAT(visible(hints), HasSubstr("add"));
  press(e, {"up"});
  EXPECT_EQ(e.List.Sel, 0);
  press(e, {"down"});
  EXPECT_EQ(e.List.Sel, 0);
}

TEST_F(EditorTest, ListMovesWrapAround) {
  addFormats(3);
  Editor e = formats();
  press(e, {"up"});
  EXPECT_EQ(e.List.Sel, 3);
  press(e, {"down"});
  EXPECT_EQ(e.List.Sel, 0);
  EXPECT_THAT(shown(e).back(), HasSubstr(" 3 rules "));
}

TEST_F(EditorTest, RemoveReportsTheNumberedCommand) {
  addFormats(3);
  Editor e = formats();
  press(e, {"x"});
  EXPECT_EQ(model::CondFormats(*s).size(), 3u) << "the add line removes nothing";
  press(e, {"down", "down", "x"});
  auto left = model::CondFormats(*s);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(model::rangesText(left[1].Ranges), "A3");
  EXPECT_THAT(h.reworked, ElementsAre("format.conditional_remove 2"));
  // A single undo brings the rule back, so a removal takes one undo step.
  wb->Undo();
  EXPECT_EQ(model::CondFormats(*s).size(), 3u);
}

TEST_F(EditorTest, ViewOnlySeatChangesNothing) {
  addFormats(2);
  h.mayEdit = false;
  Editor e = formats();
  // Rule 1 of 2 could be both removed and moved down, so only the missing edit right stops these
  // keys.
  press(e, {"down", "x", "shift+down"});
  EXPECT_EQ(model::CondFormats(*s).size(), 2u);
  EXPECT_TRUE(h.reworked.empty());
}

TEST_F(EditorTest, MovesOnlyOrderedRules) {
  addFormats(2);
  Editor e = formats();
  // From the first rule the target index would be 1 - 2 = -1, which is refused before anything is
  // moved or reported.
  press(e, {"down", "shift+up"});
  EXPECT_TRUE(h.reworked.empty()) << "the first rule has no place above";
  press(e, {"shift+down"});
  EXPECT_THAT(h.reworked, ElementsAre(R"(format.conditional_move {"rule":1,"to":2})"));
  EXPECT_EQ(e.List.Sel, 2);
  EXPECT_EQ(model::rangesText(model::CondFormats(*s)[1].Ranges), "A1");

  model::Validation v;
  v.Ranges = rt::Rs("C1");
  v.Items = {"a"};
  ASSERT_TRUE(model::AddValidation(*s, v));
  v.Ranges = rt::Rs("C2");
  ASSERT_TRUE(model::AddValidation(*s, v));
  Editor d = validations();
  // A move down would be in range here with two validations, but this kind is not ordered. The
  // report count stays at the 1 left by the format move above.
  press(d, {"down", "shift+down"});
  EXPECT_EQ(h.reworked.size(), 1u);
  EXPECT_THAT(visible(d.Status().second), ::testing::Not(HasSubstr("Shift")));
}

TEST_F(EditorTest, BoxKeepsToTheRightEdge) {
  // The narrow screen gives min(38, 46) = 38 and x = 40 - 38 - 2 = 0; the wide one is capped at
  // 46, with x = 120 - 46 - 2 = 72.
  struct c {
    int W, x, w;
  } cases[] = {{40, 0, 38}, {120, 72, 46}};
  for (auto [W, x, w] : cases) {
    h.size = {W, 30};
    Editor e = formats();
    auto box = e.Layout().at(0);
    EXPECT_EQ(box.X, x) << W;
    // The drawn box is two cells wider than the inner width because of the side borders.
    EXPECT_EQ(box.Width(), w + 2) << W;
  }
}

TEST_F(EditorTest, NewFormatFormStartsFromTheSelection) {
  Editor e = formats();
  press(e, {"a"});
  ASSERT_TRUE(e.Form());
  EXPECT_EQ(e.Form()->title(), "Add conditional format");
  EXPECT_EQ(h.line.Text(), "B2:B9") << "the first row is entered into the shared line";
  auto lines = shown(e);
  // Looks for the text in any visible line, so these checks don't depend on the order of the rows.
  auto has = [&](std::string_view s) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(s) != l.npos; });
  };
  EXPECT_TRUE(has("‹ Single color ›"));
  EXPECT_TRUE(has("‹ Is not empty ›"));
  // "Is not empty" takes no argument, so the form has no value row until another condition is
  // chosen.
  EXPECT_FALSE(has("Value"));
  EXPECT_TRUE(has("‹ None ›"));
  EXPECT_TRUE(has("‹ Green ›"));
  EXPECT_TRUE(has("[ ] Bold"));
  EXPECT_TRUE(has("123"));
}

TEST_F(EditorTest, TypedRuleIsSavedAsOneStep) {
  Editor e = formats();
  // Enter on the add line opens a new form, and two steps down pass the range and the format to
  // reach the condition.
  press(e, {"enter", "down", "down"});
  EXPECT_EQ(selectedLabel(e, h), "Format if");
  for (int i = 0; i < 9; ++i) press(e, {"right"});  // "Is not empty" to "Greater than"
  // This row has only just appeared: rows are rebuilt from the form, and the new condition needs
  // an argument.
  press(e, {"down"});
  EXPECT_EQ(selectedLabel(e, h), "Value");
  type(e, "100");
  press(e, {"down", "right"});  // Text color: Red
  // Counted right before the save, so that the typing isn't mixed up with the one step the save
  // should add.
  auto before = undoSteps();
  press(e, {"enter"});
  EXPECT_FALSE(e.Form()) << e.Message();
  auto all = model::CondFormats(*s);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Op, model::OpGT);
  EXPECT_EQ(all[0].Args[0], "100");
  EXPECT_EQ(all[0].Style.Text, sheet::Color::Red);
  // The fill was never touched, so it is the default the form offered.
  EXPECT_EQ(all[0].Style.Fill, sheet::Color::Green);
  EXPECT_EQ(undoSteps(), before + 1);
  EXPECT_EQ(e.List.Sel, 0) << "the add line stays selected";
}

TEST_F(EditorTest, FailedSaveKeepsTheFormAndItsMessage) {
  Editor e = formats();
  press(e, {"a"});
  // Clearing the line from outside is enough, as the next key copies the whole line into the row.
  // The row then holds "B2:", which has no end cell and makes the save fail.
  h.line.Clear();
  type(e, "B2:");
  press(e, {"enter"});
  ASSERT_TRUE(e.Form());
  EXPECT_EQ(e.Message(), "Enter the range the rule applies to, e.g. B2:B100");
  press(e, {"down"});
  auto [text, hints] = e.Status();
  EXPECT_EQ(visible(text), e.Message()) << "the message stays while moving between rows";
  // Compares the styled string, since the visible text alone wouldn't show that a message uses the
  // warning style and not the muted one of a hint.
  EXPECT_EQ(text, h.Theme().Warning.Render(e.Message()));
  press(e, {"esc"});
  EXPECT_FALSE(e.Form());
  EXPECT_TRUE(e.Message().empty());
  EXPECT_TRUE(model::CondFormats(*s).empty());
}

TEST_F(EditorTest, ChoiceStepsWrapAndRowsNeverWrap) {
  Editor e = formats();
  // Up on the first row finds no selectable row above and leaves the selection where it is.
  press(e, {"a", "up"});
  EXPECT_EQ(selectedLabel(e, h), "Apply to");
  // Down reaches the format choice, and left from index 0 wraps to its last entry.
  press(e, {"down", "left"});
  press(e, {"enter"});
  auto all = model::CondFormats(*s);
  ASSERT_EQ(all.size(), 1u) << e.Message();
  EXPECT_TRUE(all[0].IsIcons()) << "left from the first format gives the last";
  // Three icons need two thresholds between them, at 33 and 66 percent.
  EXPECT_EQ(all[0].Scale.size(), 2u);
  EXPECT_EQ(all[0].Scale[0].Value, "33");
  EXPECT_EQ(all[0].Scale[1].Value, "66");
  press(e, {"down", "enter"});
  // Far more steps than the form has rows, so a wrap would leave some other row selected.
  for (int i = 0; i < 30; ++i) press(e, {"down"});
  EXPECT_EQ(selectedLabel(e, h), "Show icon only") << "down stops at the last selectable row";
}

TEST_F(EditorTest, ShortScreensScrollTheForm) {
  struct c {
    int H;
    // Rows expected inside the frame, which are H - 7 but at least 1: a height of 8 gives 1, and
    // 10 gives 3.
    std::size_t rows;
  } cases[] = {{8, 1}, {10, 3}};
  for (auto [H, rows] : cases) {
    h.size = {120, H};
    Editor e = formats();
    press(e, {"a"});
    // Four steps pass the range, format, condition and text colour, ending on the fill.
    for (int i = 0; i < 4; ++i) press(e, {"down"});
    auto box = e.Layout().at(0);
    EXPECT_EQ(box.Lines.size(), rows + 2) << H;
    // Index 0 is the top border, so index rows is the last visible row. Scrolling down goes only
    // as far as needed, which puts the selected row there.
    EXPECT_THAT(visible(box.Lines[rows]), HasSubstr("Fill")) << "the selected row stays in view";
  }
}

TEST_F(EditorTest, ColourScaleKeepsTwoPoints) {
  model::CondFormat f;
  f.Ranges = rt::Rs("A1:A9");
  // Has no midpoint, which the form must show as "None" and must not turn into a third point on
  // saving.
  f.Scale = {{model::PointMin, "", sheet::Color::Red}, {model::PointMax, "", sheet::Color::Green}};
  ASSERT_TRUE(model::AddCondFormat(*s, f));
  Editor e = formats();
  press(e, {"down", "enter"});
  EXPECT_EQ(e.Form()->title(), "Edit conditional format");
  auto lines = shown(e);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("Midpoint    ‹ None ›") != l.npos; }));
  press(e, {"enter"});
  // Comparing the whole rule shows that opening and saving an untouched form loses nothing.
  EXPECT_EQ(model::CondFormats(*s).at(0), f);
}

TEST_F(EditorTest, CommaLocaleShowsAndStoresArguments) {
  ASSERT_TRUE(wb->SetLocale("de-DE"));
  Editor e = formats();
  press(e, {"a", "down", "down"});
  for (int i = 0; i < 9; ++i) press(e, {"right"});
  press(e, {"down"});
  type(e, "1,5");
  press(e, {"enter"});
  ASSERT_EQ(model::CondFormats(*s).size(), 1u) << e.Message();
  // Stored with a dot whatever the locale, so the rule keeps its meaning if the workbook's locale
  // changes.
  EXPECT_EQ(model::CondFormats(*s)[0].Args[0], "1.5");
  // The save returned to the add line, so down selects the new rule. Three steps inside its form
  // reach the value, which enter loads into the shared line in local form.
  press(e, {"down", "enter", "down", "down", "down"});
  EXPECT_EQ(h.line.Text(), "1,5");

  Editor d = validations();
  press(d, {"a", "down"});
  for (int i = 0; i < 3; ++i) press(d, {"right"});  // Number
  press(d, {"down"});
  // Conditions are stepped from the kind's own first one, so the number of steps differs from the
  // format form above.
  for (int i = 0; i < 4; ++i) press(d, {"right"});  // Greater than
  press(d, {"down"});
  type(d, "2,5");
  press(d, {"enter"});
  ASSERT_EQ(model::Validations(*s).size(), 1u) << d.Message();
  EXPECT_EQ(model::Validations(*s)[0].Op, model::OpGT);
  EXPECT_EQ(model::Validations(*s)[0].Args[0], "2.5");
}

TEST_F(EditorTest, ValidationFormBuildsItsKinds) {
  h.sel = rt::R("C2:C20");
  {
    Editor e = validations();
    // Opens the form directly as a dropdown, without going through the list.
    e.Add(true);
    EXPECT_EQ(h.line.Text(), "C2:C20");
    press(e, {"down", "down"});
    EXPECT_EQ(selectedLabel(e, h), "Items");
    // The empty part between the two commas is kept as an item of its own and not dropped.
    type(e, "a,b,,c");
    press(e, {"enter"});
    ASSERT_EQ(model::Validations(*s).size(), 1u) << e.Message();
    EXPECT_THAT(model::Validations(*s)[0].Items, ElementsAre("a", "b", "", "c"));
  }
  {
    h.sel = rt::R("D1:D5");
    Editor e = validations();
    // Two steps right from the first kind reach the checkbox, whose first value row follows
    // directly below.
    press(e, {"a", "down", "right", "right", "down"});
    EXPECT_EQ(selectedLabel(e, h), "Checked");
    type(e, "yes");
    press(e, {"enter"});
    ASSERT_EQ(model::Validations(*s).size(), 2u) << e.Message();
    // The value for the unchecked state was left blank and is stored as an empty second item, so
    // the list still has two entries.
    EXPECT_THAT(model::Validations(*s)[1].Items, ElementsAre("yes", ""));
  }
  {
    h.sel = rt::R("E1:E5");
    Editor e = validations();
    press(e, {"a", "down", "right", "right", "right", "right", "down"});
    EXPECT_EQ(selectedLabel(e, h), "Condition");
    // Rows are a snapshot of the form, so they are fetched again after the condition changes.
    auto rows = e.Form()->rows(h.Theme(), h);
    EXPECT_EQ(rows[std::size_t(e.Sel()) + 1].kind, rowDivider) << "a valid date takes no argument";
    press(e, {"right"});
    rows = e.Form()->rows(h.Theme(), h);
    // "Between" needs two arguments, which puts two value rows where the divider was; the second
    // is the one with the later example date.
    EXPECT_EQ(rows[std::size_t(e.Sel()) + 1].label, "Between");
    EXPECT_EQ(rows[std::size_t(e.Sel()) + 2].placeholder, "2026-09-30");
  }
}

TEST_F(EditorTest, ValidationListLines) {
  model::Validation v;
  v.Ranges = rt::Rs("A1:A9");
  v.Kind = model::ValidCheckbox;
  v.Reject = true;
  ASSERT_TRUE(model::AddValidation(*s, v));
  model::Validation n;
  n.Ranges = rt::Rs("B1:B9");
  n.Kind = model::ValidNumber;
  n.Op = model::OpGT;
  n.Args = {"5", ""};
  ASSERT_TRUE(model::AddValidation(*s, n));
  Editor e = validations();
  auto lines = shown(e);
  // Index 0 is the border and 1 the add line, so the first rule is at 2. The number rule below has
  // blanks in place of the box, which keeps the ranges in one column.
  EXPECT_TRUE(lines[2].starts_with("│ [✓] A1:A9  ")) << lines[2];
  EXPECT_TRUE(lines[2].ends_with("rejects │")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("│     B1:B9  ")) << lines[3];
}

TEST_F(EditorTest, IconThresholdsFollowTheCount) {
  barForm b;
  // n icons need n - 1 thresholds at k * 100 / n, cut to whole numbers: 33 and 66 for three.
  b.fitThresholds(3);
  auto values = [&](int n) {
    std::vector<std::string> v;
    for (int k = 0; k + 1 < n; ++k) v.push_back(b.thr[std::size_t(k)].value);
    return v;
  };
  EXPECT_THAT(values(3), ElementsAre("33", "66"));
  b.thr[0].value = "40";
  // Called for its effect on the thresholds: they are refilled only when the icon count differs
  // from the one they were made for.
  b.iconRows(nullptr);
  EXPECT_EQ(b.thr[0].value, "40") << "a typed threshold stays while the count stays";
  // This size stands for 5 icons, so the typed 40 gives way to an even 20, 40, 60, 80.
  b.size = 2;
  b.iconRows(nullptr);
  EXPECT_THAT(values(5), ElementsAre("20", "40", "60", "80"));
  b.set = 2;  // symbols come in 3 only
  // The set limits the count even though size still asks for 5, and the thresholds are refilled
  // for 3.
  EXPECT_EQ(b.count(), 3);
  b.iconRows(nullptr);
  EXPECT_THAT(values(3), ElementsAre("33", "66"));
}

TEST_F(EditorTest, Previews) {
  const theme::Theme& th = h.Theme();
  // The 24 cells are three bars in 8-cell slots, 1 6/8, 4 2/8 and 7 cells long, and each slot ends
  // in a blank.
  EXPECT_EQ(visible(barSample(th, sheet::Color::Blue, 24)), "█▊      ████▎   ███████ ");
  EXPECT_EQ(visible(iconSample(th, model::IconsArrows, 3, false)), "↓ → ↑ ");
  EXPECT_EQ(visible(iconSample(th, model::IconsArrows, 3, true)), "↑ → ↓ ");
  EXPECT_EQ(iconSample(th, model::IconsArrows, 3, true).substr(0, th.RuleText[3].Render("↑").size()),
            th.RuleText[3].Render("↑")) << "a reversed icon keeps its own colour";
  // A single point is not enough for a gradient, yet the bar must still fill the asked width.
  EXPECT_EQ(tui::Width(scaleBar(th, h, {{model::PointMin, "", sheet::Color::Red}}, 4)), 4);
}

TEST_F(EditorTest, ListLinesSampleTheirFormats) {
  model::CondFormat bar;
  bar.Ranges = rt::Rs("A1:A9");
  bar.Bar = sheet::Color::Blue;
  bar.Scale = {{model::PointMin, "", sheet::Color::None}, {model::PointMax, "", sheet::Color::None}};
  ASSERT_TRUE(model::AddCondFormat(*s, bar));
  for (int icons : {5, 3}) {
    model::CondFormat f;
    f.Ranges = rt::Rs("B1:B9");
    f.Icons = model::IconsArrows;
    // Spaces the thresholds evenly, one fewer than the icons: 20, 40, 60, 80 for five and 33, 66
    // for three.
    for (int k = 1; k < icons; ++k) f.Scale.push_back({model::PointPercent, std::to_string(k * 100 / icons)});
    ASSERT_TRUE(model::AddCondFormat(*s, f));
  }
  Editor e = formats();
  auto lines = shown(e);
  auto glyphs5 = model::Glyphs(model::IconsArrows, 5);
  auto glyphs3 = model::Glyphs(model::IconsArrows, 3);
  // Samples take 5 cells in total, so the ranges line up: bar and blanks here, four glyphs and one
  // blank for five icons, three glyphs and two blanks for three.
  EXPECT_TRUE(lines[2].starts_with("│ ██▍  A1:A9  Data bar")) << lines[2];
  std::string four;
  for (int j = 0; j < 4; ++j) four += glyphs5[std::size_t(j)];
  EXPECT_TRUE(lines[3].starts_with("│ " + four + " B1:B9")) << lines[3];
  std::string three;
  for (auto g : glyphs3) three += g;
  EXPECT_TRUE(lines[4].starts_with("│ " + three + "  B1:B9")) << lines[4];
}

TEST_F(EditorTest, MouseSelectsOpensAndCloses) {
  addFormats(2);
  Editor e = formats();
  auto box = e.Layout().at(0);
  overlay::MouseEvent click{overlay::MousePress, tui::MouseLeft, box.X + 3, box.Y + 3, "rules", 3, 3};
  e.Mouse(click);
  EXPECT_EQ(e.List.Sel, 2);
  EXPECT_FALSE(e.Form());
  e.Mouse(click);
  ASSERT_TRUE(e.Form()) << "a second click opens the line";
  EXPECT_EQ(e.Form()->title(), "Edit conditional format");
  // The empty box name means the press hit no box. It closes the editor through the host even
  // while a form is open.
  overlay::MouseEvent outside{overlay::MousePress, tui::MouseLeft, 0, 0, "", 0, 0};
  e.Mouse(outside);
  EXPECT_EQ(h.closed, 1);
}

TEST_F(EditorTest, SpreadCutsTheLeftText) {
  tui::Style st;
  // With 5 cells and no right part, 4 are left for the text: three letters and the ellipsis, then
  // the blank.
  EXPECT_EQ(spread("abcdef", "", 5, st), "abc… ") << "a blank always stays before the right part";
  // Here 6 - 2 - 1 = 3 cells remain for the left text. The last case is short enough to be padded
  // and not cut.
  EXPECT_EQ(spread("abcdefgh", "xy", 6, st), "ab… xy");
  EXPECT_EQ(spread("ab", "xy", 6, st), "ab  xy");
}

TEST_F(EditorTest, StatusDropsTheHintBeforeKeys) {
  addFormats(1);
  Editor e = formats();
  press(e, {"down"});
  // Too narrow for the hint and the four key pairs together. The hint goes first, then pairs from
  // the front, starting with the one for editing.
  h.size = {30, 40};
  auto [text, hints] = e.Status();
  EXPECT_TRUE(text.empty());
  EXPECT_THAT(visible(hints), HasSubstr("Esc"));
  EXPECT_THAT(visible(hints), ::testing::Not(HasSubstr("edit")));
}

}  // namespace
}  // namespace qel::ui::rules
