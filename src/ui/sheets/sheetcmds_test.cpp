// Sheets as a user works with them: stepping and moving past hidden sheets, each sheet's own place, deleting,
// renaming, hiding and showing again, switching sheets during an entry, and the tab strip's clicks and drags.

#include "ui/sheets/sheetcmds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/sheets/sheetpick/sheetpick.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

using ::testing::ElementsAre;

// M chooses between a press and a release; both carry the same position and button fields.
template <typename M>
tui::Msg mouseAt(int x, int y, std::uint8_t button = tui::MouseLeft) {
  M m;
  m.X = x;
  m.Y = y;
  m.Button = button;
  return tui::Msg(m);
}

// Three empty sheets A, B and C, A on screen.
struct sheetsFixture : fixture {
  sheetsFixture() : fixture(0, 0, 3) {
    for (auto [i, name] : {std::pair{0, "A"}, {1, "B"}, {2, "C"}}) (void)wb->RenameSheet(wb->Sheet(i), name);
    // Drops the renames from the history, so an Undo in a test takes back the test's own step.
    wb->ClearHistory();
  }
  sheet::Sheet* named(std::string_view n) { return wb->Lookup(n); }
  std::vector<std::string> order() {
    std::vector<std::string> out;
    for (sheet::Sheet* s : wb->Sheets()) out.push_back(s->Name());
    return out;
  }
  // The id must be a registered one, since the result of find is used without a check.
  bool available(std::string_view id) { return pkg().find(id)->available(*m); }
  // The strip's span for the tab of the visible sheet index i, or the part of the kind.
  tabstrip::Span span(int kind, int i = 0) {
    // The index i matters for tabs alone; other kinds match on the kind.
    for (const tabstrip::Span& s : m->statusLayout().second)
      if (s.Kind == kind && (kind != tabstrip::KindTab || s.Index == i)) return s;
    // Marks the test as failed but lets it run on with an empty span.
    ADD_FAILURE() << "no span of kind " << kind;
    return {};
  }
  void click(const tabstrip::Span& s) {
    // Moves the previous click a second into the past, so two calls in a row count as single
    // clicks, not a double one.
    m->mouse.lastClick -= std::chrono::seconds(1);
    // The strip is on the bottom row, and X + 1 lands inside the span rather than on its edge.
    m->Update(mouseAt<tui::MouseClickMsg>(s.X + 1, m->height - 1));
  }
  void release(const tabstrip::Span& s) { m->Update(mouseAt<tui::MouseReleaseMsg>(s.X + 1, m->height - 1)); }
};

TEST(SheetCommands, SteppingAndMovingPassHiddenSheets) {
  sheetsFixture f;
  ASSERT_TRUE(f.wb->HideSheet(f.named("B")));
  f.m->runCommand("sheet.next");
  EXPECT_EQ(f.m->sheet->Name(), "C");
  f.m->runCommand("sheet.prev");
  EXPECT_EQ(f.m->sheet->Name(), "A");
  // From A at index 0 the search skips B at 1 and finds C at 2, the index A then takes.
  f.m->runCommand("sheet.move_right");
  EXPECT_THAT(f.order(), ElementsAre("B", "C", "A")) << "A takes C's place, jumping over the hidden B";
  EXPECT_FALSE(f.available("sheet.move_right"));
  EXPECT_TRUE(f.available("sheet.move_left"));

  // The only visible sheet: nothing to step to, move past, delete or hide.
  ASSERT_TRUE(f.wb->HideSheet(f.named("C")));
  // With one visible sheet sheetAt finds nothing in either direction and the visible count is 1,
  // so both kinds of enabling test say no.
  for (const char* id : {"sheet.next", "sheet.prev", "sheet.move_left", "sheet.move_right", "sheet.delete", "sheet.hide"})
    EXPECT_FALSE(f.available(id)) << id;
  EXPECT_TRUE(f.available("sheet.unhide"));
  EXPECT_FALSE(f.wb->HideSheet(f.named("A"))) << "the model refuses it too";
}

