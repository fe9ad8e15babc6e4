// Find and replace as a user drives it: the bar over the grid, its scopes, stepping with wrap-around, replacing
// with one undo step, find next with the bar closed and the replay of a recorded replace.

#include "ui/edit/findcmds.h"

#include <gtest/gtest.h>

#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/widgets/findbar/findbar.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

// Drives the find commands on a model fixture with key presses, typed text and direct command
// calls, then reads back the cursor, the note, the context line and the cells. Search tests share
// a two-sheet book with a match on each sheet, while the replace tests build a one-sheet book and
// seed it themselves. The bar outlives its overlay, so several tests close it with Esc and go on
// using its last search. Replays skip the keys and call the answer function registered for the
// replace command.
std::string input(const sheet::Sheet& s, Addr a) {
  std::optional<sheet::Cell> c = s.Cell(a);
  return c ? c->Input : std::string();
}

// Puts "needle" in C5 of the first sheet and "Needle here" in B4 of the second. The different case
// and the extra word mean that a search over both sheets finds two matches only if it ignores case
// and accepts part of a cell.
struct findFixture : fixture {
  findFixture() : fixture(6, 3, 2) {
    sheet::Sheet* two = wb->Sheet(1);
    (void)two->Set({1, 3}, "Needle here");
    (void)wb->Sheet(0)->Set({2, 4}, "needle");
    // Dropping the history keeps the seeded cells from being left behind as undo steps.
    wb->ClearHistory();
    syncChanged(*m);
  }
  std::string context() { return plain(m->contextLineText()); }
};

TEST(FindCommands, FindsAcrossSheetsAndWraps) {
  findFixture f;
  f.m->cur = {0, 5};  // below the match on the first sheet
  f.keys({"ctrl+f"});
  ASSERT_TRUE(shownFind(*f.m, f.m->find));
  EXPECT_EQ(f.m->indicator(), "FIND");
  f.type("needle");
  // The active sheet alone: its one match, reached by wrapping past the cursor.
  EXPECT_EQ(f.m->sheet, f.wb->Sheet(0));
  EXPECT_EQ(f.m->cur.String(), "C5");
  EXPECT_NE(f.context().find("1 of 1"), std::string::npos) << f.context();
  f.keys({"alt+s"});  // every visible sheet
  EXPECT_NE(f.context().find("in all sheets"), std::string::npos);
  EXPECT_EQ(shownFind(*f.m, f.m->find)->Matches().size(), 2u);
  f.keys({"down"});
  // From C5 on the first sheet the next match is on another sheet, so stepping has to switch the
  // active sheet as well as the cursor.
  EXPECT_EQ(f.m->sheet, f.wb->Sheet(1));
  EXPECT_EQ(f.m->cur.String(), "B4");
  EXPECT_NE(f.context().find("2 of 2 on Sheet2"), std::string::npos) << f.context();
  f.keys({"down"});  // wraps to the first sheet's match
  EXPECT_EQ(f.m->sheet, f.wb->Sheet(0));
  // Stepping back from the first match wraps the other way, to the last one on the second sheet.
  f.keys({"up"});
  EXPECT_EQ(f.m->sheet, f.wb->Sheet(1));
  EXPECT_TRUE(shownFind(*f.m, f.m->find)->Found(f.wb->Sheet(1), {1, 3}));
  f.keys({"esc"});
  EXPECT_FALSE(f.m->overlay);
  EXPECT_EQ(f.m->mode_, ModeReady);
}

TEST(FindCommands, TypingSearchesFromWhereTheBarOpened) {
  findFixture f;
  (void)f.wb->Sheet(0)->Set({0, 1}, "ab");
  (void)f.wb->Sheet(0)->Set({0, 3}, "abc");
  f.m->cur = {0, 2};
  f.keys({"ctrl+f"});
  // A2 holds "ab" and A4 holds "abc", and the cursor starts between them in A3, so the first match
  // going down is A4. If the second letter searched on from A4 instead, it would wrap round to A2.
  f.type("a");
  EXPECT_EQ(f.m->cur.String(), "A4");
  f.type("b");  // still from A3, not after the match shown for "a"
  EXPECT_EQ(f.m->cur.String(), "A4");
}

