// Range indexes: searches through them against the same searches walking the cells, over a column that mixes
// every kind of value, and the memory bound of a sheet's indexes.

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "functions/rangeindex.h"
#include "functions/testbook.h"

namespace qel::functions {
namespace {

using testing::Show;
using testing::TestBook;

// A column of 300 rows with gaps: duplicated numbers, numbers equal only as shown, texts differing in case,
// texts that read as numbers, booleans, errors and empty texts; B holds numbers to sum.
void fillMixed(TestBook& b, unsigned seed) {
  std::mt19937 rnd(seed);
  const char* texts[] = {"apple", "Apple", "APPLE", "pear", "5", "7", "", "b*", "Straße", "STRASSE", "ß", "x~y"};
  for (int row = 1; row <= 300; ++row) {
    std::string a = "A" + std::to_string(row), bref = "B" + std::to_string(row);
    switch (rnd() % 9) {
      case 0:
        continue;  // blank
      case 1:
      case 2:
        b.Set(a, static_cast<double>(rnd() % 12));
        break;
      case 3:
        b.Set(a, rnd() % 2 ? 0.3 : 0.1 + 0.2);
        break;
      case 4:
      case 5:
        b.Set(a, texts[rnd() % std::size(texts)]);
        break;
      case 6:
        b.Set(a, rnd() % 2 ? "=TRUE()" : "=FALSE()");
        break;
      case 7:
        b.Set(a, rnd() % 2 ? "=1/0" : "=NA()");
        break;
      default:
        b.Set(a, -static_cast<double>(rnd() % 5) - 0.5);
    }
    if (rnd() % 5) b.Set(bref, static_cast<double>(rnd() % 100) / 10);
  }
}

TEST(RangeIndex, SearchesAgreeWithTheWalk) {
  std::vector<std::string> keys = {"0",   "3",       "11",     "0.3",     "0.1+0.2", "-2.5",  "99",
                                   "-99", "TRUE()",  "FALSE()", "\"apple\"", "\"5\"",  "\"\"", "\"STRASSE\"",
                                   "\"ß\"", "\"b~*\"", "\"p*\"",  "\"x~y\"", "5"};
  std::vector<std::string> crits = {"5",     "\">3\"",   "\"<=3\"",  "\"<0\"",   "\">=0.3\"", "\"=0.3\"", "0.3",
                                    "TRUE()", "\"FALSE\"", "\"apple\"", "\"=APPLE\"", "\"a*\"", "\"<>apple\"",
                                    "\"\"",   "\"<>\"",    "\">p\"",   "\"=5\"",    "\"ß\"",  "\"<-1\"",  "-0.5",
                                    "\"<>3\"", "\"<>0.3\"", "\"<>TRUE\"", "\"<>5\"", "\"<>ß\""};
  // Each shape with its "@" standing for a key or a criterion.
  const char* searches[] = {
      "=MATCH(@,A1:A300,0)", "=MATCH(@,A1:A300,1)", "=MATCH(@,A1:A300,-1)", "=VLOOKUP(@,A1:B300,2,FALSE)",
      "=VLOOKUP(@,A:B,2)", "=XLOOKUP(@,A1:A300,B1:B300,\"none\")", "=XLOOKUP(@,A1:A300,B1:B300,\"none\",0,-1)",
      "=XLOOKUP(@,A1:A300,B1:B300,\"none\",2,1)", "=XLOOKUP(@,A1:A300,B1:B300,\"none\",1)",
      "=XLOOKUP(@,A:A,B:B,\"none\",-1)", "=XLOOKUP(@,A1:A300,B1:B300,\"none\",1,-1)",
      "=XLOOKUP(@,A:A,B:B,\"none\",-1,-2)"};
  const char* conditions[] = {"=COUNTIF(A:A,@)", "=SUMIF(A1:A300,@,B1:B300)", "=AVERAGEIF(A:A,@,B:B)",
                              "=SUMIFS(B:B,A:A,@,B:B,\">2\")", "=COUNTIFS(A1:A300,@,B1:B300,\"<5\")",
                              "=AVERAGEIFS(B1:B300,B1:B300,\">=1\",A1:A300,@)"};
  std::vector<std::string> formulas;
  auto add = [&](std::span<const char* const> shapes, const std::vector<std::string>& args) {
    for (std::string_view shape : shapes) {
      auto at = shape.find('@');
      for (const std::string& a : args) {
        formulas.push_back(std::string(shape.substr(0, at)) + a + std::string(shape.substr(at + 1)));
      }
    }
  };
  add(searches, keys);
  add(conditions, crits);
  for (unsigned seed : {1u, 2u, 3u}) {
    TestBook walked, indexed;
    indexed.indexes = true;
    fillMixed(walked, seed);
    fillMixed(indexed, seed);
    for (const std::string& f : formulas) {
      EXPECT_EQ(Show(indexed.Eval(f, "Z1")), Show(walked.Eval(f, "Z1"))) << f << " seed " << seed;
    }
  }
}

// The indexed searches read only what they need: a thousand lookups over one line walk it once.
TEST(RangeIndex, OneWalkServesEverySearch) {
  TestBook b;
  b.indexes = true;
  for (int row = 1; row <= 2000; ++row) {
    b.Set("A" + std::to_string(row), row % 500);
    b.Set("B" + std::to_string(row), row);
  }
  b.Set("C1", "=SUM(D1:D1000)");
  std::string sum;
  for (int i = 1; i <= 1000; ++i) {
    b.Set("D" + std::to_string(i), "=VLOOKUP(" + std::to_string(i % 600) + ",A:B,2,FALSE)+COUNTIF(A:A," +
                                       std::to_string(i % 7) + ")");
  }
  b.Count = {};
  Value v = b.Eval("=C1", "Z1");
  // 100 of the keys are missing and give #N/A.
  EXPECT_EQ(Show(v), "#N/A");
  EXPECT_LE(b.Count.cells, 2 * 2000 + 1000 + 100);
  b.Set("C1", "=SUMIF(D1:D1000,\"<>#N/A\")");
  b.Count = {};
  EXPECT_EQ(b.Eval("=COUNT(D1:D1000)", "Z1").Num, 900);
  EXPECT_LE(b.Count.cells, 2 * 2000 + 1000 + 100);
}

TEST(RangeIndex, MemoryStaysWithinTheBound) {
  TestBook b;
  for (int row = 1; row <= 1000; ++row) {
    for (int col = 0; col < 8; ++col) b.SetAt("", Addr{col, row - 1}, Value{value::KindNumber, double(row), {}});
  }
  b.indexes = true;
  b.indexBudget = 100000;
  RangeIndexes& ix = *b.Indexes("");
  Reader& r = b.reader();
  for (int col = 0; col < 8; ++col) {
    auto line = IndexOf(r, "", Rect{Addr{col, 0}, Addr{col, 999}}, false);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->size(), 1000u);
    line->ranked(value::KindNumber);
    EXPECT_LE(ix.Bytes(), 100000u);
  }
  EXPECT_GE(ix.Count(), 1u);
  EXPECT_LT(ix.Count(), 8u);
  // A changed cell is read again beside the index; past the limit the index goes.
  auto line = IndexOf(r, "", Rect{Addr{7, 0}, Addr{7, 999}}, false);
  ix.Changed(Addr{7, 10});
  EXPECT_EQ(std::vector<std::uint32_t>(line->changed().begin(), line->changed().end()), std::vector<std::uint32_t>{10});
  for (std::int64_t row = 0; row <= static_cast<std::int64_t>(MaxChanged); ++row) ix.Changed(Addr{7, row});
  EXPECT_NE(IndexOf(r, "", Rect{Addr{7, 0}, Addr{7, 999}}, false), line);
  ix.Clear();
  EXPECT_EQ(ix.Bytes(), 0u);
}

}  // namespace
}  // namespace qel::functions
