// The frequency command as a user runs it: the new sheet, its note, and the refusals.

#include "ui/pivotcmds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sheet/pivot/pivot.h"
#include "ui/commands.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct attached {
  attached() { sheet::AttachPivots(); }
  ~attached() { sheet::DetachPivots(); }
};

// As a member, a attaches the pivots once the base fixture is built and detaches them before it is
// torn down.
struct pivotFixture : fixture {
  attached a;
  pivotFixture() : fixture(0, 0, 1) {}
  sheet::Sheet* s() { return wb->Sheet(0); }
  void fill(std::vector<std::pair<std::string, std::string>> cells) {
    wb->change(s(), "fill", Rect{}, [&] {
      // A failed ASSERT_TRUE leaves only this lambda: the remaining cells are not put, yet the
      // test that called fill goes on.
      for (const auto& [ref, text] : cells) ASSERT_TRUE(s()->put(*formula::ParseAddr(ref), text));
    });
  }
  std::string text(const sheet::Sheet* on, std::string_view ref) {
    return on->Value(*formula::ParseAddr(ref)).String();
  }
};

TEST(FrequencyCommand, CountsEachValueMostFrequentFirst) {
  pivotFixture f;
  f.fill({{"A1", "Fruit"}, {"A2", "pear"}, {"A3", "apple"}, {"A4", "pear"}, {"A5", "fig"}, {"B1", "N"}});
  // The first number is the column, 0 for A; its header Fruit names the new sheet.
  f.m->cur = {0, 2};
  f.keys({"alt+F"});
  ASSERT_EQ(f.wb->Len(), 2);
  sheet::Sheet* ps = f.wb->Sheet(1);
  EXPECT_EQ(ps->Name(), "Frequency of Fruit");
  EXPECT_EQ(f.m->sheet, ps);
  // pear, apple and fig make three; the pivot's header and Grand Total rows are not counted. Only
  // the start is compared, as an undo hint may follow.
  EXPECT_THAT(f.m->note, StartsWith("Counted Fruit: 3 distinct values"));
  EXPECT_EQ(f.text(ps, "A1"), "Fruit");
  EXPECT_EQ(f.text(ps, "B1"), "Count");
  EXPECT_EQ(f.text(ps, "C1"), "Percent");
  EXPECT_EQ(f.text(ps, "A2"), "pear");
  EXPECT_EQ(f.text(ps, "B2"), "2");
  // Two pears among four values, the share kept as a fraction.
  EXPECT_EQ(f.text(ps, "C2"), "0.5");
  EXPECT_EQ(f.text(ps, "A3"), "apple");  // equal counts in label order
  EXPECT_EQ(f.text(ps, "A5"), "Grand Total");
  // The second run on the same column names its sheet apart; one undo removes it.
  f.m->showSheet(f.s());
  f.m->cur = {0, 1};
  f.keys({"alt+shift+f"});
  ASSERT_EQ(f.wb->Len(), 3);
  // The new sheet goes right after its source, so the second run's is at 1 and the first run's
  // moves to 2.
  EXPECT_EQ(f.wb->Sheet(1)->Name(), "Frequency of Fruit 2");
  f.wb->Undo();
  EXPECT_EQ(f.wb->Len(), 2);
}

TEST(FrequencyCommand, OneValueIsSingular) {
  pivotFixture f;
  f.fill({{"A1", "Kind"}, {"A2", "x"}, {"A3", "x"}});
  f.m->cur = {0, 1};
  f.keys({"alt+F"});
  // This text is also the start of the plural, so it is the second check that rules out "values".
  EXPECT_THAT(f.m->note, StartsWith("Counted Kind: 1 distinct value"));
  EXPECT_THAT(f.m->note, ::testing::Not(HasSubstr("values")));
}

TEST(FrequencyCommand, RefusesWithoutAColumnOfData) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> cells;
  };
  // The empty sheet is refused for having no used area, the other for having no row below its
  // header.
  for (const Case& c : std::vector<Case>{{"empty sheet", {}}, {"header only", {{"A1", "Kind"}, {"B1", "N"}}}}) {
    SCOPED_TRACE(c.name);
    pivotFixture f;
    if (!c.cells.empty()) f.fill(c.cells);
    f.keys({"alt+F"});
    EXPECT_EQ(f.m->note, "Move to a column of data first: a header and the values below it");
    EXPECT_EQ(f.wb->Len(), 1);
  }
}

}  // namespace
}  // namespace qel::ui
