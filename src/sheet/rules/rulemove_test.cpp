/*
 * Drives real sheet edits (inserting, deleting, moving, renaming, undoing) and checks what they
 * leave in the stored rules. No test calls the shift code directly: the edit reaches it through
 * the hook, and the result is read back as range text and formula arguments. Rule positions matter
 * throughout, since a split or an arriving rule changes the list's order and length.
 */
#include <gtest/gtest.h>

#include "sheet/rules/rules_testing.h"

namespace qel::sheet::rules {
namespace {

using testing::A;
using testing::RulesFixture;
using testing::Rs;
using testing::styled;

using RuleMoves = RulesFixture;

// An index past the list gives "(none)", so a rule that lost all its cells can be compared as text
// like the others.
std::string ranges(const Sheet& s, std::size_t i = 0) {
  const auto& f = RulesOf(s).formats;
  return i < f.size() ? rangesText(f[i].Ranges) : "(none)";
}

TEST_F(RuleMoves, LinesInsertedAndDeletedMoveRanges) {
  // Deleting 6 lines at row 5 covers A5:A10 entirely and drops the rule; deleting 3 leaves three
  // rows, A5:A7. Inserting at the first row pushes the range down, while inserting one row later
  // falls inside it and stretches it to A12.
  struct row {
    std::string rule;
    bool insert;
    std::int64_t at, n;  // 0-based first row
    std::string want;
  } rows[] = {
      {"A5:A10", false, 4, 6, "(none)"}, {"A5:A10", false, 4, 3, "A5:A7"}, {"A5:A10", false, 0, 2, "A3:A8"},
      {"A5:A10", true, 4, 2, "A7:A12"},  {"A5:A10", true, 5, 2, "A5:A12"}, {"A:A", true, 0, 3, "A:A"},
      {"A:A", false, 0, 3, "A:A"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.rule + (r.insert ? " insert " : " delete ") + std::to_string(r.at));
    auto book = NewBook();
    Sheet& sh = *book->Sheet(0);
    ASSERT_TRUE(AddCondFormat(sh, styled(r.rule, OpGT, "1")));
    if (r.insert) {
      ASSERT_TRUE(sh.InsertRows(r.at, r.n));
    } else {
      sh.DeleteRows(r.at, r.n);
    }
    EXPECT_EQ(ranges(sh), r.want);
    // A single undo must restore the range along with the lines, because the rule change belongs
    // to the same step.
    book->Undo();
    EXPECT_EQ(ranges(sh), r.rule);
  }
}

TEST_F(RuleMoves, FormulasFollowInsertsAndDeletes) {
  ASSERT_TRUE(AddCondFormat(*s, styled("A1:A10", OpFormula, "=B1>0")));
  ASSERT_TRUE(AddCondFormat(*s, styled("A1:A10", OpGT, "=B1")));
  ASSERT_TRUE(s->InsertCols(1, 1));
  EXPECT_EQ(RulesOf(*s).formats[0].Args[0], "=C1>0");
  EXPECT_EQ(RulesOf(*s).formats[1].Args[0], "=C1");
  // Row 1 held the referenced C1, so the reference is lost, while the rule keeps its nine
  // remaining cells.
  s->DeleteRows(0, 1);
  EXPECT_EQ(ranges(*s), "A1:A9");
  EXPECT_EQ(RulesOf(*s).formats[0].Args[0], "=#REF!>0");

  auto other = wb->AddSheet("Sheet2", 1);
  ASSERT_TRUE(other);
  // A rule on another sheet has its references into the edited sheet adjusted, but its own ranges
  // stay put.
  ASSERT_TRUE(AddCondFormat(**other, styled("A1:A3", OpFormula, "=Sheet1!A5>0")));
  s->DeleteRows(1, 1);
  EXPECT_EQ(RulesOf(**other).formats[0].Args[0], "=Sheet1!A4>0");
  EXPECT_EQ(ranges(**other), "A1:A3");
}

TEST_F(RuleMoves, RenamesReachFormulasAndSources) {
  auto data = wb->AddSheet("Other", 1);
  ASSERT_TRUE(data);
  // The lower-case name must match as well, since sheets are compared by key. The unqualified A1
  // in the next rule means its own sheet and stays as typed.
  ASSERT_TRUE(AddCondFormat(**data, styled("A1", OpFormula, "=sheet1!A1>0")));
  ASSERT_TRUE(AddCondFormat(**data, styled("A2", OpFormula, "=A1>0")));
  Validation range;
  range.Ranges = Rs("B1");
  range.Kind = ValidRange;
  range.Source = "Sheet1!A1:A5";
  ASSERT_TRUE(AddValidation(**data, range));
  ASSERT_TRUE(wb->RenameSheet(s, "Data"));
  EXPECT_EQ(RulesOf(**data).formats[0].Args[0], "=Data!A1>0");
  EXPECT_EQ(RulesOf(**data).formats[1].Args[0], "=A1>0");
  EXPECT_EQ(RulesOf(**data).validations[0].Source, "Data!A1:A5");
}

TEST_F(RuleMoves, ABlockMovedWithinTheSheetSplitsFormulaRules) {
  ASSERT_TRUE(AddCondFormat(*s, styled("A1:A10", OpGT, "1")));
  ASSERT_TRUE(AddCondFormat(*s, styled("A1:A10", OpFormula, "=B1>0")));
  CondFormat target = styled("E1:E2", OpGT, "1");
  ASSERT_TRUE(AddCondFormat(*s, target));
  ASSERT_TRUE(s->Set(A("A1"), "x"));
  ASSERT_TRUE(s->Move(A("A1"), A("A3"), A("C1")));
  // This reference is good only until the rules next change, so the checks after the second move
  // fetch the list again.
  const auto& f = RulesOf(*s).formats;
  ASSERT_EQ(f.size(), 4u);
  // With a constant argument one rule can cover both pieces. The formula rule becomes two: the
  // kept piece now starts three rows lower, so B1 becomes B4, while the moved piece still reads
  // B1, which did not move.
  EXPECT_EQ(rangesText(f[0].Ranges), "A4:A10,C1:C3");
  EXPECT_EQ(rangesText(f[1].Ranges), "A4:A10");
  EXPECT_EQ(f[1].Args[0], "=B4>0");
  EXPECT_EQ(rangesText(f[2].Ranges), "C1:C3");
  EXPECT_EQ(f[2].Args[0], "=B1>0");
  EXPECT_EQ(rangesText(f[3].Ranges), "E1:E2");

  // Pasting over the cells of a rule that does not cover the source takes them out of it: the rule on E1:E2 goes.
  ASSERT_TRUE(s->Move(A("C1"), A("C2"), A("E1")));
  // Still four: the formula rule on C1:C3 split into two, and the old rule on E1:E2 lost all its
  // cells.
  ASSERT_EQ(RulesOf(*s).formats.size(), 4u);
  EXPECT_EQ(ranges(*s, 0), "A4:A10,C3,E1:E2");
  EXPECT_EQ(ranges(*s, 2), "C3");
  EXPECT_EQ(ranges(*s, 3), "E1:E2");
  wb->Undo();
  wb->Undo();
  EXPECT_EQ(ranges(*s, 0), "A1:A10");
}

TEST_F(RuleMoves, ABlockMovedToAnotherSheetTakesItsRules) {
  auto two = wb->AddSheet("Sheet2", 1);
  ASSERT_TRUE(two);
  // Gives the destination a rule of its own, so the arriving one must be appended at index 1.
  ASSERT_TRUE(AddCondFormat(**two, styled("Z1", OpGT, "1")));
  ASSERT_TRUE(AddCondFormat(*s, styled("A1:A10", OpFormula, "=B1>0")));
  ASSERT_TRUE(s->Set(A("A1"), "x"));
  ASSERT_TRUE(s->MoveTo(*two, A("A1"), A("A3"), A("C1")));
  EXPECT_EQ(ranges(*s), "A4:A10");
  EXPECT_EQ(RulesOf(*s).formats[0].Args[0], "=B4>0");
  ASSERT_EQ(RulesOf(**two).formats.size(), 2u);
  EXPECT_EQ(ranges(**two, 1), "C1:C3");
  // B1 stayed behind on Sheet1, so the formula needs the qualifier to keep naming the same cell.
  EXPECT_EQ(RulesOf(**two).formats[1].Args[0], "=Sheet1!B1>0");
}

TEST_F(RuleMoves, AMoveThatTouchesNoRuleKeepsTheCache) {
  fill({{"A1", "5"}, {"F1", "1"}});
  ASSERT_TRUE(AddCondFormat(*s, styled("A1:A3", OpGT, "1")));
  // Asking for a look fills the cache that the move must leave alone.
  ASSERT_TRUE(look("A1").Styled);
  const void* before = s->PartOf("rules").get();
  ASSERT_TRUE(s->Move(A("F1"), A("F1"), A("G1")));
  // Compares the pointer, not the contents: an equal but newly installed state would also fail.
  EXPECT_EQ(s->PartOf("rules").get(), before);
  EXPECT_FALSE(wb->hist().undo.back()->parts.contains(PartKey{s, "rules"}));
}

}  // namespace
}  // namespace qel::sheet::rules
