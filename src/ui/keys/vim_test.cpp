// Vim keys typed into the real model over a sample workbook: counts and motions, the NORMAL and VISUAL bindings,
// registers, marks, repeat, the context line, the help rows and the preference kept in the configuration file.

#include "ui/keys/vim.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file.h"
#include "sheet/edit/clip.h"
#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/keys/helpcmds.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

// Addresses are zero-based with the column first, so the bottom row's index is one less than the
// row count, and {0, lastRow} is the lowest cell of column A.
constexpr std::int64_t lastRow = formula::MaxRows - 1;
constexpr std::int64_t lastCol = formula::MaxCols - 1;

// Vim keys are switched on by setting the preference, not by running the command, so no
// configuration is written. The history is cleared after the sample is built, so an undo in a test
// reaches only what that test did.
struct vimFixture : fixture {
  explicit vimFixture(std::int64_t rows = 40, int sheets = 2) : fixture(rows, 5, sheets) {
    m->prefs.vim = true;
    wb->ClearHistory();
  }
  // Follows the model's current sheet, so after showSheet or gt the helpers below read the new
  // sheet.
  sheet::Sheet& s() { return *m->sheet; }
  // Types keys: each character is a key, "<name>" a named key ("<esc>", "<enter>", "<ctrl+d>").
  tui::Cmd vim(std::string_view seq) {
    // Only the command of the last key is returned; those of earlier keys are dropped, and none is
    // run here. A test that needs one, such as "+p, has to end its sequence with that key.
    tui::Cmd last;
    for (std::size_t i = 0; i < seq.size(); ++i) {
      std::string name(1, seq[i]);
      // A "<" opens a named key only when something other than another "<" follows; a "<" at the
      // end or before a second one is typed as itself. A named key needs its closing ">". In
      // "3<down>" the 3 goes first, then end is 6 and the name is "down".
      if (seq[i] == '<' && seq.size() > i + 1 && seq[i + 1] != '<') {
        std::size_t end = seq.find('>', i);
        name = std::string(seq.substr(i + 1, end - i - 1));
        // Leaves i on the ">", and the loop's own step moves past it.
        i = end;
      }
      last = m->Update(tui::Msg(keyPress(name))).cmd;
    }
    return last;
  }
  // Reads the text as displayed, so a formula cell gives its result. The address has to parse,
  // since the result is dereferenced directly.
  std::string at(std::string_view a1) { return s().ShownText(*formula::ParseAddr(a1)); }
  // Places the cursor without any key, so no jump origin is recorded and marks, registers and the
  // last change stay. The mark tests rely on this: only jumps made by keys may change what ``
  // returns to.
  void go(std::string_view a1) {
    m->cur = *formula::ParseAddr(a1);
    m->clearSelection();
  }
  // Joins n cells of column A, from zero-based row `from`, with commas. The sample holds "Item n"
  // in row n, so the result shows at once which rows were moved, added or cut; a cleared row
  // leaves an empty place, as in "Item 1,,,Item 4".
  std::string colA(std::int64_t from, std::int64_t n) {
    std::string out;
    for (std::int64_t r = from; r < from + n; ++r) out += (r > from ? "," : "") + s().ShownText({0, r});
    return out;
  }
};

// ---- Counts and motions ----

struct motionCase {
  std::string name, from, keys, to;
};

