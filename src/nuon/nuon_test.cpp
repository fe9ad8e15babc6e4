/*
 * Parses a small table holding an integer, a float and a binary, and expects identical text back.
 */
#include <gtest/gtest.h>

#include "nuon/nuon.h"

namespace qel::nuon {
namespace {

TEST(Smoke, Parse) {
  auto v = Parse("[[a, b]; [1, 2.5], [3, 0x[0AFF]]]");
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(v->String(), "[[a, b]; [1, 2.5], [3, 0x[0AFF]]]");
}

}  // namespace
}  // namespace qel::nuon
