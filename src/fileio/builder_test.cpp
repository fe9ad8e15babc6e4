#include <gtest/gtest.h>

#include "fileio/builder_internal.h"
#include "sheet/file/file.h"
#include "sheet/workbook.h"

namespace qel::fileio {
namespace {

// The builder's direct slot writes must leave exactly the cell that the general entry path makes of the same
// input: value, format, input text and the flags a packed cell can carry.
TEST(Builder, DirectSlotsMatchTheEntryPath) {
  const char* inputs[] = {"12",      "-3.50",  "0",         "007",  "1e5",     "5%",       "$1,200",  "1,234",
                          "item12",  "TRUE",   "true",      "FaLsE", "Jan 5",  "3/14/2025", "12:30",   "'quoted",
                          "=A1",     "+x",     "-",         "a\x01" "b", "\xC3\xBC" "ber", "1234567890123456", ".5",
                          "12.",     "-0",     "1.2.3",     "abc def", "#N/A",  "   ",     "x y'z"};
  builder b(Ctx::Background(), -1);
  auto ref = sheet::NewBook();
  sheet::Sheet& want = *ref->Sheet(0);
  for (std::int64_t i = 0; i < std::int64_t(std::size(inputs)); i++) {
    b.put({0, i}, inputs[i], {}, {});
    ASSERT_TRUE(sheet::Load(want, {0, i}, inputs[i], {}, {})) << inputs[i];
  }
  std::vector<std::string> notes;
  sheet::Sheet& got = *b.finish(notes);
  ref->RecalcAll();
  for (std::int64_t i = 0; i < std::int64_t(std::size(inputs)); i++) {
    SCOPED_TRACE(inputs[i]);
    auto g = got.Cell({0, i}), w = want.Cell({0, i});
    ASSERT_EQ(g.has_value(), w.has_value());
    if (!g) continue;
    EXPECT_EQ(g->Input, w->Input);
    EXPECT_EQ(g->Value, w->Value);
    EXPECT_EQ(g->Format, w->Format);
    EXPECT_EQ(got.DisplayFormat({0, i}), want.DisplayFormat({0, i}));
    EXPECT_EQ(got.Filled({0, i}), want.Filled({0, i}));
  }
  EXPECT_EQ(got.Len(), want.Len());
}

// Shared strings found plain once and booleans go into slots under a look; the cell must be the one the entry path
// makes of the same input and look, including the looks a slot cannot take (text format, wrapping, borders).
TEST(Builder, LookedSlotsMatchTheEntryPath) {
  const char* texts[] = {"item12", "abc def", "x y'z", "name 7", "N/A", "e5", "Jan", "a:b"};
  sheet::Style bold;
  bold.Bold = true;
  sheet::Style wrapped;
  wrapped.Wrap = sheet::Wrap::Wrap;
  sheet::Style boxed;
  boxed.Borders = boxed.Borders.With(sheet::Edge::Top, sheet::Line::Thin);
  struct look {
    value::Format f;
    sheet::Style st;
  };
  const look looks[] = {{{}, {}},
                        {{}, bold},
                        {{value::FormatKind::Date, 0, {}}, {}},
                        {{value::FormatKind::Number, 2, {}}, bold},
                        {{value::FormatKind::Text, 0, {}}, {}},
                        {{}, wrapped},
                        {{}, boxed}};
  builder b(Ctx::Background(), -1);
  auto ref = sheet::NewBook();
  sheet::Sheet& want = *ref->Sheet(0);
  std::int64_t row = 0;
  std::vector<std::pair<formula::Addr, std::string>> placed;
  for (const look& l : looks) {
    std::int64_t col = 0;
    for (const char* t : texts) {
      ASSERT_TRUE(sheet::PlainText(t)) << t;
      b.plainText({col, row}, t, l.f, l.st);
      ASSERT_TRUE(sheet::Load(want, {col, row}, t, l.f, l.st)) << t;
      placed.push_back({{col++, row}, t});
    }
    for (bool v : {true, false}) {
      b.boolean({col, row}, v, l.st);
      ASSERT_TRUE(sheet::Load(want, {col, row}, v ? "TRUE" : "FALSE", {}, l.st));
      placed.push_back({{col++, row}, v ? "TRUE" : "FALSE"});
    }
    row++;
  }
  std::vector<std::string> notes;
  sheet::Sheet& got = *b.finish(notes);
  ref->RecalcAll();
  for (const auto& [a, input] : placed) {
    SCOPED_TRACE(a.String() + " " + input);
    auto g = got.Cell(a), w = want.Cell(a);
    ASSERT_TRUE(g && w);
    EXPECT_EQ(g->Input, w->Input);
    EXPECT_EQ(g->Value, w->Value);
    EXPECT_EQ(g->Format, w->Format);
    EXPECT_EQ(g->Style, w->Style);
    EXPECT_EQ(got.DisplayFormat(a), want.DisplayFormat(a));
    EXPECT_EQ(got.Filled(a), want.Filled(a));
  }
  EXPECT_EQ(got.Len(), want.Len());
}

}  // namespace
}  // namespace qel::fileio