TEST(SheetCommands, EachSheetKeepsItsPlace) {
  sheetsFixture f;
  // Scrolls and moves the cursor, so that both parts of A's place differ from a fresh sheet's.
  f.keys({"pgdown", "pgdown", "right", "right"});
  Addr at = f.m->cur;
  std::int64_t top = f.m->top;
  f.keys({"ctrl+pgdown"});
  EXPECT_EQ(f.m->sheet->Name(), "B");
  EXPECT_EQ(f.m->cur, (Addr{0, 0})) << "a sheet never shown opens at A1";
  EXPECT_EQ(f.m->top, 0);
  // Leaves B at A2 before going back; the later return to B must find that cell, not A1.
  f.keys({"down", "ctrl+pgup"});
  EXPECT_EQ(f.m->cur, at);
  EXPECT_EQ(f.m->top, top);
  f.keys({"alt+right"});
  EXPECT_EQ(f.m->cur, (Addr{0, 1}));
  EXPECT_EQ(f.wb->Active(), 1) << "the workbook's active sheet follows";
}

TEST(SheetCommands, AddDuplicateAndRename) {
  sheetsFixture f;
  EXPECT_EQ(pkg().keyMap.at("shift+f11"), "sheet.new");
  f.m->runCommand("sheet.new");
  // The fixture already has three sheets, so the new one is numbered 4.
  ASSERT_EQ(f.m->note, "Added Sheet4");
  EXPECT_EQ(f.m->sheet->Name(), "Sheet4");
  f.m->runCommand("sheet.duplicate");
  EXPECT_EQ(f.m->note, "Duplicated as Copy of Sheet4");
  EXPECT_EQ(f.m->sheet->Name(), "Copy of Sheet4");

  f.m->showSheet(f.named("Sheet4"));
  f.m->runCommand("sheet.rename");
  ASSERT_EQ(f.m->mode_, ModePrompt);
  EXPECT_EQ(f.m->entry.line.Text(), "Sheet4");
  // Typing replaces the prefilled name rather than adding to it.
  f.type("sheet4");
  f.keys({"enter"});
  EXPECT_EQ(f.m->sheet->Name(), "sheet4") << "a change of case alone is allowed";
  EXPECT_EQ(f.m->note, "Renamed Sheet4 to sheet4");

  f.m->runCommand("sheet.rename");
  // The spaces and the lower case do not make it a different name: it still collides with C.
  f.type("  c ");
  f.keys({"enter"});
  EXPECT_EQ(f.m->mode_, ModeError);
  EXPECT_EQ(f.m->errMsg, "There's already a sheet named C");
  // A key press dismisses the error so that the next command can run.
  f.keys({"x"});
  f.m->runCommand("sheet.rename");
  f.keys({"enter"});
  EXPECT_EQ(f.m->note, "") << "the same name sets no note";
}

TEST(SheetCommands, RenameLeftAloneKeepsTheNamesControls) {
  sheetsFixture f;
  // The name holds a mark with no shape of its own, which could get lost between the prompt and
  // the workbook.
  const std::string name = "\u05d3\u05d5\u05d7\u200f 2026";
  ASSERT_TRUE(f.wb->RenameSheet(f.named("B"), name));
  f.m->showSheet(f.named(name));
  f.m->runCommand("sheet.rename");
  ASSERT_EQ(f.m->mode_, ModePrompt);
  // The prompt keeps the raw name and the context line alone shows the escape, so Enter hands back
  // the same bytes.
  EXPECT_EQ(f.m->entry.line.Text(), name);
  std::string shown = plain(f.m->contextLineText());
  EXPECT_NE(shown.find("\\u200f"), std::string::npos) << "the mark shows as its escape: " << shown;
  f.keys({"enter"});
  EXPECT_EQ(f.m->sheet->Name(), name);
  EXPECT_EQ(f.m->note, "") << "nothing was renamed";
}

TEST(SheetCommands, DeleteAsksOnlyAboutContents) {
  sheetsFixture f;
  f.m->showSheet(f.named("B"));
  f.m->runCommand("sheet.delete");
  EXPECT_FALSE(f.m->overlay) << "an empty sheet goes at once";
  EXPECT_EQ(f.m->note, "Deleted B; Ctrl+Z brings it back");
  // B was at index 1, and once it is gone C stands there, so the search finds it at once.
  EXPECT_EQ(f.m->sheet->Name(), "C") << "the sheet after a middle one shows";

  // One filled cell makes the sheet worth a question and also tests the singular "1 cell".
  ASSERT_TRUE(f.named("C")->Set({0, 0}, "1"));
  f.m->runCommand("sheet.delete");
  ASSERT_TRUE(f.m->overlay);
  auto* question = dynamic_cast<overlay::Liner*>(f.m->overlay.get());
  ASSERT_TRUE(question);
  std::string asked = plain(question->ContextLine().first);
  EXPECT_NE(asked.find("Delete C and its 1 cell?"), std::string::npos) << asked;
  // Cancelling must leave both sheets in place before the same question is accepted below.
  f.keys({"esc"});
  EXPECT_THAT(f.order(), ElementsAre("A", "C"));
  f.m->runCommand("sheet.delete");
  // C goes from index 1 and one sheet remains, so the place is clamped to 0, which is A.
  f.keys({"enter"});
  EXPECT_THAT(f.order(), ElementsAre("A"));
  EXPECT_EQ(f.m->sheet->Name(), "A") << "the sheet before the last one shows";
}

