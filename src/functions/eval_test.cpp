// Formula text against expected values over a small test book.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/stack.h"
#include "functions/args.h"
#include "functions/registry.h"
#include "functions/resultfmt.h"
#include "functions/tablecase_internal.h"
#include "functions/testbook.h"

namespace qel::functions {
namespace {

using testing::Show;
using testing::SpillText;
using testing::TestBook;

struct Case {
  const char* formula;
  const char* want;
  const char* at = "Z100";
};

// A1:A3 = 1, "2", TRUE; B1 = 10; B2 = "abc"; C1 = 1/0 error; D1:D4 = 1..4; E1 = "x"; F1 = "12".
void fill(TestBook& b) {
  b.Set("A1", 1);
  b.Set("A2", "2");
  b.SetValue("A3", boolean(true));
  b.Set("B1", 10);
  b.Set("B2", "abc");
  b.Set("C1", "=1/0");
  for (int i = 1; i <= 4; ++i) b.Set("D" + std::to_string(i), i);
  b.Set("E1", "x");
  b.Set("F1", "12");
  b.Set("Data!A1", 7);
}

void runTable(const std::vector<Case>& cases) {
  TestBook b;
  fill(b);
  for (const Case& c : cases) {
    EXPECT_EQ(Show(tablecase::evalBoth(b, c.formula, c.at)), c.want) << c.formula << " at " << c.at;
  }
}

TEST(Eval, Operators) {
  runTable({
      {"=1+2*3", "7"},
      {"=(1+2)*3", "9"},
      {"=2^3^2", "64"},
      {"=-2^2", "4"},
      {"=0^0", "1"},
      {"=0^-1", "#DIV/0!"},
      {"=(-8)^(1/3)", "-2"},
      {"=(-8)^0.5", "#NUM!"},
      {"=(-16)^0.25", "#NUM!"},
      {"=(-2)^3", "-8"},
      {"=\"a\"&1", "'a1"},
      {"=TRUE&\"\"", "'TRUE"},
      {"=G1&\"x\"", "'x"},
      {"=\"abc\"=\"ABC\"", "TRUE"},
      {"=G1=\"\"", "TRUE"},
      {"=G1=0", "TRUE"},
      {"=\"1\"=1", "FALSE"},
      {"=\"a\">99", "TRUE"},
      {"=TRUE>\"z\"", "TRUE"},
      {"=0.1+0.2=0.3", "TRUE"},
      {"=F1+1", "13"},
      {"=E1+1", "#VALUE!"},
      {"=+B2", "'abc"},
      {"=-B2", "#VALUE!"},
      {"=5%", "0.05"},
      {"=1E308*10", "#NUM!"},
      {"=1/0+NA()", "#DIV/0!"},
      {"=NA()+1/0", "#N/A"},
      {"=1/0", "#DIV/0!"},
      {"=Nope!A1", "#REF!"},
      {"=Data!A1*2", "14"},
      // Arithmetic that compiles: operands of every kind, errors, overflow and division by zero.
      {"=A1*2+1", "3"},
      {"=$B$1*D2-D4/$D2", "18"},
      {"=A2*2", "4"},
      {"=A3+1", "2"},
      {"=G1*2", "0"},
      {"=-G1", "0"},
      {"=+A1", "1"},
      {"=-D3%", "-0.03"},
      {"=B2*0", "#VALUE!"},
      {"=C1+1", "#DIV/0!"},
      {"=D1/(D2-2)", "#DIV/0!"},
      {"=1E308+1E308-1E308", "#NUM!"},
      {"=B1/D3*D3", "10"},
      {"=((((((((((((((((((D1+1)+1)+1)+1)+1)+1)+1)+1)+1)+1)+1)+1)+1)+1)+1)+1)+1)+1)", "19"},
      {"=D1+(D2+(D3+(D4+(D1+(D2+(D3+(D4+(D1+(D2+(D3+(D4+(D1+(D2+(D3+(D4+D1)))))))))))))))", "41"},
      {"=#REF!", "#REF!"},
      {"=undefined_name", "#NAME?"},
  });
}

TEST(Eval, ImplicitIntersection) {
  runTable({
      {"=D1:D4*2", "4", "B2"},
      {"=D1:D4*2", "#VALUE!", "B5"},
      {"=A1:C1+0", "10", "B5"},
      {"=A1:C1+0", "#VALUE!", "E5"},
      {"=SUM(D1:D4)+D1:D4", "13", "E3"},
      {"=D1:E2+0", "#VALUE!", "B1"},
  });
  TestBook b;
  fill(b);
  // With arrays wanted a bare range reads whole and spills; without, it intersects.
  EXPECT_EQ(Show(b.Eval("=D1:D4", "B2")), "1");
  EXPECT_EQ(SpillText(b), "1;2;3;4");
  EXPECT_EQ(Show(b.Eval("=D1:D4", "B2", false)), "2");
  EXPECT_EQ(SpillText(b), "");
}

TEST(Eval, ArraysAndLifting) {
  TestBook b;
  fill(b);
  struct ACase {
    const char* formula;
    const char* top;
    const char* spilled;
  };
  for (const ACase& c : std::vector<ACase>{
           {"={1,2;3,4}", "1", "1,2;3,4"},
           {"={1,2;3}", "#VALUE!", ""},
           {"={1,1/0}", "#DIV/0!", ""},
           {"={5}", "5", ""},
           {"=ARRAYFORMULA(D1:D3*{1,10})", "1", "1,10;2,20;3,30"},
           {"=ARRAYFORMULA(D1:D3+D1:D2)", "2", "2;4;#N/A"},
           {"=ARRAYFORMULA(ABS({1;2;3}-2))", "1", "1;0;1"},
           {"=ABS({1;2;3}-2)", "1", ""},
           {"={1,2}+{10;20}", "11", "11,12;21,22"},
           {"=ARRAYFORMULA(IF({1,0,1},\"y\",\"n\"))", "'y", "'y,'n,'y"},
           {"=ARRAYFORMULA(SUM(D1:D4)+{1,2})", "11", "11,12"},
           {"=ARRAYFORMULA(IF(D1:D2>1,D1:D2,{5}))", "5", "5;2"},
           {"=IF(1,{1,2})", "1", "1,2"},
           // The size comes from the arrays the first entry reads: the condition and the chosen branch.
           {"=ARRAYFORMULA(IF({1;1},{1;2},{7;8;9}))", "1", "1;2"},
           {"=ARRAYFORMULA(ISNUMBER(A1:A3))", "TRUE", "TRUE;FALSE;FALSE"},
       }) {
    EXPECT_EQ(Show(b.Eval(c.formula, "Z100")), c.top) << c.formula;
    EXPECT_EQ(SpillText(b), c.spilled) << c.formula;
  }
}

TEST(Eval, VirtualArraysStoreOnlyUsedRows) {
  TestBook b;
  for (int i = 1; i <= 10; ++i) b.Set("A" + std::to_string(i), i);
  EXPECT_EQ(Show(b.Eval("=ARRAYFORMULA(A:A+1)", "C1")), "2");
  ArrayRef a = b.Spilled();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Rows, formula::MaxRows);
  EXPECT_EQ(a->Cols, 1);
  EXPECT_EQ(a->DRows, 10);
  EXPECT_EQ(a->V.size(), 10u);
  EXPECT_EQ(a->At(9, 0).Num, 11);
  EXPECT_EQ(a->At(500000, 0).Num, 1);  // the Fill: empty plus one
  EXPECT_EQ(b.Count.cells, 10);
  EXPECT_EQ(b.Count.cell, 0);
}

TEST(Eval, WholeColumnCostsStoredCells) {
  TestBook b;
  for (int i = 1; i <= 100; ++i) b.Set("A" + std::to_string(i * 1000), i);
  b.Count = {};
  EXPECT_EQ(Show(b.Eval("=SUM(A:A)")), "5050");
  EXPECT_EQ(b.Count.folded, 100);
  EXPECT_EQ(b.Count.cell, 0);
  b.Count = {};
  EXPECT_EQ(Show(b.Eval("=COUNTA(A:A)+AND(A:A)")), "101");
  EXPECT_EQ(b.Count.cells, 100);
  EXPECT_EQ(b.Count.cell, 0);
  b.Count = {};
  EXPECT_EQ(Show(b.Eval("=MAP(A:A,LAMBDA(v,v))")), "");  // first entry of the column is blank
  EXPECT_EQ(b.Count.cells, 100);  // the 1,048,576-row result is built from a stored part of 100,000 rows
}

TEST(Eval, BigRangeIsValueError) {
  TestBook b;
  b.Set("A1", 1);
  b.Set("C1048576", 1);  // a stored part of 3 columns × 1,048,576 rows
  EXPECT_EQ(Show(b.Eval("=ARRAYFORMULA(A:C+1)")), "#VALUE!");
}

// Arrays each within the entry limit can still hold more memory than a formula may: one join of long texts, or
// a chain of operators, whose every array the formula keeps until it is done.
TEST(Eval, ArraysRefusedForTheirMemory) {
  struct Case {
    std::string name, formula;
    std::uint64_t (*kind)();
  };
  const std::vector<Case> cases = {
      // 6,000 joins of nearly 50,000 characters hold 300 MB of text.
      {"text", "=SUM(LEN(REPT(\"x\",49990)&SEQUENCE(6000)))", TextArraysRefused},
      // Seven arrays of two million numbers are held at once.
      {"held", "=SUM(SEQUENCE(2000000)+1+1+1+1+1+1)", HeldArraysRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestBook b;
    std::uint64_t before = c.kind();
    EXPECT_EQ(Show(b.Eval(c.formula)), "#VALUE!");
    EXPECT_EQ(c.kind(), before + 1);
  }
  // Within the limits the same shapes compute.
  TestBook b;
  EXPECT_EQ(Show(b.Eval("=SUM(LEN(REPT(\"x\",100)&SEQUENCE(1000)))")), "102893");
  EXPECT_EQ(Show(b.Eval("=SUM(SEQUENCE(2000000)+1+1)")), "2000005000000");
}

TEST(Eval, RangeCacheReadsOncePerPass) {
  TestBook b;
  fill(b);
  b.Count = {};
  EXPECT_EQ(Show(b.Eval("=ARRAYFORMULA(D1:D4+D1:D4)")), "2");
  EXPECT_EQ(b.Count.bounds, 1);
}

// A lambda that builds a large array at every step and applies nothing over it (past the bytes an evaluation holds,
// each array is refused and dropped, which costs no call at all) is polled once per array it builds, so that a stop
// reaches a nested REDUCE over a fresh SEQUENCE within one array rather than hundreds of them.
TEST(Eval, EveryLargeArrayBuiltIsPolled) {
  TestBook b;
  int polls = 0;
  b.onPoll = [&] { ++polls; };
  const char* kBuilds = "=REDUCE(0,SEQUENCE(600),LAMBDA(a,b,a+ROWS(SEQUENCE(1000))))";
  EXPECT_EQ(Show(b.Eval(kBuilds)), "600000");
  EXPECT_GE(polls, 600);
  // A host that stops at a poll abandons the evaluation there.
  polls = 0;
  b.onPoll = [&] {
    if (++polls == 3) throw DepthUnwind{};
  };
  EXPECT_EQ(Show(b.Eval(kBuilds)), "#ABANDONED");
  EXPECT_EQ(polls, 3);
}

TEST(Eval, LetAndLambda) {
  runTable({
      {"=LET(x, 2, y, x*3, x+y)", "8"},
      {"=LET(x, 1, x, x+1, x)", "2"},
      {"=LET(Xy, 4, xY*2)", "8"},
      {"=LET(x, 1/0, 5)", "5"},
      {"=LET(x, 1/0, x+1)", "#DIV/0!"},
      {"=LET(r, D1:D4, SUM(r))", "10"},
      {"=LET(r, D1:D4, r)", "2", "B2"},
      {"=LAMBDA(x, x*2)(3)", "6"},
      {"=LAMBDA(x, y, x+y)(1)", "#N/A"},
      {"=LAMBDA(x, x)", "#VALUE!"},
      {"=LET(k, 10, f, LAMBDA(x, x+k), k, 1, f(1))", "11"},
      {"=LET(f, LAMBDA(n, IF(n<1, 0, f(n-1))), f(3))", "#NAME?"},
      {"=LET(f, 5, f(1))", "#VALUE!"},
      {"=REDUCE(0, {1,2,3}, LAMBDA(t, v, t+v))", "6"},
      {"=REDUCE(0, D1:D4, LAMBDA(t, v, t+v))", "10"},
      {"=MAKEARRAY(0, 3, LAMBDA(r, c, 1))", "#VALUE!"},
      {"=MAKEARRAY(1, 1, LAMBDA(r, c, 7))", "7"},
      {"=MAP({1,2}, 5)", "#VALUE!"},
      {"=MAP({1,2}, LAMBDA(a, b, a))", "#N/A"},
  });
  TestBook b;
  fill(b);
  struct ACase {
    const char* formula;
    const char* spilled;
  };
  for (const ACase& c : std::vector<ACase>{
           {"=MAP({1,2;3,4}, LAMBDA(v, v*10))", "10,20;30,40"},
           {"=MAP({1,2}, {10;20}, LAMBDA(a, b, a+b))", "11,12;21,22"},
           {"=MAP({1,2,3}, {1,2}, LAMBDA(a, b, a+b))", "2,4,#N/A"},
           {"=SCAN(0, {1,2,3}, LAMBDA(t, v, t+v))", "1,3,6"},
           {"=BYROW({1,2;3,4}, LAMBDA(r, SUM(r)))", "3;7"},
           {"=BYCOL({1,2;3,4}, LAMBDA(col, SUM(col)))", "4,6"},
           {"=MAKEARRAY(2, 3, LAMBDA(r, c, r*c))", "1,2,3;2,4,6"},
           {"=MAP({1,2}, LAMBDA(v, {1,2}))", "#VALUE!,#VALUE!"},
       }) {
    b.Eval(c.formula);
    EXPECT_EQ(SpillText(b), c.spilled) << c.formula;
  }
}

TEST(Eval, OtherSheetFormulaReadsItsOwnSheet) {
  TestBook b;
  b.Set("Data!B1", 5);
  b.Set("Data!B2", "=B1*2");
  b.Set("B1", 100);
  EXPECT_EQ(Show(b.Eval("=Data!B2+SUM(Data!B1:B2)")), "25");
}

TEST(Eval, LetNameNotVisibleInOtherCell) {
  TestBook b;
  b.Set("A1", "=LET(x, 1, x)");
  b.Set("A2", "=x");
  b.Set("A3", "=ISERROR(A2)");
  EXPECT_EQ(Show(b.Eval("=LET(x, 5, A2)")), "#NAME?");
  EXPECT_EQ(Show(b.Eval("=LET(x, 5, x+A1)")), "6");
}

TEST(Eval, ArenaEmptyAfterTopLevel) {
  TestBook b;
  b.Set("A1", "={1,2,3}");
  EXPECT_EQ(Show(b.Eval("=SUM(A1)+SUM({1,2})")), "4");
  // A handle from the arena never survives: a lambda result shows #VALUE! and spills nothing.
  EXPECT_EQ(Show(b.Eval("=LAMBDA(x, x)")), "#VALUE!");
  EXPECT_FALSE(b.Spilled());
}

// Ten thousand amounts of cents: a plain loop ends a few units of the eighth decimal off their sum
// (50038567.709999986), and every additive fold gives the double nearest the exact sum instead, as the compiled
// path does.
TEST(Everyday, SumsOfCentsAreTheNearestDouble) {
  TestBook b;
  std::int64_t cents = 0, over = 0, overCount = 0;
  double plain = 0;
  for (std::int64_t i = 0; i < 10000; ++i) {
    const std::int64_t c = (i * 2654435761LL) % 1000003;
    b.Set("A" + std::to_string(i + 1), static_cast<double>(c) / 100);
    b.Set("B" + std::to_string(i + 1), 1);
    cents += c;
    plain += static_cast<double>(c) / 100;
    if (c > 500000) {
      over += c;
      ++overCount;
    }
  }
  ASSERT_EQ(cents, 5003856771);
  ASSERT_NE(plain, 50038567.71);  // the fixture shows the drift
  ASSERT_EQ(over, 3752484138);
  struct Want {
    const char* formula;
    double want;
  };
  for (const Want& w : std::vector<Want>{
           {"=SUM(A:A)", 50038567.71},
           {"=SUM(A1:A10000)", 50038567.71},
           {"=SUM(A1:A5000,A5001:A10000)", 50038567.71},
           {"=SUMIF(B:B,1,A:A)", 50038567.71},
           {"=SUMIFS(A:A,B:B,1)", 50038567.71},
           {"=SUMPRODUCT(A1:A10000,B1:B10000)", 50038567.71},
           {"=SUMIF(A:A,\">5000\")", 37524841.38},
           {"=AVERAGE(A:A)", 5003.856771},
           {"=AVERAGEIF(B:B,1,A:A)", 5003.856771},
           {"=AVERAGEIFS(A:A,B:B,1)", 5003.856771},
       }) {
    Value v = tablecase::evalBoth(b, w.formula, "D1");
    ASSERT_EQ(v.Kind, value::KindNumber) << w.formula;
    EXPECT_EQ(v.Num, w.want) << w.formula << " gave " << v.Num;
  }
  EXPECT_EQ(overCount, 5001);
}

// A sum that passes the largest double on the way though its terms don't reaches a mean, a deviation or a
// variance within range.
TEST(Everyday, OverflowOnTheWay) {
  TestBook b;
  b.Set("A1", 1.7e308);
  b.Set("A2", 1.7e308);
  b.Set("B1", 1e200);
  b.Set("B2", -1e200);
  tablecase::check(b, {
                          {"=AVERAGE(A1:A2)", "1.7E+308"},
                          {"=AVERAGEIF(A1:A2,\">0\")", "1.7E+308"},
                          {"=AVERAGEIF(A1:A2,\">0\",A1:A2)", "1.7E+308"},
                          {"=AVERAGEIFS(A1:A2,A1:A2,\">0\")", "1.7E+308"},
                          {"=STDEV(A1:A2)", "0"},
                          {"=VAR(A1:A2)", "0"},
                          {"=STDEVP(A1:A2)", "0"},
                          {"=VARP(A1:A2)", "0"},
                          {"=STDEV(A1:A2,1.7E308)", "0"},
                          {"=STDEV(B1:B2)", "1.4142135623731E+200"},
                          {"=VAR(B1:B2)", "#NUM!"},  // 2E+400
                          {"=SUM(A1:A2)", "#NUM!"},
                          {"=SUMIF(A1:A2,\">0\")", "#NUM!"},
                          {"=SUM(A1:A2,-A1)", "1.7E+308"},
                          {"=SUM(1E308,1E308,-1E308,-1E308,1E-300)*1E300", "1"},
                      });
}

TEST(Everyday, Table) {
  runTable({
      {"=SUM(A1:A3)", "1"},
      {"=SUM(1,\"2\",TRUE)", "4"},
      {"=SUM(\"x\")", "#VALUE!"},
      {"=SUM(C1,1)", "#DIV/0!"},
      {"=SUM(A1:C1)", "#DIV/0!"},
      {"=SUM(G1:G9)", "0"},
      {"=SUM(1,,2)", "3"},
      {"=SUM({1,2;3,4})", "10"},
      {"=AVERAGE(B2,E1)", "#DIV/0!"},
      {"=AVERAGE(B2:B2)", "#DIV/0!"},
      {"=AVERAGE(D1:D4)", "2.5"},
      {"=avg(1,2)", "1.5"},
      {"=MIN(G1:G9)", "0"},
      {"=MAX(G1:G9)", "0"},
      {"=MIN(D1:D4,-1)", "-1"},
      {"=MAX(D1:D4)", "4"},
      {"=COUNT(1,\"2\",1/0)", "2"},
      {"=COUNT(A1,E1,A3,C1)", "1"},
      {"=COUNTA(A1,E1,A3,C1)", "4"},
      {"=COUNT(\"x\")", "#VALUE!"},
      {"=COUNTA(\"x\")", "#VALUE!"},
      {"=MOD(-3,2)", "1"},
      {"=MOD(3,-2)", "-1"},
      {"=MOD(5,0)", "#DIV/0!"},
      // Whole numbers past 2^53 keep their last digits; a fraction a hair off a tenth still divides evenly.
      {"=MOD(1E20,3)", "1"},
      {"=MOD(2^60,10)", "6"},
      {"=MOD(-(2^60),10)", "4"},
      {"=MOD(1E20,-3)", "-2"},
      {"=MOD(9007199254740991,2)", "1"},
      {"=MOD(1,0.1)", "0"},
      {"=MOD(0.3,0.1)", "0.1"},
      {"=MOD(5.5,-2)", "-0.5"},
      // Results that lie between their inputs though a sum or product on the way passes the largest double.
      {"=AVERAGE(1.7E308,1.7E308)", "1.7E+308"},
      {"=AVERAGE(1.7E308,1.7E308,-1.7E308)", "5.66666666666667E+307"},
      {"=AVERAGE(1.7E308,1.7E308,1/0)", "#DIV/0!"},
      {"=AVERAGE(1.7E308,1.7E308,SQRT(-1))", "#NUM!"},
      {"=PRODUCT(1E200,1E200,1E-200)", "1E+200"},
      {"=PRODUCT(1E-200,1E-200,1E200)", "1E-200"},
      {"=PRODUCT(1E200,1E200,0)", "0"},
      {"=PRODUCT(1E200,1E200)", "#NUM!"},
      {"=PRODUCT(-1E200,1E200,-1E-300)", "1E+100"},
      {"=PRODUCT(G1:G9)", "0"},
      {"=INT(-2.5)", "-3"},
      {"=SQRT(-1)", "#NUM!"},
      {"=SQRT(16)", "4"},
      {"=ABS(-3)", "3"},
      {"=ROUND(1.005,2)", "1.01"},
      {"=ROUND(-2.5,0)", "-3"},
      {"=ROUND(123,-1)", "120"},
      {"=ROUND(2.675,2)", "2.68"},
      {"=ROUND(1,1e10)", "#NUM!"},
      {"=ROUND(2.9)", "3"},
      {"=PI()", "3.14159265358979"},
      {"=TRUE()", "TRUE"},
      {"=NA()", "#N/A"},
      {"=IF(1,\"a\")", "'a"},
      {"=IF(0,\"a\")", "FALSE"},
      {"=IF(\"\",1,2)", "2"},
      {"=IF(\"yes\",1,2)", "#VALUE!"},
      {"=IF(TRUE,1,1/0)", "1"},
      {"=IF(FALSE,1,)", ""},
      {"=IF(\"true\",1,2)", "1"},
      {"=IFERROR(1/0)", ""},
      {"=IFERROR(1/0,5)", "5"},
      {"=IFERROR(\"x\",5)", "'x"},
      {"=AND(B2,E1)", "#VALUE!"},
      {"=AND(B2:B2)", "#VALUE!"},
      {"=AND(TRUE,\"TRUE\")", "TRUE"},
      {"=OR(0,\"\")", "FALSE"},
      {"=AND(\"maybe\")", "#VALUE!"},
      {"=AND(D1:D4)", "TRUE"},
      {"=OR(A1:A3,0)", "TRUE"},
      {"=NOT(\"\")", "TRUE"},
      {"=NOT(2)", "FALSE"},
  });
}

TEST(Logic, Table) {
  runTable({
      {"=IFS(FALSE,1/0,TRUE,2)", "2"},
      {"=IFS(1/0,1,TRUE,2)", "#DIV/0!"},
      {"=IFS(FALSE,1)", "#N/A"},
      {"=IFS(\"true\",1)", "1"},
      {"=IFS(\"yes\",1)", "#VALUE!"},
      {"=SWITCH(G1,1,\"one\",\"other\")", "'other"},
      {"=SWITCH(A1,1,\"one\",\"other\")", "'one"},
      {"=SWITCH(A2,2,\"two\",\"other\")", "'other"},
      {"=SWITCH(\"abc\",\"ABC\",1,2)", "1"},
      {"=SWITCH(5,1,2)", "#N/A"},
      {"=SWITCH(1,1,\"a\",1/0,\"b\")", "'a"},
      {"=SWITCH(2,1/0,\"a\",\"b\")", "#DIV/0!"},
      {"=SWITCH(G1,\"\",\"empty\")", "'empty"},
      {"=SWITCH(TRUE,1,\"num\",\"none\")", "'none"},
      {"=IFNA(NA(),5)", "5"},
      {"=IFNA(1/0,NA())", "#DIV/0!"},
      {"=ISBLANK(G1)", "TRUE"},
      {"=ISBLANK(\"\")", "FALSE"},
      {"=ISNUMBER(1)", "TRUE"},
      {"=ISTEXT(B2)", "TRUE"},
      {"=ISLOGICAL(A3)", "TRUE"},
      {"=ISERROR(1/0)", "TRUE"},
      {"=ISERR(NA())", "FALSE"},
      {"=ISERR(\"x\"+1)", "TRUE"},
      {"=ISNA(NA())", "TRUE"},
      {"=XOR(TRUE,TRUE)", "FALSE"},
      {"=XOR(TRUE,1,0)", "FALSE"},
      {"=XOR(TRUE,\"x\")", "#VALUE!"},
      {"=XOR(A3,E1)", "TRUE"},
      {"=XOR(G1:G3,E1)", "#VALUE!"},
      {"=HYPERLINK(\"http://a\",\"Docs\")", "'Docs"},
      {"=HYPERLINK(\"http://a\",)", "'http://a"},
      {"=HYPERLINK(\"http://a\",\"\")", "'http://a"},
      {"=HYPERLINK(\"http://a\",1/0)", "#DIV/0!"},
  });
  TestBook b;
  b.Eval("=IFNA(ARRAYFORMULA(IF({1,0},1,NA())),0)");
  EXPECT_EQ(SpillText(b), "1,#N/A");
}

TEST(Logic, BranchesAreLazy) {
  TestBook b;
  b.Set("A1", "=1");
  b.Set("A2", "=2");
  b.Set("A3", "=3");
  for (const char* f : {"=IF(TRUE,A1,A2)", "=IFS(TRUE,A1,TRUE,A2)", "=SWITCH(1,1,A1,A2)", "=IFERROR(A1,A2)",
                        "=IFNA(A1,A2)"}) {
    b.Count = {};
    EXPECT_EQ(Show(b.Eval(f)), "1") << f;
    EXPECT_EQ(b.Count.computed, 1) << f;
  }
}

// Comparisons and signs over whole columns give arrays of a million rows or more, nearly all one repeated value:
// the logical functions count those repeats rather than visiting each, and still count every one.
TEST(Logic, WholeColumnArrays) {
  runTable({
      {"=OR(-S:ORO)", "FALSE"},
      {"=AND(S:ORO=0)", "TRUE"},
      {"=XOR(G2:G1048576=0)", "TRUE"},
      {"=XOR(-S:ORO=0,1)", "TRUE"},
      {"=XOR(D:D>2)", "FALSE"},
      {"=XOR(D:D>3)", "TRUE"},
      {"=OR(1/S:ORO)", "#DIV/0!"},
      {"=OR(-OR(-S:ORO)*2)", "FALSE"},
      {"=OR(-OR(-s:ORO)*---Fzzzj=j:zz=jzz:n=jj=+jz=jj:z=jzz:n=jjj:zn=zz:jz=jj=j:n=jj=jz=jj:z=jn:zz=jjj:zz=jzq:n=jj=jzzzz=jj:z=jzz:nMR*-OR(-OR(-s:O=jjz:un=z:n=zz:zz=jj:z=jzz:n=jjz:n=z:n=jR*qqqqqqqqqqqqq-O)---OR*-O-FMFMR*-O)--F)--FTj", "#VALUE!"},
  });
}

// The aggregates count an array's repeated Fill at once: over whole columns it stands for billions of entries.
// S:ORO is 10,605 columns of 1,048,576 rows, S:XFD 16,366 columns; D1:D4 hold 1 to 4.
TEST(Aggregates, WholeColumnArrays) {
  runTable({
      {"=SUM(-S:ORO)", "0"},
      {"=SUM(S:ORO+1)", "11120148480"},
      {"=MAX(S:XFD+1)", "1"},
      {"=MIN(S:XFD-1)", "-1"},
      {"=SUM(IF(S:XFD>0,1))", "0"},
      {"=SUM(IF(S:XFD=0,1))", "17160994816"},
      {"=COUNT(S:ORO+1)", "11120148480"},
      {"=COUNTA(S:ORO=0)", "11120148480"},
      {"=AVERAGE(S:ORO+2)", "2"},
      {"=AVERAGE(D1:D8*2)", "2.5"},
      {"=PRODUCT(S:ORO+1)", "1"},
      {"=PRODUCT(-S:ORO-1)", "1"},
      {"=PRODUCT(D1:D6+1)", "120"},
      {"=SUM(1/S:ORO)", "#DIV/0!"},
      {"=STDEV(S:ORO+1)", "0"},
      {"=VARP(D1:D8*1)", "2.1875"},
      {"=RANK(0,D:D*1)", "5"},
      {"=RANK(1,S:ORO+1)", "1"},
      {"=CONCATENATE(D1:D6&\"-\")", "'1-2-3-4---"},
      {"=MEDIAN(D1:D7*1)", "1"},
      // The order statistics hold the Fill once with its count, its positions after the stored entries.
      {"=MEDIAN(S:ORO+1)", "1"},
      {"=LARGE(S:XFD-1,17160994816)", "-1"},
      {"=LARGE(S:XFD-1,17160994817)", "#NUM!"},
      {"=QUARTILE(S:XFD+1,4)", "1"},
      {"=MODE(S:ORO+1)", "1"},
      {"=MODE(D1:D6*1)", "0"},                // the two empty cells' zeros come twice, as often as nothing else
      {"=MODE(D1:D5*1,D1:D2)", "1"},          // three numbers twice: 1 is met first
      {"=PERCENTILE(D1:D8*1,0.75)", "2.25"},  // 0, 0, 0, 0, 1, 2, 3, 4
      {"=SUM(SMALL(D1:D8*1,{4,5,8}))", "5"},
      {"=MEDIAN(D1:D8*1,S:ORO+9)", "9"},
  });
}

TEST(Eval, TextCap) {
  TestBook b;
  b.Set("A1", std::string(30000, 'x'));
  b.Set("A2", "=A1&A1");
  EXPECT_EQ(Show(b.Eval("=A2")), "#VALUE!");
  EXPECT_EQ(Show(b.Eval("=LEN2(A1)")), "#PARSE!");  // no such function
  EXPECT_EQ(b.Eval("=A1&\"y\"").Str.size(), 30001u);
}

TEST(Eval, ScanBatchesGrow) {
  TestBook b;
  for (int i = 0; i < 3000; ++i) b.SetAt("", Addr{0, i}, Value{value::KindNumber, 1, {}});
  std::vector<std::size_t> batches;
  b.onScan = [&](std::size_t n) { batches.push_back(n); };
  std::int64_t n = 0;
  b.reader().cells("", Rect{Addr{0, 0}, Addr{0, 9999}}, [&](Addr, const Value&) { return ++n, true; });
  EXPECT_EQ(n, 3000);
  EXPECT_EQ(batches, (std::vector<std::size_t>{8, 16, 32, 64, 128, 256, 512, 1024, 1024}));
  batches.clear();
  b.reader().cells("", Rect{Addr{0, 0}, Addr{0, 9}}, [&](Addr, const Value&) { return true; });
  EXPECT_EQ(batches, (std::vector<std::size_t>{1024}));
}

TEST(Eval, ScanResumesAfterError) {
  TestBook b;
  b.Set("A1", 1);
  b.Set("A2", "=1/0");
  b.Set("A3", 3);
  std::vector<std::string> seen;
  b.reader().cells("", Rect{Addr{0, 0}, Addr{0, 9}}, [&](Addr, const Value& v) {
    seen.push_back(Show(v));
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "#DIV/0!", "3"}));
  seen.clear();
  b.reader().cells("Nope", Rect{Addr{0, 0}, Addr{0, 9}}, [&](Addr, const Value& v) {
    seen.push_back(Show(v));
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"#REF!"}));
}

