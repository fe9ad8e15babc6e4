// The regular-expression family and SPLIT: formula text against expected values, the pattern syntax and the cache.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "functions/regex_internal.h"
#include "functions/text_test.h"

namespace qel::functions {
namespace {

using testing::TestBook;
using texttest::Case;

// A1:A3 = "a,b", "c,d,e", "x"; B1 = 123; C1 = #DIV/0!; D1 = 60,000 bytes; G1:G3 = "1 2", blank, #DIV/0!.
class Regex : public ::testing::Test {
 protected:
  // G2 is left unset on purpose: together G1:G3 gives the array form of SPLIT a filled, a blank
  // and a failing cell in one range.
  void SetUp() override {
    b.Set("A1", "a,b");
    b.Set("A2", "c,d,e");
    b.Set("A3", "x");
    b.Set("B1", 123);
    b.Set("C1", "=1/0");
    // Longer than a formula may return as text: the Replace cases accept a result of 50,000 bytes
    // and refuse one of 60,000.
    b.Set("D1", std::string(60000, 'a'));
    b.Set("G1", "1 2");
    b.Set("G3", "=1/0");
  }
  void run(const std::vector<Case>& cases) { texttest::runTable(b, cases); }
  TestBook b;
};

// Backslashes are doubled for C++ only, so the formula itself holds \d. Numbers and TRUE are
// refused as the subject, while a blank cell reads as empty text and a number is accepted as the
// pattern. The C1 case with the pattern "(" pins the order of errors: an error in the subject wins
// over a pattern that does not compile.
TEST_F(Regex, Match) {
  run({
      {"=REGEXMATCH(\"abc123\",\"\\d+\")", "TRUE"},
      {"=REGEXMATCH(\"abc123\",\"^\\d+$\")", "FALSE"},
      {"=REGEXMATCH(123,\"\\d\")", "#VALUE!"},
      {"=REGEXMATCH(B1,\"\\d\")", "#VALUE!"},
      {"=REGEXMATCH(TRUE,\"T\")", "#VALUE!"},
      {"=REGEXMATCH(E9,\"^$\")", "TRUE"},
      {"=REGEXMATCH(\"a\",\"(\")", "#VALUE!"},
      {"=REGEXMATCH(\"a\",\"(\")", "#VALUE!"},  // remembered as failed
      {"=REGEXMATCH(\"abc\",\"(?i)ABC\")", "TRUE"},
      {"=REGEXMATCH(\"a1\",1)", "TRUE"},
      {"=REGEXMATCH(C1,\"(\")", "#DIV/0!"},
      {"=REGEXMATCH(\"a\",C1)", "#DIV/0!"},
      {"=REGEXMATCH(\"héllo\",\"^h.llo$\")", "TRUE"},
      {"=REGEXMATCH(\"Ärger\",\"^\\pL+$\")", "TRUE"},
      {"=REGEXMATCH(\"a\nb\",\"a.b\")", "FALSE"},
      {"=REGEXMATCH(\"a\nb\",\"(?s)a.b\")", "TRUE"},
      {"=REGEXMATCH(\"x\nab\",\"^ab\")", "FALSE"},
      {"=REGEXMATCH(\"x\nab\",\"(?m)^ab\")", "TRUE"},
      // No back-references or look-around; repetition counts up to 1,000.
      {"=REGEXMATCH(\"aa\",\"(a)\\1\")", "#VALUE!"},
      {"=REGEXMATCH(\"ab\",\"a(?=b)\")", "#VALUE!"},
      {"=REGEXMATCH(\"ab\",\"(?<=a)b\")", "#VALUE!"},
      {"=REGEXMATCH(\"a\",\"a{1000}\")", "FALSE"},
      {"=REGEXMATCH(\"a\",\"a{1001}\")", "#VALUE!"},
  });
}

// In the expected column a leading apostrophe marks text, so '123 is the text and not the number
// 123. Without groups the whole match comes back, with one group just that group, and with several
// a row of them. A group that took no part gives empty text, which is why (a)|(b) on "b" shows an
// empty first entry.
TEST_F(Regex, Extract) {
  run({
      {"=REGEXEXTRACT(\"abc123def\",\"\\d+\")", "'123"},
      {"=REGEXEXTRACT(\"abc123def\",\"([a-z]+)(\\d+)\")", "{'abc,'123}"},
      {"=REGEXEXTRACT(\"abc123def\",\"(\\d+)\")", "'123"},
      {"=REGEXEXTRACT(\"abc123def\",\"x\")", "#N/A"},
      {"=REGEXEXTRACT(\"b\",\"(a)|(b)\")", "{','b}"},
      {"=REGEXEXTRACT(\"b\",\"(a)?b\")", "'"},
      {"=REGEXEXTRACT(\"abcd\",\"a|ab|abc\")", "'a"},  // leftmost-first, not longest
      {"=REGEXEXTRACT(\"aaa\",\"a+?\")", "'a"},
      {"=REGEXEXTRACT(\"key=val\",\"(?<k>\\w+)=(?P<v>\\w+)\")", "{'key,'val}"},
      {"=REGEXEXTRACT(\"a<b\",\"[(?<]+\")", "'<"},
      {"=REGEXEXTRACT(\"x(?<y\",\"\\Q(?<\\E.\")", "'(?<y"},
      {"=REGEXEXTRACT(\"2024\",\"(?:20)(\\d\\d)\")", "'24"},
      {"=REGEXEXTRACT(\"😀x\",\"^.\")", "'😀"},
      {"=REGEXEXTRACT(123,\"\\d\")", "#VALUE!"},
      {"=ARRAYFORMULA(REGEXEXTRACT(A1:A3,\"\\w+$\"))", "{'b;'e;'x}"},
      {"=ARRAYFORMULA(REGEXMATCH(A1:A3,\",\"))", "{TRUE;TRUE;FALSE}"},
  });
}

// In "$1x" the name runs as far as it can, so it asks for a group called 1x, finds none and leaves
// "b"; braces end the name early. For x* on "abxd" there are empty matches before a and b, then x
// itself; the empty match before d directly follows x and is skipped, and the one at the end
// counts, giving -a-b-d-. A bad pattern is reported ahead of an error in the replacement.
TEST_F(Regex, Replace) {
  run({
      {"=REGEXREPLACE(\"2024-03-05\",\"(\\d+)-(\\d+)-(\\d+)\",\"$3.$2.$1\")", "'05.03.2024"},
      {"=REGEXREPLACE(\"ab\",\"(a)\",\"$1x\")", "'b"},
      {"=REGEXREPLACE(\"ab\",\"(a)\",\"${1}x\")", "'axb"},
      {"=REGEXREPLACE(\"ab\",\"a\",\"$$\")", "'$b"},
      {"=REGEXREPLACE(\"ab\",\"a\",\"$\")", "'$b"},
      {"=REGEXREPLACE(\"ab\",\"a\",\"$-\")", "'$-b"},
      {"=REGEXREPLACE(\"ab\",\"a\",\"${x\")", "'${xb"},
      {"=REGEXREPLACE(\"ab\",\"a\",\"[$0]\")", "'[a]b"},
      {"=REGEXREPLACE(\"ab\",\"(a)\",\"$2|$99999999999\")", "'|b"},
      {"=REGEXREPLACE(\"ab\",\"(?P<first>a)\",\"<$first>\")", "'<a>b"},
      {"=REGEXREPLACE(\"ab\",\"(?<first>a)\",\"<${first}>\")", "'<a>b"},
      {"=REGEXREPLACE(\"ab\",\"(?<first>a)\",\"<$firstx>\")", "'<>b"},
      {"=REGEXREPLACE(\"b\",\"(a)?b\",\"[$1]\")", "'[]"},
      {"=REGEXREPLACE(\"a.b.c\",\"\\.\",\"\")", "'abc"},
      {"=REGEXREPLACE(\"abc\",\"x*\",\"-\")", "'-a-b-c-"},
      {"=REGEXREPLACE(\"abxd\",\"x*\",\"-\")", "'-a-b-d-"},
      {"=REGEXREPLACE(\"héllo\",\"\",\"|\")", "'|h|é|l|l|o|"},
      {"=REGEXREPLACE(\"aaa\",\"a\",\"bb\")", "'bbbbbb"},
      {"=REGEXREPLACE(\"abc\",\"z\",\"y\")", "'abc"},
      {"=REGEXREPLACE(\"ab\",\"a\",5)", "#VALUE!"},
      {"=REGEXREPLACE(\"ab\",\"(\",C1)", "#VALUE!"},
      {"=REGEXREPLACE(\"ab\",\"a\",C1)", "#DIV/0!"},
      {"=REGEXREPLACE(REPT(\"a\",30000),\"a\",\"bb\")", "#VALUE!"},
      {"=LEN(REGEXREPLACE(REPT(\"a\",25000),\"a\",\"bb\"))", "50000"},
      // A subject past the cap is not returned whole either.
      {"=REGEXREPLACE(D1,\"z\",\"y\")", "#VALUE!"},
  });
}

// By default each character of the delimiter text splits by itself and empty pieces are dropped;
// FALSE as third argument uses the text as one delimiter, and FALSE as fourth keeps empty pieces.
// Pieces are read as typed input, so 5% becomes 0.05, but " 12" with its leading space and the
// overflowing 1e999 stay text. An empty delimiter is reported even when the subject is an error.
TEST_F(Regex, Split) {
  run({
      {"=SPLIT(\"a,b;c\",\",;\")", "{'a,'b,'c}"},
      {"=SPLIT(\"a,b;c\",\",;\",FALSE)", "'a,b;c"},
      {"=SPLIT(\"a,;b,;c\",\",;\",FALSE)", "{'a,'b,'c}"},
      {"=SPLIT(\"a,,b\",\",\")", "{'a,'b}"},
      {"=SPLIT(\"a,,b\",\",\",TRUE,FALSE)", "{'a,','b}"},
      {"=SPLIT(\",a,\",\",\",,FALSE)", "{','a,'}"},
      {"=SPLIT(\"a--b\",\"-\",FALSE,FALSE)", "{'a,','b}"},
      {"=SPLIT(\"1,2\",\",\")", "{1,2}"},
      {"=SPLIT(\"12|5%|2024-03-05| 12\",\"|\")", "{12,0.05,45356,' 12}"},
      {"=SPLIT(\"1e999,x\",\",\")", "{'1e999,'x}"},
      {"=SPLIT(\"x\",\",\")", "'x"},
      {"=SPLIT(\",,\",\",\")", ""},
      {"=SPLIT(\"a b\",\"\")", "#VALUE!"},
      {"=SPLIT(C1,\"\")", "#VALUE!"},
      {"=SPLIT(C1,\",\")", "#DIV/0!"},
      {"=SPLIT(\"a\",C1)", "#DIV/0!"},
      {"=SPLIT(\"a\",\",\",\"yes\")", "#VALUE!"},
      {"=SPLIT(1.5,\".\")", "{1,5}"},
      {"=SPLIT(\"α→β→γ\",\"→\")", "{'α,'β,'γ}"},
      // A formula that is only SPLIT of a range splits the cell of its own row.
      {"=SPLIT(A1:A3,\",\")", "{'c,'d,'e}", "Z2"},
      // Evaluated as an array, it splits every cell: one row each, padded to the longest.
      {"=ARRAYFORMULA(SPLIT(A1:A3,\",\"))", "{'a,'b,;'c,'d,'e;'x,,}"},
      {"=ARRAYFORMULA(SPLIT(G1:G3,\" \"))", "{1,2;,;#DIV/0!,}"},
      {"=ARRAYFORMULA(SPLIT(E1:E3,\",\"))", ""},
      {"=ARRAYFORMULA(SPLIT(\"a,b\",\",\"))", "{'a,'b}"},
  });
}

TEST_F(Regex, SplitPastTheArrayCap) {
  // 2,000 rows of 1,100 pieces each pass 2,097,152 entries.
  std::string many;
  // The trailing comma adds no column, because the empty piece after it is dropped: each cell
  // splits into exactly 1,100 pieces.
  for (int i = 0; i < 1100; ++i) many += "x,";
  for (int i = 1; i <= 2000; ++i) b.Set("F" + std::to_string(i), many);
  EXPECT_EQ(texttest::Show(b.Eval("=ARRAYFORMULA(SPLIT(F1:F2000,\",\"))")), "#VALUE!");
  // Half the rows make 1,100,000 entries, which fits, so the refusal above comes from the total
  // size and not from the width of a row.
  b.Eval("=ARRAYFORMULA(SPLIT(F1:F1000,\",\"))");
  // An assertion rather than an expectation, since the next lines dereference the pointer.
  ASSERT_NE(b.Spilled(), nullptr);
  EXPECT_EQ(b.Spilled()->Rows, 1000);
  EXPECT_EQ(b.Spilled()->Cols, 1100);
}

// Only a "(?<" that opens a named group changes. Look-behind keeps its spelling, so RE2 still
// rejects it, and a "]" placed first in a class, or right after "^", is a literal that does not
// close the class. The last row checks that a pattern cut off after "(?<" is returned unchanged.
TEST(RegexSyntax, NamedGroupsRewritten) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"(?<name>a)", "(?P<name>a)"},
      {"(?<=a)(?<!b)", "(?<=a)(?<!b)"},
      {"\\(?<x>", "\\(?<x>"},
      {"[(?<x>]", "[(?<x>]"},
      {"[]](?<x>a)", "[]](?P<x>a)"},
      {"[^]](?<x>a)", "[^]](?P<x>a)"},
      {"[[:alpha:]](?<x>a)", "[[:alpha:]](?P<x>a)"},
      {"\\Q(?<x>\\E(?<y>a)", "\\Q(?<x>\\E(?P<y>a)"},
      {"(?<", "(?<"},
  };
  for (const auto& c : cases) EXPECT_EQ(re2Syntax(c.in), c.out) << c.in;
}

