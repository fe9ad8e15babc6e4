/*
 * Drives cell entry through the model with simulated typing and key presses, then checks the
 * cells, the cursor, the mode and the entry line. Typing on a cell opens ENTER, F2 opens EDIT, and
 * an arrow pressed where a formula can take a reference opens POINT. A commit writes the entry and
 * returns to READY, while a failed one leaves the text open in EDIT. Within a test the steps share
 * one model, so each step starts from the cursor, mode and text the previous one left.
 */
#include <gtest/gtest.h>

#include <random>

#include "sheet/workbook.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

// The parse result is dereferenced unchecked, so pass only valid cell addresses.
Addr A(std::string_view s) { return *formula::ParseAddr(s); }

// An empty workbook of two sheets, the cursor on B2.
struct typing : fixture {
  typing() : fixture(0, 0, 2) { m->cur = A("B2"); }
  sheet::Sheet* s() { return wb->Sheet(0); }
  // Returns "" for a cell that does not exist as well as for one with empty input, so a test
  // expecting "" cannot tell the two apart.
  std::string input(std::string_view at) {
    auto c = s()->Cell(A(at));
    return c ? c->Input : "";
  }
};

TEST(Entry, TabRunEndsWithEnterAtTheNextRowsStart) {
  typing f;
  f.type("1");
  f.keys({"tab"});
  f.type("2");
  f.keys({"tab"});
  f.type("3");
  f.keys({"enter"});
  EXPECT_EQ(f.input("B2"), "1");
  EXPECT_EQ(f.input("C2"), "2");
  EXPECT_EQ(f.input("D2"), "3");
  // Enter alone would go from D2 to D3; the run of Tabs began in column B, so the cursor returns
  // there, one row down.
  EXPECT_EQ(f.m->cur, A("B3"));
  EXPECT_EQ(f.m->mode_, ModeReady);
  EXPECT_TRUE(f.m->changed);
}

TEST(Entry, MovingElsewhereEndsATabRun) {
  // With false, the arrow is pressed in READY on C2; with true, it first commits "2" into C2. Both
  // end on C3, and the next Enter must go straight down to C4: a run still remembered would send
  // it back to column B.
  for (bool committed : {false, true}) {
    typing f;
    f.type("1");
    f.keys({"tab"});
    if (committed) {
      f.type("2");
    }
    f.keys({"down"});
    EXPECT_EQ(f.m->cur, A("C3"));
    f.type("3");
    f.keys({"enter"});
    EXPECT_EQ(f.m->cur, A("C4")) << (committed ? "after a commit by an arrow key" : "after an arrow key in READY");
  }
}

TEST(Entry, CommitKeysMoveAndClampAtTheEdges) {
  struct row {
    std::string from, key, to;
  };
  std::vector<row> rows = {
      {"B2", "enter", "B3"},      {"B2", "tab", "C2"},
      {"B2", "shift+tab", "A2"},  {"B2", "shift+enter", "B1"},
      {"A1", "shift+tab", "A1"},  {"A1", "shift+enter", "A1"},
      {"B2", "ctrl+enter", "B2"}, {"XFD1048576", "enter", "XFD1048576"},
      {"XFD5", "tab", "XFD5"},
  };
  for (const row& r : rows) {
    // A new model for each row keeps the Tab of one row from changing where Enter goes in the
    // next.
    typing f;
    f.m->cur = A(r.from);
    f.type("7");
    f.keys({r.key});
    // The value is written even where the move is clamped: Shift+Tab on A1 stores 7 and stays on
    // A1.
    EXPECT_EQ(f.input(r.from), "7") << r.from << " " << r.key;
    EXPECT_EQ(f.m->cur, A(r.to)) << r.from << " " << r.key;
    EXPECT_EQ(f.m->mode_, ModeReady);
  }
}