// A chain of cells each reading the one above: at the host's limit the evaluation is abandoned from inside a
// Book read, and the Reader is sound again afterwards.
TEST(Eval, DepthLimitUnwinds) {
  auto st = RunWithStack(std::size_t(1) << 30, [] {
    TestBook b;
    b.limit = 2000;
    b.Set("A1", 1);
    for (int i = 2; i <= 3000; ++i) {
      b.Set("A" + std::to_string(i), "=LET(x, A" + std::to_string(i - 1) + ", ARRAYFORMULA(x+{1}))");
    }
    EXPECT_EQ(Show(b.Eval("=A3000")), "#ABANDONED");
    EXPECT_EQ(b.depth(), 0);
    EXPECT_EQ(Show(b.Eval("=LET(y, 2, y*3)+SUM({1,2})")), "9");
    EXPECT_EQ(Show(b.Eval("=A200")), "200");
    EXPECT_EQ(b.reader().scope().size(), 0u);
  });
  EXPECT_TRUE(st);
}

// Operator chains as long as the parser takes run in a small stack, their left side walked in a loop; a lambda
// that calls itself past the lambda depth is "#NUM!" instead of a crash.
TEST(Eval, DeepFormulasKeepTheStack) {
  auto chains = RunWithStack(std::size_t(2) << 20, [] {
    TestBook b;
    std::string chain = "=1";
    for (int i = 0; i < 8191; ++i) chain += i % 2 ? "+1" : "*1";
    EXPECT_EQ(Show(b.Eval(chain)), "4096");
    std::string text = "=\"x\"";
    for (int i = 0; i < 8000; ++i) text += "&\"\"";
    EXPECT_EQ(Show(b.Eval(text)), "'x");
    // An array at the chain's start lifts every operator after it.
    std::string lifted = "={1,2}";
    for (int i = 0; i < 5000; ++i) lifted += "+1";
    EXPECT_EQ(Show(b.Eval(lifted)), "5001");
  });
  EXPECT_TRUE(chains);
  auto lambdas = RunWithStack(std::size_t(64) << 20, [] {
    TestBook b;
    auto recurse = [](int n) {
      return "=LET(f,LAMBDA(f,n,IF(n=0,0,1+f(f,n-1))),f(f," + std::to_string(n) + "))";
    };
    EXPECT_EQ(Show(b.Eval(recurse(1000))), "1000");
    EXPECT_EQ(Show(b.Eval(recurse(100000))), "#NUM!");
    EXPECT_EQ(Show(b.Eval("=LET(g,LAMBDA(x,x*2),g(21))")), "42");
    EXPECT_EQ(b.depth(), 0);
  });
  EXPECT_TRUE(lambdas);
}

