/*
 * Drives File::Poll over real files in a temporary folder and checks which polls bring an update,
 * whether it resets the table and which rows it carries. Each test writes a file, polls, changes
 * the file and polls again, so every expectation depends on the offset, mark, stamp or last error
 * left by the earlier polls. Both clocks are under the test's control: touch sets the modification
 * time and advance moves the follower's own time, so nothing sleeps. The last two tests need no
 * files: they cover the choice of format and the turning of an update into a region's batch.
 */
#include "live/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qel::live {
namespace {

using Texts = std::vector<std::string>;
using Table = std::vector<Texts>;

// Cells are compared by their text alone, so a number 1 and a text "1" look the same to these
// tests.
Texts texts(const LiveRow& row) {
  Texts out;
  for (const LiveCell& c : row) out.push_back(c.V.String());
  return out;
}
Table texts(const std::vector<LiveRow>& rows) {
  Table out;
  for (const LiveRow& r : rows) out.push_back(texts(r));
  return out;
}

// A folder of its own, a clock the test moves, and followers over files in the folder.
class Follower : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qel-live-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so the name is right for dir_ only after this
    // call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Writes the file whole and gives it the modification time `sec` seconds after an arbitrary start, so that
  // the test, not the file system's clock granularity, decides when two versions differ in time.
  void write(const std::string& name, const std::string& text, int sec) {
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before touch sets the time; a later flush would overwrite that time. Truncating keeps the
    // inode, so a follower sees the same file with new contents.
    std::ofstream(path(name), std::ios::binary | std::ios::trunc) << text;
    touch(name, sec);
  }
  void append(const std::string& name, const std::string& text, int sec) {
    std::ofstream(path(name), std::ios::binary | std::ios::app) << text;
    touch(name, sec);
  }
  void touch(const std::string& name, int sec) {
    // The first entry is the access time, the second the modification time, which is the one File
    // reads.
    timespec ts[2] = {{1700000000 + sec, 0}, {1700000000 + sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), ts, 0), 0);
  }

  std::unique_ptr<File> follow(const std::string& name, std::string_view format = "") {
    auto [kind, ok] = KindOf(name, format);
    EXPECT_TRUE(ok);
    auto f = std::make_unique<File>(name, path(name), kind, fileio::Options{});
    // The follower reads the fixture's clock through this pointer, so it must not outlive the
    // test.
    f->Now = [this] { return now_; };
    return f;
  }
  std::pair<Update, bool> poll(File& f) { return f.Poll(Ctx::Background()); }
  void advance(int ms) { now_ += std::chrono::milliseconds(ms); }

  std::filesystem::path dir_;
  clock::Instant now_ = clock::Instant{} + std::chrono::hours(500000);
};

TEST_F(Follower, GrowingCSVDeliversOnlyNewRows) {
  write("log.csv", "name,n\na,1\n", 0);
  auto f = follow("log.csv");
  auto [first, has] = poll(*f);
  ASSERT_TRUE(has);
  EXPECT_TRUE(first.Reset);
  EXPECT_EQ(texts(first.Header), (Texts{"name", "n"}));
  EXPECT_EQ(texts(first.Rows), (Table{{"a", "1"}}));
  EXPECT_EQ(first.At, now_);

  // The size equals the offset and the time is the same, so the poll returns before opening the
  // file.
  EXPECT_FALSE(poll(*f).second) << "an unchanged file brings nothing";

  // The first poll read 11 bytes; this makes the file 15 long. The next poll finds the mark intact
  // before offset 11 and feeds only the 4 new bytes to the parser.
  append("log.csv", "b,2\n", 1);
  auto [next, more] = poll(*f);
  ASSERT_TRUE(more);
  EXPECT_FALSE(next.Reset);
  EXPECT_TRUE(next.Header.empty());
  EXPECT_EQ(texts(next.Rows), (Table{{"b", "2"}}));

  // Half a line waits for its end.
  append("log.csv", "c,", 2);
  // The two bytes are consumed and the offset moves from 15 to 17, but the parser holds them back.
  // With no finished row there is no update.
  EXPECT_FALSE(poll(*f).second);
  append("log.csv", "3\n", 3);
  auto [last, ok] = poll(*f);
  ASSERT_TRUE(ok);
  EXPECT_EQ(texts(last.Rows), (Table{{"c", "3"}}));
}

