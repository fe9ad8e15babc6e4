// Step evaluation: which parts a formula reached and with what, array previews, and the stepper's tree surgery.

#include "functions/step.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "functions/decimal_mode.h"
#include "functions/registry.h"
#include "functions/testbook.h"

namespace qel::functions {
namespace {

using testing::TestBook;

Node parse(std::string_view text) {
  auto t = formula::Parse(text, FuncLookup());
  EXPECT_TRUE(t) << text;
  return t ? *t : Node{};
}

std::pair<Part, std::vector<Part>> run(TestBook& b, const Node& tree, const std::vector<Path>& paths) {
  b.NewPass();
  return EvalParts(tree, paths, b.reader(), Addr{5, 5});
}

// One formula, its paths and, per path, the value shown when reached (nullptr: never reached).
struct Case {
  const char* formula;
  std::vector<Path> paths;
  std::vector<const char*> want;
};

TEST(Step, PartsReached) {
  TestBook b;
  b.Set("A1", 1);
  b.Set("B1", 3);
  b.Set("C1", 4);
  const std::vector<Case> cases{
      // The branch not taken stays unreached, so the stepper can show the error was skipped.
      {"=IF(A1>0,B1+2,C1/0)", {{0}, {1}, {2}}, {"TRUE", "5", nullptr}},
      {"=IF(A1<0,B1+2,C1/0)", {{0}, {1}, {2}}, {"FALSE", nullptr, "#DIV/0!"}},
      {"=CHOOSE(2,1+1,2+2,3+3)", {{1}, {2}, {3}}, {nullptr, "4", nullptr}},
      {"=IFERROR(1/0,5+1)", {{0}, {1}}, {"#DIV/0!", "6"}},
      {"=IFERROR(1+1,2+2)", {{0}, {1}}, {"2", nullptr}},
      // Leaves are not recorded; nor are paths past a node's children.
      {"=IF(A1>0,B1+2,0)", {{0, 0}, {1, 1}, {7}, {0, 0, 0}}, {nullptr, nullptr, nullptr, nullptr}},
      // The same path twice fills only the first part.
      {"=B1+2", {{}, {}}, {"5", nullptr}},
      // A path and its extension are both observed.
      {"=SUM(A1/B1-1,2)", {{0}, {0, 0}}, {"-0.666666666666667", "0.333333333333333"}},
      // Invocations: 0 the function, then its arguments; a body evaluated many times keeps its first value.
      {"=LAMBDA(x,x*10)(1+1)", {{}, {1}, {0, 1}}, {"20", "2", "20"}},
      {"=SUM(MAP({1,2,3},LAMBDA(x,x*10)))", {{0, 1, 1}}, {"10"}},
      // Array constants number their elements row by row.
      {"={1,2;3,1+3}", {{3}, {4}}, {"4", nullptr}},
  };
  for (const Case& c : cases) {
    auto [top, parts] = run(b, parse(c.formula), c.paths);
    EXPECT_TRUE(top.Reached) << c.formula;
    EXPECT_FALSE(top.Lambda) << c.formula;
    ASSERT_EQ(parts.size(), c.want.size()) << c.formula;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (!c.want[i]) {
        EXPECT_FALSE(parts[i].Reached) << c.formula << " part " << i;
        EXPECT_EQ(parts[i].Value.Kind, value::KindEmpty) << c.formula << " part " << i;
        continue;
      }
      EXPECT_TRUE(parts[i].Reached) << c.formula << " part " << i;
      EXPECT_EQ(parts[i].Value.String(), c.want[i]) << c.formula << " part " << i;
    }
  }
  EXPECT_EQ(run(b, parse("=IF(A1>0,B1+2,C1/0)"), {}).first.Value.Num, 5);
}

TEST(Step, ArraysAndLambdas) {
  TestBook b;
  auto [top, parts] = run(b, parse("=SUM(SEQUENCE(20,30))+LET(f,LAMBDA(x,x),1)"), {{0, 0}, {1, 1}});
  EXPECT_EQ(top.Value.Num, 20 * 30 * 601 / 2 + 1);
  EXPECT_FALSE(top.Array);
  ASSERT_TRUE(parts[0].Array);
  EXPECT_EQ(parts[0].Array->Rows, 20);
  EXPECT_EQ(parts[0].Array->Cols, 30);
  EXPECT_EQ(parts[0].Array->DRows, 8);
  EXPECT_EQ(parts[0].Array->DCols, 8);
  EXPECT_EQ(parts[0].Array->V.size(), 64u);
  EXPECT_EQ(parts[0].Array->At(7, 7).Num, 7 * 30 + 8);
  EXPECT_TRUE(parts[1].Reached);
  EXPECT_TRUE(parts[1].Lambda);
  EXPECT_FALSE(parts[1].Array);

  // A spilled result gives the top part its preview.
  auto [spill, none] = run(b, parse("=SEQUENCE(3,2)"), {});
  ASSERT_TRUE(spill.Array);
  EXPECT_EQ(spill.Array->Rows, 3);
  EXPECT_EQ(spill.Array->At(2, 1).Num, 6);
  EXPECT_EQ(spill.Value.Num, 1);

  // The observer is taken off afterwards.
  EXPECT_EQ(b.Eval("=1+1").Num, 2);
}

TEST(Step, Preview) {
  Array a;
  a.Rows = 100;
  a.Cols = 3;
  a.DRows = 2;
  a.DCols = 3;
  for (int i = 0; i < 6; ++i) a.V.push_back(num(i));
  a.Fill = str("f");
  ArrayRef p = preview(a);
  EXPECT_EQ(p->Rows, 100);
  EXPECT_EQ(p->DRows, 8);
  EXPECT_EQ(p->DCols, 3);
  EXPECT_EQ(p->At(1, 2).Num, 5);
  EXPECT_EQ(p->At(5, 0).Str, "f");  // outside the source's stored part: its fill
  EXPECT_EQ(p->At(50, 0).Str, "f");
}

TEST(Step, DecimalTree) {
  TestBook b;
  Node stored = parse("=IF(TRUE,0.1+0.2,0)-0.3");
  auto [top, parts] = run(b, Decimalize(stored), {{0, 1}, {}});
  EXPECT_EQ(parts[0].Value.Num, 0.3);
  EXPECT_EQ(parts[1].Value.Num, 0);
  EXPECT_EQ(top.Value.Num, 0);
  // The same path names the same sub-expression in the stored tree.
  Node shown = ReplaceAt(stored, Path{0, 1}, [](const Node&) { return formula::Num{0.3}; });
  EXPECT_EQ(formula::Text(shown), "=IF(TRUE,0.3,0)-0.3");
}

TEST(Step, ReplaceAt) {
  Node t = parse("=(1+2)*SUM(3,{4,5})");
  auto x = [](const Node&) -> Node { return formula::Str{"x"}; };
  EXPECT_EQ(formula::Text(ReplaceAt(t, Path{}, x)), "=\"x\"");
  Node r = ReplaceAt(t, Path{1}, x);
  EXPECT_EQ(formula::Text(r), "=(1+2)*\"x\"");
  EXPECT_TRUE(r.As<formula::Binary>()->L.Same(t.As<formula::Binary>()->L));
  EXPECT_EQ(formula::Text(ReplaceAt(t, Path{0, 0}, x)), "=(\"x\"+2)*SUM(3,{4,5})");
  EXPECT_EQ(formula::Text(ReplaceAt(t, Path{1, 1, 1}, x)), "=(1+2)*SUM(3,{4,\"x\"})");
  // Past the children: the tree unchanged and f not called.
  bool called = false;
  auto mark = [&](const Node& n) {
    called = true;
    return n;
  };
  EXPECT_EQ(formula::Text(ReplaceAt(t, Path{1, 1, 2}, mark)), formula::Text(t));
  EXPECT_EQ(formula::Text(ReplaceAt(t, Path{1, 5}, mark)), formula::Text(t));
  EXPECT_FALSE(called);
  EXPECT_EQ(formula::Text(t), "=(1+2)*SUM(3,{4,5})");
}

}  // namespace
}  // namespace qel::functions
