/*
 * Tests conditional formats from the single record up to the sheet's list. Tables of formats are
 * run through Check() and Summary() and compared with the exact sentences shown to the user. The
 * fixture tests then add, edit, move, clear and load formats on a sheet, and count undo steps to
 * prove that refused or empty edits leave no trace. The last test works on setRules directly and
 * on several edits batched into one step.
 */
#include <gtest/gtest.h>

#include "sheet/rules/rules_testing.h"

namespace qel::sheet::rules {
namespace {

using testing::RulesFixture;
using testing::Rs;
using testing::styled;

// Leaves the operator and style unset, since a bar needs neither, and passes the points on
// unchecked so that bad ones can be tested.
CondFormat bar(std::vector<ScalePoint> points, Color c) {
  CondFormat f;
  f.Ranges = Rs("A1:A9");
  f.Scale = std::move(points);
  f.Bar = c;
  return f;
}

// Takes the number of thresholds, which is one less than the number of icons: 2 makes a set of
// three.
CondFormat icons(IconSet set, std::size_t thresholds) {
  CondFormat f;
  f.Ranges = Rs("A1:A9");
  f.Icons = set;
  f.Scale.assign(thresholds, ScalePoint{PointPercent, "50", Color::None});
  return f;
}

// Rows with an empty want must pass; the others must fail with that exact sentence, so a change of
// wording in Check() has to be made here too.
TEST(CondFormatCheck, RefusesWithTheSentenceThatSaysWhatToEnter) {
  CondFormat noStyle = styled("A1:A9", OpGT, "5");
  noStyle.Style = {};
  CondFormat avgNoStyle = styled("A1:A9", OpAboveAverage);
  avgNoStyle.Style = {};
  CondFormat noRange = styled("A1", OpGT, "5");
  // Starts from a valid range and clears it, which leaves the missing range as the only fault.
  noRange.Ranges.clear();
  CondFormat both = bar({{PointMin, "", Color::None}, {PointMax, "", Color::None}}, Color::Red);
  both.Icons = IconsArrows;
  CondFormat scaleOne;
  scaleOne.Ranges = Rs("A1:A9");
  scaleOne.Scale = {{PointMin, "", Color::Red}};
  CondFormat scaleNoColor = scaleOne;
  // The second point has no color, while the number of points is now valid, so the color message
  // is the one reached.
  scaleNoColor.Scale = {{PointMin, "", Color::Red}, {PointMax, "", Color::None}};

  struct row {
    std::string name;
    CondFormat f;
    std::string want;  // "" passes
  } rows[] = {
      {"no range", noRange, "Enter the range the rule applies to, e.g. A2:A100"},
      {"no condition", styled("A1:A9", OpNone), "Choose a condition"},
      {"no style", noStyle, "Choose a text color, a fill or a text style"},
      {"blank argument", styled("A1:A9", OpGT, "   "), "Enter a value"},
      {"text argument", styled("A1:A9", OpGT, "abc"), ""},
      {"formula without =", styled("A1:A9", OpFormula, "C2>100"), "A custom formula starts with =, e.g. =$C2>100"},
      {"between a text", styled("A1:A9", OpBetween, "a", "10"), "Enter a number"},
      {"between a formula", styled("A1:A9", OpBetween, "=A1", "10"), ""},
      {"top a formula", styled("A1:A9", OpTop, "=A1"), ""},
      {"date phrase", styled("A1:A9", OpDateIs, "next week"), ""},
      {"date", styled("A1:A9", OpDateIs, "2026-09-30"), ""},
      {"date unknown", styled("A1:A9", OpDateIs, "someday"),
       "Enter a date, e.g. 2026-09-30, or a period: today, past week, this month, last year ..."},
      {"top 0", styled("A1:A9", OpTop, "0"), "Enter how many values, from 1 to 1000"},
      {"top 1001", styled("A1:A9", OpTop, "1001"), "Enter how many values, from 1 to 1000"},
      {"top 5.5", styled("A1:A9", OpTop, "5.5"), "Enter how many values, from 1 to 1000"},
      {"top 1000", styled("A1:A9", OpTop, "1000"), ""},
      {"top percent 101", styled("A1:A9", OpTopPercent, "101"), "Enter a percent from 1 to 100"},
      {"above average without style", avgNoStyle, "Choose a text color, a fill or a text style"},
      {"bar of three points",
       bar({{PointMin, "", Color::None}, {PointMax, "", Color::None}, {PointMax, "", Color::None}}, Color(7)),
       "A data bar has a shortest and a longest point"},
      {"bar colour 7", bar({{PointMin, "", Color::None}, {PointMax, "", Color::None}}, Color(7)),
       "Choose the bar's color"},
      {"bar percent 150", bar({{PointPercent, "150", Color::None}, {PointMax, "", Color::None}}, Color::Blue),
       "Percent goes from 0 to 100"},
      {"bar percentile text", bar({{PointPercentile, "x", Color::None}, {PointMax, "", Color::None}}, Color::Blue),
       "Enter a number for the percentile"},
      {"bar and icons is a bar", both, ""},
      {"arrows of two", icons(IconsArrows, 1), "The arrows come in 3 or 4 or 5 icons"},
      {"symbols of four", icons(IconsSymbols, 3), "The symbols come in 3 icons"},
      {"rating of five", icons(IconsRating, 4), ""},
      {"scale of one point", scaleOne, "A color scale has a minimum, a maximum and at most one midpoint"},
      {"scale point without colour", scaleNoColor, "Choose a color for every point"},
  };
  for (const row& r : rows) {
    // Names the table row in a failure message, as the rows share the same lines of code.
    SCOPED_TRACE(r.name);
    Status st = r.f.Check();
    if (r.want.empty()) {
      EXPECT_TRUE(st) << st.error().Message();
    } else {
      // ASSERT stops here on an unexpected pass, before error() is read from a status that holds
      // none.
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), r.want);
    }
  }
  Status parse = styled("A1:A9", OpFormula, "=SUM(").Check();
  ASSERT_FALSE(parse);
  // The rest of the message comes from the formula parser, so only the prefix is pinned.
  EXPECT_TRUE(parse.error().Message().starts_with("Formula: ")) << parse.error().Message();
}

