/*
 * Exercises the transfer layer without fixture files: texts are imported from memory, workbooks
 * are built by hand, and what lands in cells, notes or output bytes is compared with exact
 * expectations. Tests that need a real path take it from one scratch folder per process, which
 * they share, so file names must not clash between tests. Import tests mostly feed a string
 * through format detection and read cells back, while export tests fill a sheet, take a snapshot,
 * encode it and often import the output again. The cancellation tests use pipes, FIFOs and
 * threads, where the order of stopping, joining and asserting matters.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/file.h"
#include "fileio/builder_internal.h"
#include "fileio/csv_internal.h"
#include "fileio/fileio.h"
#include "fileio/snapshot.h"
#include "fileio/stream_internal.h"
#include "fileio/table_internal.h"
#include "sheet/workbook.h"

namespace qel::fileio {
namespace {

std::string tmpPath(std::string_view name) {
  // The process id in the folder name keeps test processes that run at the same time out of each
  // other's files.
  static const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qel_fileio_" + std::to_string(::getpid()));
  // The folder and what the tests left in it go when the test process ends.
  static const struct remover {
    // The folder path is constructed before this object, so it is destroyed after it and can still
    // be read here. The error_code form of remove_all reports a failure without throwing, as an
    // exception leaving a destructor would end the process.
    ~remover() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } removeAtExit;
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// Cell addresses are zero-based with the column first, so shown(s, 1, 0) reads B1.
std::string shown(const sheet::Sheet& s, std::int64_t col, std::int64_t row) { return s.Value({col, row}).String(); }

// Gives the importer no extension to go by, so the format is worked out from the text itself; the
// fixed name "data" becomes the sheet's name.
qel::Result<Result> importText(std::string_view text, const Options& opts = {}) {
  StringReader r(text);
  return ImportReader(Ctx::Background(), "data", r, opts);
}

TEST(Kinds, TableAndExtensions) {
  EXPECT_EQ(KindOf("a/b/SALES.CSV"), std::make_pair(KindCSV, true));
  // The last dot decides: the extension here is ".gz", which no format claims, and the dot of a
  // folder name in the next two lines does not count.
  EXPECT_FALSE(KindOf("x.tar.gz").second);
  EXPECT_FALSE(KindOf("dir.csv/file").second);
  EXPECT_FALSE(KindOf("dir.csv\\file").second);
  // HTML has a writer but no reader, so the import lookup refuses the extension that the export
  // lookup just below accepts.
  EXPECT_FALSE(KindOf("page.html").second);
  EXPECT_EQ(ExportKindOf("page.html"), std::make_pair(KindHTML, true));
  EXPECT_EQ(ExportKindOf("x.parquet"), std::make_pair(KindParquet, true));
  // A default Kind is 0 and the table's rows start at 1, so both 0 and 42 must land on the
  // fallback row instead of indexing outside the table.
  Kind none;
  EXPECT_EQ(none.String(), "unknown");
  EXPECT_EQ(Kind(42).String(), "unknown");
  EXPECT_EQ(none.Ext(), "");
  EXPECT_EQ(none.MenuTitle(), "");
  EXPECT_FALSE(none.CanImport() || none.CanExport() || none.IsText() || none.HoldsSheets() || none.HasTables());
  EXPECT_EQ(KindCSV.MenuTitle(), "Comma-separated values (.csv)");
  EXPECT_EQ(KindTSV.MenuTitle(), "Tab-separated values (.tsv)");
  EXPECT_EQ(KindParquet.MenuTitle(), "");
  EXPECT_EQ(KindWK1.MenuTitle(), "");
  EXPECT_TRUE(KindNUON.IsText());
  EXPECT_TRUE(KindXLSX.HoldsSheets());
  EXPECT_TRUE(KindSQLite.HasTables());
  // The extension is judged before the file is opened: x.html need not exist for this message to
  // appear.
  EXPECT_EQ(Import(Ctx::Background(), "x.html", {}).error().Message(), "not a format qel can import");
  Snapshot snap;
  EXPECT_EQ(Export(Ctx::Background(), tmpPath("x.parquet"), KindParquet, snap, "").error().Message(),
            "can't export Parquet files");
  EXPECT_EQ(Export(Ctx::Background(), tmpPath("x"), Kind(0), snap, "").error().Message(),
            "can't export unknown files");
  // Three empty entries are enough, since the message uses just their number.
  EXPECT_EQ(ErrNeedTable({{}, {}, {}}).Message(), "the database has 3 tables; pick one");
}

// Replacement and trimming both apply to "'a:b/c'": the colon and the slash become "_" and the
// outer apostrophes go, leaving a_b_c. Names that trim down to nothing, such as three apostrophes,
// fall back to Sheet1.
TEST(Kinds, SheetName) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"'a:b/c'", "a_b_c"},
      {std::string(40, 'x'), std::string(31, 'x')},
      {"   ", "Sheet1"},
      {"'''", "Sheet1"},
      {" sales ", "sales"},
  };
  for (auto& c : cases) EXPECT_EQ(sheetName(c.in), c.want) << c.in;
}

TEST(Kinds, ProgressReport) {
  Progress p;
  // A total of 0 means the size is unknown, so the per-mille keeps its starting -1 and no division
  // takes place.
  p.Report(5, 10, 0);
  EXPECT_EQ(p.permille.load(), -1);
  // 30 of 20 would be 1500 per mille; the cap holds it at 1000, so a source that grew while being
  // read does not show more than done.
  p.Report(5, 30, 20);
  EXPECT_EQ(p.permille.load(), 1000);
  EXPECT_EQ(Get(nullptr), std::make_pair(std::int64_t(0), -1.0));
}

// Number texts switch to an exponent below 0.000001 and pad it to two digits, as in 1E-07.
// INT64_MIN is in the list because its magnitude does not fit in a signed 64-bit integer, so plain
// negation would overflow.
TEST(Builder, TextFunctions) {
  EXPECT_EQ(numInput(0), "0");
  EXPECT_EQ(numInput(0.000001), "0.000001");
  EXPECT_EQ(numInput(0.0000001), "1E-07");
  EXPECT_EQ(numInput(1.5e-7), "1.5E-07");
  EXPECT_EQ(numInput(1e21), "1E+21");
  EXPECT_EQ(numInput(123.25), "123.25");
  EXPECT_EQ(thousands(999), "999");
  EXPECT_EQ(thousands(1000), "1,000");
  EXPECT_EQ(thousands(-1234567), "-1,234,567");
  EXPECT_EQ(thousands(INT64_MIN), "-9,223,372,036,854,775,808");
  // An apostrophe goes in front of text that would otherwise be entered as a number or a boolean.
  // Text that already starts with one gets a second, or its own would be taken for the marker.
  EXPECT_EQ(textInput("12"), "'12");
  EXPECT_EQ(textInput(" true "), "' true ");
  EXPECT_EQ(textInput("'x"), "''x");
  // A carriage return and line feed pair turns into one blank, not two.
  EXPECT_EQ(textInput("a\r\nb\tc"), "a b c");
  EXPECT_EQ(textInput("plain"), "plain");
  // entryInput lets numbers be numbers but disarms a leading "=", so an entry read from a file
  // cannot become a live formula.
  EXPECT_EQ(entryInput("=1+2", nullptr), "'=1+2");
  EXPECT_EQ(entryInput("12", nullptr), "12");
}

// Rows 0 and 1 use 8 of the 10 cells. Row 2 would need 12, so the two of its cells that still fit
// are taken out again, and the sheet ends with 8 cells and rows 2, 3 and 4 reported as left out.
TEST(Builder, BudgetDropsTheRowWhole) {
  builder b(Ctx::Background(), 10);
  for (std::int64_t r = 0; r < 5; r++) {
    for (std::int64_t c = 0; c < 4; c++) b.entry({c, r}, "1");
  }
  std::vector<std::string> notes;
  sheet::Sheet* s = b.finish(notes);
  EXPECT_EQ(s->Len(), 8);
  EXPECT_FALSE(s->Filled({0, 2}));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "only the first 2 rows fit in max-cells (10 cells); 3 rows left out");
}

TEST(Builder, OutsideTheGridAndFallbacks) {
  // A negative budget means no limit, so the notes below come from the grid's edges and the
  // refused formulas alone.
  builder b(Ctx::Background(), -1);
  // Rows and columns count from 0, so MaxRows and MaxCols are the first indexes outside the grid.
  b.entry({0, formula::MaxRows}, "x");
  b.entry({formula::MaxCols, 0}, "x");
  // Empty text without a style stores no cell, while the same text in bold must store one, or the
  // formatting would be lost.
  b.text({1, 0}, "", {}, {});
  sheet::Style bold;
  bold.Bold = true;
  b.text({2, 0}, "", {}, bold);
  // NaN has no place in a number cell and becomes the error value #NUM!.
  b.number({3, 0}, {}, std::nan(""));
  // When a formula does not parse, the callback supplies the value to keep in its place. The note
  // counts both refusals and quotes the first, column 4 of row 0, as E1.
  b.formula({4, 0}, "=1+", {}, {}, [&] { b.number({4, 0}, {}, 7); });
  b.formula({5, 0}, "=SUM(", {}, {}, [&] { b.number({5, 0}, {}, 8); });
  // A formula that parses returns true, and its value, 3, is there once finish has run.
  EXPECT_TRUE(b.formula({6, 0}, "=1+2", {}, {}, [] {}));
  std::vector<std::string> notes;
  sheet::Sheet* s = b.finish(notes);
  EXPECT_FALSE(s->cells().has({1, 0}));
  EXPECT_TRUE(s->cells().has({2, 0}));
  EXPECT_EQ(s->Value({3, 0}).Str, "#NUM!");
  EXPECT_EQ(s->Value({4, 0}).Num, 7);
  EXPECT_EQ(s->Value({6, 0}).Num, 3);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0], "2 formulas kept as values, e.g. E1 =1+");
  EXPECT_EQ(notes[1], "only the first 1,048,576 rows fit; 1 row left out");
  EXPECT_EQ(notes[2], "only columns A to XFD fit; 1 column left out");
}

// The refused formula and its fallback number go to the same cell. If the refusal kept its share
// of the budget, the two cells would count as three and the second number would not fit in a
// budget of 2.
TEST(Builder, BudgetGivesBackARefusedFormula) {
  builder b(Ctx::Background(), 2);
  b.formula({0, 0}, "=1+", {}, {}, [&] { b.number({0, 0}, {}, 1); });
  b.number({1, 0}, {}, 2);
  std::vector<std::string> notes;
  sheet::Sheet* s = b.finish(notes);
  EXPECT_EQ(s->Len(), 2);
  EXPECT_FALSE(b.isFull());
}

TEST(CSV, Encodings) {
  // The literal is split before "a" because a hex escape takes every hex digit that follows, and
  // "a" is one. The second result is the length of the byte order mark to skip.
  EXPECT_EQ(encodingOf("\xEF\xBB\xBF" "a"), std::make_pair(std::string_view("UTF-8"), std::size_t(3)));
  EXPECT_EQ(encodingOf("\xFF\xFE"), std::make_pair(std::string_view("UTF-16"), std::size_t(2)));
  EXPECT_EQ(encodingOf("\xFE\xFF"), std::make_pair(std::string_view("UTF-16 big-endian"), std::size_t(2)));
  EXPECT_EQ(encodingOf("").first, "UTF-8");
  EXPECT_EQ(encodingOf("caf\xC3").first, "UTF-8");  // a character cut by the sample's end
  // E9 would open a three-byte UTF-8 character, but a blank cannot continue it, so the bytes are
  // not UTF-8. In the case above, C3 is the last byte and may just have been cut from its
  // successor.
  EXPECT_EQ(encodingOf("caf\xE9 ok").first, "Windows-1252");
  EXPECT_EQ(encodingOf("Jos\xE9\n").first, "Windows-1252");
  EXPECT_EQ(encodingOf("ab\xE2\x82").first, "UTF-8");
  // Byte 80 is the euro sign in Windows-1252. The next five bytes have no character there and each
  // becomes U+FFFD, so nothing is dropped silently.
  EXPECT_EQ(decodeText("\x80\x81\x8D\x8F\x90\x9D\xE9", "Windows-1252"),
            "\u20AC\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\u00E9");
  // The explicit lengths keep the zero bytes, at which a plain literal would end. The units D83D
  // and DE00 form one surrogate pair and give a single character; the lone D83D in the next line
  // gives U+FFFD.
  EXPECT_EQ(decodeText(std::string("a\0\x3D\xD8\x00\xDE", 6), "UTF-16"), "a\U0001F600");
  EXPECT_EQ(decodeText(std::string("\0a\xD8\x3D", 4), "UTF-16 big-endian"), "a\uFFFD");
}

TEST(CSV, Sniffing) {
  EXPECT_EQ(sniff("a;b;c\n1;2;3\n", false, ','), ';');
  EXPECT_EQ(sniff("a\tb\n1\t2\n", false, ','), '\t');
  // Comma and semicolon each occur once per line, so the last argument, the preferred delimiter,
  // breaks the tie; the next line turns the preference round.
  EXPECT_EQ(sniff("a,b;c\nd,e;f\n", false, ','), ',');
  EXPECT_EQ(sniff("a,b;c\nd,e;f\n", false, ';'), ';');
  // Two semicolons and two commas a line are again a tie, which the preferred comma wins. In the
  // line after, three semicolons beat one comma, so the comma is free to be a decimal mark.
  EXPECT_EQ(sniff("a;1,5;2,5\nb;1,5;2,5\n", false, ','), ',');
  EXPECT_EQ(sniff("a;1,5;7;9\nb;2,5;7;9\n", false, ','), ';');
  EXPECT_EQ(sniff("one\ntwo\n", false, ','), ',');
  // The counts are of delimiters, not fields. The quoted line break does not end the first record,
  // the blank line is skipped, and with the last argument true the unterminated "3,4" is left out
  // because it may be cut short; with false it counts.
  EXPECT_EQ(fieldCounts("a,\"x\ny\",b\n\n1,2\n3,4", ',', true), (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(fieldCounts("1,2\n3,4", ',', false), (std::vector<std::int64_t>{1, 1}));
}

TEST(CSV, Records) {
  // Holds the awkward quoting cases: a doubled quote, a blank line to skip, a line break inside
  // quotes, a quote in the middle of a bare field, and a quoted field whose quote is followed by
  // other text. That last field never closes, so it swallows everything to the end of the input,
  // line break and comma included.
  std::string text = "a,\"b,\"\"q\"\"\",c\r\n\n\"multi\nline\",x\"y,\"un\"closed\nlast,\"open";
  StringReader sr(text);
  recordReader rr(sr, ',', 8);
  std::vector<std::string_view> f;
  std::vector<std::vector<std::string>> got;
  // The dereferenced result is false at the end of the input. The fields are views, so each record
  // is copied into strings before the next call.
  while (*rr.Next(f)) {
    got.emplace_back(f.begin(), f.end());
  }
  std::vector<std::vector<std::string>> want = {
      {"a", "b,\"q\"", "c"}, {"multi\nline", "x\"y", "un\"closed\nlast,\"open"}};
  EXPECT_EQ(got, want);
}

TEST(CSV, ImportCases) {
  // The notes must match exactly, so a case with an empty list also proves that the import stayed
  // silent. An empty a2 or b1 stands for a cell that shows nothing.
  struct Case {
    std::string name, text;
    Kind kind;
    std::vector<std::string> notes;
    std::string a1, b1, a2;
  } cases[] = {
      {"semicolons", "x;y\n1;2\n", KindCSV, {"separated by semicolons"}, "x", "y", "1"},
      {"tabs", "x\ty\n1\t2\n", KindTSV, {}, "x", "y", "1"},
      {"decimal commas", "a;1,5;7;9\nb;2,5;7;9\n", KindCSV,
       {"separated by semicolons", "numbers with decimal commas"}, "a", "1.5", "b"},
      {"formula stays text", "=1+2,b\n", KindCSV, {}, "=1+2", "b", ""},
      {"years are numbers", "2023,2024\n", KindCSV, {}, "2023", "2024", ""},
      {"quoted break", "\"a\nb\",c\n", KindCSV, {}, "a b", "c", ""},
      {"ragged", "a,b,c\n1\n", KindCSV, {}, "a", "b", "1"},
      {"cp1252", "caf\xE9,x\n", KindCSV, {"read as Windows-1252"}, "caf\u00E9", "x", ""},
      {"utf16", std::string("\xFF\xFE" "a\0,\0b\0\n\0", 10), KindCSV, {"read as UTF-16"}, "a", "b", ""},
      {"bom", "\xEF\xBB\xBFh,i\n", KindCSV, {}, "h", "i", ""},
      {"empty", "", KindCSV, {}, "", "", ""},
      // Lone carriage returns end the records of a file that ends its lines so; a quoted one is a break in the
      // field; in a file of line feeds a stray one stays in its field.
      {"lone cr line ends", "x,y\r1,2\r3,4\r", KindCSV, {}, "x", "y", "1"},
      {"lone cr, quoted break", "\"a\rb\",c\rd,e\r", KindCSV, {}, "a b", "c", "d"},
      {"lone cr, one cr lf among them", "x,y\r\n1,2\r3,4\r", KindCSV, {}, "x", "y", "1"},
      {"stray cr in a file of line feeds", "x\ry,z\n1,2\n3,4\n", KindCSV, {}, "x y", "z", "1"},
  };
  for (auto& c : cases) {
    auto res = importText(c.text);
    ASSERT_TRUE(res) << c.name << ": " << res.error().Message();
    EXPECT_EQ(res->Kind, c.kind) << c.name;
    EXPECT_EQ(res->Notes, c.notes) << c.name;
    EXPECT_EQ(shown(*res->Sheet, 0, 0), c.a1) << c.name;
    EXPECT_EQ(shown(*res->Sheet, 1, 0), c.b1) << c.name;
    EXPECT_EQ(shown(*res->Sheet, 0, 1), c.a2) << c.name;
    EXPECT_EQ(res->Sheet->Name(), "data") << c.name;
    // Filling the new workbook must not leave undo steps, or a user could undo the import itself.
    EXPECT_FALSE(res->Sheet->Book()->CanUndo()) << c.name;
  }
}

TEST(CSV, FileImportNamesTheSheetAndReports) {
  std::string path = tmpPath("sales.csv");
  ASSERT_TRUE(WriteFileAtomic(path, "a,b\n1,2\n3,4\n"));
  Progress p;
  Options o;
  o.Progress = &p;
  auto res = Import(Ctx::Background(), path, o);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Sheet->Name(), "sales");
  // The header line counts as a row, in the result as well as in the progress.
  EXPECT_EQ(res->Rows, 3);
  EXPECT_EQ(res->Kind, KindCSV);
  EXPECT_EQ(p.permille.load(), 1000);
  EXPECT_EQ(p.rows.load(), 3);
  EXPECT_FALSE(Import(Ctx::Background(), tmpPath("missing.csv"), {}));
}

// A reader that blocks until cancelled: the import must end with the context's error while the pipe's descriptor
// stays open and owned by the test.
TEST(CSV, CancelWakesABlockedRead) {
  // The test keeps the write end open and writes nothing, so the read sees neither data nor an end
  // of input, and the stop is the one thing that can finish it.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::stop_source stop;
  Ctx ctx;
  ctx.stop = stop.get_token();
  FdReader fr(fds[0], ctx);
  std::jthread canceller([&] {
    // The pause gives the import time to block in its read first, which is the state the stop has
    // to wake it from.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
  });
  auto res = ImportReader(ctx, "x", fr, {});
  ASSERT_FALSE(res);
  EXPECT_TRUE(Is(res.error(), kCanceled));
  // F_GETFD fails with -1 on a closed descriptor, so any other result shows that the import left
  // it open.
  EXPECT_NE(::fcntl(fds[0], F_GETFD), -1);
  ::close(fds[0]);
  ::close(fds[1]);
}

// An export into a FIFO that no one reads waits for a reader until its context is stopped, in every format that
// writes one: the stop ends it with "canceled", and nothing is written.
TEST(Export, IntoAFIFOWithNoReaderEndsWhenStopped) {
  auto wb = sheet::NewBook();
  ASSERT_TRUE(wb->Sheet(0)->Set({0, 0}, "kept"));
  std::stop_source stop;
  // The stop is requested before any export starts. An ordinary open of a FIFO for writing waits
  // for a reader and would never look at it.
  stop.request_stop();
  Ctx ctx;
  ctx.stop = stop.get_token();
  for (Kind kind : {KindCSV, KindTSV, KindJSON, KindNUON, KindHTML, KindSQLite}) {
    SCOPED_TRACE(std::string(kind.String()));
    std::string path = tmpPath("quiet" + std::string(kind.Ext()));
    ::unlink(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // A format that holds several sheets takes a snapshot of the whole book, the others one of the
    // single sheet.
    auto snap = kind.HoldsSheets() ? SnapBook(*wb->Sheet(0)) : Snap(*wb->Sheet(0), {}, {}, "t");
    auto res = Export(ctx, path, kind, *snap, "");
    ASSERT_FALSE(res);
    EXPECT_TRUE(Is(res.error(), kCanceled)) << res.error().Message();
    ::unlink(path.c_str());
  }
}

// A CSV FIFO that no one writes: a cancel ends the import, with no thread left waiting in the open for a writer
// that never comes; one that does come is read as a file is.
TEST(CSV, ACancelledImportOfAFIFOWithNoWriterEnds) {
  std::string path = tmpPath("quiet.csv");
  ::unlink(path.c_str());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::stop_source stop;
  Ctx ctx;
  ctx.stop = stop.get_token();
  // Set after the result is stored, so the main thread can poll for the end without touching the
  // result while the import may still be writing it.
  std::atomic<bool> ended{false};
  qel::Result<Result> res = Fail("not run");
  std::jthread import([&] {
    res = Import(ctx, path, {});
    ended = true;
  });
  // The stop may arrive before the import reaches the open or while it waits there; both orders
  // have to end with the same error.
  stop.request_stop();
  bool inTime = false;
  // Polls for up to 30 seconds in steps of 10 milliseconds instead of joining at once, because a
  // join on a thread stuck in the open would hang the whole run rather than fail this test.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !(inTime = ended.load()) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!inTime) {
    // Lets the open go, so that the thread ends and the test with it.
    int w = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    // Opening the write side lets a waiting reader through, and closing it at once gives that
    // reader the end of its input.
    if (w >= 0) ::close(w);
  }
  import.join();
  // Comes after the join, so from here on the result is read with no other thread writing it.
  ASSERT_TRUE(inTime) << "the import waited in the open for a writer";
  ASSERT_FALSE(res);
  EXPECT_TRUE(Is(res.error(), kCanceled)) << res.error().Message();

  // The open waits until the import below has opened the FIFO for reading, so the writer needs a
  // thread of its own. Closing the descriptor is what ends the import's input.
  std::jthread writer([&] {
    int w = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(w, 0);
    EXPECT_EQ(::write(w, "a,b\n1,2\n", 8), 8);
    ::close(w);
  });
  auto read = Import(Ctx::Background(), path, {});
  // Joined before the assertion, which returns from the test when it fails.
  writer.join();
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->Rows, 2);
  ::unlink(path.c_str());
}

// Two default corners stand for the whole sheet, not for cell A1 alone.
std::shared_ptr<Snapshot> snapOf(sheet::Sheet& s) { return Snap(s, {}, {}, s.Name()); }

TEST(CSV, ExportAndReadBack) {
  auto wb = sheet::NewBook();
  sheet::Sheet* s = wb->Sheet(0);
  const char* entries[][3] = {{"name", "n", "note"}, {" lead", "1.5", "say \"hi\""}, {"a,b", "50%", ""},
                              {"=1+2", "2024-01-05", "\\."}};
  for (int r = 0; r < 4; r++) {
    for (int c = 0; c < 3; c++) {
      // Empty entries are skipped, so those cells do not exist in the sheet and must come out as
      // empty fields.
      if (*entries[r][c]) {
        ASSERT_TRUE(s->Set({c, r}, entries[r][c]));
      }
    }
  }
  auto snap = snapOf(*s);
  StringWriter w;
  auto res = Encode(w, KindCSV, *snap);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Rows, 4);
  EXPECT_EQ(res->Notes, std::vector<std::string>{"1 formula saved as values"});
  // Quotes go around a leading blank, an embedded comma or quote, and the text "\."; the percent
  // and the date are written as shown, and the formula as its result 3. The row "a,b" ends in a
  // comma for its empty third cell.
  EXPECT_EQ(w.out, "name,n,note\n\" lead\",1.5,\"say \"\"hi\"\"\"\n\"a,b\",50%,\n3,2024-01-05,\"\\.\"\n");
  std::string path = tmpPath("out.csv");
  ASSERT_TRUE(Export(Ctx::Background(), path, KindCSV, *snap, ""));
  auto back = Import(Ctx::Background(), path, {});
  ASSERT_TRUE(back);
  for (int r = 0; r < 4; r++) {
    for (int c = 0; c < 3; c++) {
      // Compares values, not entries: the formula comes back as the plain number 3 and still
      // matches.
      EXPECT_EQ(back->Sheet->Value({c, r}), s->Value({c, r})) << r << "," << c;
    }
  }
  // The temporary file is made beside the target, so a missing folder fails the export.
  EXPECT_FALSE(Export(Ctx::Background(), tmpPath("no/such/dir/out.csv"), KindCSV, *snap, ""));
}

TEST(CSV, ExportInADecimalCommaLocale) {
  auto wb = sheet::NewBook();
  ASSERT_TRUE(wb->SetLocale("de-DE"));
  sheet::Sheet* s = wb->Sheet(0);
  // put takes the number with a decimal point although the book's locale uses a comma. The file
  // then shows 1,5, which is why its fields have to be separated by semicolons.
  ASSERT_TRUE(s->put({0, 0}, "1.5"));
  ASSERT_TRUE(s->put({1, 0}, "x"));
  std::string path = tmpPath("de.csv");
  auto res = Export(Ctx::Background(), path, KindCSV, *snapOf(*s), "");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Notes, std::vector<std::string>{"separated by semicolons"});
  EXPECT_EQ(*ReadFile(path), "1,5;x\n");
}

TEST(Snapshot, Ranges) {
  auto wb = sheet::NewBook();
  sheet::Sheet* s = wb->Sheet(0);
  ASSERT_TRUE(s->Set({1, 1}, "a"));
  ASSERT_TRUE(s->Set({3, 3}, "b"));
  ASSERT_TRUE(s->Set({2, 6}, "c"));
  // The far corner shrinks to the last used column and row, which may belong to different cells:
  // column 3 comes from "b" and row 6 from "c". The near corner stays where it was asked for.
  auto part = Snap(*s, {1, 1}, {25, 99}, "p");
  EXPECT_EQ(part->Range, (Rect{{1, 1}, {3, 6}}));
  EXPECT_EQ(part->Cells.size(), 3u);
  // A range with no cells collapses to its near corner instead of turning into an inverted
  // rectangle.
  auto none = Snap(*s, {10, 10}, {12, 12}, "n");
  EXPECT_EQ(none->Range, (Rect{{10, 10}, {10, 10}}));
  EXPECT_TRUE(none->Cells.empty());
  auto whole = Snap(*s, {}, {}, "w");
  EXPECT_EQ(whole->Range, (Rect{{0, 0}, {3, 6}}));
  // The workbook is a temporary that is gone after this statement, so the snapshot must not depend
  // on it.
  auto empty = Snap(*sheet::NewBook()->Sheet(0), {}, {}, "e");
  EXPECT_EQ(empty->Range, Rect{});
}

TEST(Snapshot, BookHoldsEverySheet) {
  auto wb = sheet::NewBook();
  ASSERT_TRUE(wb->AddSheet("Two", 1));
  ASSERT_TRUE(wb->HideSheet(wb->Sheet(1)));
  ASSERT_TRUE(wb->Sheet(0)->DefineName("total", {0, 0}, {0, 3}));
  auto book = SnapBook(*wb->Sheet(0));
  ASSERT_EQ(book->Sheets.size(), 2u);
  // The first entry is the book snapshot itself, so a loop over Sheets covers the first sheet too,
  // and code that recurses into the entries would revisit it.
  EXPECT_EQ(book->Sheets[0], book.get());
  EXPECT_FALSE(book->Hidden);
  EXPECT_TRUE(book->Sheets[1]->Hidden);
  ASSERT_EQ(book->Names.size(), 1u);
  EXPECT_EQ(book->Names[0].Sheet, "Sheet1");
}

TEST(Formats, DateKinds) {
  using value::FormatKind;
  // Letters count as date parts only outside quotes, backslash escapes and colour brackets, and
  // not beside a digit placeholder, as in "0.00 d". A lone "mm" could be months or minutes and
  // stays Custom.
  struct Case {
    std::string code;
    FormatKind want;
  } cases[] = {
      {"dd/mm/yyyy", FormatKind::Date},     {"hh:mm:ss", FormatKind::Time},  {"yyyy-mm-dd hh:mm", FormatKind::DateTime},
      {"[h]:mm", FormatKind::Duration},     {"0.00 d", FormatKind::Custom},  {"#,##0 \"days\"", FormatKind::Custom},
      {"\"day\" 0", FormatKind::Custom},    {"\\d 0", FormatKind::Custom},   {"[Red]0", FormatKind::Custom},
      {"mm", FormatKind::Custom},
  };
  for (auto& c : cases) EXPECT_EQ(dateKind(c.code), c.want) << c.code;
  EXPECT_EQ(nuonKind({FormatKind::Custom, 0, "0.00"}), 2);
  EXPECT_EQ(nuonKind({FormatKind::Custom, 0, "[h]:mm"}), 11);
  EXPECT_EQ(nuonKind({FormatKind::Size, 1, ""}), 13);
  EXPECT_TRUE(isDateFormat({FormatKind::Custom, 0, "d mmm"}));
  EXPECT_FALSE(isDateFormat({FormatKind::Time, 0, ""}));
}

TEST(Formats, KeepFormats) {
  value::Format money{value::FormatKind::Currency, 2, ""};
  LiveTable t;
  // The header carries blanks on purpose: it must be trimmed to match the kept name "price".
  t.Header = {{value::Value{value::KindText, 0, " price "}, {}}};
  t.Rows = {{{value::Value{value::KindNumber, 3, ""}, {}}},
            {{value::Value{value::KindText, 0, "n/a"}, {}}},
            {{value::Value{value::KindNumber, 45000, ""}, {value::FormatKind::DateTime, 0, ""}}}};
  KeepFormats(t, {{"price", money}});
  EXPECT_EQ(t.Rows[0][0].F, money);
  EXPECT_TRUE(t.Rows[1][0].F.IsZero());
  // A date is class 8 and money class 2, so the kept format is refused here; applying it would
  // show the date as an amount.
  EXPECT_EQ(t.Rows[2][0].F.Kind, value::FormatKind::DateTime);
}

TEST(Table, ImportShapes) {
  // The columns are the union of the keys in order of appearance, and a record without a key
  // leaves that cell unfilled. The 3 rows are the header and two records.
  auto res = importText("[{a: 1}, {b: \"x\"}]");
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Kind, KindNUON);
  sheet::Sheet& s = *res->Sheet;
  EXPECT_EQ(shown(s, 0, 0), "a");
  EXPECT_EQ(shown(s, 1, 0), "b");
  EXPECT_EQ(s.Value({0, 1}).Num, 1);
  EXPECT_FALSE(s.Filled({1, 1}));
  EXPECT_EQ(shown(s, 1, 2), "x");
  EXPECT_EQ(res->Rows, 3);

  // Quoted keys look like JSON, but 90min is no JSON value, so the kind must be NUON. The next
  // text, after its byte order mark, is valid JSON, and its key "1" stays text in the header.
  auto json = importText("\n  [{\"1\": 2.5, \"d\": 90min}]");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->Kind, KindNUON);
  auto plain = importText("\xEF\xBB\xBF{\"1\": true}");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Kind, KindJSON);
  EXPECT_EQ(plain->Sheet->Value({0, 0}), (value::Value{value::KindText, 0, "1"}));
  EXPECT_EQ(plain->Sheet->Value({0, 1}).Kind, value::KindBool);

  auto table = importText("[[a, b]; [1, null], [2, null]]");
  ASSERT_TRUE(table);
  EXPECT_EQ(shown(*table->Sheet, 1, 0), "b");
  EXPECT_FALSE(table->Sheet->Filled({1, 1}));

  // Bare items have no keys, so they get a single column named "value"; an empty list still counts
  // one row.
  auto list = importText("[1, 2]");
  ASSERT_TRUE(list);
  EXPECT_EQ(shown(*list->Sheet, 0, 0), "value");
  auto none = importText("[]");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Rows, 1);
  EXPECT_FALSE(importText("[{a: }"));
}

// Numbers no cell holds are kept as their text, and the import says so: how many and the first.
TEST(Table, NumbersNoCellHoldsAreNoted) {
  // 1e999 is beyond the largest double, about 1.8e308, and reads as infinity. With NaN that makes
  // three, the first of them in B2.
  auto res = importText("[{\"a\": 1, \"b\": NaN}, {\"a\": 1e999, \"b\": -1e999}]");
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Sheet->Value({1, 1}).Kind, value::KindText);
  EXPECT_EQ(res->Sheet->Value({0, 2}).Kind, value::KindText);
  EXPECT_EQ(res->Notes, std::vector<std::string>{"3 numbers no cell holds (NaN or infinite) kept as text, e.g. B2"});
  auto plain = importText("[{\"a\": 1.5e300}]");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->Notes.empty());
}

TEST(Table, NUONCells) {
  nuon::Value d;
  d.Kind = nuon::KindDuration;
  // Durations are in nanoseconds and cells count days: 90 minutes are 5400 of 86400 seconds, which
  // is 0.0625.
  d.Int = 90LL * 60 * 1000000000;
  auto [v, f] = NUONCell(d);
  EXPECT_DOUBLE_EQ(v.Num, 0.0625);
  EXPECT_EQ(f, (value::Format{value::FormatKind::Duration, 0, ""}));
  // One and a half seconds need a custom pattern with milliseconds, since the plain duration
  // format would hide the fraction.
  d.Int = 1500000000;
  EXPECT_EQ(NUONCell(d).second.Pattern, "[h]:mm:ss.000");
  nuon::Value size;
  size.Kind = nuon::KindFilesize;
  size.Int = 1000;
  EXPECT_EQ(NUONCell(size).second, (value::Format{value::FormatKind::Size, 1, ""}));
  nuon::Value nan;
  nan.Kind = nuon::KindFloat;
  nan.Float = std::nan("");
  EXPECT_EQ(NUONCell(nan).first.Kind, value::KindText);
  auto rec = nuon::Parse("{a: [1, 2]}");
  ASSERT_TRUE(rec);
  auto cell = NUONCell(*rec);
  SnapCell sc;
  sc.Value = cell.first;
  // A nested record has to survive the trip into a cell and back as a record, not as its text.
  EXPECT_EQ(CellValue(sc), *rec);
}

TEST(Table, CellValues) {
  using value::FormatKind;
  auto num = [](double x, FormatKind k) {
    SnapCell c;
    c.Value = value::Value{value::KindNumber, x, ""};
    c.Format.Kind = k;
    return CellValue(c);
  };
  EXPECT_EQ(num(0.5, FormatKind::Time).Kind, nuon::KindDuration);
  EXPECT_EQ(num(0.5, FormatKind::Time).Int, 12LL * 3600 * 1000000000);
  // Half a day under a time format is a duration of 12 hours, but from one day on the number
  // becomes a datetime. Serial 0 is 1899-12-30, so 1.5 is noon on 1899-12-31.
  nuon::Value dt = num(1.5, FormatKind::Time);
  ASSERT_EQ(dt.Kind, nuon::KindDatetime);
  nuon::Civil c = nuon::CivilOf(dt.Time);
  EXPECT_EQ(c.Year, 1899);
  EXPECT_EQ(c.Month, 12);
  EXPECT_EQ(c.Day, 31);
  EXPECT_EQ(c.Hour, 12);
  EXPECT_EQ(num(0.125, FormatKind::Percent).Kind, nuon::KindFloat);
  // A whole number under a currency format becomes an integer, so it is written as 3 and not as a
  // float.
  EXPECT_EQ(num(3, FormatKind::Currency), nuon::IntValue(3));
  SnapCell err;
  err.Value = value::ErrNA;
  EXPECT_EQ(CellValue(err), nuon::StringValue("#N/A"));
}

TEST(Table, DatetimeImportAndWidth) {
  // A datetime at noon in the local zone reads as the serial of that local time.
  nuon::Value v;
  v.Kind = nuon::KindDatetime;
  // The difference is 19723 days since the Unix epoch, plus twelve hours. The seconds are those of
  // the local clock, so the zone's offset is taken off next to get the instant, and the stored
  // offset is then looked up for that instant.
  std::int64_t naive = (45292 - 25569) * 86400LL + 12 * 3600;
  v.Time.Unix = naive - localOffset(naive);
  v.Time.Offset = localOffset(v.Time.Unix);
  std::string text = "[{t: ";
  nuon::Append(text, v);
  text += "}]";
  auto res = importText(text);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_DOUBLE_EQ(res->Sheet->Value({0, 1}).Num, 45292.5);
  EXPECT_EQ(res->Sheet->ColWidth(0), 20);
}

TEST(Table, EncodeAndReadBack) {
  auto wb = sheet::NewBook();
  sheet::Sheet* s = wb->Sheet(0);
  ASSERT_TRUE(s->Set({0, 0}, "n"));
  ASSERT_TRUE(s->Set({1, 0}, "when"));
  ASSERT_TRUE(s->Set({0, 1}, "3"));
  ASSERT_TRUE(s->Set({1, 1}, "2024-01-05"));
  ASSERT_TRUE(s->Set({0, 2}, "x"));
  ASSERT_TRUE(s->Set({2, 2}, "TRUE"));
  auto snap = snapOf(*s);
  StringWriter j;
  auto rows = encodeJSON(j, *snap);
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, 3);
  // Only the start is compared, because what follows the time depends on the zone the test runs
  // in.
  EXPECT_TRUE(j.out.starts_with("[\n{\"n\":3,\"when\":\"2024-01-05T00:00:00")) << j.out;
  EXPECT_TRUE(j.out.ends_with("}\n]\n"));
  StringWriter n;
  ASSERT_TRUE(encodeNUON(n, *snap));
  auto back = importText(n.out);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Kind, KindNUON);
  // The third column has no header text, so the encoder names it by its letter and the name comes
  // back as a real header. The loop below therefore starts at row 1, where both sheets must agree.
  EXPECT_EQ(shown(*back->Sheet, 2, 0), "C");
  for (std::int64_t r = 1; r <= 2; r++) {
    for (std::int64_t c = 0; c < 3; c++) {
      EXPECT_EQ(back->Sheet->Value({c, r}), s->Value({c, r})) << r << "," << c;
    }
  }
  // The header row alone writes an empty list, without the header: no row at all.
  auto header = Snap(*s, {0, 0}, {1, 0}, "h");
  StringWriter e;
  // The -1 makes a failed encode differ from a count of 0.
  EXPECT_EQ(encodeJSON(e, *header).value_or(-1), 0);
  EXPECT_EQ(e.out, "[]\n");
  StringWriter en;
  EXPECT_EQ(encodeNUON(en, *header).value_or(-1), 0);
  EXPECT_EQ(en.out, "[]\n");
  StringWriter html;
  // HTML can be exported to a file, yet the stream encoder refuses it.
  EXPECT_EQ(Encode(html, KindHTML, *snap).error().Message(), "can't write HTML to a stream");
}

}  // namespace
}  // namespace qel::fileio
