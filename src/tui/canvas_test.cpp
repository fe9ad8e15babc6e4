#include "tui/canvas.h"

#include <gtest/gtest.h>

namespace qel::tui {
namespace {

TEST(Canvas, LayersComposeByZ) {
  Canvas c(6, 3);
  c.Draw(0, 0, "aaaaaa\naaaaaa\naaaaaa", 0, "screen");
  c.Draw(1, 1, "BB", 2, "top");
  c.Draw(2, 0, "cc\ncc", 1, "mid");
  EXPECT_EQ(c.Render(), "aaccaa\naBBcaa\naaaaaa");
  EXPECT_EQ(c.HitTest(2, 1), "top");
  EXPECT_EQ(c.HitTest(3, 1), "mid");
  EXPECT_EQ(c.HitTest(5, 2), "screen");
  EXPECT_EQ(c.HitTest(9, 9), "");
  // A layer without an id is transparent to the mouse.
  c.Draw(0, 2, "zz", 5);
  EXPECT_EQ(c.HitTest(0, 2), "screen");
}

TEST(Canvas, KeepsStylesAndLinksAcrossLayers) {
  Canvas c(5, 1);
  c.Draw(0, 0, "\x1b[31mred\x1b[m..");
  c.Draw(3, 0, "\x1b]8;;http://x\x1b\\\x1b[1mL\x1b[m\x1b]8;;\x1b\\", 1);
  EXPECT_EQ(c.At(1, 0).St.Fg, Color::Ansi(1));
  EXPECT_EQ(c.At(3, 0).St.Link, "http://x");
  EXPECT_EQ(c.Render(), "\x1b[31mred\x1b[m\x1b[1m\x1b]8;;http://x\x1b\\L\x1b[m\x1b]8;;\x1b\\.");
}

TEST(Canvas, WideClustersAndClipping) {
  Canvas c(5, 2);
  c.Draw(0, 0, "日本語");  // the third does not fit in 5 columns
  c.Draw(-1, 1, "xyz");
  EXPECT_EQ(c.Render(), "日本 \nyz   ");
  // Covering half of a wide cluster blanks its other half.
  c.Draw(1, 0, "A", 1);
  EXPECT_EQ(c.Render(), " A本 \nyz   ");
  c.Draw(0, 1, "e\xCC\x81", 1);
  EXPECT_EQ(c.At(0, 1).G, "e\xCC\x81");
}

}  // namespace
}  // namespace qel::tui