// With rows 1 to 19 on screen, 3L is 19 - 2 = row 17 and M is the middle, row 10. Half a screen is
// 9 rows, so ctrl+d from A1 reaches A10 and a count of 2 reaches A19. The capped count moves 9999
// rows down from row 1, hence A10000.
TEST(VimMotions, KeysMoveTheCursor) {
  // 80x24: 19 body rows, rows 1 to 19 on screen; the sample fills A1:E40.
  const std::vector<motionCase> cases = {
      {"a count repeats j", "A1", "10j", "A11"},
      {"0 goes to column A", "C5", "0", "A5"},
      {"a second 0 too: no count was started", "C5", "00", "A5"},
      {"0 after a count digit is part of the count", "A1", "10l", "K1"},
      {"the count never passes 9999", "A1", "12345j", "A10000"},
      {"$ is the last filled cell of the row, once whatever the count", "A3", "5$", "E3"},
      {"l stops at the last column", "XFC1", "3l", "XFD1"},
      {"h stops at column A", "B2", "5h", "A2"},
      {"w and b jump to the data's edge", "A2", "w", "E2"},
      {"gg keeps the column", "C30", "gg", "C1"},
      {"5gg is row 5", "C30", "5gg", "C5"},
      {"G is the last row of data", "C3", "G", "C40"},
      {"5G is row 5", "C30", "5G", "C5"},
      {"3H is the third row on screen", "B10", "3H", "B3"},
      {"3L the third from the bottom", "B1", "3L", "B17"},
      {"M the middle row", "B1", "M", "B10"},
      {"a count past the screen stops at the last row on it", "B1", "99H", "B19"},
      {"ctrl+d half a screen", "A1", "<ctrl+d>", "A10"},
      {"2 ctrl+d twice that", "A1", "2<ctrl+d>", "A19"},
      {"arrow keys are motions too", "B2", "3<down>", "B5"},
  };
  for (const motionCase& c : cases) {
    // Each case gets its own model, so no scroll position, count or jump of one case can affect
    // the next.
    vimFixture f;
    f.go(c.from);
    f.vim(c.keys);
    EXPECT_EQ(f.m->cur.String(), c.to) << c.name;
    EXPECT_EQ(f.m->mode_, ModeReady) << c.name;
    // A motion has to use up its count; one left over would multiply the next command.
    EXPECT_EQ(vimOf(f.m->vim).pending(), "") << c.name;
  }
}

TEST(VimMotions, CountsAndPendingKeysShowOnTheContextLine) {
  vimFixture f;
  // The fifth digit would make 12345, and the count is held at 9999 instead of dropping the digit
  // or starting again.
  f.vim("12345");
  EXPECT_EQ(vimOf(f.m->vim).pending(), "9999");
  f.vim("<esc>\"a3d");
  // Register, count and keys are shown in the order they were typed, and all three wait together
  // until the sequence is complete.
  EXPECT_EQ(vimOf(f.m->vim).pending(), "\"a3d");
  EXPECT_EQ(plain(f.m->contextLineText()).substr(0, 4), "\"a3d");
  f.vim("<esc>g");
  // The list is flat: a key, then its description, for each way "g" can go on.
  EXPECT_EQ(vimNext(*f.m), (std::vector<std::string>{"T", "previous sheet", "g", "first row", "t", "next sheet"}));
  std::string line = plain(f.m->contextLineText());
  EXPECT_NE(line.find("first row"), std::string::npos) << line;
  EXPECT_NE(line.find("cancel"), std::string::npos) << line;
  f.vim("<esc>");
  EXPECT_EQ(vimLine(*f.m), "") << "nothing pending, no visual selection";
}

TEST(VimMotions, AMotionOntoAHiddenRowLandsOnTheNearestShownRow) {
  vimFixture f;
  f.s().CreateFilter({{0, 0}, {4, 39}});
  // The values listed here are the ones filtered out: rows 5 and 6 become hidden, as the assertion
  // on zero-based row 4 confirms. 5G therefore settles on row 4, and j from there goes to row 7.
  f.s().FilterColumn(0, {"Item 5", "Item 6"}, sheet::CondNone, "");
  ASSERT_TRUE(f.s().RowHidden(4));
  f.go("B1");
  f.vim("5G");
  EXPECT_EQ(f.m->cur.String(), "B4") << "the nearest shown row above";
  f.vim("j");
  EXPECT_EQ(f.m->cur.String(), "B7") << "j steps over the hidden rows";
}

TEST(VimMotions, KeysWithoutAVimMeaning) {
  vimFixture f;
  f.go("B2");
  std::string before = f.at("B2");
  // The z is swallowed together with the pending d. It isn't tried again as a command of its own.
  f.vim("dz");
  EXPECT_EQ(vimOf(f.m->vim).pending(), "") << "d then z drops the pending d";
  f.vim("z");
  f.vim("<space>");
  EXPECT_EQ(f.m->mode_, ModeReady) << "a printable key without a vim meaning types nothing";
  EXPECT_EQ(f.at("B2"), before);
  // Asks the vim layer directly instead of going through Update, so the file isn't really saved. A
  // false second value means the layer left the key to the ordinary key map.
  EXPECT_FALSE(vimKeyPress(*f.m, keyPress("ctrl+s")).second) << "ctrl+s goes on to the key map and saves";
  EXPECT_FALSE(vimKeyPress(*f.m, keyPress("enter")).second);
  f.vim("<enter>");
  EXPECT_EQ(f.m->mode_, ModeEdit) << "Enter edits through the ordinary key map";
  // The Esc leaves the entry opened just before; after that Enter meets a pending d, and it must
  // not also reach the key map and open the entry again.
  f.vim("<esc>d<enter>");
  EXPECT_EQ(f.m->mode_, ModeReady) << "a key after a pending d ends the sequence and nothing else";
}

