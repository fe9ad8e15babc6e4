// Live batches: the row window, the cell limit, appends, widths fitted once, and typing of text cells.

#include <gtest/gtest.h>

#include "sheet/regions/testing_internal.h"
#include "sheet/store/limits.h"

namespace qel::sheet {
namespace {

using testing::A;
using testing::linked;
using testing::output;
using testing::RegionsTest;
using testing::Texts;

// Changes the process-wide cell limit for one scope. The old value is saved before the constructor
// body sets the new one, and the destructor puts it back even when an ASSERT leaves the test
// early.
struct MaxCellsScope {
  std::int64_t was = MaxCells();
  explicit MaxCellsScope(std::int64_t n) { SetMaxCells(n); }
  ~MaxCellsScope() { SetMaxCells(was); }
};

// Both bounds are included, and each row repeats its number in every column, so a shown value
// tells which row was kept. Header and Reset are left to the caller.
LiveOp numbered(std::string name, std::int64_t from, std::int64_t to, std::int64_t cols = 1) {
  LiveOp op{.Region = std::move(name)};
  for (std::int64_t i = from; i <= to; ++i) {
    LiveRow r;
    for (std::int64_t c = 0; c < cols; ++c) r.push_back(LiveCell{value::Value{value::KindNumber, double(i), ""}, {}});
    op.Rows.push_back(std::move(r));
  }
  return op;
}

TEST_F(RegionsTest, WindowKeepsTheLastRows) {
  add(linked("log", "A1", 1000));
  LiveOp first = numbered("log", 1, 1000);
  first.Reset = true;
  first.Header = testing::row({"n"});
  ASSERT_TRUE(ApplyLive(*wb, first));
  ASSERT_EQ(shown("A2"), "1");
  ASSERT_TRUE(ApplyLive(*wb, numbered("log", 1001, 1010)));
  // 1000 kept rows plus the header. Of 1010 rows received the first 10 are gone, so A2 starts at
  // 11.
  EXPECT_EQ(status("log").Rows, 1001);
  EXPECT_EQ(status("log").Dropped, 10);
  EXPECT_EQ(status("log").Data, 1010);
  EXPECT_EQ(shown("A1"), "n");
  EXPECT_EQ(shown("A2"), "11");
  EXPECT_EQ(shown("A1001"), "1010");
  EXPECT_EQ(shown("A1002"), "");
}

TEST_F(RegionsTest, CellLimitCutsABatchWithANote) {
  MaxCellsScope limit(1000);
  // Width 10 leaves 1000 / 10 - 1 = 99 rows. The window of 500 exceeds the 150 rows sent, so it
  // cuts nothing itself; it only makes the limit keep the end, where 150 - 99 = 51 rows drop and
  // 52 comes first.
  for (std::int64_t window : {0, 500}) {
    std::string name = window ? "windowed" : "plain";
    Region r = linked(name, window ? "M1" : "A1", window);
    add(r);
    LiveOp op = numbered(name, 1, 150, 10);
    op.Reset = true;
    ASSERT_TRUE(ApplyLive(*wb, op));
    RegionStatus st = status(name);
    EXPECT_EQ(st.Rows, 100) << name;
    EXPECT_EQ(st.Note, fmt::format("only the {} 99 rows fit in max-cells (1000 cells)", window ? "last" : "first"));
    // The first rows stay without a window; the last ones with one.
    EXPECT_EQ(s->Value(Addr{r.At.Col, 1}).Num, window ? 52 : 1) << name;
  }
}

TEST_F(RegionsTest, WidthsAreFittedOnce) {
  add(output("t", "A1"));
  s->SetColWidth(2, 5);
  deliver("t", {"name", "short", "mine"}, {{std::string(15, 'x'), "abc", std::string(20, 'y')}, {"b", "de", "f"}});
  // 15 characters plus 2 give 17; the longest text in the second column needs 7, below the default
  // of 10.
  EXPECT_EQ(s->ColWidth(0), 17);
  EXPECT_EQ(s->ColWidth(1), 10);
  EXPECT_EQ(s->ColWidth(2), 5);  // the user's own width stays
  // With the width cleared, fitTable would give 25 + 2 = 27; the expected 10 shows that a later
  // delivery does not fit the column again.
  s->SetColWidth(0, 0);
  deliver("t", {"name"}, {{std::string(25, 'z')}, {"b"}});
  EXPECT_EQ(s->ColWidth(0), 10);
}

TEST(EntryValueTest, TypesTextCells) {
  struct Case {
    std::string text;
    value::Value want;
    value::FormatKind format = value::FormatKind::Auto;
  };
  const Case cases[] = {
      {"'007", {value::KindText, 0, "007"}},
      {"true", {value::KindBool, 1, ""}},
      {"FALSE", {value::KindBool, 0, ""}},
      {"a\tb", {value::KindText, 0, "ab"}},
      {"\x01", {}},
      {"", {}},
      {"12.5", {value::KindNumber, 12.5, ""}},
      {"50%", {value::KindNumber, 0.5, ""}, value::FormatKind::Percent},
      {"plain words", {value::KindText, 0, "plain words"}},
  };
  for (const Case& c : cases) {
    auto [v, f] = EntryValue(c.text);
    EXPECT_EQ(v, c.want) << c.text;
    EXPECT_EQ(f.Kind, c.format) << c.text;
  }
  // Only kind and format are checked, which leaves the date's serial number out of the test.
  auto [date, f] = EntryValue("2024-03-05");
  EXPECT_EQ(date.Kind, value::KindNumber);
  EXPECT_EQ(f.Kind, value::FormatKind::Date);
}

}  // namespace
}  // namespace qel::sheet
