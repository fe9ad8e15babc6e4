// Notebooks run without a screen, through the real nu (QEL_NU), against the real model and files.
#include "headless/notebook.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/file.h"
#include "headless/edit.h"
#include "headless/file.h"
#include "headless/read.h"
#include "headless/ref.h"
#include "notebook/book.h"
#include "sheet/regions/regions.h"
#include "sheet/workbook.h"

namespace qel::headless {
namespace {

// An unset variable and an empty one give the same empty path, and `NEED_NU` skips on both.
std::string nuPath() {
  const char* p = std::getenv("QEL_NU");
  return p == nullptr ? std::string() : std::string(p);
}

// A macro and not a function, because `GTEST_SKIP` returns from the function it stands in, which
// has to be the test itself.
#define NEED_NU() \
  if (nuPath().empty()) GTEST_SKIP() << "QEL_NU is not set: these tests run the real nu"

// Dereferences without a check, so it is only for literal addresses known to parse.
formula::Addr A(std::string_view s) { return *formula::ParseAddr(s); }

// Each test gets a fresh workbook with the region and notebook hooks attached around it. The
// members are built before the constructor's body runs and destroyed after the destructor's, so
// `wb` is created before the hooks are attached and released by the fixture after they are
// detached.
struct Notebooks : ::testing::Test {
  Notebooks() {
    sheet::AttachRegions();
    notebook::AttachNotebooks();
    opts.Runner = std::make_shared<nushell::Nu>(nuPath());
    opts.Timeout = std::chrono::seconds(30);
  }
  ~Notebooks() override {
    // Detached in the reverse order of attaching.
    notebook::DetachNotebooks();
    sheet::DetachRegions();
  }

  // Builds a notebook from sources, where one starting with "# " becomes a note and any other a
  // code cell. `AddNotebook` is handed the current last sheet, and tests with several notebooks
  // expect them to run in the order they were made.
  sheet::Sheet* notebookOf(std::string name, const std::vector<std::string>& sources) {
    sheet::Sheet* s = *notebook::AddNotebook(*wb, name, wb->Sheet(wb->Len() - 1));
    std::vector<notebook::Cell> cells;
    for (const std::string& src : sources) {
      bool note = src.starts_with("# ");
      // The cells go in with ID 0; tests read the IDs back through `NotebookCells`, as `out` does.
      cells.push_back({0, note ? notebook::Kind::Note : notebook::Kind::Code, src});
    }
    notebook::SetNotebookCells(*s, "cells", cells);
    return s;
  }
  // `i` is 0-based and counts notes too, while the messages and `RunCell` number cells from 1.
  notebook::OutputRef out(const sheet::Sheet* s, std::size_t i) {
    return notebook::OutputOf(*wb, notebook::NotebookCells(*s)[i].ID);
  }