TEST(HiddenSheets, HideShowsTheNearestAndThePickerBringsItBack) {
  sheetsFixture f;
  // The formula reads C, which is hidden below; 21 * 2 must still give 42.
  ASSERT_TRUE(f.named("A")->Set({0, 0}, "=C!A1*2"));
  ASSERT_TRUE(f.named("C")->Set({0, 0}, "21"));
  f.m->showSheet(f.named("C"));
  f.m->runCommand("sheet.hide");
  EXPECT_EQ(f.m->note, "Hid C; View > Hidden sheets shows it again");
  EXPECT_EQ(f.m->sheet->Name(), "B") << "hiding the last sheet shows the one before";
  // From B at index 1 there is just the hidden C to the right, so the search turns left to A.
  f.m->runCommand("sheet.hide");
  EXPECT_EQ(f.m->sheet->Name(), "A");
  EXPECT_EQ(f.named("A")->Value({0, 0}).Num, 42) << "formulas still read a hidden sheet";
  EXPECT_EQ(f.m->tabView().Sheets.size(), 1u);

  EXPECT_TRUE(f.m->gotoText("C!A1"));
  EXPECT_EQ(f.m->mode_, ModeError);
  EXPECT_EQ(f.m->errMsg, "C is hidden; View > Hidden sheets shows it again");
  // Clears the error left by the refused jump before the picker is opened.
  f.keys({"x"});

  f.m->runCommand("sheet.unhide");
  auto* p = dynamic_cast<sheetpick::Picker*>(f.m->overlay.get());
  ASSERT_TRUE(p);
  std::vector<overlay::Box> boxes = p->Layout();
  std::string box;
  // The picker must list both hidden sheets, B as empty and C with its used range and count.
  for (const auto& l : boxes[0].Lines) box += plain(l) + "\n";
  EXPECT_NE(box.find("Hidden sheets"), std::string::npos) << box;
  EXPECT_NE(box.find("B") , std::string::npos) << box;
  EXPECT_NE(box.find("empty"), std::string::npos) << box;
  EXPECT_NE(box.find("A1, 1 cell"), std::string::npos) << box;
  // A lower-case letter is enough to select C, as the status line shows before Enter is pressed.
  f.type("c");
  EXPECT_EQ(p->Status().first, "Show C again");
  f.keys({"enter"});
  EXPECT_EQ(f.m->mode_, ModeReady);
  EXPECT_EQ(f.m->sheet->Name(), "C");
  EXPECT_EQ(f.m->note, "Unhid C");
  EXPECT_FALSE(f.named("C")->Hidden());
}

TEST(HiddenSheets, NearVisibleAndTheCurrentHiddenSheetsTab) {
  sheetsFixture f;
  ASSERT_TRUE(f.wb->HideSheet(f.named("B")));
  // Index 1 is the hidden B, so the search moves right to C; below, -4 counts as 0 and gives A.
  EXPECT_EQ(nearVisible(*f.m, 1)->Name(), "C");
  EXPECT_EQ(nearVisible(*f.m, -4)->Name(), "A");
  ASSERT_TRUE(f.wb->HideSheet(f.named("C")));
  // 9 lies past the end, so the search starts at the last index, 2, and passes the hidden C and B
  // on its way to A.
  EXPECT_EQ(nearVisible(*f.m, 9)->Name(), "A") << "none after: the last before";

  // A hidden sheet on screen (as a jump to a mark leaves it) has its tab among the visible ones.
  f.m->sheet = f.named("B");
  tabstrip::View v = f.m->tabView();
  ASSERT_EQ(v.Sheets.size(), 2u);
  EXPECT_EQ(v.Sheets[1].Name, "B");
  EXPECT_EQ(v.Active, 1);
  // B is still in the workbook but hidden, so the search runs from its index: C is hidden too,
  // which leaves A.
  afterSheetsChange(*f.m, nullptr, 1);
  EXPECT_EQ(f.m->sheet->Name(), "A") << "a hidden current sheet gives way after a change";
}

