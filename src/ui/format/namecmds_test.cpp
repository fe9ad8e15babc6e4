// Named ranges as a user meets them: defining one and using it, the refusals of the name rules, the list with
// its rows, F2 and Ctrl+D, lost names, and the name shown in the formula bar's address box.

#include "ui/format/namecmds.h"

#include <gtest/gtest.h>

#include "sheet/tables/tables.h"
#include "sheet/tables/testing_internal.h"
#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/widgets/picker/picker.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

namespace tbl = sheet::tables;

// The tests below rely on the fixture's cell values, such as 2, 4, 6 and 8 in B1:B4.
struct nameFixture : fixture {
  tbl::testing::Attached a;
  explicit nameFixture(int sheets = 1) : fixture(12, 5, sheets) {}
  sheet::Sheet* s() { return wb->Sheet(0); }
  // Gives null when no overlay is open or when it is another kind than a picker, so tests assert
  // on it before reading the list.
  picker::Picker* list() { return dynamic_cast<picker::Picker*>(m->overlay.get()); }
  // The range must be valid, as the parse result is used unchecked. The cursor moves to the first
  // corner before the selection is made.
  void select(std::string_view range) {
    Rect r = *formula::ParseRange(range);
    m->cur = r.From;
    m->selectRect(r.From, r.To);
  }
  // Clears the line first, because the rename prompt opens with the old name in it and the typed
  // text would otherwise meet that.
  void answer(std::string_view text) {
    m->entry.line.Clear();
    type(text);
    keys({"enter"});
  }
  // The box is the first 11 columns of the formula bar: one space, then 10 columns for the name or
  // address.
  std::string addressBox() { return tui::Cut(plain(m->formulaBar()), 11); }
  // Joins title, detail and description with bars, so that one comparison covers the texts and
  // their order.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (const auto& it : list()->Items()) out.push_back(it.Title + "|" + it.Detail + "|" + it.Desc);
    return out;
  }
};

TEST(Names, DefineANameAndUseItInAFormula) {
  nameFixture f;
  f.select("B1:B4");
  f.m->runCommand("data.define_name");
  ASSERT_TRUE(f.m->prompt);
  EXPECT_EQ(f.m->prompt->label, "Name for B1:B4:");
  EXPECT_EQ(f.m->indicator(), "NAME");
  f.answer("Sales");
  EXPECT_EQ(f.m->note, "Sales names B1:B4: use it in formulas, e.g. =SUM(Sales)");
  EXPECT_TRUE(f.m->changed);
  EXPECT_EQ(f.addressBox(), " Sales     ");
  ASSERT_TRUE(f.s()->Set({4, 0}, "=SUM(Sales)"));
  EXPECT_EQ(f.s()->Value({4, 0}).Num, 2 + 4 + 6 + 8);
  // Undo runs backwards: the first step takes back the formula, the second the definition, whose
  // label is checked.
  auto step = f.s()->Undo();
  auto def = f.s()->Undo();
  ASSERT_TRUE(step && def);
  EXPECT_EQ(def->Label, "name B1:B4 Sales");
}

TEST(Names, RefusalsShowInErrorMode) {
  nameFixture f;
  ASSERT_TRUE(f.wb->DefineName("Sales", f.s(), {1, 0}, {1, 3}));
  struct tc {
    const char* typed;
    const char* message;
  };
  // The first case differs from the defined name only in case, so it shows that names clash
  // regardless of case. The message uses the spelling already stored.
  for (const tc& c : {tc{"sales", "Sales already names B1:B4"}, tc{"A1", "A name can't look like a cell reference, e.g. A1 or R1C1"},
                      tc{"9lives", "A name must start with a letter or _"}}) {
    f.m->runCommand("data.define_name");
    f.answer(c.typed);
    EXPECT_EQ(f.m->mode_, ModeError) << c.typed;
    EXPECT_EQ(f.m->errMsg, c.message);
    // Leaves ERROR mode so that the next case can open its own prompt.
    f.keys({"esc"});
  }
  EXPECT_EQ(f.wb->Names().size(), 1u);
}

TEST(NamesList, RowsDetailsAndHints) {
  nameFixture f(2);
  ASSERT_TRUE(f.wb->DefineName("Sales", f.s(), {1, 0}, {1, 3}));
  ASSERT_TRUE(f.wb->DefineName("costs", f.wb->Sheet(1), {0, 0}, {0, 0}));
  ASSERT_TRUE(f.s()->Set({4, 0}, "=SUM(Sales)"));
  f.select("C2:D3");
  f.m->runCommand("data.named_ranges");
  ASSERT_TRUE(f.list());
  EXPECT_EQ(f.m->mode_, ModeMenu);
  EXPECT_FALSE(f.m->hasRange()) << "the grid's selection collapses";
  // "costs" stands before "Sales" though it was defined later and its small c sorts after a
  // capital S by character code, so the order ignores case. Nothing uses costs, so its description
  // has no count.
  EXPECT_EQ(f.rows(), (std::vector<std::string>{"+ Add a range|C2:D3|Name C2:D3, to use the name in formulas",
                                                "costs|Sheet2!A1|Go to Sheet2!A1",
                                                "Sales|Sheet1!B1:B4|Go to Sheet1!B1:B4, used in 1 formula"}));
  EXPECT_EQ(plain(f.list()->Status().second), " Enter  add   Esc  close");
  f.keys({"ctrl+d"});
  EXPECT_EQ(f.wb->Names().size(), 2u) << "Ctrl+D on the add row does nothing";
  f.keys({"down"});
  EXPECT_EQ(plain(f.list()->Status().second), " Enter  go to   F2  edit   Ctrl+D  delete   Esc  close");
  // Picking a name on another sheet switches to that sheet and puts the cursor on the range.
  f.keys({"enter"});
  EXPECT_EQ(f.m->sheet, f.wb->Sheet(1));
  EXPECT_EQ(f.m->cur, (Addr{0, 0}));
}