TEST(CondFormatSummary, OneLinePerShape) {
  CondFormat scale;
  scale.Scale = {{PointMin, "", Color::Red}, {PointMax, "", Color::Green}};
  struct row {
    CondFormat f;
    std::string want;
  } rows[] = {
      {styled("A1", OpTopPercent, " 5 "), "Top 5%"},
      {styled("A1", OpBetween, "1", "10"), "Is between 1 and 10"},
      {styled("A1", OpEmpty), "Is empty"},
      {styled("A1", OpGT, "100"), "Greater than 100"},
      {styled("A1", OpFormula, "=$C2>100"), "Custom formula is =$C2>100"},
      {styled("A1", OpDateIs, "past week"), "Date is past week"},
      {styled("A1", OpUnique), "Unique values"},
      {icons(IconsArrows, 2), "Icon set: arrows"},
      {bar({}, Color::Red), "Data bar"},
      {scale, "Color scale"},
  };
  // Summary() doesn't need a format that passes Check(): the bar here has no points and the scale
  // has no range. The blanks in " 5 " are trimmed, giving "Top 5%".
  for (const row& r : rows) EXPECT_EQ(r.f.Summary(), r.want);
  EXPECT_EQ((ScalePoint{PointPercent, "50", Color::None}).String(), "Percent 50");
  // A kind that takes no value leaves out the leftover "7".
  EXPECT_EQ((ScalePoint{PointMax, "7", Color::None}).String(), "Max value");
}

using CondFormatEdits = RulesFixture;

// Joins the first arguments, so rules made with A, B and C read "ABC" in list order.
std::string order(const Sheet& s) {
  std::string out;
  for (const CondFormat& f : RulesOf(s).formats) out += f.Args[0];
  return out;
}

// Each edit is checked by its label, then taken back in reverse order.
TEST_F(CondFormatEdits, EditsAreOneUndoStepEach) {
  ASSERT_TRUE(AddCondFormat(*s, styled("B2:B9", OpGT, "100")));
  EXPECT_EQ(wb->UndoLabel(), "add conditional format B2:B9");
  ASSERT_TRUE(SetCondFormat(*s, 0, styled("B2:B9,D:D", OpLT, "5")));
  EXPECT_EQ(wb->UndoLabel(), "edit conditional format B2:B9,D:D");
  DeleteCondFormat(*s, 0);
  EXPECT_EQ(wb->UndoLabel(), "remove conditional format B2:B9,D:D");
  EXPECT_FALSE(HasRules(*s));
  // Three undos walk back through the edited rule (OpLT), the rule as first added (OpGT) and the
  // empty list.
  wb->Undo();
  EXPECT_EQ(RulesOf(*s).formats.at(0).Op, OpLT);
  wb->Undo();
  EXPECT_EQ(RulesOf(*s).formats.at(0).Op, OpGT);
  wb->Undo();
  EXPECT_FALSE(HasRules(*s));
  // One redo brings back the add alone, not the edit after it.
  wb->Redo();
  EXPECT_EQ(CondFormats(*s).size(), 1u);
}