TEST(VimMotions, EscapeClearsThePendingCountThenVisualThenTheSelection) {
  vimFixture f;
  f.go("B2");
  // Leaves three things for Esc to take away one at a time: a pending count of 3, visual mode, and
  // the selection. The cursor is the fixed end at B2 while ext, the moving end, is at B4.
  f.vim("vjj3");
  EXPECT_EQ(f.m->indicator(), "VISUAL");
  f.vim("<esc>");
  EXPECT_EQ(vimOf(f.m->vim).pending(), "");
  EXPECT_TRUE(vimVisualOn(f.m->vim, *f.m)) << "the first Esc clears only the count";
  EXPECT_EQ(f.m->ext.String(), "B4");
  f.vim("<esc>");
  EXPECT_FALSE(vimVisualOn(f.m->vim, *f.m));
  EXPECT_FALSE(f.m->selecting);
  EXPECT_EQ(f.m->cur.String(), "B2") << "the cursor stays where it was";
  EXPECT_EQ(f.m->indicator(), "NORMAL");
  // Sets the copy mark by hand, so the next Esc, with nothing left in the vim state to clear, has
  // something visible to undo.
  f.m->copied.marked = true;
  f.vim("<esc>");
  EXPECT_FALSE(f.m->copied.marked) << "the third Esc runs select.none";
}

// ---- Bindings and operators ----

TEST(VimBindings, XClearsCountCellsWithACopyAndStopsAtTheSheetsEdge) {
  vimFixture f;
  // Fills the last three columns. XFB lies left of the cursor and shows that the clear reaches
  // only to the right.
  for (auto [a1, v] : {std::pair{"XFB1", "1"}, {"XFC1", "2"}, {"XFD1", "3"}}) ASSERT_TRUE(f.s().Set(*formula::ParseAddr(a1), v));
  f.go("XFC1");
  // Three cells from XFC would need one column past XFD, so the count is cut down to the two cells
  // that exist.
  f.vim("3x");
  EXPECT_EQ(f.at("XFB1"), "1");
  EXPECT_EQ(f.at("XFC1"), "");
  EXPECT_EQ(f.at("XFD1"), "");
  ASSERT_TRUE(f.m->copied.clip);
  EXPECT_EQ(f.m->copied.clip->Size().first, 2) << "the copy holds XFC and XFD";
  EXPECT_FALSE(f.m->selecting) << "the selection collapses";
  f.go("B2");
  f.vim("x");
  EXPECT_EQ(f.at("B2"), "");
  EXPECT_FALSE(f.m->selecting);
  EXPECT_EQ(f.m->cur.String(), "B2");
}

TEST(VimBindings, RowOperatorsAndTheirCounts) {
  vimFixture f;
  f.go("B3");
  // The copy goes in as a new row 4, and the old row 4 moves down to row 5.
  f.vim("yyp");
  EXPECT_EQ(f.colA(0, 5), "Item 1,Item 2,Item 3,Item 3,Item 4") << "yy then p: the row below as a new row";
  f.go("A1");
  // Three copies go in below row 1, which gives four rows of "Item 1"; 2dd then takes two of them
  // and leaves two.
  f.vim("yy3p");
  EXPECT_EQ(f.colA(0, 5), "Item 1,Item 1,Item 1,Item 1,Item 2") << "the count reaches the row paste";
  f.go("A1");
  f.vim("2dd");
  EXPECT_EQ(f.m->note, "Deleted 2 rows; p pastes them back");
  EXPECT_EQ(f.colA(0, 2), "Item 1,Item 1");
  f.go("C5");
  // A copy made by the ordinary key map replaces the cut rows on the clipboard. What p does
  // depends on the kind of copy it finds, not on the last vim operator.
  f.vim("<ctrl+c>");
  f.go("D9");
  std::string rows = f.colA(0, 12);
  f.vim("p");
  EXPECT_EQ(f.at("D9"), f.at("C5")) << "after a cell copy p pastes the cells at the cursor";
  EXPECT_EQ(f.colA(0, 12), rows) << "no row was inserted";
}