TEST(RegexCache, CompilesEachPatternOnceAndEmptiesWhenFull) {
  // Fill the cache with fresh patterns up to the brim; the next new one empties it.
  for (int k = 0; patternsHeld() < MaxPatterns; ++k) compiled("cache-fill-" + std::to_string(k));
  // The cache is exactly full here, whatever earlier tests left in it, so this new text empties it
  // and is then the one entry held.
  compiled("cache-start");
  ASSERT_EQ(patternsHeld(), 1u);
  // Read after "cache-start" was compiled, so that one is not in the difference. The counter
  // covers the whole process, which is why the test compares differences and not totals.
  std::int64_t before = patternCompiles();
  // With a limit of 256 this adds 254 patterns; "cache-start" and the failing "(bad" bring the
  // cache to exactly 256 without emptying it.
  for (std::size_t i = 1; i + 1 < MaxPatterns; ++i) ASSERT_NE(compiled("p" + std::to_string(i) + "x"), nullptr);
  ASSERT_EQ(compiled("(bad"), nullptr);
  ASSERT_EQ(patternsHeld(), MaxPatterns);
  auto compiles = [&] { return patternCompiles() - before; };
  // 254 good patterns and one failed one make 255 compilations.
  EXPECT_EQ(compiles(), static_cast<std::int64_t>(MaxPatterns) - 1);
  // Every pattern again, the failed one included: nothing is compiled.
  for (std::size_t i = 1; i + 1 < MaxPatterns; ++i) compiled("p" + std::to_string(i) + "x");
  EXPECT_EQ(compiled("(bad"), nullptr);
  EXPECT_EQ(compiles(), static_cast<std::int64_t>(MaxPatterns) - 1);
  // One more distinct pattern empties the cache; earlier ones are compiled again on their next use.
  compiled("one-more");
  EXPECT_EQ(patternsHeld(), 1u);
  compiled("p1x");
  EXPECT_EQ(compiled("(bad"), nullptr);
  // The 255 from before plus "one-more", "p1x" and "(bad" make 258; the failure was forgotten with
  // the rest and had to be tried again.
  EXPECT_EQ(compiles(), static_cast<std::int64_t>(MaxPatterns) + 2);
}

// The threads share 300 distinct patterns, more than the cache holds, so it is emptied while
// others are still matching. Each thread counts in its own element of hits, which therefore needs
// no lock.
TEST(RegexCache, SharedAcrossThreads) {
  std::vector<std::jthread> threads;
  std::vector<int> hits(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &hits] {
      for (int i = 0; i < 2000; ++i) {
        // The local shared pointer keeps the pattern alive through the match even if another
        // thread empties the cache in between.
        auto re = compiled("t(\\d+)-" + std::to_string(i % 300));
        if (re && re2::RE2::PartialMatch("t42-" + std::to_string(i % 300), *re)) ++hits[static_cast<std::size_t>(t)];
      }
    });
  }
  // Destroying a jthread joins it, so all the counts are final before they are read below.
  threads.clear();
  for (int h : hits) EXPECT_EQ(h, 2000);
}

}  // namespace
}  // namespace qel::functions
