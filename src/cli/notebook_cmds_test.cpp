// Notebook runs from the command line, as a user runs them: the built program with the real nu (QEL_NU) on its
// PATH, on a workbook whose notebook reads a sheet range and feeds an output region that a formula sums.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/process.h"
#include "cli/cli.h"
#include "headless/file.h"
#include "notebook/book.h"
#include "sheet/regions/regions.h"
#include "sheet/workbook.h"

namespace qel::cli {
namespace {

formula::Addr A(std::string_view s) { return *formula::ParseAddr(s); }

class NotebookRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* nu = std::getenv("QEL_NU");
    if (nu == nullptr || *nu == '\0') GTEST_SKIP() << "QEL_NU is not set: these tests run the real nu";
    nuDir_ = std::filesystem::path(nu).parent_path().string();
    char tmpl[] = "/tmp/qel-nbcli-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    AttachSubsystems();
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Data!A1:B4 holds items and counts; the notebook's first cell keeps the rows with more than 3, sent to Data!D1
  // where F1 sums them; more cells as given.
  void write(const std::string& name, const std::vector<std::string>& more = {}) {
    auto wb = sheet::NewBook();
    sheet::Sheet* data = wb->Sheet(0);
    ASSERT_TRUE(wb->RenameSheet(data, "Data"));
    const char* cells[][2] = {{"A1", "item"}, {"B1", "n"}, {"A2", "pen"}, {"B2", "3"},
                              {"A3", "ink"},  {"B3", "4"}, {"A4", "pad"}, {"B4", "5"}};
    for (const auto& [a, v] : cells) ASSERT_TRUE(data->Set(A(a), v));
    ASSERT_TRUE(data->Set(A("F1"), "=SUM(nu.big)"));
    auto nb = notebook::AddNotebook(*wb, "NB", data);
    ASSERT_TRUE(nb);
    std::vector<notebook::Cell> list = {{0, notebook::Kind::Code, "big = $sheet.A1:B4 | where n > 3"}};
    for (const std::string& s : more) list.push_back({0, notebook::Kind::Code, s});
    notebook::SetNotebookCells(**nb, "cells", list);
    ASSERT_TRUE(sheet::AddRegion(*data, sheet::Region{"big", A("D1"), {}, true}));
    auto bytes = headless::Serialise(*wb);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(WriteFileAtomic(dir_ + "/" + name, *bytes, 0644));
  }

  ProcessResult qel(std::vector<std::string> args, const std::map<std::string, std::string>& env = {}) {
    std::map<std::string, std::string> vars = {
        {"PATH", nuDir_ + ":/usr/bin:/bin"}, {"HOME", dir_}, {"XDG_CONFIG_HOME", dir_ + "/cfg"}, {"NO_COLOR", "1"}};
    for (const auto& [k, v] : env) vars[k] = v;
    ProcessOptions o;
    o.env.emplace();
    for (const auto& [k, v] : vars) o.env->push_back(k + "=" + v);
    o.dir = dir_;
    o.timeout = std::chrono::seconds(60);
    auto r = RunProcess(QEL_BINARY, args, o);
    EXPECT_TRUE(r) << r.error().Message();
    return r.value_or(ProcessResult{});
  }

