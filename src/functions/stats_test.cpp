// The statistics family over a small test book, and the order statistics over a book that sorts for itself.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "functions/registry.h"
#include "functions/sorter.h"
#include "functions/tablecase_internal.h"
#include "functions/testbook.h"

namespace qel::functions {
namespace {

using tablecase::Case;
using tablecase::check;
using tablecase::Show;
using testing::TestBook;

// A1:A3 1,3,2 · B1:B4 1..4 · C1:C5 1,2,2,3,3 · D1:D4 3,3,2,2 · E1:E3 "a","b",TRUE · F1:F3 5, 1/0, 3 ·
// G1:G8 1..8 · H1:H3 5,1,3 · I1:I4 5,3,3,1 · J1:J3 "12",TRUE,4
void fill(TestBook& b) {
  auto col = [&](const char* c, std::vector<double> xs) {
    for (std::size_t i = 0; i < xs.size(); ++i) b.Set(std::string(c) + std::to_string(i + 1), xs[i]);
  };
  col("A", {1, 3, 2});
  col("B", {1, 2, 3, 4});
  col("C", {1, 2, 2, 3, 3});
  col("D", {3, 3, 2, 2});
  b.Set("E1", "a");
  b.Set("E2", "b");
  b.SetValue("E3", boolean(true));
  b.Set("F1", 5);
  b.Set("F2", "=1/0");
  b.Set("F3", 3);
  col("G", {1, 2, 3, 4, 5, 6, 7, 8});
  col("H", {5, 1, 3});
  col("I", {5, 3, 3, 1});
  b.Set("J1", "12");
  b.SetValue("J2", boolean(true));
  b.Set("J3", 4);
}

void run(const std::vector<Case>& cases) {
  TestBook b;
  fill(b);
  check(b, cases);
}

TEST(Stats, Median) {
  run({
      {"=MEDIAN(A1:A3)", "2"},
      {"=MEDIAN(B1:B4)", "2.5"},
      {"=MEDIAN(A1:A3,10)", "2.5"},
      {"=MEDIAN(E1:E3)", "#NUM!"},
      {"=MEDIAN(F1:F3)", "#DIV/0!"},
      // Texts and booleans count when written in the formula, not when found in cells.
      {"=MEDIAN(J1:J3)", "4"},
      {"=MEDIAN(1,\"2\",TRUE)", "1"},
      {"=MEDIAN(1,\"x\")", "#VALUE!"},
      {"=MEDIAN({1,2,3,10})", "2.5"},
      {"=MEDIAN(Z1:Z9)", "#NUM!"},
      {"=MEDIAN(Nope!A1:A3)", "#REF!"},
  });
}

// Middle values of numbers near the largest double: the sum or the step on the way would pass it.
TEST(Stats, NearTheLargestNumber) {
  run({
      {"=MEDIAN(1.7E308,1.7E308)", "1.7E+308"},
      {"=MEDIAN(-1.7E308,1.7E308)", "0"},
      {"=PERCENTILE({-1.7E308,1.7E308},0.5)", "0"},
      {"=PERCENTILE({-1.7E308,1.7E308},0.75)", "8.5E+307"},
      {"=QUARTILE({-1.7E308,1.7E308},2)", "0"},
      {"=PERCENTILE.EXC({-1.7E308,0,1.7E308},0.5)", "0"},
  });
}

TEST(Stats, Mode) {
  run({
      {"=MODE(C1:C5)", "2"},
      {"=MODE(D1:D4)", "3"},  // 3 and 2 are as frequent; 3 comes first
      {"=MODE.SNGL(D1:D4)", "3"},
      {"=MODE(D1:D4,2)", "2"},
      {"=MODE(3,3,2,2)", "3"},
      {"=MODE(A1:A3)", "#N/A"},
      {"=MODE(E1:E3)", "#N/A"},
      {"=MODE(F1:F3,5)", "#DIV/0!"},
  });
}

TEST(Stats, Percentile) {
  run({
      {"=PERCENTILE(B1:B4,0.25)", "1.75"},
      {"=PERCENTILE.INC(B1:B4,1)", "4"},
      {"=PERCENTILE(B1:B4,0)", "1"},
      {"=PERCENTILE(B1:B4,1.1)", "#NUM!"},
      {"=PERCENTILE(B1:B4,-0.1)", "#NUM!"},
      {"=PERCENTILE(5,0.5)", "5"},
      {"=PERCENTILE(E1:E3,0.5)", "#NUM!"},
      {"=PERCENTILE(B1:B4,\"x\")", "#VALUE!"},
      {"=PERCENTILE(B1:B4,NA())", "#N/A"},
      {"=PERCENTILE(F1:F3,NA())", "#DIV/0!"},  // the data is read first
      {"=PERCENTILE.EXC(B1:B4,0.25)", "1.25"},
      {"=PERCENTILE.EXC(B1:B4,0.1)", "#NUM!"},  // below the first number
      {"=PERCENTILE.EXC(B1:B4,0.8)", "4"},
      {"=PERCENTILE.EXC(B1:B4,0.81)", "#NUM!"},  // past the last number
      {"=PERCENTILE.EXC(B1:B4,0)", "#NUM!"},
      {"=PERCENTILE.EXC(B1:B4,1)", "#NUM!"},
  });
}

TEST(Stats, Quartile) {
  run({
      {"=QUARTILE(G1:G8,2.7)", "4.5"},  // truncated to the median
      {"=QUARTILE(G1:G8,1)", "2.75"},
      {"=QUARTILE.INC(G1:G8,0)", "1"},
      {"=QUARTILE(G1:G8,4)", "8"},
      {"=QUARTILE(G1:G8,-0.5)", "1"},
      {"=QUARTILE(G1:G8,5)", "#NUM!"},
      {"=QUARTILE(G1:G8,-1)", "#NUM!"},
      {"=QUARTILE.EXC(G1:G8,1)", "2.25"},
      {"=QUARTILE.EXC(G1:G8,3)", "6.75"},
      {"=QUARTILE.EXC(G1:G8,0)", "#NUM!"},
      {"=QUARTILE.EXC(G1:G8,4)", "#NUM!"},
      {"=QUARTILE.EXC(1,1)", "#NUM!"},  // one number leaves no room between
  });
}

TEST(Stats, LargeSmall) {
  run({
      {"=LARGE(H1:H3,1)", "5"},
      {"=LARGE(H1:H3,1.2)", "3"},
      {"=LARGE(H1:H3,4)", "#NUM!"},
      {"=LARGE(H1:H3,0)", "#NUM!"},
      {"=LARGE(H1:H3,1E300)", "#NUM!"},
      {"=SMALL(H1:H3,1)", "1"},
      {"=SMALL(H1:H3,3)", "5"},
      {"=SMALL(H1:H3,0.5)", "1"},
      {"=LARGE({1,5,3},2)", "3"},
      {"=LARGE(E1:E3,1)", "#NUM!"},
      {"=SMALL(F1:F3,1)", "#DIV/0!"},
      {"=SMALL(H1:H3,\"two\")", "#VALUE!"},
  });
}

TEST(Stats, Rank) {
  run({
      {"=RANK(3,I1:I4)", "2"},
      {"=RANK(3,I1:I4,TRUE)", "2"},
      {"=RANK(1,I1:I4)", "4"},
      {"=RANK(5,I1:I4,1)", "4"},
      {"=RANK.EQ(5,I1:I4)", "1"},
      {"=RANK(4,I1:I4)", "#N/A"},
      {"=RANK(4,J1:J3)", "1"},  // the text "12" in a cell is no number
      {"=RANK(3,F1:F3)", "#DIV/0!"},
      {"=RANK(\"x\",I1:I4)", "#VALUE!"},
      {"=RANK(3,I1:I4,\"x\")", "#VALUE!"},
      {"=RANK(2,{1,2,3})", "2"},
      {"=RANK(\"3\",I1:I4)", "2"},
  });
}

TEST(Stats, Spread) {
  run({
      {"=STDEV(5)", "#DIV/0!"},
      {"=STDEVP(5)", "0"},
      {"=VARP(E1:E3)", "#DIV/0!"},
      {"=VAR(B1:B4)", "1.66666666666667"},
      {"=VAR({1,2,3,4})", "1.66666666666667"},
      {"=VARP(B1:B4)", "1.25"},
      {"=STDEV(B1:B4)", "1.29099444873581"},
      {"=STDEVP(B1:B4)", "1.11803398874989"},
      {"=VAR(1,TRUE)", "0"},
      {"=STDEV(1,\"x\")", "#VALUE!"},
      {"=STDEV(F1:F3)", "#DIV/0!"},
      {"=VAR(J1:J3,6)", "2"},
      {"=VAR(1E308,-1E308)", "#NUM!"},
  });
}

TEST(Stats, ElementWise) {
  TestBook b;
  fill(b);
  EXPECT_EQ(Show(b.Eval("=ARRAYFORMULA(LARGE(H1:H3,{1,2,3}))")), "5");
  ArrayRef a = b.Spilled();
  ASSERT_TRUE(a);
  ASSERT_EQ(a->size(), 3);
  EXPECT_EQ(a->At(0, 1).Num, 3);
  EXPECT_EQ(a->At(0, 2).Num, 1);
}

// An array of ranks or percentiles: one sort for all of them, each entry its own result, and data made anew for
// each call of a LAMBDA never taken from another call.
TEST(Stats, ArrayOfRanks) {
  TestBook b;
  fill(b);
  tablecase::checkSpills(b, {
                                {"=ARRAYFORMULA(LARGE(H1:H3,{1;4;2}))", "5", "5;#NUM!;3"},
                                {"=ARRAYFORMULA(SMALL(G1:G8,{8,1.5,\"x\"}))", "8", "8,2,#VALUE!"},
                                {"=ARRAYFORMULA(PERCENTILE(B1:B4,{0,0.25,1,2}))", "1", "1,1.75,4,#NUM!"},
                                {"=ARRAYFORMULA(QUARTILE(G1:G8,{0,2.7,4}))", "1", "1,4.5,8"},
                                {"=ARRAYFORMULA(PERCENTILE.EXC(B1:B4,{0.1,0.25}))", "#NUM!", "#NUM!,1.25"},
                                {"=ARRAYFORMULA(SMALL(F1:F3,{1,2}))", "#DIV/0!"},  // the data's error, once
                                {"=SUM(LARGE(G1:G8,SEQUENCE(3)))", "21"},
                                {"=MAP({1,2},LAMBDA(x,SUM(LARGE(x*H1:H3,{1,2}))))", "8", "8,16"},
                                {"=MAP({1,2},LAMBDA(x,SUM(SMALL(x*H1:H3,{1,2}))))", "4", "4,8"},
                                {"=ARRAYFORMULA(LARGE({4,6,5}+{0;10},{1;3}))", "16", "16;14"},
                            });
  // The data is read once for all the ranks.
  TestBook big;
  for (int i = 1; i <= 100; ++i) big.Set("A" + std::to_string(i * 1000), i);
  big.Count = {};
  EXPECT_EQ(Show(big.Eval("=SUM(LARGE(A:A,SEQUENCE(50)))+SUM(PERCENTILE(A:A,SEQUENCE(11,1,0,0.1)))")), "4330.5");
  EXPECT_EQ(big.Count.cells, 200);
}

// A LAMBDA applied to each rank calls LARGE once a rank: the range is sorted once for the pass, not once a call.
TEST(Stats, RanksOfALambdaShareOneSort) {
  TestBook b;
  for (int i = 1; i <= 100; ++i) b.Set("A" + std::to_string(i * 1000), i);
  struct Case {
    const char* formula;
    const char* want;
  };
  for (const Case& c : {Case{"=SUM(BYROW(SEQUENCE(50),LAMBDA(k,LARGE(A:A,k))))", "3775"},
                        Case{"=SUM(MAP(SEQUENCE(50),LAMBDA(k,SMALL(A:A,k))))", "1275"},
                        Case{"=SUM(MAP(SEQUENCE(5),LAMBDA(k,LARGE(A:A,k)+SMALL(A1:A100000,k))))", "505"}}) {
    b.Count = {};
    EXPECT_EQ(Show(b.Eval(c.formula)), c.want) << c.formula;
    EXPECT_LE(b.Count.cells, 200) << c.formula;
  }
  // A new pass sorts again, and sees the data as it now is.
  b.Set("A500", 1000);
  EXPECT_EQ(Show(b.Eval("=SUM(BYROW(SEQUENCE(2),LAMBDA(k,LARGE(A:A,k))))")), "1100");
}

TEST(Stats, WholeColumnCostsStoredCells) {
  TestBook b;
  for (int i = 1; i <= 100; ++i) b.Set("A" + std::to_string(i * 1000), i);
  b.Count = {};
  EXPECT_EQ(Show(b.Eval("=MEDIAN(A:A)+PERCENTILE(A:A,0)")), "51.5");
  EXPECT_EQ(b.Count.cells, 100);  // one sort of the column serves both
  EXPECT_EQ(b.Count.cell, 0);
}

// --- A book that sorts for itself ---------------------------------------------------------------------------

// Hands out the given numbers; it may claim more than it gives (a source that ends early).
class FakeSorted final : public Sorted {
 public:
  FakeSorted(std::vector<double> xs, std::int64_t len, int* closes) : xs_(std::move(xs)), len_(len), closes_(closes) {}
  Status Close() override {
    ++*closes_;
    return Ok();
  }
  Status Err() override {
    if (static_cast<std::int64_t>(xs_.size()) < len_) return Fail("source ended early");
    return Ok();
  }
  std::int64_t Len() override { return len_; }
  std::optional<PosNum> Next() override {
    if (i_ >= xs_.size()) return std::nullopt;
    auto p = PosNum{xs_[i_], static_cast<std::int64_t>(i_)};
    ++i_;
    return p;
  }

