// Downloads from the File menu over a real model and real files: the commands and submenu, the prompts, the
// replace questions and the notes.

#include "ui/files/download.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/ctx.h"
#include "base/file.h"
#include "sheet/links/links.h"
#include "sheet/regions/regions.h"
#include "sheet/workbook.h"
#include "ui/widgets/choicebar/choicebar.h"
#include "ui/commands.h"
#include "ui/links/followcmds.h"
#include "ui/links/links.h"
#include "ui/links/linkstate.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

namespace fs = std::filesystem;

// Gives each test its own model of a small workbook named budget.qel, rooted in a fresh temporary
// folder. Tests run a command or press keys through drive, which also runs the commands these
// return, then look at the prompt, the question, the note and the files in the folder. What one
// test writes is therefore never found by another, and an exists question can only come from the
// test's own earlier download.
class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it picks over the X's, so this has to be a writable array; dir_
    // keeps a copy after the array is gone.
    char tmpl[] = "/tmp/qel-download-XXXXXX";
    dir_ = mkdtemp(tmpl);
    wb_ = SampleBook(3, 2, 2);
    m = Model::New(wb_->Sheet(0), "budget.qel");
    m->Update(tui::Msg(tui::BackgroundColorMsg{{0, 0, 0}}));
    m->Update(tui::Msg(tui::WindowSizeMsg{100, 30}));
    // Names typed at the prompts resolve under this folder, so budget.csv lands where at() looks
    // for it.
    m->root = dir_;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string at(std::string_view name) const { return dir_ + "/" + std::string(name); }
  // Qualified because the member's own name hides the free function inside the class.
  bool drive(tui::Cmd c) { return ui::drive(*m, std::move(c)); }
  bool key(std::string_view name) { return drive(m->Update(tui::Msg(keyPress(name))).cmd); }
  // The text of the open question, or an empty string when the overlay is absent or of another
  // type: the cast gives null for both.
  std::string asked() const {
    auto* b = dynamic_cast<const choicebar::Bar*>(m->overlay.get());
    return b ? b->Msg : "";
  }

  std::string dir_;
  std::shared_ptr<sheet::Workbook> wb_;
  // Declared after wb_ and so destroyed before it: the model goes while this reference still holds
  // the workbook.
  std::unique_ptr<Model> m;
};

TEST(DownloadMenu, CommandsAndSubmenuInTableOrder) {
  std::vector<std::string> ids;
  for (auto& [title, id] : downloadItems()) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"file.download.csv", "file.download.tsv", "file.download.xlsx",
                                           "file.download.sqlite", "file.download.json", "file.download.nuon",
                                           "file.download.html"}));
  const command* c = pkg().find("file.download.sqlite");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->title, "Download as SQLite");
  EXPECT_EQ(c->desc, "Export the sheet, or the selection, as a table in a SQLite database");
  EXPECT_EQ(c->macro, 2);
  const menuItem* sub = nullptr;
  // Iterates by reference, since sub keeps a pointer to the item after the loops end.
  for (const menuDef& d : pkg().barMenuDefs)
    for (const menuItem& it : d.items)
      if (d.title == "File" && it.title == "Download") sub = &it;
  ASSERT_TRUE(sub);
  // Asserted rather than expected, because the lines below index up to 6, the last of the seven.
  ASSERT_EQ(sub->items.size(), 7u);
  EXPECT_EQ(sub->items[0].title, "Comma-separated values (.csv)");
  EXPECT_EQ(sub->items[6].cmd, "file.download.html");
}

TEST_F(Download, CsvOffersTheWorkbooksNameAndAsksBeforeReplacing) {
  drive(m->runCommand("file.download.csv"));
  ASSERT_TRUE(m->prompt);
  EXPECT_EQ(m->prompt->label, "Download as CSV:");
  EXPECT_EQ(m->entry.line.Text(), "budget.csv");
  key("enter");
  EXPECT_EQ(asked(), "") << "a new target is written without a question";
  EXPECT_EQ(m->note, "Wrote budget.csv (3 rows)");
  EXPECT_TRUE(fs::exists(at("budget.csv")));
  EXPECT_EQ(m->filename, "budget.qel") << "a download leaves the workbook's own file alone";
  // The same download again: the first one left budget.csv behind, so this time enter on the name
  // leads to the question.
  drive(m->runCommand("file.download.csv"));
  key("enter");
  EXPECT_EQ(asked(), "budget.csv exists.");
  key("esc");
}