TEST_F(CondFormatEdits, RefusalsChangeNothing) {
  CondFormat bad = styled("A1", OpNone);
  EXPECT_FALSE(AddCondFormat(*s, bad));
  // The list is empty, so 0 is out of range as well as -1. The format is bad too, but the message
  // about the index wins.
  for (std::int64_t i : {-1, 0}) {
    Status st = SetCondFormat(*s, i, bad);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "That rule was removed");
  }
  DeleteCondFormat(*s, 3);
  // None of the refused calls above may have recorded a step.
  EXPECT_EQ(undoSteps(), 0);
}

TEST_F(CondFormatEdits, MoveReordersAndSameIndexDoesNothing) {
  struct row {
    std::int64_t from, to;
    std::string want;
  } rows[] = {{0, 2, "BCA"}, {2, 0, "CAB"}, {1, 1, "ABC"}, {0, 3, "ABC"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.want);
    // A new book for each row, so that one move doesn't change the starting order of the next.
    auto book = NewBook();
    Sheet& sh = *book->Sheet(0);
    for (const char* a : {"A", "B", "C"}) ASSERT_TRUE(AddCondFormat(sh, styled("A1", OpContains, a)));
    std::size_t steps = book->hist().undo.size();
    MoveCondFormat(sh, r.from, r.to);
    EXPECT_EQ(order(sh), r.want);
    // "ABC" marks the moves that do nothing: the same index twice, and a target of 3 in a list of
    // three. Those must add no undo step.
    EXPECT_EQ(book->hist().undo.size(), steps + (r.want == "ABC" ? 0 : 1));
  }
}

TEST_F(CondFormatEdits, ClearTakesTheRangeOut) {
  ASSERT_TRUE(AddCondFormat(*s, styled("A1:D4", OpGT, "1")));
  std::int64_t steps = undoSteps();
  // Column F lies outside A1:D4, so nothing changes and no step is recorded.
  ClearCondFormats(*s, testing::R("F1:F9"));
  EXPECT_EQ(undoSteps(), steps);
  ClearCondFormats(*s, testing::R("B2:C3"));
  // Cutting out the middle leaves four pieces: the full-width rows above and below, then the
  // strips to the left and right.
  EXPECT_EQ(rangesText(RulesOf(*s).formats.at(0).Ranges), "A1:D1,A4:D4,A2:A3,D2:D3");
  EXPECT_EQ(wb->UndoLabel(), "clear conditional formats from B2:C3");
  // This covers every remaining piece, and a format left without ranges is removed from the list.
  ClearCondFormats(*s, testing::R("A1:D4"));
  EXPECT_FALSE(HasRules(*s));
}

TEST_F(CondFormatEdits, LoadSkipsBadOnesWithoutAStep) {
  // The middle format has no condition, so it is skipped and counted, while its neighbours still
  // load.
  EXPECT_EQ(LoadCondFormats(*s, {styled("A1", OpGT, "1"), styled("A1", OpNone), styled("B1", OpLT, "2")}), 1);
  EXPECT_EQ(CondFormats(*s).size(), 2u);
  EXPECT_EQ(undoSteps(), 0);
}

TEST_F(CondFormatEdits, SetRulesStepsOnlyForChanges) {
  ASSERT_TRUE(AddCondFormat(*s, styled("A1", OpGT, "1")));
  std::int64_t steps = undoSteps();
  // The list passed equals the stored one and there are no validations on either side, so the call
  // is no change.
  setRules(*s, "same", Rect{}, RulesOf(*s).formats, {});
  EXPECT_EQ(undoSteps(), steps);

  // Two changes in one step undo to the state before the first.
  ASSERT_TRUE(wb->Batch(Change{"macro", {}, s}, [&]() -> Status {
    QEL_TRY(AddCondFormat(*s, styled("B1", OpGT, "2")));
    return AddCondFormat(*s, styled("C1", OpGT, "3"));
  }));
  // Both adds ran inside the batch, so they share one step, and a single undo takes back B1 and C1
  // together.
  EXPECT_EQ(undoSteps(), steps + 1);
  EXPECT_EQ(CondFormats(*s).size(), 3u);
  wb->Undo();
  EXPECT_EQ(CondFormats(*s).size(), 1u);

  // A change and its reversal in one step leave nothing to undo.
  std::int64_t before = undoSteps();
  ASSERT_TRUE(wb->Batch(Change{"macro", {}, s}, [&]() -> Status {
    QEL_TRY(AddCondFormat(*s, styled("B1", OpGT, "2")));
    // Index 1 is the format just added, so the list ends as it began and the batch leaves no step
    // behind.
    DeleteCondFormat(*s, 1);
    return Ok();
  }));
  EXPECT_EQ(undoSteps(), before);
}

}  // namespace
}  // namespace qel::sheet::rules
