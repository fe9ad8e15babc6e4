/*
 * Tests data validation rules first as plain values and then as part of a sheet. Small builders
 * make a rule of each kind, and table-driven tests compare what Check, Summary and HelpText say
 * about it, with no workbook needed. The fixture tests then add, change, clear, delete and load
 * rules on one sheet, and watch how the rules share out cells, which undo steps appear and what a
 * lookup by cell finds. Each fixture test builds on the state its earlier lines left, so their
 * statements can't be reordered.
 */
#include <gtest/gtest.h>

#include "sheet/rules/rules_testing.h"

namespace qel::sheet::rules {
namespace {

using testing::RulesFixture;
using testing::Rs;

// Sets only kind and ranges, so a row shows just the fields it is about. Two rules built with the
// default A1:A9 overlap completely; tests that need them apart replace Ranges afterwards.
Validation rule(ValidKind k, std::string_view ranges = "A1:A9") {
  Validation v;
  v.Kind = k;
  v.Ranges = Rs(ranges);
  return v;
}
// Fills both argument slots; a comparison with one bound leaves the second as empty text.
Validation compare(ValidKind k, RuleOp op, std::string a, std::string b = {}) {
  Validation v = rule(k);
  v.Op = op;
  v.Args = {std::move(a), std::move(b)};
  return v;
}
Validation items(ValidKind k, std::vector<std::string> list) {
  Validation v = rule(k);
  v.Items = std::move(list);
  return v;
}
Validation source(std::string src) {
  Validation v = rule(ValidRange);
  v.Source = std::move(src);
  return v;
}

// An empty want means Check must accept the rule; other rows must fail with exactly that sentence.
// A source on a sheet that doesn't exist is accepted, while text that is no range is refused.
TEST(ValidationCheck, RefusesWithTheSentenceThatSaysWhatToEnter) {
  Validation noRange = rule(ValidList);
  // ParseRanges refuses empty text, so a rule without ranges is made by clearing the list.
  noRange.Ranges.clear();
  Validation formula = rule(ValidFormula);
  formula.Args[0] = "C2>1";
  struct row {
    std::string name;
    Validation v;
    std::string want;
  } rows[] = {
      {"no range", noRange, "Enter the range the rule applies to, e.g. B2:B100"},
      {"kind past 6", rule(ValidKind(7)), "Choose the criteria"},
      {"list without items", rule(ValidList), "Enter the items, separated by commas"},
      {"bad source", source("nowhere"), "Enter the range the items are in, e.g. Lists!A1:A20"},
      {"source on a missing sheet", source("=Lists!$A$1:$A$20"), ""},
      {"checkbox of three", items(ValidCheckbox, {"a", "b", "c"}), "A checkbox has a checked and an unchecked value"},
      {"checkbox blank", items(ValidCheckbox, {" "}), "Enter the value a checked box holds"},
      {"checkbox Yes yes", items(ValidCheckbox, {"Yes", "yes"}), "The checked and unchecked values must differ"},
      {"checkbox Done", items(ValidCheckbox, {"Done"}), ""},
      {"number without comparison", rule(ValidNumber), "Choose a comparison"},
      {"date without comparison", rule(ValidDate), ""},
      {"number bound text", compare(ValidNumber, OpGT, "x"), "Enter a number"},
      {"date bound text", compare(ValidDate, OpGT, "x"), "Enter a date, e.g. 2026-09-30"},
      {"length bound formula", compare(ValidLength, OpBetween, "=A1", "5"), ""},
      {"formula without =", formula, "A custom formula starts with =, e.g. =$C2>100"},
      {"formula blank", rule(ValidFormula), "Enter a value"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Status st = r.v.Check();
    if (r.want.empty()) {
      EXPECT_TRUE(st) << st.error().Message();
    } else {
      // Stops the test here if the rule was accepted, because the next line reads an error that
      // would not exist.
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), r.want);
    }
  }
}

// Bounds appear in the order they were typed, so 10 and 1 stay "between 10 and 1". A checkbox
// given only a checked value counts blank as the unchecked one.
TEST(ValidationTexts, SummaryAndHelp) {
  Validation own = items(ValidList, {"a"});
  // Help of the rule's own replaces the generated sentence and loses its outer spaces.
  own.Help = "  Pick one  ";
  Validation f = rule(ValidFormula);
  f.Args[0] = "=A1>0";
  Validation escape = items(ValidList, {"a"});
  // Only the control characters \x1b and \x07 vanish from the help; the printable text between
  // them stays. The P ends the hex escape \x07, where a hex digit would have been read as part of
  // it.
  escape.Help = "\x1b]0;owned\x07Pick one";
  struct row {
    Validation v;
    std::string summary, help;
  } rows[] = {
      {items(ValidList, {"Yes", "No"}), "Dropdown: Yes, No", "Input must be an item on the specified list"},
      {source("Lists!A1:A5"), "Dropdown from Lists!A1:A5", "Input must fall within specified range"},
      {rule(ValidCheckbox), "Checkbox", "Input must be TRUE or FALSE"},
      {items(ValidCheckbox, {"Done"}), "Checkbox: Done or blank", "Input must be Done or blank"},
      {items(ValidCheckbox, {"On", "Off"}), "Checkbox: On or Off", "Input must be On or Off"},
      {compare(ValidNumber, OpBetween, "10", "1"), "Number between 10 and 1", "Input must be a number between 10 and 1"},
      {rule(ValidDate), "Date is a valid date", "Input must be a valid date"},
      {compare(ValidDate, OpGE, "2026-01-01"), "Date on or after 2026-01-01", "Input must be a date on or after 2026-01-01"},
      {compare(ValidLength, OpLE, "5"), "Text length less than or equal to 5",
       "Input must be text whose length is less than or equal to 5"},
      {f, "Custom formula =A1>0", "Input must satisfy the formula =A1>0"},
      {own, "Dropdown: a", "Pick one"},
      {escape, "Dropdown: a", "]0;ownedPick one"},  // no escape sequence reaches a terminal
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.summary);
    EXPECT_EQ(r.v.Summary(), r.summary);
    EXPECT_EQ(r.v.HelpText(), r.help);
  }
}

