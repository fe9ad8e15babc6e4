// The import road over a real model and real files: the picker of files, the place question, the job and its
// cancelling, the table picker of a database, and where the imported sheets land.

#include "ui/files/importcmds.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/ctx.h"
#include "base/fifo_testing.h"
#include "base/file.h"
#include "fileio/fileio.h"
#include "fileio/snapshot.h"
#include "sheet/workbook.h"
#include "ui/files/download.h"
#include "ui/widgets/choicebar/choicebar.h"
#include "ui/widgets/picker/picker.h"
#include "ui/testing_internal.h"
#include "ui/tmux_testing.h"

namespace qel::ui {
namespace {

namespace fs = std::filesystem;

// Each test drives a real model whose root is a folder of its own. Commands do their work only
// when passed to drive, so a test can hold a job back by keeping its command, as the cancelling
// test does. Tests that need an unnamed or untouched workbook build another model in place of this
// one.
class Import : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array.
    char tmpl[] = "/tmp/qel-import-XXXXXX";
    dir_ = mkdtemp(tmpl);
    wb_ = SampleBook(3, 2, 1);
    // No book.qel is written. The name itself matters: with it, askImportPlace asks for a place
    // instead of replacing the workbook at once.
    m = Model::New(wb_->Sheet(0), at("book.qel"));
    m->Update(tui::Msg(tui::BackgroundColorMsg{{0, 0, 0}}));
    m->Update(tui::Msg(tui::WindowSizeMsg{100, 30}));
    // Imports take names such as "in/sub.csv" relative to this root, so it must point at the
    // folder that write() fills.
    m->root = dir_;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string at(std::string_view name) const { return dir_ + "/" + std::string(name); }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next line runs.
  void write(std::string_view name, std::string_view text) { std::ofstream(at(name)) << text; }
  bool drive(tui::Cmd c) { return ui::drive(*m, std::move(c)); }
  bool key(std::string_view name) { return drive(m->Update(tui::Msg(keyPress(name))).cmd); }
  void type(std::string_view text) {
    for (char ch : text) key(ch == ' ' ? std::string("space") : std::string(1, ch));
  }
  // Null both when nothing is open and when the overlay is something else, such as the choice bar.
  picker::Picker* open() const { return dynamic_cast<picker::Picker*>(m->overlay.get()); }
  // Only the items that match the typed text, in shown order. The list is empty without a picker
  // as well as without matches.
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    if (auto* p = open())
      for (const picker::Match& s : p->Shown()) out.push_back(s.item->Title);
    return out;
  }
  // Picks the item of that title in the open picker.
  void pick(std::string_view title) {
    // Looks through Items(), not Shown(), so text typed into the picker can't hide the item.
    auto* p = open();
    ASSERT_TRUE(p) << "no picker open";
    for (const picker::Item& it : p->Items())
      if (it.Title == title) {
        // The item's command may put another overlay in this picker's place, as the question about
        // unsaved changes does, so the loop ends here and touches no further item.
        drive(it.Pick());
        return;
      }
    FAIL() << "no item " << title;
  }
  std::string asked() const {
    auto* b = dynamic_cast<const choicebar::Bar*>(m->overlay.get());
    return b ? b->Msg : "";
  }
  // A database of two tables (one with a name that needs quoting) and a view.
  void database(std::string_view name) {
    auto two = SampleBook(3, 2, 1);
    auto one = SampleBook(2, 3, 1);
    ASSERT_TRUE(fileio::Export(Ctx::Background(), at(name), fileio::KindSQLite, *fileio::SnapBook(*two->Sheet(0)),
                               "orders"));
    // The second export to the same path adds a table beside the first: the picker test counts
    // both, plus the query item.
    ASSERT_TRUE(fileio::Export(Ctx::Background(), at(name), fileio::KindSQLite, *fileio::SnapBook(*one->Sheet(0)),
                               "my table"));
  }

  std::string dir_;
  std::shared_ptr<sheet::Workbook> wb_;
  std::unique_ptr<Model> m;
};