TEST(Entry, NavigationKeysCommitTextButMoveTheCaretInFormulas) {
  struct row {
    std::string typed, key;
    mode after;
    std::string cell;  // where the cursor is afterwards
    // The default -1 skips the caret check; only the "=1" row that stays in ENTER sets it, where
    // Left takes the caret from 2 to 1.
    int caret = -1;    // in ENTER: the caret
  };
  std::vector<row> rows = {
      {"abc", "left", ModeReady, "A2"},      {"abc", "down", ModeReady, "B3"},
      {"abc", "ctrl+home", ModeReady, "A1"}, {"=1", "left", ModeEnter, "B2", 1},  // a digit accepts no reference
      {"=1", "down", ModeReady, "B3"},                                            // nor here: the entry is committed
      {"=1+", "left", ModePoint, "B2"},
  };
  for (const row& r : rows) {
    typing f;
    f.type(r.typed);
    f.keys({r.key});
    EXPECT_EQ(f.m->mode_, r.after) << r.typed << " " << r.key;
    // In POINT the cell cursor stays on B2, the cell being edited; the pointer moves separately,
    // in point.at.
    EXPECT_EQ(f.m->cur, A(r.cell)) << r.typed << " " << r.key;
    if (r.caret >= 0) {
      EXPECT_EQ(f.m->entry.line.Pos, r.caret);
    }
    if (r.after == ModeReady) {
      EXPECT_EQ(f.input("B2"), r.typed);
    }
  }
}

TEST(Entry, PointingInsertsTheReferenceAndTypingGoesOn) {
  typing f;
  f.type("=1+");
  f.keys({"down"});
  EXPECT_EQ(f.m->mode_, ModePoint);
  EXPECT_EQ(f.m->point.at, A("B3"));
  EXPECT_EQ(f.m->indicator(), "POINT");
  // The operator ends pointing and fixes the reference in the text: "=1+", "B3" and "*" make six
  // characters, with the caret after them.
  f.type("*");
  EXPECT_EQ(f.m->mode_, ModeEnter);
  EXPECT_EQ(f.m->entry.line.Text(), "=1+B3*");
  EXPECT_EQ(f.m->entry.line.Pos, 6);
  // Pointing starts over from the edited cell, not from the last reference: two steps right of B2
  // give D2.
  f.keys({"right", "right"});
  EXPECT_EQ(f.m->mode_, ModePoint) << "after an operator, arrows point again";
  EXPECT_EQ(f.m->point.at, A("D2"));
  // Enter commits straight out of POINT, and the move down counts from B2, not from the pointer on
  // D2.
  f.keys({"enter"});
  EXPECT_EQ(f.input("B2"), "=1+B3*D2");
  EXPECT_EQ(f.m->cur, A("B3"));
}

TEST(Entry, PointingAtRanges) {
  {
    typing f;
    f.type("=SUM(");
    // The first shifted move anchors at B2, the edited cell, and the second carries the other end
    // to B4.
    f.keys({"shift+down", "shift+down"});
    EXPECT_EQ(f.m->point.text(), "B2:B4");
    // The first 12 characters of the bar come before the entry text; the range shows there while
    // pointing is still going on.
    EXPECT_EQ(plain(f.m->formulaBar()).substr(12), "=SUM(B2:B4");
    f.type(")");
    EXPECT_EQ(f.m->entry.line.Text(), "=SUM(B2:B4)");
  }
  {
    typing f;
    f.type("=SUM(");
    // Down puts the pointer on B3, ":" anchors there, and the next three moves take the free end
    // to C5.
    f.keys({"down", ":", "down", "down", "right"});
    EXPECT_EQ(f.m->point.text(), "B3:C5") << "':' anchors at the pointer, which then moves alone";
    f.keys({"shift+up"});
    EXPECT_EQ(f.m->point.text(), "B3:C4") << "shifted moves keep the same anchor";
    f.keys({"enter"});
    EXPECT_EQ(f.input("B2"), "") << "=SUM(B3:C4 is no formula yet";
    EXPECT_EQ(f.m->mode_, ModeEdit);
    EXPECT_EQ(f.m->entry.line.Text(), "=SUM(B3:C4");
  }
  {
    typing f;
    f.type("=SUM(");
    f.keys({"shift+down", "down"});
    EXPECT_EQ(f.m->point.text(), "B4") << "a plain move drops an anchor made with Shift";
  }
}

TEST(Entry, ASumPointedWithArrowsFollowsItsCells) {
  typing f;
  f.m->cur = A("A1");
  for (std::string_view n : {"1", "2", "3"}) {
    f.type(n);
    f.keys({"enter"});
  }
  f.type("=SUM(");
  // After three Enters the entry is in A4, so three moves up reach A1; ":" anchors there and two
  // moves down reach A3.
  f.keys({"up", "up", "up", ":", "down", "down"});
  f.type(")");
  EXPECT_EQ(f.m->entry.line.Text(), "=SUM(A1:A3)");
  f.keys({"enter"});
  EXPECT_EQ(f.s()->Value(A("A4")).Num, 6);
  f.m->cur = A("A1");
  f.type("10");
  f.keys({"enter"});
  // Replacing A1 recalculates the sum from 1+2+3 to 10+2+3.
  EXPECT_EQ(f.s()->Value(A("A4")).Num, 15);
  EXPECT_NE(plain(f.m->View().Content).find(" 15 "), std::string::npos);
}

