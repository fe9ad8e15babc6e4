// The "regions" array of the workbook file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "sheet/file/file.h"
#include "sheet/regions/testing_internal.h"

namespace qel::sheet {
namespace {

using testing::A;
using ::testing::HasSubstr;
using testing::linked;
using ::testing::Not;
using testing::output;
using testing::RegionsTest;

// EXPECT rather than ASSERT, which can't be used in a function that returns a value: a failed
// write is recorded and the text so far is returned.
std::string save(const Workbook& wb) {
  std::string out;
  EXPECT_TRUE(Write(wb, out));
  return out;
}

Result<std::shared_ptr<Sheet>> open(const std::string& text) {
  std::istringstream in(text);
  return Read(in);
}

// A one-sheet workbook file whose sheet has the given "regions" array.
std::string fileWith(std::string_view regions) {
  // Doubled braces are literal ones for fmt. The argument goes in unescaped, so it must be a
  // complete JSON value.
  return fmt::format(R"({{"version": 4, "sheets": [{{"name": "Sheet1", "cells": {{}}, "regions": {}}}]}})", regions);
}

TEST_F(RegionsTest, RecordsWriteOnlyWhatIsSet) {
  add(output("o", "B2"));
  Region f = linked("f", "D1", 500);
  f.File.Format = "CSV";
  add(f);
  std::string text = save(*wb);
  EXPECT_THAT(text, HasSubstr("\"regions\": [\n"));
  // The patterns run to the closing brace, so an unset field written as a further key, such as a
  // window of 0, would fail the match.
  EXPECT_THAT(text, HasSubstr("  {\"name\":\"o\",\"at\":\"B2\",\"output\":true},\n"));
  EXPECT_THAT(text,
              HasSubstr("  {\"name\":\"f\",\"at\":\"D1\",\"path\":\"data.csv\",\"format\":\"CSV\",\"window\":500}\n"));

  auto back = open(text);
  ASSERT_TRUE(back) << back.error().Message();
  std::vector<Region> read = Regions(**back);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0], output("o", "B2"));
  EXPECT_EQ(read[1], f);
  auto st = StatusOf(**back, "f");
  ASSERT_TRUE(st);
  // Reading marks the region stale, since its rows are not in the file and must come from the
  // feed.
  EXPECT_TRUE(st->Stale);
}

TEST_F(RegionsTest, WorkbookWithoutRegionsWritesNoKey) {
  testing::BookFixture{wb, s}.fill({{"A1", "1"}});
  EXPECT_THAT(save(*wb), Not(HasSubstr("regions")));
}

TEST_F(RegionsTest, FileRoundTripsByteForByte) {
  Sheet* second = *wb->AddSheet("Data", 1);
  add(output("sent", "B2"));
  add(linked("log", "A1", 100), second);
  testing::BookFixture{wb, s}.fill({{"A1", "=SUM(nu.log)"}, {"F1", "a<b & c>d"}});
  deliver("sent", {"x", "y"}, {{"1", "2"}, {"3", "4"}});
  LiveOp op{.Region = "log", .Reset = true, .Header = testing::row({"n"}), .Rows = {testing::row({"5"})}};
  ASSERT_TRUE(ApplyLive(*wb, op));
  // C3 lies inside the shown region, whose header is in B2:C2, and shows 2, so the cell has both a
  // user's format and a derived value.
  s->SetFormat(A("C3"), A("C3"), value::Format{value::FormatKind::Number, 2, ""});
  // The sum on the first sheet reads the region on the second, so the batch must have recalculated
  // it before the save.
  ASSERT_EQ(shown("A1"), "5");

  std::string first = save(*wb);
  // What regions show is derived and is not saved; only the look the user gave a cell is.
  EXPECT_THAT(first, Not(HasSubstr("\"C3\": \"2\"")));
  auto back = open(first);
  ASSERT_TRUE(back) << back.error().Message();
  Workbook& read = *(*back)->Book();
  EXPECT_EQ(save(read), first);
  // Until a feed runs the region's cells are empty, and both regions are listed as wanting data.
  EXPECT_EQ(read.Sheet(0)->Value(A("B3")).String(), "");
  EXPECT_EQ(Wanting(read).size(), 2u);

  // Fed again, the region shows where it stood, and the file is still the same.
  ASSERT_TRUE(ApplyLive(read, op));
  EXPECT_EQ(read.Sheet(0)->Value(A("A1")).String(), "5");
  EXPECT_EQ(save(read), first);
}

TEST(RegionRecordRead, Refusals) {
  AttachRegions();
  struct Case {
    std::string regions;
    std::string want;
  };
  // Names are compared in upper case, so t and T clash. The last case checks that a name set aside
  // in the old form still counts as taken, although it is not in the sheet's list.
  const Case cases[] = {
      {R"([{"name":"t","at":"A1","output":true},{"name":"T","at":"B1","output":true}])",
       "region \"T\" is defined twice"},
      {R"([{"name":"t","at":"here","output":true}])", "region t: invalid cell \"here\""},
      {R"([{"name":"1t","at":"A1","output":true}])", "region \"1t\": A name can't start with a digit"},
      {R"([{"name":"t","at":"A1","path":"a.csv","window":-1}])", "region t: invalid window -1"},
      {R"([{"name":"t","at":"A1","path":"a.csv","command":"ls"}])", "region t: a linked file has no command"},
      {R"([{"name":"t","at":"A1","output":true,"command":"ls"}])", "region t: a sent output has no command"},
      {R"([{"name":"old","at":"A1","command":"ls"},{"name":"OLD","at":"B1","output":true}])",
       "region \"OLD\" is defined twice"},
  };
  for (const Case& c : cases) {
    auto read = open(fileWith(c.regions));
    ASSERT_FALSE(read) << c.regions;
    EXPECT_THAT(read.error().Message(), HasSubstr(c.want)) << c.regions;
  }
  DetachRegions();
}

TEST(RegionRecordRead, OldFormIsSetAsideAndKept) {
  AttachRegions();
  // With a command but neither path nor output, the record is set aside instead of becoming a
  // region. It is kept as raw JSON, so a key that readRegions doesn't look at, such as rows,
  // survives the save.
  auto read = open(fileWith(R"([{"name":"ls","at":"A1","command":"ls -l","rows":3}])"));
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_FALSE(HasRegions(**read));
  EXPECT_THAT(OldRegions(**read), ::testing::ElementsAre(R"({"name":"ls","at":"A1","command":"ls -l","rows":3})"));
  EXPECT_THAT(save(*(*read)->Book()), HasSubstr(R"({"name":"ls","at":"A1","command":"ls -l","rows":3})"));
  DetachRegions();
}

}  // namespace
}  // namespace qel::sheet