TEST(Args, Criteria) {
  struct C {
    Value crit;
    Value v;
    bool want;
  };
  auto t = [](const char* s) { return str(s); };
  auto n = [](double x) { return Value{value::KindNumber, x, {}}; };
  for (const C& c : std::vector<C>{
           {t("5"), n(5), true},
           {t("5"), t("5"), true},
           {t("5"), t("$5"), true},
           {t("5"), t("5 apples"), false},
           {t(">5"), t("7"), false},
           {t(">5"), n(7), true},
           {t("<>5"), Value{}, true},
           {t("<>5"), t("x"), true},
           {t("<>5"), value::ErrNA, true},
           {t("apple"), t("APPLE"), true},
           {t("apple"), t("apples"), false},
           {t("app*"), t("apples"), true},
           {t("<b"), t("Apple"), true},
           {t("="), Value{}, true},
           {t("="), t(""), true},
           {t("="), n(0), false},
           {t(""), Value{}, true},
           {t("<>"), t("x"), true},
           {t("<>"), Value{}, false},
           {t(">=2024-01-01"), n(45300), true},
           {t("50%"), n(0.5), true},
           {t("=TRUE"), boolean(true), true},
           {t("=TRUE"), n(1), false},
           {t("1e3"), n(1000), true},
           {n(5), n(5), true},
           {t("=0.3"), n(0.1 + 0.2), true},
       }) {
    EXPECT_EQ(newCriterion(c.crit).test(c.v), c.want) << c.crit.String() << " on " << Show(c.v);
  }
  EXPECT_EQ(newCriterion(str(">=10")).op, Criterion::Op::Ge);
  EXPECT_EQ(newCriterion(str("=<5")).text, "<5");
  EXPECT_EQ(newCriterion(str("a*")).kind, value::KindText);
}