// What undo and redo hand afterSheetsChange: the step's sheet, which shows when it is visible again.
TEST(HiddenSheets, UndoShowsTheSheetAgainAndRedoTheNearest) {
  sheetsFixture f;
  f.m->showSheet(f.named("B"));
  f.m->runCommand("sheet.hide");
  ASSERT_EQ(f.m->sheet->Name(), "C");
  auto undone = f.wb->Undo();
  ASSERT_TRUE(undone);
  // The undo has made B visible again, so it is shown although C was on screen.
  afterSheetsChange(*f.m, undone->Sheet, f.wb->Index(undone->Sheet));
  EXPECT_EQ(f.m->sheet->Name(), "B");
  auto redone = f.wb->Redo();
  ASSERT_TRUE(redone);
  // The redo names B, but it is hidden now and cannot be shown; as the current sheet it gives way
  // to C, the next one to its right.
  afterSheetsChange(*f.m, redone->Sheet, f.wb->Index(redone->Sheet));
  EXPECT_EQ(f.m->sheet->Name(), "C") << "B is hidden again: the nearest visible sheet shows";
}

TEST(SheetSwitching, AFormulaPointsIntoTheOtherSheet) {
  sheetsFixture f;
  f.m->showSheet(f.named("B"));
  // Leaves B's cursor at B3, where the pointer must start later.
  f.keys({"down", "down", "right"});
  f.m->showSheet(f.named("A"));
  f.keys({"down"});
  // The caret stands after an operator, a spot where a reference may go, so the switch points
  // instead of committing.
  f.type("=1+");
  f.keys({"ctrl+pgdown"});
  EXPECT_EQ(f.m->mode_, ModePoint);
  EXPECT_EQ(f.m->sheet->Name(), "B");
  EXPECT_EQ(f.m->point.at, (Addr{1, 2})) << "the pointer starts at B's saved cell";
  EXPECT_EQ(f.m->cur, (Addr{0, 1})) << "the cursor still names the entered cell";
  EXPECT_EQ(pointRef(f.m->point, f.m->entry, *f.m), "B!B3");
  f.keys({"enter"});
  EXPECT_EQ(f.m->sheet->Name(), "A") << "the commit goes home";
  // Enter commits into A2 and then moves the cursor down one row, to A3.
  EXPECT_EQ(f.m->cur, (Addr{0, 2}));
  EXPECT_EQ(f.named("A")->Cell({0, 1})->Input, "=1+B!B3");
}

// In POINT mode the sheet keys go on switching: the pointer moves on to the next sheet in the key's own update.
TEST(SheetSwitching, ThePointerGoesOnToTheNextSheet) {
  sheetsFixture f;
  f.type("=");
  // The pointer goes to A2 on B. That reference must not survive the next switch, which replaces
  // it with one into C.
  f.keys({"ctrl+pgdown", "down"});
  ASSERT_EQ(f.m->mode_, ModePoint);
  ASSERT_EQ(f.m->sheet->Name(), "B");
  f.keys({"ctrl+pgdown"});
  EXPECT_EQ(f.m->mode_, ModePoint);
  EXPECT_EQ(f.m->sheet->Name(), "C");
  EXPECT_TRUE(f.m->entry.switchTo.empty()) << "the switch is done, not left for a later key";
  f.keys({"enter"});
  EXPECT_EQ(f.m->sheet->Name(), "A");
  EXPECT_EQ(f.named("A")->Cell({0, 0})->Input, "='C'!A1") << "C names a column too, so the sheet is quoted";
}

TEST(SheetSwitching, PlainTextIsCommittedFirst) {
  sheetsFixture f;
  // Text with no leading formula sign cannot point, so the switch commits it into A and then shows
  // B.
  f.type("hello");
  f.keys({"ctrl+pgdown"});
  EXPECT_EQ(f.m->mode_, ModeReady);
  EXPECT_EQ(f.m->sheet->Name(), "B");
  EXPECT_EQ(f.named("A")->ShownText({0, 0}), "hello");
}

