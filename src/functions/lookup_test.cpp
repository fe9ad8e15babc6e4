// The lookup family: formula text against expected values over a small test book.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "functions/registry.h"
#include "functions/tablecase_internal.h"
#include "functions/testbook.h"

namespace qel::functions {
namespace {

using testing::Show;
using testing::SpillText;
using testing::TestBook;

using Case = tablecase::SpillCase;

// A1:C3 = (10, "a", 30; 20, "b", 20; 30, "c", 10); D1:D4 = 10, 50, 20, 30; E1:E4 = "Banana", "*", "apple", 5;
// F1:F4 = 10, "x", 20, 30; G1, G3 = 1, 3; H1:J2 = (1, 2, 3; "x", "y", "z"); K1:K5 = 1, 3, 3, 5, 7;
// L1:L5 = "a" .. "e"; M1:M10 = 1 .. 10.
void fill(TestBook& b) {
  // Column B takes the first three letters and column L all five.
  const char* letters[] = {"a", "b", "c", "d", "e"};
  for (int i = 0; i < 3; ++i) {
    std::string row = std::to_string(i + 1);
    b.Set("A" + row, 10 * (i + 1));
    b.Set("B" + row, letters[i]);
    // Column C falls as A rises, the order that match type -1 works on: 25 there gives position 1,
    // since 30 is the last value not below it.
    b.Set("C" + row, 30 - 10 * i);
  }
  double d[] = {10, 50, 20, 30};
  for (int i = 0; i < 4; ++i) b.Set("D" + std::to_string(i + 1), d[i]);
  b.Set("E1", "Banana");
  // This asterisk is stored text. The key "~*" finds it literally at position 2, while "b*" acts
  // as a pattern and finds Banana at 1.
  b.Set("E2", "*");
  b.Set("E3", "apple");
  // A number among texts: the key 5 matches here and the text key "5" doesn't.
  b.Set("E4", 5);
  b.Set("F1", 10);
  b.Set("F2", "x");
  b.Set("F3", 20);
  b.Set("F4", 30);
  b.Set("G1", 1);
  // G2 stays unset, so an empty key finds position 2 between two filled cells.
  b.Set("G3", 3);
  b.Set("H1", 1);
  b.Set("I1", 2);
  b.Set("J1", 3);
  b.Set("H2", "x");
  b.Set("I2", "y");
  b.Set("J2", "z");
  // The repeated 3 shows the search direction (row 2 forward, row 3 backward), and the missing 2
  // and 4 bring out the next-larger and next-smaller modes.
  double k[] = {1, 3, 3, 5, 7};
  for (int i = 0; i < 5; ++i) {
    b.Set("K" + std::to_string(i + 1), k[i]);
    b.Set("L" + std::to_string(i + 1), letters[i]);
  }
  // Each M cell holds its own row number, so a result taken from M reads as a position. The column
  // runs five rows past K, which lets an empty key over K1:K10 return 6 forward and 10 backward.
  for (int i = 1; i <= 10; ++i) b.Set("M" + std::to_string(i), i);
}

// A case is a formula, its shown value and, optionally, the text of the whole spilled result, with
// commas between columns and semicolons between rows. A leading apostrophe marks text, so 'b is a
// string and 20 a number. The lambda holds the cases by reference, and a braced list lives only
// until the runTable call ends, so the checks must run within that call.
void runTable(const std::vector<Case>& cases) {
  tablecase::walkedAndIndexed(fill, [&](TestBook& b) { tablecase::checkSpills(b, cases); });
}

// A fractional match type is cut to its whole part (1.9 acts as 1). TRUE and 1 count as different
// kinds, so each passes over the other and lands on position 2.
TEST(Lookup, Match) {
  runTable({
      {"=MATCH(25,A1:A3,1)", "2"},
      {"=MATCH(25,A1:A3)", "2"},
      {"=MATCH(25,A1:A3,1.9)", "2"},
      {"=MATCH(25,A1:A3,0)", "#N/A"},
      {"=MATCH(5,A1:A3)", "#N/A"},
      {"=MATCH(99,A1:A3)", "3"},
      {"=MATCH(25,C1:C3,-1)", "1"},
      {"=MATCH(5,C1:C3,-1)", "3"},
      {"=MATCH(25,D1:D4,1)", "1"},  // unsorted: the walk stops at 50
      {"=MATCH(25,F1:F4)", "3"},    // the text is skipped
      {"=MATCH(\"b*\",E1:E4,0)", "1"},
      {"=MATCH(\"~*\",E1:E4,0)", "2"},
      {"=MATCH(\"APPLE\",E1:E4,0)", "3"},
      {"=MATCH(5,E1:E4,0)", "4"},
      {"=MATCH(\"5\",E1:E4,0)", "#N/A"},
      {"=MATCH(\"b\",B1:B3)", "2"},
      {"=MATCH(1/0,A1:A3,0)", "#DIV/0!"},
      {"=MATCH(10,A1:B3,0)", "#N/A"},  // not a line
      {"=MATCH(30,A1:C1,0)", "3"},
      {"=MATCH(2,{1,2,3},0)", "2"},
      {"=MATCH(2,{1;2;3},0)", "2"},
      {"=MATCH(TRUE,{1,TRUE},0)", "2"},
      {"=MATCH(1,{TRUE,1},0)", "2"},
      {"=MATCH(Z1,G1:G5,0)", "2"},   // the first empty position
      {"=MATCH(Z1,A1:A10,0)", "4"},  // after the data
      {"=MATCH(Z1,A1:A3,0)", "#N/A"},
      {"=MATCH(2,G1:G5,1)", "1"},
      {"=MATCH(5,A1:A3,1E10)", "#NUM!"},
      // A range on a sheet that doesn't exist is "#REF!", as it is for SUM and the conditional functions.
      {"=MATCH(5,Nope!A1:A3,0)", "#REF!"},
      {"=MATCH(1,Nope!B2:B5,1)", "#REF!"},
      {"=VLOOKUP(1,Nope!B2:C5,2,0)", "#REF!"},
      {"=HLOOKUP(1,Nope!B2:C5,2,0)", "#REF!"},
      {"=XLOOKUP(1,Nope!B2:B5,A1:A4)", "#REF!"},
      {"=XLOOKUP(1,A1:A4,Nope!B2:B5)", "#REF!"},
      {"=INDEX(Nope!A1:B2,0,1)", "#REF!"},
      {"=COLUMNS(Nope!A1:C4)", "#REF!"},
  });
}

// The two bad column numbers give different errors: 0 is #VALUE!, one past the table's width is
// #REF!. A fraction is dropped, so 2.9 reads column 2.
TEST(Lookup, TableLookups) {
  runTable({
      {"=VLOOKUP(20,A1:C3,2,FALSE)", "'b"},
      {"=VLOOKUP(20,A1:C3,3,0)", "20"},
      {"=VLOOKUP(25,A1:C3,2)", "'b"},  // is_sorted omitted: approximate
      {"=VLOOKUP(25,A1:C3,2,FALSE)", "#N/A"},
      {"=VLOOKUP(5,A1:C3,2)", "#N/A"},
      {"=VLOOKUP(20,A1:C3,0)", "#VALUE!"},
      {"=VLOOKUP(20,A1:C3,4)", "#REF!"},
      {"=VLOOKUP(20,A1:C3,2.9,FALSE)", "'b"},
      {"=VLOOKUP(\"B\",B1:C3,2,FALSE)", "20"},
      {"=VLOOKUP(\"?\",B1:C3,2,FALSE)", "30"},  // wildcards in exact search
      {"=VLOOKUP(1/0,A1:C3,2)", "#DIV/0!"},
      {"=VLOOKUP(20,A1:C3,2,\"x\")", "#VALUE!"},
      {"=VLOOKUP(20,A1:C3,NA())", "#N/A"},
      {"=VLOOKUP(2,{1,\"a\";2,\"b\"},2,FALSE)", "'b"},
      {"=VLOOKUP(40,A1:C10,3)", "10"},  // approximate: blank rows are of another kind
      {"=HLOOKUP(2,H1:J2,2,FALSE)", "'y"},
      {"=HLOOKUP(2.5,H1:J2,2)", "'y"},
      {"=HLOOKUP(2,H1:J2,3)", "#REF!"},
      {"=HLOOKUP(\"z\",H2:J2,1,FALSE)", "'z"},
  });
}

// Patterns need match mode 2 here: "b*" finds Banana with it and gives #N/A without, unlike the
// exact MATCH and VLOOKUP cases. With mode 1, key 4 moves on to 5 in row 4, hence 'd; key 9 has
// nothing above it and gives #N/A.
TEST(Lookup, XLookup) {
  runTable({
      {"=XLOOKUP(3,K1:K5,L1:L5)", "'b"},
      {"=XLOOKUP(3,K1:K5,L1:L5,,0,-1)", "'c"},
      {"=XLOOKUP(3,K1:K5,L1:L5,,0,2)", "'b"},
      {"=XLOOKUP(3,K1:K5,L1:L5,,0,-2)", "'c"},
      {"=XLOOKUP(4,K1:K5,L1:L5,,1)", "'d"},
      {"=XLOOKUP(4,K1:K5,L1:L5,,-1)", "'b"},  // equal candidates: the first visited
      {"=XLOOKUP(4,K1:K5,L1:L5,,-1,-1)", "'c"},
      {"=XLOOKUP(2,K1:K5,L1:L5,,1)", "'b"},
      {"=XLOOKUP(2,K1:K5,L1:L5,,1,-1)", "'c"},
      {"=XLOOKUP(9,K1:K5,L1:L5,,1)", "#N/A"},
      {"=XLOOKUP(9,K1:K5,L1:L5)", "#N/A"},
      {"=XLOOKUP(9,K1:K5,L1:L5,\"none\")", "'none"},
      {"=XLOOKUP(9,K1:K5,L1:L5,)", "#N/A"},
      {"=XLOOKUP(3,K1:K5,L1:L5,1/0)", "'b"},  // missing_value is evaluated only when needed
      {"=XLOOKUP(9,K1:K5,L1:L5,1/0)", "#DIV/0!"},
      {"=XLOOKUP(3,K1:L5,L1:L5)", "#VALUE!"},
      {"=XLOOKUP(3,K1:K5,L1:L5,,3)", "#VALUE!"},
      {"=XLOOKUP(3,K1:K5,L1:L5,,0,0)", "#VALUE!"},
      {"=XLOOKUP(3,K1:K5,L1:L5,,0,3)", "#VALUE!"},
      {"=XLOOKUP(3,K1:K5,L1:L4)", "#VALUE!"},
      {"=XLOOKUP(1/0,K1:K5,L1:L5)", "#DIV/0!"},
      {"=XLOOKUP(\"b*\",E1:E4,A1:A4,,2)", "10"},
      {"=XLOOKUP(\"b*\",E1:E4,A1:A4)", "#N/A"},
      {"=XLOOKUP(\"APPLE\",E1:E4,A1:A4)", "30"},
      {"=XLOOKUP(20,A1:A3,B1:C3)", "'b"},  // a wider result range gives its first column
      {"=XLOOKUP(3,H1:J1,H2:J2)", "'z"},
      {"=XLOOKUP(Z1,K1:K10,M1:M10)", "6"},  // an empty key finds the first empty cell
      {"=XLOOKUP(Z1,K1:K10,M1:M10,,0,-1)", "10"},
      {"=XLOOKUP(Z1,K1:K5,M1:M5)", "#N/A"},
      {"=XLOOKUP(2,{1;2;3},{\"x\";\"y\";\"z\"})", "'y"},
      {"=XLOOKUP(2,{1,2,3},{\"x\",\"y\",\"z\"},,0,-1)", "'y"},
  });
}

// A zero row or column selects the whole line; the cell shows its first value and the rest spills.
// Empty cells keep their place in the spill, so A1:B5 ends in two bare semicolons for rows 4 and
// 5.
TEST(Lookup, Index) {
  runTable({
      {"=INDEX(A1:C3,2,0)", "20", "20,'b,20"},
      {"=INDEX(A1:C3,0,2)", "'a", "'a;'b;'c"},
      {"=INDEX(A1:C3,2,3)", "20"},
      {"=INDEX(A1:E1,3)", "30"},  // one row: the second argument is the column
      {"=INDEX(A1:A3,2)", "20"},
      {"=INDEX(A1:C3,4,1)", "#NUM!"},
      {"=INDEX(A1:C3,1,4)", "#NUM!"},
      {"=INDEX(A1:C3,-1,1)", "#VALUE!"},
      {"=INDEX(A1:C3,2,1/0)", "#DIV/0!"},
      {"=INDEX({1,2;3,4},2,1)", "3"},
      {"=INDEX({1,2;3,4},0,2)", "2", "2;4"},
      {"=INDEX(5)", "5"},
      {"=INDEX(A1:C3)", "10", "10,'a,30;20,'b,20;30,'c,10"},
      {"=SUM(INDEX(A1:C3,0,1))", "60"},
      {"=INDEX(A1:B5,0,2)", "'a", "'a;'b;'c;;"},
      {"=INDEX(Nope!A1:B2,1,1)", "#REF!"},
  });
}

// An error in a choice that isn't picked doesn't surface, but one in the index does. An array
// index picks element by element and spills.
TEST(Lookup, ChooseAndMeasure) {
  runTable({
      {"=CHOOSE(2,1/0,\"b\")", "'b"},
      {"=CHOOSE(3,1,2)", "#NUM!"},
      {"=CHOOSE(0,1)", "#NUM!"},
      {"=CHOOSE(1.7,\"a\",\"b\")", "'a"},
      {"=CHOOSE(\"x\",1)", "#VALUE!"},
      {"=CHOOSE(1/0,1)", "#DIV/0!"},
      {"=ARRAYFORMULA(CHOOSE(2,A1:A3,B1:B3))", "'a", "'a;'b;'c"},
      {"=ARRAYFORMULA(CHOOSE({1;2},\"x\",\"y\"))", "'x", "'x;'y"},
      {"=ROWS(5)", "1"},
      {"=ROWS(NA())", "#N/A"},
      {"=COLUMNS(A1:C9)", "3"},
      {"=ROWS(A1:C9)", "9"},
      {"=ROWS(Nope!A1:A4)", "#REF!"},
      {"=COLUMNS({1,2,3})", "3"},
      {"=ROWS({1,2;3,4;5,6})", "3"},
      {"=ROWS(A:A)", "1048576"},
  });
}

// Searches over whole columns read the stored cells only.
TEST(Lookup, WholeColumns) {
  TestBook b;
  for (int i = 1; i <= 20; ++i) {
    // Value i sits in row 1000 * i, so a found position is the key times 1000: 7.5 falls back to 7
    // and gives 7000.
    b.Set("A" + std::to_string(i * 1000), i);
    b.Set("B" + std::to_string(i * 1000), "r" + std::to_string(i));
  }
  Case cases[] = {
      {"=MATCH(7,A:A,0)", "7000"},
      {"=MATCH(7.5,A:A)", "7000"},
      {"=MATCH(99,A:A)", "20000"},
      {"=MATCH(Z5,A:A,0)", "1"},
      {"=VLOOKUP(12,A:B,2,FALSE)", "'r12"},
      {"=VLOOKUP(12.5,A:B,2)", "'r12"},
      {"=XLOOKUP(15,A:A,B:B)", "'r15"},
      {"=XLOOKUP(15.5,A:A,B:B,,1,-1)", "'r16"},
      {"=XLOOKUP(\"r3\",B:B,A:A,,0,-1)", "3"},
      {"=ROWS(INDEX(A:B,0,1))", "1048576"},
      {"=INDEX(A:B,3000,2)", "'r3"},
  };
  for (const Case& c : cases) {
    // The book is shared by the cases, so without this reset the counts would add up from formula
    // to formula and break the limits below.
    b.Count = {};
    EXPECT_EQ(Show(b.Eval(c.formula, "Z1")), c.want) << c.formula;
    // The two columns store 40 cells together, so the limit leaves room for one pass over both but
    // not for a walk down the empty rows.
    EXPECT_LE(b.Count.cell, 45) << c.formula;
    EXPECT_LE(b.Count.cells, 45) << c.formula;
  }
}

// A streaming Reader takes XLOOKUP's one-walk search; it must answer exactly as the ordinary visit does.
TEST(Lookup, StreamedXLookupAgrees) {
  TestBook b;
  b.Set("N1", 3);
  b.Set("N3", 1);
  b.Set("N4", 3);
  b.Set("N6", "x");
  b.Set("N7", 5);
  b.SetValue("N9", boolean(true));
  b.Set("N10", 3);
  b.Set("N11", "Xy");
  // O holds row numbers, so a differing result names the row that was picked.
  for (int i = 1; i <= 12; ++i) b.Set("O" + std::to_string(i), i);
  Reader streamed(b, b.depth(), true);
  // The numbers fall below, on, between and above the stored ones; "w" and FALSE are absent, and
  // Z1 is an empty key.
  const char* keys[] = {"0", "1", "2", "3", "4", "5", "6", "\"x\"", "\"X*\"", "\"w\"", "Z1", "TRUE", "FALSE"};
  for (const char* key : keys) {
    for (int mode : {-1, 0, 1, 2}) {
      // N isn't sorted, so for searches 2 and -2 the loop asks only that both ways agree, not for
      // a particular row.
      for (int search : {-2, -1, 1, 2}) {
        std::string f = std::string("=XLOOKUP(") + key + ",N1:N12,O1:O12,," + std::to_string(mode) + "," +
                        std::to_string(search) + ")";
        Value want = b.Eval(f, "Z100", false);
        auto tree = formula::Parse(f, FuncLookup());
        // Stops the test here, since the tree is dereferenced next.
        ASSERT_TRUE(tree) << f;
        // Column 25 and row 99, counted from zero, are Z100, the cell used for the expected value.
        Value got = evalTop(*tree, streamed, Addr{25, 99}, false);
        EXPECT_EQ(Show(got), Show(want)) << f;
      }
    }
  }
  // Agreement alone would also pass if both ways were wrong alike, so three answers are fixed. The
  // last 3 is in row 10, after those in rows 1 and 4.
  EXPECT_EQ(Show(b.Eval("=XLOOKUP(3,N1:N12,O1:O12,,0,-1)", "Z100")), "10");
  // N2, N5, N8 and N12 are empty; backward, row 12 comes first.
  EXPECT_EQ(Show(b.Eval("=XLOOKUP(Z1,N1:N12,O1:O12,,0,-1)", "Z100")), "12");
  // No 2 is stored, so the next larger value, 3, is taken at its last row.
  EXPECT_EQ(Show(b.Eval("=XLOOKUP(2,N1:N12,O1:O12,,1,-1)", "Z100")), "10");
}

}  // namespace
}  // namespace qel::functions
