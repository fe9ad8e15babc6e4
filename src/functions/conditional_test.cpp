// Conditional sums, averages and counts: formula text against expected values over a small test book.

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

using tablecase::Case;

// A1:A4 = 1, 2, 3, "x"; B1:B3 = TRUE, "x", 4; C1:C3 = 10, 20, 30; C4 = NA();
// D1:D4 = "apple", "APPLE", "apples", "pear"; E1:E4 = 1, 2, 3, 4; G1:G3 = 2024-01-01, 2024-06-01, 2023-12-31;
// H1 = 1/0, H2 = 5, H3 = "5", H4 = "$5", H5 = "5 apples"; I1 = formula giving "".
void fill(TestBook& b) {
  b.Set("A1", 1);
  b.Set("A2", 2);
  b.Set("A3", 3);
  b.Set("A4", "x");
  b.SetValue("B1", boolean(true));
  b.Set("B2", "x");
  b.Set("B3", 4);
  b.Set("C1", 10);
  b.Set("C2", 20);
  b.Set("C3", 30);
  b.Set("C4", "=NA()");
  b.Set("D1", "apple");
  b.Set("D2", "APPLE");
  b.Set("D3", "apples");
  b.Set("D4", "pear");
  for (int i = 1; i <= 4; ++i) b.Set("E" + std::to_string(i), i);
  b.Set("G1", 45292);
  b.Set("G2", 45444);
  b.Set("G3", 45291);
  b.Set("H1", "=1/0");
  b.Set("H2", 5);
  b.Set("H3", "5");
  b.Set("H4", "$5");
  b.Set("H5", "5 apples");
  b.Set("I1", "=\"\"");
}

void runTable(const std::vector<Case>& cases) {
  tablecase::walkedAndIndexed(fill, [&](TestBook& b) { tablecase::check(b, cases); });
}

TEST(Conditional, SumIf) {
  runTable({
      {"=SUMIF(A1:A4,\">1\")", "5"},
      {"=SUMIF(A1:A4,\"<>2\")", "4"},  // the text and the blanks meet "<>", the text adds nothing
      {"=SUMIF(A1:A3,\">0\",C1)", "60"},  // the sum range takes the criteria range's shape
      {"=SUMIF(A1:A3,\">=2\",C1:C3)", "50"},
      {"=SUMIF(A1:A3,\">0\",{1,2})", "#VALUE!"},
      {"=SUMIF(A1:A3,2,C1:C3)", "20"},
      {"=SUMIF(A1:A3,A2,C1:C3)", "20"},
      {"=SUMIF(A1:A3,1/0)", "#DIV/0!"},
      {"=SUMIF(A1:A4,\">0\",C1:C4)", "60"},       // the error in C4 sits at a position that does not pass
      {"=SUMIF(A1:A4,\"x\",C1:C4)", "#N/A"},   // ... and here it does
      {"=SUMIF(D1:D4,\"apple\",E1:E4)", "3"},     // without regard to case, whole text
      {"=SUMIF(D1:D4,\"app*\",E1:E4)", "6"},
      {"=SUMIF(D1:D4,\"?ear\",E1:E4)", "4"},
      {"=SUMIF(D1:D4,\"<b\",E1:E4)", "6"},
      {"=SUMIF(G1:G3,\">=2024-01-01\",E1:E3)", "3"},
      {"=SUMIF(H1:H5,5,E1:E5)", "9"},  // the number 5 and the texts "5" and "$5", not "5 apples"
      {"=SUMIF(H1:H5,\">4\",E1:E5)", "2"},  // a text never meets "<", ">"
      {"=SUMIF({1,2,3},\">1\")", "5"},
      {"=SUMIF({1,2,3},\">1\",{10,20,30})", "50"},
      {"=SUMIF(A1:A3,\">0\",B1:B3)", "4"},  // booleans and texts in the sum range add nothing
  });
}

TEST(Conditional, SumIfs) {
  runTable({
      {"=SUMIFS(C1:C3,A1:A3,\">1\",C1:C3,\"<30\")", "20"},
      {"=SUMIFS(C1:C3,A1:A3,\">1\")", "50"},
      {"=SUMIFS(E1:E4,D1:D4,\"apple*\",A1:A4,\"<>x\")", "6"},
      {"=SUMIFS(C1:C3,A1:A4,\">1\")", "#VALUE!"},  // sum range of 3 rows, criteria range of 4
      {"=SUMIFS(C1:C3,A1:A3,\">1\",D1:D4,\"a*\")", "#VALUE!"},
      {"=SUMIFS(C1:C3,A1:A3,1/0)", "#DIV/0!"},
      {"=SUMIFS(C1:C4,A1:A4,\"x\")", "#N/A"},
      {"=SUMIFS(C1:C4,A1:A4,\"<>x\")", "60"},
  });
}

