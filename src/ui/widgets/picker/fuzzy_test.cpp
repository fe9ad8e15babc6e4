/*
 * Runs Fuzzy over short lists and checks which entries match, at which byte offsets, and how two
 * scores compare; no exact score is asserted, so the weights can change while the ranking holds.
 */
#include "ui/widgets/picker/fuzzy.h"

#include <gtest/gtest.h>

namespace qel::ui::picker {
namespace {

TEST(Fuzzy, MatchesInOrderIgnoringCase) {
  std::vector<std::string> texts = {"Save as", "Sheet1", "Paste values only", "xyz", "ÄRGER"};
  auto m = Fuzzy("sa", texts);
  // Stops the test on a wrong count, because the lines below index m[0] and m[1].
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].Index, 0);
  EXPECT_EQ(m[0].Positions, (std::vector<int>{0, 1}));
  EXPECT_EQ(m[1].Index, 2) << "P-a-S-t-e … vAlues: s then a, in order";
  EXPECT_TRUE(Fuzzy("", texts).empty());
  EXPECT_TRUE(Fuzzy("zx", texts).empty()) << "order matters";
  auto u = Fuzzy("är", texts);
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].Positions, (std::vector<int>{0, 2})) << "byte offsets of multi-byte characters";
}

TEST(Fuzzy, CloserMatchesScoreHigher) {
  // Word starts and runs beat scattered letters.
  auto m = Fuzzy("fs", {"Format size", "offset"});
  ASSERT_EQ(m.size(), 2u);
  // With the current weights this is 58 against 44, the latter from the adjacent "fs" inside
  // "offset".
  EXPECT_GT(m[0].Score, m[1].Score);
  EXPECT_EQ(m[0].Positions, (std::vector<int>{0, 7})) << "the s of the word size, not the first s";
  auto run = Fuzzy("bold", {"Bold", "Be on a long drive"});
  ASSERT_EQ(run.size(), 2u);
  EXPECT_GT(run[0].Score, run[1].Score);
}

}  // namespace
}  // namespace qel::ui::picker
