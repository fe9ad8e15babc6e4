/*
 * Drives a whole model by key names and messages, then checks the cursor, the note, the context
 * line, the painted roles and the picker. The behaviour tests write formulas straight into a
 * sheet, place the cursor and send keys, so the key bindings are exercised along with the tracing;
 * noTrace, linkLabel and listFit are called directly. Addresses in braces are zero-based column
 * then row, so {4, 0} is E1. traceRole hands back a pointer into the model's theme or null, so
 * roles are compared by address.
 */
#include "ui/edit/tracecmds.h"

#include <gtest/gtest.h>

#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/testing_internal.h"
#include "ui/widgets/theme/theme.h"

namespace qel::ui {
namespace {

// The tests use two sheets: s() holds the formulas under test and other() is the target for links
// that leave the shown sheet.
struct traceFixture : fixture {
  traceFixture() : fixture(10, 3, 2) {}
  sheet::Sheet* s() { return wb->Sheet(0); }
  sheet::Sheet* other() { return wb->Sheet(1); }
  std::string context() { return plain(m->contextLineText()); }
  // Sets the cursor directly, without a message, so an open trace view would not follow until the
  // next Update. The address must parse, because the result is dereferenced unchecked.
  void at(std::string_view a) {
    m->clearSelection();
    m->cur = formula::ParseRange(a)->From;
  }
};

// A range counts as one target and the cursor goes to its first cell, so E1 has two targets, B1:B3
// and C5, and the third step wraps to B1.
TEST(Trace, PrecedentsStepAndWrapAndEscReturns) {
  traceFixture f;
  ASSERT_TRUE(f.s()->Set({4, 0}, "=SUM(B1:B3)+C5"));
  f.at("E1");
  f.keys({"alt+,"});
  EXPECT_EQ(f.m->cur.String(), "B1");
  EXPECT_NE(f.context().find("2 precedents of E1: B1:B3, C5"), std::string::npos) << f.context();
  f.keys({"alt+,"});
  EXPECT_EQ(f.m->cur.String(), "C5");
  f.keys({"alt+,"});
  EXPECT_EQ(f.m->cur.String(), "B1") << "wraps to the first target";
  f.keys({"esc"});
  EXPECT_EQ(f.m->cur.String(), "E1");
  EXPECT_FALSE(f.m->trace);
}

// With a single target the second step wraps onto the same cell. The arrow key is not swallowed by
// ending the trace: it still moves the cursor, from A2 to A3.
TEST(Trace, OneTargetStaysAndOtherKeyEndsTraceAndStillActs) {
  traceFixture f;
  ASSERT_TRUE(f.s()->Set({4, 0}, "=A2"));
  f.at("E1");
  f.keys({"alt+,", "alt+,"});
  EXPECT_EQ(f.m->cur.String(), "A2");
  EXPECT_NE(f.context().find("1 precedent of E1"), std::string::npos);
  f.keys({"down"});
  EXPECT_FALSE(f.m->trace);
  EXPECT_EQ(f.m->cur.String(), "A3") << "the arrow moves from where the trace left the cursor";
}

// Every target is painted, not just the one under the cursor: the cursor is on B2 while B3, {1,
// 2}, has the role and B5 has none.
TEST(Trace, TargetsArePaintedWhileStepping) {
  traceFixture f;
  ASSERT_TRUE(f.s()->Set({4, 0}, "=B2+B3"));
  f.at("E1");
  f.keys({"alt+,"});
  EXPECT_EQ(traceRole(*f.m, {1, 2}), &f.m->th.Precedent);
  EXPECT_EQ(traceRole(*f.m, {1, 4}), nullptr);
}

// Changing direction starts a new trace at the cell the old one reached. The targets are therefore
// the two readers of B2 (E1 and E6), not the readers of E1.
TEST(Trace, OtherDirectionStartsFromThePresentCell) {
  traceFixture f;
  ASSERT_TRUE(f.s()->Set({4, 0}, "=B2"));
  ASSERT_TRUE(f.s()->Set({4, 5}, "=B2*2"));
  f.at("E1");
  f.keys({"alt+,"});
  ASSERT_EQ(f.m->cur.String(), "B2");
  f.keys({"alt+."});
  ASSERT_TRUE(f.m->trace);
  EXPECT_TRUE(f.m->trace->dependents);
  EXPECT_EQ(f.m->trace->origin.String(), "B2");
  EXPECT_EQ(f.m->trace->targets.size(), 2u);
}

TEST(Trace, NotesWhenNothingToTrace) {
  traceFixture f;
  f.at("C9");
  f.keys({"alt+,"});
  EXPECT_EQ(f.m->note, "C9 has no formula reading other cells");
  f.keys({"alt+."});
  EXPECT_EQ(f.m->note, "No formulas read C9");
  EXPECT_FALSE(f.m->trace);
}

// The formula does have a precedent, so the note must name the hidden sheet instead of claiming
// that nothing is read, and the cursor must stay put.
TEST(Trace, HiddenSheetOnlyGivesNoteAndNoMove) {
  traceFixture f;
  ASSERT_TRUE(f.other()->Set({0, 0}, "5"));
  ASSERT_TRUE(f.s()->Set({4, 0}, "=" + f.other()->Name() + "!A1"));
  ASSERT_TRUE(f.wb->HideSheet(f.other()));
  f.at("E1");
  f.keys({"alt+,"});
  EXPECT_EQ(f.m->note, "Reads only " + f.other()->Name() + ", a hidden sheet; View > Hidden sheets shows it");
  EXPECT_EQ(f.m->cur.String(), "E1");
}

// Covers the wording for several sheets: two are joined by "and", three by a comma and "and", with
// a plural ending. The singular form is checked through the keys in the test before.
TEST(Trace, NoTraceNotes) {
  std::vector<std::string> two = {"Data", "Old"};
  EXPECT_EQ(noTrace(true, {0, 0}, two),
            "Only formulas on Data and Old, hidden sheets, read A1; View > Hidden sheets shows them");
  std::vector<std::string> three = {"A", "B", "C"};
  EXPECT_EQ(noTrace(false, {0, 0}, three), "Reads only A, B and C, hidden sheets; View > Hidden sheets shows them");
}

// Stepping can change the shown sheet, and then a bare "E1" would be ambiguous, so the context
// line puts the sheet's name before the origin. Esc has to restore both the sheet and the cursor.
TEST(Trace, AcrossSheetsTheHeadQualifiesTheOrigin) {
  traceFixture f;
  ASSERT_TRUE(f.s()->Set({4, 0}, "=" + f.other()->Name() + "!B2"));
  f.at("E1");
  f.keys({"alt+,"});
  EXPECT_EQ(f.m->sheet, f.other());
  EXPECT_NE(f.context().find("1 precedent of " + f.s()->Name() + "!E1: " + f.other()->Name() + "!B2"),
            std::string::npos) << f.context();
  f.keys({"esc"});
  EXPECT_EQ(f.m->sheet, f.s());
  EXPECT_EQ(f.m->cur.String(), "E1");
}

// Prices covers B1:B5 and replaces the address, while Rate covers only C1 and leaves it as it is.
// The sheet's name is added when the link lies on a sheet other than the shown one, and a file is
// cut to its last path component.
TEST(Trace, LabelsNameDefinedRangesButNotOneCellNames) {
  traceFixture f;
  ASSERT_TRUE(f.s()->DefineName("Prices", {1, 0}, {1, 4}));
  ASSERT_TRUE(f.s()->DefineName("Rate", {2, 0}, {2, 0}));
  sheet::Link range;
  range.Sheet = f.s();
  range.Range = {{1, 0}, {1, 4}};
  EXPECT_EQ(linkLabel(f.s(), range, f.s()), "Prices");
  sheet::Link one = range;
  one.Range = {{2, 0}, {2, 0}};
  EXPECT_EQ(linkLabel(f.s(), one, f.s()), "C1");
  sheet::Link away = one;
  away.Sheet = f.other();
  EXPECT_EQ(linkLabel(f.s(), away, f.s()), f.other()->Name() + "!C1");
  sheet::Link file;
  file.Kind = sheet::LinkFile;
  file.Name = "data/in/sales.csv";
  EXPECT_EQ(linkLabel(f.s(), file, f.s()), "sales.csv");
  sheet::Link nb;
  nb.Kind = sheet::LinkNotebook;
  nb.Name = "load";
  EXPECT_EQ(linkLabel(f.s(), nb, f.s()), "notebook cell load");
}

TEST(Trace, ListFit) {
  theme::Theme th = theme::New(true);
  std::vector<std::string> labels = {"A1", "B2", "C3", "D4"};
  struct tc {
    int given, total, room;
    bool more;
    std::string want;
  };
  // A label that is not the last must fit along with the tail that would follow it. In 16 columns
  // "A1, B2 +2 more" takes 14, but adding C3 would make 18. In 18 columns "A1, B2 and more" takes
  // 15, but adding C3 would make 19. When total exceeds the labels given, the difference joins the
  // count, so 2 of 5 gives "+3 more".
  for (const tc& c : std::vector<tc>{
           {4, 4, 80, false, "A1, B2, C3, D4"},
           {4, 4, 16, false, "A1, B2 +2 more"},
           // the last label of all is shown even where its tail would not have fitted
           {2, 2, 12, false, "A1, B2"},
           {3, 3, 12, false, "A1 +2 more"},
           {2, 5, 80, false, "A1, B2 +3 more"},
           {4, 4, 80, true, "A1, B2, C3, D4 and more"},
           {4, 4, 18, true, "A1, B2 and more"},
       }) {
    std::span<const std::string> given(labels.data(), std::size_t(c.given));
    EXPECT_EQ(plain(listFit(th, given, c.total, c.room, c.more)), c.want) << c.room;
  }
}

TEST(Trace, NarrowScreenDropsTheHints) {
  traceFixture f;
  ASSERT_TRUE(f.s()->Set({4, 0}, "=B2"));
  f.at("E1");
  f.keys({"alt+,"});
  EXPECT_NE(f.context().find("Esc  back"), std::string::npos);
  // The resize alone must redo the line; no key is sent after it.
  f.m->Update(tui::Msg(tui::WindowSizeMsg{30, 24}));
  EXPECT_EQ(f.context().find("Esc"), std::string::npos) << f.context();
}

TEST(TraceView, PaintsPrecedentsDependentsAndFollowsTheCursor) {
  traceFixture f;
  ASSERT_TRUE(f.s()->Set({4, 0}, "=B1+B2"));
  ASSERT_TRUE(f.s()->Set({4, 1}, "=E1*2"));
  // reads E1 and is read by it: a precedent wins
  ASSERT_TRUE(f.s()->Set({1, 1}, "=E1"));
  f.at("E1");
  f.keys({"alt+;"});
  ASSERT_TRUE(f.m->tview);
  EXPECT_EQ(traceRole(*f.m, {1, 0}), &f.m->th.Precedent);
  EXPECT_EQ(traceRole(*f.m, {1, 1}), &f.m->th.Precedent);
  EXPECT_EQ(traceRole(*f.m, {4, 1}), &f.m->th.Dependent);
  EXPECT_EQ(traceRole(*f.m, {0, 5}), nullptr);
  // Only the first 27 characters are compared, the length of the expected text, because more
  // readers and hints may follow it.
  EXPECT_EQ(f.context().substr(0, 27), "E1 reads B1, B2; read by B2") << f.context();
  f.keys({"down", "down", "down"});
  EXPECT_EQ(f.context().rfind("E4 reads no cells and no formula reads it", 0), 0u) << f.context();
  EXPECT_TRUE(pkg().find("view.trace")->checked(*f.m));
  f.keys({"alt+;"});
  EXPECT_FALSE(f.m->tview);
}

// A window size message changes no part of the key, so the emptied list must survive it. Writing
// the cell does change the key, and the next message then finds both B1 and C1.
TEST(TraceView, RecomputesOnlyWhenTheKeyChanges) {
  traceFixture f;
  ASSERT_TRUE(f.s()->Set({4, 0}, "=B1"));
  f.at("E1");
  f.keys({"alt+;"});
  ASSERT_TRUE(f.m->tview);
  auto key = f.m->tview->key;
  f.m->tview->prec.clear();  // a stale list shows whether a message recomputed it
  f.m->Update(tui::Msg(tui::WindowSizeMsg{80, 24}));
  EXPECT_TRUE(f.m->tview->prec.empty());
  ASSERT_TRUE(f.s()->Set({4, 0}, "=B1+C1"));
  f.m->Update(tui::Msg(tui::WindowSizeMsg{80, 24}));
  EXPECT_EQ(f.m->tview->prec.size(), 2u);
  EXPECT_NE(f.m->tview->key, key);
}

// E1 spills over E1:E3. The subject is that whole range, so G1, which reads only E3, is painted as
// a dependent, and so is the spilled cell E3 itself.
TEST(TraceView, SpilledFormulaPaintsItsRangeAndItsReaders) {
  traceFixture f;
  ASSERT_TRUE(f.s()->Set({4, 0}, "=SEQUENCE(3)"));
  ASSERT_TRUE(f.s()->Set({6, 0}, "=E3*2"));
  f.at("E1");
  f.keys({"alt+;"});
  EXPECT_EQ(traceRole(*f.m, {4, 2}), &f.m->th.Dependent);
  EXPECT_EQ(traceRole(*f.m, {6, 0}), &f.m->th.Dependent);
}

// B200 is on the shown sheet but below the screen, so it gets a down arrow. The target on the
// other sheet has no direction to point in and gets no arrow.
TEST(TraceView, ArrowsTowardTargetsOffScreen) {
  traceFixture f;
  ASSERT_TRUE(f.s()->Set({4, 0}, "=B200+" + f.other()->Name() + "!B2"));
  f.at("E1");
  f.keys({"alt+;"});
  EXPECT_NE(f.context().find("B200↓"), std::string::npos) << f.context();
  EXPECT_NE(f.context().find(f.other()->Name() + "!B2"), std::string::npos);
  EXPECT_EQ(f.context().find("B2↓"), std::string::npos);
}

// Precedents come before dependents, and a range is one item, so Enter on the first item selects
// all of B1:B3 instead of only moving to B1.
TEST(TraceList, ListsBothAndGoesToThePick) {
  traceFixture f;
  ASSERT_TRUE(f.s()->Set({4, 0}, "=SUM(B1:B3)"));
  ASSERT_TRUE(f.s()->Set({4, 4}, "=E1"));
  f.at("E1");
  f.keys({"alt+'"});
  auto* p = dynamic_cast<picker::Picker*>(f.m->overlay.get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Title(), "Precedents and dependents of E1");
  ASSERT_EQ(p->Items().size(), 2u);
  EXPECT_EQ(p->Items()[0].Detail, "precedent");
  EXPECT_EQ(p->Items()[1].Detail, "dependent");
  f.keys({"enter"});
  EXPECT_FALSE(f.m->overlay);
  EXPECT_TRUE(f.m->hasRange());
  EXPECT_EQ(f.m->selection().String(), "B1:B3");
}

TEST(TraceList, NothingToListSetsTheNote) {
  traceFixture f;
  f.at("C9");
  f.keys({"alt+'"});
  EXPECT_FALSE(f.m->overlay);
  EXPECT_EQ(f.m->note, "C9 reads no cells and no formula reads it");
}

// Unlike stepping, the list does open with a target on a hidden sheet; the refusal comes at the
// pick, as an error that leaves the sheet and cursor unchanged.
TEST(TraceList, HiddenSheetIsRefused) {
  traceFixture f;
  ASSERT_TRUE(f.s()->Set({4, 0}, "=" + f.other()->Name() + "!A1"));
  ASSERT_TRUE(f.wb->HideSheet(f.other()));
  f.at("E1");
  f.keys({"alt+'"});
  ASSERT_TRUE(f.m->overlay);
  f.keys({"enter"});
  EXPECT_EQ(f.m->mode_, ModeError);
  EXPECT_EQ(f.m->errMsg, f.other()->Name() + " is hidden; View > Hidden sheets shows it again");
  EXPECT_EQ(f.m->sheet, f.s());
  EXPECT_EQ(f.m->cur.String(), "E1");
}

}  // namespace
}  // namespace qel::ui
