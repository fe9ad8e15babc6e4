#include "numfmt/code.h"

#include <gtest/gtest.h>

namespace qel::numfmt {
namespace {
TEST(SizeIn, Smoke) { EXPECT_EQ(SizeIn(1, locale::Canonical(), 1599), "1.5 kB"); }
}  // namespace
}  // namespace qel::numfmt