TEST(VimBindings, TwoDdOnTheLastRowCutsThatRowOnly) {
  vimFixture f;
  // Gives the bottom row content, so there is something to cut. The count of 2 is trimmed to the
  // one row that exists, rather than reaching up to another row or failing.
  ASSERT_TRUE(f.s().Set({0, lastRow}, "last"));
  f.m->cur = {0, lastRow};
  f.vim("2dd");
  EXPECT_EQ(f.m->note, "Deleted 1 row; p pastes them back");
  EXPECT_EQ(f.at("A40"), "Item 40");
}

TEST(VimBindings, CcClearsTheRowsInPlaceAndStartsTyping) {
  vimFixture f;
  f.go("B2");
  // Clears rows 2 and 3 across their full width and opens an entry at the cursor's cell, so the
  // text lands in B2, not in column A. C3 shows that the second row was cleared too.
  f.vim("2cc");
  EXPECT_EQ(f.m->mode_, ModeEnter);
  f.vim("hi<enter>");
  EXPECT_EQ(f.colA(0, 4), "Item 1,,,Item 4") << "the rows keep their place";
  EXPECT_EQ(f.at("B2"), "hi");
  EXPECT_EQ(f.at("C3"), "");
}

TEST(VimBindings, CountsRepeatUndoAndSheetSteps) {
  // Four sheets leave a visible one on both sides of the hidden sheet.
  vimFixture f(40, 4);
  for (const char* a1 : {"A1", "A2", "A3"}) {
    f.go(a1);
    f.vim("x");
  }
  f.vim("3u");
  EXPECT_EQ(f.colA(0, 3), "Item 1,Item 2,Item 3");
  ASSERT_TRUE(f.wb->HideSheet(f.wb->Sheet(2)));
  // From sheet 0 the steps go to 1 and then to 3, passing over hidden sheet 2. The remaining steps
  // have nowhere to go and are dropped without an error; only a gt that can't move at all gives
  // the note.
  f.vim("5gt");
  EXPECT_EQ(f.m->sheet, f.wb->Sheet(3)) << "hidden sheets are skipped and the last visible sheet stops it";
  f.vim("gt");
  EXPECT_EQ(f.m->note, "Next sheet isn't available now");
  f.vim("gT");
  EXPECT_EQ(f.m->sheet, f.wb->Sheet(1));
}

TEST(VimBindings, VisualCellsAndRows) {
  vimFixture f;
  f.go("B2");
  // The selection is B2:B4, so the copy is one column by three rows. B5 and C3 guard the cells
  // just below and beside it.
  f.vim("vjjd");
  EXPECT_EQ(f.at("B2") + f.at("B3") + f.at("B4"), "");
  EXPECT_EQ(f.at("B5"), "10");
  EXPECT_EQ(f.at("C3"), "9") << "one column only";
  ASSERT_TRUE(f.m->copied.clip);
  EXPECT_EQ(f.m->copied.clip->Size(), (std::pair<std::int64_t, std::int64_t>{1, 3}));
  EXPECT_FALSE(vimVisualOn(f.m->vim, *f.m));

  f.go("A5");
  f.vim("Vjd");
  // Rows 5 and 6 go, so rows 4 to 6 now read Item 4, Item 7, Item 8.
  EXPECT_EQ(f.colA(3, 3), "Item 4,Item 7,Item 8") << "two whole rows cut";

  f.go("A1");
  // The l changes nothing visible while whole rows are selected, but it does move the free end to
  // column B. That is why the switch to cells below gives A1:B2 and not A1:A2.
  f.vim("Vjl");
  EXPECT_EQ(f.m->whole, WholeRows);
  EXPECT_NE(plain(vimLine(*f.m)).find("delete rows"), std::string::npos) << plain(vimLine(*f.m));
  // In a row selection v changes the kind and keeps both ends. Only a v in a cell selection ends
  // visual mode.
  f.vim("v");
  EXPECT_TRUE(vimVisualOn(f.m->vim, *f.m));
  EXPECT_EQ(f.m->whole, WholeNone);
  EXPECT_EQ(f.m->selection().String(), "A1:B2") << "the same ends as a cell selection";
  f.vim("o");
  EXPECT_EQ(f.m->cur.String(), "B2");
  f.vim("v");
  EXPECT_FALSE(vimVisualOn(f.m->vim, *f.m)) << "v again ends visual mode";
  EXPECT_FALSE(f.m->selecting);
}

