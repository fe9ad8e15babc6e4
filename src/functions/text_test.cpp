// The text family: formula text against expected values over a small test book.

#include "functions/text_test.h"

#include <gtest/gtest.h>

#include "locale/locale.h"

namespace qel::functions {
namespace {

using testing::TestBook;
using texttest::Case;

// A1:A3 = "a", blank, "c"; B1:B3 = 1, TRUE, "x"; C1 = #DIV/0!; D1 = "héllo"; E1 = 50,000 bytes; E2 = E1 twice;
// F1 = "a", an invalid byte, "b".
class Text : public ::testing::Test {
 protected:
  // The fixture is built anew for each TEST_F, so every test starts from these cells. A2 is left
  // unset on purpose: it is the blank of A1:A3 in the cases.
  void SetUp() override {
    b.Set("A1", "a");
    b.Set("A3", "c");
    b.Set("B1", 1);
    b.SetValue("B2", boolean(true));
    b.Set("B3", "x");
    b.Set("C1", "=1/0");
    b.Set("D1", "héllo");
    // 25,000 copies of two bytes make 50,000, exactly the longest text allowed. One byte more
    // turns a result into #VALUE!, which the cap tests rely on.
    b.Set("E1", "=REPT(\"ab\",25000)");
    b.Set("E2", "=CONCATENATE(E1,E1)");
    // The literal is in two pieces because a hex escape swallows every hex digit after it, and "b"
    // is one. The byte FF never occurs in valid UTF-8.
    b.Set("F1",
          "a\xff"
          "b");
  }
  // Expected values follow Show: a leading apostrophe marks a text, so '23 is text and 23 a
  // number, and a lone apostrophe is the empty text. Cases that name no cell are evaluated at
  // Z100.
  void run(const std::vector<Case>& cases) { texttest::runTable(b, cases); }
  TestBook b;
};

// Arrays and ranges are joined row by row, so {"p","q";"r","s"} gives pqrs. An error in a text or
// in the delimiter becomes the result.
TEST_F(Text, Joining) {
  // With FALSE the blank A2 still takes its place between two delimiters, giving a--c; with TRUE
  // it is dropped, giving a-c. A second argument left empty acts as TRUE, while a text that isn't
  // a boolean is refused.
  run({
      {"=CONCATENATE(B1:B3)", "'1TRUEx"},
      {"=CONCATENATE(\"a\",,1.5,A1:A3)", "'a1.5ac"},
      {"=CONCATENATE(A1,C1)", "#DIV/0!"},
      {"=CONCATENATE({\"p\",\"q\";\"r\",\"s\"})", "'pqrs"},
      {"=CONCAT(\"a\",2)", "'a2"},
      {"=CONCAT(A2,TRUE)", "'TRUE"},
      {"=CONCAT(C1,1/0)", "#DIV/0!"},
      {"=TEXTJOIN(\"-\",FALSE,A1:A3)", "'a--c"},
      {"=TEXTJOIN(\"-\",TRUE,A1:A3)", "'a-c"},
      {"=TEXTJOIN(\"-\",,A1:A3)", "'a-c"},
      {"=TEXTJOIN(\"\",FALSE,A1:A3)", "'ac"},
      {"=TEXTJOIN(\", \",TRUE,\"x\",\"\",B1:B3)", "'x, 1, TRUE, x"},
      {"=TEXTJOIN(\"-\",FALSE,A1:A3,C1)", "#DIV/0!"},
      {"=TEXTJOIN(C1,FALSE,A1)", "#DIV/0!"},
      {"=TEXTJOIN(\"-\",\"yes\",A1)", "#VALUE!"},
      // A whole column gathers blanks only until no join could fit.
      {"=TEXTJOIN(\"-\",FALSE,A:A)", "#VALUE!"},
      {"=TEXTJOIN(\"-\",TRUE,A:A)", "'a-c"},
      // The repeated fill of a whole-columns array: empty texts add nothing, others pass the cap at once.
      {"=TEXTJOIN(\",\",TRUE,S:XFD&\"\")", "'"},
      {"=CONCATENATE(S:XFD&\"\")", "'"},
      {"=TEXTJOIN(\"\",FALSE,A1:A3,S:XFD&\"\")", "'ac"},
      {"=TEXTJOIN(\",\",FALSE,S:XFD&\"\")", "#VALUE!"},
      {"=TEXTJOIN(\",\",TRUE,S:XFD&\"x\")", "#VALUE!"},
      {"=TEXTJOIN(\",\",TRUE,S1:T2&\"x\")", "'x,x,x,x"},
      // The texts are walked whole, inside element-wise evaluation too.
      {"=ARRAYFORMULA(TEXTJOIN(\"-\",TRUE,\"x\",{1,2}))", "'x-1-2"},
  });
}

// The cap counts the bytes of the result and includes 50,000 itself. Doubling the 25,000 "a"s of
// E1 would give 75,000 bytes and fails; replacing one byte by another keeps 50,000 and passes;
// 5,001 copies of ten bytes are ten too many.
TEST_F(Text, LengthCap) {
  run({
      {"=LEN(E1)", "50000"},
      // Doubling a text in a few cells stops at the cap instead of growing without bound.
      {"=E2", "#VALUE!"},
      {"=CONCATENATE(E1,\"x\")", "#VALUE!"},
      {"=CONCAT(E1,\"x\")", "#VALUE!"},
      {"=LEN(CONCAT(E1,\"\"))", "50000"},
      {"=TEXTJOIN(\"\",TRUE,E1,\"x\")", "#VALUE!"},
      {"=SUBSTITUTE(E1,\"a\",\"aa\")", "#VALUE!"},
      {"=LEN(SUBSTITUTE(E1,\"a\",\"\"))", "25000"},
      {"=REPLACE(E1,1,0,\"x\")", "#VALUE!"},
      {"=LEN(REPLACE(E1,1,1,\"x\"))", "50000"},
      {"=REPT(\"0123456789\",5001)", "#VALUE!"},
      {"=LEN(REPT(\"0123456789\",5000))", "50000"},
  });
}

// Lengths and positions count characters, not bytes: "héllo" is 6 bytes but 5 characters, and the
// emoji is 4 bytes but 1. A number is measured as its text, so 1/3 is "0." and 15 digits, 17 in
// all.
TEST_F(Text, Slices) {
  // The order of checks shows in MID: an error in the text wins over a bad start, and a start of 0
  // gives #NUM! even when the count is negative too. A negative count alone gives #VALUE!. Counts
  // that run past the end yield what is there.
  run({
      {"=LEN(D1)", "5"},
      {"=LEN(\"😀\")", "1"},
      {"=LEN(1/3)", "17"},
      {"=LEN(TRUE)", "4"},
      {"=LEN(A2)", "0"},
      {"=LEN(C1)", "#DIV/0!"},
      {"=LEFT(\"abc\",0)", "'"},
      {"=LEFT(\"abc\",5)", "'abc"},
      {"=LEFT(\"abc\",-1)", "#VALUE!"},
      {"=LEFT(\"abc\")", "'a"},
      {"=LEFT(\"abc\",1e10)", "#NUM!"},
      {"=LEFT(\"abc\",\"x\")", "#VALUE!"},
      {"=LEFT(D1,2)", "'hé"},
      {"=RIGHT(\"abc\",2)", "'bc"},
      {"=RIGHT(\"abc\")", "'c"},
      {"=RIGHT(D1,4)", "'éllo"},
      {"=RIGHT(\"abc\",9)", "'abc"},
      {"=RIGHT(123,2)", "'23"},
      {"=MID(\"abcdef\",3,2)", "'cd"},
      {"=MID(\"abcdef\",7,1)", "'"},
      {"=MID(\"abcdef\",0,1)", "#NUM!"},
      {"=MID(\"abcdef\",0,-1)", "#NUM!"},
      {"=MID(\"abcdef\",1,-1)", "#VALUE!"},
      {"=MID(\"abcdef\",5,10)", "'ef"},
      {"=MID(D1,2,3)", "'éll"},
      {"=MID(C1,0,1)", "#DIV/0!"},
      // An invalid byte counts as one character and comes back as U+FFFD.
      {"=LEN(F1)", "3"},
      {"=LEFT(F1,2)", "'a\uFFFD"},
      {"=MID(F1,2,1)", "'\uFFFD"},
      {"=RIGHT(F1,1)", "'b"},
      {"=FIND(\"b\",F1)", "3"},
  });
}

// A case change can lengthen a text, as ß becomes SS. PROPER raises any letter that follows a
// non-letter, hence O'Neil and 2Nd. TRIM removes outer spaces and shrinks inner runs to one, but
// leaves a tab alone.
TEST_F(Text, Case) {
  run({
      {"=UPPER(\"straße\")", "'STRASSE"},
      {"=UPPER(\"abc-xyz 1\")", "'ABC-XYZ 1"},
      {"=UPPER(D1)", "'HÉLLO"},
      {"=LOWER(\"ÀB\")", "'àb"},
      {"=LOWER(\"ABC\")", "'abc"},
      {"=LOWER(TRUE)", "'true"},
      {"=PROPER(\"hello WORLD\")", "'Hello World"},
      {"=PROPER(\"o'neil 2nd\")", "'O'Neil 2Nd"},
      {"=PROPER(\"éCOLE ñu\")", "'École Ñu"},
      {"=TRIM(\"  a   b \")", "'a b"},
      {"=TRIM(\"a\tb\")", "'a\tb"},
      {"=TRIM(\"   \")", "'"},
      {"=UPPER(C1)", "#DIV/0!"},
  });
}

// Matches don't overlap and are counted from the left: "aaaa" holds "aa" twice, so instance 2
// gives aab and instance 3 changes nothing. Leaving the instance out replaces all matches, but a
// bare trailing comma is refused just as 0 is.
TEST_F(Text, Replacing) {
  // REPLACE with a start past the end appends, and a count past the end stops there. REPT drops
  // the fraction of its count, so 2.9 gives two copies; a billion copies of the empty text still
  // fit, since the cap is on bytes and not on the count.
  run({
      {"=SUBSTITUTE(\"aaaa\",\"aa\",\"b\")", "'bb"},
      {"=SUBSTITUTE(\"aaaa\",\"aa\",\"b\",2)", "'aab"},
      {"=SUBSTITUTE(\"aaaa\",\"aa\",\"b\",3)", "'aaaa"},
      {"=SUBSTITUTE(\"aaaa\",\"aa\",\"b\",0)", "#VALUE!"},
      {"=SUBSTITUTE(\"aaaa\",\"aa\",\"b\",)", "#VALUE!"},
      {"=SUBSTITUTE(\"aaaa\",\"\",\"b\")", "'aaaa"},
      {"=SUBSTITUTE(\"aaaa\",\"\",\"b\",1)", "'aaaa"},
      {"=SUBSTITUTE(\"Abc\",\"a\",\"x\")", "'Abc"},
      {"=SUBSTITUTE(\"abab\",\"b\",\"\")", "'aa"},
      {"=SUBSTITUTE(\"a.b.c\",\".\",\"--\",2)", "'a.b--c"},
      {"=SUBSTITUTE(C1,\"a\",\"b\")", "#DIV/0!"},
      {"=REPLACE(\"abcdef\",2,3,\"X\")", "'aXef"},
      {"=REPLACE(\"abcdef\",10,1,\"X\")", "'abcdefX"},
      {"=REPLACE(\"abcdef\",0,1,\"X\")", "#VALUE!"},
      {"=REPLACE(\"abcdef\",2,-1,\"X\")", "#VALUE!"},
      {"=REPLACE(\"abcdef\",3,100,\"\")", "'ab"},
      {"=REPLACE(D1,2,1,\"e\")", "'hello"},
      {"=REPT(\"ab\",3)", "'ababab"},
      {"=REPT(\"ab\",2.9)", "'abab"},
      {"=REPT(\"ab\",0)", "'"},
      {"=REPT(\"ab\",-1)", "#VALUE!"},
      {"=REPT(\"\",1e9)", "'"},
  });
}

// Positions are counted from the start of the text even when the search begins later: "b" in
// "abcb" from 3 is at 4. The empty text is found at the start position, up to one past the last
// character, so 4 works for "abc" and 5 doesn't.
TEST_F(Text, Finding) {
  // FIND takes ? literally and heeds case; SEARCH ignores case and reads ? as one character, * as
  // any run, even an empty one, and ~ as the escape. The 40,000-character cases guard the running
  // time: retrying a*z from every start would take about 800 million steps.
  run({
      {"=FIND(\"b\",\"abcb\")", "2"},
      {"=FIND(\"b\",\"abcb\",3)", "4"},
      {"=FIND(\"B\",\"abc\")", "#VALUE!"},
      {"=FIND(\"?\",\"a?b\")", "2"},
      {"=FIND(\"\",\"abc\",4)", "4"},
      {"=FIND(\"\",\"abc\",5)", "#VALUE!"},
      {"=FIND(\"a\",\"abc\",0)", "#VALUE!"},
      {"=FIND(\"l\",D1)", "3"},
      {"=FIND(\"é\",D1)", "2"},
      {"=FIND(C1,\"abc\")", "#DIV/0!"},
      {"=SEARCH(\"B\",\"abc\")", "2"},
      {"=SEARCH(\"b?d\",\"abcd\")", "2"},
      {"=SEARCH(\"~?\",\"a?b\")", "2"},
      {"=SEARCH(\"b*d\",\"abxxd\")", "2"},
      {"=SEARCH(\"*c\",\"abc\")", "1"},
      {"=SEARCH(\"*z\",\"abc\")", "#VALUE!"},
      {"=SEARCH(\"c*\",\"abc\")", "3"},
      {"=SEARCH(\"a\",\"bAa\",3)", "3"},
      {"=SEARCH(\"É\",D1)", "2"},
      {"=SEARCH(\"L?O\",D1)", "3"},
      {"=SEARCH(\"x\",\"abc\")", "#VALUE!"},
      {"=SEARCH(\"b~\",\"ab~\")", "#VALUE!"},
      {"=SEARCH(\"a~*b\",\"xa*b\")", "2"},
      {"=SEARCH(\"a~*b\",\"xaab\")", "#VALUE!"},
      {"=SEARCH(\"b*c*e\",\"abcde\")", "2"},
      {"=SEARCH(\"b**?\",\"xxb\")", "#VALUE!"},
      {"=SEARCH(\"*\",\"abc\",2)", "2"},
      {"=SEARCH(\"?\",\"\")", "#VALUE!"},
      {"=SEARCH(\"a*z\",REPT(\"a\",40000))", "#VALUE!"},
      {"=SEARCH(\"a*a\",REPT(\"a\",40000),39999)", "39999"},
  });
}

// TEXT formats a text that reads as a number or date, passes other texts and booleans through, and
// takes a blank as 0. VALUE also gives 0 for a blank or for spaces alone, but refuses a boolean.
// EXACT compares the arguments as texts, so 1 equals "1" and a blank equals "".
TEST_F(Text, NumbersAndText) {
  run({
      {"=LEN(TEXT(1E308,\"0%\"))", "312"},  // 1 and 310 zeros: the percent of the number, not of its overflow
      {"=TEXT(1234.5,\"#,##0.00\")", "'1,234.50"},
      {"=TEXT(\"abc\",\"0.0\")", "'abc"},
      {"=TEXT(\"5\",\"0.0\")", "'5.0"},
      {"=TEXT(TRUE,\"0.0\")", "'TRUE"},
      {"=TEXT(A2,\"0.0\")", "'0.0"},
      {"=TEXT(45000,\"yyyy-mm-dd\")", "'2023-03-15"},
      {"=TEXT(1E14,\"yyyy-mm-dd\")", "'273790702598-11-05"},
      {"=TEXT(1E15,\"yyyy-mm-dd\")", "#NUM!"},  // no date: never the farthest one
      {"=TEXT(1E15,\"0\")", "'1000000000000000"},
      {"=TEXT(\"2024-01-05\",\"d mmm yyyy\")", "'5 Jan 2024"},
      {"=TEXT(0.25,\"0%\")", "'25%"},
      {"=TEXT(C1,\"0\")", "#DIV/0!"},
      {"=TEXT(1,C1)", "#DIV/0!"},
      {"=VALUE(\"\")", "0"},
      {"=VALUE(\"   \")", "0"},
      {"=VALUE(\"abc\")", "#VALUE!"},
      {"=VALUE(TRUE)", "#VALUE!"},
      {"=VALUE(\"12%\")", "0.12"},
      {"=VALUE(\" $1,234.50 \")", "1234.5"},
      {"=VALUE(\"2024-01-05\")", "45296"},
      {"=VALUE(\"6:00\")", "0.25"},
      {"=VALUE(A2)", "0"},
      {"=VALUE(7)", "7"},
      {"=VALUE(C1)", "#DIV/0!"},
      {"=EXACT(\"abc\",\"ABC\")", "FALSE"},
      {"=EXACT(\"abc\",\"abc\")", "TRUE"},
      {"=EXACT(1,\"1\")", "TRUE"},
      {"=EXACT(A2,\"\")", "TRUE"},
      {"=EXACT(C1,1)", "#DIV/0!"},
  });
}

TEST(TextInWorkbookLocale, FormatsInTheCanonicalForm) {
  // TEXT writes "." and "," whatever locale the process shows its numbers in.
  const locale::Locale* de = locale::Lookup("de-DE");
  // This must come before the locale is switched: a failed ASSERT returns from the test at once
  // and would skip the restoring call below.
  ASSERT_NE(de, nullptr);
  const locale::Locale* old = locale::DefaultLocale();
  locale::SetDefaultLocale(de);
  TestBook b;
  Value v = b.Eval("=TEXT(1234.5,\"#,##0.00\")");
  // The default locale is shared by the whole process, so it is put back before the result is
  // checked. Otherwise later tests would run under de-DE.
  locale::SetDefaultLocale(old);
  EXPECT_EQ(texttest::Show(v), "'1,234.50");
}

// The result takes the shape of the array argument, and single values are reused for every
// element. In the expected text a comma separates columns and a semicolon rows; the blank A2
// yields 0 or an empty text, not a gap.
TEST_F(Text, ElementWise) {
  run({
      {"=ARRAYFORMULA(LEN(A1:A3))", "{1;0;1}"},
      {"=ARRAYFORMULA(UPPER(A1:A3))", "{'A;';'C}"},
      {"=ARRAYFORMULA(LEFT(\"abc\",{1,2}))", "{'a,'ab}"},
      {"=ARRAYFORMULA(MID(\"abcdef\",{1;3},2))", "{'ab;'cd}"},
      {"=ARRAYFORMULA(TEXT({1,2},\"0.0\"))", "{'1.0,'2.0}"},
      {"=ARRAYFORMULA(SUBSTITUTE(A1:A3,\"c\",\"z\"))", "{'a;';'z}"},
  });
}

}  // namespace
}  // namespace qel::functions
