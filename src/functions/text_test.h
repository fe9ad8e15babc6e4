#pragma once
// Tables of formula text against the expected value, shared by the tests of the text, regular-expression and date
// families.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "functions/testbook.h"

namespace qel::functions::texttest {

// A value as the tables write it: a number's General text, "TRUE"/"FALSE", an error's text, "'x" for the text x,
// "" for empty.
inline std::string show(const Value& v) {
  switch (v.Kind) {
    case value::KindText:
      return "'" + v.Str;
    case value::KindEmpty:
      return "";
    default:
      return v.String();
  }
}

// The result of the last evaluation: a spilled array as "{a,b;c,d}", else the value.
inline std::string result(testing::TestBook& b, const Value& v) {
  ArrayRef a = b.Spilled();
  if (!a) return show(v);
  std::string out = "{";
  for (std::int64_t i = 0; i < a->Rows; ++i) {
    if (i) out += ";";
    for (std::int64_t j = 0; j < a->Cols; ++j) {
      if (j) out += ",";
      out += show(a->At(i, j));
    }
  }
  return out + "}";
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