 private:
  std::vector<double> xs_;
  std::int64_t len_;
  int* closes_;
  std::size_t i_ = 0;
};

class SortingBook final : public Book, public Sorter {
 public:
  std::vector<double> xs = {1, 2, 2, 3, 100};
  std::int64_t len = 5;
  std::optional<Value> fail;
  int asked = 0;
  int closes = 0;
  bool unwind = false;  // single-cell reads abandon the evaluation, as a host does at its depth limit

  std::pair<std::unique_ptr<Sorted>, std::optional<Value>> SortedNums(std::string_view, const Rect&) override {
    ++asked;
    if (fail) return {nullptr, fail};
    return {std::make_unique<FakeSorted>(xs, len, &closes), std::nullopt};
  }

  // Everything else comes from an ordinary test book.
  std::pair<RemoteAnswer, Value> Ask(const RemoteCall& c) override { return b.Ask(c); }
  Used Bounds(std::string_view s, const Rect& r) override { return b.Bounds(s, r); }
  Value Cell(std::string_view s, Addr a) override {
    if (unwind) throw DepthUnwind{};
    return b.Cell(s, a);
  }
  std::optional<Value> Fold(std::string_view s, const Rect& r, Agg& agg) override { return b.Fold(s, r, agg); }
  bool Paged(std::string_view) override { return false; }
  bool RangeAgg(std::string_view s, const Rect& r, Agg& agg, std::optional<Value>& err) override {
    return b.RangeAgg(s, r, agg, err);
  }
  std::int64_t Scan(std::string_view s, const Rect& r, Addr start, std::span<Addr> addrs,
                    std::span<Value> vals) override {
    return b.Scan(s, r, start, addrs, vals);
  }
  std::pair<Value, ArrayRef> Stream(const StreamCall& c) override { return b.Stream(c); }