TEST(Conditional, Averages) {
  runTable({
      {"=AVERAGEIF(A1:A4,\">1\")", "2.5"},
      {"=AVERAGEIF(A1:A3,\">0\",C1)", "20"},
      {"=AVERAGEIF(A1:A3,\">0\",{1;2})", "1.5"},  // another shape is no error for the average
      {"=AVERAGEIF(A1:A3,\">5\")", "#DIV/0!"},
      {"=AVERAGEIF(A1:A4,\"x\",C1:C4)", "#N/A"},  // the error of C4 itself
      {"=AVERAGEIF(A1:A4,\"x\")", "#DIV/0!"},        // a text only: nothing to average
      {"=AVERAGEIF(A1:A3,1/0)", "#DIV/0!"},
      {"=AVERAGEIF(A1:A3,\"<>2\",NA())", "#N/A"},
      {"=AVERAGEIFS(C1:C3,A1:A3,\">=2\")", "25"},
      {"=AVERAGEIFS(C1:C3,A1:A3,\">=2\",D1:D3,\"apple\")", "20"},
      {"=AVERAGEIFS(C1:C3,A1:A4,\">=2\")", "#VALUE!"},
      {"=AVERAGEIFS(C1:C3,A1:A3,\">9\")", "#DIV/0!"},
  });
}

TEST(Conditional, Counts) {
  runTable({
      {"=COUNTIF(A1:A10,\"<>5\")", "10"},  // the 6 blank cells meet "<>" too
      {"=COUNTIF(A1:A10,\"=\")", "6"},
      {"=COUNTIF(A1:A10,\"\")", "6"},
      {"=COUNTIF(A1:A10,\">1\")", "2"},
      {"=COUNTIF(A1:A10,\"<\")", "0"},
      {"=COUNTIF(D1:D4,\"apple\")", "2"},
      {"=COUNTIF(D1:D4,\"<>apple\")", "2"},
      {"=COUNTIF(B1:B3,TRUE)", "1"},
      {"=COUNTIF(B1:B3,\"=true\")", "1"},
      {"=COUNTIF(B1:B3,1)", "0"},  // a number never meets a boolean
      {"=COUNTIF(H1:H5,\"<>5\")", "2"},  // the error and "5 apples"
      {"=COUNTIF(H1:H5,\"#DIV/0!\")", "0"},  // errors only fail their criteria
      {"=COUNTIF(C1:C4,\">=20\")", "2"},
      {"=COUNTIF(I1:I2,\"\")", "2"},
      {"=COUNTIF(A1:A3,1/0)", "#DIV/0!"},
      {"=COUNTIF({1,2,2},2)", "2"},
      {"=COUNTIF(5,5)", "1"},
      {"=COUNTIFS(A1:A2,\">0\",C1:C2,\">10\")", "1"},
      {"=COUNTIFS(A1:A4,\"<>1\",D1:D4,\"<>pear\")", "2"},
      {"=COUNTIFS(A1:A10,\"\",C1:C10,\"\")", "6"},
      {"=COUNTIFS(A1:A3,\">0\",C1:C4,\">0\")", "#VALUE!"},
      {"=COUNTBLANK(A1:A10)", "6"},
      {"=COUNTBLANK(I1:I3)", "3"},  // a formula giving the empty text counts
      {"=COUNTBLANK(A1:C1)", "0"},
      {"=COUNTBLANK(\"\")", "1"},
      {"=COUNTBLANK({1,2})", "0"},
  });
}

// A range on a sheet that does not exist is "#REF!" wherever it stands, as it is for SUM: never cells that meet no
// criterion, count as blank or count as one error.
TEST(Conditional, ARangeOnAMissingSheetGivesRef) {
  runTable({
      {"=SUM(Nope!B2:B5)", "#REF!"},
      {"=COUNTIF(Nope!B2:B5,\"N\")", "#REF!"},
      {"=COUNTIF(Nope!A1:A3,\"<>1\")", "#REF!"},
      {"=COUNTIFS(A1:A3,\">0\",Nope!A1:A3,\"<>1\")", "#REF!"},
      {"=SUMIF(Nope!A1:A3,\"<>1\")", "#REF!"},
      {"=SUMIF(A1:A10,\"<>9\",Nope!C1)", "#REF!"},
      {"=SUMIF(A1:A10,\">5\",Nope!C1)", "#REF!"},  // even where no position passes
      {"=SUMIFS(Nope!C1:C10,A1:A10,\"=\")", "#REF!"},
      {"=AVERAGEIF(Nope!B2:B5,\"N\")", "#REF!"},
      {"=AVERAGEIF(A1:A3,\">0\",Nope!C1)", "#REF!"},
      {"=AVERAGEIFS(Nope!C1:C3,A1:A3,\">0\")", "#REF!"},
      {"=COUNTBLANK(Nope!A1:A3)", "#REF!"},
      {"=COUNTA(Nope!B2:B5)", "#REF!"},
      {"=COUNT(Nope!B2:B5)", "#REF!"},
      {"=COUNTA(A1:A3,Nope!B2:B5)", "#REF!"},
  });
}

