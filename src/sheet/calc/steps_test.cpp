/*
 * Builds small sheets, walks the formula of one cell and compares the steps, segments and results
 * with fixed texts. Most tests fill cells by address, call EvaluateSteps and run the walk through
 * a helper that turns each step into one line. Since that helper leaves the walk done, tests of a
 * single position move it with Step themselves. The expected lists follow evaluation order, inner
 * parts before the part that holds them.
 */
#include "sheet/calc/steps.h"

#include <gtest/gtest.h>

#include "sheet/calc/recalc.h"
#include "sheet/testing_internal.h"

namespace qel::sheet {
namespace {

using testing::A;
using testing::Cells;
using Fixture = testing::BookFixture;

// Every step as "formula = value", walked to the end.
std::vector<std::string> walk(Steps& st) {
  std::vector<std::string> out;
  // Restarts first, so a walk already moved is still listed from its first step.
  for (st.Restart(); !st.Done(); st.Step()) {
    auto [text, val, ok] = st.Next();
    EXPECT_TRUE(ok);
    out.push_back(text + " = " + val);
  }
  return out;
}

// Covers a number, a negative number, a text and a cell never filled.
TEST(Steps, NoWalkWithoutFormula) {
  Fixture f;
  f.fill({{"A1", "5"}, {"A2", "-5"}, {"A3", "text"}});
  for (std::string_view at : {"A1", "A2", "A3", "B9"}) EXPECT_EQ(f.s->EvaluateSteps(A(at)), nullptr) << at;
}

TEST(Steps, BranchesTaken) {
  struct Case {
    std::string name;
    Cells cells;
    std::vector<std::string> want;
    std::string result;
  };
  // A branch not taken must leave no line, as C1 in the first case. The CHOOSE list starts at B1
  // because its index is a literal and so no step. In the case of the empty cell, B1 shows as 0
  // but adds nothing to the joined text.
  const std::vector<Case> cases = {
      {"if true", {{"A1", "5"}, {"B1", "1"}, {"C1", "2"}, {"D1", "=IF(A1>0,B1,C1)"}},
       {"A1 = 5", "A1>0 = TRUE", "B1 = 1", "IF(A1>0,B1,C1) = 1"}, "1"},
      {"if false", {{"A1", "-5"}, {"B1", "1"}, {"C1", "2"}, {"D1", "=IF(A1>0,B1,C1)"}},
       {"A1 = -5", "A1>0 = FALSE", "C1 = 2", "IF(A1>0,B1,C1) = 2"}, "2"},
      {"if on text takes no branch", {{"A1", "x"}, {"D1", "=IF(A1,B1,C1)"}},
       {"A1 = \"x\"", "IF(A1,B1,C1) = #VALUE!"}, "#VALUE!"},
      {"choose", {{"A1", "a"}, {"B1", "b"}, {"C1", "c"}, {"D1", "=CHOOSE(2,A1,B1,C1)"}},
       {"B1 = \"b\"", "CHOOSE(2,A1,B1,C1) = \"b\""}, "\"b\""},
      {"iferror without error", {{"A1", "1"}, {"D1", "=IFERROR(A1,B1)"}}, {"A1 = 1", "IFERROR(A1,B1) = 1"}, "1"},
      {"iferror with error", {{"A1", "=1/0"}, {"B1", "7"}, {"D1", "=IFERROR(A1,B1)"}},
       {"A1 = #DIV/0!", "B1 = 7", "IFERROR(A1,B1) = 7"}, "7"},
      {"ifna", {{"A1", "=NA()"}, {"B1", "3"}, {"D1", "=IFNA(A1,B1)"}}, {"A1 = #N/A", "B1 = 3", "IFNA(A1,B1) = 3"},
       "3"},
      {"branch inside a call", {{"A1", "1"}, {"D1", "=IF(A1=1,SUM(2,3),1/0)"}},
       {"A1 = 1", "A1=1 = TRUE", "SUM(2,3) = 5", "IF(A1=1,SUM(2,3),1/0) = 5"}, "5"},
      {"empty and quoted text",
       {{"A1", "say \"hi\""}, {"D1", "=B1&A1"}},
       {"B1 = 0", "A1 = \"say \"\"hi\"\"\"", "B1&A1 = \"say \"\"hi\"\"\""}, "\"say \"\"hi\"\"\""},
      {"missing sheet", {{"D1", "=Nowhere!A1"}}, {"Nowhere!A1 = #REF!"}, "#REF!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new book for each case, so that no cell of an earlier one is left.
    Fixture f;
    f.fill(c.cells);
    auto st = f.s->EvaluateSteps(A("D1"));
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(walk(*st), c.want);
    // The walk is done by now; the result does not depend on the step it stands at.
    EXPECT_EQ(st->Result(), c.result);
  }
}

TEST(Steps, ArrayPreviews) {
  Fixture f;
  // D20 lies below the ten rows that D1 produces, so the two arrays don't meet.
  f.fill({{"D1", "=SEQUENCE(10,2)"}, {"D20", "=SEQUENCE(1,20)"}});
  EXPECT_EQ(f.s->EvaluateSteps(A("D1"))->Result(), "{1,2;3,4;5,6;7,8;9,10;11,12;13,14;15,16;\u2026}");
  EXPECT_EQ(f.s->EvaluateSteps(A("D20"))->Result(), "{1,2,3,4,5,6,7,8,\u2026}");
}

TEST(Steps, StepInto) {
  Fixture f;
  f.fill({{"A1", "=2*3"}, {"B1", "4"}, {"C1", "=A1+B1"}});
  auto st = f.s->EvaluateSteps(A("C1"));
  ASSERT_NE(st, nullptr);
  // The first step is A1, which holds a formula, so it can be entered straight away.
  ASSERT_TRUE(st->CanStepIn());
  auto inner = st->Into();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->Cell(), std::make_pair(f.s, A("A1")));
  EXPECT_EQ(walk(*inner), std::vector<std::string>{"2*3 = 6"});
  // Moves on to B1, a plain number with nothing to enter. Entering A1 did not move the outer walk,
  // which now stands at 1 of 3: A1, B1, A1+B1.
  st->Step();
  EXPECT_FALSE(st->CanStepIn());
  EXPECT_EQ(st->Into(), nullptr);
  EXPECT_EQ(st->Progress(), std::make_pair(std::int64_t(1), std::int64_t(3)));
}

TEST(Steps, DefinedNameOfOneCell) {
  Fixture f;
  ASSERT_TRUE(f.wb->DefineName("Rate", f.s, A("A1"), A("A1")));
  f.fill({{"A1", "0.5"}, {"B1", "=Rate*10"}});
  auto st = f.s->EvaluateSteps(A("B1"));
  ASSERT_NE(st, nullptr);
  // The name is a step like a reference and shows as its name, not as the address behind it.
  EXPECT_EQ(walk(*st), (std::vector<std::string>{"Rate = 0.5", "Rate*10 = 5"}));
}

TEST(Steps, TextMarksTheCurrentPart) {
  Fixture f;
  f.fill({{"A1", "5"}, {"B1", "1"}, {"C1", "2"}, {"D1", "=IF(A1>0,B1,C1)"}});
  auto st = f.s->EvaluateSteps(A("D1"));
  ASSERT_NE(st, nullptr);
  using S = std::vector<Segment>;
  // Each segment is its text, whether it is a value, and whether it belongs to the current step.
  EXPECT_EQ(st->Text(), (S{{"=", false, false}, {"IF(", false, false}, {"A1", false, true}, {">0,B1,C1)", false, false}}));
  st->Step();
  // The 5 carries both flags: it is the value of A1, already shown, and lies inside the current
  // part A1>0.
  EXPECT_EQ(st->Text(), (S{{"=", false, false},
                           {"IF(", false, false},
                           {"5", true, true},
                           {">0", false, true},
                           {",B1,C1)", false, false}}));
  st->Step();
  // A1>0 is now one value, so the 5 within it is gone.
  EXPECT_EQ(st->Text(), (S{{"=", false, false},
                           {"IF(", false, false},
                           {"TRUE", true, false},
                           {",", false, false},
                           {"B1", false, true},
                           {",C1)", false, false}}));
  st->Step();
  // The last step: the whole formula is current, with the parts shown as values.
  EXPECT_EQ(st->Text(), (S{{"=", false, false},
                           {"IF(", false, true},
                           {"TRUE", true, true},
                           {",", false, true},
                           {"1", true, true},
                           {",C1)", false, true}}));
  st->Step();
  EXPECT_TRUE(st->Done());
  EXPECT_EQ(st->Text(), (S{{"1", true, false}}));
  EXPECT_EQ(st->Next(), std::make_tuple(std::string(), std::string(), false));
}

TEST(Steps, DecimalMode) {
  // In binary floating point a residue is left, in decimal mode none.
  Fixture f;
  // The residue of about 5.55E-17 is scaled to about 5.55, so that it can't pass for zero.
  f.fill({{"A1", "=(0.1+0.2-0.3)*1E+17"}});
  auto floating = f.s->EvaluateSteps(A("A1"));
  EXPECT_EQ(floating->Result(), valueText(f.s->Value(A("A1"))));
  EXPECT_NE(floating->Result(), "0");
  f.wb->SetDecimal(true);
  // Needs a new walk, as the first keeps the values it recorded before the switch.
  auto exact = f.s->EvaluateSteps(A("A1"));
  EXPECT_EQ(exact->Result(), "0");
  EXPECT_EQ(walk(*exact).front(), "0.1+0.2 = 0.3");
}

TEST(Steps, WalkKeepsItsValues) {
  Fixture f;
  f.fill({{"A1", "1"}, {"B1", "=A1+1"}});
  auto st = f.s->EvaluateSteps(A("B1"));
  f.fill({{"A1", "10"}});
  // Still 1+1 from before the edit, while a new walk gives 10+1.
  EXPECT_EQ(st->Result(), "2");
  EXPECT_EQ(f.s->EvaluateSteps(A("B1"))->Result(), "11");
}

}  // namespace
}  // namespace qel::sheet