TEST(Entry, EscAndBackspaceInPointDropTheReference) {
  for (std::string_view key : {"esc", "backspace"}) {
    typing f;
    f.type("=1+");
    f.keys({"left", "left"});  // caret before "+": "=1" then arrows would not point, so point from the end
    f.keys({"end"});
    f.keys({"down"});
    ASSERT_EQ(f.m->mode_, ModePoint);
    // Either key removes the whole reference, not one character, and leaves the typed text open in
    // ENTER.
    f.keys({key});
    EXPECT_EQ(f.m->mode_, ModeEnter) << key;
    EXPECT_EQ(f.m->entry.line.Text(), "=1+");
    EXPECT_EQ(f.m->entry.line.Pos, 3);
  }
}

TEST(Entry, ControlEnterFillsASelection) {
  typing f;
  f.m->gotoText("B2:B4");
  // The formula is written relative to the cursor cell B2, so its reference shifts by one row for
  // each row of the fill.
  f.type("=A2*2");
  f.keys({"ctrl+enter"});
  EXPECT_EQ(f.input("B2"), "=A2*2");
  EXPECT_EQ(f.input("B3"), "=A3*2");
  EXPECT_EQ(f.input("B4"), "=A4*2");
  EXPECT_EQ(f.m->mode_, ModeReady);
  EXPECT_EQ(f.m->cur, A("B2"));
  EXPECT_EQ(f.m->selection().String(), "B2:B4") << "the selection stays";
  ASSERT_TRUE(f.wb->CanUndo());
  f.wb->Undo();
  EXPECT_EQ(f.input("B3"), "") << "one undo step";
  EXPECT_EQ(f.input("B2"), "");
}

TEST(Entry, AFailedCommitKeepsTheTypingInEdit) {
  typing f;
  f.type("=1+*2");
  f.keys({"enter"});
  EXPECT_EQ(f.m->mode_, ModeEdit);
  EXPECT_EQ(f.m->entry.line.Text(), "=1+*2");
  EXPECT_FALSE(f.m->entry.hint.empty());
  EXPECT_EQ(f.m->entry.line.Pos, 3) << "the caret stands at the error";
  EXPECT_EQ(plain(f.m->contextLineText()).substr(0, f.m->entry.hint.size()), f.m->entry.hint);
  EXPECT_EQ(f.m->cur, A("B2"));
  EXPECT_EQ(f.input("B2"), "");
  // The caret was put before the "*" at position 3, so Delete removes exactly the wrong character
  // and leaves "=1+2".
  f.keys({"delete"});
  f.keys({"enter"});
  EXPECT_EQ(f.input("B2"), "=1+2");
  EXPECT_EQ(f.m->entry.hint, "");
  EXPECT_EQ(f.m->cur, A("B3"));
}

TEST(Entry, F4CyclesTheReferenceAtTheCaret) {
  typing f;
  f.type("=A1");
  std::vector<std::string> want = {"=$A$1", "=A$1", "=$A1", "=A1"};
  for (const std::string& w : want) {
    f.keys({"f4"});
    EXPECT_EQ(f.m->entry.line.Text(), w);
  }
  f.type("+");
  // F4 turns the pointed B3 into the first form of the cycle, $B$3, and puts it in the text.
  f.keys({"down", "f4"});
  EXPECT_EQ(f.m->mode_, ModeEnter) << "F4 while pointing ends it";
  EXPECT_EQ(f.m->entry.line.Text(), "=A1+$B$3");
  f.m->entry.line.Set("=SUM(\"A1\")");
  // Position 8 is right after A1 but still inside the quotes, so the text there is a string and
  // not a reference.
  f.m->entry.line.Pos = 8;
  f.keys({"f4"});
  EXPECT_EQ(f.m->entry.line.Text(), "=SUM(\"A1\")") << "no reference at the caret: nothing changes";
}

