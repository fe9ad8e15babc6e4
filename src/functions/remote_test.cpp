/*
 * Pins the exact text of compact keys and the properties that callers filing by key depend on.
 * Small builders make the calls, a table compares each key with its full expected string, and a
 * second test compares keys with one another. A change to the compact format shows up here as a
 * changed literal.
 */
#include <gtest/gtest.h>

#include "functions/remote.h"

namespace qel::functions {
namespace {

using List = std::vector<RemoteValue>;
using Map = RemoteMap;

RemoteValue texts(std::initializer_list<const char*> ts) {
  List l;
  for (const char* t : ts) l.push_back({std::string(t)});
  return {l};
}
// The default criteria are two empty texts, which is why many expected keys end in "p0:0:".
RemoteCall noul(RemoteValue st, std::string q = "abc", RemoteValue yn = texts({"", ""})) {
  return {"noul", std::move(st), std::move(q), std::move(yn)};
}

// In the rows case "r2" counts the rows, "a2f1;s0:" is the row of 1 and an empty text, and "a1F"
// is the row holding false.
TEST(Key, Shapes) {
  struct Case {
    const char* name;
    RemoteCall call;
    const char* want;
  } cases[] = {
      {"number", noul({5.0}), "4:noul3:abcf5;p0:0:"},
      {"text", noul({std::string("abc")}), "4:noul3:abcs3:abcp0:0:"},
      {"logical", noul({true}, "q", texts({"yes", ""})), "4:noul1:qTp3:yes0:"},
      {"small fixed", noul({0.0001}), "4:noul3:abcf0.0001;p0:0:"},
      {"large fixed", noul({123456.0}), "4:noul3:abcf123456;p0:0:"},
      {"negative", noul({-2.5}), "4:noul3:abcf-2.5;p0:0:"},
      {"exponent up", noul({1e6}), "4:noul3:abcf1e+06;p0:0:"},
      {"exponent down", noul({1.5e-5}), "4:noul3:abcf1.5e-05;p0:0:"},
      {"rows", noul({List{{List{{1.0}, {std::string("")}}}, {List{{false}}}}}), "4:noul3:abcr2a2f1;s0:a1Fp0:0:"},
      {"map",
       {"choice", {1.0}, "q", {Map{{"b", {std::string("B")}}, {"a", {std::string("a")}}}}},
       "6:choice1:qf1;m21:a1:a1:b1:B"},
      {"levels", {"score", {1.0}, "q", texts({"lo", "hi"})}, "5:score1:qf1;l22:lo2:hi"},
      {"no criteria", {"noul", {1.0}, "q", {}}, "4:noul1:qf1;n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Key(c.call), c.want);
  }
}

// Label maps are sorted before writing, so their order must not matter, while a list of levels
// keeps its order as part of the meaning.
TEST(Key, OrderAndPrefixes) {
  RemoteCall a{"choice", {1.0}, "q", {Map{{"x", {std::string("1")}}, {"y", {std::string("2")}}}}};
  RemoteCall b{"choice", {1.0}, "q", {Map{{"y", {std::string("2")}}, {"x", {std::string("1")}}}}};
  EXPECT_EQ(Key(a), Key(b));
  RemoteCall lo{"score", {1.0}, "q", texts({"a", "b"})};
  RemoteCall hi{"score", {1.0}, "q", texts({"b", "a"})};
  EXPECT_NE(Key(lo), Key(hi));
  // Length prefixes keep a kind and a question from running into each other.
  EXPECT_NE(Key(noul({1.0}, "ab")), Key(RemoteCall{"noula", {1.0}, "b", texts({"", ""})}));
}

}  // namespace
}  // namespace qel::functions
