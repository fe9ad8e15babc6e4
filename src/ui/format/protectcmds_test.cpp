// Protections as a user meets them: the question before typing into a protected place and what each answer does,
// which protection the question names, commands without cells, the description prompt, removing protections, and
// the protections list.

#include "ui/format/protectcmds.h"

#include <gtest/gtest.h>

#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/widgets/picker/picker.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

// A workbook with one model to type into. question() and list() look at the current overlay and
// give null when there is none or it is of another kind, so a test asserts on them before reading
// their fields. Their pointers are good only while that overlay stays open.
struct protectFixture : fixture {
  protectFixture() : fixture(12, 5, 1) {}
  sheet::Sheet* s() { return wb->Sheet(0); }
  choicebar::Bar* question() { return dynamic_cast<choicebar::Bar*>(m->overlay.get()); }
  picker::Picker* list() { return dynamic_cast<picker::Picker*>(m->overlay.get()); }
  Rect rect(std::string_view r) { return *formula::ParseRange(r); }
};

TEST(Protection, TypingIntoAProtectedRangeAsksEveryTime) {
  protectFixture f;
  f.s()->Protect(f.rect("B2:C3"), false, "Totals");
  // Addresses are column then row, both from zero, so this is B2, the top-left cell of the range.
  f.m->cur = {1, 1};
  f.type("7");
  ASSERT_TRUE(f.question());
  EXPECT_EQ(f.question()->Msg, "B2:C3 is protected.");
  EXPECT_EQ(f.question()->Desc, "Totals: shouldn't be changed by accident");
  EXPECT_EQ(f.m->mode_, ModeMenu);
  // "Edit anyway" starts the entry with the typed key; committing does not ask again.
  f.keys({"enter"});
  EXPECT_EQ(f.m->mode_, ModeEnter);
  EXPECT_EQ(f.m->entry.line.Text(), "7");
  // The permission is used up once the entry has begun; it must not carry over to the next edit.
  EXPECT_FALSE(f.m->protectOK);
  f.keys({"enter"});
  EXPECT_EQ(f.s()->Value({1, 1}).Num, 7);
  // Enter moved down to B3, which is still inside B2:C3, so the next key has to ask.
  EXPECT_EQ(f.m->cur, (Addr{1, 2}));
  // The next protected cell asks again, and Cancel leaves it alone.
  f.type("8");
  ASSERT_TRUE(f.question());
  f.keys({"esc"});
  EXPECT_EQ(f.m->mode_, ModeReady);
  EXPECT_NE(f.s()->Value({1, 2}).Num, 8);
  // Outside the range nothing asks.
  f.m->cur = {4, 4};
  // E5 is outside the range.
  f.type("9");
  EXPECT_EQ(f.m->mode_, ModeEnter);
}

TEST(Protection, F2EditsTheCellsEntryAfterEditAnyway) {
  protectFixture f;
  // The range is left empty because the sheet flag alone makes this cover everything.
  f.s()->Protect({}, true, "");
  f.keys({"f2"});
  ASSERT_TRUE(f.question());
  EXPECT_EQ(f.question()->Msg, "Sheet1 is protected.");
  // Without a description the question falls back to a general sentence.
  EXPECT_EQ(f.question()->Desc, "This part of the sheet shouldn't be changed by accident");
  f.keys({"enter"});
  EXPECT_EQ(f.m->mode_, ModeEdit);
  // F2 opens what A1 already holds, where a typed key would have started a new entry.
  EXPECT_EQ(f.m->entry.line.Text(), "Item 1");
}

TEST(Protection, TheFirstProtectionInListOrderIsNamed) {
  protectFixture f;
  f.s()->Protect(f.rect("A1:B2"), false, "first");
  f.s()->Protect({}, true, "second");
  // The cursor is in A1, which both protections cover; the one added first gives the question its
  // name.
  f.m->runCommand("format.bold");
  ASSERT_TRUE(f.question());
  EXPECT_EQ(f.question()->Msg, "A1:B2 is protected.");
  f.keys({"enter"});
  EXPECT_TRUE(f.s()->CellStyle({0, 0}).Bold) << "the command ran after Edit anyway";
}

