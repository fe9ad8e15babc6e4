#include <gtest/gtest.h>

#include "diff/diff_internal.h"

namespace qel::diff {
namespace {

TEST(Raw, Empty) {
  auto b = parseRaw("  \n");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->sheets.empty());
}

}  // namespace
}  // namespace qel::diff
