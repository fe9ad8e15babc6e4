// The judgement functions against a fake answer source, and the canonical keys of their calls.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "functions/registry.h"
#include "functions/remote.h"
#include "functions/testhosts.h"

namespace qel::functions {
namespace {

using testing::FakeAnswers;
using testing::LinkedBook;
using testing::PagedBook;
using testing::TestBook;

// The book is built from base and paged, and members are initialised in the order of their
// declaration, so those two must stay above it.
struct Host {
  TestBook base;
  PagedBook paged;
  FakeAnswers answers;
  LinkedBook book{base, paged};
  Host() { book.remote = &answers; }
  // The key of the call a formula asks for.
  std::string ask(const std::string& f) {
    // Without clearing, a formula that asks nothing would pass unnoticed, with the key of an
    // earlier question returned for it.
    answers.asked.clear();
    book.Eval(f);
    return askedKey();
  }
  // The key of the one call the last evaluation asked for.
  std::string askedKey() {
    // EXPECT_FALSE records a failure but carries on, so the next line tests again before calling
    // back(), which is undefined on an empty vector.
    EXPECT_FALSE(answers.asked.empty());
    return answers.asked.empty() ? "" : Key(answers.asked.back());
  }
};

// A key reads as kind, question, state, criteria, with texts preceded by their length. In the
// first one, 4:noul is the kind, 3:abc the question, f5; the number 5 and p0:0: the two meanings,
// both empty.
TEST(Judgement, KeysOfTheExamples) {
  Host h;
  EXPECT_EQ(h.book.Eval("=WEK.TEST(5,\"abc\")").String(), "Loading…");
  EXPECT_EQ(h.askedKey(), "4:noul3:abcf5;p0:0:");
  h.book.Eval("=WEK.TEST(\"abc\",\"  abc \")");
  EXPECT_EQ(h.askedKey(), "4:noul3:abcs3:abcp0:0:");
  h.book.Eval("=WEK.PROB(TRUE,\"q\",\"yes!\",\"\")");
  EXPECT_EQ(h.askedKey(), "4:noul1:qTp4:yes!0:");
  // The labels come as "b,a" but the key lists a first. The one description belongs to b, the
  // first label given, and a stands as its own description.
  h.book.Eval("=WEK.CLASSIFY(1e6,\"q\",\"b,a\",\"bee\")");
  EXPECT_EQ(h.askedKey(), "6:choice1:qf1e+06;m21:a1:a1:b3:bee");
  h.book.Eval("=WEK.SCORE(-2.5,\"q\",\"lo,hi\")");
  EXPECT_EQ(h.askedKey(), "5:score1:qf-2.5;l22:lo2:hi");
}

// Calls are built by hand here, which allows shapes the formulas do not send, such as a map as the
// state.
TEST(Judgement, KeyShapes) {
  auto key = [](RemoteValue state, RemoteValue crit = {}) {
    return Key(RemoteCall{"noul", std::move(state), "q", std::move(crit)});
  };
  // These four fix how numbers are printed: plainly for 0.0001 and 123456, with an exponent of at
  // least two digits for 1.5e-05 and 1e21.
  EXPECT_EQ(key({0.0001}), "4:noul1:qf0.0001;n");
  EXPECT_EQ(key({123456.0}), "4:noul1:qf123456;n");
  EXPECT_EQ(key({1.5e-05}), "4:noul1:qf1.5e-05;n");
  EXPECT_EQ(key({1e21}), "4:noul1:qf1e+21;n");
  EXPECT_EQ(key({}), "4:noul1:qnn");
  using List = std::vector<RemoteValue>;
  // Two rows of two cells: r2 opens the rows and a2 each row. F is the value false and s0: the
  // empty text, so the two cannot be confused.
  EXPECT_EQ(key({List{{List{{1.0}, {std::string("x")}}}, {List{{false}, {std::string()}}}}}),
            "4:noul1:qr2a2f1;s1:xa2Fs0:n");
  // Other shapes fall back to the call's JSON, keys sorted and unsafe characters escaped.
  using Map = RemoteMap;
  EXPECT_EQ(key({Map{{"z", {1.0}}, {"<a>", {std::string("&")}}}}),
            "j{\"kind\":\"noul\",\"state\":{\"\\u003ca\\u003e\":\"\\u0026\",\"z\":1},\"instructions\":\"q\","
            "\"criteria\":null}");
  // A number JSON cannot hold: the printed call, still stable.
  std::string k = key({Map{{"n", {std::nan("")}}}});
  EXPECT_EQ(k, key({Map{{"n", {std::nan("")}}}}));
  EXPECT_NE(k.find("RemoteCall"), std::string::npos);
  // Length prefixes keep the kind and the question apart.
  EXPECT_NE(Key(RemoteCall{"ab", {}, "c", {}}), Key(RemoteCall{"a", {}, "bc", {}}));
}

// Labels are a set of choices, so their order must not lead to a second question; levels are a
// scale, so a reversed list is a different question.
TEST(Judgement, LabelOrderAndLevelOrder) {
  Host h;
  h.book.Eval("=WEK.CLASSIFY(1,\"q\",\"a,b,c\")");
  std::string k1 = h.askedKey();
  h.book.Eval("=WEK.CLASSIFY(1,\"q\",\"c,a,b\")");
  EXPECT_EQ(h.askedKey(), k1);
  h.book.Eval("=WEK.SCORE(1,\"q\",\"a,b,c\")");
  std::string s1 = h.askedKey();
  h.book.Eval("=WEK.SCORE(1,\"q\",\"c,b,a\")");
  EXPECT_NE(h.askedKey(), s1);
}

TEST(Judgement, Results) {
  Host h;
  h.base.Set("A1", "=1/0");
  h.base.Set("B1", "alpha");
  // This cell is filled but trims to nothing, while B2 is not set at all; both must drop out of
  // the labels in B1:B4.
  h.base.Set("B3", "  ");
  h.base.Set("B4", "gamma");
  h.base.Set("C1", "x");
  h.base.Set("C2", "=NA()");
  // The levels stand in every second row, D2 to D20. Only if the blanks between them are skipped
  // does D1:D25 give ten levels, the most that are allowed.
  for (int i = 1; i <= 10; ++i) h.base.Set("D" + std::to_string(i * 2), "level" + std::to_string(i));
  std::string many255, many256;
  for (int i = 0; i < 256; ++i) {
    (i < 255 ? many255 : many256) += "l" + std::to_string(i) + ",";
  }
  // The loop leaves l0 to l254 in many255 and only l255 in many256; joined, they make 256 labels,
  // one past the limit. The comma at the end of each adds an empty part, which must not count.
  many256 = many255 + many256;
  struct Case {
    std::string formula, want;
  };
  const std::vector<Case> cases{
      {"=WEK.TEST(1,\"\")", "#VALUE!"},
      {"=WEK.TEST(1,\"   \")", "#VALUE!"},
      {"=WEK.TEST(A1,\"q\")", "#DIV/0!"},
      {"=WEK.TEST(A1,NA())", "#DIV/0!"},
      {"=WEK.TEST(1,\"q\",NA())", "#N/A"},
      {"=WEK.CLASSIFY(1,\"q\",\"one\")", "#VALUE!"},
      {"=WEK.CLASSIFY(1,\"q\",\"" + many255 + "\")", "Loading…"},
      {"=WEK.CLASSIFY(1,\"q\",\"" + many256 + "\")", "#VALUE!"},
      {"=WEK.CLASSIFY(1,\"q\",B1:B4)", "Loading…"},
      {"=WEK.CLASSIFY(1,\"q\",C1:C2)", "#N/A"},
      {"=WEK.CLASSIFY(1,\"q\",Nowhere!C1:C2)", "#REF!"},
      {"=WEK.SCORE(1,\"q\",\"a,b\")", "Loading…"},
      {"=WEK.SCORE(1,\"q\",\"a,b,c,d,e,f,g,h,i,j,k\")", "#VALUE!"},
      {"=WEK.SCORE(1,\"q\",D1:D25)", "Loading…"},
      {"=WEK.SCORE(Nowhere!A1:A3,\"q\",\"a,b\")", "#REF!"},
  };
  for (const Case& c : cases) EXPECT_EQ(h.book.Eval(c.formula).String(), c.want) << c.formula;

  // Labels from a range skip blanks and spaces; four parts with one empty give three labels.
  EXPECT_EQ(h.ask("=WEK.CLASSIFY(1,\"q\",B1:B4)"), "6:choice1:qf1;m25:alpha5:alpha5:gamma5:gamma");
  h.book.Eval("=WEK.CLASSIFY(1,\"q\",\"a, b  ,,c\",\"first\")");
  EXPECT_EQ(h.askedKey(), "6:choice1:qf1;m31:a5:first1:b1:b1:c1:c");
  // The position of a stays the first, but x is replaced by z.
  h.book.Eval("=WEK.CLASSIFY(1,\"q\",\"a,b,a\",\"x,y,z\")");  // a repeated label: its last description
  EXPECT_EQ(h.askedKey(), "6:choice1:qf1;m21:a1:z1:b1:y");
}

// Each formula passes through four stages on one Host: no source, waiting, answered, failed.
TEST(Judgement, AnswersAndTheirAbsence) {
  Host h;
  for (const char* f :
       {"=WEK.TEST(1,\"q\")", "=WEK.PROB(7,\"q\")", "=WEK.CLASSIFY(1,\"q\",\"a,b\")", "=WEK.SCORE(1,\"q\",\"a,b\")"}) {
    h.book.remote = nullptr;
    EXPECT_EQ(h.book.Eval(f).String(), "#N/A") << f;
    h.book.remote = &h.answers;
    EXPECT_EQ(h.book.Eval(f).String(), "Loading…") << f;
    std::string key = h.askedKey();
    // The one answer fills the field each of the four functions reads, so the loop needs no case
    // for each.
    h.answers.answers[key] = RemoteAnswer{.Noul = 0.5, .Choice = "b", .Score = 1};
    Value v = h.book.Eval(f);
    EXPECT_NE(v.Kind, value::KindError) << f;
    // The values from before remain in the answer, so this also shows that a failure outranks
    // them.
    h.answers.answers[key].Failed = "overloaded";
    EXPECT_EQ(h.book.Eval(f).String(), "#ERROR!") << f;
  }
  // The source is asked once per key while it waits.
  Host once;
  once.book.Eval("=WEK.TEST(1,\"q\")+WEK.TEST(1,\"q\")");
  EXPECT_EQ(once.answers.asked.size(), 1u);

  // The first evaluation makes the question known, so that its key can be read back and an answer
  // stored under it; the second evaluation reads that answer. WEK.PROB(3,…) makes the same call as
  // the WEK.TEST(3,…) before it, so the key last asked for is right there too.
  auto answered = [&](const char* f, RemoteAnswer a) {
    h.book.Eval(f);
    h.answers.answers[h.askedKey()] = a;
    return h.book.Eval(f);
  };
  EXPECT_EQ(answered("=WEK.TEST(2,\"q\")", {.Noul = 0.5}).String(), "TRUE");
  EXPECT_EQ(answered("=WEK.TEST(3,\"q\")", {.Noul = 0.49}).String(), "FALSE");
  EXPECT_EQ(answered("=WEK.PROB(3,\"q\")", {.Noul = 0.49}).Num, 0.49);
  EXPECT_EQ(answered("=WEK.PROB(4,\"q\")", {.Noul = std::nan("")}).String(), "#NUM!");
  EXPECT_EQ(answered("=WEK.TEST(4,\"q\")", {.Noul = std::nan("")}).String(), "#NUM!");
  // Infinity, like NaN, must not reach a cell as a number.
  EXPECT_EQ(answered("=WEK.SCORE(4,\"q\",\"a,b\")", {.Score = INFINITY}).String(), "#NUM!");
  EXPECT_EQ(answered("=WEK.CLASSIFY(4,\"q\",\"a,b\")", {.Choice = "a"}).Str, "a");
  // A paged book has no answers.
  PagedBook p;
  EXPECT_EQ(p.Ask(RemoteCall{}).second.String(), "#N/A");
}

TEST(Judgement, RangeStates) {
  Host h;
  h.base.Set("A1", 1);
  h.base.Set("B2", "x");
  h.book.Eval("=WEK.TEST(A1:B3,\"q\")");  // small: sent whole, blanks as empty text
  EXPECT_EQ(h.askedKey(), "4:noul1:qr3a2f1;s0:a2s0:s1:xa2s0:s0:p0:0:");
  h.base.Set("C3", 2);
  // Three whole columns exceed the 4,096 cells. The last stored row is 3 and the last stored
  // column is C, so nine cells are sent, with the gaps among them as empty texts.
  h.book.Eval("=WEK.TEST(A:C,\"q\")");  // large: only up to the last stored row and column
  EXPECT_EQ(h.askedKey(), "4:noul1:qr3a3f1;s0:s0:a3s0:s1:xs0:a3s0:s0:f2;p0:0:");
  // An error inside the range takes the place of the answer, although the question itself is
  // sound.
  h.base.Set("C2", "=1/0");
  EXPECT_EQ(h.book.Eval("=WEK.TEST(A:C,\"q\")").String(), "#DIV/0!");
}

TEST(Judgement, Registry) {
  for (const char* name : {"WEK.TEST", "WEK.PROB", "WEK.CLASSIFY", "WEK.SCORE"}) {
    const FuncDef* d = Find(name);
    ASSERT_TRUE(d) << name;
    EXPECT_TRUE(d->Volatile);
    EXPECT_TRUE(d->Remote());
  }
  // The remote hook lists the call a cell makes without asking anything.
  TestBook b;
  // The tree owns the argument nodes that CallArgs is built from, so it is kept in a variable
  // until the call has been made.
  auto tree = formula::Parse("=WEK.TEST(5,\"abc\")", FuncLookup());
  const auto* c = tree->As<formula::Call>();
  auto [call, err] = Find("WEK.TEST")->Question(CallArgs(c->Args), b.reader());
  EXPECT_FALSE(err);
  // This is the key that evaluating the same formula asks for in KeysOfTheExamples; the hook and
  // the evaluation must agree on it.
  EXPECT_EQ(Key(call), "4:noul3:abcf5;p0:0:");
}

}  // namespace
}  // namespace qel::functions
