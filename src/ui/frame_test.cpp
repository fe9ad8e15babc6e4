/*
 * These tests check what the full-screen program draws. Each one builds a model over a sample
 * workbook, brings it into a state by keys, typed text or direct field changes, and then reads
 * either the whole frame from View() or one piece of it, such as the formula bar or the status
 * line. The golden tests compare a whole frame with a stored one, while the others pin single
 * rules about widths, narrowing and wording. Most comparisons go through plain(), so they see the
 * text without its styling.
 */
#include <gtest/gtest.h>

#include "locale/locale.h"
#include "sheet/workbook.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

// Splits at newlines and strips each line. A final newline adds no empty line, because getline
// stops there, so size() is the number of drawn lines.
std::vector<std::string> lines(const std::string& content) {
  std::vector<std::string> out;
  std::stringstream ss(content);
  for (std::string l; std::getline(ss, l);) out.push_back(plain(l));
  return out;
}

void goldenFrame(const std::string& name, const tui::Frame& f) {
  golden(name, plainLines(f.Content, 0, 1 << 20, false));
}

TEST(Golden, Standard80x24WithSelection) {
  fixture f(40, 6, 3);
  f.m->gotoText("B3:C5");
  goldenFrame("frame_80x24", f.m->View());
}

TEST(Golden, WideScrolledWithEntry) {
  // At 40 lines the body has 35, so going to row 1500 must scroll the view before the entry
  // starts.
  fixture f(2000, 20, 2, 132, 40);
  f.m->gotoText("H1500");
  f.type("=SUM(A1:A3)");
  goldenFrame("frame_132x40", f.m->View());
}

TEST(Golden, NarrowGoto) {
  fixture f(30, 3, 4, 40, 10);
  f.keys({"ctrl+g"});
  goldenFrame("frame_40x10", f.m->View());
}

TEST(Frame, EveryLineFitsTheScreen) {
  fixture f(30, 3, 1, 60, 12);
  // visibleCols counts at least one column even when it is too wide, so drawing has to cut this
  // one itself.
  f.m->sheet->SetColWidth(1, 200);  // wider than the screen
  f.m->sheet->SetBorders({0, 0}, {2, 5}, sheet::BorderKind::All, sheet::Line::Thin);
  // With left 0 the wide column starts behind column A, with left 1 right after the gutter.
  for (std::int64_t left : {0, 1}) {
    f.m->left = left;
    for (const std::string& l : lines(f.m->View().Content)) EXPECT_LE(tui::Width(l), 60) << l;
  }
}

TEST(Frame, SettingsAndShortTerminal) {
  fixture f(5, 3, 1, 80, 3);
  f.m->filename.clear();
  tui::Frame fr = f.m->View();
  // bodyHeight never goes below 1, so a 3-line terminal still gets 1 body line and the 5 lines
  // around it.
  EXPECT_EQ(lines(fr.Content).size(), 6u);
  EXPECT_EQ(fr.WindowTitle, "qel - untitled");
  EXPECT_TRUE(fr.AltScreen);
  EXPECT_EQ(fr.Mouse, tui::MouseMode::AllMotion);
  EXPECT_FALSE(fr.Cursor);
  f.type("abc");
  fr = f.m->View();
  ASSERT_TRUE(fr.Cursor);
  // The address box and its gap take 12 cells and "abc" takes 3, so the cursor stands at x 15.
  EXPECT_EQ(fr.Cursor->X, 15);
  EXPECT_EQ(fr.Cursor->Y, 1);
  EXPECT_EQ(fr.Cursor->Shape, tui::CursorShape::Bar);
  f.keys({"enter"});
  EXPECT_EQ(f.m->View().WindowTitle, "qel - untitled (modified)");
}

TEST(Frame, AddressBoxIsElevenCells) {
  fixture f;
  std::string bar = plain(f.m->formulaBar());
  EXPECT_EQ(bar.substr(0, 12), " A1         ");
  EXPECT_EQ(bar.substr(12), "Item 1");
  f.m->gotoText("A1:AB100000");
  bar = plain(f.m->formulaBar());
  // The count is in bytes: the ellipsis takes 3 in UTF-8, so these 14 bytes fill the same 12 cells
  // as above.
  EXPECT_EQ(bar.substr(0, 14), " A1:AB1000… ");
}