  std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
  NotebookOptions opts;
};

TEST_F(Notebooks, CyclesAndFailuresStopOnlyTheirOwnCells) {
  NEED_NU();
  // `a` and `b` read each other, and `c` only reads `a`: it is outside the loop but blocked with
  // it. `d` depends on none of them and still runs.
  sheet::Sheet* one = notebookOf("One", {"a = $b", "b = $a", "c = $a", "d = 4"});
  sheet::Sheet* two = notebookOf("Two", {"x = 1", "y = nosuchcommand", "z = 3"});
  sheet::Sheet* three = notebookOf("Three", {"w = 5"});
  auto failures = RunNotebooks(Ctx{}, *wb, opts);
  // Three blocked cells of One and the single failure of Two; Three adds nothing.
  ASSERT_EQ(failures.size(), 4u);
  EXPECT_EQ(failures[0], "One cell 1 reads itself, through the cells it reads: it doesn't run");
  EXPECT_EQ(failures[1], "One cell 2 reads itself, through the cells it reads: it doesn't run");
  EXPECT_EQ(failures[2], "One cell 3 reads itself, through the cells it reads: it doesn't run");
  EXPECT_TRUE(failures[3].starts_with("Two cell 2: ")) << failures[3];
  EXPECT_EQ(*out(one, 3)->NUON, "4");
  // A blocked cell is not run at all, so it has no stored output, unlike the failed cell of Two,
  // whose output holds its error.
  EXPECT_FALSE(out(one, 0));
  EXPECT_FALSE(out(two, 1)->Err.empty());
  EXPECT_FALSE(out(two, 2));  // after the failure nothing ran
  EXPECT_EQ(*out(three, 0)->NUON, "5");
  // Two starts again at 1 although a cell of One ran before it.
  EXPECT_EQ(out(two, 0)->Count, 1);
}

TEST_F(Notebooks, ADuplicateNameIsStoredAsTheFailure) {
  NEED_NU();
  // The names differ only in case, which is enough to clash.
  sheet::Sheet* s = notebookOf("NB", {"Total = 1", "total = 2"});
  auto failures = RunNotebooks(Ctx{}, *wb, opts);
  ASSERT_FALSE(failures.empty());
  EXPECT_EQ(out(s, 1)->Err, "cell 1 is already named Total: rename one");
  // The source is stored with the refusal too, although nu was never given this cell.
  EXPECT_EQ(out(s, 1)->Source, "total = 2");
}

TEST_F(Notebooks, RangesReadTheFirstOrdinarySheetBehindANotebook) {
  NEED_NU();
  sheet::Sheet* data = wb->Sheet(0);
  ASSERT_TRUE(data->Set(A("A1"), "n"));
  ASSERT_TRUE(data->Set(A("A2"), "2"));
  ASSERT_TRUE(data->Set(A("A3"), "5"));
  // A1 is the header that `get n` picks by, leaving 2 + 5 = 7.
  sheet::Sheet* s = notebookOf("NB", {"total = $sheet.A1:A3 | get n | math sum"});
  // With the notebook active, `place` passes the notebook's own sheet as the grid, and the bare
  // range must still read the data sheet.
  wb->SetActive(s);
  ASSERT_TRUE(sheet::AddRegion(*data, sheet::Region{"total", A("C1"), {}, true}));
  EXPECT_TRUE(RunNotebooks(Ctx{}, *wb, opts).empty());
  EXPECT_EQ(*out(s, 0)->NUON, "7");
  // The region is anchored at C1 and its value shows one row lower.
  EXPECT_EQ(data->ShownText(A("C2")), "7");
}

TEST_F(Notebooks, OneCell) {
  NEED_NU();
  // The last cell gives 8000 times 9 bytes, 72000 in all, which is over the limit of 65536.
  notebookOf("NB", {"a = 1", "b = $a + 1", "# a note", "big = 1..8000 | each { 'abcdefghi' } | str join ''"});
  struct Case {
    std::string notebook;
    std::int64_t cell;
    std::string err;
  };
  // An ordinary sheet is refused with the same message as a missing one. The other messages repeat
  // the caller's spelling, "nb", and the bounds are tried on both sides of 1 to 4.
  const Case refused[] = {
      {"Nope", 1, "no notebook named \"Nope\""},           {"Sheet1", 1, "no notebook named \"Sheet1\""},
      {"nb", 0, "nb has 4 cells: cell 0 isn't one"},       {"nb", 5, "nb has 4 cells: cell 5 isn't one"},
      {"NB", 3, "NB cell 3 is a note, which doesn't run"},
  };
  for (const Case& c : refused) {
    auto r = RunCell(Ctx{}, *wb, c.notebook, c.cell, opts);
    ASSERT_FALSE(r) << c.notebook << c.cell;
    EXPECT_EQ(r.error().Message(), c.err);
  }
  // Cell 2 is run before the cell it reads: the call succeeds and its result carries the failure.
  auto early = RunCell(Ctx{}, *wb, "nb", 2, opts);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->State, "failed");
  EXPECT_EQ(early->Error, "it reads $a, which hasn't run");
  EXPECT_EQ(early->Notebook, "NB");
  EXPECT_EQ(early->Name, "b");

  // Stores the output of `a`, which the next call reads from the workbook to get 1 + 1 = 2.
  ASSERT_EQ(RunCell(Ctx{}, *wb, "NB", 1, opts)->State, "ran");
  auto b = RunCell(Ctx{}, *wb, "NB", 2, opts);
  EXPECT_EQ(b->State, "ran");
  EXPECT_EQ(b->Output, "2");
  EXPECT_FALSE(b->Cut);
  EXPECT_EQ(JSON(*b), R"({"notebook":"NB","cell":2,"name":"b","state":"ran","error":"","output":"2","cut":false})");

  auto big = RunCell(Ctx{}, *wb, "NB", 4, opts);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->State, "ran") << big->Error;
  EXPECT_TRUE(big->Cut);
  // The text is plain ASCII, so the cut needs no stepping back and falls exactly on the limit.
  EXPECT_EQ(big->Output.size(), kCellOutputMax);
}