TEST(TabStrip, ClicksDoubleClicksAndDrags) {
  sheetsFixture f;
  f.click(f.span(tabstrip::KindTab, 1));
  EXPECT_EQ(f.m->sheet->Name(), "B");
  // Sent without setting the last click back, so it joins the click above into a double click.
  f.m->Update(mouseAt<tui::MouseClickMsg>(f.span(tabstrip::KindTab, 1).X + 1, f.m->height - 1));
  ASSERT_EQ(f.m->mode_, ModePrompt) << "a double click renames";
  EXPECT_EQ(f.m->prompt->label, "Rename sheet:");
  EXPECT_EQ(f.m->entry.line.Text(), "B");
  f.keys({"esc"});

  // A drag of the first tab onto the third: position 3 of all sheets, the hidden one counted.
  ASSERT_TRUE(f.wb->AddSheet("H", 1));
  ASSERT_TRUE(f.wb->HideSheet(f.named("H")));
  f.m->showSheet(f.named("A"));
  // Taken before the press, so the release lands where C's tab was drawn.
  tabstrip::Span third = f.span(tabstrip::KindTab, 2);
  f.click(f.span(tabstrip::KindTab, 0));
  f.release(f.span(tabstrip::KindTab, 0));
  EXPECT_THAT(f.order(), ElementsAre("A", "H", "B", "C")) << "released over its own tab: nothing";
  f.click(f.span(tabstrip::KindTab, 0));
  // Tab 2 is C, at workbook index 3; A moves there, and the note counts from one, hence position
  // 4.
  f.release(third);
  EXPECT_THAT(f.order(), ElementsAre("H", "B", "C", "A"));
  EXPECT_EQ(f.m->note, "Moved A to position 4");

  f.click(f.span(tabstrip::KindAdd));
  EXPECT_EQ(f.m->note, "Added Sheet5");
}

TEST(TabStrip, TheNewSheetButtonCommitsAPointedFormulaFirst) {
  sheetsFixture f;
  f.type("=");
  f.keys({"ctrl+pgdown", "down"});
  ASSERT_EQ(f.m->mode_, ModePoint);
  // One click does three things in order: it puts the reference to A2 on B into the formula,
  // commits it into A and adds the sheet.
  f.click(f.span(tabstrip::KindAdd));
  EXPECT_EQ(f.named("A")->Cell({0, 0})->Input, "=B!A2");
  EXPECT_EQ(f.m->sheet->Name(), "Sheet4");

  // A commit that fails adds no sheet and keeps the entry.
  f.m->showSheet(f.named("A"));
  f.type("=1+");
  // The formula is incomplete, so Enter fails and leaves the entry open in EDIT mode.
  f.keys({"enter"});
  ASSERT_EQ(f.m->mode_, ModeEdit);
  std::int64_t sheets = f.wb->Len();
  // The button tries the same commit, which fails again, so the new-sheet command is not reached.
  f.click(f.span(tabstrip::KindAdd));
  EXPECT_EQ(f.wb->Len(), sheets);
  EXPECT_EQ(f.m->mode_, ModeEdit);
}

TEST(TabStrip, RightClickMenuAndGoToSheet) {
  sheetsFixture f;
  tabstrip::Span b = f.span(tabstrip::KindTab, 1);
  f.m->Update(mouseAt<tui::MouseClickMsg>(b.X + 1, f.m->height - 1, tui::MouseRight));
  // The right click has switched to B before its menu opens, so the menu's commands apply to B.
  EXPECT_EQ(f.m->sheet->Name(), "B");
  ASSERT_TRUE(f.m->overlay);
  std::string menu;
  for (const auto& bx : f.m->overlay->Layout())
    for (const auto& l : bx.Lines) menu += plain(l) + "\n";
  for (const char* item : {"Rename", "Duplicate", "Delete", "Hide sheet", "Move left", "Move right", "New sheet",
                           "Go to sheet"})
    EXPECT_NE(menu.find(item), std::string::npos) << item << "\n" << menu;
  f.keys({"esc"});

  f.m->runCommand("sheet.goto");
  auto* p = dynamic_cast<sheetpick::Picker*>(f.m->overlay.get());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->selected(), "B") << "the current sheet is preselected";
  // One step down from the preselected B reaches C, which Enter then shows.
  f.keys({"down", "enter"});
  EXPECT_EQ(f.m->sheet->Name(), "C");
}

}  // namespace
}  // namespace qel::ui
