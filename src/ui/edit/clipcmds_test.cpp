// The clipboard as a user meets it: the system clipboard's text, copy and paste with references moved, a cut that
// moves once, pasted text split into cells, and the limits.

#include "ui/edit/clipcmds.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sheet/store/limits.h"
#include "sheet/workbook.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

// Each test builds a model through the fixture, drives it with key presses or paste messages, and
// reads back the note, the mode, the selection and the cells' inputs. The command a copy returns
// does nothing until it is called, so osc52 calls it and takes the bytes out of the raw message.
// An empty result from osc52 means that there was no command or that it gave another kind of
// message. Addresses in braces are column first and count from zero, so {2, 1} is C2.
std::string osc52(const tui::Cmd& c) {
  if (!c) return {};
  tui::Msg msg = c();
  if (auto* r = msg.As<tui::RawMsg>()) return r->Bytes;
  return {};
}

// Gives the cell's input, such as "=E5*2", not its computed value, and empty text for a cell that
// isn't there. The address is used without a check, so a1 must parse.
std::string input(sheet::Sheet* s, std::string_view a1) {
  auto c = s->Cell(*formula::ParseAddr(a1));
  return c ? c->Input : std::string();
}

// Shows the bytes of a failing case, since a bare CR or LF would garble the message. The loop
// variable is unsigned so that bytes from 0x80 up print as two digits.
std::string hexOf(std::string_view text) {
  std::string out;
  for (unsigned char c : text) out += fmt::format("{:02x} ", c);
  return out;
}

TEST(ClipText, FormatAndParseRoundTrip) {
  struct tc {
    std::string cell, written;
  } cases[] = {
      {"plain", "plain"},
      {"a\tb", "\"a\tb\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"\"quoted", "\"\"\"quoted\""},
      {"mid\"dle", "mid\"dle"},
  };
  for (const tc& c : cases) {
    // The second cell shows that a closing quote is followed by the tab and that the next cell is
    // read apart from the quoted one.
    std::vector<std::vector<std::string>> rows = {{c.cell, "x"}};
    std::string text = formatTSV(rows);
    EXPECT_EQ(text, c.written + "\tx") << c.cell;
    EXPECT_EQ(parseTSV(text), rows) << c.cell;
  }
  // Rows of different lengths stay as they are; the short one gets no trailing tab.
  EXPECT_EQ(formatTSV({{"a", "b"}, {"c"}}), "a\tb\nc");
  // The last CR ends the row "c" and does not begin an empty third one.
  EXPECT_EQ(parseTSV("a\tb\r\nc\r"), (std::vector<std::vector<std::string>>{{"a", "b"}, {"c"}}));
  // A lone CR (tmux's paste-buffer, many terminals) and CR LF end a row as LF does; a quoted one stays in its cell.
  using rows = std::vector<std::vector<std::string>>;
  struct lineEnd {
    std::string_view text;
    rows want;
  } ends[] = {
      {"r1a\tr1b\rr2a\tr2b", {{"r1a", "r1b"}, {"r2a", "r2b"}}},
      {"r1a\tr1b\r\nr2a\tr2b", {{"r1a", "r1b"}, {"r2a", "r2b"}}},
      {"r1\r\rr3", {{"r1"}, {""}, {"r3"}}},
      {"a\r\nb\nc\rd", {{"a"}, {"b"}, {"c"}, {"d"}}},
      {"\"q\rx\"\ty\rz", {{"q\rx", "y"}, {"z"}}},
  };
  for (const lineEnd& e : ends) EXPECT_EQ(parseTSV(e.text), e.want) << hexOf(e.text);
  // Empty text is still one row with one empty cell, so a caller can look at the first cell
  // without a check.
  EXPECT_EQ(parseTSV(""), (std::vector<std::vector<std::string>>{{""}}));
  EXPECT_EQ(parseTSV("\"a\"b\tc"), (std::vector<std::vector<std::string>>{{"ab", "c"}})) << "text after the quote";
}

