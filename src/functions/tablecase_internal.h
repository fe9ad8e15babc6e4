#pragma once
// Table tests of formula text against expected results, shared by the tests of the function families.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/numtext.h"
#include "functions/testbook.h"

namespace qel::functions::tablecase {

using testing::Show;
using testing::SpillText;

// One formula and its result. With tol above 0 the result must be a number within tol of want (for results that
// are not exact decimals); otherwise it must show exactly as want.
struct Case {
  const char* formula;
  const char* want;
  double tol = 0;
};

// The result of a formula through the compiled path where it applies, which must show exactly as the evaluator's.
inline Value evalBoth(testing::TestBook& b, const char* formula, const char* at) {
  bool was = b.compiled;
  b.compiled = true;
  Value fast = b.Eval(formula, at);
  std::string fastSpill = SpillText(b);
  b.compiled = false;
  Value v = b.Eval(formula, at);
  b.compiled = was;
  EXPECT_TRUE(fast == v) << formula << " compiled: " << Show(fast) << ", evaluated: " << Show(v);
  EXPECT_EQ(fastSpill, SpillText(b)) << formula << " compiled";
  return v;
}

inline void check(testing::TestBook& b, const std::vector<Case>& cases, const char* at = "Z100") {
  for (const Case& c : cases) {
    Value v = evalBoth(b, c.formula, at);
    if (c.tol > 0) {
      auto want = numtext::ParseDouble(c.want);
      ASSERT_TRUE(want) << c.want;
      EXPECT_EQ(v.Kind, value::KindNumber) << c.formula << " gave " << Show(v);
      EXPECT_NEAR(v.Num, *want, c.tol) << c.formula;
    } else {
      EXPECT_EQ(Show(v), c.want) << c.formula;
    }
  }
}

// One formula, its top-left result and the text of what it spilled (SpillText; empty when nothing spilled).
struct SpillCase {
  const char* formula;
  const char* want;
  const char* spilled = "";
};

inline void checkSpills(testing::TestBook& b, const std::vector<SpillCase>& cases, const char* at = "Z100") {
  for (const SpillCase& c : cases) {
    EXPECT_EQ(Show(evalBoth(b, c.formula, at)), c.want) << c.formula;
    EXPECT_EQ(SpillText(b), c.spilled) << c.formula;
  }
}

// Runs check over a book made by fill twice, once walking the cells and once through range indexes, so that
// both searches must give every expected result.
template <typename Fill, typename Check>
void walkedAndIndexed(Fill fill, Check check) {
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "walked");
    testing::TestBook b;
    b.indexes = indexed;
    fill(b);
    check(b);
  }
}

}  // namespace qel::functions::tablecase
