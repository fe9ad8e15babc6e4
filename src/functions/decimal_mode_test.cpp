// The exact-decimal mode: exact results where floats err, the same errors as without the mode, and the fall-back
// to floats where a decimal step declines.

#include "functions/decimal_mode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "functions/registry.h"
#include "functions/testbook.h"

namespace qel::functions {
namespace {

using testing::TestBook;

Value decEval(TestBook& b, std::string_view text, std::string_view at = "Z100") {
  b.NewPass();
  auto tree = formula::Parse(text, FuncLookup());
  EXPECT_TRUE(tree) << text;
  if (!tree) return Value{};
  auto a = formula::ParseAddr(at).value_or(Addr{});
  return evalTop(Decimalize(*tree), b.reader(), a, true);
}

// A1:A10 hold 0.1 · B1:B3 1, "x", TRUE · C1:C3 2, 1/0, 3 · D1:D3 "a", "b", (blank) · E1:E2 -2.5, 0.7
void fill(TestBook& b) {
  for (int i = 1; i <= 10; ++i) b.Set("A" + std::to_string(i), 0.1);
  b.Set("B1", 1);
  b.Set("B2", "x");
  b.SetValue("B3", boolean(true));
  b.Set("C1", 2);
  b.Set("C2", "=1/0");
  b.Set("C3", 3);
  b.Set("D1", "a");
  b.Set("D2", "b");
  b.Set("E1", -2.5);
  b.Set("E2", 0.7);
}

struct Case {
  const char* formula;
  std::variant<double, const char*> want;  // an exact number, or an error's text
};

TEST(DecimalMode, Results) {
  TestBook b;
  fill(b);
  const std::vector<Case> cases{
      {"=0.1+0.2-0.3", 0.0},
      {"=0.1*3", 0.3},
      {"=1/3", 1.0 / 3},
      {"=1/0", "#DIV/0!"},
      {"=0/0", "#DIV/0!"},
      {"=2^0.5", std::sqrt(2.0)},  // the power has no decimal form
      {"=5%", 0.05},
      {"=0.07%", 0.0007},
      {"=-(0.1+0.2)", -0.3},
      {"=\"0.1\"+0.2", 0.3},
      {"=NA()+1/0", "#N/A"},
      {"=\"x\"+1", "#VALUE!"},
      {"=0.1+0.2=0.3", 1.0},   // TRUE: the comparison sees the exact sum
      {"=1e308*10", "#NUM!"},  // beyond a double: the float product overflows
      {"=SUM(A1:A10)", 1.0},
      {"=SUM(A1:A10)-1", 0.0},
      {"=SUM(A:A)", 1.0},
      {"=SUM(C1:C3)", "#DIV/0!"},
      {"=SUM(\"x\")", "#VALUE!"},
      {"=SUM(B1:B3)", 1.0},             // text and booleans in cells are skipped
      {"=SUM(\"0.2\",TRUE,0.1)", 1.3},  // written ones are converted
      {"=AVERAGE(0.1,0.2)", 0.15},
      {"=AVERAGE(D1:D3)", "#DIV/0!"},
      {"=AVG(0.1,0.2)", 0.15},
      {"=PRODUCT(D1:D3)", 0.0},
      {"=PRODUCT(0.1,0.1,100)", 1.0},
      {"=ROUND(E1,0)", -3.0},
      {"=ROUND(2.675,2)", 2.68},
      {"=ROUND(1234.5,-2)", 1200.0},
      {"=TRUNC(-2.7)", -2.0},
      {"=ROUNDUP(0.1,0)", 1.0},
      {"=ROUNDDOWN(E2,0)", 0.0},
      {"=ROUND(1e300,2)", 1e300},  // would need more than 34 digits: the float rounding runs
      {"=ROUND(1,2e9)", "#NUM!"},
      {"=ROUND(\"x\",1)", "#VALUE!"},
      {"=SUMIF(A1:A10,\">0\")", 1.0},
      {"=SUMIF(A1:A10,\">0\",A1:A10)-1", 0.0},
      {"=SUMIFS(A1:A10,A1:A10,\">0\")", 1.0},
      {"=SUMIFS(A1:A10,B1:B3,\">0\")", "#VALUE!"},
      {"=SUMIFS(C1:C3,A1:A3,\">0\")", "#DIV/0!"},
      {"=AVERAGEIF(A1:A10,\">0\")", 0.1},
      {"=AVERAGEIF(B1:B3,\">0\",A1:A3)", 0.1},
      {"=AVERAGEIF(A1:A10,\">5\")", "#DIV/0!"},
      {"=AVERAGEIFS(A1:A10,A1:A10,\">0\")", 0.1},
      {"=AVERAGEIFS(A1:A10,B1:B3,\">0\")", "#VALUE!"},
      {"=SUMPRODUCT({0.1,0.2},{1,1})", 0.3},
      {"=SUMPRODUCT(A1:A3,A1:A3)", 0.03},
      {"=SUMPRODUCT(A1:A3,B1:B2)", "#VALUE!"},
      {"=LET(x,0.1,x+0.2)", 0.3},
      {"=LAMBDA(x,x+0.2)(0.1)", 0.3},
      {"=INDEX({0.1,0.2}+{0.2,0.1},1,2)", 0.3},
      // An array's Fill over whole columns counts at once (S:ORO holds 11,120,148,480 entries).
      {"=SUM(S:ORO+0.1)", 1112014848.0},
      {"=AVERAGE(S:ORO+0.1)", 0.1},
      {"=PRODUCT(S:ORO+1)", 1.0},
      {"=PRODUCT(A1:A12+1)", 2.5937424601},
  };
  for (const Case& c : cases) {
    Value v = decEval(b, c.formula);
    if (const double* d = std::get_if<double>(&c.want)) {
      EXPECT_EQ(v.Kind, v.Kind == value::KindBool ? value::KindBool : value::KindNumber) << c.formula;
      EXPECT_EQ(v.Num, *d) << c.formula << " gave " << v.String();
    } else {
      const char* text = std::get<const char*>(c.want);
      EXPECT_EQ(v.String(), text) << c.formula;
    }
  }
  EXPECT_EQ(decEval(b, "=IF(SUM(A1:A10)=1,\"one\",\"not\")").Str, "one");
}

TEST(DecimalMode, FloatsWithoutIt) {
  TestBook b;
  fill(b);
  EXPECT_NE(b.Eval("=0.1+0.2-0.3").Num, 0.0);
  // A float sum is rounded once: ten tenths make the double nearest 1, two the double nearest their binary sum.
  EXPECT_EQ(b.Eval("=SUM(A1:A10)").Num, 1.0);
  EXPECT_NE(b.Eval("=SUM(0.1,0.2)-0.3").Num, 0.0);
}

TEST(DecimalMode, ArraysStayElementWise) {
  TestBook b;
  fill(b);
  Value v = decEval(b, "={0.1,0.2}+{0.2,0.1}");
  EXPECT_EQ(v.Num, 0.3);
  ArrayRef s = b.reader().Spilled();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Cols, 2);
  EXPECT_EQ(s->At(0, 1).Num, 0.3);
  decEval(b, "=ARRAYFORMULA(A1:A3*3)");
  s = b.reader().Spilled();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Rows, 3);
  EXPECT_EQ(s->At(2, 0).Num, 0.3);
  decEval(b, "=ARRAYFORMULA(A1:A2%)");
  ASSERT_TRUE(b.reader().Spilled());
  EXPECT_EQ(b.reader().Spilled()->At(1, 0).Num, 0.001);
}