TEST(Args, Wildcards) {
  EXPECT_TRUE(wildMatch("a~*", "a*"));
  EXPECT_FALSE(wildMatch("a~*", "ab"));
  EXPECT_TRUE(wildMatch("*", ""));
  EXPECT_FALSE(wildMatch("?", ""));
  EXPECT_FALSE(wildMatch("a~", "a~"));
  EXPECT_TRUE(wildMatch("*b?d", "ABCD"));
  EXPECT_TRUE(wildMatch("ä*", "Äpfel"));
  EXPECT_FALSE(wildMatch("a*c", "abd"));
  EXPECT_TRUE(hasWildcards("a~b"));
  EXPECT_FALSE(hasWildcards("ab"));
}

// Runs fn as a hook of a throwaway call of SUM's arguments at A1.
Value withArgs(TestBook& b, const char* formula, const std::function<Value(const CallArgs&, Reader&)>& fn) {
  auto tree = formula::Parse(formula, FuncLookup());
  EXPECT_TRUE(tree) << formula;
  const auto* c = tree->As<formula::Call>();
  b.NewPass();
  return fn(CallArgs(c->Args), b.reader());
}

TEST(Args, Readers) {
  TestBook b;
  fill(b);
  auto intOf = [&](const char* f) {
    return withArgs(b, f, [](const CallArgs& a, Reader& r) {
      auto v = intArg(a, 0, 0, r);
      return v ? num(static_cast<double>(*v)) : v.error();
    });
  };
  EXPECT_EQ(Show(intOf("=SUM(2.9)")), "2");
  EXPECT_EQ(Show(intOf("=SUM(-2.9)")), "-2");
  EXPECT_EQ(Show(intOf("=SUM(1e10)")), "#NUM!");
  auto n = withArgs(b, "=SUM(A1:A3,\"4\")", [](const CallArgs& a, Reader& r) {
    auto v = nums(a, r);
    return v ? num(static_cast<double>(v->size()) * 100 + (*v)[0] + (*v)[1]) : v.error();
  });
  EXPECT_EQ(Show(n), "205");
  Value m = withArgs(b, "=SUM(Nope!A1:B2, 3)", [](const CallArgs& a, Reader& r) {
    Matrix x = matrixArg(a[0], r), y = matrixArg(a[1], r);
    return str(Show(x.cell(1, 1)) + Show(y.cell(5, 5)) + std::to_string(x.rows));
  });
  EXPECT_EQ(Show(m), "'#REF!32");
  b.Set("K2", "x");
  b.Set("K4", "y");
  b.Set("L1048576", "z");
  Value tw = withArgs(b, "=SUM(K1:K4)", [](const CallArgs& a, Reader& r) {
    auto v = textsWithBlanks(a, r, 100);
    std::string s;
    for (auto& x : *v) s += "[" + x + "]";
    return str(s);
  });
  EXPECT_EQ(Show(tw), "'[][x][][y]");
  Value big = withArgs(b, "=SUM(L:L)", [](const CallArgs& a, Reader& r) {
    auto v = textsWithBlanks(a, r, 50002);
    return str(std::to_string(v->size()) + v->back());
  });
  EXPECT_EQ(Show(big), "'50003z");
}