TEST_F(Download, AnImportedWorkbookOffersItsSourceName) {
  // Without a file name the offer comes from the import source: data/sales.xlsx keeps its folder
  // and changes only its extension. Nothing is confirmed here, so this model needs no root.
  m = Model::New(wb_->Sheet(0), "");
  m->xfer.Source = "data/sales.xlsx";
  drive(m->runCommand("file.download.csv"));
  EXPECT_EQ(m->entry.line.Text(), "data/sales.csv");
}

TEST_F(Download, SqliteTakesTheSelectionAndAsksForTheTable) {
  // The cursor and ext are opposite corners, counted from zero: {0, 0} to {1, 1} is A1:B2. Of its
  // two rows the first becomes the column names, which leaves the one row of the note.
  m->cur = {0, 0};
  m->selecting = true;
  m->ext = {1, 1};
  drive(m->runCommand("file.download.sqlite"));
  ASSERT_TRUE(m->prompt);
  EXPECT_EQ(m->prompt->label, "Download A1:B2 as SQLite:");
  // Accepts the file name; SQLite then asks a second thing, the table, offering the file's base
  // name.
  key("enter");
  ASSERT_TRUE(m->prompt);
  EXPECT_EQ(m->prompt->label, "Table in budget.sqlite:");
  EXPECT_EQ(m->entry.line.Text(), "budget");
  key("enter");
  EXPECT_EQ(m->note, "Wrote budget.sqlite (1 row)") << "the first row names the columns";
  auto tables = fileio::Tables(Ctx::Background(), at("budget.sqlite"));
  ASSERT_TRUE(tables);
  ASSERT_EQ(tables->size(), 1u);
}

TEST_F(Download, HtmlOfTheActiveSheet) {
  drive(m->runCommand("file.download.html"));
  key("enter");
  EXPECT_EQ(m->note, "Wrote budget.html (3 rows)");
  EXPECT_NE(ReadFile(at("budget.html")).value_or("").find("<html"), std::string::npos);
}

TEST_F(Download, JsonCountsTheRowsWritten) {
  drive(m->runCommand("file.download.json"));
  key("enter");
  EXPECT_EQ(m->note, "Wrote budget.json (3 rows)") << "the first row names the records' fields";

  // The header alone: JSON writes an empty list, with no row in it.
  m->sheet->EraseRange(Rect{{0, 1}, {1, 2}});
  drive(m->runCommand("file.download.json"));
  // Accepts the name; budget.json exists from the first half, so a second enter has to answer the
  // question.
  key("enter");
  key("enter");  // Replace
  EXPECT_EQ(m->note, "Wrote budget.json (0 rows)");
  EXPECT_EQ(ReadFile(at("budget.json")).value_or(""), "[]\n");
}

TEST_F(Download, AnEmptySheetHasNothingToDownload) {
  sheet::Sheet* empty = m->book()->AddSheet("Empty", 2).value();
  m->showSheet(empty);
  // XLSX is the telling format, as it writes the whole workbook: the refusal still goes by the
  // sheet on screen, though the first sheet has cells.
  drive(m->runCommand("file.download.xlsx"));
  EXPECT_FALSE(m->prompt) << "even when other sheets hold data";
  EXPECT_EQ(m->note, "Nothing to download: the sheet is empty");
}

