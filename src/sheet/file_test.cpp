/*
 * Pins, byte for byte, the file text that Write gives a new workbook.
 */
#include <gtest/gtest.h>

#include "sheet/file.h"

namespace qel::sheet {
namespace {

std::string text(const Workbook& wb) {
  std::string out;
  // ASSERT_TRUE would not compile here: it needs a void function.
  EXPECT_TRUE(Write(wb, out));
  return out;
}

TEST(FileWrite, NewBook) {
  auto wb = NewBook();
  EXPECT_EQ(text(*wb), "{\n  \"version\": 2,\n  \"cells\": {}\n}\n");
}

}  // namespace
}  // namespace qel::sheet