TEST(Registry, Lookup) {
  EXPECT_EQ(Find("AVG"), Find("AVERAGE"));
  EXPECT_EQ(Find("NOSUCH"), nullptr);
  auto all = Funcs();
  ASSERT_FALSE(all.empty());
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1]->Name, all[i]->Name);
  auto t = formula::Parse("=avg(1,2)", FuncLookup());
  ASSERT_TRUE(t);
  EXPECT_EQ(formula::Text(*t), "=AVERAGE(1,2)");
  EXPECT_FALSE(formula::Parse("=IFS(1,2,3)", FuncLookup()));
  EXPECT_TRUE(formula::Parse("=IFS(1,2,3,4)", FuncLookup()));
  EXPECT_FALSE(formula::Parse("=PI(1)", FuncLookup()));
}

TEST(Registry, ValueWalk) {
  TestBook b;
  b.Set("A2", 1);
  auto count = [&](const char* f) {
    int n = 0;
    withArgs(b, f, [&](const CallArgs& a, Reader& r) {
      eachOf(a[0], r, [&](const Value&, bool) {
        ++n;
        return std::nullopt;
      });
      return Value{};
    });
    return n;
  };
  EXPECT_EQ(count("=SUM(1,,2)") , 1);
  EXPECT_EQ(count("=SUM(G1)"), 1);
  EXPECT_EQ(count("=SUM(G1:G5)"), 0);
  EXPECT_EQ(count("=SUM(A1:A5)"), 1);
  Array a;
  a.Rows = a.Cols = 3;
  a.DRows = a.DCols = 2;
  a.V = {num(1), Value{}, num(2), num(3)};
  a.Fill = num(0);
  int n = 0;
  eachEntry(a, [&](const Value&, bool) {
    ++n;
    return std::nullopt;
  });
  EXPECT_EQ(n, 3 + 5);
}