TEST(VimBindings, TheViewFollowsTheMovingEndOfAVisualRowSelection) {
  vimFixture f;
  f.go("A1");
  // Row 31 can't share a 19-row screen with row 1, so the view has to follow the moving end even
  // though the cursor stays on A1.
  f.vim("V30j");
  EXPECT_EQ(f.m->cur.String(), "A1");
  EXPECT_TRUE(f.m->rowY(30)) << "row 31 is on screen";
  EXPECT_FALSE(f.m->rowY(0)) << "the view left row 1";
}

TEST(VimBindings, VisualYankAndPut) {
  vimFixture f;
  f.go("B1");
  f.vim("vly");
  EXPECT_FALSE(vimVisualOn(f.m->vim, *f.m));
  f.go("D10");
  // The copy is one row by two columns and the selection D10:E11 is two by two, so the same row is
  // pasted twice.
  f.vim("vjlp");
  EXPECT_EQ(f.at("D10") + "," + f.at("E10"), f.at("B1") + "," + f.at("C1"));
  EXPECT_EQ(f.at("D11") + "," + f.at("E11"), f.at("B1") + "," + f.at("C1")) << "the copy fills the selection";
  EXPECT_FALSE(vimVisualOn(f.m->vim, *f.m));
}

TEST(VimBindings, IAndEqualStartEntries) {
  vimFixture f;
  f.go("A1");
  f.vim("i");
  EXPECT_EQ(f.m->mode_, ModeEdit);
  // i puts the caret before the existing text, so the ">" typed next ends up in front of "Item 1".
  EXPECT_EQ(f.m->entry.line.Pos, 0);
  f.vim(">");
  f.vim("<enter>");
  EXPECT_EQ(f.at("A1"), ">Item 1");
  f.go("B5");
  f.vim("=1+2<enter>");
  EXPECT_EQ(f.at("B5"), "3");
}

// ---- Registers ----

TEST(VimRegisters, NamedRegisterAndTheClipboard) {
  vimFixture f;
  f.go("A3");
  f.vim("\"ayy");
  f.go("A8");
  f.vim("yy");
  f.go("A10");
  f.vim("\"ap");
  // The put leaves the cursor on the new row 11, so the plain p below adds its row at 12. Naming a
  // register for the first put doesn't change what the clipboard holds.
  EXPECT_EQ(f.colA(9, 2), "Item 10,Item 3") << "register a puts row 3 below row 10";
  f.vim("p");
  EXPECT_EQ(f.colA(10, 2), "Item 3,Item 8") << "a plain p puts row 8, still on the clipboard";
}

TEST(VimRegisters, CutsGoThroughTheNumberedRegisters) {
  vimFixture f;
  f.go("A1");
  // Three separate dd, each pushing the earlier cuts one register up: Item 3 ends in 1, Item 2 in
  // 2 and Item 1 in 3.
  f.vim("dddddd");
  EXPECT_EQ(f.colA(0, 1), "Item 4");
  f.go("B1");
  // Cuts a single cell holding 8. It goes to "-" and must not shift the numbered registers, or "1P
  // would not give Item 3 below.
  f.vim("x");
  f.go("A5");
  f.vim("\"1P");
  EXPECT_EQ(f.colA(4, 1), "Item 3") << "the newest cut is in 1";
  f.vim("\"3P");
  EXPECT_EQ(f.colA(4, 1), "Item 1") << "the oldest in 3";
  f.vim("\"2P");
  EXPECT_EQ(f.colA(4, 1), "Item 2");
  f.go("E20");
  f.vim("\"-p");
  EXPECT_EQ(f.at("E20"), "8") << "the cut of cells is in -";
  // Three rows were cut and three put back above, so Item 20 is in row 20 again. One inserted row
  // would break the match.
  EXPECT_EQ(f.colA(19, 2), "Item 20,Item 21") << "a cell put inserts no row";
}

TEST(VimRegisters, EmptyAndUnknownRegisters) {
  vimFixture f;
  f.go("A2");
  f.vim("\"5p");
  EXPECT_EQ(f.m->note, "Register \"5\" is empty");
  EXPECT_EQ(f.colA(0, 3), "Item 1,Item 2,Item 3");
  // The bad register name ends the whole command, count included, so the 3 can't carry over to the
  // next key.
  f.vim("3\"!");
  EXPECT_EQ(f.m->note, "No register \"!\": a-z, 0-9, -, \" and +");
  EXPECT_EQ(vimOf(f.m->vim).pending(), "") << "the count typed before is forgotten";
}

