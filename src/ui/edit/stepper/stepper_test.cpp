/*
 * Drives the stepper panel through real key messages over formulas in a new workbook and checks
 * the walk's progress, the depth, the hints and the drawn box. A small host stands in for the
 * program: it supplies the screen size, theme and locale and notes when the panel asks to close.
 * Each test fills cells first and then opens a view, because the walk is made from the cell at
 * that moment. The wrapping test calls the line layout directly with handmade segments.
 */
#include "ui/edit/stepper/stepper.h"

#include <gtest/gtest.h>

#include "locale/locale.h"
#include "sheet/workbook.h"
#include "tui/width.h"

namespace qel::ui::stepper {
namespace {

using formula::Addr;

// Close just sets a flag, so the view is still there to be inspected after it asked to close. The
// size is open to change for tests of narrow and wide screens.
class fakeHost final : public Host {
 public:
  void Close() override { closed = true; }
  const locale::Locale& Locale() const override { return *locale::Lookup("en-US"); }
  std::pair<int, int> Size() const override { return {w, h}; }
  const theme::Theme& Theme() const override { return th; }
  bool closed = false;
  int w = 80, h = 24;
  theme::Theme th = theme::New(true);
};

// Covers the four names the tests use; another name gives a message with no key code, which would
// make a test press nothing useful.
tui::KeyPressMsg key(std::string_view name) {
  tui::KeyPressMsg k;
  if (name == "enter") k.Code = tui::KeyEnter;
  else if (name == "esc") k.Code = tui::KeyEscape;
  else if (name == "left") k.Code = tui::KeyLeft;
  else if (name == "right") k.Code = tui::KeyRight;
  return k;
}

// wb must stay declared before s, which is initialised from it. The view keeps a pointer to host,
// so the book has to outlive the views it opens.
struct book {
  std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
  sheet::Sheet* s = wb->Sheet(0);
  fakeHost host;
  std::unique_ptr<View> open(Addr a) {
    auto steps = s->EvaluateSteps(a);
    EXPECT_TRUE(steps);
    return std::make_unique<View>(host, std::move(steps));
  }
  // Strips the styling, so that a search finds words which are drawn in several styles.
  std::string plainBox(View& v) {
    std::string out;
    std::vector<overlay::Box> boxes = v.Layout();
    for (const std::string& l : boxes[0].Lines) out += tui::Visible(l) + "\n";
    return out;
  }
};

TEST(Stepper, NoPartsShowsTheValueAndEnterChangesNothing) {
  book b;
  ASSERT_TRUE(b.s->Set({0, 0}, "=5"));
  auto v = b.open({0, 0});
  // The case needs a walk with no parts at all; if a lone constant counts as a part, there is
  // nothing to test.
  if (v->Steps().Progress().second != 0) GTEST_SKIP() << "a constant formula has parts";
  std::string box = b.plainBox(*v);
  EXPECT_NE(box.find(" 0 of 0 "), std::string::npos) << box;
  EXPECT_NE(box.find("Value  5"), std::string::npos) << box;
  EXPECT_EQ(v->Status().first, "Every part is computed");
  v->Key(key("enter"));
  EXPECT_EQ(v->Steps().Progress().first, 0);
}

TEST(Stepper, DepthOneCyclesAndLeftDoesNothing) {
  book b;
  ASSERT_TRUE(b.s->Set({0, 0}, "=1+2*3"));
  auto v = b.open({0, 0});
  auto [n, m] = v->Steps().Progress();
  ASSERT_GT(m, 0);
  // At depth one there is no outer walk to return to, so the progress must stay where it was.
  v->Key(key("left"));
  EXPECT_EQ(v->Steps().Progress().first, n);
  // One Enter per part brings the walk to its end, and the next one takes it back to zero parts
  // computed.
  for (int i = 0; i < m; ++i) v->Key(key("enter"));
  EXPECT_TRUE(v->Steps().Done());
  EXPECT_NE(tui::Visible(v->Status().second).find("restart"), std::string::npos);
  v->Key(key("enter"));
  EXPECT_EQ(v->Steps().Progress().first, 0) << "starts again";
  v->Key(key("esc"));
  EXPECT_TRUE(b.host.closed);
}

TEST(Stepper, StepInToAnyDepthAndOut) {
  book b;
  // A chain of formula cells, A1 reading B1 and B1 reading C1, gives three walks; C1 holds
  // constants alone, so the chain ends there.
  ASSERT_TRUE(b.s->Set({0, 0}, "=B1+1"));
  ASSERT_TRUE(b.s->Set({1, 0}, "=C1*2"));
  ASSERT_TRUE(b.s->Set({2, 0}, "=3+4"));
  ASSERT_TRUE(b.wb->AddSheet("Data", 1));
  auto v = b.open({0, 0});
  ASSERT_TRUE(v->Steps().CanStepIn());
  v->Key(key("right"));
  ASSERT_TRUE(v->Steps().CanStepIn());
  v->Key(key("right"));
  EXPECT_EQ(v->Depth(), 3);
  EXPECT_EQ(v->Title(), "Evaluate A1 › B1 › C1");
  std::string hints = tui::Visible(v->Status().second);
  EXPECT_NE(hints.find("step out"), std::string::npos);
  EXPECT_EQ(hints.find("step in"), std::string::npos) << "C1 reads no formula cell";
  v->Key(key("right"));
  EXPECT_EQ(v->Depth(), 3) << "nothing to step into";
  while (!v->Steps().Done()) v->Key(key("enter"));
  // The inner walk is finished, so this Enter leaves it instead of starting it again, which is
  // kept for depth one.
  v->Key(key("enter"));
  EXPECT_EQ(v->Depth(), 2) << "Enter at the end of a nested walk steps out";
  v->Key(key("left"));
  EXPECT_EQ(v->Depth(), 1);
  // Coming back from B1 counts as computing that part of A1, so one part is done without an Enter
  // at this level.
  EXPECT_EQ(v->Steps().Progress().first, 1);
  v->Key(key("esc"));
  EXPECT_TRUE(b.host.closed);
}

TEST(Stepper, ConstantCellGivesNoStepIn) {
  book b;
  // B1 holds a plain value and C1 is empty, so the formula reads cells but none with a formula to
  // enter.
  ASSERT_TRUE(b.s->Set({1, 0}, "7"));
  ASSERT_TRUE(b.s->Set({0, 0}, "=B1+C1"));
  auto v = b.open({0, 0});
  EXPECT_FALSE(v->Steps().CanStepIn());
  v->Key(key("right"));
  EXPECT_EQ(v->Depth(), 1);
  EXPECT_EQ(tui::Visible(v->Status().second).find("step in"), std::string::npos);
}

TEST(Stepper, PanelWidthFollowsTheScreen) {
  book b;
  ASSERT_TRUE(b.s->Set({0, 0}, "=SUM(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25)"));
  // At 40 columns the width follows the screen, 40 - 2 = 38; at 200 it stops at the limit of 76.
  for (auto [w, inner] : {std::pair{40, 38}, {200, 76}}) {
    b.host.w = w;
    auto v = b.open({0, 0});
    std::vector<overlay::Box> boxes = v->Layout();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].ID, "evaluate");
    EXPECT_EQ(boxes[0].Width(), inner + 2) << w;
    EXPECT_EQ(boxes[0].X, (w - inner - 2) / 2);
    EXPECT_EQ(boxes[0].Y, 1);
    // Uses the width Layout passes, two less than the inner width, so the lines measured are
    // wrapped like those in the box.
    auto lines = FormulaLines(b.host.th, &b.host.Locale(), v->Steps().Text(), inner - 2, 10);
    for (const auto& line : lines) {
      int lw = 0;
      for (const stepper::Run& r : line) lw += tui::Width(r.Text);
      EXPECT_LE(lw, inner - 2);
    }
    if (w == 40) {
      EXPECT_GT(lines.size(), 1u) << "the long formula wraps";
    }
  }
}

TEST(Stepper, LongValueIsCut) {
  book b;
  // The value is 200 cells wide on a panel of 76, so the ellipsis must stand right against the
  // border.
  ASSERT_TRUE(b.s->Set({0, 0}, "=REPT(\"x\",200)"));
  auto v = b.open({0, 0});
  while (!v->Steps().Done()) v->Key(key("enter"));
  std::string box = b.plainBox(*v);
  EXPECT_NE(box.find("x…│"), std::string::npos) << box;
}

TEST(Stepper, WrapKeepsTheNextPartInView) {
  theme::Theme th = theme::New(true);
  std::vector<sheet::Segment> text;
  for (int i = 0; i < 20; ++i) text.push_back({"abcdefghij", false, i == 15});
  auto lines = FormulaLines(th, nullptr, text, 10, 3);
  ASSERT_EQ(lines.size(), 3u);
  // The line before the next part's first line is the top line.
  EXPECT_EQ(lines[1][0].Style, th.EvalNext);
}

}  // namespace
}  // namespace qel::ui::stepper