TEST(DecimalMode, RewriteLeavesTheStoredTree) {
  auto tree = formula::Parse("=AVG(A1:A3)+ROUND(1%,2)*-B1&\"x\"", FuncLookup());
  ASSERT_TRUE(tree);
  std::string before = formula::Text(*tree);
  Node d = Decimalize(*tree);
  EXPECT_EQ(formula::Text(*tree), before);
  // "&" stays an operator over rewritten operands; "+" becomes a decimal operator call.
  const auto* amp = d.As<formula::Binary>();
  ASSERT_TRUE(amp);
  const auto* plus = amp->L.As<formula::Call>();
  ASSERT_TRUE(plus);
  EXPECT_TRUE(IsDecimalDef(*static_cast<const FuncDef*>(plus->Fn)));
  const auto* avg = plus->Args[0].As<formula::Call>();
  ASSERT_TRUE(avg);
  EXPECT_EQ(avg->Fn, DecimalDef("AVERAGE"));  // the parser resolved the alias
  // Leaves are shared, not copied.
  EXPECT_TRUE(avg->Args[0].Same(tree->As<formula::Binary>()->L.As<formula::Binary>()->L.As<formula::Call>()->Args[0]));
  // Rewriting twice is rewriting once.
  EXPECT_EQ(formula::Text(Decimalize(d)), formula::Text(d));
  // Functions without a decimal form keep the registry's definition.
  auto other = formula::Parse("=MAX(1,2)", FuncLookup());
  EXPECT_EQ(Decimalize(*other).As<formula::Call>()->Fn, Find("MAX"));
}

TEST(DecimalMode, DefinitionsCopyTheRegistry) {
  for (const char* name :
       {"SUM", "AVERAGE", "PRODUCT", "SUMIF", "SUMIFS", "AVERAGEIF", "AVERAGEIFS", "SUMPRODUCT", "ROUND", "ROUNDUP",
        "ROUNDDOWN", "TRUNC"}) {
    const FuncDef* d = DecimalDef(name);
    ASSERT_TRUE(d) << name;
    EXPECT_NE(d, Find(name));
    EXPECT_EQ(d->Name, name);
    EXPECT_EQ(d->Args, Find(name)->Args);
    EXPECT_EQ(d->Min, Find(name)->Min);
    EXPECT_TRUE(IsDecimalDef(*d));
    EXPECT_FALSE(IsDecimalDef(*Find(name)));
  }
  EXPECT_EQ(DecimalDef("MAX"), nullptr);
}

// The table is built once even when its first use comes from several threads at once.
TEST(DecimalMode, ConcurrentFirstUse) {
  constexpr int n = 8;
  std::vector<const FuncDef*> got(n);
  {
    std::vector<std::jthread> ts;
    for (int i = 0; i < n; ++i) ts.emplace_back([&got, i] { got[static_cast<std::size_t>(i)] = DecimalDef("SUM"); });
  }
  for (const FuncDef* d : got) EXPECT_EQ(d, got[0]);
  EXPECT_NE(got[0], nullptr);
}

}  // namespace
}  // namespace qel::functions