TEST(VimRegisters, APutThatAsksFirstPastesTheRegisterOnceAnswered) {
  vimFixture f;
  f.go("B1");
  // Puts different cells in register a and on the clipboard, so the pasted value tells which one
  // was used.
  f.vim("v\"ay");
  f.go("C5");
  f.vim("<ctrl+c>");
  f.s().Protect(*formula::ParseRange("D9:D9"), false, "Totals");
  f.go("D9");
  f.vim("\"ap");
  ASSERT_EQ(f.m->mode_, ModeMenu) << "the protection question";
  // The paste runs only after the answer, so the register chosen before the question has to be
  // remembered until then.
  f.vim("<enter>");
  EXPECT_EQ(f.at("D9"), f.at("B1")) << "register a, not the clipboard's C5";
}

TEST(VimRegisters, ThePlusRegisterPastesTheSystemClipboard) {
  vimFixture f;
  f.go("C4");
  // The p only asks for the clipboard. The test checks that a command came back and then delivers
  // the answer itself as a message.
  tui::Cmd cmd = f.vim("\"+p");
  ASSERT_TRUE(cmd) << "the system clipboard is read";
  f.m->Update(tui::Msg(tui::ClipboardMsg{"42"}));
  EXPECT_EQ(f.at("C4"), "42");
  EXPECT_EQ(f.m->mode_, ModeReady) << "a single value is entered at once";
  // The first answer ended the wait, so a later one is ignored and can't overwrite a cell out of
  // the blue.
  f.m->Update(tui::Msg(tui::ClipboardMsg{"43"}));
  EXPECT_EQ(f.at("C4"), "42") << "an answer nobody waits for pastes nothing";
}

// ---- Marks ----

TEST(VimMarks, SetJumpAndGoBack) {
  vimFixture f;
  f.vim("''");
  EXPECT_EQ(f.m->note, "No jump to go back from yet");
  f.go("C7");
  f.vim("ma");
  EXPECT_EQ(f.m->note, "Mark a at C7; `a comes back");
  f.go("E30");
  f.vim("`a");
  EXPECT_EQ(f.m->cur.String(), "C7");
  f.go("E30");
  // The backtick returns to the exact cell, the apostrophe to column A of its row. Going back is a
  // jump too and records its own origin: '' goes from A7 to A30, so `` then returns to A7.
  f.vim("'a");
  EXPECT_EQ(f.m->cur.String(), "A7");
  f.vim("''");
  EXPECT_EQ(f.m->cur.String(), "A30") << "two apostrophes go back to the row the jump left from";
  f.vim("``");
  EXPECT_EQ(f.m->cur.String(), "A7") << "and back and forth";
  f.vim("mA");
  EXPECT_EQ(f.m->note, "Marks are a to z, not A");
  f.vim("'b");
  EXPECT_EQ(f.m->note, "Mark b isn't set: mb sets it");
}

TEST(VimMarks, JumpsRecordTheirOriginOutsideVisualMode) {
  vimFixture f;
  f.go("C7");
  f.vim("gg");
  f.vim("``");
  EXPECT_EQ(f.m->cur.String(), "C7");
  f.go("D9");
  // gg left from C7 and `` left from C1, so C1 is the origin now. Had the visual gg recorded one,
  // this last `` would stay at D9.
  f.vim("vgg<esc><esc>``");
  EXPECT_EQ(f.m->cur.String(), "C1") << "the visual gg recorded no origin: back is still where `` left from";
}

TEST(VimMarks, AMarkOnADeletedSheetWorksAgainAfterUndo) {
  vimFixture f(10, 3);
  sheet::Sheet* second = f.wb->Sheet(1);
  f.m->showSheet(second);
  f.go("B2");
  f.vim("ma");
  f.m->showSheet(f.wb->Sheet(0));
  // A selection lies on one sheet, so in visual mode a mark on another sheet gives a note and no
  // jump.
  f.vim("vj`a");
  EXPECT_EQ(f.m->note, "Mark a is on " + second->Name());
  f.vim("<esc>");
  ASSERT_TRUE(f.wb->DeleteSheet(second));
  f.vim("`a");
  EXPECT_EQ(f.m->note, "Mark a was on a deleted sheet");
  // Undo is called on another sheet and still brings the deleted one back as the same object. The
  // mark compares sheet pointers, so it works again without being set anew.
  ASSERT_TRUE(f.wb->Sheet(0)->Undo());
  f.vim("`a");
  EXPECT_EQ(f.m->sheet, second);
  EXPECT_EQ(f.m->cur.String(), "B2");
}

