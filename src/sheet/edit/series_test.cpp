/*
 * Runs FillSeries on small sheets and compares the inputs it leaves in the cells. A table of cases
 * covers which series a source gives, and one loop types each case's cells, fills and reads the
 * result back. Two further tests check what the table can't express: serial values and display
 * formats, then the undo step, a fill that does nothing and one that is refused.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "numfmt/serial.h"
#include "sheet/formulaops.h"
#include "sheet/store/limits.h"
#include "sheet/workbook.h"

namespace qel::sheet {
namespace {

// The parse result is dereferenced unchecked, so the address must be well formed.
Addr A(std::string_view s) { return *ParseAddr(s); }

// A missing cell reads as "", so an expected "" doesn't tell an absent cell from one with an empty
// input.
std::string in(const Sheet& s, std::string_view a) {
  auto c = s.Cell(A(a));
  return c ? c->Input : std::string();
}

struct Case {
  const char* name;
  // Typed in this order through Set, as text: "1" and "2024-01-31" become a number and a date only
  // by Set's own reading.
  std::vector<std::pair<const char*, const char*>> cells;  // typed entries
  const char* src;
  // It need not include the source: source A1 with target A3 expects A2 filled as well.
  const char* target;
  // Cells left out here are not checked: the first case looks at A3 and A6 but not at A4 or A5.
  // Numbers are compared as input text, so 1, 2, 4 (mean 7/3, slope 1.5) must give 7/3 + 2 * 1.5
  // as exactly "5.33333333333333".
  std::vector<std::pair<const char*, const char*>> want;  // inputs after the fill; "" for an empty cell
};

// The source column is A (or row 1 for fills to the right), filled from the cells typed.
const Case cases[] = {
    {"two numbers step on", {{"A1", "1"}, {"A2", "2"}}, "A1:A2", "A1:A6", {{"A3", "3"}, {"A6", "6"}}},
    {"filling up", {{"A5", "10"}, {"A6", "20"}}, "A5:A6", "A1:A6",
     {{"A4", "0"}, {"A3", "-10"}, {"A2", "-20"}, {"A1", "-30"}}},
    {"least squares", {{"A1", "1"}, {"A2", "2"}, {"A3", "4"}}, "A1:A3", "A1:A5",
     {{"A4", "5.33333333333333"}, {"A5", "6.83333333333333"}}},
    {"one number repeats", {{"A1", "5"}}, "A1", "A3", {{"A2", "5"}, {"A3", "5"}}},
    {"no floating-point tail", {{"A1", "0.1"}, {"A2", "0.2"}}, "A1:A2", "A1:A4", {{"A3", "0.3"}, {"A4", "0.4"}}},
    {"one date steps by days", {{"A1", "2024-01-31"}}, "A1", "A3", {{"A2", "2024-02-01"}, {"A3", "2024-02-02"}}},
    {"different days are no month series", {{"A1", "2024-01-31"}, {"A2", "2024-02-29"}}, "A1:A2", "A1:A3",
     {{"A3", "2024-03-29"}}},
    {"month series", {{"A1", "2024-01-15"}, {"A2", "2024-02-15"}}, "A1:A2", "A1:A4",
     {{"A3", "2024-03-15"}, {"A4", "2024-04-15"}}},
    {"day clamped only for the short month", {{"A1", "2023-11-30"}, {"A2", "2023-12-30"}}, "A1:A2", "A1:A5",
     {{"A3", "2024-01-30"}, {"A4", "2024-02-29"}, {"A5", "2024-03-30"}}},
    {"negative month step", {{"A1", "2024-03-15"}, {"A2", "2024-02-15"}}, "A1:A2", "A1:A3", {{"A3", "2024-01-15"}}},
    {"short months", {{"A1", "Jan"}, {"A2", "Feb"}}, "A1:A2", "A1:A4", {{"A3", "Mar"}, {"A4", "Apr"}}},
    {"capitals", {{"A1", "JAN"}}, "A1", "A2", {{"A2", "FEB"}}},
    {"small letters", {{"A1", "january"}}, "A1", "A2", {{"A2", "february"}}},
    {"weekdays wrap", {{"A1", "Mon"}, {"A2", "Wed"}}, "A1:A2", "A1:A5", {{"A3", "Fri"}, {"A4", "Sun"}, {"A5", "Tue"}}},
    {"December wraps", {{"A1", "Dec"}}, "A1", "A2", {{"A2", "Jan"}}},
    {"May alone gives full names", {{"A1", "May"}}, "A1", "A3", {{"A2", "June"}, {"A3", "July"}}},
    {"May, Jun gives short names", {{"A1", "May"}, {"A2", "Jun"}}, "A1:A2", "A1:A3", {{"A3", "Jul"}}},
    {"two lists repeat", {{"A1", "Jan"}, {"A2", "Monday"}}, "A1:A2", "A1:A4", {{"A3", "Jan"}, {"A4", "Monday"}}},
    {"text and number", {{"A1", "Item 1"}, {"A2", "Item 2"}}, "A1:A2", "A1:A4", {{"A3", "Item 3"}, {"A4", "Item 4"}}},
    {"more digits", {{"A1", "Q9"}}, "A1", "A2", {{"A2", "Q10"}}},
    {"leading zeros keep the width", {{"A1", "file007"}}, "A1", "A2", {{"A2", "file008"}}},
    {"typed text keeps its apostrophe", {{"A1", "'007"}}, "A1", "A2", {{"A2", "'008"}}},
    {"the sign is dropped", {{"A1", "x5"}, {"A2", "x3"}}, "A1:A2", "A1:A5", {{"A3", "x1"}, {"A4", "x1"}, {"A5", "x3"}}},
    {"different prefixes repeat", {{"A1", "a1"}, {"A2", "b2"}}, "A1:A2", "A1:A3", {{"A3", "a1"}}},
    {"a formula is moved, never a series", {{"A1", "=B1+1"}}, "A1", "A3", {{"A2", "=B2+1"}, {"A3", "=B3+1"}}},
    {"an empty lane clears its targets", {{"A3", "old"}, {"B1", "1"}}, "A1:B2", "A1:B3", {{"A3", ""}, {"B3", "1"}}},
    {"two lanes", {{"A1", "1"}, {"A2", "2"}, {"B1", "Mon"}, {"B2", "Tue"}}, "A1:B2", "A1:B5",
     {{"A5", "5"}, {"B5", "Fri"}}},
    {"filling right", {{"A1", "1"}, {"B1", "3"}}, "A1:B1", "A1:D1", {{"C1", "5"}, {"D1", "7"}}},
    {"filling left", {{"C1", "Tue"}, {"D1", "Wed"}}, "C1:D1", "A1:D1", {{"B1", "Mon"}, {"A1", "Sun"}}},
    {"a target ending inside the source writes nothing", {{"A6", "1"}, {"A7", "2"}}, "A6:A10", "A6:A8",
     {{"A8", ""}}},
    {"an empty source cell repeats as empty", {{"A1", "x"}, {"A3", "old"}, {"A4", "old"}}, "A1:A2", "A1:A4",
     {{"A3", "x"}, {"A4", ""}}},
};

TEST(FillSeries, Table) {
  for (const Case& c : cases) {
    auto s = New();
    // A failed ASSERT returns from the whole test, so the cases after it don't run; the EXPECT
    // below lets the loop go on.
    for (auto [a, text] : c.cells) ASSERT_TRUE(s->Set(A(a), text)) << c.name << " " << a;
    Rect src = *ParseRange(c.src), t = *ParseRange(c.target);
    auto r = s->FillSeries(src.From, src.To, t.From, t.To);
    ASSERT_TRUE(r) << c.name;
    for (auto [a, want] : c.want) EXPECT_EQ(in(*s, a), want) << c.name << " " << a;
  }
}

// 06:00 is a quarter of a day, hence the 0.25 added to each expected serial. The step must be a
// month and not the 31 days between the two dates, which would put A3 on March 17.
TEST(FillSeries, DatesKeepTheirTimeAndFormat) {
  auto s = New();
  ASSERT_TRUE(s->Set(A("A1"), "2024-01-15 06:00"));
  ASSERT_TRUE(s->Set(A("A2"), "2024-02-15 06:00"));
  ASSERT_TRUE(s->FillSeries(A("A1"), A("A2"), A("A1"), A("A4")));
  EXPECT_DOUBLE_EQ(s->Value(A("A3")).Num, numfmt::DateSerial(2024, 3, 15) + 0.25);
  EXPECT_DOUBLE_EQ(s->Value(A("A4")).Num, numfmt::DateSerial(2024, 4, 15) + 0.25);
  EXPECT_EQ(s->DisplayFormat(A("A4")), s->DisplayFormat(A("A1")));
}

TEST(FillSeries, OneStepAndRefusals) {
  auto s = New();
  ASSERT_TRUE(s->Set(A("A1"), "1"));
  ASSERT_TRUE(s->Set(A("A2"), "2"));
  ASSERT_TRUE(s->FillSeries(A("A1"), A("A2"), A("A1"), A("A4")));
  EXPECT_EQ(s->Book()->UndoLabel(), "fill A1:A4");
  // A single Undo has to take back the whole fill.
  s->Undo();
  EXPECT_FALSE(s->Filled(A("A3")));

  // Read after the undo, so the final check covers both fills that follow.
  std::int64_t id = s->StateID();
  auto same = s->FillSeries(A("A1"), A("A2"), A("B5"), A("C9"));  // neither columns nor rows in common
  ASSERT_TRUE(same);
  // A fill with nothing to do succeeds and gives back the source range.
  EXPECT_EQ(same->String(), "A1:A2");
  // The area A1:A4 has four cells, one above this limit, though only two of them would be new.
  SetMaxCells(3);
  auto big = s->FillSeries(A("A1"), A("A2"), A("A1"), A("A4"));
  // Comes before the ASSERT, which returns on failure and would leave the limit of 3 in force.
  SetMaxCells(0);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Message(), "That would write more cells than max-cells allows (see File > Settings)");
  // The same id shows that neither the idle fill nor the refused one changed the sheet's state.
  EXPECT_EQ(s->StateID(), id);
}

}  // namespace
}  // namespace qel::sheet
