// The dynamic-array family: formula text against expected values and spilled arrays over a small test book.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "functions/tablecase_internal.h"
#include "functions/testbook.h"

namespace qel::functions {
namespace {

using testing::Show;
using testing::SpillText;
using testing::TestBook;

using Case = tablecase::SpillCase;

// A1:A5 = 3, "b", TRUE, blank, 1; B1:C3 = (1, "x"; 2, "y"; 3, "z"); E1:E3 = 2, 1/0, 1; F1:F3 = "b", ="", "a";
// G1:H4 = (2, "a"; 1, "b"; 2, "c"; 1, "d"); I1:I4 = 1, 2, 2, 3; K1:L4 = (1, "a"; 1, "a"; 1, "A"; 2, "b");
// M1:M4 = 1, 1, 2, 3; N1:N3 = "x", "y", "x"; P1:Q2 = (1, 2; 3, 4); R1 = 5.
void fill(TestBook& b) {
  b.Set("A1", 3);
  b.Set("A2", "b");
  b.SetValue("A3", boolean(true));
  b.Set("A5", 1);
  const char* xyz[] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    b.Set("B" + std::to_string(i + 1), i + 1);
    b.Set("C" + std::to_string(i + 1), xyz[i]);
  }
  b.Set("E1", 2);
  b.Set("E2", "=1/0");
  b.Set("E3", 1);
  b.Set("F1", "b");
  b.Set("F2", "=\"\"");
  b.Set("F3", "a");
  double g[] = {2, 1, 2, 1};
  const char* h[] = {"a", "b", "c", "d"};
  double in[] = {1, 2, 2, 3};
  double k[] = {1, 1, 1, 2};
  const char* l[] = {"a", "a", "A", "b"};
  double m[] = {1, 1, 2, 3};
  for (int i = 0; i < 4; ++i) {
    std::string row = std::to_string(i + 1);
    b.Set("G" + row, g[i]);
    b.Set("H" + row, h[i]);
    b.Set("I" + row, in[i]);
    b.Set("K" + row, k[i]);
    b.Set("L" + row, l[i]);
    b.Set("M" + row, m[i]);
  }
  b.Set("N1", "x");
  b.Set("N2", "y");
  b.Set("N3", "x");
  b.Set("P1", 1);
  b.Set("Q1", 2);
  b.Set("P2", 3);
  b.Set("Q2", 4);
  b.Set("R1", 5);
}

void runTable(const std::vector<Case>& cases) {
  TestBook b;
  fill(b);
  tablecase::checkSpills(b, cases);
}

TEST(Dynamic, Filter) {
  runTable({
      {"=FILTER(B1:C3,B1:B3>1)", "2", "2,'y;3,'z"},
      {"=FILTER(B1:C3,{FALSE;FALSE;FALSE})", "#N/A"},
      {"=FILTER(B1:C3,{TRUE,FALSE})", "1", "1;2;3"},  // a one-row condition filters columns
      {"=FILTER(B1:C3,{TRUE;FALSE})", "#VALUE!"},
      {"=FILTER(B1:C3,B1:B3>0,{1;1;\"abc\"})", "#VALUE!"},
      {"=FILTER(B1:C3,B1:B3>2,{1;\"abc\";1})", "3", "3,'z"},  // a false row's later conditions are not read
      {"=FILTER(B1:C3,B1:B3>0,{1;1/0;1})", "#DIV/0!"},
      {"=FILTER(B1:C3,B1:B3>0,B1:B3<3)", "1", "1,'x;2,'y"},
      {"=FILTER(B1:B3,{0;2;-1})", "2", "2;3"},
      {"=FILTER(B1:B3,C1:C3=\"z\")", "3"},
      {"=FILTER(B1:B3,E1:E3)", "#DIV/0!"},
      {"=FILTER(1/0,TRUE)", "#DIV/0!"},
      {"=FILTER(B1:C3,B1:B3>1,{1,1})", "#VALUE!"},
  });
}

TEST(Dynamic, Sort) {
  runTable({
      {"=SORT(A1:A5)", "1", "1;3;'b;TRUE;"},
      {"=SORT(A1:A5,1,FALSE)", "TRUE", "TRUE;'b;3;1;"},
      {"=SORT(E1:E4)", "1", "1;2;#DIV/0!;"},  // errors just before the blanks
      {"=SORT(E1:E4,1,FALSE)", "2", "2;1;#DIV/0!;"},
      {"=SORT(F1:F3)", "'", "';'a;'b"},  // the empty text sorts as text
      {"=SORT(G1:H4)", "1", "1,'b;1,'d;2,'a;2,'c"},  // equal keys keep their order
      {"=SORT(G1:H4,)", "1", "1,'b;1,'d;2,'a;2,'c"},
      {"=SORT(G1:H4,1,TRUE,2,FALSE)", "1", "1,'d;1,'b;2,'c;2,'a"},
      {"=SORT(G1:H4,2,FALSE)", "1", "1,'d;2,'c;1,'b;2,'a"},
      {"=SORT(H1:H4,{4;3;2;1},TRUE)", "'d", "'d;'c;'b;'a"},
      {"=SORT(G1:H4,,FALSE)", "#VALUE!"},
      {"=SORT(G1:H4,3)", "#VALUE!"},
      {"=SORT(G1:H4,0)", "#VALUE!"},
      {"=SORT(G1:H4,\"x\")", "#VALUE!"},
      {"=SORT(H1:H4,{1;2})", "#VALUE!"},
      {"=SORT(G1:H4,1,\"x\")", "#VALUE!"},
      {"=SORT(1/0)", "#DIV/0!"},
      {"=SORT(G1:H4,1/0)", "#DIV/0!"},
      {"=SORT({3,1,2})", "3", "3,1,2"},  // one row: the rows are sorted, not the columns
  });
}

TEST(Dynamic, SortN) {
  runTable({
      {"=SORTN(I1:I4)", "1"},
      {"=SORTN(I1:I4,2)", "1", "1;2"},
      {"=SORTN(I1:I4,2,1)", "1", "1;2;2"},  // ties with the last kept row come along
      {"=SORTN(M1:M4,2,3)", "1", "1;1;2"},  // the first two groups of equal keys
      {"=SORTN(K1:L4,4,2)", "1", "1,'a;1,'A;2,'b"},  // exact duplicates dropped, a case difference kept
      {"=SORTN(K1:L4,2,2)", "1", "1,'a;1,'A"},
      {"=SORTN(I1:I4,10)", "1", "1;2;2;3"},
      {"=SORTN(I1:I4,2,0,1,FALSE)", "3", "3;2"},
      {"=SORTN(I1:I4,0)", "#N/A"},
      {"=SORTN(I1:I4,0,1)", "#N/A"},
      {"=SORTN(I1:I4,0,2)", "#N/A"},
      {"=SORTN(I1:I4,0,3)", "#N/A"},
      {"=SORTN(I1:I4,-1)", "#VALUE!"},
      {"=SORTN(I1:I4,1,4)", "#VALUE!"},
      {"=SORTN(I1:I4,1/0)", "#DIV/0!"},
      {"=SORTN(I1:I8,8)", "1", "1;2;2;3"},  // the unstored rows are no candidates
  });
}

TEST(Dynamic, Unique) {
  runTable({
      {"=UNIQUE({1;\"1\";TRUE;1})", "1", "1;'1;TRUE"},
      {"=UNIQUE({1;\"1\";TRUE;1},FALSE,TRUE)", "'1", "'1;TRUE"},
      {"=UNIQUE({\"a\";\"A\"})", "'a", "'a;'A"},
      {"=UNIQUE({1,2;1,2;3,4})", "1", "1,2;3,4"},
      {"=UNIQUE({1,1,2},TRUE)", "1", "1,2"},
      {"=UNIQUE({1,2;1,3},TRUE)", "1", "1,2;1,3"},
      {"=UNIQUE(N1:N3)", "'x", "'x;'y"},
      {"=UNIQUE(N1:N4)", "'x", "'x;'y;"},  // the blank rows below the data give one blank row
      {"=UNIQUE(N1:N4,FALSE,TRUE)", "'y", "'y;"},
      {"=UNIQUE(N1:N5,FALSE,TRUE)", "'y"},  // two blank rows occur more than once
      {"=UNIQUE(F1:F4)", "'b", "'b;';'a"},  // the empty text and a blank cell are one group
      {"=UNIQUE({1;1},FALSE,TRUE)", "#N/A"},
      {"=UNIQUE(1/0)", "#DIV/0!"},
      {"=UNIQUE({1;2},\"x\")", "#VALUE!"},
  });
}

TEST(Dynamic, SequenceTransposeFlatten) {
  runTable({
      {"=SEQUENCE(1)", "1"},
      {"=SEQUENCE(3)", "1", "1;2;3"},
      {"=SEQUENCE(2,3,0,5)", "0", "0,5,10;15,20,25"},
      {"=SEQUENCE(1,3,10,-1)", "10", "10,9,8"},
      {"=SEQUENCE(2.9)", "1", "1;2"},
      {"=SEQUENCE(0)", "#NUM!"},
      {"=SEQUENCE(2,0)", "#NUM!"},
      {"=SEQUENCE(2E9)", "#NUM!"},
      {"=SEQUENCE(\"x\")", "#VALUE!"},
      {"=SEQUENCE(2,2,1/0)", "#DIV/0!"},
      {"=SEQUENCE(2048,1025)", "#VALUE!"},
      {"=ROWS(SEQUENCE(2048,1024))", "2048"},
      {"=INDEX(SEQUENCE(1,2,1E308,1E308),1,2)", "#NUM!"},
      {"=TRANSPOSE(B1:C3)", "1", "1,2,3;'x,'y,'z"},
      {"=TRANSPOSE(B1)", "1"},
      {"=TRANSPOSE({1,2})", "1", "1;2"},
      {"=TRANSPOSE(1/0)", "#DIV/0!"},
      {"=COLUMNS(TRANSPOSE(A:A))", "1048576"},
      {"=FLATTEN(P1:Q2,R1)", "1", "1;2;3;4;5"},
      {"=FLATTEN(P1:Q2)", "1", "1;2;3;4"},
      {"=FLATTEN(R1:R2,P1:Q2)", "5", "5;;1;2;3;4"},
      {"=FLATTEN(5)", "5"},
      {"=FLATTEN(P1:Q2,1/0)", "#DIV/0!"},
      {"=ROWS(FLATTEN(P1:Q2,R:R))", "1048580"},
      {"=ROWS(FLATTEN(SEQUENCE(2048,1024)))", "2097152"},
      {"=FLATTEN(SEQUENCE(2048,1024),1)", "#VALUE!"},
  });
}

TEST(Dynamic, ChooseRowsCols) {
  runTable({
      {"=CHOOSEROWS(A1:A5,-1,1)", "1", "1;3"},
      {"=CHOOSEROWS(A1:A5,0)", "#VALUE!"},
      {"=CHOOSEROWS(A1:A5,6)", "#VALUE!"},
      {"=CHOOSEROWS(A1:A5,-6)", "#VALUE!"},
      {"=CHOOSEROWS(A1:A5,4)", ""},
      {"=CHOOSEROWS(P1:Q2,2,2)", "3", "3,4;3,4"},
      {"=CHOOSEROWS(P1:Q2,{2;1})", "3", "3,4;1,2"},
      {"=CHOOSEROWS(P1:Q2,2.7)", "3", "3,4"},
      {"=CHOOSEROWS(P1:Q2,\"x\")", "#VALUE!"},
      {"=CHOOSEROWS(P1:Q2,{1,1/0})", "#DIV/0!"},
      {"=CHOOSEROWS(P1:Q2,1,E2)", "#DIV/0!"},
      {"=CHOOSECOLS(P1:Q2,2)", "2", "2;4"},
      {"=CHOOSECOLS(P1:Q2,{2,1})", "2", "2,1;4,3"},
      {"=CHOOSECOLS(P1:Q2,-1)", "2", "2;4"},
      {"=CHOOSECOLS(P1:Q2,3)", "#VALUE!"},
      {"=CHOOSEROWS(A:A,-1)", ""},
  });
}

// Unstored remainders stay unstored, and whole columns are read through their stored cells.
TEST(Dynamic, WholeColumns) {
  TestBook b;
  b.Set("D1", "x");
  b.Set("D2", 5);
  b.Set("D3", "x");
  b.Set("E1", 2);
  b.Set("E2", 1);

  b.Count = {};
  EXPECT_EQ(Show(b.Eval("=FILTER(D:D,D:D<>\"x\")", "Z1")), "5");
  ArrayRef a = b.Spilled();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Rows, 1048574);  // the passing row, then the true remainder as Fill rows
  EXPECT_EQ(a->DRows, 1);
  EXPECT_LE(b.Count.cell + b.Count.cells, 12);

  EXPECT_EQ(Show(b.Eval("=SORT(E:E)", "Z1")), "1");
  a = b.Spilled();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Rows, 1048576);
  EXPECT_EQ(a->DRows, 2);
  EXPECT_EQ(Show(a->At(1, 0)), "2");

  EXPECT_EQ(Show(b.Eval("=UNIQUE(D:D)", "Z1")), "'x");
  EXPECT_EQ(SpillText(b), "'x;5;");
  EXPECT_EQ(Show(b.Eval("=ROWS(UNIQUE(D:D,FALSE,TRUE))", "Z1")), "1");

  EXPECT_EQ(Show(b.Eval("=FLATTEN(E:E)", "Z1")), "2");
  a = b.Spilled();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Rows, 1048576);
  EXPECT_EQ(a->DRows, 2);

  EXPECT_EQ(Show(b.Eval("=ROWS(FILTER(E:E,E:E=\"\"))", "Z1")), "1048574");
  EXPECT_EQ(Show(b.Eval("=SORTN(E:E,5)", "Z1")), "1");
  EXPECT_EQ(SpillText(b), "1;2");
}

}  // namespace
}  // namespace qel::functions