// ---- Repeat ----

TEST(VimRepeat, DotReplaysTheLastChange) {
  vimFixture f;
  f.vim(".");
  EXPECT_EQ(f.m->note, "No change to repeat yet");
  f.go("A1");
  // The recorded change is x with a count of 3. At A5 it clears A5:C5 and leaves D5; 5. at A9
  // reaches E9 for that one run only, as the repeat at A12 shows by clearing three cells and
  // leaving D12.
  f.vim("3x");
  f.go("A5");
  f.vim(".");
  EXPECT_EQ(f.at("A5") + f.at("B5") + f.at("C5"), "");
  EXPECT_EQ(f.at("D5"), "20");
  f.go("A9");
  f.vim("5.");
  EXPECT_EQ(f.at("E9"), "") << "a count before . replaces the change's own";
  f.go("A12");
  f.vim(".");
  EXPECT_EQ(f.at("D12"), "48") << "the change keeps its own count of 3";
}

TEST(VimRepeat, DotReplaysAnEntryTypedAfterTheChange) {
  vimFixture f;
  f.go("B2");
  // The change isn't finished by s: it takes in the typed text and the Enter that commits it, so
  // the repeat fills in the cell without further typing.
  f.vim("shi<enter>");
  EXPECT_EQ(f.at("B2"), "hi");
  f.go("C7");
  f.vim(".");
  EXPECT_EQ(f.at("C7"), "hi");
  f.go("D1");
  f.vim(".");
  EXPECT_EQ(f.at("D1"), "hi") << "repeating keeps repeating the same change";
}

TEST(VimRepeat, ARepeatThatAsksFirstLeavesTheAnswerToTheUser) {
  vimFixture f;
  f.go("B2");
  f.vim("shi<enter>");
  f.s().Protect(*formula::ParseRange("C7:C7"), false, "Totals");
  f.go("C7");
  std::string before = f.at("C7");
  // Replay has to stop once the question opens. The recorded keys end with Enter, which would
  // otherwise accept the question on the user's behalf.
  f.vim(".");
  ASSERT_EQ(f.m->mode_, ModeMenu) << "the protection question";
  f.vim("<esc>");
  EXPECT_EQ(f.at("C7"), before) << "the replayed Enter did not answer Edit anyway";
  EXPECT_EQ(f.m->mode_, ModeReady);
}

TEST(VimRepeat, SwitchingVimKeysOffAndOnForgetsEverything) {
  vimFixture f;
  f.go("A1");
  // Fills all three memories at once: a change by x, mark a, and register a. The checks after the
  // switch look at each of them.
  f.vim("xma\"ayy");
  f.m->runCommand("settings.vim");
  EXPECT_FALSE(f.m->prefs.vim);
  EXPECT_EQ(f.m->note, "Vim keys off: typing replaces the cell");
  f.m->runCommand("settings.vim");
  EXPECT_EQ(f.m->note, "Vim keys on: i or Enter edits, : runs a command, F1 lists the keys");
  f.vim(".");
  EXPECT_EQ(f.m->note, "No change to repeat yet");
  f.vim("'a");
  EXPECT_EQ(f.m->note, "Mark a isn't set: ma sets it");
  f.vim("\"ap");
  EXPECT_EQ(f.m->note, "Register \"a\" is empty");
}

// ---- Help and the preference ----

TEST(VimHelp, NormalAndVisualRowsLeadTheKeyHelp) {
  std::vector<helpRow> rows = helpRows(true);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().heading, "Vim keys: NORMAL");
  // Returns a pointer into rows, good only while rows is unchanged, and the first row with exactly
  // this action text. As the vim rows lead, an action that the ordinary keys list too is found in
  // its vim form.
  auto find = [&](std::string_view action) -> const helpRow* {
    for (const helpRow& r : rows)
      if (r.action == action) return &r;
    return nullptr;
  };
  const helpRow* change = find("Clear the row and start typing");
  ASSERT_TRUE(change);
  // Bindings with the same action share one row that lists their keys.
  EXPECT_EQ(change->keys, (std::vector<std::string>{"cc", "S"}));
  const helpRow* del = find("Delete the selection, keeping a copy");
  ASSERT_TRUE(del);
  EXPECT_EQ(del->keys, (std::vector<std::string>{"d", "x"}));
  const helpRow* redo = find("Redo");
  ASSERT_TRUE(redo);
  EXPECT_EQ(redo->keys, (std::vector<std::string>{"Ctrl+R"}));
  auto visual = std::find_if(rows.begin(), rows.end(), [](const helpRow& r) { return r.heading == "Vim keys: VISUAL"; });
  ASSERT_NE(visual, rows.end());
  // Searches from the VISUAL heading on, so it checks the order of the sections and not just that
  // they exist.
  auto ordinary = std::find_if(visual, rows.end(), [](const helpRow& r) { return r.heading == "Moving around"; });
  EXPECT_NE(ordinary, rows.end()) << "the ordinary key rows follow";
  EXPECT_EQ(helpRows(false).front().heading, "Moving around") << "vim keys off: no vim rows";
}