// A3 holds text, so Count is 3 while Avg divides the sum 3 by the two numbers. As the width
// shrinks, Avg goes first and Sum next; the range and Count stay.
TEST(Frame, StatusTotalsNarrowInOrder) {
  fixture f(3, 1, 1, 120);
  f.wb->Sheet(0)->Set({0, 2}, "text");
  f.wb->Sheet(0)->Set({0, 0}, "1");
  f.wb->Sheet(0)->Set({0, 1}, "2");
  f.m->gotoText("A1:A3");
  std::string status = plain(f.m->statusLayout().first);
  EXPECT_NE(status.find("A1:A3   Sum 3   Avg 1.5   Count 3"), std::string::npos) << status;
  f.m->width = 58;
  status = plain(f.m->statusLayout().first);
  EXPECT_NE(status.find("A1:A3   Sum 3   Count 3"), std::string::npos) << status;
  f.m->width = 48;
  status = plain(f.m->statusLayout().first);
  EXPECT_NE(status.find("book.qel"), std::string::npos) << status;
  EXPECT_NE(status.find("A1:A3   Count 3"), std::string::npos) << status;
}

// Narrowed status lines drop whole pieces, never bytes of their styling: at every width the plain text is what
// the pieces say and no escape sequence is left broken.
TEST(Frame, StatusStateNarrowsByWholePieces) {
  fixture f(3, 1, 1, 80);
  f.m->changed = true;
  // A cell that refers to itself gives the status line a second state piece beside "modified".
  ASSERT_TRUE(f.wb->Sheet(0)->Set({0, 0}, "=A1"));
  f.wb->RecalcAll();
  ASSERT_TRUE(f.wb->Circular());
  for (int w = 20; w <= 80; ++w) {
    f.m->width = w;
    std::string line = f.m->statusLayout().first;
    std::string text = plain(line);
    SCOPED_TRACE(w);
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    // No piece contains a bracket, so one in the plain text could only be left over from a styling
    // sequence cut in two.
    EXPECT_EQ(text.find('['), std::string::npos) << text;
    // The two state pieces go together: "modified" may be missing at a narrow width, but it never
    // stands without its neighbour.
    if (text.find("modified") != std::string::npos) {
      EXPECT_NE(text.find("modified  Circular reference"), std::string::npos) << text;
    }
  }
  f.m->width = 80;
  EXPECT_NE(plain(f.m->statusLayout().first).find("book.qel  modified  Circular reference"), std::string::npos);
}

// Two decimals at most, with trailing zeros dropped; 0.005 moves away from zero under either sign,
// and large values are written out without an exponent.
TEST(Frame, FmtStat) {
  fixture f;
  EXPECT_EQ(f.m->fmtStat(1.0 / 3), "0.33");
  EXPECT_EQ(f.m->fmtStat(0.005), "0.01");
  EXPECT_EQ(f.m->fmtStat(-0.005), "-0.01");
  EXPECT_EQ(f.m->fmtStat(2.5), "2.5");
  EXPECT_EQ(f.m->fmtStat(1e20), "100000000000000000000");
}

TEST(Frame, ErrorOnStatusLine) {
  fixture f;
  f.m->fail("Something broke");
  EXPECT_EQ(plain(f.m->statusLayout().first), "Something broke   press any key");
}

TEST(Frame, TypingShowsInCellWithEllipsis) {
  fixture f;
  f.type("123456789012345");
  // The end of the entry stays in view: the ellipsis takes one cell and the last nine digits fill
  // the other nine.
  EXPECT_EQ(plain(f.m->inCellText(10)), "…789012345");
  EXPECT_EQ(tui::Width(f.m->inCellText(10)), 10);
}

TEST(Frame, ControlCharactersNeverReachTheScreen) {
  fixture f;
  // CHAR(27) is the escape character, so the cell's value begins an OSC 52 sequence, which a
  // terminal would act on rather than show. The raw content is searched, since plain() would hide
  // the difference.
  f.wb->Sheet(0)->Set({0, 0}, "=\"a\"&CHAR(27)&\"]52;x\"");
  std::string content = f.m->View().Content;
  EXPECT_EQ(content.find("\x1b]52"), std::string::npos);
}

// The file's name is shown from its last folder on; a backslash is part of the name.
TEST(Frame, NameShownFromTheLastFolder) {
  struct {
    std::string path, shown;
  } cases[] = {{"a\\b.qel", "a\\b.qel"},
               {"dir/a\\b.qel", "a\\b.qel"},
               {"/tmp/x/book.qel", "book.qel"},
               {"book.qel", "book.qel"}};
  for (const auto& c : cases) {
    fixture f;
    f.m->filename = c.path;
    EXPECT_EQ(f.m->displayName(), c.shown) << c.path;
    EXPECT_EQ(shownName(c.path), c.shown) << c.path;
  }
}

}  // namespace
}  // namespace qel::ui