TEST(Protection, AQuestionOfTheCommandItselfFollowsEditAnyway) {
  protectFixture f;
  f.s()->Protect({}, true, "");
  f.m->selectRect({0, 0}, {1, 1});
  f.m->runCommand("format.merge_all");
  ASSERT_TRUE(f.question());
  EXPECT_EQ(f.question()->Msg, "Sheet1 is protected.");
  f.keys({"enter"});
  // The first answer lets the command start, and only then does it ask its own question about lost
  // values. Each needs its own Enter.
  ASSERT_TRUE(f.question());
  EXPECT_EQ(f.question()->Msg, "Merging keeps only the top-left value.");
  f.keys({"enter"});
  EXPECT_EQ(f.s()->Merges().size(), 1u);
  EXPECT_EQ(f.m->note, "Merged A1:B2");
}

TEST(Protection, ACommandWithoutCellsAsksOnlyUnderASheetProtection) {
  protectFixture f;
  command c;
  c.id = "format.bold";
  c.changes = noCells;
  f.s()->Protect(f.rect("A1"), false, "");
  // The cursor is in A1, yet a range protection does not concern a command that changes no cells.
  EXPECT_FALSE(f.m->askCommand(c));
  f.s()->Protect({}, true, "");
  EXPECT_TRUE(f.m->askCommand(c));
  // Every protection overlaps the whole sheet, so the first of the list is named.
  EXPECT_EQ(f.question()->Msg, "A1 is protected.");
  command plain;
  plain.id = "format.bold";
  // A command that declares nothing about its edits gets no question, even with the sheet
  // protected.
  EXPECT_FALSE(f.m->askCommand(plain)) << "no edits, no changes: never asks";
}

TEST(Protection, SortingAProtectedRangeAsksBeforeItSorts) {
  protectFixture f;
  f.s()->Protect(f.rect("B4"), false, "");
  f.m->cur = {1, 0};
  // B1:B6 contains B4, so one protected cell is enough to hold back the whole sort.
  f.m->selectRect({1, 0}, {1, 5});
  f.m->runCommand("data.sort_range_za");
  ASSERT_TRUE(f.question());
  EXPECT_EQ(f.question()->Msg, "B4 is protected.");
  f.keys({"esc"});
  EXPECT_EQ(f.s()->Value({1, 1}).Num, 4) << "Cancel leaves the rows as they were";
  f.m->runCommand("data.sort_range_za");
  f.keys({"enter"});
  // Descending order brings 12 to the top of the column.
  EXPECT_EQ(f.s()->Value({1, 0}).Num, 12);
}

TEST(Protection, ThePromptMakesAProtectionAndProtectingTheSheetTwiceKeepsTheNewer) {
  protectFixture f;
  f.m->runCommand("data.protect_sheet");
  ASSERT_TRUE(f.m->prompt);
  EXPECT_EQ(f.m->prompt->label, "Describe Sheet1 (optional):");
  EXPECT_EQ(f.m->indicator(), "PROTECT");
  f.type("old");
  f.keys({"enter"});
  EXPECT_EQ(f.m->note, "Sheet1 is protected: edits to it ask first");
  f.m->cur = {1, 1};
  f.m->selectRect({1, 1}, {2, 2});
  f.m->runCommand("data.protect_range");
  EXPECT_EQ(f.m->prompt->label, "Describe B2:C3 (optional):");
  f.keys({"enter"});
  EXPECT_EQ(f.m->note, "B2:C3 is protected: edits to it ask first");
  f.m->runCommand("data.protect_sheet");
  f.type("new");
  f.keys({"enter"});
  std::vector<sheet::Protection> list = f.s()->Protections();
  // Two, not three: the second sheet protection replaced "old" and went to the end, which leaves
  // B2:C3 first.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Range.String(), "B2:C3");
  EXPECT_TRUE(list[1].Sheet);
  EXPECT_EQ(list[1].Desc, "new");

  // Esc makes nothing.
  f.m->runCommand("data.protect_range");
  f.keys({"esc"});
  EXPECT_EQ(f.s()->Protections().size(), 2u);
}