// Gives each test a folder of its own for configuration files, removed afterwards with all its
// contents.
class VimPreference : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X's in place, so the template has to be a
    // writable array and not a literal.
    char tmpl[] = "/tmp/qel-vim-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(VimPreference, IsKeptInTheConfigurationFile) {
  std::string path = dir_ + "/config";
  ASSERT_TRUE(WriteFileAtomic(path, "theme = nord\n", 0600));
  fixture f;
  Settings s;
  s.Config = config::Load(path, nullptr, {});
  f.m->Configure(std::move(s));
  ASSERT_FALSE(f.m->prefs.vim);
  EXPECT_TRUE(pkg().find("settings.vim")->checked(*f.m) == false);
  f.m->runCommand("settings.vim");
  EXPECT_TRUE(f.m->prefs.vim);
  EXPECT_TRUE(pkg().find("settings.vim")->checked(*f.m));
  // Loads the file again from disk, since the model's own copy would say "vim" even if nothing had
  // been written.
  EXPECT_EQ(config::Load(path, nullptr, {}).String("keymap"), "vim");
  EXPECT_EQ(f.m->prefs.Config->Get("keymap").Src.Name, "File > Settings > Vim keys");
  f.m->runCommand("settings.vim");
  EXPECT_EQ(config::Load(path, nullptr, {}).String("keymap"), "default");
  EXPECT_EQ(config::Load(path, nullptr, {}).String("theme"), "nord") << "the other lines stay";
}

TEST_F(VimPreference, AFailedSaveSaysSoAndAReloadThatChangesTheKeymapForgetsTheState) {
  // The configuration path names a folder, so the file can't be written.
  std::string path = dir_ + "/folder";
  std::filesystem::create_directory(path);
  fixture f;
  Settings s;
  s.Config = config::Load(dir_ + "/none", nullptr, {});
  // Starts from a configuration without a file and only then points its path at the folder, so
  // loading works and just the save fails.
  s.Config->Path = path;
  // Reads the file anew on each reload, so the lines written further down take effect. It looks at
  // a different path from the one that can't be saved to.
  s.Reload = [this]() -> std::optional<config::Config> { return config::Load(dir_ + "/config", nullptr, {}); };
  f.m->Configure(std::move(s));
  f.m->runCommand("settings.vim");
  EXPECT_EQ(f.m->mode_, ModeError);
  EXPECT_TRUE(f.m->errMsg.starts_with("Couldn't save the keymap: ")) << f.m->errMsg;
  EXPECT_TRUE(f.m->prefs.vim) << "the choice lasts for the session";
  // Closes the error, so that the keys below reach READY mode.
  f.m->Update(tui::Msg(keyPress("esc")));

  auto type = [&](std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) f.m->Update(tui::Msg(keyPress(k)));
  };
  // Column 2, row 4 is C5. The keys mark it and move away to C1, so coming back proves that the
  // mark was kept.
  f.m->cur = {2, 4};
  type({"m", "a", "g", "g"});
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/config", "keymap = vim\n", 0600));
  f.m->runCommand("settings.config_reload");
  type({"`", "a"});
  EXPECT_EQ(f.m->cur.String(), "C5") << "a reload that keeps the keymap keeps the marks";
  // Vim keys go off in one reload and on again in the next. The preference ends as it began, but
  // the state was dropped on the way, so mark a is no longer set.
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/config", "keymap = default\n", 0600));
  f.m->runCommand("settings.config_reload");
  ASSERT_FALSE(f.m->prefs.vim);
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/config", "keymap = vim\n", 0600));
  f.m->runCommand("settings.config_reload");
  type({"`", "a"});
  EXPECT_EQ(f.m->note, "Mark a isn't set: ma sets it");
}

}  // namespace
}  // namespace qel::ui