// Needs no nu, since no cell is run: one output is stored by hand and the other cell is left
// without any.
TEST_F(Notebooks, AnOpenedFileFeedsItsRegionsFromTheKeptOutputs) {
  sheet::Sheet* data = wb->Sheet(0);
  sheet::Sheet* s = notebookOf("NB", {"kept = 1", "lost = 2"});
  ASSERT_TRUE(sheet::AddRegion(*data, sheet::Region{"kept", A("A1"), {}, true}));
  ASSERT_TRUE(sheet::AddRegion(*data, sheet::Region{"lost", A("D1"), {}, true}));
  notebook::Output o;
  // A table with one column and one row: the header `v` takes A1 and the 9 lands in A2.
  o.NUON = notebook::MakeBytes("[[v]; [9]]");
  o.Source = "kept = 1";
  notebook::SetOutput(*wb, notebook::NotebookCells(*s)[0].ID, o);

  char tmpl[] = "/tmp/qel-nbrun-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::string path = dir + "/book.qel";
  auto bytes = Serialise(*wb);
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(WriteFileAtomic(path, *bytes, 0600));
  // The check is on the reopened book, so the output has to survive the file and opening has to
  // feed the region.
  auto f = Open(path, false);
  ASSERT_TRUE(f) << f.error().Message();
  const sheet::Sheet& back = *f->Book->Sheet(0);
  EXPECT_EQ(back.ShownText(A("A2")), "9");
  EXPECT_EQ(MissingOutputs(*f->Book, back), std::vector<std::string>{"lost"});
  std::filesystem::remove_all(dir);
}


// With a notebook's tab active (as qel nu leaves a file), a reference without a sheet names the first grid sheet,
// and a write into the notebook's own grid, which nothing would show, is refused.
TEST_F(Notebooks, BareReferencesNameTheFirstGridSheetBehindAnActiveNotebook) {
  sheet::Sheet* data = wb->Sheet(0);
  sheet::Sheet* s = notebookOf("NB", {"1 + 1"});
  wb->SetActive(s);
  auto w = Set(*wb, {Entry{.Ref = "A1", .Input = "hello"}}, false);
  ASSERT_TRUE(w) << w.error().Message();
  EXPECT_EQ(data->ShownText(A("A1")), "hello");
  // The write must have gone to the data sheet alone, leaving nothing hidden in the notebook's
  // grid.
  EXPECT_TRUE(s->Addrs().empty());
  auto t = Resolve(*wb, "B2:C3");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Sheet, data);
  // A reference that names the notebook outright is refused instead of being sent to another
  // sheet.
  auto named = Set(*wb, {Entry{.Ref = "NB!A1", .Input = "x"}}, false);
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().Message(), "\"NB\" is a notebook: its cells are code, not a grid; name a sheet to set A1");
  EXPECT_TRUE(s->Addrs().empty());
}

// A notebook's grid shows nowhere, so every change of its cells is refused as setting one is, never answered with
// an empty change.
TEST_F(Notebooks, ChangesOfANotebooksGridAreRefused) {
  notebookOf("NB", {"1 + 1"});
  // Pairs each operation with the words its refusal ends in: "insert_rows" in the request, "insert
  // rows" in the message.
  const std::pair<Operation, std::string> cases[] = {
      {{.Op = "insert_rows", .Ref = "NB!1:1"}, "insert rows"},
      {{.Op = "delete_rows", .Ref = "NB!1:1"}, "delete rows"},
      {{.Op = "insert_columns", .Ref = "NB!A:A"}, "insert columns"},
      {{.Op = "delete_columns", .Ref = "NB!A:A"}, "delete columns"},
      {{.Op = "clear", .Ref = "NB!A1:B2"}, "clear"},
      {{.Op = "sort", .Ref = "NB!A1:B3", .Keys = {{"A", false}}}, "sort"},
  };
  for (const auto& [op, what] : cases) {
    SCOPED_TRACE(op.Op);
    Written w = Apply(*wb, {op}, false);
    // `Err` is a status that tests true on success, so false here means the operation was refused.
    ASSERT_FALSE(w.Err);
    EXPECT_EQ(w.Err.error().Message(),
              fmt::format("operation 1 ({}): \"NB\" is a notebook: its cells are code, not a grid; name a sheet to {}",
                          op.Op, what));
  }
}

}  // namespace
}  // namespace qel::headless