TEST(Entry, EditModeKeys) {
  typing f;
  (void)f.s()->Set(A("B2"), "=C1+C2");
  f.keys({"f2"});
  ASSERT_EQ(f.m->mode_, ModeEdit);
  EXPECT_EQ(f.m->entry.line.Text(), "=C1+C2");
  EXPECT_EQ(f.m->entry.line.Pos, 6);
  f.keys({"left", "left", "left"});
  EXPECT_EQ(f.m->entry.line.Pos, 3) << "left and right move the caret";
  EXPECT_EQ(f.m->mode_, ModeEdit);
  f.keys({"home"});
  EXPECT_EQ(f.m->entry.line.Pos, 0);
  f.keys({"end", "shift+down"});
  EXPECT_EQ(f.m->mode_, ModeEdit) << "after a reference no reference may go";
  f.type("*");
  f.keys({"shift+down"});
  ASSERT_EQ(f.m->mode_, ModePoint);
  EXPECT_TRUE(f.m->point.anchored);
  // Esc leaves POINT for ENTER even though pointing began in EDIT, which lets the next F2 test the
  // switch from ENTER.
  f.keys({"esc"});
  f.keys({"f2"});
  EXPECT_EQ(f.m->mode_, ModeEdit) << "F2 in ENTER switches to EDIT, text kept";
  EXPECT_EQ(f.m->entry.line.Text(), "=C1+C2*");
  // Backspace removes the trailing "*" so the formula is complete; Up then commits it and moves to
  // B1.
  f.keys({"backspace", "up"});
  EXPECT_EQ(f.input("B2"), "=C1+C2");
  EXPECT_EQ(f.m->cur, A("B1"));
}

TEST(Entry, EscWritesNothing) {
  typing f;
  f.type("12");
  f.keys({"esc"});
  EXPECT_EQ(f.m->mode_, ModeReady);
  EXPECT_EQ(f.input("B2"), "");
  EXPECT_FALSE(f.m->changed);
  EXPECT_EQ(f.m->entry.line.Text(), "");
}

TEST(Entry, PasteGoesInWhileTypingButNotWhilePointing) {
  typing f;
  f.type("=1+");
  f.m->Update(tui::Msg(tui::PasteMsg{"2"}));
  EXPECT_EQ(f.m->entry.line.Text(), "=1+2");
  f.type("-");
  f.keys({"down"});
  // While pointing, the paste neither enters the text nor ends the pointing, so Enter still
  // commits B3 as the last operand.
  f.m->Update(tui::Msg(tui::PasteMsg{"99"}));
  f.keys({"enter"});
  EXPECT_EQ(f.input("B2"), "=1+2-B3");
}

// Right-to-left marks and overrides are ordinary in Hebrew and Arabic text: an edit shows them as escapes and
// stores them as they were unless the user changed them.
TEST(Entry, EditLeftAloneKeepsBidiControls) {
  const std::string text = "a\u202ebc\u200fdef";
  for (std::string key : {"enter", "tab"}) {
    typing f;
    ASSERT_TRUE(f.s()->Set(A("B2"), text));
    f.keys({"f2"});
    ASSERT_EQ(f.m->mode_, ModeEdit);
    // The line holds the raw controls; only the drawn bar has escapes, so committing it unchanged
    // stores the same text.
    EXPECT_EQ(f.m->entry.line.Text(), text);
    std::string bar = plain(f.m->formulaBar());
    EXPECT_NE(bar.find("a\\u202ebc\\u200fdef"), std::string::npos) << bar;
    ASSERT_TRUE(f.m->cursorPos());
    // 12 columns come before the text; then "a" takes 1, each of the two escapes 6, "bc" 2 and
    // "def" 3, which makes 18.
    EXPECT_EQ(f.m->cursorPos()->first, 12 + 18) << "the caret stands after the escapes as drawn";
    f.keys({key});
    EXPECT_EQ(f.input("B2"), text) << key;
  }
  typing f;
  ASSERT_TRUE(f.s()->Set(A("B2"), text));
  f.keys({"f2", "backspace", "enter"});
  EXPECT_EQ(f.input("B2"), "a\u202ebc\u200fde") << "only what the user changed changes";
}