TEST(NamesList, CtrlDDeletesAndTheAddRowDefinesWithTheListOpenAgain) {
  nameFixture f;
  ASSERT_TRUE(f.wb->DefineName("Sales", f.s(), {1, 0}, {1, 3}));
  f.m->runCommand("data.named_ranges");
  // Down moves from the add row to Sales, the only name, so only the add row is left after the
  // deletion.
  f.keys({"down", "ctrl+d"});
  EXPECT_TRUE(f.wb->Names().empty());
  EXPECT_EQ(f.list()->Status().first, "Deleted Sales; Ctrl+Z brings it back");
  ASSERT_TRUE(f.list()->Selected());
  EXPECT_EQ(f.list()->Selected()->Title, "+ Add a range") << "the highlight moves up to the last row";
  EXPECT_TRUE(f.m->changed);
  f.keys({"enter"});
  ASSERT_TRUE(f.m->prompt);
  // The add row offers the cell that was selected when the list was opened, here the cursor at A1.
  EXPECT_EQ(f.m->prompt->label, "Name for A1:");
  f.answer("Top");
  ASSERT_TRUE(f.list());
  EXPECT_EQ(f.list()->Items().back().Title, "Top");
}

TEST(NamesList, F2RenamesAndRepointsAndACaseChangeIsAllowed) {
  nameFixture f;
  ASSERT_TRUE(f.wb->DefineName("Sales", f.s(), {1, 0}, {1, 3}));
  ASSERT_TRUE(f.s()->Set({4, 0}, "=SUM(Sales)"));
  f.m->runCommand("data.named_ranges");
  f.keys({"down", "f2"});
  ASSERT_TRUE(f.m->prompt);
  EXPECT_EQ(f.m->prompt->label, "Rename Sales:");
  EXPECT_EQ(f.m->entry.line.Text(), "Sales");
  // The new spelling differs only in case from the old one, so the name must not be refused as a
  // duplicate of itself.
  f.answer("SALES");
  ASSERT_TRUE(f.m->prompt);
  EXPECT_EQ(f.m->prompt->label, "Range for SALES:");
  EXPECT_EQ(f.m->point.rect().String(), "B1:B4") << "Enter alone keeps the range";
  f.keys({"enter"});
  ASSERT_EQ(f.wb->Names().size(), 1u);
  EXPECT_EQ(f.wb->Names()[0].Name, "SALES");
  EXPECT_EQ(f.wb->Names()[0].Range.String(), "B1:B4");
  EXPECT_TRUE(f.list()) << "the list opens again";
  // The workbook rewrites the formula to the new spelling along with the name.
  EXPECT_EQ(f.s()->Cell({4, 0})->Input, "=SUM(SALES)");
}

TEST(NamesList, ALostNameCannotBeGoneToButCanBeEdited) {
  nameFixture f;
  ASSERT_TRUE(f.wb->DefineName("Gone", f.s(), {1, 0}, {1, 0}));
  // Deletes column B, the one the name refers to, so the name stays in the workbook but is lost.
  f.s()->DeleteCols(1, 1);
  f.m->runCommand("data.named_ranges");
  EXPECT_EQ(f.rows()[1], "Gone|#REF!|Its cells were deleted; formulas using it show #REF!");
  f.keys({"down"});
  EXPECT_EQ(f.list()->Status().first, "Its cells were deleted; formulas using it show #REF! (not available now)");
  f.keys({"enter"});
  EXPECT_TRUE(f.list()) << "Enter does nothing on it";
  f.keys({"f2"});
  // Keeps the spelling as it is; the prompt asserted next is the one for the range.
  f.keys({"enter"});
  ASSERT_TRUE(f.m->prompt);
  // A lost name presets no range, so the test puts the pointer on C3 itself: column 2 and row 2,
  // both counted from 0.
  f.m->point = {{2, 2}, {2, 2}, false, false};
  f.keys({"enter"});
  EXPECT_FALSE(f.wb->Names()[0].Lost);
  EXPECT_EQ(f.wb->Names()[0].Range.String(), "C3");
}

TEST(Names, TheAddressBoxShowsTheNameOrTheTableOfExactlyTheSelection) {
  nameFixture f;
  ASSERT_TRUE(tbl::CreateTable(*f.s(), "Stock", {0, 0}, {2, 5}));
  f.select("A1:C6");
  EXPECT_EQ(f.addressBox(), " Stock     ");
  ASSERT_TRUE(f.wb->DefineName("VeryLongRangeName", f.s(), {0, 0}, {2, 5}));
  // The name is longer than the 10 columns, so 9 letters and the ellipsis are left. The table on
  // the same cells is still there but comes second.
  EXPECT_EQ(f.addressBox(), " VeryLongR…") << "a defined name wins, cut to 10";
  f.select("A1:C5");
  EXPECT_EQ(f.addressBox(), " A1:C5     ");
  ASSERT_TRUE(f.wb->DefineName("Here", f.s(), {3, 3}, {3, 3}));
  // With no range selected, the cursor's cell counts as the selection, so a name for the single
  // cell D4 is found too.
  f.m->clearSelection();
  f.m->cur = {3, 3};
  EXPECT_EQ(f.addressBox(), " Here      ");
}

}  // namespace
}  // namespace qel::ui
