#include <gtest/gtest.h>

#include "functions/registry.h"
#include "functions/testbook.h"

namespace qel::functions {
namespace {

using testing::TestBook;

TEST(Eval, Smoke) {
  TestBook b;
  b.Set("A1", 5);
  EXPECT_EQ(b.Eval("=A1*2+1").Num, 11);
  EXPECT_EQ(b.Eval("=SUM(A1:A3,1)").Num, 6);
}

}  // namespace
}  // namespace qel::functions
