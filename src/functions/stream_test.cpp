// Streamed evaluation: which calls are handed over, agreement with ordinary evaluation for every streamable
// function, the cell budget, windowed reads of sparse columns, the call key and concurrent evaluation.

#include "functions/stream.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "functions/registry.h"
#include "functions/testhosts.h"

namespace qel::functions {
namespace {

using testing::LinkedBook;
using testing::PagedBook;
using testing::TestBook;

// The same data as an ordinary sheet of one book and as a paged source: A1:A6 1,3,2,3,"",5 · B1:B6 x,y,x,x,y,x ·
// C1:C6 0.5,2,TRUE,4,"t",1 · E1:G2 a header row and a value row · A8 the empty text.
void fill(const std::function<void(const char*, Value)>& set) {
  // Index 4 is only a placeholder: the loop skips it, so A5 is never stored, whereas A8 is stored
  // as the empty text. The criteria "" and "<>3" and COUNTBLANK thus meet both kinds of blank.
  const double a[] = {1, 3, 2, 3, 0, 5};
  const char* b[] = {"x", "y", "x", "x", "y", "x"};
  for (int i = 0; i < 6; ++i) {
    std::string row = std::to_string(i + 1);
    if (i != 4) set(("A" + row).c_str(), num(a[i]));
    set(("B" + row).c_str(), str(b[i]));
  }
  set("C1", num(0.5));
  set("C2", num(2));
  set("C3", boolean(true));
  set("C4", num(4));
  set("C5", str("t"));
  set("C6", num(1));
  set("E1", str("h1"));
  set("F1", str("h2"));
  set("G1", str("h3"));
  set("E2", num(10));
  set("F2", num(20));
  set("G2", num(30));
  set("A8", str(""));
}

// The formulas run on two books: plain computes them directly, linked must hand them over. Members
// are built in declaration order, so base and paged must stay above linked, which is constructed
// from them.
struct Hosts {
  TestBook plain;  // Data is an ordinary sheet here
  TestBook base;   // the linked workbook's own sheets
  PagedBook paged;
  LinkedBook linked{base, paged};
  Hosts() {
    paged.AddSource("Data", 1000, 26);
    fill([&](const char* ref, Value v) {
      plain.SetValue(std::string("Data!") + ref, v);
      paged.Set("data", *formula::ParseAddr(ref), v);
    });
    // Formulas also refer to cells of their own sheet, so both books need the same ones: with A1
    // at 3, the A1/10 of the PERCENTILE case is 0.3 in each.
    for (TestBook* b : {&plain, &base}) {
      b->Set("A1", 3);
      b->Set("A2", 7);
    }
  }
  // The linked result after the engine answered, checking that the call was handed over first.
  Value streamed(const std::string& f) {
    // Evaluating twice is the point: the first pass only queues the call and shows the waiting
    // text, Answer computes what is queued, and the second pass picks up the result. Exactly one
    // call must be queued, so a formula that hands over two does not fit this helper.
    Value first = linked.Eval(f);
    EXPECT_EQ(first.String(), "Loading…") << f;
    EXPECT_EQ(linked.Answer(10'000'000), 1u) << f;
    return linked.Eval(f);
  }
};

// Expected values are not written down; they come from the plain book. By hand, SUMIF over column
// B for "x" adds A1, A3, A4 and A6: 1 + 2 + 3 + 5 = 11, and the form with the single cell A1 as
// sum range must agree with plain as well.
TEST(Stream, AgreesWithOrdinaryEvaluation) {
  Hosts h;
  const std::vector<std::string> cases{
      "=SUM(Data!A:A)",
      "=AVERAGE(Data!A:A)",
      "=COUNT(Data!A:C)",
      "=COUNTA(Data!A:C)",
      "=MIN(Data!A:A)",
      "=MAX(Data!A1:A6)",
      "=PRODUCT(Data!A1:A6)",
      "=COUNTIF(Data!A:A,\">2\")",
      "=COUNTIF(Data!A:A,\"\")",
      "=COUNTIF(Data!A:A,\"<>3\")",
      "=COUNTIFS(Data!A:A,\">1\",Data!B:B,\"x\")",
      "=SUMIF(Data!A:A,\">2\")",
      "=SUMIF(Data!B:B,\"x\",Data!A:A)",
      "=SUMIF(Data!B:B,\"x\",Data!A1)",
      "=SUMIFS(Data!A:A,Data!B:B,\"x\",Data!A:A,\">1\")",
      "=SUMIFS(Data!A:A,Data!B1:B3,\"x\")",
      "=AVERAGEIF(Data!A:A,\">1\")",
      "=AVERAGEIF(Data!B:B,\"y\",Data!A:A)",
      "=AVERAGEIF(Data!B:B,\"z\",Data!A:A)",
      "=AVERAGEIFS(Data!A:A,Data!B:B,\"x\")",
      "=COUNTBLANK(Data!A1:A10)",
      "=COUNTBLANK(Data!A:B)",
      "=SUMPRODUCT(Data!A1:A6,Data!C1:C6)",
      "=SUMPRODUCT(Data!A:A)",
      "=SUMPRODUCT(Data!A1:A6,Data!C1:C5)",
      "=RANK(3,Data!A:A)",
      "=RANK.EQ(2,Data!A1:A6,1)",
      "=MATCH(3,Data!A:A,0)",
      "=MATCH(4,Data!A1:A4)",
      "=XLOOKUP(3,Data!A:A,Data!B:B)",
      "=XLOOKUP(9,Data!A:A,Data!B:B,\"none\")",
      "=XLOOKUP(3,Data!A:A,Data!B:B,,0,-1)",
      "=VLOOKUP(2,Data!A1:B6,2,FALSE)",
      "=HLOOKUP(\"h2\",Data!E1:G2,2,FALSE)",
      "=INDEX(Data!A1:B6,4,2)",
      "=ROWS(Data!A:A)",
      "=COLUMNS(Data!A:C)",
      "=MEDIAN(Data!A:A)",
      "=LARGE(Data!A:A,2)",
      "=PERCENTILE(Data!A:A,A1/10)",
      "=STDEV(Data!A1:A6)",
      "=SUM(Data!A:A,A2)",
  };
  for (const std::string& f : cases) {
    Value want = h.plain.Eval(f);
    Value got = h.streamed(f);
    // The kind is compared too, since a number and a text can have the same String.
    EXPECT_EQ(got.Kind, want.Kind) << f;
    EXPECT_EQ(got.String(), want.String()) << f;
  }
  // An array answer spills.
  Value first = h.streamed("=INDEX(Data!A1:B6,0,2)");
  // Row 0 asks for the whole second column, B1:B6. The cell itself shows its first value, and the
  // spilled array has six rows, with B2 at row index 1. The ASSERT guards the dereferences after
  // it.
  EXPECT_EQ(first.Str, "x");
  ASSERT_TRUE(h.linked.Spilled());
  EXPECT_EQ(h.linked.Spilled()->Rows, 6);
  EXPECT_EQ(h.linked.Spilled()->At(1, 0).Str, "y");
}

TEST(Stream, WhatIsHandedOver) {
  Hosts h;
  struct Case {
    const char* formula;
    std::size_t handed;
  };
  // handed is the number of calls waiting after one evaluation, not the number of calls in the
  // formula: the same SUM twice leaves one, while sums over two different columns leave two.
  const std::vector<Case> cases{
      {"=SUM(Data!A:A)", 1},
      {"=SUM(A1:A2)", 0},
      {"=SUM(Data!A1:A3*2)", 0},            // the paged range sits inside an expression
      {"=SUM(Data!A:A,Sheet1!A1:A2)", 0},   // a range off the paged sheets keeps the call here
      {"=WEK.TEST(Data!A1:A3,\"q\")", 0},   // judgement calls are never handed over
      {"=LET(x,1,x)+SUM(Data!A1:A2)", 1},   // LET itself never is; the SUM inside is
      {"=SUM(Data!A:A)+SUM(Data!A:A)", 1},  // one question per key
      {"=SUM(Data!A:A)+SUM(Data!B:B)", 2},
  };
  for (const Case& c : cases) {
    // Calls pile up in pending, so it is emptied to count this formula's alone.
    h.linked.pending.clear();
    h.linked.Eval(c.formula);
    EXPECT_EQ(h.linked.pending.size(), c.handed) << c.formula;
  }
  h.linked.pending.clear();
  // The argument off the paged sheet is evaluated before the call is handed over: A1*2 arrives as
  // the value 6, not as an expression.
  h.linked.Eval("=SUM(Data!A:A,A1*2)");
  ASSERT_EQ(h.linked.pending.size(), 1u);
  // This refers into pending and must not be used after the clear below.
  const StreamCall& c = h.linked.pending[0];
  EXPECT_EQ(c.Fn, "SUM");
  EXPECT_FALSE(c.Dec);
  ASSERT_EQ(c.Args.size(), 2u);
  EXPECT_EQ(c.Args[0].Sheet, "Data");
  EXPECT_EQ(c.Args[1].V.Num, 6);
  // The alias is handed over by its canonical name.
  h.linked.pending.clear();
  h.linked.Eval("=AVG(Data!A:A)");
  ASSERT_EQ(h.linked.pending.size(), 1u);
  EXPECT_EQ(h.linked.pending[0].Fn, "AVERAGE");
}

TEST(Stream, DecimalCalls) {
  PagedBook p;
  p.AddSource("tenths", 100, 1);
  // Adding ten doubles of 0.1 one by one gives 0.9999999999999999, so the exact comparisons with
  // 1.0 fail for a naive sum.
  for (int i = 0; i < 10; ++i) p.Set("tenths", Addr{0, i}, num(0.1));
  // Addresses are column first, then row, both from 0, and the end is inclusive. The range runs
  // far past the source's 100 rows, and its sheet name differs in case from the source's; neither
  // may change the result.
  std::vector<StreamArg> args{StreamArg{"Tenths", Rect{Addr{0, 0}, Addr{0, 1048575}}, {}}};
  EXPECT_EQ(EvalStream("SUM", true, args, p, 100).value.Num, 1.0);
  EXPECT_EQ(EvalStream("SUM", false, args, p, 100).value.Num, 1.0);  // a float sum rounded once
  // An argument with no sheet name is a plain value, here the criterion. With no third argument
  // the tested range is also the one summed.
  std::vector<StreamArg> sumif{args[0], StreamArg{{}, {}, str(">0")}};
  EXPECT_EQ(EvalStream("SUMIF", true, sumif, p, 100).value.Num, 1.0);
  EXPECT_EQ(EvalStream("AVERAGEIF", true, sumif, p, 100).value.Num, 0.1);
  EXPECT_EQ(EvalStream("AVERAGEIF", false, sumif, p, 100).value.Num, 0.1);
  std::vector<StreamArg> avgifs{args[0], args[0], StreamArg{{}, {}, str(">0")}};
  EXPECT_EQ(EvalStream("AVERAGEIFS", true, avgifs, p, 100).value.Num, 0.1);
  std::vector<StreamArg> prod{args[0], args[0]};
  // As doubles, 0.1 × 0.1 is already 0.010000000000000002; the decimal path must give ten times
  // 0.01, exactly 0.1.
  EXPECT_EQ(EvalStream("SUMPRODUCT", true, prod, p, 100).value.Num, 0.1);
  EXPECT_EQ(EvalStream("NOSUCH", false, args, p, 100).value.String(), "#NAME?");
  // An unknown function is an ordinary error value, not a refusal, so the message stays empty.
  EXPECT_TRUE(EvalStream("NOSUCH", false, args, p, 100).message.empty());
}

TEST(Stream, Budget) {
  PagedBook p;
  p.AddSource("Big", 20'000'000, 2);
  p.Set("big", Addr{0, 0}, num(1));
  // The last stored row has index 11,999,999, so the range counts as 12,000,000 cells: neither the
  // two cells stored nor the 20,971,501 rows the reference spans.
  p.Set("big", Addr{0, 11'999'999}, num(3));
  std::vector<StreamArg> col{StreamArg{"Big", Rect{Addr{0, 0}, Addr{0, 1048575 * 20}}, {}}};
  StreamResult r = EvalStream("STDEV", false, col, p, 10'000'000);
  EXPECT_EQ(r.value.String(), "#VALUE!");
  EXPECT_EQ(r.message,
            "Raise max-cells to 12,000,000 for STDEV over Big. It is 10,000,000, and STDEV holds what it reads; "
            "SUMIFS, MEDIAN, XLOOKUP and the like stream a source of any size.");
  // The budget is inclusive: exactly 12,000,000 is enough.
  EXPECT_TRUE(EvalStream("STDEV", false, col, p, 12'000'000).message.empty());
  // A budget of 10 is no obstacle to a function that streams: the median of 1 and 3 is 2. With two
  // ranges MEDIAN has no such path and is refused, while a plain number beside the range, as for
  // PERCENTILE, does not matter.
  EXPECT_TRUE(EvalStream("MEDIAN", false, col, p, 10).message.empty());
  EXPECT_EQ(EvalStream("MEDIAN", false, col, p, 10).value.Num, 2);
  std::vector<StreamArg> two{col[0], col[0]};
  EXPECT_FALSE(EvalStream("MEDIAN", false, two, p, 10).message.empty());
  std::vector<StreamArg> pct{col[0], StreamArg{{}, {}, num(0.5)}};
  EXPECT_TRUE(EvalStream("PERCENTILE", false, pct, p, 10).message.empty());
  EXPECT_TRUE(EvalStream("COUNT", false, col, p, 10).message.empty());
}

TEST(Stream, SparseColumnsAreNotRead) {
  PagedBook p;
  p.AddSource("Tall", 5'000'000, 1);
  p.Set("tall", Addr{0, 0}, num(1));
  p.Set("tall", Addr{0, 1}, num(5));
  p.Set("tall", Addr{0, 2}, num(7));
  std::vector<StreamArg> args{StreamArg{"Tall", Rect{Addr{0, 0}, Addr{0, 4'999'999}}, {}},
                              StreamArg{{}, {}, str("<>5")}};
  StreamResult r = EvalStream("COUNTIF", false, args, p, 10);
  // Rows that hold nothing also satisfy "<>5": the 4,999,997 empty ones plus the cells with 1 and
  // 7. They must be counted by arithmetic, as the check on scanned allows for no more than the
  // three stored cells.
  EXPECT_EQ(r.value.Num, 4'999'997 + 2);
  EXPECT_LE(p.scanned.load(), 3);
  std::vector<StreamArg> blank{args[0]};
  EXPECT_EQ(EvalStream("COUNTBLANK", false, blank, p, 10).value.Num, 4'999'997);
}

TEST(Stream, WalksStopAtReachedErrors) {
  PagedBook p;
  p.AddSource("S", 10, 2);
  p.Set("s", Addr{0, 0}, num(1));
  p.Set("s", Addr{1, 0}, str("x"));
  p.Set("s", Addr{0, 1}, Value{value::KindError, 0, "#DIV/0!"});
  p.Set("s", Addr{1, 1}, str("y"));
  p.Set("s", Addr{0, 2}, value::ErrNA);
  p.Set("s", Addr{1, 2}, str("x"));
  p.Set("s", Addr{1, 3}, str(""));
  auto rg = [](std::int64_t col) { return StreamArg{"S", Rect{Addr{col, 0}, Addr{col, 9}}, {}}; };
  // Only rows 1 and 3 hold "x". Row 2's #DIV/0! fails the condition and is passed over, so the
  // first error reached is row 3's #N/A. SUMPRODUCT has no condition and stops at #DIV/0!.
  std::vector<StreamArg> sumifs{rg(0), rg(1), StreamArg{{}, {}, str("x")}};
  EXPECT_EQ(EvalStream("SUMIFS", false, sumifs, p, 10).value.String(), "#N/A");  // the failing row's error skipped
  std::vector<StreamArg> sp{rg(0), rg(0)};
  EXPECT_EQ(EvalStream("SUMPRODUCT", false, sp, p, 10).value.String(), "#DIV/0!");
  std::vector<StreamArg> cb{rg(1)};
  // Of ten rows three hold visible text; the empty text in row 4 and the six rows never stored
  // make 7.
  EXPECT_EQ(EvalStream("COUNTBLANK", false, cb, p, 10).value.Num, 7);  // empty text counts as blank
}

TEST(Stream, Keys) {
  StreamCall a{"SUM", false, {StreamArg{{}, {}, num(0.5)}}};
  // The literal is split because a hex escape takes in every hex digit that follows: "\x1e"
  // directly before "0.5" would be read as a longer escape.
  EXPECT_EQ(Key(a), std::string("SUM\x1fv1\x1e"
                                "0.5\x1e"));
  StreamCall d = a;
  d.Dec = true;
  EXPECT_NE(Key(a), Key(d));
  // Evaluated element by element, the same call gives an array: another answer.
  StreamCall l = a;
  l.Lift = true;
  EXPECT_NE(Key(a), Key(l));
  // The two flags must leave different marks, or a decimal call could receive a lifted call's
  // array.
  EXPECT_NE(Key(d), Key(l));
  StreamCall r{"SUM", false, {StreamArg{"Data", Rect{Addr{0, 0}, Addr{2, 9}}, {}}}};
  // The 4 is the length of "Data"; the corners follow as column and row of the first cell, then of
  // the last.
  EXPECT_EQ(Key(r), std::string("SUM\x1fr4:Data\x1e"
                                "0:0:2:9"));
  // Texts and sheet names holding the separators cannot pass for other arguments.
  StreamCall one{"SUM",
                 false,
                 {StreamArg{{},
                            {},
                            str("a\x1fv1\x1e"
                                "2\x1e")}}};
  StreamCall two{"SUM", false, {StreamArg{{}, {}, str("a")}, StreamArg{{}, {}, num(2)}}};
  EXPECT_NE(Key(one), Key(two));
  // This single sheet name spells the end of one range and the start of the next. Without the
  // length prefix it would give the same key as the two ranges of s2; with it, one key has length
  // 12 where the other has 1.
  StreamCall s1{"SUM",
                false,
                {StreamArg{"a\x1e"
                           "0:0:0:0\x1fra",
                           Rect{},
                           {}}}};
  StreamCall s2{"SUM", false, {StreamArg{"a", Rect{}, {}}, StreamArg{"a", Rect{}, {}}}};
  EXPECT_NE(Key(s1), Key(s2));
  // Both have no text to show, so only the value's kind keeps the empty text and the empty value
  // apart.
  EXPECT_NE(Key(StreamCall{"SUM", false, {StreamArg{{}, {}, str("")}}}),
            Key(StreamCall{"SUM", false, {StreamArg{{}, {}, Value{}}}}));
}

TEST(Stream, Grouped) {
  EXPECT_EQ(grouped(1234567), "1,234,567");
  EXPECT_EQ(grouped(-1234), "-1,234");
  EXPECT_EQ(grouped(-123), "-123");
  EXPECT_EQ(grouped(0), "0");
  EXPECT_EQ(grouped(1000), "1,000");
  // The smallest value has no positive counterpart in 64 bits, so grouping cannot simply negate n.
  // The sign is no digit either: -123 gets no comma.
  EXPECT_EQ(grouped(std::numeric_limits<std::int64_t>::min()), "-9,223,372,036,854,775,808");
}

// Several job threads evaluate at once against one shared book, some in decimal, each with its own Reader.
TEST(Stream, ConcurrentCalls) {
  PagedBook p;
  // With 5,000 rows a walk needs more than one window of 2,048 rows, so threads interleave in the
  // middle of their reads.
  p.AddSource("S", 5000, 2);
  for (int i = 0; i < 5000; ++i) {
    p.Set("s", Addr{0, i}, num(0.1));
    p.Set("s", Addr{1, i}, str(i % 2 ? "odd" : "even"));
  }
  StreamArg a{"S", Rect{Addr{0, 0}, Addr{0, 4999}}, {}};
  StreamArg b{"S", Rect{Addr{1, 0}, Addr{1, 4999}}, {}};
  // Sized before the threads start: each writes its own element, so no lock is needed and nothing
  // reallocates.
  std::vector<Value> got(8);
  {
    // A jthread joins when destroyed, so the end of this scope waits for all results before they
    // are read.
    std::vector<std::jthread> ts;
    for (int t = 0; t < 8; ++t) {
      ts.emplace_back([&, t] {
        std::vector<StreamArg> args{a, b, StreamArg{{}, {}, str("odd")}};
        // SUMIF takes the tested range, the criterion and then the sum range; SUMIFS takes the sum
        // range first. Both add 0.1 over the 2,500 odd rows, exactly 250 in decimal.
        got[static_cast<std::size_t>(t)] =
            EvalStream(t % 2 ? "SUMIF" : "SUMIFS", true, t % 2 ? std::vector<StreamArg>{b, args[2], a} : args, p, 10)
                .value;
      });
    }
  }
  for (const Value& v : got) EXPECT_EQ(v.Num, 250.0);
}

}  // namespace
}  // namespace qel::functions
