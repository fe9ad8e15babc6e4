#include <gtest/gtest.h>

#include "starlark/starlark.h"

namespace qel::starlark {
namespace {

TEST(Starlark, Smoke) {
  Thread t("m");
  std::string out;
  t.SetPrint([&](std::string_view s) { out += std::string(s) + "\n"; });
  auto r = ExecFile(t, "m", "x = [1, 2]\nprint(x, len(x))\n", {});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(out, "[1, 2] 2\n");
}

}  // namespace
}  // namespace qel::starlark
