/*
 * Drives the error explanation through a model with key presses, and calls the line and box
 * functions directly where widths matter. Most cases put =1/0 in a cell, move the cursor there and
 * compare the context line or the open overlay with what the sheet itself explains. The screen
 * width given to the fixture decides whether an explanation shows whole, is cut with a hint, or is
 * left out.
 */
#include "ui/edit/errorbox.h"

#include <gtest/gtest.h>

#include "sheet/workbook.h"
#include "ui/widgets/shortcuts/shortcuts.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

struct errFixture : fixture {
  explicit errFixture(int w = 80) : fixture(10, 3, 1, w, 24) {}
  sheet::Sheet* s() { return wb->Sheet(0); }
  std::string context() { return plain(m->contextLineText()); }
};

TEST(ErrorBox, ContextLineExplainsAndF1OpensTheBox) {
  errFixture f;
  ASSERT_TRUE(f.s()->Set({4, 0}, "=1/0"));
  f.m->cur = {4, 0};
  std::string why = f.s()->ExplainError({4, 0});
  ASSERT_FALSE(why.empty());
  EXPECT_EQ(f.context(), "#DIV/0!  " + why) << "a fitting explanation shows whole, without the hint";
  f.keys({"f1"});
  auto* box = dynamic_cast<errorBox*>(f.m->overlay.get());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Title(), "#DIV/0! in E1");
  EXPECT_EQ(f.m->indicator().find("HELP") != std::string::npos, true);
  std::vector<overlay::Box> boxes = box->Layout();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].ID, "error");
  // The inner width stops at 48 on this 80-column screen, and the frame adds two.
  EXPECT_EQ(boxes[0].Width(), 50);
  EXPECT_GE(boxes[0].Y, 4);
  // Lines[0] is the frame's top edge, so the text starts at index 1. Ten characters are compared
  // because the rest may be wrapped.
  EXPECT_NE(plain(boxes[0].Lines[1]).find(why.substr(0, 10)), std::string::npos);
}

TEST(ErrorBox, ArrowClosesAndMovesEscOnlyCloses) {
  errFixture f;
  ASSERT_TRUE(f.s()->Set({4, 0}, "=1/0"));
  f.m->cur = {4, 0};
  f.keys({"f1", "down"});
  EXPECT_FALSE(f.m->overlay);
  EXPECT_EQ(f.m->cur.String(), "E2");
  // Up returns from E2 to E1, so the last check shows that Esc didn't move the cursor.
  f.keys({"up", "f1", "esc"});
  EXPECT_FALSE(f.m->overlay);
  EXPECT_EQ(f.m->mode_, ModeReady);
  EXPECT_EQ(f.m->cur.String(), "E1");
}

TEST(ErrorBox, NoErrorShowsTheShortcuts) {
  errFixture f;
  f.m->cur = {1, 1};
  EXPECT_EQ(errorLine(*f.m, f.m->th).first, "");
  f.keys({"f1"});
  EXPECT_NE(dynamic_cast<shortcuts::View*>(f.m->overlay.get()), nullptr);
}

TEST(ErrorBox, BoxWidthFollowsTheScreen) {
  for (auto [w, inner] : {std::pair{30, 28}, {200, 48}}) {
    errFixture f(w);
    ASSERT_TRUE(f.s()->Set({0, 0}, "=1/0"));
    f.m->cur = {0, 0};
    auto box = explained(*f.m);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->Layout()[0].Width(), inner + 2) << w;
  }
}

TEST(ErrorBox, CutExplanation) {
  struct tc {
    std::string text;
    int width;
    std::string want;
  };
  // In the second case the semicolon ends at column 11, within 16 - 2, so the cut falls there. The
  // third has no break and is truncated to ten columns with the ellipsis counted.
  for (const tc& c : std::vector<tc>{
           {"First part. Second part. Third part.", 28, "First part. Second part. …"},
           {"First part; second part.", 16, "First part; …"},
           {"No sentence end here at all", 10, "No senten…"},
           {"Anything", 1, ""},
       })
    EXPECT_EQ(cutExplanation(c.text, c.width), c.want) << c.text;
}

TEST(ErrorBox, NarrowScreenCutsAndHints) {
  errFixture f(40);
  ASSERT_TRUE(f.s()->Set({0, 0}, "=1/0"));
  // B1 has no division of its own: it takes the error over from A1.
  ASSERT_TRUE(f.s()->Set({1, 0}, "=A1+1"));
  f.m->cur = {1, 0};
  auto [left, right] = errorLine(*f.m, f.m->th);
  EXPECT_EQ(plain(right), " F1  more");
  EXPECT_LE(tui::Width(left) + tui::Width(right), 40);
  EXPECT_EQ(plain(left).substr(0, 9), "#DIV/0!  ");
}

TEST(ErrorBox, TooNarrowKeepsTheHeadAlone) {
  errFixture f(12);
  ASSERT_TRUE(f.s()->Set({0, 0}, "=1/0"));
  f.m->cur = {0, 0};
  auto [left, right] = errorLine(*f.m, f.m->th);
  // The text would get 12 - 9 - 9 - 3 = -9 columns, so none of it shows.
  EXPECT_EQ(plain(left), "#DIV/0!  ");
}

TEST(ErrorBox, SpreadDropsTheRightTextWithTwoColumnsBetween) {
  errFixture f(20);
  // Of 20 columns, 10 + 8 leave a gap of two and the right text goes; 10 + 7 leave three and it
  // stays. explainLine reserves the same three.
  EXPECT_EQ(f.m->spread("0123456789", "abcdefgh"), "0123456789");
  EXPECT_EQ(f.m->spread("0123456789", "abcdefg"), "0123456789   abcdefg");
}

}  // namespace
}  // namespace qel::ui