TEST(ResultFormat, InferAndVolatile) {
  using value::Format;
  using value::FormatKind;
  std::map<std::string, Format> fmts = {{"A1", Format{FormatKind::Date, 0, {}}},
                                        {"A2", Format{FormatKind::Date, 0, {}}},
                                        {"B1", Format{FormatKind::Currency, 2, {}}},
                                        {"C1", Format{FormatKind::Text, 0, {}}},
                                        {"D1", Format{FormatKind::Percent, 0, {}}}};
  FormatOf of = [&](std::string_view, Addr a) {
    auto it = fmts.find(a.String());
    return it == fmts.end() ? Format{} : it->second;
  };
  auto kind = [&](const char* f) {
    auto t = formula::Parse(f, FuncLookup());
    EXPECT_TRUE(t) << f;
    return InferFormat(*t, of).Kind;
  };
  EXPECT_EQ(kind("=A1+7"), FormatKind::Date);
  EXPECT_EQ(kind("=A1-A2"), FormatKind::Auto);
  EXPECT_EQ(kind("=A1*2"), FormatKind::Auto);
  EXPECT_EQ(kind("=B1*2"), FormatKind::Currency);
  EXPECT_EQ(kind("=SUM(B1:B5)"), FormatKind::Currency);
  EXPECT_EQ(kind("=SUM(C1,D1)"), FormatKind::Percent);
  EXPECT_EQ(kind("=IF(C1,E1,A1)"), FormatKind::Date);
  EXPECT_EQ(kind("=ROUND(B1,2)"), FormatKind::Currency);
  EXPECT_EQ(kind("=-B1"), FormatKind::Currency);
  EXPECT_EQ(kind("=B1%"), FormatKind::Auto);
  // Text counts as no format, so the other operand's shows; only the four arithmetic operators pass one on.
  for (auto [f, want] : std::initializer_list<std::pair<const char*, FormatKind>>{
           {"=C1+B1", FormatKind::Currency}, {"=A1-7", FormatKind::Date},  {"=B1/A1", FormatKind::Auto},
           {"=B1^2", FormatKind::Auto},      {"=B1&\"x\"", FormatKind::Auto}, {"=B1>=1", FormatKind::Auto},
           {"=2*D1", FormatKind::Percent}})
    EXPECT_EQ(kind(f), want) << f;
  EXPECT_EQ(kind("=LET(x,1,B1)"), FormatKind::Currency);
  EXPECT_EQ(kind("=COUNT(B1:B3)"), FormatKind::Auto);
  EXPECT_EQ(kind("=IFS(B1,A1)"), FormatKind::Date);
  // A count over a paged source shows as a count over a sheet does: a fixed 0 decimals would show its half as 1.
  for (const char* f : {"=COUNT(Big!A:A)", "=COUNT(Big!A:A)/8", "=ROWS(Big!A2:A11)/4"})
    EXPECT_TRUE(InferFormat(*formula::Parse(f, FuncLookup()), of).IsZero()) << f;
  EXPECT_FALSE(IsVolatile(*formula::Parse("=SUM(A1,IF(1,2))", FuncLookup())));
}

}  // namespace
}  // namespace qel::functions

namespace qel::functions {
namespace {

// The address walk and the value walk share one scan buffer per level; after the address walk grew it, the value
// walk must still get room for every value it is handed addresses for.
TEST(Scans, ValueWalkAfterGrownAddressWalk) {
  testing::TestBook b;
  for (int i = 1; i <= 40; ++i) b.Set("A" + std::to_string(i), i);
  Rect col{{0, 0}, {0, 39}};
  int addrs = 0, vals = 0;
  double sum = 0;
  b.reader().stored("", col, [&](Addr) { return ++addrs > 0; });
  b.reader().cells("", col, [&](Addr, const Value& v) {
    ++vals;
    sum += v.Num;
    return true;
  });
  EXPECT_EQ(addrs, 40);
  EXPECT_EQ(vals, 40);
  EXPECT_EQ(sum, 820);
}

}  // namespace
}  // namespace qel::functions
