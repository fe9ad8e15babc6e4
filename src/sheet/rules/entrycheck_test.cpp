/*
 * Exercises validations from both sides: the verdict on a text before it is entered, and the list
 * of cells that already break a rule. Each test adds its rules to the fixture's sheet first and
 * then asks about single cells, so the answers depend on the stored values and formats set up
 * before the question. The last test asks through the sheet's own CheckEntry instead of the one in
 * rules.
 */
#include <gtest/gtest.h>

#include "sheet/cellguard.h"
#include "sheet/rules/rules_testing.h"

namespace qel::sheet::rules {
namespace {

using testing::A;
using testing::RulesFixture;
using testing::Rs;

using EntryChecks = RulesFixture;

// Op, Args, Items and Reject keep their defaults, so each test sets just what its kind needs.
Validation on(std::string_view ranges, ValidKind k) {
  Validation v;
  v.Ranges = Rs(ranges);
  v.Kind = k;
  return v;
}

TEST_F(EntryChecks, EachKindAcceptsWhatItShould) {
  Validation list = on("A1:A9", ValidList);
  list.Items = {"Yes", "No"};
  list.Reject = true;
  ASSERT_TRUE(AddValidation(*s, list));
  ASSERT_TRUE(AddValidation(*s, on("B1:B9", ValidCheckbox)));
  Validation date = on("C1:C9", ValidDate);
  ASSERT_TRUE(AddValidation(*s, date));
  Validation len = on("D1:D9", ValidLength);
  len.Op = OpLE;
  len.Args[0] = "3";
  ASSERT_TRUE(AddValidation(*s, len));
  // Only C5 gets a date format. That is why the bare number 46082 passes there and fails in C1,
  // while 2026-03-01 brings a date format of its own.
  s->SetFormat(A("C5"), A("C5"), value::Format{value::FormatKind::Date});
  struct row {
    std::string cell, text;
    bool ok;
  } rows[] = {
      {"A1", "", true},        {"A1", "yes", true},   {"A1", " No ", true},     {"A1", "Maybe", false},
      {"B1", "TRUE", true},    {"B1", "false", true}, {"B1", "=1=1", true},     {"B1", "1", false},
      {"B1", "yes", false},    {"C1", "2026-03-01", true}, {"C1", "46082", false}, {"C5", "46082", true},
      {"D1", "abc", true},     {"D1", "abcd", false}, {"D1", "\u00e9t\u00e9", true}, {"A1", "=SUM(", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.cell + " " + r.text);
    std::optional<InvalidEntry> bad = rules::CheckEntry(*s, A(r.cell), r.text);
    EXPECT_EQ(!bad, r.ok);
  }
  std::optional<InvalidEntry> maybe = rules::CheckEntry(*s, A("A2"), "Maybe");
  ASSERT_TRUE(maybe);
  EXPECT_TRUE(maybe->Reject);
  EXPECT_EQ(maybe->Message(), "Invalid entry in A2: Input must be an item on the specified list");
}

TEST_F(EntryChecks, FormulaRulesSeeTheEntryNotTheOldValue) {
  fill({{"A1", "5"}, {"A2", "7"}, {"B1", "10"}});
  Validation f = on("A1:A5", ValidFormula);
  f.Args[0] = "=A1<$B$1";
  ASSERT_TRUE(AddValidation(*s, f));
  EXPECT_FALSE(rules::CheckEntry(*s, A("A3"), "9"));
  EXPECT_TRUE(rules::CheckEntry(*s, A("A3"), "12"));
  // The formula is worked out before the rule sees it: B1 is 10, so the entry is 20, which isn't
  // below 10.
  EXPECT_TRUE(rules::CheckEntry(*s, A("A1"), "=B1*2"));  // the entry's value, 20

  // No duplicates in the column: the count sees the entry in place of the stored value.
  Validation unique = on("C1:C9", ValidFormula);
  unique.Args[0] = "=COUNTIF($C$1:$C$9,C1)=1";
  ASSERT_TRUE(AddValidation(*s, unique));
  fill({{"C1", "x"}, {"C2", "y"}});
  EXPECT_FALSE(rules::CheckEntry(*s, A("C3"), "z"));
  EXPECT_TRUE(rules::CheckEntry(*s, A("C3"), "x"));
  // C1 already holds x, but the entry stands in for that value, so the count stays 1 and the rule
  // holds.
  EXPECT_FALSE(rules::CheckEntry(*s, A("C1"), "x"));
}

TEST_F(EntryChecks, RangeDropdownOnAMissingSheetRefusesEverything) {
  Validation r = on("A1:A9", ValidRange);
  r.Source = "Gone!A1:A5";
  ASSERT_TRUE(AddValidation(*s, r));
  EXPECT_TRUE(rules::CheckEntry(*s, A("A1"), "x"));
  // Empty text is accepted before the rule is looked at, so a cell can be cleared even when its
  // source can't be read.
  EXPECT_FALSE(rules::CheckEntry(*s, A("A1"), ""));
  EXPECT_TRUE(DropdownItems(*s, A("A1")).empty());
}

TEST_F(EntryChecks, InvalidInListsCellsWrittenBeforeTheRule) {
  fill({{"A3", "x"}, {"A1", "y"}, {"B2", "z"}, {"A2", "Yes"}});
  Validation list = on("A1:B9", ValidList);
  list.Items = {"Yes"};
  ASSERT_TRUE(AddValidation(*s, list));
  std::vector<InvalidEntry> bad = InvalidIn(*s, testing::R("A1:C9"));
  std::vector<std::string> at;
  for (const InvalidEntry& e : bad) at.push_back(e.Addr.String());
  // Ordered by row and then by column, whatever order the cells were filled in, so B2 comes before
  // A3.
  EXPECT_EQ(at, (std::vector<std::string>{"A1", "B2", "A3"}));
  EXPECT_TRUE(InvalidIn(*s, testing::R("A2")).empty());
}

TEST_F(EntryChecks, DropdownsAndCheckboxInputs) {
  Validation list = on("A1", ValidList);
  list.Items = {" b", "a", "a"};
  ASSERT_TRUE(AddValidation(*s, list));
  Validation done = on("B1", ValidCheckbox);
  done.Items = {"Done"};
  ASSERT_TRUE(AddValidation(*s, done));
  // Items come back as given, with the leading space and the duplicate kept.
  EXPECT_EQ(DropdownItems(*s, A("A1")), list.Items);
  EXPECT_TRUE(DropdownItems(*s, A("B1")).empty());
  EXPECT_EQ(CheckboxInput(*s, A("B1"), true), "Done");
  // With a single item there is no text for the unchecked state, so clearing the box writes
  // nothing.
  EXPECT_EQ(CheckboxInput(*s, A("B1"), false), "");
  EXPECT_EQ(CheckboxInput(*s, A("C1"), false), "FALSE");
}

TEST_F(EntryChecks, TheModelAsksThroughTheCellGuard) {
  Validation num = on("A1", ValidNumber);
  num.Op = OpGT;
  num.Args[0] = "0";
  ASSERT_TRUE(AddValidation(*s, num));
  std::optional<EntryCheck> v = sheet::CheckEntry(*s, A("A1"), "-1");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Help, "Input must be a number greater than 0");
  EXPECT_FALSE(v->Reject);
  EXPECT_FALSE(sheet::CheckEntry(*s, A("A1"), "1"));
}

}  // namespace
}  // namespace qel::sheet::rules