  std::string dir_, nuDir_;
};

TEST_F(NotebookRuns, RecalcRunsTheCellsAndFillsTheirRegions) {
  write("book.qel");
  // Never run here: the file counts as another computer's.
  auto refused = qel({"recalc", "book.qel", "--notebooks"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err,
            "qel: book.qel was saved on another computer: its notebook cells would run as you, with your files; "
            "--trust runs them\n");
  EXPECT_EQ(qel({"get", "book.qel", "F1"}).out, "#REF!\n");  // a region with nothing to show
  EXPECT_EQ(qel({"get", "book.qel", "F1"}).err,
            "qel: note: Data shows no rows for big, whose output the file doesn't hold; --notebooks runs the "
            "notebook\n");

  auto ran = qel({"recalc", "book.qel", "--notebooks", "--trust"});
  EXPECT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_EQ(qel({"get", "book.qel", "D1:E3", "--format", "csv"}).out, "item,n\nink,4\npad,5\n");
  EXPECT_EQ(qel({"get", "book.qel", "F1"}).out, "9\n");
  EXPECT_EQ(qel({"get", "book.qel", "F1"}).err, "");
  std::string described = qel({"describe", "book.qel"}).out;
  EXPECT_NE(described.find("  output big  D1:E3\n"), std::string::npos) << described;
  EXPECT_NE(described.find("NB (notebook)  1 cell\n  1 code  big = $sheet.A1:B4 | where n > 3  (ran)\n"),
            std::string::npos)
      << described;

  // Adopted: the next run needs no --trust, and a changed range is read again.
  ASSERT_EQ(qel({"set", "book.qel", "B2", "10"}).exitCode, 0);
  auto again = qel({"recalc", "book.qel", "--notebooks"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(qel({"get", "book.qel", "F1"}).out, "19\n");
}

// A workbook without notebook code has nothing that could run as the person: --notebooks recalculates it, from
// whichever computer it came.
TEST_F(NotebookRuns, AWorkbookWithoutCodeNeedsNoTrust) {
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/plain.qel", R"j({"version":1,"cells":{"A1":"2","B1":"=A1*3"}})j"));
  auto r = qel({"recalc", "plain.qel", "--notebooks"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(qel({"get", "plain.qel", "B1", "--notebooks"}).out, "6\n");
}

TEST_F(NotebookRuns, GetRunsButKeepsNothing) {
  write("book.qel");
  auto got = qel({"get", "book.qel", "F1", "--notebooks", "--trust"});
  EXPECT_EQ(got.out, "9\n");
  EXPECT_EQ(got.err, "");
  auto next = qel({"get", "book.qel", "F1", "--notebooks"});
  EXPECT_EQ(next.exitCode, 1);
  EXPECT_NE(next.err.find("--trust runs them"), std::string::npos) << next.err;
}

TEST_F(NotebookRuns, TheShellSettingDecides) {
  write("book.qel");
  // The refusal names where the setting came from.
  auto off = qel({"recalc", "book.qel", "--notebooks", "--trust"}, {{"QEL_SHELL", "off"}});
  EXPECT_EQ(off.exitCode, 1);
  EXPECT_EQ(off.err, "qel: notebook cells don't run (QEL_SHELL=off in your environment)\n");
  ASSERT_TRUE(MakeDirs(dir_ + "/cfg/qel"));
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/cfg/qel/config", "shell = off\n"));
  auto file = qel({"recalc", "book.qel", "--notebooks", "--trust"});
  EXPECT_EQ(file.err, "qel: notebook cells don't run (shell = off in your config)\n");
  std::filesystem::remove(dir_ + "/cfg/qel/config");
  auto on = qel({"get", "book.qel", "F1", "--notebooks"}, {{"QEL_SHELL", "on"}});
  EXPECT_EQ(on.exitCode, 0) << on.err;
  EXPECT_EQ(on.out, "9\n");
}

TEST_F(NotebookRuns, AFailingCellIsToldAndTheRestStillSaves) {
  write("book.qel", {"oops = nosuchcommand", "after = 1"});
  auto r = qel({"recalc", "book.qel", "--notebooks", "--trust", "--format", "json"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("qel: NB cell 2: ")) << r.err;
  EXPECT_NE(r.out.find("\"notebook_failures\""), std::string::npos) << r.out;
  // The first cell's output was kept; the cell after the failure never ran.
  EXPECT_EQ(qel({"get", "book.qel", "F1"}).out, "9\n");
  std::string described = qel({"describe", "book.qel"}).out;
  EXPECT_NE(described.find("  2 code  oops = nosuchcommand  (failed: "), std::string::npos) << described;
  EXPECT_NE(described.find("  3 code  after = 1  (not run)\n"), std::string::npos) << described;
}

// An output over the save cap is left out of the file: the run says so and fails, every time it happens, and the
// file keeps the rest.
TEST_F(NotebookRuns, AnOutputOverTheSaveCapIsToldAndFailsTheRun) {
  write("book.qel", {"wide = 1..2000 | each {|i| {n: $i, text: 'some words to fill the row'}}"});
  const std::map<std::string, std::string> cap = {{"QEL_NU_SAVE_CELL_KB", "1"}};
  const std::string told =
      "qel: saved without the outputs of wide (over nu-save-cell-kb or nu-save-notebook-kb): run them to see them "
      "again\n";
  for (const char* format : {"text", "json"}) {
    auto r = qel({"recalc", "book.qel", "--notebooks", "--trust", "--format", format}, cap);
    EXPECT_EQ(r.exitCode, 1) << format;
    EXPECT_EQ(r.err, told) << format;
  }
  EXPECT_EQ(qel({"get", "book.qel", "F1"}).out, "9\n");
  std::string described = qel({"describe", "book.qel"}).out;
  EXPECT_NE(described.find("  1 code  big = $sheet.A1:B4 | where n > 3  (ran)\n"), std::string::npos) << described;
  // Under the default cap it is kept, and nothing is said.
  auto kept = qel({"recalc", "book.qel", "--notebooks"});
  EXPECT_EQ(kept.exitCode, 0) << kept.err;
  EXPECT_EQ(kept.err, "");
}

// A failure's text comes from nu and the cell: it reaches the terminal with its controls escaped.
TEST_F(NotebookRuns, AFailureLineKeepsNoControlCharacters) {
  write("book.qel", {"bad = error make {msg: \"one\\rtwo\\u{1b}]0;title\\u{7}\"}"});
  auto r = qel({"recalc", "book.qel", "--notebooks", "--trust"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("qel: NB cell 2: ")) << r.err;
  for (char c : {'\r', '\x1b', '\a'}) EXPECT_EQ(r.err.find(c), std::string::npos) << int(c) << "\n" << r.err;
  EXPECT_NE(r.err.find("one\\rtwo"), std::string::npos) << r.err;
  std::string described = qel({"describe", "book.qel"}).out;
  for (char c : {'\r', '\x1b', '\a'}) EXPECT_EQ(described.find(c), std::string::npos) << int(c) << "\n" << described;
  EXPECT_NE(described.find("(failed: one\\rtwo"), std::string::npos) << described;
}

TEST_F(NotebookRuns, AnInterruptEndsTheRunningCellAndKeepsWhatRan) {
  const std::string started = dir_ + "/started";
  write("book.qel", {"slow = touch '" + started + "'; sleep 30sec; 1", "after = 1"});
  std::map<std::string, std::string> vars = {
      {"PATH", nuDir_ + ":/usr/bin:/bin"}, {"HOME", dir_}, {"XDG_CONFIG_HOME", dir_ + "/cfg"}};
  ProcessOptions o;
  o.env.emplace();
  for (const auto& [k, v] : vars) o.env->push_back(k + "=" + v);
  o.dir = dir_;
  o.timeout = std::chrono::seconds(120);
  // Ctrl+C to qel's process group once the second cell has begun its sleep, however long the first took to start.
  const std::string script = R"(set -m
"$1" recalc book.qel --notebooks --trust &
pid=$!
for _ in $(seq 1200); do [ -e "$2" ] && break; sleep 0.05; done
[ -e "$2" ] || { echo "the second cell never started" >&2; kill -KILL -- -$pid; exit 3; }
kill -INT -- -$pid
wait $pid)";
  auto r = RunProcess("bash", {"-c", script, "bash", QEL_BINARY, started}, o);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_FALSE(r->timedOut);
  EXPECT_EQ(r->exitCode, 1) << r->err;
  EXPECT_TRUE(r->err.starts_with("qel: NB cell 2: ")) << r->err;
  EXPECT_EQ(qel({"get", "book.qel", "F1"}).out, "9\n");
  EXPECT_NE(qel({"describe", "book.qel"}).out.find("  3 code  after = 1  (not run)\n"), std::string::npos);
}

// The README's run command gives qel the nu that the test command installs when none is on the PATH.
TEST_F(NotebookRuns, TheRunCommandHandsQelItsNu) {
  std::string source = QEL_SOURCE_DIR;
  std::error_code ec;
  if (!std::filesystem::equivalent(source + "/build/qel", QEL_BINARY, ec))
    GTEST_SKIP() << "the run command runs " << source << "/build/qel, not this build's program";
  if (!std::filesystem::equivalent(source + "/build/npm/node_modules/@nushell/linux-x64/bin/nu", std::getenv("QEL_NU"),
                                   ec))
    GTEST_SKIP() << "QEL_NU is not the nu that scripts/npm-tools.sh installs";
  write("book.qel");
  ProcessOptions o;
  o.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + dir_, "XDG_CONFIG_HOME=" + dir_ + "/cfg",
                                   "NO_COLOR=1"};
  o.dir = dir_;
  o.timeout = std::chrono::seconds(120);
  auto r = RunProcess("/bin/bash", {source + "/scripts/run.sh", "recalc", "book.qel", "--notebooks", "--trust"}, o);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->exitCode, 0) << r->err;
  EXPECT_EQ(qel({"get", "book.qel", "F1"}).out, "9\n");
}

}  // namespace
}  // namespace qel::cli