TEST(Clipboard, CopyAndPasteMoveRelativeReferences) {
  fixture f(0, 0, 1);
  sheet::Sheet* s = f.m->sheet;
  ASSERT_TRUE(s->Set({1, 1}, "1"));
  ASSERT_TRUE(s->Set({2, 1}, "=B2*2"));
  ASSERT_TRUE(s->Set({1, 2}, "=A1"));
  ASSERT_TRUE(s->Set({2, 2}, "x"));
  f.m->gotoText("B2:C3");
  std::string seq = osc52(f.keys({"ctrl+c"}));
  EXPECT_TRUE(seq.starts_with("\x1b]52;c;")) << "the values go to the system clipboard";
  EXPECT_EQ(plain(f.m->contextLineText()).substr(0, 15), "Copied B2:C3   ");
  f.m->gotoText("E5");
  std::string markedRow = f.m->gridRow(1);
  // Rendering a placeholder and cutting the text off at it leaves just the escape sequence that
  // opens the style, which can then be searched for in a drawn row.
  std::string copiedLook = f.m->th.Copied.Render("@");
  copiedLook.resize(copiedLook.find('@'));
  EXPECT_NE(markedRow.find(copiedLook), std::string::npos) << "the copied cells are marked";
  f.keys({"ctrl+v"});
  EXPECT_EQ(f.m->gridRow(1), markedRow) << "the mark survives the paste's own change";
  // The paste goes from B2 to E5, three columns right and three rows down. C2 therefore lands in
  // F5 and its B2 becomes E5; B3 lands in E6 and its A1 becomes D4.
  EXPECT_EQ(input(s, "F5"), "=E5*2");
  EXPECT_EQ(input(s, "E6"), "=D4");
  EXPECT_EQ(input(s, "F6"), "x");
  EXPECT_EQ(f.m->note, "Pasted 4 cells at E5:F6");
  EXPECT_EQ(f.m->selection(), (Rect{{4, 4}, {5, 5}}));
  // The first paste left E5:F6 selected, which has the size of the copy, so the second one lands
  // on the same cells.
  f.keys({"ctrl+v"});
  EXPECT_EQ(f.m->note, "Pasted 4 cells at E5:F6") << "a copy stays pasteable";

  f.m->gotoText("H1");
  f.keys({"ctrl+shift+v"});
  // I1 takes the place of C2, whose =B2*2 came to 2 with 1 in B2; the result is written instead of
  // the formula.
  EXPECT_EQ(input(s, "I1"), "2") << "values only";
  EXPECT_EQ(f.m->note, "Pasted values into 4 cells at H1:I2");
  f.m->gotoText("A9");
  f.keys({"esc"});
  EXPECT_EQ(f.m->gridRow(1).find(copiedLook), std::string::npos) << "Esc clears the mark";
}

TEST(Clipboard, ACutMovesOnce) {
  fixture f(0, 0, 1);
  sheet::Sheet* s = f.m->sheet;
  ASSERT_TRUE(s->Set({0, 0}, "7"));
  ASSERT_TRUE(s->Set({1, 0}, "=A1+1"));
  f.keys({"ctrl+x"});
  EXPECT_EQ(plain(f.m->contextLineText()).substr(0, 9), "Cut A1   ");
  f.m->gotoText("D4");
  f.keys({"ctrl+v"});
  EXPECT_EQ(f.m->note, "Moved A1 to D4");
  EXPECT_EQ(input(s, "D4"), "7");
  EXPECT_EQ(input(s, "B1"), "=D4+1") << "references follow the moved cell";
  // The move used up the cut, so a second paste finds nothing.
  f.keys({"ctrl+v"});
  EXPECT_EQ(f.m->note, "Nothing to paste: copy with Ctrl+C first");

  f.keys({"ctrl+x", "esc", "ctrl+v"});
  EXPECT_EQ(f.m->note, "Nothing to paste: copy with Ctrl+C first") << "Esc drops a cut";
}

TEST(Clipboard, AnEditDropsTheMarkAndACut) {
  fixture f(3, 2, 1);
  f.keys({"ctrl+c"});
  EXPECT_TRUE(f.m->copied.marked);
  // An edit that is not a paste takes the mark away in both halves of this test, but only a cut
  // loses its contents as well.
  f.type("5");
  f.keys({"enter"});
  EXPECT_FALSE(f.m->copied.marked);
  EXPECT_TRUE(f.m->copied.clip) << "a copy stays";
  f.keys({"ctrl+x"});
  f.type("6");
  f.keys({"enter"});
  EXPECT_FALSE(f.m->copied.clip) << "a cut goes";
}