// On a linked source's tab File > Download and the command line's w write the source's rows, as qel export writes
// the tab, though the tab keeps no cells and nothing had read those rows yet: a table sqlite3 made and a Parquet
// file DuckDB wrote.
TEST_F(Download, ASourceTabWritesTheSourcesRows) {
  sheet::AttachRegions();
  sheet::AttachLinks();
  ASSERT_EQ(std::system(("sqlite3 " + at("stock.db") +
                         " \"CREATE TABLE items(name TEXT, qty INTEGER); INSERT INTO items VALUES ('pen',3),('ink',4);\"")
                            .c_str()),
            0);
  // Copied beside the database so that both sources can be given by bare file names.
  fs::copy_file(fs::path(QEL_TESTDATA) / "../../fileio/testdata/duck_sources.parquet", at("duck.parquet"));
  linkState& st = links(m->linked);
  st.machine = "0123456789abcdef0123456789abcdef";
  st.machineRead = true;
  st.ticking = true;  // no poll timer, so that driving the jobs ends
  ASSERT_TRUE(sheet::AddSource(*m->book(), "stock", nullptr, sheet::LinkSource{.Path = "stock.db", .Table = "items"}));
  ASSERT_TRUE(sheet::AddSource(*m->book(), "duck", nullptr, sheet::LinkSource{.Path = "duck.parquet"}));
  // Adding a source only records it in the workbook; this opens the files, which the check below
  // confirms before any download relies on it.
  drive(syncLinks(*m));
  ASSERT_TRUE(sheet::LookupSource(*m->book(), "stock")->Known) << "the sources are open";

  m->showSheet(m->book()->Lookup("stock"));
  drive(m->runCommand("file.download.csv"));
  ASSERT_TRUE(m->prompt);
  EXPECT_EQ(m->prompt->label, "Download as CSV:");
  key("enter");
  EXPECT_EQ(m->note, "Wrote budget.csv (3 rows)") << "the first row names the columns";
  EXPECT_EQ(ReadFile(at("budget.csv")).value_or(""), "name,qty\npen,3\nink,4\n");

  m->showSheet(m->book()->Lookup("duck"));
  drive(m->runCommand("vim.command"));
  EXPECT_EQ(m->indicator(), "COMMAND") << m->note << m->errMsg;
  // Typed one key at a time, as the command line takes it; the space key goes by its name, not its
  // character.
  for (char ch : std::string("w duck.csv")) key(ch == ' ' ? std::string("space") : std::string(1, ch));
  key("enter");
  EXPECT_EQ(m->note, "Wrote duck.csv (4 rows)") << m->errMsg << " " << m->indicator();
  std::string csv = ReadFile(at("duck.csv")).value_or("");
  // The match stops before the date column's value, so its exact text is not pinned.
  EXPECT_TRUE(csv.starts_with("name,amount,since\nnorth,10,")) << csv;
  EXPECT_NE(csv.find("\neast,30,"), std::string::npos) << csv;
  // The sources are closed while links and regions are still attached; those are then detached in
  // the reverse of the order they were attached.
  closeSources(*m);
  sheet::DetachLinks();
  sheet::DetachRegions();
}

// A source longer than a sheet is written down to a sheet's last row, and the note says how many rows were left
// out, as qel export says it.
TEST_F(Download, ASourceLongerThanASheetIsCutWithANote) {
  sheet::AttachRegions();
  sheet::AttachLinks();
  // The table gets 1,048,577 rows, one more than a sheet has. The column name takes the first row
  // of the sheet, so 1,048,578 are needed and the last 2 fall off, as the note says.
  ASSERT_EQ(std::system(("sqlite3 " + at("big.db") +
                         " \"CREATE TABLE t(n INTEGER); WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k "
                         "WHERE i < 1048577) INSERT INTO t SELECT i FROM k;\"")
                            .c_str()),
            0);
  linkState& st = links(m->linked);
  st.machine = "0123456789abcdef0123456789abcdef";
  st.machineRead = true;
  st.ticking = true;  // no poll timer, so that driving the jobs ends
  ASSERT_TRUE(sheet::AddSource(*m->book(), "big", nullptr, sheet::LinkSource{.Path = "big.db", .Table = "t"}));
  drive(syncLinks(*m));
  m->showSheet(m->book()->Lookup("big"));
  drive(m->runCommand("file.download.csv"));
  ASSERT_TRUE(m->prompt);
  key("enter");
  EXPECT_EQ(m->note,
            "Wrote budget.csv (1,048,576 rows); big reaches below a sheet's last row: its last 2 rows were left out")
      << m->errMsg;
  closeSources(*m);
  sheet::DetachLinks();
  sheet::DetachRegions();
}

}  // namespace
}  // namespace qel::ui