TEST(Protection, UnprotectCountsAndTakesASheetProtectionFromAnywhere) {
  protectFixture f;
  const command* un = pkg().find("data.unprotect");
  EXPECT_FALSE(un->available(*f.m));
  f.s()->Protect(f.rect("B2:C3"), false, "");
  f.s()->Protect({}, true, "");
  // E10 lies outside B2:C3, so only the sheet protection meets it and the count is 1.
  f.m->cur = {4, 9};
  EXPECT_TRUE(un->available(*f.m));
  f.m->runCommand("data.unprotect");
  EXPECT_EQ(f.m->note, "Removed 1 protection; Ctrl+Z brings it back");
  EXPECT_EQ(f.s()->Protections().size(), 1u);
  f.m->cur = {0, 0};
  // A1:E5 takes in B2:C3, left over from before, and D4 added below, which makes 2.
  f.m->selectRect({0, 0}, {4, 4});
  f.s()->Protect(f.rect("D4"), false, "");
  f.m->runCommand("data.unprotect");
  EXPECT_EQ(f.m->note, "Removed 2 protections; Ctrl+Z brings them back");
  f.m->runCommand("data.unprotect");
  EXPECT_EQ(f.m->note, "Nothing here is protected");
}

TEST(ProtectionsList, RowsHintsRemovalAndGoingTo) {
  protectFixture f;
  f.s()->Protect(f.rect("B2:C3"), false, "");
  f.s()->Protect({}, true, "Budget");
  f.s()->Protect(f.rect("E5"), false, "");
  f.m->runCommand("data.protect");
  // Ctrl+D swaps the rows inside this same picker, so p can be used until Enter closes the list.
  picker::Picker* p = f.list();
  ASSERT_TRUE(p);
  std::vector<std::string> titles;
  for (const auto& it : p->Items()) titles.push_back(it.Title + "|" + it.Detail + "|" + it.Desc);
  EXPECT_EQ(titles, (std::vector<std::string>{"+ Protect a range|A1|Warn before edits to A1",
                                              "+ Protect the sheet|Sheet1|Warn before any edit to Sheet1",
                                              "B2:C3|B2:C3|Go to B2:C3", "Budget|whole sheet|Every edit to Sheet1 asks first",
                                              "E5|E5|Go to E5"}));
  // The list opens on its first row, an add row, so no removal is offered.
  EXPECT_EQ(plain(p->Status().second), " Enter  add   Esc  close");
  f.keys({"ctrl+d"});
  EXPECT_EQ(f.s()->Protections().size(), 3u) << "Ctrl+D on an add row does nothing";

  // Ctrl+D on the last row removes it and highlights the new last row.
  f.keys({"up"});
  EXPECT_EQ(plain(p->Status().second), " Enter  go to   Ctrl+D  remove   Esc  close");
  f.keys({"ctrl+d"});
  EXPECT_EQ(f.s()->Protections().size(), 2u);
  EXPECT_EQ(p->Status().first, "Removed the protection of E5; Ctrl+Z brings it back");
  // Four rows remain, and the highlight falls back from the lost fifth to the fourth.
  EXPECT_EQ(p->Selected()->Title, "Budget");
  // Down from the last row wraps to the first, whose description takes the status line back.
  f.keys({"down"});
  EXPECT_EQ(p->Status().first, "Warn before edits to A1") << "the next key clears the message";

  // Two steps down from the first row reach B2:C3; Enter closes the list and selects that range.
  f.keys({"down", "down", "enter"});
  EXPECT_FALSE(f.m->overlay);
  EXPECT_EQ(f.m->selection().String(), "B2:C3");
}

TEST(ProtectionsList, AddingFromTheListOpensItAgain) {
  protectFixture f;
  f.m->runCommand("data.protect");
  // The highlighted first row protects the selection, here just A1.
  f.keys({"enter"});
  ASSERT_TRUE(f.m->prompt);
  EXPECT_EQ(f.m->prompt->label, "Describe A1 (optional):");
  f.keys({"enter"});
  ASSERT_TRUE(f.list());
  // Two add rows and the new protection. Having no description, it is titled by its range.
  EXPECT_EQ(f.list()->Items().size(), 3u);
  EXPECT_EQ(f.list()->Items()[2].Title, "A1");
}

}  // namespace
}  // namespace qel::ui
