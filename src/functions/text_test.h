#pragma once
// Tables of formula text against the expected value, shared by the tests of the text, regular-expression and date
// families.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "functions/testbook.h"

namespace qel::functions::texttest {

using testing::Show;

// The result of the last evaluation: a spilled array as "{a,b;c,d}", else the value.
inline std::string result(testing::TestBook& b, const Value& v) {
  return b.Spilled() ? "{" + testing::SpillText(b) + "}" : Show(v);
}

struct Case {
  std::string formula;
  std::string want;
  const char* at = "Z100";
};

inline void runTable(testing::TestBook& b, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Value v = b.Eval(c.formula, c.at);
    EXPECT_EQ(result(b, v), c.want) << c.formula << " at " << c.at;
  }
}

}  // namespace qel::functions::texttest