TEST(Conditional, AnErrorForARangeGivesThatError) {
  runTable({
      {"=COUNTIF(#REF!,\"x\")", "#REF!"},
      {"=COUNTIF(#REF!,\"<>x\")", "#REF!"},  // a criterion a blank cell meets
      {"=COUNTIF(1/0,\"x\")", "#DIV/0!"},
      {"=COUNTIFS(A1:A3,\">0\",#REF!,\"x\")", "#REF!"},
      {"=COUNTIFS(NA(),\"x\",A1:A3,\">0\")", "#N/A"},
      {"=SUMIF(#REF!,\"x\")", "#REF!"},
      {"=SUMIF(A1:A3,\">0\",#REF!)", "#REF!"},
      {"=SUMIFS(#REF!,A1:A3,\">0\")", "#REF!"},
      {"=SUMIFS(C1:C3,#REF!,\">0\")", "#REF!"},
      {"=AVERAGEIF(#REF!,\"x\")", "#REF!"},
      {"=AVERAGEIF(A1:A3,\">0\",#REF!)", "#REF!"},
      {"=AVERAGEIFS(#REF!,A1:A3,\">0\")", "#REF!"},
      {"=AVERAGEIFS(C1:C3,#REF!,\">0\")", "#REF!"},
      {"=COUNTBLANK(#REF!)", "#REF!"},
      {"=COUNTIF(H1,\"x\")", "0"},  // an error in a cell of the range is no error of the range
  });
}

TEST(Conditional, SumProduct) {
  runTable({
      {"=SUMPRODUCT(A1:A3,B1:B3)", "13"},
      {"=SUMPRODUCT(A1:A3)", "6"},
      {"=SUMPRODUCT({1,2},{3,4})", "11"},
      {"=SUMPRODUCT(A1:A3,C1:C3,E1:E3)", "360"},
      {"=SUMPRODUCT(A1:A3,A1:A4)", "#VALUE!"},
      {"=SUMPRODUCT(A1:A3,1/0)", "#VALUE!"},  // the shape test comes first
      {"=SUMPRODUCT(C1:C4)", "#N/A"},
      {"=SUMPRODUCT(A1:A4)", "6"},
      {"=SUMPRODUCT(J1:J3+1)", "0"},  // the array stores nothing, so its fill adds nothing
      {"=SUM(J1:J3+1)", "3"},
      {"=SUMPRODUCT((A1:A3>1)*C1:C3)", "50"},
      {"=SUMPRODUCT(A1:A5,E1:E5)", "14"},
      {"=SUMPRODUCT(A1:A5,Nope!A1:A5)", "#REF!"},
      {"=SUMPRODUCT(5)", "5"},
      {"=SUMPRODUCT(1E308,10)", "#NUM!"},
  });
}

TEST(Conditional, ElementWiseCriteria) {
  TestBook b;
  b.indexes = true;
  fill(b);
  EXPECT_EQ(Show(b.Eval("=ARRAYFORMULA(COUNTIF(A1:A4,{1,2,\"x\"}))", "Z100")), "1");
  EXPECT_EQ(SpillText(b), "1,1,1");
  EXPECT_EQ(Show(b.Eval("=ARRAYFORMULA(SUMIF(A1:A3,\">\"&{0;1;2},C1:C3))", "Z100")), "60");
  EXPECT_EQ(SpillText(b), "60;50;30");
}

// Whole columns cost their stored cells only.
TEST(Conditional, WholeColumns) {
  TestBook b;
  for (int i = 1; i <= 10; ++i) b.Set("A" + std::to_string(i * 100), i);
  for (int i = 1; i <= 10; ++i) b.Set("B" + std::to_string(i * 100), i * 10);
  struct {
    const char* formula;
    const char* want;
  } cases[] = {
      {"=COUNTBLANK(A:A)", "1048566"},
      {"=COUNTIF(A:A,\">5\")", "5"},
      {"=COUNTIF(A:A,\"<>5\")", "1048575"},
      {"=SUMIF(A:A,\">5\",B:B)", "400"},
      {"=SUMIF(A:A,\">5\",B1)", "400"},
      {"=SUMIFS(B:B,A:A,\"<=2\")", "30"},
      {"=AVERAGEIFS(B:B,A:A,\">8\")", "95"},
      {"=COUNTIFS(A:A,\"\",B:B,\"\")", "1048566"},
      {"=SUMPRODUCT(A:A,B:B)", "3850"},
  };
  for (const auto& c : cases) {
    b.Count = {};
    EXPECT_EQ(Show(b.Eval(c.formula, "Z1")), c.want) << c.formula;
    EXPECT_LE(b.Count.cell, 40) << c.formula;
    EXPECT_LE(b.Count.cells, 40) << c.formula;
  }
}

}  // namespace
}  // namespace qel::functions