using ValidationEdits = RulesFixture;

// The rule added last owns its cells, and earlier rules shrink to make room instead of the new one
// being refused.
TEST_F(ValidationEdits, NewRulesTakeTheirCellsFromOthers) {
  ASSERT_TRUE(AddValidation(*s, items(ValidList, {"x"})));
  Validation wide = items(ValidList, {"y"});
  wide.Ranges = Rs("B1:B20");
  ASSERT_TRUE(AddValidation(*s, wide));
  Validation mid = items(ValidList, {"z"});
  mid.Ranges = Rs("B2:B9");
  ASSERT_TRUE(AddValidation(*s, mid));
  EXPECT_EQ(wb->UndoLabel(), "add data validation B2:B9");
  ASSERT_EQ(RulesOf(*s).validations.size(), 3u);
  // B1:B20 loses B2:B9, which leaves the band above, B1, and the band below, B10:B20, in that
  // order.
  EXPECT_EQ(rangesText(RulesOf(*s).validations[1].Ranges), "B1,B10:B20");

  // Changing rule 0 to cover everything of rule 2 keeps it at 0 and removes rule 2.
  Validation all = items(ValidList, {"w"});
  // A1:A9 are rule 0's own cells and B2:B9 are all that rule 2 has, so rule 2 ends with no cells
  // and goes. The rule at index 1 keeps its place.
  all.Ranges = Rs("A1:A9,B2:B9");
  ASSERT_TRUE(SetValidation(*s, 0, all));
  ASSERT_EQ(RulesOf(*s).validations.size(), 2u);
  EXPECT_EQ(RulesOf(*s).validations[0].Items[0], "w");
  // B5 lies in the second range of rule 0, so the lookup has to go through all ranges of a rule.
  EXPECT_EQ(ValidationOf(*s, testing::A("B5"))->Items[0], "w");
  EXPECT_FALSE(ValidationOf(*s, testing::A("C1")));

  // Two rules are left, so index 5 must come back as a failed status.
  Status gone = SetValidation(*s, 5, all);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "That rule was removed");
}

TEST_F(ValidationEdits, ClearAndDeleteAndLoad) {
  ASSERT_TRUE(AddValidation(*s, items(ValidList, {"x"})));
  std::int64_t steps = undoSteps();
  // No rule covers column C, so nothing changes and no undo step may be added.
  ClearValidations(*s, testing::R("C1:C9"));
  EXPECT_EQ(undoSteps(), steps);
  ClearValidations(*s, testing::R("A1:A4"));
  EXPECT_EQ(wb->UndoLabel(), "remove data validation from A1:A4");
  EXPECT_EQ(rangesText(RulesOf(*s).validations[0].Ranges), "A5:A9");
  DeleteValidation(*s, 0);
  EXPECT_EQ(wb->UndoLabel(), "remove data validation A5:A9");
  // The list is already empty, so this index names no rule; the call must simply return.
  DeleteValidation(*s, 0);

  Validation noRange = items(ValidList, {"x"});
  noRange.Ranges.clear();
  Validation overlapping = items(ValidList, {"second"});
  // Counted again because the clear and the delete above added steps of their own.
  steps = undoSteps();
  EXPECT_EQ(LoadValidations(*s, {items(ValidList, {"first"}), noRange, overlapping}), 1);
  EXPECT_EQ(undoSteps(), steps);
  // Loading favours the earlier rule where adding favours the later one: both claim A1:A9 and
  // "first" keeps A1.
  EXPECT_EQ(ValidationOf(*s, testing::A("A1"))->Items[0], "first");
}

// Items that differ only in case or outer spaces count once, in the first spelling met: "red " and
// "RED" fold into "Red". The lone apostrophe in D3 and the unfilled D6:D9 give no item.
TEST_F(ValidationEdits, SourceItemsAreDistinctShownTexts) {
  fill({{"D1", "Red"}, {"D2", "red "}, {"D3", "'"}, {"D4", "Blue"}, {"D5", "RED"}});
  EXPECT_EQ(sourceItems(*s, source("$D$1:$D$9")).Items, (std::vector<std::string>{"Red", "Blue"}));
  auto other = wb->AddSheet("Lists", 1);
  ASSERT_TRUE(other);
  fill({{"A1", "x"}}, *other);
  // The sheet name matches in any case, a leading = is allowed, and the cells come from the named
  // sheet rather than the one holding the rule.
  EXPECT_EQ(sourceItems(*s, source("=lists!A1:A3")).Items, std::vector<std::string>{"x"});
  // Check accepts a source on a missing sheet, so reading its items has to cope and give an empty
  // list.
  EXPECT_TRUE(sourceItems(*s, source("Nowhere!A1:A3")).Items.empty());
}

}  // namespace
}  // namespace qel::sheet::rules
