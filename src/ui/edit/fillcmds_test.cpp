// The fill handle driven as the mouse drives it: where it shows, the target's shape, the fill on release and Esc.

#include "ui/edit/fillcmds.h"

#include <gtest/gtest.h>

#include "sheet/workbook.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

TEST(FillHandle, TargetGrowsTowardsTheLargerDistance) {
  fixture f(0, 0, 1);
  f.m->selectRect({1, 1}, {2, 2});  // B2:C3
  struct tc {
    Addr to;
    Rect want;
  } cases[] = {
      {{2, 5}, {{1, 1}, {2, 5}}},  // down
      {{1, 0}, {{1, 0}, {2, 2}}},  // up
      {{6, 3}, {{1, 1}, {6, 2}}},  // right, further than down
      {{0, 2}, {{0, 1}, {2, 2}}},  // left
      {{4, 4}, {{1, 1}, {2, 4}}},  // a tie goes vertical
      {{2, 2}, {{1, 1}, {2, 2}}},  // inside: the selection
  };
  startFill(f.m->mouse, *f.m, f.m->mode_);
  for (const tc& c : cases) {
    dragFillTo(f.m->mouse, *f.m, c.to);
    EXPECT_EQ(f.m->mouse.fillTo, c.want) << c.to.String();
  }
}

TEST(FillHandle, ReleaseFillsASeriesOrCopies) {
  fixture f(0, 0, 1);
  sheet::Sheet* s = f.m->sheet;
  ASSERT_TRUE(s->Set({0, 0}, "1"));
  ASSERT_TRUE(s->Set({0, 1}, "2"));
  ASSERT_TRUE(s->Set({2, 0}, "abc"));
  f.m->selectRect({0, 0}, {0, 1});
  startFill(f.m->mouse, *f.m, f.m->mode_);
  dragFillTo(f.m->mouse, *f.m, {0, 4});
  EXPECT_EQ(plain(f.m->contextLineText()).substr(0, 26), "Fill A1:A5   release to fi");
  finishFill(*f.m);
  EXPECT_EQ(s->ShownText({0, 2}) + s->ShownText({0, 3}) + s->ShownText({0, 4}), "345");
  EXPECT_EQ(f.m->selection(), (Rect{{0, 0}, {0, 4}}));

  f.m->selectRect({2, 0}, {2, 0});
  startFill(f.m->mouse, *f.m, f.m->mode_);
  dragFillTo(f.m->mouse, *f.m, {4, 0});
  finishFill(*f.m);
  EXPECT_EQ(s->ShownText({4, 0}), "abc");

  // Back inside the selection, and Esc, fill nothing.
  f.m->selectRect({2, 0}, {2, 0});
  startFill(f.m->mouse, *f.m, f.m->mode_);
  dragFillTo(f.m->mouse, *f.m, {2, 3});
  dragFillTo(f.m->mouse, *f.m, {2, 0});
  finishFill(*f.m);
  EXPECT_FALSE(s->Filled({2, 1}));
  startFill(f.m->mouse, *f.m, f.m->mode_);
  dragFillTo(f.m->mouse, *f.m, {2, 3});
  f.keys({"esc"});
  finishFill(*f.m);
  EXPECT_FALSE(s->Filled({2, 1}));
}

TEST(FillHandle, ShowsUnderTheMouseAndNotForWholeColumns) {
  fixture f(5, 3, 1);
  f.m->selectRect({0, 0}, {1, 1});
  auto [x, y] = f.m->cellPos({1, 1});
  int hx = x + f.m->colWidth(1) - 1;
  EXPECT_FALSE(showFillHandle(f.m->mouse, *f.m, f.m->mode_, {1, 1})) << "not until the mouse is over it";
  f.m->Update(tui::Msg(tui::MouseMotionMsg{{hx, *y, tui::MouseNone, 0}}));
  EXPECT_EQ(f.m->mouse.hover.kind, HitFillHandle);
  EXPECT_TRUE(showFillHandle(f.m->mouse, *f.m, f.m->mode_, {1, 1}));
  EXPECT_FALSE(showFillHandle(f.m->mouse, *f.m, f.m->mode_, {0, 0}));
  // Press on it and drag two rows down with the mouse, then release.
  f.m->Update(tui::Msg(tui::MouseClickMsg{{hx, *y, tui::MouseLeft, 0}}));
  EXPECT_EQ(f.m->mouse.drag, mouseState::DragFill);
  f.m->Update(tui::Msg(tui::MouseMotionMsg{{hx, *y + 2, tui::MouseLeft, 0}}));
  EXPECT_EQ(f.m->mouse.fillTo, (Rect{{0, 0}, {1, 3}}));
  f.m->Update(tui::Msg(tui::MouseReleaseMsg{{hx, *y + 2, tui::MouseLeft, 0}}));
  EXPECT_EQ(f.m->mouse.drag, mouseState::DragNone);
  EXPECT_EQ(f.m->selection(), (Rect{{0, 0}, {1, 3}}));

  f.m->selectRect({1, 0}, {1, formula::MaxRows - 1});
  EXPECT_FALSE(fillHandleCell(*f.m, f.m->mode_)) << "whole columns have no handle";
}

}  // namespace
}  // namespace qel::ui