TEST(Entry, TheWorkbookLocaleIsTypedAndShown) {
  typing f;
  ASSERT_TRUE(f.wb->SetLocale("de-DE"));
  f.type("1,5");
  f.keys({"enter"});
  EXPECT_EQ(f.s()->Value(A("B2")).Num, 1.5);
  f.m->cur = A("B2");
  f.keys({"f2"});
  EXPECT_EQ(f.m->entry.line.Text(), "1,5");
  f.keys({"esc"});
  struct row {
    std::string typed;
    bool points;
  };
  // In this locale "," is the decimal mark, so "=1," is an unfinished number and takes no
  // reference, while ";" separates arguments and lets one follow.
  for (const row& r : std::vector<row>{{"=1,", false}, {"=SUM(1;", true}, {"=(", true}}) {
    f.m->startEntry(ModeEnter, r.typed);
    EXPECT_EQ(canPoint(f.m->entry.line, *entrySheet(f.m->entry, *f.m)), r.points) << r.typed;
    // Closes the entry so that the next row starts with none open.
    cancelEntry(f.m->entry, f.m->mode_, *f.m, f.m->tabs, f.m->point);
  }
  f.m->startEntry(ModeEnter, "=SUM(1;");
  f.keys({"down", ")", "enter"});
  EXPECT_EQ(f.input("B2"), "=SUM(1,B3)") << "stored with canonical separators";
}

TEST(Entry, CommaPointsWhereTheDecimalMarkIsAPoint) {
  typing f;
  // The counterpart of the de-DE case: without that locale the comma separates arguments, so a
  // reference may follow it.
  f.m->startEntry(ModeEnter, "=SUM(1,");
  EXPECT_TRUE(canPoint(f.m->entry.line, *entrySheet(f.m->entry, *f.m)));
}

TEST(Entry, ASpilledCellRefusesTyping) {
  typing f;
  // The array fills A1 to A3, so A2 shows a value but holds no input of its own.
  ASSERT_TRUE(f.s()->Set(A("A1"), "=SEQUENCE(3)"));
  f.m->cur = A("A2");
  f.type("x");
  EXPECT_EQ(f.m->mode_, ModeReady);
  EXPECT_EQ(f.m->note, "A2 shows part of the array A1 spills: edit the formula in A1");
  f.m->note.clear();
  f.keys({"f2"});
  EXPECT_EQ(f.m->mode_, ModeReady) << "the edit command is refused the same way";
  f.m->cur = A("A1");
  f.type("5");
  EXPECT_EQ(f.m->mode_, ModeEnter) << "the anchor itself may be edited";
}

TEST(Entry, RandomKeysKeepTheModelConsistent) {
  // Keys of every mode in a fixed random order: the caret stays inside the line, the mode is one of the modes,
  // the cursor on the sheet, and the frame draws.
  std::vector<std::string> keys = {
      "=",   "+",         "1",      "a",           "(",          ")",     ":",         ",",           "*",
      "up",  "down",      "left",   "right",       "home",       "end",   "shift+up",  "shift+right", "ctrl+down",
      "tab", "shift+tab", "enter",  "shift+enter", "ctrl+enter", "esc",   "backspace", "delete",      "f2",
      "f4",  "space",     "ctrl+g", "ctrl+q",      "d",          "pgdown"};
  for (unsigned seed : {1u, 7u, 23u}) {
    typing f;
    // The standard fixes the output of mt19937 for a seed, so a failure repeats; the step and key
    // in the messages show where.
    std::mt19937 rng(seed);
    for (int i = 0; i < 3000; ++i) {
      const std::string& k = keys[rng() % keys.size()];
      f.keys({k});
      ASSERT_GE(f.m->entry.line.Pos, 0) << i << " " << k;
      // The caret may equal the buffer's size, which is the position after the last character.
      ASSERT_LE(f.m->entry.line.Pos, int(f.m->entry.line.Buf.size())) << i << " " << k;
      ASSERT_GE(int(f.m->mode_), int(ModeReady));
      ASSERT_LE(int(f.m->mode_), int(ModeError));
      ASSERT_TRUE(f.m->cur.Col >= 0 && f.m->cur.Col < formula::MaxCols && f.m->cur.Row >= 0 &&
                  f.m->cur.Row < formula::MaxRows);
      // Draws at every 97th step, 31 frames per seed, to cover many states without the cost of
      // drawing after each key.
      if (i % 97 == 0) (void)f.m->View();
    }
  }
}

}  // namespace
}  // namespace qel::ui
