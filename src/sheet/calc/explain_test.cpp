#include "sheet/calc/explain.h"

#include <gtest/gtest.h>

#include "sheet/calc/recalc.h"
#include "sheet/testing_internal.h"

namespace qel::sheet {
namespace {

using testing::A;

struct Fixture : testing::BookFixture {
  std::string why(std::string_view ref, Sheet* on = nullptr) const { return (on ? on : s)->ExplainError(A(ref)); }
};

// A named book of cells and the sentence one of its cells gets.
struct Case {
  std::string name;
  std::vector<std::pair<std::string, std::string>> cells;
  std::string ask;
  std::string want;
};

void expectSentences(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.fill(c.cells);
    EXPECT_EQ(f.why(c.ask), c.want);
  }
}

TEST(Explain, Sentences) {
  const std::vector<Case> cases = {
      {"division", {{"A1", "=1/0"}}, "A1", "Division by zero in 1/0"},
      {"passed on", {{"A1", "=1/0"}, {"B1", "=A1+1"}}, "B1", "From A1: division by zero in 1/0"},
      {"names the origin", {{"A1", "=1/0"}, {"B1", "=A1+1"}, {"C1", "=B1*2"}}, "C1",
       "From A1: division by zero in 1/0"},
      {"circle", {{"A1", "=B1"}, {"B1", "=A1"}}, "A1", "Circular reference: A1 \u2192 B1 \u2192 A1"},
      {"no match", {{"A1", "1"}, {"B1", "2"}, {"C1", "=VLOOKUP(9,A1:B3,2,FALSE)"}}, "C1",
       "No match found by VLOOKUP(9,A1:B3,2,FALSE)"},
      {"not available", {{"A1", "=NA()+1"}}, "A1", "Value not available in NA()"},
      {"range argument", {{"A7", "=1/0"}, {"B1", "=SUM(A1:A10)"}}, "B1", "From A7: division by zero in 1/0"},
      {"unknown sheet", {{"A1", "=Nowhere!B2+1"}}, "A1", "Unresolved sheet name Nowhere"},
      {"unknown name", {{"A1", "=nosuch+1"}}, "A1", "Unknown name nosuch"},
      {"wrong type", {{"A1", "=\"a\"+1"}}, "A1", "Wrong type of value in \"a\"+1"},
      {"long text cut", {{"A1", "=1/(1111111111+2222222222+3333333333-6666666666)"}}, "A1",
       "Division by zero in 1/(1111111111+2222222222+3333333333-666\u2026"},
      {"no error", {{"A1", "=1+1"}}, "A1", ""},
      {"typed error", {{"A1", "#N/A"}}, "A1", ""},
      {"spill refusal", {{"A3", "x"}, {"A1", "=SEQUENCE(3)"}}, "A1",
       "Array result was not expanded because it would overwrite data in A3"},
      {"spilled error", {{"A1", "=SEQUENCE(3)/0"}}, "A2", "Spilled from A1: division by zero in SEQUENCE(3)/0"},
  };
  expectSentences(cases);
}

// An array refused for its size is "#VALUE!" like a wrong type of value; the sentence tells the two apart, whichever
// function built it, and only when the call itself refused (not an argument whose refusal was caught).
TEST(Explain, ArraysTooLargeToBuild) {
  const std::string over = "Array too large to build (more than 2097152 values) in ";
  const std::vector<Case> cases = {
      {"sequence", {{"A1", "=SEQUENCE(1048576,16384)"}}, "A1", over + "SEQUENCE(1048576,16384)"},
      {"makearray", {{"A1", "=MAKEARRAY(3000,3000,LAMBDA(r,c,r))"}}, "A1", over + "MAKEARRAY(3000,3000,LAMBDA(r,c,r))"},
      {"flatten", {{"A1", "=FLATTEN(SEQUENCE(1200,1000),SEQUENCE(1200,1000))"}}, "A1",
       over + "FLATTEN(SEQUENCE(1200,1000),SEQUENCE(12\u2026"},
      {"inside a call", {{"A1", "=SUM(SEQUENCE(3000,3000))"}}, "A1", over + "SEQUENCE(3000,3000)"},
      {"passed on", {{"A1", "=SEQUENCE(3000,3000)"}, {"B1", "=A1+1"}}, "B1",
       "From A1: array too large to build (more than 2097152 values) in SEQUENCE(3000,3000)"},
      {"wrong type stays", {{"A1", "=SEQUENCE(\"a\")"}}, "A1", "Wrong type of value in SEQUENCE(\"a\")"},
      {"caught refusal", {{"A1", "=ABS(IFERROR(SEQUENCE(3000,3000),\"x\"))"}}, "A1",
       "Wrong type of value in ABS(IFERROR(SEQUENCE(3000,3000),\"x\"))"},
      // Operators broadcast a column against a row into the whole grid of pairs.
      {"product", {{"A1", "=SEQUENCE(3000)*SEQUENCE(1,3000)"}}, "A1", over + "SEQUENCE(3000)*SEQUENCE(1,3000)"},
      {"joining", {{"A1", "=SEQUENCE(3000)&SEQUENCE(1,3000)"}}, "A1", over + "SEQUENCE(3000)&SEQUENCE(1,3000)"},
      {"comparison", {{"A1", "=SEQUENCE(3000)<=SEQUENCE(1,3000)"}}, "A1", over + "SEQUENCE(3000)<=SEQUENCE(1,3000)"},
      {"inside a negation", {{"A1", "=-(SEQUENCE(3000)+SEQUENCE(1,3000))"}}, "A1",
       over + "SEQUENCE(3000)+SEQUENCE(1,3000)"},
      {"percent of a broadcast", {{"A1", "=(SEQUENCE(3000)-SEQUENCE(1,3000))%"}}, "A1",
       over + "SEQUENCE(3000)-SEQUENCE(1,3000)"},
  };
  expectSentences(cases);
}

// A text refused for passing a cell's length is "#VALUE!" too; the sentence names that cause and the limit, at the
// operation that refused.
TEST(Explain, TextsTooLongToBuild) {
  const std::string over = "Text too long to build (more than 50000 bytes) in ";
  const std::vector<Case> cases = {
      {"repeat of a repeat", {{"A1", "=LEN(REPT(REPT(\"x\",30000),30000))"}}, "A1",
       over + "REPT(REPT(\"x\",30000),30000)"},
      {"join of many", {{"A1", "=TEXTJOIN(\",\",TRUE,SEQUENCE(20000))"}}, "A1",
       over + "TEXTJOIN(\",\",TRUE,SEQUENCE(20000))"},
      // A whole-columns array's repeated fill passes the cap at once.
      {"join of a fill", {{"A1", "=TEXTJOIN(\",\",TRUE,S:XFD&\"x\")"}}, "A1",
       over + "TEXTJOIN(\",\",TRUE,S:XFD&\"x\")"},
      {"join operator", {{"A1", "=REPT(\"x\",30000)&REPT(\"y\",30000)"}}, "A1",
       over + "REPT(\"x\",30000)&REPT(\"y\",30000)"},
      {"passed on", {{"A1", "=REPT(\"x\",60000)"}, {"B1", "=A1&\"!\""}}, "B1",
       "From A1: text too long to build (more than 50000 bytes) in REPT(\"x\",60000)"},
      {"wrong type stays", {{"A1", "=REPT(\"x\",-1)"}}, "A1", "Wrong type of value in REPT(\"x\",-1)"},
      {"caught refusal", {{"A1", "=ABS(IFERROR(REPT(\"x\",60000),\"x\"))"}}, "A1",
       "Wrong type of value in ABS(IFERROR(REPT(\"x\",60000),\"x\"))"},
  };
  expectSentences(cases);
}

TEST(Explain, LabelsNameOtherSheets) {
  Fixture f;
  auto other = f.wb->AddSheet("My data", 1);
  ASSERT_TRUE(other);
  f.fill({{"A1", "=1/0"}});
  f.fill({{"B2", "=Sheet1!A1*3"}}, *other);
  EXPECT_EQ(f.why("B2", *other), "From Sheet1!A1: division by zero in 1/0");
  f.fill({{"C1", "='My data'!B2"}});
  EXPECT_EQ(f.why("C1"), "From A1: division by zero in 1/0");
  EXPECT_EQ(label(Loc{*other, A("B2")}, f.s), "'My data'!B2");
}

TEST(Explain, DescribeErrorByKind) {
  formula::Node ref = formula::Range{Rect{A("A1"), A("A3")}, {}, ""};
  EXPECT_EQ(describeError(functions::ErrRef, formula::RefErr{}), "Reference to deleted cells");
  EXPECT_EQ(describeError(functions::ErrRef, ref), "Invalid reference in A1:A3");
  EXPECT_EQ(describeError(value::ErrValue, ref), "A range where one value is expected: A1:A3");
  EXPECT_EQ(describeError(value::ErrNum, ref), "Number out of range in A1:A3");
  EXPECT_EQ(describeError(functions::ErrName, ref), "Unknown name in A1:A3");
  EXPECT_EQ(describeError(value::Value{value::KindError, 0, "#SPILL!"}, ref), "Error in A1:A3");
  // The refusals for memory rather than count (the formulas that make them are in the evaluator's tests).
  EXPECT_EQ(describeError(value::ErrValue, ref, true, true),
            "Array too large to build (more than 256 MB of text) in A1:A3");
  EXPECT_EQ(describeError(value::ErrValue, ref, true, false, true),
            "Arrays too large to hold (more than 512 MB in one formula) in A1:A3");
}

// A long chain is followed without recursion and in time proportional to its length.
TEST(Explain, LongChain) {
  Fixture f;
  constexpr int n = 200000;
  f.wb->WithoutUndo([&] {
    f.wb->change(f.s, "fill", Rect{}, [&] {
      ASSERT_TRUE(f.s->put(Addr{0, 0}, "=1/0"));
      for (int r = 1; r < n; ++r)
        ASSERT_TRUE(f.s->put(Addr{0, r}, "=A" + std::to_string(r) + "+1"));
    });
  });
  EXPECT_EQ(f.s->ExplainError(Addr{0, n - 1}), "From A1: division by zero in 1/0");
}

// Explaining many cells with one memo gives each the sentence it has alone, in whatever order they are asked:
// chains share the way back, while the cells of a circle each start the circle from themselves, and labels stay
// written for each cell's own sheet.
TEST(Explain, AMemoChangesNoSentence) {
  Fixture f;
  auto other = f.wb->AddSheet("My data", 1);
  ASSERT_TRUE(other);
  f.fill({{"A1", "=1/0"},
          {"A2", "=A1+1"},
          {"A3", "=A2*2"},
          {"B1", "=C1"},
          {"C1", "=D1"},
          {"D1", "=B1"},
          {"E1", "=B1+1"},
          {"E2", "=E1+1"},
          {"F1", "=SEQUENCE(3)/0"},
          {"G3", "=F3+1"},
          {"H1", "='My data'!A2"},
          {"H2", "=H1"}});
  f.fill({{"A1", "=Sheet1!A3"}, {"A2", "=A1+1"}, {"B1", "=Sheet1!E2"}, {"B2", "=Sheet1!G3"}}, *other);
  std::vector<Loc> cells;
  for (Sheet* on : {f.s, static_cast<Sheet*>(*other)})
    for (const char* ref : {"A1", "A2", "A3", "B1", "B2", "C1", "D1", "E1", "E2", "F1", "F2", "F3", "G3", "H1", "H2"})
      cells.push_back(Loc{on, A(ref)});
  for (bool backwards : {false, true}) {
    SCOPED_TRACE(backwards ? "last first" : "first first");
    ErrorMemo memo;
    std::vector<Loc> order = cells;
    if (backwards) std::reverse(order.begin(), order.end());
    for (const Loc& l : order) {
      SCOPED_TRACE(label(l, f.s));
      EXPECT_EQ(l.s->ExplainError(l.a, memo), l.s->ExplainError(l.a));
    }
  }
  EXPECT_EQ(f.why("D1"), "Circular reference: D1 \u2192 B1 \u2192 C1 \u2192 D1");
  EXPECT_EQ(f.why("E2"), "Circular reference: B1 \u2192 C1 \u2192 D1 \u2192 B1");
  EXPECT_EQ(f.why("B2", *other), "From Sheet1!F3: spilled from F1: division by zero in SEQUENCE(3)/0");
}

}  // namespace
}  // namespace qel::sheet