TEST_F(Follower, LargeFileIsReadInSlicesOfMaxRead) {
  std::string text = "id,text\n";
  int rows = 0;
  while (text.size() < 3 * 1024) text += std::to_string(++rows) + ",xxxxxxxxxxxxxxxxxxxxxxxx\n";
  write("big.csv", text, 0);
  auto f = follow("big.csv");
  // Rounded up, as rounding down could leave a fourth slice: 3080 bytes give 1027, read as 1027,
  // 1027 and 1026, while 1026 would leave 2 bytes over.
  f->MaxRead = std::int64_t(text.size() + 2) / 3;  // three slices, as 3 MiB in slices of 1 MiB
  std::vector<bool> more;
  std::size_t got = 0;
  // One pass more than the three expected, so a surplus slice shows up in the comparison below and
  // the loop still ends.
  for (int i = 0; i < 4; ++i) {
    auto [u, has] = poll(*f);
    ASSERT_TRUE(has) << i;
    EXPECT_EQ(u.Reset, i == 0);
    got += u.Rows.size();
    more.push_back(u.More);
    if (!u.More) break;
  }
  EXPECT_EQ(more, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(got, std::size_t(rows));
}

TEST_F(Follower, TruncatedOrRewrittenFileIsReadAgainWhole) {
  write("t.csv", "k\naaaa\nbbbb\ncccc\n", 0);
  auto f = follow("t.csv");
  ASSERT_TRUE(poll(*f).second);

  // Shorter than what was read.
  write("t.csv", "k\nz\n", 1);
  // The file went from 17 bytes to 4, below the offset, which alone forces a fresh read.
  auto [cut, has] = poll(*f);
  ASSERT_TRUE(has);
  EXPECT_TRUE(cut.Reset);
  EXPECT_EQ(texts(cut.Header), (Texts{"k"}));
  EXPECT_EQ(texts(cut.Rows), (Table{{"z"}}));

  // Rewritten in place: the same file, longer, a new time, other bytes just before the old read position. Only
  // the mark can tell.
  write("t.csv", "k\nzzz\n", 2);
  // This poll resets as well: the mark "k\nz\n" no longer matches the first 4 bytes. It leaves the
  // offset at 6, so the 8-byte version written next is longer than what was read.
  ASSERT_TRUE(poll(*f).second);
  write("t.csv", "k\nyyy\nw\n", 3);
  auto [re, again] = poll(*f);
  ASSERT_TRUE(again);
  EXPECT_TRUE(re.Reset);
  EXPECT_EQ(texts(re.Rows), (Table{{"yyy"}, {"w"}}));
}

TEST_F(Follower, ReplacedFileCountsAsAnother) {
  write("r.csv", "k\n1\n", 0);
  auto f = follow("r.csv");
  ASSERT_TRUE(poll(*f).second);
  write("new.csv", "k\n1\n2\n", 1);
  // The new file is longer and begins with the same 4 bytes that were read, so neither size nor
  // mark gives it away. Only the inode differs, and without that check just the row "2" would
  // arrive, with no reset.
  std::filesystem::rename(path("new.csv"), path("r.csv"));
  auto [u, has] = poll(*f);
  ASSERT_TRUE(has);
  EXPECT_TRUE(u.Reset);
  EXPECT_EQ(texts(u.Rows), (Table{{"1"}, {"2"}}));
}

TEST_F(Follower, MissingFileIsToldOnceUntilItIsBack) {
  write("gone.csv", "k\n1\n", 0);
  auto f = follow("gone.csv");
  ASSERT_TRUE(poll(*f).second);
  std::filesystem::remove(path("gone.csv"));
  auto [u, has] = poll(*f);
  ASSERT_TRUE(has);
  EXPECT_EQ(u.Err, "the file isn't there");
  EXPECT_TRUE(u.Rows.empty());
  EXPECT_EQ(u.At, now_);
  // The message equals the one kept from the last failure, so it is held back.
  EXPECT_FALSE(poll(*f).second);
  EXPECT_FALSE(poll(*f).second);

  write("gone.csv", "k\n7\n", 1);
  auto [back, ok] = poll(*f);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(back.Reset);
  EXPECT_EQ(texts(back.Rows), (Table{{"7"}}));

  // The error was cleared by the good update, so the same failure is told again.
  std::filesystem::remove(path("gone.csv"));
  EXPECT_EQ(poll(*f).first.Err, "the file isn't there");
}

TEST_F(Follower, ErrorsNameTheFileNotItsPath) {
  std::filesystem::create_directory(path("dir.csv"));
  auto f = follow("dir.csv");
  auto [u, has] = poll(*f);
  ASSERT_TRUE(has);
  // A directory passes stat and opens for reading; the read is what fails. The message is built
  // with the full path, which scrub then replaces by the name.
  EXPECT_EQ(u.Err, "dir.csv: Is a directory");
}

TEST_F(Follower, ParserFailureIsToldOnceAndForgetsTheFile) {
  write("bad.nuon", "[{a: 1}, {a: ", 0);
  auto f = follow("bad.nuon");
  // Loads the unfinished table, so that the failure below comes from feeding appended bytes to a
  // parser already at work.
  poll(*f);
  append("bad.nuon", "]]]", 1);
  auto [u, has] = poll(*f);
  ASSERT_TRUE(has);
  EXPECT_FALSE(u.Err.empty());
  // The failure unloaded the file, so this poll parses it from the start, fails again and
  // suppresses the repeated message.
  EXPECT_FALSE(poll(*f).second) << "the same failure of an unchanged file goes out once";

  write("bad.nuon", "[{a: 1}, {a: 2}]", 2);
  auto [good, ok] = poll(*f);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(good.Reset);
  EXPECT_TRUE(good.Err.empty());
  EXPECT_EQ(texts(good.Rows), (Table{{"1"}, {"2"}}));
}

// Returns void because the ASSERT macros leave the function with a plain return. The connection is
// closed before the caller sets the file's time, so no later write of its own disturbs it.
void sqliteWrite(const std::string& path, const std::vector<std::string>& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  for (const std::string& s : sql) ASSERT_EQ(sqlite3_exec(db, s.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << s;
  sqlite3_close(db);
}

TEST_F(Follower, WholeFileWaitsForTheDebounceAfterTheLastChange) {
  std::string db = path("sales.db");
  sqliteWrite(db, {"create table t(k, n)", "insert into t values ('a', 1)"});
  touch("sales.db", 0);
  auto f = follow("sales.db");
  auto [first, has] = poll(*f);
  ASSERT_TRUE(has) << "the first read is immediate";
  EXPECT_TRUE(first.Reset);
  EXPECT_EQ(texts(first.Header), (Texts{"k", "n"}));
  EXPECT_EQ(texts(first.Rows), (Table{{"a", "1"}}));

  // Saved twice within 300 ms.
  advance(250);
  sqliteWrite(db, {"insert into t values ('b', 2)"});
  // A new row may fit in a page the database already has and leave the size as it was, so the
  // changed time is what marks a new version.
  touch("sales.db", 1);
  // Polling here matters: the debounce counts from the poll that first sees a change, not from the
  // file's time. The changes are seen at 250 and 400 ms, so the import is due at 700: the poll at
  // 650 brings nothing, the one at 700 does.
  EXPECT_FALSE(poll(*f).second);
  advance(150);
  sqliteWrite(db, {"insert into t values ('c', 3)"});
  touch("sales.db", 2);
  EXPECT_FALSE(poll(*f).second);
  advance(250);
  EXPECT_FALSE(poll(*f).second) << "250 ms after the last change";
  advance(50);
  auto [u, ok] = poll(*f);
  ASSERT_TRUE(ok) << "300 ms after the last change";
  EXPECT_TRUE(u.Reset);
  EXPECT_EQ(texts(u.Rows), (Table{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  advance(1000);
  EXPECT_FALSE(poll(*f).second) << "imported once";
}

// A known format name wins over the extension, in any case. An unknown one such as "feather" falls
// back to the extension, and only the last path part counts, so the dot in "a.csv/data" names no
// format.
TEST(KindOf, FormatNameThenExtension) {
  struct Case {
    std::string path, format;
    fileio::Kind want;
    bool found;
  } cases[] = {
      {"a/b/data.csv", "parquet", fileio::KindParquet, true}, {"data.csv", "PARQUET", fileio::KindParquet, true},
      {"data.csv", "Nuon", fileio::KindNUON, true},           {"a.b/data.TSV", "", fileio::KindTSV, true},
      {"data.sqlite3", "", fileio::KindSQLite, true},         {"a.csv/data", "", fileio::Kind{}, false},
      {"data.txt", "feather", fileio::Kind{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.format);
    auto [k, ok] = KindOf(c.path, c.format);
    EXPECT_EQ(ok, c.found);
    if (c.found) {
      EXPECT_EQ(k, c.want);
    }
  }
}

TEST(LiveOp, CarriesTheUpdateForARegion) {
  Update u;
  u.Reset = true;
  u.Header = {LiveCell{value::Value{value::KindText, 0, "k"}, {}}};
  u.Rows = {{LiveCell{value::Value{value::KindNumber, 4, ""}, {}}}};
  u.Note = "n";
  u.More = true;
  u.At = clock::Instant{} + std::chrono::seconds(9);
  LiveOp op = u.Op("logs");
  EXPECT_EQ(op.Region, "logs");
  EXPECT_TRUE(op.Reset);
  ASSERT_TRUE(op.Header);
  EXPECT_EQ(*op.Header, u.Header);
  // The batch made above holds copies, so clearing the update's header doesn't touch it.
  u.Header.clear();
  EXPECT_FALSE(u.Op("logs").Header) << "no header, none in the batch";
  EXPECT_EQ(op.Rows, u.Rows);
  EXPECT_EQ(op.Note, "n");
  EXPECT_EQ(op.At, u.At);
  // On an rvalue the overload that moves the rows out is chosen, so this comes last and compares
  // with the earlier copy instead of u.
  LiveOp moved = std::move(u).Op("logs");
  EXPECT_EQ(moved.Rows, op.Rows);
}

}  // namespace
}  // namespace qel::live
