// Linked sources read by the headless API: paths are kept inside the workbook's folder, links followed.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "headless/file.h"
#include "headless/query.h"
#include "sheet/links/links.h"
#include "sheet/regions/regions.h"
#include "sheet/workbook.h"

namespace qel::headless {
namespace {

namespace fs = std::filesystem;

struct ReadSources : ::testing::Test {
  ReadSources() {
    sheet::AttachRegions();
    sheet::AttachLinks();
    root = fs::temp_directory_path() / ("qel-readsources-" + std::to_string(::getpid()));
    fs::create_directories(root / "book" / "data");
    fs::create_directories(root / "elsewhere");
    for (const fs::path& p : {root / "data.db", root / "elsewhere" / "real.db", root / "book" / "data" / "ok.db"})
      std::ofstream(p) << "";
    fs::create_symlink(root / "elsewhere" / "real.db", root / "book" / "escape.db");
    fs::create_symlink("data/ok.db", root / "book" / "inside.db");
  }
  ~ReadSources() override {
    sheet::DetachLinks();
    sheet::DetachRegions();
    fs::remove_all(root);
  }
  fs::path root;
};

TEST_F(ReadSources, PathsLeavingTheWorkbooksFolderAreNotRead) {
  auto f = Open((root / "book" / "b.qel").string(), true);
  ASSERT_TRUE(f);
  sheet::Workbook& wb = *f->Book;
  struct Case {
    std::string name, path;
    bool outside;
  } cases[] = {
      {"up", "../data.db", true},
      {"abs", (root / "data.db").string(), true},
      {"back", "data/../../data.db", true},
      {"escape", "escape.db", true},
      {"ok", "data/ok.db", false},
      {"inside", "inside.db", false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(sheet::AddSource(wb, c.name, nullptr, sheet::LinkSource{.Path = c.path})) << c.name;
    ASSERT_TRUE(wb.Sheet(0)->Set(formula::Addr{0, std::int64_t(&c - cases)}, "=" + c.name + "!A2"));
  }
  f->ReadSources(Ctx{});
  for (const Case& c : cases) {
    auto in = sheet::LookupSource(wb, c.name);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->Err == "Not read: outside the workbook's folder", c.outside) << c.name << ": " << in->Err;
    EXPECT_EQ(wb.Sheet(0)->Value(formula::Addr{0, std::int64_t(&c - cases)}).String(), "#REF!") << c.name;
  }
}

TEST_F(ReadSources, OpeningAWorkbookFileReadsItsSources) {
  std::string path = (root / "book" / "b.qel").string();
  {
    auto f = Open(path, true);
    ASSERT_TRUE(f);
    ASSERT_TRUE(sheet::AddSource(*f->Book, "escape", nullptr, sheet::LinkSource{.Path = "escape.db"}));
    ASSERT_TRUE(sheet::AddSource(*f->Book, "ok", nullptr, sheet::LinkSource{.Path = "data/ok.db"}));
    ASSERT_TRUE(f->Book->Sheet(0)->Set(formula::Addr{0, 0}, "=escape!A1"));
    ASSERT_TRUE(f->Save());
  }
  auto f = Open(path, false);
  ASSERT_TRUE(f) << f.error().Message();
  EXPECT_EQ(sheet::LookupSource(*f->Book, "escape")->Err, "Not read: outside the workbook's folder");
  auto ok = sheet::LookupSource(*f->Book, "ok");
  ASSERT_TRUE(ok);
  EXPECT_NE(ok->Err, "Not read: outside the workbook's folder") << "read from the workbook's folder";
  EXPECT_EQ(f->Book->Sheet(0)->Value(formula::Addr{0, 0}).String(), "#REF!");
}

TEST_F(ReadSources, AWorkbookWithoutSourcesReadsNothing) {
  auto f = Open((root / "book" / "b.qel").string(), true);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->Book->Sheet(0)->Set(formula::Addr{0, 0}, "=1+1"));
  f->ReadSources(Ctx{});
  EXPECT_TRUE(sheet::Sources(*f->Book).empty());
  EXPECT_EQ(f->Book->Sheet(0)->Value(formula::Addr{0, 0}).String(), "2");
}


// What the open read is read again by every later computation of the same workbook: a whole recalculation and a
// formula tried at a cell give the source's values, not "#N/A".
TEST_F(ReadSources, RecalculatingAndEvaluatingReadTheSourcesAsTheOpenDoes) {
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root / "book" / "stock.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE items(name TEXT, qty REAL); INSERT INTO items VALUES('a',3),('b',4);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  std::string path = (root / "book" / "b.qel").string();
  {
    auto f = Open(path, true);
    ASSERT_TRUE(f);
    ASSERT_TRUE(sheet::AddSource(*f->Book, "stock", nullptr, sheet::LinkSource{.Path = "stock.db", .Table = "items"}));
    ASSERT_TRUE(f->Book->Sheet(0)->Set(formula::Addr{0, 0}, "=SUM(stock!B:B)"));
    ASSERT_TRUE(f->Book->Sheet(0)->Set(formula::Addr{0, 1}, "=stock!A3"));
    ASSERT_TRUE(f->Save());
  }
  auto f = Open(path, false);
  ASSERT_TRUE(f) << f.error().Message();
  sheet::Sheet& s = *f->Book->Sheet(0);
  EXPECT_EQ(s.Value(formula::Addr{0, 0}).String(), "7");
  auto [problems, circular] = Recalc(*f->Book);
  for (const Problem& p : problems) ADD_FAILURE() << p.At() << ": " << p.Value << " " << p.Why;
  EXPECT_EQ(s.Value(formula::Addr{0, 0}).String(), "7");
  EXPECT_EQ(s.Value(formula::Addr{0, 1}).String(), "b");
  auto [ev, st] = Evaluate(*f->Book, "=SUM(stock!B2:B3)*2", "C1");
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(ev.Text, "14") << ev.Error;
  auto [again, st2] = Evaluate(*f->Book, "=COUNTA(stock!A:A)", "");
  ASSERT_TRUE(st2);
  EXPECT_EQ(again.Text, "3") << again.Error;
}

}  // namespace
}  // namespace qel::headless
