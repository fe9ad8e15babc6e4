/*
 * Checks the text of call keys, and which differences between calls change them. One table
 * compares whole keys literally, so a change of tag, order or number format shows up there. The
 * second test compares keys with each other instead.
 */
#include <gtest/gtest.h>

#include <thread>

#include "wek/wek.h"

namespace qel::wek {
namespace {

// The default pair is empty but present, so these calls end in p0:0: and not in n.
RemoteCall noul(CallState st, std::string q = "abc", YesNo yn = {}) {
  return {"noul", std::move(st), std::move(q), yn};
}

TEST(Key, Shapes) {
  struct Case {
    const char* name;
    RemoteCall call;
    const char* want;
  } cases[] = {
      {"number", noul(5.0), "4:noul3:abcf5;p0:0:"},
      {"text", noul(std::string("abc")), "4:noul3:abcs3:abcp0:0:"},
      {"logical", noul(true, "q", {"yes", ""}), "4:noul1:qTp3:yes0:"},
      {"small fixed", noul(0.0001), "4:noul3:abcf0.0001;p0:0:"},
      {"large fixed", noul(123456.0), "4:noul3:abcf123456;p0:0:"},
      {"negative", noul(-2.5), "4:noul3:abcf-2.5;p0:0:"},
      {"exponent up", noul(1e6), "4:noul3:abcf1e+06;p0:0:"},
      {"exponent down", noul(1.5e-5), "4:noul3:abcf1.5e-05;p0:0:"},
      {"rows", noul(Rows{{1.0, std::string("")}, {false}}), "4:noul3:abcr2a2f1;s0:a1Fp0:0:"},
      {"map",
       {"choice", 1.0, "q", std::map<std::string, std::string>{{"b", "B"}, {"a", "a"}}},
       "6:choice1:qf1;m21:a1:a1:b1:B"},
      {"levels", {"score", 1.0, "q", std::vector<std::string>{"lo", "hi"}}, "5:score1:qf1;l22:lo2:hi"},
      {"no criteria", {"noul", 1.0, "q", {}}, "4:noul1:qf1;n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call.Key(), c.want);
  }
}

TEST(Key, OrderAndPrefixes) {
  // Both maps sort their keys on construction, so the order of the initialisers can't reach the
  // key.
  RemoteCall a{"choice", 1.0, "q", std::map<std::string, std::string>{{"x", "1"}, {"y", "2"}}};
  RemoteCall b{"choice", 1.0, "q", std::map<std::string, std::string>{{"y", "2"}, {"x", "1"}}};
  EXPECT_EQ(a.Key(), b.Key());
  // A vector keeps its order, and the position of a text is its level, so swapping two must change
  // the key.
  RemoteCall lo{"score", 1.0, "q", std::vector<std::string>{"a", "b"}};
  RemoteCall hi{"score", 1.0, "q", std::vector<std::string>{"b", "a"}};
  EXPECT_NE(lo.Key(), hi.Key());
  // Length prefixes keep a kind and a question from running into each other.
  EXPECT_NE(noul(1.0, "ab").Key(), RemoteCall({"noula", 1.0, "b", YesNo{}}).Key());
}

}  // namespace
}  // namespace qel::wek
