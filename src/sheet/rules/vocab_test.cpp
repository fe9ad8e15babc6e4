/*
 * Checks the words, colours and range arithmetic that rules are made of, without a workbook. Range
 * results are compared as the text rangesText writes, so those checks depend on the writer as well
 * as on the function under test.
 */
#include <gtest/gtest.h>

#include "sheet/rules/rules_testing.h"

namespace qel::sheet::rules {
namespace {

using testing::Rs;

TEST(ParseColor, NamesInAnyCaseAndSpacing) {
  struct row {
    std::string_view text;
    std::optional<Color> want;
  } rows[] = {
      {" Red ", Color::Red}, {"", Color::None}, {"MAGENTA", Color::Magenta}, {"none", std::nullopt},
      {"orange", std::nullopt},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(ParseColor(r.text), r.want);
  }
  EXPECT_EQ(Title(Color::None), "None");
  EXPECT_EQ(Title(static_cast<Color>(4)), "Cyan");
}

TEST(ParseRanges, SplitsAtCommasAndSpaces) {
  auto two = ParseRanges("A1:B2, $C$3");
  ASSERT_TRUE(two);
  EXPECT_EQ(rangesText(*two), "A1:B2,C3");
  EXPECT_EQ(ParseRanges("A1,,B2")->size(), 2u);
  EXPECT_EQ(rangesText(*ParseRanges("B9:A1")), "A1:B9");
  // The last text shows that one bad field refuses the good A1 before it.
  for (std::string_view bad : {"", "   ", "A1,total"}) EXPECT_FALSE(ParseRanges(bad)) << bad;
  EXPECT_EQ(rangesText(Rs("A1,B2:C4,D:E")), "A1,B2:C4,D:E");
  EXPECT_EQ(rangesText(Rs("2:5")), "2:5");
}

// The order of the bands is part of what is checked, since the text lists them as subtract returns
// them.
TEST(Subtract, LeavesBandsAboveBelowLeftRight) {
  EXPECT_EQ(rangesText(subtract(Rs("A1:D4")[0], Rs("B2:C3")[0])), "A1:D1,A4:D4,A2:A3,D2:D3");
  EXPECT_TRUE(subtract(Rs("A1:D4")[0], Rs("A1:D4")[0]).empty());
  EXPECT_EQ(rangesText(subtract(Rs("A1:D4")[0], Rs("F1:F9")[0])), "A1:D4");
  // A whole column that is cut stops being one, so the lower rest is written with its last row,
  // 1048576.
  EXPECT_EQ(rangesText(subtract(Rs("A:A")[0], Rs("A5:A7")[0])), "A1:A4,A8:A1048576");
}

TEST(RuleOp, NamesTitlesAndArguments) {
  for (int i = 0; i < RuleOps; ++i) EXPECT_EQ(OpNamed(String(RuleOp(i))), RuleOp(i)) << i;
  // Operators run from 0 to 27, so 28 is the first value without a name.
  EXPECT_EQ(String(RuleOp(28)), "");
  EXPECT_EQ(Title(OpGE), "Greater than or equal to");
  EXPECT_EQ(Args(OpBetween), 2);
  EXPECT_EQ(Args(OpUnique), 0);
  EXPECT_EQ(Args(OpTopPercent), 1);
  EXPECT_TRUE(OnText(OpExactly));
  EXPECT_FALSE(OnText(OpDateIs));
  EXPECT_TRUE(Ranks(OpAboveAverage));
}

}  // namespace
}  // namespace qel::sheet::rules
