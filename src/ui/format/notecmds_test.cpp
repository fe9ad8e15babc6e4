// Cell notes as a user meets them: the prompt and its line breaks, deleting, the note line, the corner mark and
// the hover box with its placement.

#include "ui/format/notecmds.h"

#include <gtest/gtest.h>

#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

struct noteFixture : fixture {
  noteFixture(int w = 80, int h = 24) : fixture(12, 5, 1, w, h) {}
  sheet::Sheet* s() { return wb->Sheet(0); }
  void hover(Addr a) {
    auto [x, y] = m->cellPos(a);
    m->Update(tui::Msg(tui::MouseMotionMsg{{x + 1, y.value_or(0), tui::MouseNone, 0}}));
  }
};

TEST(Notes, ThePromptShowsLineBreaksAsArrowsAndAnUnchangedSaveMakesNoStep) {
  noteFixture f;
  ASSERT_TRUE(f.s()->SetNote({1, 1}, "first\nsecond"));
  f.m->cur = {1, 1};
  // The state's id shows whether a step was made: if it is the same after saving, the undo history
  // wasn't touched.
  std::int64_t before = f.s()->StateID();
  f.keys({"shift+f2"});
  ASSERT_TRUE(f.m->prompt);
  EXPECT_EQ(f.m->prompt->label, "Note on B2:");
  EXPECT_EQ(f.m->prompt->indicator, "NOTE");
  EXPECT_EQ(f.m->entry.line.Text(), "first↵second");
  f.keys({"enter"});
  EXPECT_EQ(f.s()->StateID(), before);

  // Typing adds to the text; Shift+Enter breaks the line.
  f.keys({"shift+f2"});
  f.keys({"shift+enter"});
  f.type("third");
  f.keys({"enter"});
  EXPECT_EQ(f.s()->Note({1, 1}), "first\nsecond\nthird");
  EXPECT_TRUE(f.m->changed);
}

TEST(Notes, AnEmptiedPromptDeletesTheNoteAndSaysHowToGetItBack) {
  noteFixture f;
  ASSERT_TRUE(f.s()->SetNote({1, 1}, "gone soon"));
  f.m->cur = {1, 1};
  f.keys({"shift+f2", "ctrl+u"});
  f.m->entry.line.Clear();
  f.keys({"enter"});
  EXPECT_EQ(f.s()->Note({1, 1}), "");
  EXPECT_EQ(f.m->note, "Deleted the note on B2; Ctrl+Z brings it back");

  // On a cell without a note, an empty save does nothing and says nothing.
  f.m->note.clear();
  f.m->cur = {2, 2};
  std::int64_t before = f.s()->StateID();
  f.keys({"shift+f2", "enter"});
  EXPECT_EQ(f.s()->StateID(), before);
  EXPECT_EQ(f.m->note, "");
}

TEST(Notes, DeleteCountsTheNotesOrSaysThereWereNone) {
  noteFixture f;
  f.m->cur = {1, 1};
  // The corners are column 1, row 1 and column 3, row 8, counted from 0, which is B2:D9. The
  // selection stays for the second deletion below.
  f.m->selectRect({1, 1}, {3, 8});
  f.m->runCommand("note.delete");
  EXPECT_EQ(f.m->note, "No notes in B2:D9");
  EXPECT_FALSE(f.m->changed);
  ASSERT_TRUE(f.s()->SetNote({1, 1}, "a"));
  ASSERT_TRUE(f.s()->SetNote({2, 3}, "b"));
  f.m->runCommand("note.delete");
  EXPECT_EQ(f.m->note, "Deleted 2 notes");
  EXPECT_TRUE(f.m->changed);
  EXPECT_EQ(f.s()->Note({2, 3}), "");
}

TEST(Notes, TheNoteLineJoinsLinesAndStripsControls) {
  noteFixture f;
  // Only the escape character itself is removed; the harmless rest of the sequence, "[31m", stays
  // as plain text.
  ASSERT_TRUE(f.s()->SetNote({0, 0}, "two\nparts \x1b[31mmore"));
  std::string line = plain(noteLine(*f.m, f.m->th));
  EXPECT_EQ(line, "Note  two ↵ parts [31mmore");
  f.m->cur = {1, 0};
  EXPECT_EQ(noteLine(*f.m, f.m->th), "");
}

TEST(Notes, TheMarkTakesTheLastColumnUnlessTheColumnIsTooNarrow) {
  noteFixture f;
  ASSERT_TRUE(f.s()->SetNote({1, 1}, "x"));
  EXPECT_EQ(plain(noteMark(*f.m, f.m->th, "1234567890", 1, false, f.m->th.Cell)), "123456789▝");
  // At a width of 1 the mark is left out and the digit stays.
  f.s()->SetColWidth(1, 1);
  EXPECT_EQ(plain(noteMark(*f.m, f.m->th, "1", 1, false, f.m->th.Cell)), "1");
  // The frame draws it on the noted cell.
  f.s()->SetColWidth(1, 10);
  std::string body = plainLines(f.m->View().Content, 5, 6, false);
  EXPECT_NE(body.find("▝"), std::string::npos) << body;
}

TEST(Notes, TheHoverBoxWrapsKeepsEightLinesAndStaysOnTheScreen) {
  noteFixture f;
  std::string words;
  // Makes 20 short lines, none of which needs wrapping, so only the limit of 8 lines shortens the
  // box.
  for (int i = 0; i < 20; ++i) words += "line" + std::to_string(i) + "\n";
  ASSERT_TRUE(f.s()->SetNote({1, 1}, words));
  f.hover({1, 1});
  std::optional<overlay::Box> box = noteBox(f.m->mouse, *f.m, f.m->mode_, f.m->th);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->ID, "note");
  ASSERT_EQ(box->Lines.size(), 10u);  // 8 lines in a frame
  EXPECT_NE(plain(box->Lines[0]).find("Note"), std::string::npos);
  std::string last = plain(box->Lines[8]);
  EXPECT_NE(last.find("line7…"), std::string::npos) << last;
  auto [x, y] = f.m->cellPos({1, 1});
  // The column is 10 wide, so the box starts right after the cell, with its top on the cell's own
  // line.
  EXPECT_EQ(box->X, x + 10);
  EXPECT_EQ(box->Y, *y);

  // Not in another mode.
  f.keys({"shift+f2"});
  EXPECT_FALSE(noteBox(f.m->mouse, *f.m, f.m->mode_, f.m->th));
}

TEST(Notes, NearTheEdgesTheBoxMovesLeftAndUp) {
  noteFixture f(80, 24);
  f.m->cur = {6, 18};
  // The cell must be scrolled into view first, or it would have no screen line to place the box
  // by.
  f.m->scrollTo(f.m->cur);
  ASSERT_TRUE(f.s()->SetNote({6, 18}, "edge"));
  auto [x, y] = f.m->cellPos({6, 18});
  ASSERT_TRUE(y);
  // A box of 5 lines, 34 wide, is too wide for the space to the right of the cell, so its right
  // edge ends where the cell begins.
  overlay::Box b = besideCell(*f.m, "note", {6, 18}, std::vector<std::string>(5, std::string(34, 'x')));
  EXPECT_EQ(b.X, x - 34);
  EXPECT_EQ(b.Y, 24 - 5 - 1);
}

}  // namespace
}  // namespace qel::ui