TEST(Clipboard, TooLargeForTheSystemClipboard) {
  fixture f(3, 3, 1);
  // Nine cells against a limit of four: the text for the terminal is left out while the copy
  // inside the program is still made.
  sheet::SetMaxCells(4);
  f.m->gotoText("A1:C3");
  tui::Cmd c = f.keys({"ctrl+c"});
  // Reset before the paste, so that the low limit applies to the copy alone.
  sheet::SetMaxCells(0);
  EXPECT_TRUE(osc52(c).empty());
  EXPECT_EQ(f.m->note, "Copied; too many cells for the system clipboard, but Ctrl+V pastes them here");
  f.m->gotoText("E1");
  f.keys({"ctrl+v"});
  EXPECT_EQ(f.m->note, "Pasted 9 cells at E1:G3");
}

TEST(PastedText, BecomesCells) {
  fixture f(0, 0, 1);
  sheet::Sheet* s = f.m->sheet;
  ASSERT_TRUE(s->Set({2, 1}, "old"));
  // Two rows, the wider of three cells, make a rectangle of six. C2 has no text of its own but
  // belongs to it, so "old" is cleared.
  f.m->Update(tui::Msg(tui::PasteMsg{"a\tb\tc\r\n1\t=SUM(\r\n"}));
  EXPECT_EQ(f.m->note, "Pasted 6 cells at A1:C2") << "no empty last row";
  EXPECT_EQ(input(s, "C1"), "c");
  EXPECT_EQ(input(s, "B2"), "'=SUM(") << "a broken formula lands as text";
  EXPECT_EQ(input(s, "C2"), "") << "the short row clears the rest";
  EXPECT_EQ(input(s, "A2"), "1");
  f.keys({"ctrl+z"});
  EXPECT_EQ(input(s, "C2"), "old") << "one undo step";

  f.m->gotoText("E1");
  f.m->Update(tui::Msg(tui::PasteMsg{"r1a\tr1b\rr2a\tr2b"}));
  EXPECT_EQ(f.m->note, "Pasted 4 cells at E1:F2") << "rows ended by CR alone";
  EXPECT_EQ(input(s, "F1"), "r1b");
  EXPECT_EQ(input(s, "E2"), "r2a");
  f.m->gotoText("H1");
  f.m->Update(tui::Msg(tui::PasteMsg{"one\rtwo\r"}));
  EXPECT_EQ(f.m->note, "Pasted 2 cells at H1:H2") << "a column of lines ended by CR is a table";

  EXPECT_EQ(pasteTextRange({3, 3}, "x\ty\nz"), (Rect{{3, 3}, {4, 4}}));
  EXPECT_EQ(pasteTextRange({3, 3}, "word"), (Rect{{3, 3}, {3, 3}}));
  // Two cells from the last column are clamped to one. The real paste at XFD1 below is refused
  // instead.
  EXPECT_EQ(pasteTextRange({formula::MaxCols - 1, 0}, "x\ty"), (Rect{{formula::MaxCols - 1, 0}, {formula::MaxCols - 1, 0}}));

  f.m->gotoText("A9");
  // Without a tab or line break the text goes into the entry line, with the spaces around it
  // removed. Text of spaces alone leaves nothing to type, so no entry begins.
  f.m->Update(tui::Msg(tui::PasteMsg{"  hello "}));
  EXPECT_EQ(f.m->mode_, ModeEnter) << "a single word is typed";
  EXPECT_EQ(f.m->entry.line.Text(), "hello");
  f.keys({"esc"});
  f.m->Update(tui::Msg(tui::PasteMsg{"   "}));
  EXPECT_EQ(f.m->mode_, ModeReady);

  f.m->gotoText({"XFD1"});
  f.m->Update(tui::Msg(tui::PasteMsg{"1\t2"}));
  EXPECT_EQ(f.m->mode_, ModeError);
  EXPECT_EQ(f.m->errMsg, "The paste doesn't fit: it would go past the edge of the sheet");
}

TEST(PastedText, IgnoredWhilePointing) {
  fixture f(0, 0, 1);
  f.type("=");
  // An arrow key after "=" starts pointing. The paste must then neither end that mode nor write to
  // A1.
  f.keys({"up"});
  ASSERT_EQ(f.m->mode_, ModePoint);
  f.m->Update(tui::Msg(tui::PasteMsg{"a\tb"}));
  EXPECT_EQ(f.m->mode_, ModePoint);
  EXPECT_FALSE(f.m->sheet->Filled({0, 0}));
}

}  // namespace
}  // namespace qel::ui
