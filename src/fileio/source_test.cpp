/*
 * Checks how a source's kind is chosen and refused, and how the shared helpers check column lists
 * and order fetches. No case opens a data file: the paths are only names, and the one OpenSource
 * call is refused by its kind first. Error messages are compared word for word, so a change of
 * wording must be made here too.
 */
#include "fileio/source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::fileio {
namespace {

TEST(SourceKind, FormatNameThenExtension) {
  struct Case {
    std::string path, format;
    Kind want;  // 0: refused
  } cases[] = {
      {"data.db", "parquet", KindParquet},  // the named format wins over the extension
      {"data.parquet", "SQLITE", KindSQLite},
      {"data.parquet", "CSV", 0},            // a format that imports but cannot be linked
      {"data.parquet", "feather", 0},        // no such format
      {"a/b/data.SQLITE3", "", KindSQLite},  // extensions compare in lower case
      {"data.sqlite", "", KindSQLite},
      {"data.db", "", KindSQLite},
      {"data.parquet", "", KindParquet},
      {"data.csv", "", 0},
      {"data", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.format);
    auto k = SourceKind(SourceSpec{.Path = c.path, .Format = c.format});
    if (c.want == 0) {
      ASSERT_FALSE(k);
      EXPECT_EQ(k.error().Message(), "only Parquet files and SQLite tables or queries can be linked as sources");
    } else {
      ASSERT_TRUE(k) << k.error().Message();
      EXPECT_EQ(*k, c.want);
    }
  }
}

TEST(SourceKind, OpenSourceRefusesWhatCannotBeLinked) {
  auto s = OpenSource(Ctx::Background(), SourceSpec{.Path = "x.csv"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "only Parquet files and SQLite tables or queries can be linked as sources");
}

// The first bad entry in list order is reported, not the smallest: high holds both 3 and -1 and
// names column 4, which is 3 + 1.
TEST(SourceContract, CheckColsNamesTheFirstBadColumnFromOne) {
  std::vector<std::int64_t> good{0, 2, 1, 2}, high{0, 3, -1}, low{-1, 3};
  EXPECT_TRUE(checkCols(std::nullopt, 3));
  // A list that is present but empty passes even for a source without columns.
  EXPECT_TRUE(checkCols(std::span<const std::int64_t>{}, 0));
  EXPECT_TRUE(checkCols(std::span<const std::int64_t>(good), 3));
  auto h = checkCols(std::span<const std::int64_t>(high), 3);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().Message(), "the source has no column 4");
  auto l = checkCols(std::span<const std::int64_t>(low), 3);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().Message(), "the source has no column 0");
}

TEST(SourceContract, FetchOrderVisitsRowsAscending) {
  std::vector<std::int64_t> rows{9, 2, 9, 0};
  auto pos = fetchOrder(rows);
  ASSERT_EQ(pos.size(), 4u);
  std::vector<std::int64_t> visited;
  for (std::size_t p : pos) visited.push_back(rows[p]);
  EXPECT_EQ(visited, (std::vector<std::int64_t>{0, 2, 9, 9}));
  // Only the positions of rows 0 and 2 are fixed; the two 9s, at positions 0 and 2, may come in
  // either order.
  EXPECT_EQ(pos[0], 3u);
  EXPECT_EQ(pos[1], 1u);
}

}  // namespace
}  // namespace qel::fileio