TEST(FindCommands, SelectionLimitsTheSearchAndTheScopeCycles) {
  findFixture f;
  // The selection B1:C4 ends one row above the needle in C5, so the search has to come up empty
  // until the scope widens.
  f.m->selectRect({1, 0}, {2, 3});
  f.keys({"ctrl+f"});
  // Opening hands the selection to the bar as its scope and then clears it in the grid.
  EXPECT_FALSE(f.m->hasRange());
  f.type("needle");
  EXPECT_TRUE(shownFind(*f.m, f.m->find)->Matches().empty());
  EXPECT_NE(f.context().find("in B1:C4"), std::string::npos) << f.context();
  EXPECT_NE(f.context().find("No matches"), std::string::npos);
  f.keys({"alt+s"});
  EXPECT_NE(f.context().find("in Sheet1"), std::string::npos) << f.context();
  EXPECT_EQ(shownFind(*f.m, f.m->find)->Matches().size(), 1u);
  f.keys({"alt+s"});
  EXPECT_NE(f.context().find("in all sheets"), std::string::npos);
  // A bar opened over a selection has three scopes, so the third press comes back to the range.
  f.keys({"alt+s"});
  EXPECT_NE(f.context().find("in B1:C4"), std::string::npos);
}

TEST(FindCommands, BadPatternWarnsAndFindNextNotesIt) {
  findFixture f;
  // Alt+R makes the text a regular expression, in which a lone "(" is an unclosed group.
  f.keys({"ctrl+f", "alt+r"});
  f.type("(");
  EXPECT_NE(f.context().find("Invalid regular expression"), std::string::npos);
  f.keys({"esc"});
  // The failed pattern still counts as a search, so the command repeats its error rather than
  // saying that there is no search yet.
  f.m->runCommand("edit.find_next");
  EXPECT_EQ(f.m->note, "Invalid regular expression");
}

TEST(FindCommands, FindNextWithTheBarClosed) {
  findFixture f;
  // No bar has been made at this point, so the note comes from the command itself, with the key
  // looked up from the shortcut for find.
  f.m->runCommand("edit.find_next");
  EXPECT_EQ(f.m->note, "No search yet: Ctrl+F finds");
  (void)f.wb->Sheet(0)->Set({0, 0}, "needle");
  f.keys({"ctrl+f"});
  f.type("needle");
  f.keys({"esc"});
  f.m->cur = {0, 0};  // on a match: next goes to the following one
  f.m->runCommand("edit.find_next");
  EXPECT_EQ(f.m->cur.String(), "C5");
  EXPECT_EQ(f.m->note, "Match 2 of 2 for needle");
  // Going back from C5, the second match, lands on A1, the first.
  f.m->runCommand("edit.find_prev");
  EXPECT_EQ(f.m->cur.String(), "A1");
  EXPECT_EQ(f.m->note, "Match 1 of 2 for needle");
  // The next opening keeps the text.
  f.keys({"ctrl+f"});
  // The text survives because reopening resets the scope of the kept bar instead of making a new
  // one.
  EXPECT_EQ(f.m->entry.line.Text(), "needle");
}

