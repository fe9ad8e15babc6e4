/*
 * Feeds a Renderer one frame after another and compares the bytes it returns in full. The renderer
 * remembers the last frame, so each test is an ordered script in which an expected string depends
 * on the calls before it. Most tests draw on the alternate screen with absolute moves; the last
 * draws inline, where moves are relative to the cursor's row. Since whole strings are compared,
 * the order of the sequences is part of what is fixed.
 */
#include "tui/render.h"

#include <gtest/gtest.h>

namespace qel::tui {
namespace {

Frame Alt(std::string content) {
  Frame f;
  f.Content = std::move(content);
  f.AltScreen = true;
  return f;
}

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override { r.SetSize(10, 4); }
  Renderer r;
};

TEST_F(RendererTest, FirstFrameSetsUpAndDrawsAll) {
  // The screen has just been cleared, so these lines carry no ESC[K.
  EXPECT_EQ(r.Render(Alt("ab\ncd")),
            "\x1b[?2004h\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[H\x1b[2J\x1b[1;1Hab\x1b[2;1Hcd");
}

TEST_F(RendererTest, OnlyChangedLinesAreWritten) {
  r.Render(Alt("line1\nline2\nline3"));
  EXPECT_EQ(r.Render(Alt("line1\nline2\nline3")), "");
  // LINE is one column shorter than line2, so ESC[K has to erase the old 2.
  EXPECT_EQ(r.Render(Alt("line1\nLINE\nline3")), "\x1b[2;1HLINE\x1b[K");
  // A styled line is closed so that its style cannot leak.
  EXPECT_EQ(r.Render(Alt("line1\nLINE\n\x1b[31mred")), "\x1b[3;1H\x1b[31mred\x1b[m\x1b[K");
  // Fewer lines: what is left below is cleared.
  EXPECT_EQ(r.Render(Alt("line1")), "\x1b[2;1H\x1b[J");
}

TEST_F(RendererTest, CutsToTheScreen) {
  r.Render(Alt(""));
  // The first line fills all ten columns and has no ESC[K: the cursor rests on the last column,
  // where an erase would take the 9.
  EXPECT_EQ(r.Render(Alt("0123456789abc\n2\n3\n4\n5")),
            "\x1b[1;1H0123456789\x1b[2;1H2\x1b[3;1H3\x1b[4;1H4");
  r.SetSize(12, 4);
  // A resize repaints everything.
  EXPECT_EQ(r.Render(Alt("0123456789abc\n2\n3\n4")),
            "\x1b[H\x1b[2J\x1b[1;1H0123456789ab\x1b[2;1H2\x1b[3;1H3\x1b[4;1H4");
}

TEST_F(RendererTest, SettingsOnlyWhenChanged) {
  Frame f = Alt("x");
  r.Render(f);
  f.ReportFocus = true;
  f.Mouse = MouseMode::AllMotion;
  f.KeyReleases = true;
  f.WindowTitle = "qel - a\x1b.qel";
  f.ProgressBar = {ProgressState::Normal, 40};
  EXPECT_EQ(r.Render(f),
            "\x1b[?1004h\x1b[?1003h\x1b[?1006h\x1b[>3u\x1b[?u\x1b]2;qel - a.qel\x07\x1b]9;4;1;40\x07");
  EXPECT_EQ(r.Render(f), "");
  f.ProgressBar = {ProgressState::Indeterminate, 0};
  f.Mouse = MouseMode::None;
  EXPECT_EQ(r.Render(f), "\x1b[?1003l\x1b[?1006l\x1b]9;4;3;0\x07");
}

TEST_F(RendererTest, Cursor) {
  Frame f = Alt("abc");
  r.Render(f);
  f.Cursor = Cursor{2, 0};
  // Column 2 is written as 3 because terminals count from 1.
  EXPECT_EQ(r.Render(f), "\x1b[1;3H\x1b[5 q\x1b]112\x07\x1b[?25h");
  EXPECT_EQ(r.Render(f), "");
  f.Cursor->X = 1;
  EXPECT_EQ(r.Render(f), "\x1b[1;2H");
  // Drawing hides the cursor and puts it back where it belongs.
  f.Content = "abd";
  EXPECT_EQ(r.Render(f), "\x1b[?25l\x1b[1;1Habd\x1b[K\x1b[1;2H\x1b[?25h");
  f.Cursor.reset();
  EXPECT_EQ(r.Render(f), "\x1b[?25l");
}

TEST_F(RendererTest, DownsamplesToTheProfile) {
  Renderer g(Profile::ANSI16);
  g.SetSize(10, 2);
  g.Render(Alt(""));
  EXPECT_EQ(g.Render(Alt("\x1b[38;2;255;0;0mX")), "\x1b[1;1H\x1b[91mX\x1b[m\x1b[K");
}

TEST_F(RendererTest, RestoreUndoesEverything) {
  Frame f = Alt("x");
  f.ReportFocus = true;
  f.Mouse = MouseMode::AllMotion;
  f.KeyReleases = true;
  f.ProgressBar = {ProgressState::Normal, 1};
  f.Cursor = Cursor{};
  r.Render(f);
  // What a fatal signal's handler writes turns autowrap back on too.
  EXPECT_NE(r.RestoreBytes().find("\x1b[?7h\x1b[?1049l"), std::string::npos);
  EXPECT_EQ(r.Restore(),
            "\x1b[m\x1b[<u\x1b[?1003l\x1b[?1006l\x1b[?1004l\x1b[?2004l\x1b]9;4;0;0\x07\x1b[0 q\x1b[?7h\x1b[?1049l\x1b[?25h");
  // Afterwards the next frame sets everything up again.
  EXPECT_EQ(r.Render(Alt("x")).substr(0, 21), "\x1b[?2004h\x1b[?1049h\x1b[?7l");
}

TEST(Renderer, Inline) {
  Renderer r;
  r.SetSize(10, 5);
  Frame f;
  f.Content = "a\nb";
  EXPECT_EQ(r.Render(f), "\x1b[?2004h\x1b[?25l\ra\r\n\rb");
  f.Content = "A\nb\nc";
  // The cursor was left on b, so the renderer goes up one row for A, down past the unchanged b,
  // and makes a new row for c.
  EXPECT_EQ(r.Render(f), "\x1b[1A\rA\x1b[K\x1b[1B\r\n\rc");
  f.Content = "A";
  EXPECT_EQ(r.Render(f), "\x1b[1A\r\x1b[2K\x1b[1B\r\x1b[2K");
  // The cursor is still two rows below A, the only line left, so it goes up two and then starts a
  // row under it.
  EXPECT_EQ(r.Restore(), "\x1b[m\x1b[?2004l\x1b[2A\r\r\n\x1b[?25h");
}

}  // namespace
}  // namespace qel::tui