TEST(ImportTexts, NounsExtensionsAndSizes) {
  EXPECT_EQ(importNouns(), "CSV, TSV, SQLite, Parquet, 1-2-3, JSON or NUON")
      << "Excel joins once the XLSX reader is attached by the program";
  EXPECT_EQ(importExts(), ".csv, .tsv, .sqlite, .parquet, .wk1, .json and .nuon files");
  struct tc {
    std::int64_t n;
    std::string want;
  };
  // Kilobytes are rounded to whole numbers, megabytes and gigabytes to one decimal: 1600 / 1000 =
  // 1.6 gives 2 KB, while 999499 gives 999.499 and stays at 999 KB.
  for (const tc& c : {tc{0, "0 B"}, tc{999, "999 B"}, tc{1600, "2 KB"}, tc{999499, "999 KB"},
                      tc{2500000, "2.5 MB"}, tc{3000000000, "3.0 GB"}})
    EXPECT_EQ(fileSize(c.n), c.want) << c.n;
  // Inner double quotes are doubled. A leading digit or underscore also makes a name one that
  // needs quotes.
  for (auto [in, want] : std::initializer_list<std::pair<std::string, std::string>>{
           {"orders", "orders"}, {"my table", "\"my table\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""},
           {"2024", "\"2024\""}, {"_x", "\"_x\""}})
    EXPECT_EQ(quoteSQL(in), want) << in;
}

// File > Import's texts and the download menu hold every row of the format table that belongs in them.
TEST(ImportTexts, EveryRowOfTheFormatTable) {
  // The words of a list "a, b or c" (or "a, b and c files").
  auto words = [](std::string list, std::string_view last, std::string_view tail) {
    if (list.ends_with(tail)) list.resize(list.size() - tail.size());
    std::vector<std::string> out;
    for (std::size_t at = 0;;) {
      std::size_t comma = list.find(", ", at), word = list.find(last, at);
      // The nearer separator ends the word; with neither left, end is npos and the rest of the
      // text is the last word. "CSV, TSV or NUON" is cut at 3 and 8, with the search going on from
      // 5 and 12.
      std::size_t end = std::min(comma, word);
      out.push_back(list.substr(at, end - at));
      if (end == std::string::npos) return out;
      at = end + (end == comma ? 2 : last.size());
    }
  };
  std::vector<std::string> nouns = words(importNouns(), " or ", ""), exts = words(importExts(), " and ", " files");
  std::vector<std::string> downloads;
  for (auto& [title, id] : downloadItems()) downloads.push_back(id);
  auto has = [](const std::vector<std::string>& list, std::string_view w) {
    return std::find(list.begin(), list.end(), w) != list.end();
  };
  for (fileio::Kind k : fileio::Kinds()) {
    SCOPED_TRACE(std::string(k.String()));
    // Comparing two truth values checks both directions: an importable format missing from the
    // text fails, and so does a listed one that can't be imported.
    EXPECT_EQ(has(nouns, k.Noun()), k.CanImport()) << importNouns();
    EXPECT_EQ(has(exts, k.Ext()), k.CanImport()) << importExts();
    std::string id = "file.download.";
    // tolower is undefined for negative values, which a plain char can have, hence the cast. CSV
    // gives "file.download.csv".
    for (char c : k.String()) id += char(std::tolower(static_cast<unsigned char>(c)));
    // A format belongs in the download menu exactly when its row has an About text.
    EXPECT_EQ(has(downloads, id), !k.About().empty());
  }
}

TEST(ImportTexts, SheetListsAndChartFates) {
  auto wb = SampleBook(1, 1, 4);
  std::vector<sheet::Sheet*> s = wb->Sheets();
  EXPECT_EQ(sheetList({s[0]}), s[0]->Name());
  EXPECT_EQ(sheetList({s[0], s[1]}), s[0]->Name() + " and " + s[1]->Name());
  EXPECT_EQ(sheetList(s), "4 sheets, " + s[0]->Name() + " to " + s[3]->Name());
  // Corners are column then row, counted from 0 and both included: {1, 9} is B10.
  Rect a{{0, 0}, {1, 9}}, b{{0, 0}, {1, 4}};
  EXPECT_EQ(chartFates({}), "");
  // Removed charts come first whatever their place in the list. The others read as kept when the
  // two ranges are equal (Sales), else as re-pointed to the second (Costs).
  EXPECT_EQ(chartFates({{"Sales", a, a, false}, {"Chart 2", b, b, true}, {"Costs", a, b, false}}),
            "; removed charts: Chart 2 (A1:B5); charts: Sales kept on A1:B10, Costs re-pointed to A1:B5");
}

TEST_F(Import, PickerListsImportableFilesAndTakesATypedPath) {
  write("b.csv", "x\n1\n");
  write("A.tsv", "x\ty\n");
  write("notes.txt", "hi");
  write(".hidden.csv", "x\n");
  fs::create_directory(at("dir.csv"));
  fs::create_symlink(at("b.csv"), at("link.csv"));
  drive(m->runCommand("file.import"));
  ASSERT_TRUE(open());
  EXPECT_EQ(open()->Title(), "Import");
  EXPECT_EQ(titles(), (std::vector<std::string>{"A.tsv", "b.csv"})) << "hidden files, folders and links are left out";
  // The four bytes are "x", "1" and their two line ends.
  EXPECT_EQ(open()->Items()[1].Desc, "Import b.csv, comma-separated values, 4 B");

  // No title matches, so Enter has no item to pick and the typed text itself becomes the name to
  // import.
  type("zz");
  EXPECT_TRUE(titles().empty());
  key("enter");
  EXPECT_EQ(m->mode_, ModeError) << "a name matching nothing is taken as a path";
  EXPECT_EQ(m->errMsg, "Can't import zz: qel imports " + importExts());
  key("esc");

  // The error took the picker's place, so the second name needs a freshly opened one.
  drive(m->runCommand("file.import"));
  type("page.html");
  key("enter");
  EXPECT_EQ(m->errMsg, "Can't import page.html: qel imports " + importExts()) << "a web page only exports";
}

TEST_F(Import, EmptyFolderStillTakesAPath) {
  write("sub.csv", "a,b\n1,2\n");
  // The file moves by way of sub.tmp into the subfolder, which leaves the root with a folder and
  // nothing to list.
  fs::rename(at("sub.csv"), at("sub.tmp"));
  fs::create_directory(at("in"));
  fs::rename(at("sub.tmp"), at("in/sub.csv"));
  drive(m->runCommand("file.import"));
  EXPECT_TRUE(titles().empty());
  type("in/sub.csv");
  key("enter");
  // The title names the last component only, though the typed path had a folder.
  EXPECT_EQ(open()->Title(), "Import sub.csv") << "the place question";
}

TEST_F(Import, PlacesOfferedByFormat) {
  // No data.csv exists here: the places are chosen from the name alone, before any file is read. A
  // workbook format may bring several sheets, so data.xlsx isn't offered the current sheet's
  // place.
  drive(askImportPlace(*m, "data.csv"));
  EXPECT_EQ(titles(), (std::vector<std::string>{"Insert new sheet", "Replace current sheet", "Follow the file", "Replace spreadsheet"}));
  closeOverlay(*m, m->entry, m->mode_);
  drive(askImportPlace(*m, "data.xlsx"));
  EXPECT_EQ(titles(), (std::vector<std::string>{"Insert new sheets", "Follow the file", "Replace spreadsheet"}));
}

TEST_F(Import, AFreshProgramIsReplacedWithoutAsking) {
  write("data.csv", "a,b\n1,2\n");
  auto fresh = sheet::NewBook();
  m = Model::New(fresh->Sheet(0), "");
  // The root belongs to the model, so the new one has to be given the folder again.
  m->root = dir_;
  drive(askImportPlace(*m, "data.csv"));
  // The header row counts as a row.
  EXPECT_EQ(m->note, "Imported data.csv (2 rows)");
  EXPECT_EQ(m->filename, "") << "an import leaves the workbook without a file name";
  EXPECT_EQ(m->xfer.Source, "data.csv");
  EXPECT_EQ(m->sheet->ShownText({1, 1}), "2");
}

TEST_F(Import, AnUntouchedWorkbookWithAFileNameStillAsks) {
  auto fresh = sheet::NewBook();
  // Differs from the fresh program above only in having a file name, which is enough to bring up
  // the question.
  m = Model::New(fresh->Sheet(0), "kept.qel");
  drive(askImportPlace(*m, "data.csv"));
  EXPECT_EQ(open()->Title(), "Import data.csv");
}

TEST_F(Import, InsertAsNewSheetIsOneUndoStep) {
  write("data.csv", "a\n1\n2\n");
  std::size_t before = m->book()->Sheets().size();
  drive(askImportPlace(*m, "data.csv"));
  pick("Insert new sheet");
  std::vector<sheet::Sheet*> all = m->book()->Sheets();
  ASSERT_EQ(all.size(), before + 1);
  EXPECT_EQ(m->sheet, all[1]) << "shown, after the current sheet";
  EXPECT_EQ(m->note, "Imported data.csv as " + all[1]->Name() + " (3 rows)");
  EXPECT_TRUE(m->changed);
  // A single Undo must take away the whole sheet, not just some of its cells.
  ASSERT_TRUE(m->book()->Undo());
  EXPECT_EQ(m->book()->Sheets().size(), before);
}

TEST_F(Import, ReplaceCurrentSheetKeepsItsName) {
  write("data.csv", "a\n1\n");
  std::string name = m->sheet->Name();
  drive(askImportPlace(*m, "data.csv"));
  pick("Replace current sheet");
  EXPECT_EQ(m->sheet->Name(), name);
  EXPECT_EQ(m->sheet->ShownText({0, 0}), "a");
  EXPECT_EQ(m->note, "Imported data.csv into " + name + " (2 rows)");
  ASSERT_TRUE(m->book()->Undo());
  // "Item 1" is the sample workbook's text in A1, which the import had overwritten with "a".
  EXPECT_EQ(m->book()->Sheets().front()->ShownText({0, 0}), "Item 1") << "the old sheet is back";
}

TEST_F(Import, ReplaceSpreadsheetAsksAboutUnsavedChanges) {
  write("data.csv", "a\n1\n");
  // The edit goes straight to the sheet, past the model's keys, so syncChanged has to let the
  // model notice it.
  ASSERT_TRUE(m->sheet->Set({0, 0}, "edited"));
  syncChanged(*m);
  drive(askImportPlace(*m, "data.csv"));
  pick("Replace spreadsheet");
  EXPECT_EQ(asked(), "Importing replaces this spreadsheet, which has unsaved changes.");
  key("esc");
  EXPECT_EQ(m->sheet->ShownText({0, 0}), "edited");
  // Esc above dropped the import without letting the changes go, so this call asks again and Enter
  // accepts.
  drive(confirmImport(*m, "data.csv"));
  key("enter");
  EXPECT_EQ(m->note, "Imported data.csv (2 rows)");
}

TEST_F(Import, EscCancelsAndDropsOtherInput) {
  write("data.csv", "a\n1\n");
  std::string before = m->sheet->ShownText({0, 0});
  // The command is kept instead of driven, so the transfer stays busy while the keys below arrive.
  tui::Cmd job = startImport(*m, "data.csv", 0);
  ASSERT_TRUE(m->xfer.Busy());
  key("x");
  EXPECT_EQ(m->mode_, ModeReady) << "letters typed during an import are lost";
  key("esc");
  EXPECT_FALSE(m->xfer.Busy());
  EXPECT_EQ(m->note, "Import of data.csv cancelled");
  // Running the job only now stands for a result that comes in after the cancel.
  drive(std::move(job));
  EXPECT_EQ(m->sheet->ShownText({0, 0}), before) << "the cancelled job's late result is ignored";
}

TEST_F(Import, FailureKeepsTheWorkbook) {
  drive(startImport(*m, "missing.csv", 0));
  EXPECT_EQ(m->mode_, ModeError);
  EXPECT_TRUE(m->errMsg.starts_with("Couldn't import missing.csv: ")) << m->errMsg;
  EXPECT_EQ(m->errMsg.find(dir_), std::string::npos) << "the root is scrubbed";
}

// A FIFO would hold the import's job in its open for as long as no one writes, and a cancel leaves the job's thread
// waiting there: it is refused at once, but for delimited text, which is read from one as a stream.
TEST_F(Import, AFifoIsRefusedAtOnceUnlessItHoldsDelimitedText) {
  for (std::string name : {"ff.json", "ff.sqlite", "ff.parquet", "ff.wk1"}) {
    TestFifo fifo(at(name));
    ASSERT_TRUE(fifo.Made());
    // Should the import open the FIFO and wait for a writer, this call would never return;
    // finishing at all is part of the check.
    drive(startImport(*m, name, 0));
    EXPECT_FALSE(m->xfer.Busy()) << name;
    EXPECT_EQ(m->mode_, ModeError) << name;
    EXPECT_EQ(m->errMsg, "Couldn't import " + name + ": " + name + " isn't a regular file");
    // Leaves the error, so that the next name starts from a model without one.
    key("esc");
  }

  TestFifo fifo(at("ff.csv"));
  ASSERT_TRUE(fifo.Made());
  // Declared after the FIFO, so the thread is joined before the FIFO goes away.
  std::jthread writer([this] {
    // Its reader comes once the import opens it.
    int fd = -1;
    // With O_NONBLOCK, opening a FIFO for writing fails while it has no reader, so the loop
    // retries until the import has opened its end. A blocking open could hold the thread for good.
    ASSERT_TRUE(waitUntil([&] { return (fd = ::open(at("ff.csv").c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
    std::string_view rows = "a,b\n1,2\n";
    // The close that follows gives the reader its end of input; without it the import would go on
    // waiting for rows.
    EXPECT_EQ(::write(fd, rows.data(), rows.size()), ssize_t(rows.size()));
    ::close(fd);
  });
  drive(startImport(*m, "ff.csv", 0));
  EXPECT_EQ(m->note, "Imported ff.csv (2 rows)");
  EXPECT_EQ(m->sheet->ShownText({1, 1}), "2");
}

TEST_F(Import, DatabaseOfSeveralTablesOpensTheTablePicker) {
  database("shop.sqlite");
  // Place 1 inserts after the current sheet, so both imports in this test add to the workbook and
  // neither has to ask about replacing it.
  drive(startImport(*m, "shop.sqlite", 1));
  ASSERT_TRUE(open());
  EXPECT_EQ(open()->Title(), "Import from shop.sqlite");
  ASSERT_EQ(titles().size(), 3u);
  EXPECT_EQ(titles().back(), "Run a query");
  pick("Run a query");
  ASSERT_TRUE(m->prompt);
  EXPECT_EQ(m->prompt->label, "SQL query:");
  EXPECT_EQ(m->prompt->indicator, "SQL");
  std::string first = m->entry.line.Text();
  // The prompt starts with a query on the first listed table, quoted where its name needs it.
  // Either table may come first.
  EXPECT_TRUE(first == "SELECT * FROM orders" || first == "SELECT * FROM \"my table\"") << first;
  key("enter");
  EXPECT_TRUE(m->note.starts_with("Imported the query from shop.sqlite as ")) << m->note;

  drive(startImport(*m, "shop.sqlite", 1));
  pick("orders");
  EXPECT_TRUE(m->note.starts_with("Imported orders from shop.sqlite as ")) << m->note;
}

TEST_F(Import, OpenOfAnImportableFileReplacesTheSpreadsheet) {
  write("data.csv", "a\n");
  // The sample workbook has a file name but no unsaved changes, so opening goes through without a
  // question.
  drive(openFile(*m, "data.csv"));
  EXPECT_EQ(m->note, "Imported data.csv (1 row)");
  EXPECT_EQ(m->xfer.Source, "data.csv");
}

}  // namespace
}  // namespace qel::ui