TEST(FindCommands, ReplaceAllIsOneUndoStep) {
  fixture f(4, 3, 1);
  sheet::Sheet* s = f.wb->Sheet(0);
  for (Addr a : {Addr{0, 0}, Addr{1, 1}, Addr{2, 2}}) (void)s->Set(a, "old text");
  // With the seeding forgotten, the undo checks below count nothing but the replace.
  f.wb->ClearHistory();
  f.keys({"ctrl+h"});
  EXPECT_TRUE(shownFind(*f.m, f.m->find)->Replacing());
  f.type("old");
  // Tab moves from the search field to the replacement field, so "new" isn't added to the search
  // text.
  f.keys({"tab"});
  f.type("new");
  f.keys({"ctrl+enter"});
  EXPECT_EQ(f.m->note, "Replaced 3 cells");
  EXPECT_EQ(input(*s, {2, 2}), "new text");
  EXPECT_TRUE(f.m->changed);
  ASSERT_TRUE(s->CanUndo());
  (void)s->Undo();
  for (Addr a : {Addr{0, 0}, Addr{1, 1}, Addr{2, 2}}) EXPECT_EQ(input(*s, a), "old text") << a.String();
  // One undo restored three cells and left nothing more to undo, which proves that the replace was
  // a single step.
  EXPECT_FALSE(s->CanUndo());
  f.keys({"ctrl+enter"});
  f.keys({"esc", "ctrl+h"});
  // The bar is already open here, so the command returns early: it switches the same bar to plain
  // find and leaves its scope alone.
  f.keys({"ctrl+f"});
  f.type("zzz");
  f.keys({"ctrl+enter"});
  EXPECT_EQ(f.m->note, "Nothing to replace");
}

TEST(FindCommands, ReplaceOneStepsOnWhenTheCellStillMatches) {
  fixture f(4, 3, 1);
  sheet::Sheet* s = f.wb->Sheet(0);
  (void)s->Set({0, 0}, "a");
  (void)s->Set({0, 1}, "a");
  (void)s->Set({0, 2}, "=\"a\"");
  f.keys({"ctrl+h"});
  f.type("a");
  f.keys({"tab"});
  f.type("aa");
  f.keys({"enter"});  // A1 becomes aa, which still matches: on to A2
  EXPECT_EQ(input(*s, {0, 0}), "aa");
  EXPECT_EQ(f.m->cur.String(), "A2");
  f.keys({"enter", "enter"});  // A2, then the formula in A3 found by its value
  // A3 matches by its value, but its input is a formula, so the replace leaves it as it was and
  // explains why in the note.
  EXPECT_EQ(input(*s, {0, 2}), "=\"a\"");
  EXPECT_EQ(f.m->note, "Formulas in A3 change only when searching within formulas");
}

TEST(FindCommands, ReplayedReplaces) {
  struct row {
    const char* answer;
    const char* err;  // empty: it replaces
  };
  for (const row& r : std::initializer_list<row>{
           {R"({"find":"old","replace":"new"})", ""},
           {R"({"replace":"new"})", "the answer has nothing to find: give \"find\""},
           {R"({"find":"old","within":"nowhere"})", "\"within\" is \"nowhere\": \"all\", or a range such as B2:D9"},
           {R"({"find":"old","cell":"C9"})", "C9 doesn't match \"old\""},
           {R"({"find":"old","cell":"x!"})", "\"x!\" isn't a cell"},
           {R"({"find":"old","replace":"new","cell":"a1"})", ""},
           {R"({"find":)", "the answer: "},
       }) {
    fixture f(4, 3, 1);
    sheet::Sheet* s = f.wb->Sheet(0);
    (void)s->Set({0, 0}, "old");
    (void)s->Set({1, 1}, "old");
    // Calling the registered answer directly is how a recorded replace runs: it opens the bar,
    // applies the JSON and closes the bar again.
    auto [cmd, st] = pkg().find("edit.replace")->answer(*f.m, r.answer);
    // The overlay must be gone after a refused answer too, since the replay closes it whatever the
    // status.
    EXPECT_FALSE(f.m->overlay) << r.answer;
    EXPECT_EQ(f.m->mode_, ModeReady);
    if (*r.err == 0) {
      EXPECT_TRUE(st) << r.answer << ": " << st.error().Message();
      // A1 is the cell to check because both accepted answers change it: one replaces every match,
      // the other names "a1" alone.
      EXPECT_EQ(input(*s, {0, 0}), "new") << r.answer;
    } else {
      ASSERT_FALSE(st) << r.answer;
      // A prefix is compared because the message for broken JSON goes on with the decoder's own
      // details.
      EXPECT_TRUE(st.error().Message().starts_with(r.err)) << st.error().Message();
      EXPECT_EQ(input(*s, {0, 0}), "old") << r.answer;
    }
  }
}

}  // namespace
}  // namespace qel::ui
