/*
 * Checks what a cell looks like once conditional formats and validations cover it. The usual path
 * is to write cells as typed input, attach rules with AddCondFormat or AddValidation, and read
 * back the cell's Look. Several tests write cells after the rule is in place, so the look has to
 * follow later edits and not just the state the rule was added to. The threshold arithmetic behind
 * scales, bars and icons is also tested directly, through pointAt and nth.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "sheet/rules/rules_internal.h"
#include "sheet/rules/rules_testing.h"

namespace qel::sheet::rules {
namespace {

using testing::RulesFixture;
using testing::Rs;
using testing::styled;

using Looks = RulesFixture;

// Points keep the order given, lowest first, because each neighbouring pair forms one colour
// segment.
CondFormat scaleOf(std::string_view ranges, std::vector<ScalePoint> points) {
  CondFormat f;
  f.Ranges = Rs(ranges);
  f.Scale = std::move(points);
  return f;
}

// A bar keeps its two ends in Scale just as a colour scale does, low end first; the Bar colour set
// on top is what tells the two apart.
CondFormat barOf(std::string_view ranges, ScalePoint lo, ScalePoint hi) {
  CondFormat f = scaleOf(ranges, {lo, hi});
  f.Bar = Color::Blue;
  return f;
}

// The first value lands in row 1, so {"5", "1"} on column A fills A1 and A2.
void column(RulesFixture& f, std::string_view col, const std::vector<std::string>& values) {
  testing::Cells cells;
  for (std::size_t i = 0; i < values.size(); ++i) cells.emplace_back(std::string(col) + std::to_string(i + 1), values[i]);
  f.fill(cells);
}

TEST_F(Looks, SheetWithoutRulesGivesTheZeroLook) {
  fill({{"A1", "5"}});
  EXPECT_EQ(look("A1"), Look{});
}

// Text never ranks above a number here: "abc" is not greater than 100. Case is ignored, since
// "Zebra" counts as greater than "m" although Z comes before m in byte order. The bounds of a
// between rule may come in either order and both belong to the range, so 10 and 1 accept 5 and 1
// but not 0.
TEST_F(Looks, StyleTestsCompareAsTheFilterDoes) {
  struct row {
    CondFormat f;
    std::string cell;
    bool styled;
  } rows[] = {
      {styled("A1", OpGT, "100"), "150", true},   {styled("A1", OpGT, "100"), "100", false},
      {styled("A1", OpGT, "100"), "abc", false},  {styled("A1", OpGT, "m"), "zebra", true},
      {styled("A1", OpGT, "m"), "Zebra", true},   {styled("A1", OpNE, "5"), "five", true},
      {styled("A1", OpContains, "an"), "Banana", true}, {styled("A1", OpEmpty), "", true},
      {styled("A1", OpBetween, "10", "1"), "5", true},  {styled("A1", OpBetween, "10", "1"), "1", true},
      {styled("A1", OpBetween, "10", "1"), "0", false}, {styled("A1", OpNotBetween, "1", "10"), "0", true},
      {styled("A1", OpContains, "=B1"), "xyz", true},   // B1 holds y
      {styled("A1", OpGT, "=B2"), "4", true},           // B2 holds 3
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.f.Summary() + " of " + r.cell);
    // Each row gets its own book, as a rule left over from an earlier row could style A1 first.
    auto book = NewBook();
    Sheet& sh = *book->Sheet(0);
    ASSERT_TRUE(sh.Set(testing::A("B1"), "y"));
    ASSERT_TRUE(sh.Set(testing::A("B2"), "3"));
    // For the OpEmpty row A1 is never written, so the rule meets a cell without content.
    if (!r.cell.empty()) {
      ASSERT_TRUE(sh.Set(testing::A("A1"), r.cell));
    }
    ASSERT_TRUE(AddCondFormat(sh, r.f));
    EXPECT_EQ(LookOf(sh, testing::A("A1")).Styled, r.styled);
  }
}

// A relative reference is written for the top left cell of the range and shifts with each cell. A1
// compares 5 > 1, A2 compares 5 > 9 and A3 compares 5 > 5, so A1 alone is styled.
TEST_F(Looks, FormulaArgumentsMoveFromTheAnchor) {
  fill({{"A1", "5"}, {"A2", "5"}, {"A3", "5"}, {"B1", "1"}, {"B2", "9"}, {"B3", "5"}, {"C5", "150"}});
  ASSERT_TRUE(AddCondFormat(*s, styled("A1:A3", OpGT, "=B1")));
  EXPECT_TRUE(look("A1").Styled);
  EXPECT_FALSE(look("A2").Styled);
  EXPECT_FALSE(look("A3").Styled);

  // B5 lies three rows below the anchor B2, so $C2 becomes $C5, which holds 150. B6 reads the
  // empty C6 and fails the test.
  ASSERT_TRUE(AddCondFormat(*s, styled("B2:B9", OpFormula, "=$C2>100")));
  EXPECT_TRUE(look("B5").Styled);
  EXPECT_FALSE(look("B6").Styled);
  // A formula that ends in an error counts as not matching.
  ASSERT_TRUE(AddCondFormat(*s, styled("D1", OpFormula, "=1/0")));
  EXPECT_FALSE(look("D1").Styled);
}

TEST_F(Looks, TheFirstFormatThatAppliesWins) {
  fill({{"A1", "150"}, {"A2", "text"}});
  // The scale comes first in the list, so it takes A1, and the two style rules behind it add
  // nothing there.
  CondFormat scale = scaleOf("A1:A2", {{PointMin, "", Color::Red}, {PointMax, "", Color::Green}});
  CondFormat red = styled("A1:A2", OpNotEmpty);
  red.Style = {Color::Red};
  ASSERT_TRUE(AddCondFormat(*s, scale));
  ASSERT_TRUE(AddCondFormat(*s, red));
  ASSERT_TRUE(AddCondFormat(*s, styled("A1:A2", OpNotEmpty)));
  EXPECT_TRUE(look("A1").Scaled);
  EXPECT_FALSE(look("A1").Styled);
  EXPECT_EQ(look("A2").Style.Text, Color::Red);  // the scale cannot place text
  // The last rule moves ahead of the red one, so the list runs scale, plain style, red. A2 now
  // takes the plain style with its green fill.
  MoveCondFormat(*s, 2, 1);
  EXPECT_EQ(look("A2").Style.Fill, Color::Green);
}

TEST_F(Looks, ColourScalePlacesValuesInSegments) {
  column(*this, "A", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "x"});
  ASSERT_TRUE(AddCondFormat(*s, scaleOf("A1:A10", {{PointMin, "", Color::Red},
                                                 {PointPercentile, "50", Color::Yellow},
                                                 {PointMax, "", Color::Green}})));
  // The nine numbers give a minimum of 1, a median of 5 and a maximum of 9. So 3 sits at
  // (3-1)/(5-1) = 0.5 of the first segment and 7 at (7-5)/(9-5) = 0.5 of the second. A value
  // exactly on the middle point belongs to the end of the lower segment, not the start of the
  // upper one.
  Look three = look("A3"), five = look("A5"), seven = look("A7");
  EXPECT_EQ(std::tuple(three.From, three.To, three.Pos), std::tuple(Color::Red, Color::Yellow, 0.5));
  EXPECT_EQ(std::tuple(five.From, five.To, five.Pos), std::tuple(Color::Red, Color::Yellow, 1.0));
  EXPECT_EQ(std::tuple(seven.From, seven.To, seven.Pos), std::tuple(Color::Yellow, Color::Green, 0.5));
  EXPECT_FALSE(look("A10").Scaled);

  // Equal values make minimum and maximum coincide at 4, a segment of no width. The value then
  // goes to the top end instead of dividing by zero.
  fill({{"C1", "4"}, {"C2", "4"}});
  ASSERT_TRUE(AddCondFormat(*s, scaleOf("C1:C2", {{PointMin, "", Color::Red}, {PointMax, "", Color::Blue}})));
  EXPECT_EQ(look("C1").Pos, 1.0);
  EXPECT_EQ(look("C1").To, Color::Blue);
}

// Automatic ends are widened to include zero: 2, 4 and 8 are measured from 0, so 2 gives 2/8 =
// 0.25. For -10 and -5 the upper end becomes 0, so -5 gives 5/10 = 0.5. Values beyond fixed ends
// are clamped, 150 to 1 and -5 to 0, and a range of zero width draws a full bar.
TEST_F(Looks, DataBarsStartFromZero) {
  struct row {
    std::vector<std::string> values;
    ScalePoint lo, hi;
    std::vector<double> want;
  } rows[] = {
      {{"2", "4", "8"}, {PointMin, "", {}}, {PointMax, "", {}}, {0.25, 0.5, 1}},
      {{"-10", "-5"}, {PointMin, "", {}}, {PointMax, "", {}}, {0, 0.5}},
      {{"150", "-5"}, {PointNum, "0", {}}, {PointNum, "100", {}}, {1, 0}},
      {{"0", "0"}, {PointMin, "", {}}, {PointMax, "", {}}, {1, 1}},
  };
  for (const row& r : rows) {
    auto book = NewBook();
    Sheet& sh = *book->Sheet(0);
    // Addresses are column first and zero based, so {0, i} walks down column A.
    for (std::size_t i = 0; i < r.values.size(); ++i)
      ASSERT_TRUE(sh.Set({0, std::int64_t(i)}, r.values[i]));
    ASSERT_TRUE(AddCondFormat(sh, barOf("A:A", r.lo, r.hi)));
    for (std::size_t i = 0; i < r.values.size(); ++i) {
      SCOPED_TRACE(r.values[i]);
      Look l = LookOf(sh, {0, std::int64_t(i)});
      // A bar of length 0, as for -10, is still a bar.
      EXPECT_TRUE(l.Bar);
      EXPECT_DOUBLE_EQ(l.BarLen, r.want[i]);
    }
  }
}

TEST_F(Looks, StatisticsReadFormulaResults) {
  fill({{"A1", "=1+1"}, {"A2", "4"}, {"A3", "=A2*2"}, {"A4", "=\"text\""}, {"A5", "TRUE"}});
  ASSERT_TRUE(AddCondFormat(*s, barOf("A:A", {PointMin, "", {}}, {PointMax, "", {}})));
  // A1 evaluates to 2 and A3 to 8, so the length is 2/8. The text result in A4 gets no bar.
  EXPECT_DOUBLE_EQ(look("A1").BarLen, 0.25);
  EXPECT_DOUBLE_EQ(look("A3").BarLen, 1);
  EXPECT_FALSE(look("A4").Bar);
  // The rule is added while B1:B3 is empty, so its ranking has to be worked out again after the
  // fill: 8, 2 and 5 make B2 the lowest.
  ASSERT_TRUE(AddCondFormat(*s, styled("B1:B3", OpBottom, "1")));
  fill({{"B1", "=A3"}, {"B2", "=A1"}, {"B3", "5"}});
  EXPECT_TRUE(look("B2").Styled);
  EXPECT_FALSE(look("B1").Styled);
}

// Percent measures along the span from low to high: 10 + 0.5 * 20 = 20. Percentile goes by rank
// and interpolates: among 1 to 5, 25 percent is position 0.25 * 4 = 1, the value 2, and 10 percent
// is position 0.4, so 1.4. The input need not be sorted.
TEST(ScalePoints, PercentAndPercentileThresholds) {
  std::vector<double> ten{10, 20, 30};
  EXPECT_EQ(pointAt({PointPercent, "50", {}}, ten, 10, 30), 20);
  std::vector<double> five{5, 3, 1, 4, 2};
  EXPECT_DOUBLE_EQ(pointAt({PointPercentile, "25", {}}, five, 1, 5), 2);
  EXPECT_DOUBLE_EQ(pointAt({PointPercentile, "10", {}}, five, 1, 5), 1.4);
  std::vector<double> many;
  for (int i = 1000; i > 0; --i) many.push_back(double(i % 97) + i / 1000.0);
  std::vector<double> sorted = many;
  std::sort(sorted.begin(), sorted.end());
  // Ranks count from 0, so 0 is the smallest and 999 the largest. The calls share one vector, so
  // whatever one of them does to its order must not change the next answer.
  for (std::size_t k : {0u, 1u, 499u, 998u, 999u}) EXPECT_EQ(nth(many, k), sorted[k]) << k;
}

TEST_F(Looks, IconsByThresholdsReached) {
  column(*this, "A", {"0", "10", "33", "50", "90", "100"});
  CondFormat arrows;
  arrows.Ranges = Rs("A1:A6");
  arrows.Icons = IconsArrows;
  // With values from 0 to 100 the thresholds fall at 33 and 67. 10 reaches none, 50 reaches one
  // and 90 both, which picks the down, right and up arrows. 33 itself counts as reached.
  arrows.Scale = {{PointPercent, "33", {}}, {PointPercent, "67", {}}};
  ASSERT_TRUE(AddCondFormat(*s, arrows));
  EXPECT_EQ(std::pair(look("A2").Icon, look("A2").IconColor), std::pair(std::string_view("\u2193"), Color::Red));
  EXPECT_EQ(std::pair(look("A4").Icon, look("A4").IconColor), std::pair(std::string_view("\u2192"), Color::Yellow));
  EXPECT_EQ(std::pair(look("A5").Icon, look("A5").IconColor), std::pair(std::string_view("\u2191"), Color::Green));
  EXPECT_EQ(look("A3").Icon, "\u2192");
  arrows.Reverse = true;
  // The rule is replaced at index 0; a second one added behind it would never get to show.
  ASSERT_TRUE(SetCondFormat(*s, 0, arrows));
  EXPECT_EQ(std::pair(look("A2").Icon, look("A2").IconColor), std::pair(std::string_view("\u2191"), Color::Green));
  // The copy still has Reverse set. Three thresholds make four levels, and the colour is the same
  // for the lowest level and the highest.
  CondFormat rating = arrows;
  rating.Icons = IconsRating;
  rating.Scale = {{PointPercent, "25", {}}, {PointPercent, "50", {}}, {PointPercent, "75", {}}};
  ASSERT_TRUE(SetCondFormat(*s, 0, rating));
  for (const char* c : {"A1", "A5"}) EXPECT_EQ(look(c).IconColor, Color::Blue);
}

// Of five values 40 percent is two, and 10 percent is half a value yet still styles one. A count
// beyond the range styles them all. The average is 3, and the 3 itself is neither above nor below
// it.
TEST_F(Looks, RanksAveragesAndDuplicates) {
  column(*this, "A", {"5", "1", "4", "2", "3"});
  struct row {
    RuleOp op;
    std::string arg;
    std::string styled;  // the values styled, in cell order
  } rows[] = {
      {OpTop, "2", "54"},         {OpBottom, "2", "12"},   {OpTopPercent, "40", "54"}, {OpTopPercent, "10", "5"},
      {OpTop, "10", "51423"},     {OpAboveAverage, "", "54"}, {OpBelowAverage, "", "12"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(Title(r.op)) + " " + r.arg);
    // The whole rule list is swapped for each row, so styles from the previous row cannot leak
    // into this one.
    setRules(*s, "rank", Rect{}, {styled("A1:A5", r.op, r.arg)}, {});
    std::string got;
    for (int i = 1; i <= 5; ++i)
      if (look("A" + std::to_string(i)).Styled) got += s->Cell(testing::A("A" + std::to_string(i)))->Input;
    EXPECT_EQ(got, r.styled);
  }
  // Ties with the last ranked value are included, so a top 1 rule also styles the third 5.
  fill({{"B1", "5"}, {"B2", "5"}, {"B3", "5"}, {"B4", "1"}});
  ASSERT_TRUE(AddCondFormat(*s, styled("B1:B4", OpTop, "1")));
  EXPECT_TRUE(look("B3").Styled);
  EXPECT_FALSE(look("B4").Styled);
}

TEST_F(Looks, DuplicatesByKey) {
  fill({{"A1", "Apple"}, {"A2", "apple"}, {"A3", "apple "}, {"A4", "1"}, {"A5", "'1"}, {"A6", "TRUE"},
        {"A7", "TRUE"}, {"A8", "=1/0"}, {"A9", "=1/0"}});
  // Case is ignored but a trailing space counts. The number 1 and the text 1 made by the
  // apostrophe differ, the two TRUE cells match, and errors and the empty A10 are never
  // duplicates.
  ASSERT_TRUE(AddCondFormat(*s, styled("A1:A10", OpDuplicate)));
  ASSERT_TRUE(AddCondFormat(*s, styled("C1:C10", OpUnique)));
  std::string dup;
  for (int i = 1; i <= 10; ++i) dup += look("A" + std::to_string(i)).Styled ? 'd' : '.';
  EXPECT_EQ(dup, "dd...dd...");
  fill({{"C1", "x"}});
  EXPECT_TRUE(look("C1").Styled);
  EXPECT_FALSE(look("C2").Styled);  // an empty cell is neither
}

// With nothing but text there is no average and no span, so both rules stay out of the look
// entirely.
TEST_F(Looks, NoNumbersNoStatistics) {
  fill({{"A1", "a"}, {"A2", "b"}});
  ASSERT_TRUE(AddCondFormat(*s, styled("A1:A2", OpAboveAverage)));
  ASSERT_TRUE(AddCondFormat(*s, barOf("A1:A2", {PointMin, "", {}}, {PointMax, "", {}})));
  EXPECT_EQ(look("A1"), Look{});
}

TEST_F(Looks, DateRulesCountWholeDays) {
  // 2026-03-04 is a Wednesday; this week runs from Sunday 1 to Saturday 7 March.
  clock::ScopedClock pin(testing::noonOf(2026, 3, 4));
  fill({{"A1", "2026-03-10 14:00"}, {"A2", "2026-02-27"}, {"A3", "2026-03-01"}, {"A4", "'2026-03-05"},
        {"A5", "2026-03-05"}, {"A6", "2026-03-04 08:00"}});
  // The looks cache reads the period once per lifetime: recalculate so it is built under the pinned clock.
  s->RecalcAll();
  ASSERT_TRUE(AddCondFormat(*s, styled("A1:A6", OpDateIs, "this month")));
  ASSERT_TRUE(AddCondFormat(*s, styled("B1:B6", OpDateBefore, "this week")));
  // Today ends with the day: 23:00 on the 4th is not after it, while the 5th is. Likewise the 1st
  // belongs to this week and so is not before it.
  ASSERT_TRUE(AddCondFormat(*s, styled("C1:C6", OpDateAfter, "today")));
  EXPECT_TRUE(look("A1").Styled);
  EXPECT_FALSE(look("A2").Styled);
  EXPECT_FALSE(look("A4").Styled);  // text that looks like a date
  fill({{"B1", "2026-02-27"}, {"B2", "2026-03-01"}, {"C1", "2026-03-05"}, {"C2", "2026-03-04 23:00"}});
  EXPECT_TRUE(look("B1").Styled);
  EXPECT_FALSE(look("B2").Styled);
  EXPECT_TRUE(look("C1").Styled);
  EXPECT_FALSE(look("C2").Styled);
}

TEST_F(Looks, ValidationMarks) {
  fill({{"A1", "maybe"}, {"A2", " yes "}, {"B1", "TRUE"}, {"C1", "=5+6"}});
  Validation list;
  list.Ranges = Rs("A1:A9");
  list.Items = {"Yes", "No"};
  list.Display = DropChip;
  ASSERT_TRUE(AddValidation(*s, list));
  Validation box;
  box.Ranges = Rs("B1:B2");
  box.Kind = ValidCheckbox;
  ASSERT_TRUE(AddValidation(*s, box));
  Validation num;
  num.Ranges = Rs("C1");
  num.Kind = ValidNumber;
  num.Op = OpBetween;
  num.Args = {"1", "10"};
  ASSERT_TRUE(AddValidation(*s, num));

  // Entries match the list regardless of case and surrounding spaces, so " yes " passes. The empty
  // A3 is not invalid but still shows its dropdown.
  EXPECT_TRUE(look("A1").Invalid);
  EXPECT_FALSE(look("A2").Invalid);
  EXPECT_FALSE(look("A3").Invalid);
  EXPECT_TRUE(look("A3").Dropdown);
  EXPECT_EQ(look("A3").Display, DropChip);
  EXPECT_TRUE(look("B1").Checkbox && look("B1").Checked);
  EXPECT_FALSE(look("B2").Checked);
  // The result is judged, not the formula text: 5+6 gives 11, outside 1 to 10.
  EXPECT_TRUE(look("C1").Invalid);
  fill({{"C1", "=2+3"}});
  EXPECT_FALSE(look("C1").Invalid);
}

// A1 itself never changes after the first fill; its look has to follow B1 through the rule's
// formula.
TEST_F(Looks, EditsReachTheNextLookAndTheCellMapIsBounded) {
  fill({{"A1", "1"}});
  ASSERT_TRUE(AddCondFormat(*s, styled("A:A", OpGT, "=$B$1")));
  fill({{"B1", "0"}});
  EXPECT_TRUE(look("A1").Styled);
  fill({{"B1", "5"}});
  EXPECT_FALSE(look("A1").Styled);

  // Asking for more looks than kMaxLooks pushes the store past its bound. A1 must still answer
  // correctly afterwards and still react to a change in B1.
  for (std::int64_t r = 0; r < std::int64_t(kMaxLooks) + 10; ++r) (void)LookOf(*s, {0, r});
  EXPECT_FALSE(look("A1").Styled);
  fill({{"B1", "-1"}});
  EXPECT_TRUE(look("A1").Styled);
}

}  // namespace
}  // namespace qel::sheet::rules