  Value eval(std::string_view text, bool streaming) {
    auto tree = formula::Parse(text, FuncLookup());
    if (!tree) return Value{value::KindError, 0, "#PARSE!"};
    std::int64_t depth = 0;
    Reader r(*this, depth, streaming);
    return evalTop(*tree, r, Addr{}, true);
  }

  TestBook b;
};

TEST(Stats, SorterFeedsOrderStatistics) {
  struct SCase {
    const char* formula;
    const char* want;
  };
  for (const SCase& c : std::vector<SCase>{
           {"=MEDIAN(Big!A:A)", "2"},
           {"=MODE(Big!A:A)", "2"},
           {"=LARGE(Big!A:A,1)", "100"},
           {"=SMALL(Big!A1:A5,2)", "2"},
           {"=PERCENTILE(Big!A:A,0.5)", "2"},
           {"=QUARTILE(Big!A:A,4)", "100"},
       }) {
    SortingBook s;
    EXPECT_EQ(Show(s.eval(c.formula, true)), c.want) << c.formula;
    EXPECT_EQ(s.asked, 1) << c.formula;
    EXPECT_EQ(s.closes, 1) << c.formula;
  }
}

TEST(Stats, SorterOnlyForOneRangeOnAStreamingReader) {
  SortingBook s;
  s.b.Set("Big!A1", 7);
  EXPECT_EQ(Show(s.eval("=MEDIAN(Big!A:A)", false)), "7");   // not streaming: read from the cells
  EXPECT_EQ(Show(s.eval("=MEDIAN(Big!A:A,1)", true)), "4");  // two data arguments
  EXPECT_EQ(Show(s.eval("=MEDIAN(A1:A3)", true)), "#NUM!");  // no sheet name
  EXPECT_EQ(s.asked, 0);
}

TEST(Stats, SorterFailures) {
  {
    SortingBook s;
    s.len = 12;  // claims 12, gives 5
    EXPECT_EQ(Show(s.eval("=MEDIAN(Big!A:A)", true)), "#REF!");
    EXPECT_EQ(s.closes, 1);
  }
  {
    SortingBook s;
    s.len = 6;
    EXPECT_EQ(Show(s.eval("=MODE(Big!A:A)", true)), "#REF!");
    EXPECT_EQ(s.closes, 1);
  }
  {
    SortingBook s;
    s.len = 6;
    EXPECT_EQ(Show(s.eval("=SMALL(Big!A:A,2)", true)), "2");  // the wanted place is reached
    EXPECT_EQ(Show(s.eval("=LARGE(Big!A:A,1)", true)), "#REF!");
    EXPECT_EQ(s.closes, 2);
  }
  {
    SortingBook s;
    s.fail = value::ErrNA;
    EXPECT_EQ(Show(s.eval("=MEDIAN(Big!A:A)", true)), "#N/A");
    EXPECT_EQ(s.closes, 0);
  }
  {
    SortingBook s;
    s.unwind = true;
    EXPECT_THROW(s.eval("=LARGE(Big!A:A,B1)", true), DepthUnwind);
    EXPECT_EQ(s.closes, 1);
  }
  {
    SortingBook s;  // the parameter is read after the numbers, and the iterator still closes
    EXPECT_EQ(Show(s.eval("=LARGE(Big!A:A,NA())", true)), "#N/A");
    EXPECT_EQ(s.closes, 1);
  }
}

}  // namespace
}  // namespace qel::functions
