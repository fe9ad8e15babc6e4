// The workbook subcommands, run as a user runs them: the built program in a folder of its own, with arguments and
// standard input, its output and status compared with transcripts in testdata/ (QEL_UPDATE_GOLDEN=1 rewrites
// them).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/fifo_testing.h"
#include "base/file.h"
#include "base/process.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "cli/cli.h"
#include "fileio/fileio.h"
#include "headless/file.h"
#include "macro/trust.h"
#include "notebook/book.h"
#include "qjson/qjson.h"
#include "sheet/links/links.h"
#include "sheet/rules/rules.h"
#include "sheet/workbook.h"
#include "vornkit/test_service.h"

namespace qel::cli {
namespace {

struct Step {
  std::vector<std::string> args;  // a first word "cat" shows a file of the folder instead of running qel
  std::string input;
  std::map<std::string, std::string> env;  // set over the usual environment; an empty value unsets
};

class Workbook : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qel-wb-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::filesystem::copy_file(std::string(QEL_TESTDATA) + "/book.qel", dir_ + "/book.qel");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  ProcessResult qel(std::vector<std::string> args, std::string input = "",
                    const std::map<std::string, std::string>& env = {}) {
    return run(QEL_BINARY, std::move(args), std::move(input), env);
  }

  ProcessResult run(const std::string& program, std::vector<std::string> args, std::string input = "",
                    const std::map<std::string, std::string>& env = {}) {
    std::map<std::string, std::string> vars = {
        {"PATH", "/usr/bin:/bin"}, {"HOME", dir_}, {"XDG_CONFIG_HOME", dir_ + "/cfg"}, {"NO_COLOR", "1"}};
    for (const auto& [k, v] : env) vars[k] = v;
    ProcessOptions o;
    o.env.emplace();
    for (const auto& [k, v] : vars) {
      if (!v.empty()) o.env->push_back(k + "=" + v);
    }
    o.input = input;
    o.dir = dir_;
    o.timeout = std::chrono::seconds(30);
    auto r = RunProcess(program, args, o);
    EXPECT_TRUE(r) << r.error().Message();
    return r.value_or(ProcessResult{});
  }

  // Runs the steps and compares their transcript with testdata/<name>.golden.
  void transcript(const std::string& name, const std::vector<Step>& steps) {
    std::string got;
    for (const Step& s : steps) {
      if (!s.args.empty() && s.args[0] == "cat") {
        auto bytes = ReadFile(dir_ + "/" + s.args[1]);
        got += "$ cat " + s.args[1] + "\n" + (bytes ? *bytes : "(no file)\n");
        continue;
      }
      got += "$";
      for (const auto& [k, v] : s.env) got += " " + k + "=" + v;
      if (!s.input.empty()) got += " <<< " + s.input.substr(0, s.input.find('\n')) + " |";
      got += " qel";
      for (const auto& a : s.args) got += " " + a;
      got += "\n";
      auto r = qel(s.args, s.input, s.env);
      got += r.out;
      if (!r.err.empty()) got += "stderr: " + r.err;
      got += "exit " + std::to_string(r.exitCode) + "\n";
    }
    std::string path = std::string(QEL_TESTDATA) + "/" + name + ".golden";
    if (const char* u = std::getenv("QEL_UPDATE_GOLDEN"); u && std::string(u) == "1") {
      ASSERT_TRUE(WriteFileAtomic(path, got));
      return;
    }
    auto want = ReadFile(path);
    ASSERT_TRUE(want) << path;
    EXPECT_EQ(got, *want) << name;
  }

  std::string at(const std::string& f) const { return dir_ + "/" + f; }
  std::string dir_;
};

TEST_F(Workbook, Get) {
  transcript("get", {
                        {{"get", "book.qel"}},
                        {{"get", "book.qel", "Q3 plan"}},
                        {{"get", "book.qel", "'Q3 plan'!A1:B2", "--input"}},
                        {{"get", "book.qel", "B5"}},
                        {{"get", "book.qel", "Stock!B4", "--format", "JSON"}},
                        {{"get", "book.qel", "A1:B3", "--format", "json"}},
                        {{"get", "book.qel", "A1:B3", "--format", "json", "--no-header"}},
                        {{"get", "book.qel", "Prices", "--format", "nuon"}},
                        {{"get", "book.qel", "A1:C2", "--format", "csv"}},
                        {{"get", "book.qel", "A2", "--format", "tsv"}},
                        {{"get", "book.qel", "Nowhere!A1"}},
                        {{"get", "book.qel", "A1", "--format", "xml"}},
                        {{"get", "missing.qel"}},
                        {{"get", "."}},
                        {{"get"}},
                        {{"get", "book.qel", "A1", "B2"}},
                        {{"get", "book.qel", "--nope"}},
                        {{"get", "--help"}},
                        {{"get", "book.qel", "--trust"}},
                        {{"get", "book.qel", "--notebooks"}},
                        {{"get", "book.qel", "--wek"}},
                    });
}

// A file written by hand whose formulas read a table by column, the table growing as a row is set below it.
// Every format the table writes is named by the export usage and by the message of a name of no format, so that a
// new row of the table reaches them.
TEST_F(Workbook, ExportNamesEveryFormatOfTheTable) {
  AttachSubsystems();
  auto usage = qel({"export", "--help"});
  auto unnamed = qel({"export", "book.qel", dir_ + "/out.unknown"});
  ASSERT_NE(unnamed.exitCode, 0);
  // The usage's "out.csv|tsv|…" word, split at its bars.
  std::string word = usage.out.substr(usage.out.find("out.") + 4);
  word = "|" + word.substr(0, word.find(' ')) + "|";
  int written = 0;
  for (fileio::Kind k : fileio::Kinds()) {
    if (!k.CanExport() && k.About().empty()) continue;
    ++written;
    std::string name = unicode::AsciiLower(k.String());
    SCOPED_TRACE(name);
    EXPECT_NE(word.find("|" + name + "|"), std::string::npos) << usage.out;
    EXPECT_NE(unnamed.err.find("." + name), std::string::npos) << unnamed.err;
  }
  EXPECT_GE(written, 7);
}

TEST_F(Workbook, Tables) {
  std::filesystem::copy_file(std::string(QEL_TESTDATA) + "/tables.qel", at("tables.qel"));
  transcript("tables", {
                           {{"get", "tables.qel", "E1:E2"}},
                           {{"get", "tables.qel", "Sales[Amount]", "--format", "csv"}},
                           {{"get", "tables.qel", "Sales", "--format", "csv"}},
                           {{"get", "tables.qel", "Sales[Nope]"}},
                           {{"get", "tables.qel", "Nope[Amount]"}},
                           {{"set", "tables.qel", "B5", "5", "C5", "50"}},
                           {{"get", "tables.qel", "E1"}},
                           {{"describe", "tables.qel"}},
                       });
}

// Charts come through a change of a cell unchanged, and describe lists them.
TEST_F(Workbook, Charts) {
  std::filesystem::copy_file(std::string(QEL_TESTDATA) + "/charts.qel", at("charts.qel"));
  transcript("charts", {
                           {{"describe", "charts.qel"}},
                           {{"set", "charts.qel", "B2", "13"}},
                           {{"cat", "charts.qel"}},
                           {{"describe", "charts.qel", "--format", "json"}},
                       });
  std::filesystem::copy_file(std::string(QEL_TESTDATA) + "/charts.qel", at("bad.qel"));
  auto bytes = ReadFile(at("bad.qel"));
  ASSERT_TRUE(bytes);
  std::string bad = *bytes;
  bad.replace(bad.find("\"at\":\"E20\""), 10, "\"at\":\"E0\"");
  ASSERT_TRUE(WriteFileAtomic(at("bad.qel"), bad));
  auto r = qel({"describe", "bad.qel"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("chart 2: invalid chart position \"E0\""), std::string::npos) << r.err;
}

// The program's HTML export draws each chart of the workbook as a figure with its SVG picture.
TEST_F(Workbook, ChartsInTheWebPage) {
  std::filesystem::copy_file(std::string(QEL_TESTDATA) + "/charts.qel", at("charts.qel"));
  auto r = qel({"export", "charts.qel", "out.html"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto page = ReadFile(at("out.html"));
  ASSERT_TRUE(page);
  const std::string& html = *page;
  EXPECT_NE(html.find("<figcaption>North and South</figcaption><svg xmlns=\"http://www.w3.org/2000/svg\" "
                      "class=\"chart\""),
            std::string::npos);
  EXPECT_NE(html.find("<figcaption>R&amp;D &lt;draft&gt;</figcaption><svg "), std::string::npos);
  EXPECT_NE(html.find("class=\"cf-0\""), std::string::npos);  // the column chart's bars

  // One chart alone, by place or by title; the page is titled after it and holds no grid.
  for (std::string which : {"2", "r&d <DRAFT>"}) {
    auto one = qel({"export", "charts.qel", "one.html", "--chart", which, "--report", "json"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_NE(one.out.find(R"("format": "html")"), std::string::npos) << one.out;
    auto solo = ReadFile(at("one.html")).value_or("");
    EXPECT_NE(solo.find("<title>R&amp;D &lt;draft&gt;</title>"), std::string::npos) << which;
    EXPECT_NE(solo.find("<figure class=\"chart solo\""), std::string::npos);
    EXPECT_EQ(solo.find("class=\"grid\""), std::string::npos);
    EXPECT_EQ(solo.find("North and South"), std::string::npos);
  }
  auto none = qel({"export", "charts.qel", "none.html", "--chart", "9"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find("chart 9 isn't one"), std::string::npos) << none.err;
  EXPECT_FALSE(std::filesystem::exists(at("none.html")));
}

// Departments by quarters on a page of its own: the department names are whole, in lines at their spaces, where
// the terminal's chart of the same box cuts them to their columns.
TEST_F(Workbook, ChartCategoryNamesAreWholeOnThePage) {
  ASSERT_TRUE(WriteFileAtomic(at("dept.qel"), R"({"version": 4, "sheets": [{"name": "Budget",
    "cells": {"A1": "Department", "B1": "Q1", "C1": "Q2", "D1": "Q3", "E1": "Q4",
      "A2": "Parks and Recreation", "B2": "120", "C2": "130", "D2": "125", "E2": "140",
      "A3": "Public Works", "B3": "80", "C3": "85", "D3": "90", "E3": "95",
      "A4": "Library", "B4": "60", "C4": "62", "D4": "58", "E4": "66",
      "A5": "Fire", "B5": "40", "C5": "41", "D5": "45", "E5": "48"},
    "charts": [{"type":"column","data":"A1:E5","at":"G1","width":60,"height":18,"header":true,"labels":true}]}]})"));
  auto r = qel({"export", "dept.qel", "chart.html", "--chart", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string page = ReadFile(at("chart.html")).value_or("");
  EXPECT_NE(page.find(">Parks and     Public     Library       Fire</text>"), std::string::npos) << page;
  EXPECT_NE(page.find(">Recreation    Works</text>"), std::string::npos) << page;
  EXPECT_EQ(page.find("…"), std::string::npos) << page;
}

TEST_F(Workbook, Set) {
  transcript("set", {
                        {{"set", "new.qel", "A1", "Item", "B1", "Price", "A2", "Tea", "B2", "$3.50", "B3", "=B2*2"}},
                        {{"cat", "new.qel"}},
                        {{"set", "new.qel", "A2", "null", "B2", "{\"percent\": 0.12}", "--value"}},
                        {{"get", "new.qel"}},
                        {{"set", "new.qel", "A1", "{bad", "--value"}},
                        {{"set", "new.qel", "A1:B2", "x"}},
                        {{"set", "new.qel", "A1", "=SUM(", "B1", "y"}},
                        {{"get", "new.qel", "B1"}},
                        {{"set", "tab.qel", "--table", "B2"}, "[{\"Name\": \"x\", \"N\": 1}, {\"N\": 2, \"Name\": \"y\"}]\n"},
                        {{"set", "tab.qel", "--table", "E1", "A1", "=E2&\"!\""}, "{Name: z, N: 3}\n"},
                        {{"get", "tab.qel"}},
                        {{"set", "tab.qel", "--table", "A1"}, "5\n"},
                        {{"set", "tab.qel", "--table", "A1"}, "[{\"a\": 1}\n"},
                        {{"set", "tab.qel", "A1"}},
                        {{"set", "tab.qel", "A1", "--table", "A1"}},
                        {{"set", "tab.qel"}},
                        {{"set"}},
                        {{"set", "tab.qel", "A1", "x", "--format", "XML"}},
                        {{"set", "tab.qel", "A1", "x", "--notebooks"}},
                        {{"set", "--help"}},
                    });
}

TEST_F(Workbook, SetAsksTheValidations) {
  const std::string rules = R"({
  "version": 2,
  "cells": {
    "A1": "5"
  },
  "validations": [
    {"ranges":"A1:A9","criteria":"number","condition":"between","values":["1","10"],"reject":true},
    {"ranges":"B1:B9","criteria":"list","items":["Yes","No"]}
  ]
}
)";
  ASSERT_TRUE(WriteFileAtomic(at("rules.qel"), rules));
  auto refused = qel({"set", "rules.qel", "A2", "12"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "qel: Sheet1!A2: Input must be a number between 1 and 10; rules.qel is unchanged\n");
  EXPECT_EQ(ReadFile(at("rules.qel")).value_or(""), rules);

  auto warned = qel({"set", "rules.qel", "A2", "7", "B1", "Maybe"});
  EXPECT_EQ(warned.exitCode, 0) << warned.err;
  EXPECT_NE(warned.err.find("qel: warning: Sheet1!B1: Input must be an item on the specified list"), std::string::npos)
      << warned.err;
  auto text = ReadFile(at("rules.qel"));
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"({"ranges":"B1:B9","criteria":"list","items":["Yes","No"]})"), std::string::npos) << *text;
}

// The program reads and writes the macro members through the macro store: a shortcut that is no digit is dropped,
// a level below 1 becomes 1, and the source keeps < and & as they are.
TEST_F(Workbook, MacrosGoThroughTheStore) {
  ASSERT_TRUE(WriteFileAtomic(at("m.qel"), R"({"version": 7, "macroOrigin": "abc", "macros": [{"name": "Tidy", )"
                                           R"("key": "x", "api": 0, "source": "set(\"A1\", 1) # \u003c&"}], )"
                                           R"("sheets": [{"name": "S", "cells": {}}]})"));
  auto r = qel({"set", "m.qel", "S!A1", "5"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto text = ReadFile(at("m.qel"));
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("  \"macroOrigin\": \"abc\",\n  \"macros\": [\n"
                       "    {\"name\": \"Tidy\", \"api\": 1, \"source\": \"set(\\\"A1\\\", 1) # <&\"}\n  ],\n"),
            std::string::npos)
      << *text;
  // two macros of one name do not open
  ASSERT_TRUE(WriteFileAtomic(at("twice.qel"), R"({"version": 7, "macros": [{"name": "a", "source": ""}, )"
                                               R"({"name": "A", "source": ""}], "sheets": [{"name": "S"}]})"));
  r = qel({"get", "twice.qel"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("macro \"A\" is defined twice"), std::string::npos) << r.err;
}

TEST_F(Workbook, Recalc) {
  transcript("recalc", {
                           {{"recalc", "book.qel"}},
                           {{"recalc", "book.qel", "--format", "NUON"}},
                           {{"set", "ok.qel", "A1", "2", "A2", "=A1*3"}},
                           {{"recalc", "ok.qel", "--format", "json"}},
                           {{"set", "loop.qel", "A1", "=A2", "A2", "=A1"}},
                           {{"recalc", "loop.qel"}},
                           {{"recalc", "missing.qel"}},
                           {{"recalc", "ok.qel", "extra"}},
                           {{"recalc", "ok.qel", "--format", "csv"}},
                           {{"recalc", "ok.qel", "--trust"}},
                       });
}

// --wek asks the judgement service for the workbook's calls before reading it: afresh on every run, never without
// a key, and nothing is asked of a workbook without judgement cells.
TEST_F(Workbook, WekAnswersJudgementCallsBeforeReading) {
  vorn::testing::TestService svc{
      [](const vorn::testing::Request&, int) { return vorn::testing::Response{200, {}, vorn::testing::NoulBody(0.75)}; }};
  ASSERT_EQ(qel({"set", "j.qel", "A1", "=WEK.PROB(1,\"is it?\")", "B1", "=A1*2"}).exitCode, 0);
  std::map<std::string, std::string> env = {{"VORN_API_KEY", "sk-test"}, {"VORN_BASE_URL", svc.URL()}};
  for (int run = 1; run <= 2; ++run) {
    auto got = qel({"get", "j.qel", "A1:B1", "--format", "csv", "--no-header", "--wek"}, "", env);
    EXPECT_EQ(got.exitCode, 0) << got.err;
    EXPECT_EQ(got.out, "75%,150%\n");
    EXPECT_EQ(svc.Count(), run) << "answers are not kept between runs";
  }
  auto recalc = qel({"recalc", "j.qel", "--wek"}, "", env);
  EXPECT_EQ(recalc.exitCode, 0) << recalc.out << recalc.err;

  auto nokey = qel({"get", "j.qel", "A1", "--wek"}, "", {{"VORN_BASE_URL", svc.URL()}});
  EXPECT_EQ(nokey.exitCode, 1);
  EXPECT_EQ(nokey.err, "qel: --wek needs an API key: run qel config set-key, or set VORN_API_KEY\n");
  ASSERT_EQ(qel({"set", "plain.qel", "A1", "1"}).exitCode, 0);
  int before = svc.Count();
  EXPECT_EQ(qel({"describe", "plain.qel", "--wek"}, "", env).exitCode, 0);
  EXPECT_EQ(svc.Count(), before);
  auto trust = qel({"get", "plain.qel", "--wek", "--trust"}, "", env);
  EXPECT_EQ(trust.exitCode, 2);
  EXPECT_EQ(trust.err, "qel: --trust goes with --notebooks\n");
}

TEST_F(Workbook, Export) {
  transcript("export", {
                           {{"export", "book.qel", "out.CSV"}},
                           {{"cat", "out.CSV"}},
                           {{"export", "book.qel", "out.json", "--report", "json"}},
                           {{"cat", "out.json"}},
                           {{"export", "book.qel", "out.xlsx", "A1:B2", "--format", "csv", "--report", "NUON"}},
                           {{"cat", "out.xlsx"}},
                           {{"export", "book.qel", "out.nuon", "Q3 plan"}},
                           {{"cat", "out.nuon"}},
                           {{"export", "book.qel", "out.db", "--table", "stock", "--report", "json"}},
                           {{"export", "book.qel", "copy.qel"}},
                           {{"export", "book.qel", "copy.qel", "--format", "TSV"}},
                           {{"cat", "copy.qel"}},
                           {{"export", "book.qel", "out"}},
                           {{"export", "book.qel", "out.parquet"}},
                           {{"export", "book.qel", "out.csv", "--format", "wk1"}},
                           {{"export", "book.qel", "out.csv", "--format", "pdf"}},
                           {{"export", "book.qel", "out.csv", "--report", "text"}},
                           {{"export", "book.qel", "out.csv", "--chart", "1"}},
                           {{"export", "book.qel", "./book.qel", "--format", "csv"}},
                           {{"export", "book.qel", "out.xlsx"}},
                           {{"export", "book.qel", "out.html", "--report", "json"}},
                           {{"export", "book.qel", "chart.html", "--chart", "1"}},
                           {{"cat", "chart.html"}},
                           {{"export", "book.qel", "out.csv", "Nowhere!A1"}},
                           {{"export", "book.qel"}},
                           {{"export", "--help"}},
                       });
}

TEST_F(Workbook, Describe) {
  transcript("describe", {
                             {{"describe", "book.qel"}},
                             {{"describe", "book.qel", "--format", "json"}},
                             {{"set", "empty.qel", "A1", ""}},
                             {{"describe", "empty.qel"}},
                             {{"describe", "empty.qel", "--format", "nuon"}},
                             {{"describe", "book.qel", "A1"}},
                             {{"describe", "book.qel", "--format", "csv"}},
                             {{"describe", "missing.qel"}},
                             {{"describe", "book.qel", "--notebooks", "--trust"}},
                             {{"describe", "--help"}},
                         });
}

// Files are written only when their bytes change, keep their permission bits, and are never written by the
// subcommands that only read.
TEST_F(Workbook, WritesOnlyWhatChanged) {
  struct stat before {}, after {};
  ASSERT_EQ(::chmod(at("book.qel").c_str(), 0600), 0);
  // The fixture is not in the form the writer gives (it omits the default active sheet): a recalculation that
  // changes nothing else writes it in that form, keeping the file's mode, and the next command finds it current.
  auto original = ReadFile(at("book.qel")).value_or("");
  EXPECT_EQ(qel({"recalc", "book.qel"}).exitCode, 1);
  EXPECT_NE(ReadFile(at("book.qel")).value_or(""), original);
  ASSERT_EQ(qel({"set", "book.qel", "A1", "Item"}).exitCode, 0);
  ASSERT_EQ(::stat(at("book.qel").c_str(), &before), 0);
  EXPECT_EQ(before.st_mode & 0777, 0600u);
  EXPECT_EQ(qel({"recalc", "book.qel"}).exitCode, 1);
  EXPECT_EQ(qel({"get", "book.qel"}).exitCode, 0);
  EXPECT_EQ(qel({"describe", "book.qel"}).exitCode, 0);
  EXPECT_EQ(qel({"export", "book.qel", "o.csv"}).exitCode, 0);
  EXPECT_EQ(qel({"set", "book.qel", "A1", "Item"}).exitCode, 0);  // the cell already holds it
  ASSERT_EQ(::stat(at("book.qel").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // A refused entry writes nothing, even after good entries before it; so does a dry run.
  auto bytes = ReadFile(at("book.qel")).value_or("");
  EXPECT_EQ(qel({"set", "book.qel", "A1", "changed", "A1:B2", "x"}).exitCode, 1);
  EXPECT_EQ(qel({"set", "book.qel", "A1", "changed", "--dry-run", "--format", "json"}).exitCode, 0);
  EXPECT_EQ(ReadFile(at("book.qel")).value_or(""), bytes);
  EXPECT_FALSE(std::filesystem::exists(at("none.qel")));
  EXPECT_EQ(qel({"set", "none.qel", "A1", "x", "--dry-run"}).exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(at("none.qel")));

  // A new file gets the usual bits; no temporary file is left beside it.
  ASSERT_EQ(qel({"set", "made.qel", "A1", "x"}).exitCode, 0);
  ASSERT_EQ(::stat(at("made.qel").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0644u);
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  }
}


// A file in an older version is written in the current form by a recalculation that changes nothing else; the
// next one finds it current and leaves it as it is, its modification time too.
TEST_F(Workbook, RecalcWritesAnOlderFormInTheCurrentOne) {
  const std::string v1 = R"j({"version":1,"cells":{"A1":"5%","B1":"=A1*2"}})j";
  ASSERT_TRUE(WriteFileAtomic(at("v1.qel"), v1));
  auto r = qel({"recalc", "v1.qel"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto once = ReadFile(at("v1.qel")).value_or("");
  EXPECT_NE(once, v1);
  EXPECT_EQ(once.find("\"version\":1,"), std::string::npos) << once;
  struct stat first {};
  ASSERT_EQ(::stat(at("v1.qel").c_str(), &first), 0);
  r = qel({"recalc", "v1.qel"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(at("v1.qel")).value_or(""), once);
  struct stat second {};
  ASSERT_EQ(::stat(at("v1.qel").c_str(), &second), 0);
  EXPECT_EQ(second.st_mtim.tv_sec, first.st_mtim.tv_sec);
  EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
  EXPECT_EQ(qel({"get", "v1.qel", "B1"}).out, "10%\n");
}

// A file holding parts the reader drops (cells outside the sheets of a file that lists them) is never saved over:
// a recalculation that changes nothing leaves it as it is and succeeds, where set refuses to write.
TEST_F(Workbook, RecalcLeavesAFileWithDroppedPartsAlone) {
  const std::string text = R"j({"version":4,"sheets":[{"name":"S","cells":{"A1":"1","B1":"=A1+1"}}],"cells":{"C1":"2"}})j";
  ASSERT_TRUE(WriteFileAtomic(at("d.qel"), text));
  auto r = qel({"recalc", "d.qel"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(at("d.qel")).value_or(""), text);
  r = qel({"set", "d.qel", "A1", "5"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("also holds cells outside its sheets"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(at("d.qel")).value_or(""), text);
}

// An HTML export colours the cells a conditional format over a linked source picks, as the screen does once the
// source's answer is in, and as it colours a format over a sheet.
TEST_F(Workbook, AnHTMLExportColoursRulesOverALinkedSource) {
  auto db = run("/usr/bin/python3", {"-c", "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute('create "
                                           "table t(name text)'); c.execute(\"insert into t values('north'),"
                                           "('south')\"); c.commit()",
                                     at("t.db")});
  ASSERT_EQ(db.exitCode, 0) << db.err;
  AttachSubsystems();
  auto wb = sheet::NewBook();
  ASSERT_TRUE(sheet::AddSource(*wb, "t", nullptr, sheet::LinkSource{.Path = "t.db", .Table = "t"}));
  sheet::Sheet& s = *wb->Sheet(0);
  ASSERT_TRUE(s.Set(*formula::ParseAddr("A1"), "north"));
  ASSERT_TRUE(s.Set(*formula::ParseAddr("A2"), "west"));
  ASSERT_TRUE(s.Set(*formula::ParseAddr("B1"), "south"));
  ASSERT_TRUE(sheet::rules::AddCondFormat(s, {.Ranges = {*formula::ParseRange("A1:A2")}, .Op = sheet::rules::OpFormula,
                                              .Args = {"=COUNTIF(t!$A:$A,$A1)>0", ""}, .Style = {.Bold = true}}));
  ASSERT_TRUE(sheet::rules::AddCondFormat(s, {.Ranges = {*formula::ParseRange("B1")}, .Op = sheet::rules::OpFormula,
                                              .Args = {"=COUNTIF($A$1:$A$2,\"north\")>0", ""},
                                              .Style = {.Italic = true}}));
  auto bytes = headless::Serialise(*wb);
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(WriteFileAtomic(at("src.qel"), *bytes));
  auto r = qel({"export", "src.qel", at("out.html")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string html = ReadFile(at("out.html")).value_or("");
  auto count = [&](std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = html.find(what); at != std::string::npos; at = html.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<td data-a=\"B1\" class=\"i\""), 1u) << "the format over the sheet";
  EXPECT_EQ(count("<td data-a=\"A1\" class=\"b"), 1u) << "the format over the source, on A1";
  EXPECT_EQ(count("<td data-a=\"A2\">west</td>"), 1u) << "on A1 alone";
}

// The configured cell limit, from the configuration file or QEL_MAX_CELLS, holds on every road without a screen as
// on the screen: an import keeps whole rows up to it, and a function that holds what it reads of a linked source
// (SORT) is refused past it by get, recalc and export alike, and by an MCP import.
TEST_F(Workbook, TheCellLimitHoldsOutsideTheScreen) {
  auto db = run("/usr/bin/python3", {"-c", "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute('create "
                                           "table t(n integer)'); c.executemany('insert into t values(?)', "
                                           "[(i,) for i in range(2000)]); c.commit()",
                                     at("t.db")});
  ASSERT_EQ(db.exitCode, 0) << db.err;
  AttachSubsystems();
  auto wb = sheet::NewBook();
  ASSERT_TRUE(sheet::AddSource(*wb, "t", nullptr, sheet::LinkSource{.Path = "t.db", .Table = "t"}));
  ASSERT_TRUE(wb->Sheet(0)->Set(*formula::ParseAddr("A1"), "=ROWS(SORT(t!A2:A2001))"));
  auto bytes = headless::Serialise(*wb);
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(WriteFileAtomic(at("src.qel"), *bytes));
  std::string csv = "a,b\n";
  for (int i = 0; i < 2000; ++i) csv += std::to_string(i) + "," + std::to_string(2 * i) + "\n";
  ASSERT_TRUE(WriteFileAtomic(at("big.csv"), csv));
  std::string mcp =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
      R"("clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"create_workbook",)"
      R"("arguments":{"path":"made.qel","from":"big.csv"}}})"
      "\n";
  // Without a limit of its own the default holds: everything fits.
  EXPECT_EQ(qel({"get", "src.qel", "Sheet1!A1"}).out, "2000\n");
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string file;
  } cases[] = {
      {"QEL_MAX_CELLS", {{"QEL_MAX_CELLS", "1000"}}, ""},
      {"the configuration file", {}, "max-cells = 1000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(at("cfg"));
    std::filesystem::remove(at("made.qel"));
    if (!c.file.empty()) {
      std::filesystem::create_directories(at("cfg/qel"));
      ASSERT_TRUE(WriteFileAtomic(at("cfg/qel/config"), c.file));
    }
    auto got = qel({"get", "src.qel", "Sheet1!A1"}, "", c.env);
    EXPECT_EQ(got.out, "#VALUE!\n") << got.err;
    auto recalc = qel({"recalc", "src.qel"}, "", c.env);
    EXPECT_NE(recalc.exitCode, 0) << recalc.out;
    EXPECT_NE(recalc.out.find("Raise max-cells to 2,000 for SORT"), std::string::npos) << recalc.out;
    auto exported = qel({"export", "src.qel", at("out.csv")}, "", c.env);
    EXPECT_EQ(ReadFile(at("out.csv")).value_or(""), "#VALUE!\n") << exported.err;
    auto described = qel({"describe", "src.qel"}, "", c.env);
    EXPECT_NE(described.out.find("1 formula (1 showing errors)"), std::string::npos) << described.out << described.err;
    auto served = qel({"mcp", "--root", "."}, mcp, c.env);
    EXPECT_NE(served.out.find("only the first 500 rows fit in max-cells (1,000 cells)"), std::string::npos)
        << served.out << served.err;
    auto made = qel({"describe", "made.qel", "--format", "json"});
    EXPECT_NE(made.out.find("\"cells\": 1000,"), std::string::npos) << made.out << made.err;
  }
}

// The subcommands read a workbook's linked sources as the full-screen program does, recalc included.
TEST_F(Workbook, RecalcReadsTheLinkedSources) {
  auto db = run("/usr/bin/python3", {"-c", "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute('create "
                                           "table items(name text, qty real)'); c.execute(\"insert into items values"
                                           "('a',3),('b',4)\"); c.commit()",
                                     at("stock.db")});
  ASSERT_EQ(db.exitCode, 0) << db.err;
  AttachSubsystems();
  auto wb = sheet::NewBook();
  ASSERT_TRUE(sheet::AddSource(*wb, "stock", nullptr, sheet::LinkSource{.Path = "stock.db", .Table = "items"}));
  ASSERT_TRUE(wb->Sheet(0)->Set(*formula::ParseAddr("A1"), "=SUM(stock!B:B)"));
  auto bytes = headless::Serialise(*wb);
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(WriteFileAtomic(at("src.qel"), *bytes));
  EXPECT_EQ(qel({"get", "src.qel", "Sheet1!A1"}).out, "7\n");
  // The source's own tab gives its rows as formulas read them, its column names at row 1.
  auto tab = qel({"get", "src.qel", "stock!A1:B4"});
  EXPECT_EQ(tab.exitCode, 0) << tab.err;
  EXPECT_EQ(tab.out, "name  qty\na       3\nb       4\n");
  EXPECT_EQ(qel({"get", "src.qel", "stock!B3"}).out, "4\n");
  EXPECT_EQ(qel({"get", "src.qel", "stock", "--format", "json"}).out,
            "[\n{\"name\":\"a\",\"qty\":3},\n{\"name\":\"b\",\"qty\":4}\n]\n");
  // Described as the source it is, with its columns.
  auto described = qel({"describe", "src.qel", "--format", "json"}).out;
  EXPECT_NE(described.find(R"("kind": "source")"), std::string::npos) << described;
  EXPECT_NE(described.find("\"rows\": 3,\n      \"cols\": 2,"), std::string::npos) << described;
  EXPECT_NE(described.find("\"header_row\": 1,\n      \"columns\": [\n        \"name\",\n        \"qty\""),
            std::string::npos)
      << described;
  auto r = qel({"recalc", "src.qel"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(at("src.qel")).value_or(""), *bytes);
  // Exported as get reads it; a file of every sheet can't hold a source's tab whole and says so.
  auto exported = qel({"export", "src.qel", at("stock.csv"), "stock", "--report", "json"});
  EXPECT_EQ(exported.exitCode, 0) << exported.err;
  EXPECT_EQ(ReadFile(at("stock.csv")).value_or(""), "name,qty\na,3\nb,4\n");
  EXPECT_NE(exported.out.find("\"rows\": 3"), std::string::npos) << exported.out;
  auto whole = qel({"export", "src.qel", at("all.xlsx")});
  EXPECT_EQ(whole.exitCode, 1);
  EXPECT_NE(whole.err.find("stock is the tab of a linked source, which an XLSX file can't hold whole"),
            std::string::npos)
      << whole.err;
  EXPECT_FALSE(std::filesystem::exists(at("all.xlsx")));
  // A source that can't be read is refused by its file's name, not printed as blanks.
  std::filesystem::remove(at("stock.db"));
  auto gone = qel({"get", "src.qel", "stock!A1:B3"});
  EXPECT_EQ(gone.exitCode, 1);
  EXPECT_EQ(gone.out, "");
  EXPECT_TRUE(gone.err.starts_with("qel: stock is the tab of the linked source stock.db, which can't be read: "))
      << gone.err;
}

// Formulas reading a linked file's region get what the screen shows: the subcommands read the file when they open
// the workbook, from the workbook's folder; a file they may not read is named in the error, never taken for
// deleted cells.
TEST_F(Workbook, FormulasReadLinkedFilesAsTheScreenDoes) {
  ASSERT_TRUE(WriteFileAtomic(at("a.csv"), "a,b\n1,2\n"));
  AttachSubsystems();
  for (const auto& [name, path] : {std::pair{"rg.qel", "a.csv"}, std::pair{"far.qel", "../a.csv"}}) {
    auto wb = sheet::NewBook();
    auto added = sheet::AddLinked(*wb->Sheet(0), *formula::ParseAddr("M20"), sheet::LinkSource{.Path = path});
    ASSERT_TRUE(added) << added.error().Message();
    auto bytes = headless::Serialise(*wb);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(WriteFileAtomic(at(name), *bytes));
  }
  auto set = qel({"set", "rg.qel", "B1", "=SUM(nu.a)", "B2", "=SUM(nu.a[b])"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  EXPECT_EQ(qel({"get", "rg.qel", "B1:B2"}).out, "3\n2\n");
  auto recalc = qel({"recalc", "rg.qel"});
  EXPECT_EQ(recalc.exitCode, 0) << recalc.out << recalc.err;

  ASSERT_EQ(qel({"set", "far.qel", "B1", "=SUM(nu.a)"}).exitCode, 0);
  auto far = qel({"recalc", "far.qel", "--format", "json"});
  EXPECT_EQ(far.exitCode, 1);
  EXPECT_NE(far.out.find(R"("why": "nu.a: Not read: outside the workbook's folder")"), std::string::npos) << far.out;

  // A workbook made on this computer follows its links out of its folder, as the screen does; one made elsewhere
  // doesn't.
  std::filesystem::create_directories(at("books"));
  for (bool here : {true, false}) {
    auto wb = sheet::NewBook();
    ASSERT_TRUE(sheet::AddLinked(*wb->Sheet(0), *formula::ParseAddr("M20"), sheet::LinkSource{.Path = "../a.csv"}));
    ASSERT_TRUE(wb->Sheet(0)->Set(*formula::ParseAddr("B1"), "=SUM(nu.a)"));
    macro::Vouch(*wb, here ? macro::MachineIDIn(dir_ + "/cfg/qel") : std::string(32, '7'));
    auto bytes = headless::Serialise(*wb);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(WriteFileAtomic(at("books/up.qel"), *bytes));
    auto got = qel({"get", at("books/up.qel"), "B1"});
    EXPECT_EQ(got.out, here ? "3\n" : "#REF!\n") << got.err;
  }
}

// A file whose parts this form of the format does not read opens without them; no subcommand may then write the
// workbook over the file, or the cells are gone.
TEST_F(Workbook, NeverWritesOverPartsItCouldNotRead) {
  const std::pair<std::string, std::string> files[] = {
      {"v2.qel", R"({"version": 2, "sheets": [{"name": "Data", "cells": {"A1": "5"}}]})"
                 "\n"},
      {"v4.qel", R"({"version": 4, "cells": {"A1": "5"}, "sheets": [{"name": "Data"}]})"
                 "\n"},
  };
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(WriteFileAtomic(at(name), text));
    auto recalc = qel({"recalc", name, "--format", "json"});
    EXPECT_EQ(recalc.exitCode, 0) << recalc.err;
    auto set = qel({"set", name, "B1", "x", "--format", "json"});
    EXPECT_EQ(set.exitCode, 1);
    EXPECT_NE(set.err.find(": saving over it would lose that, so nothing was written"), std::string::npos) << set.err;
    EXPECT_EQ(ReadFile(at(name)).value_or(""), text);
  }
  // A set that changes nothing says it saved nothing.
  ASSERT_EQ(qel({"set", "same.qel", "A1", "1"}).exitCode, 0);
  auto same = qel({"set", "same.qel", "A1", "1", "--format", "json"});
  EXPECT_NE(same.out.find(R"("saved": false)"), std::string::npos) << same.out;
  auto changed = qel({"set", "same.qel", "A1", "2", "--format", "json"});
  EXPECT_NE(changed.out.find(R"("saved": true)"), std::string::npos) << changed.out;
}

TEST_F(Workbook, Diff) {
  ASSERT_TRUE(WriteFileAtomic(at("junk.qel"), "not a workbook\n"));
  transcript("diff", {
                         {{"set", "a.qel", "A1", "1", "B1", "=A1*2"}},
                         {{"set", "b.qel", "A1", "5", "B1", "=A1*2", "C1", "hi"}},
                         {{"diff", "a.qel", "a.qel"}},
                         {{"diff", "a.qel", "b.qel"}},
                         {{"diff", "a.qel", "b.qel", "--format", "JSON"}},
                         {{"diff", "a.qel", "b.qel", "--format", "nuon"}},
                         {{"diff", "a.qel", "b.qel", "--color", "always"}},
                         {{"diff", "a.qel", "b.qel", "--color", "always", "--format", "json"}},
                         {{"diff", "a.qel", "b.qel"}, "", {{"NO_COLOR", ""}, {"GIT_PAGER_IN_USE", "true"}}},
                         {{"diff", "a.qel", "b.qel"}, "", {{"NO_COLOR", ""}}},
                         {{"diff", "a.qel", "b.qel", "--color", "ALWAYS"}},
                         {{"diff", "a.qel", "b.qel", "--format", "xml"}},
                         // git's external-diff call: the path, then each side's file, object id and mode.
                         {{"diff", "book.qel", "a.qel", "1111111", "100644", "b.qel", "2222222", "100644"}},
                         {{"diff", "book.qel", "a.qel", "1111111", "100644", "b.qel", "2222222", "100644", "--format",
                           "nuon"}},
                         {{"diff", "new.qel", "/dev/null", ".", ".", "a.qel", "3333333", "100644"}},
                         {{"diff", "x\ty.qel", "a.qel", ".", ".", "a.qel", ".", "."}},
                         {{"diff", "NUL", "a.qel"}},
                         {{"diff", "a.qel", "junk.qel"}},
                         {{"diff", "a.qel", "missing.qel"}},
                         {{"diff", "a.qel"}},
                         {{"diff", "--textconv", "b.qel", "--format", "xml"}},
                         {{"diff", "--textconv", "book.qel"}},
                         {{"diff", "--textconv", "a.qel", "b.qel"}},
                         {{"diff", "--textconv", "junk.qel"}},
                         {{"diff", "--nope"}},
                         {{"diff", "--help"}},
                         {{"set", "b.qel", "C1", "bye", "--dry-run"}},
                         {{"set", "b.qel", "C1", "bye", "--dry-run", "--format", "json"}},
                         {{"get", "b.qel", "C1"}},
                     });
}

TEST_F(Workbook, MergeDriver) {
  ASSERT_TRUE(WriteFileAtomic(at("junk.qel"), "not a workbook\n"));
  transcript("merge", {
                          {{"set", "base.qel", "A1", "1", "B1", "2"}},
                          {{"set", "ours.qel", "A1", "10", "B1", "2"}},
                          {{"set", "theirs.qel", "A1", "1", "B1", "20"}},
                          {{"merge-driver", "base.qel", "ours.qel", "theirs.qel", "--format", "json"}},
                          {{"cat", "ours.qel"}},
                          {{"set", "mine.qel", "A1", "11", "B1", "2"}},
                          {{"set", "yours.qel", "A1", "12", "B1", "2"}},
                          {{"merge-driver", "base.qel", "mine.qel", "yours.qel", "plan/book.qel", "--format", "NUON"}},
                          {{"cat", "mine.qel"}},
                          {{"merge-driver", "base.qel", "mine.qel", "yours.qel"}},
                          {{"merge-driver", "base.qel", "junk.qel", "theirs.qel"}},
                          {{"merge-driver", "base.qel", "junk.qel", "theirs.qel", "a\tb.qel"}},
                          {{"cat", "junk.qel"}},
                          {{"merge-driver", "base.qel", "missing.qel", "theirs.qel"}},
                          {{"merge-driver", "NUL", "NUL", "NUL"}},
                          {{"merge-driver", "base.qel", "NUL", "theirs.qel"}},
                          {{"cat", "NUL"}},
                          {{"merge-driver", "base.qel", "ours.qel"}},
                          {{"merge-driver", "--help", "--format", "xml"}},
                          {{"merge-driver", "--help"}},
                      });
}

// A side that isn't a regular file is refused at once: a FIFO no one writes would hold the command for ever, and a
// link to /dev/zero would be read a gigabyte deep first.
TEST_F(Workbook, DiffAndMergeRefuseWhatIsntARegularFile) {
  ASSERT_TRUE(qel({"set", "a.qel", "A1", "1"}).exitCode == 0);
  TestFifo fifo(at("f.qel"));
  ASSERT_TRUE(fifo.Made());
  std::filesystem::create_symlink("/dev/zero", at("z.qel"));
  const std::vector<std::string> cases[] = {
      {"diff", "a.qel", "f.qel"},
      {"diff", "a.qel", "z.qel"},
      {"diff", "--textconv", "f.qel"},
      {"merge-driver", "f.qel", "a.qel", "a.qel"},
      {"merge-driver", "a.qel", "a.qel", "z.qel"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
    auto r = qel(args);
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("isn't a regular file"), std::string::npos) << r.err;
  }
}

// git itself drives the text conversion and the merge driver, configured as the README shows.
TEST_F(Workbook, UnderGit) {
  std::string repo = at("repo");
  std::filesystem::create_directory(repo);
  auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", repo});
    return run("/usr/bin/git", args, "", {{"GIT_CONFIG_NOSYSTEM", "1"}});
  };
  auto ok = [&](std::vector<std::string> args) {
    auto r = git(args);
    EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.out << r.err;
  };
  auto set = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"set", "repo/book.qel"});
    EXPECT_EQ(qel(args).exitCode, 0);
  };
  std::string bin = QEL_BINARY;
  ok({"init", "-q", "-b", "main"});
  ok({"config", "user.name", "Test"});
  ok({"config", "user.email", "test@example.com"});
  ok({"config", "diff.qel.textconv", bin + " diff --textconv"});
  ok({"config", "merge.qel.name", "qel workbook merge"});
  ok({"config", "merge.qel.driver", bin + " merge-driver %O %A %B %P"});
  ASSERT_TRUE(WriteFileAtomic(repo + "/.gitattributes", "*.qel diff=qel merge=qel\n"));
  set({"A1", "Item", "B1", "2", "C1", "=B1*3"});
  ok({"add", "."});
  ok({"commit", "-q", "-m", "base"});

  set({"B1", "5"});
  auto d = git({"diff"});
  EXPECT_EQ(d.exitCode, 0);
  EXPECT_NE(d.out.find("\n Sheet1!A1  Item\n-Sheet1!B1  2\n-Sheet1!C1  =B1*3  = 6\n+Sheet1!B1  5\n"
                       "+Sheet1!C1  =B1*3  = 15\n"),
            std::string::npos)
      << d.out;
  // As git's external diff: the header and the change lines, status 0 though they differ.
  auto ext = git({"-c", "diff.qel.command=" + bin + " diff", "diff"});
  EXPECT_EQ(ext.exitCode, 0) << ext.err;
  EXPECT_EQ(ext.out, "diff --qel a/book.qel b/book.qel\nSheet1!B1  input  2 \u2192 5\nSheet1!C1  value  6 \u2192 15\n");
  ok({"checkout", "-q", "--", "book.qel"});

  // Two branches that change different cells merge cleanly.
  ok({"checkout", "-q", "-b", "other"});
  set({"A1", "Thing"});
  ok({"commit", "-q", "-am", "rename"});
  ok({"checkout", "-q", "main"});
  set({"B1", "7"});
  ok({"commit", "-q", "-am", "price"});
  auto m = git({"merge", "-q", "--no-edit", "other"});
  EXPECT_EQ(m.exitCode, 0) << m.out << m.err;
  EXPECT_EQ(qel({"get", "repo/book.qel", "A1:C1"}).out, "Thing  7  21\n");

  // The same cell on both sides: ours stays, the conflict is reported and the merge stops.
  ok({"checkout", "-q", "-b", "theirs"});
  set({"B1", "100"});
  ok({"commit", "-q", "-am", "theirs"});
  ok({"checkout", "-q", "main"});
  set({"B1", "200"});
  ok({"commit", "-q", "-am", "ours"});
  auto c = git({"merge", "--no-edit", "theirs"});
  EXPECT_NE(c.exitCode, 0);
  EXPECT_NE((c.out + c.err).find("qel merge-driver: 1 conflict in book.qel, where ours is kept; a cell's note says "
                                 "what theirs had:\n  Sheet1!B1 input: ours 200, theirs 100, base 7\n"),
            std::string::npos)
      << c.out << c.err;
  EXPECT_EQ(qel({"get", "repo/book.qel", "B1"}).out, "200\n");
  auto status = git({"status", "--porcelain"});
  EXPECT_NE(status.out.find("UU book.qel"), std::string::npos) << status.out;
}

// The merged workbook replaces ours with ours' permission bits, and a failed merge leaves ours alone.
TEST_F(Workbook, MergeKeepsOursMode) {
  ASSERT_EQ(qel({"set", "base.qel", "A1", "1"}).exitCode, 0);
  ASSERT_EQ(qel({"set", "ours.qel", "A1", "1", "B1", "x"}).exitCode, 0);
  ASSERT_EQ(qel({"set", "theirs.qel", "A1", "2"}).exitCode, 0);
  ASSERT_EQ(::chmod(at("ours.qel").c_str(), 0600), 0);
  ASSERT_EQ(qel({"merge-driver", "base.qel", "ours.qel", "theirs.qel"}).exitCode, 0);
  struct stat st {};
  ASSERT_EQ(::stat(at("ours.qel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(qel({"get", "ours.qel", "A1:B1"}).out, "2  x\n");
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  }
}

// Writers of one workbook at the same moment take turns: every one of them exits 0 and every change is there.
TEST_F(Workbook, ConcurrentSetsKeepEveryUpdate) {
  ASSERT_EQ(qel({"set", "shared.qel", "A1", "0"}).exitCode, 0);
  std::vector<std::thread> writers;
  std::vector<int> codes(16, -2);
  for (int i = 0; i < 16; ++i) {
    writers.emplace_back([&, i] {
      codes[std::size_t(i)] = qel({"set", "shared.qel", "B" + std::to_string(i + 1), std::to_string(i + 1)}).exitCode;
    });
  }
  for (auto& t : writers) t.join();
  for (int c : codes) EXPECT_EQ(c, 0);
  std::string want;
  for (int i = 1; i <= 16; ++i) want += std::to_string(i) + "\n";
  EXPECT_EQ(qel({"get", "shared.qel", "B1:B16", "--format", "csv"}).out, want);
}

// Each of those writers lists its own change against the file the writer before it saved: its cell, and the total
// that reads every writer's cell, moved by its number alone.
TEST_F(Workbook, ConcurrentSetsListTheirOwnChanges) {
  ASSERT_EQ(qel({"set", "listed.qel", "C1", "=SUM(B1:B8)"}).exitCode, 0);
  std::vector<std::thread> writers;
  std::vector<std::string> outs(8);
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] {
      auto r = qel({"set", "listed.qel", "B" + std::to_string(i + 1), std::to_string(i + 1), "--format", "json"});
      outs[std::size_t(i)] = r.exitCode == 0 ? r.out : "failed: " + r.err;
    });
  }
  for (auto& t : writers) t.join();
  std::vector<std::pair<double, double>> totals;
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(outs[std::size_t(i)]);
    auto v = qjson::Decode(outs[std::size_t(i)]);
    ASSERT_TRUE(v);
    const qjson::Value* changes = v->Find("changes");
    ASSERT_TRUE(changes);
    ASSERT_EQ(changes->Elems.size(), 2u);
    // In the order of their rows: the total's row comes first but for the first writer's.
    const bool first = i == 0;
    const qjson::Value &cell = changes->Elems[first ? 0 : 1], &total = changes->Elems[first ? 1 : 0];
    EXPECT_EQ(*cell.TextAt("item"), "B" + std::to_string(i + 1));
    EXPECT_EQ(*cell.TextAt("field"), "input");
    EXPECT_EQ(*cell.TextAt("new"), std::to_string(i + 1));
    EXPECT_EQ(*total.TextAt("item"), "C1");
    EXPECT_EQ(*total.TextAt("field"), "value");
    const double was = total.Find("old")->Kind == qjson::KindNumber ? total.Find("old")->Num : 0;
    EXPECT_EQ(total.Find("new")->Num - was, double(i + 1));
    totals.push_back({was, total.Find("new")->Num});
  }
  // One after another, each from the total the one before left.
  std::sort(totals.begin(), totals.end());
  for (std::size_t k = 1; k < totals.size(); ++k) EXPECT_EQ(totals[k].first, totals[k - 1].second) << k;
  EXPECT_EQ(qel({"get", "listed.qel", "C1"}).out, "36\n");
}

// A link stays a link and its target gets the change; a file the user made read-only is refused and kept.
TEST_F(Workbook, SetWritesThroughLinksAndRefusesReadOnly) {
  ASSERT_EQ(qel({"set", "real.qel", "A1", "1"}).exitCode, 0);
  std::filesystem::create_symlink("real.qel", at("link.qel"));
  ASSERT_EQ(qel({"set", "link.qel", "A1", "2"}).exitCode, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(at("link.qel")));
  EXPECT_EQ(qel({"get", "real.qel", "A1"}).out, "2\n");
  ASSERT_EQ(::chmod(at("real.qel").c_str(), 0444), 0);
  auto r = qel({"set", "link.qel", "A1", "3"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("read-only"), std::string::npos) << r.err;
  EXPECT_EQ(qel({"get", "real.qel", "A1"}).out, "2\n");
}

// Two far-apart cells do not make a read or an export write every empty cell between them; a format that writes
// only the cells holding something (XLSX, SQLite rows) is bounded by those.
TEST_F(Workbook, FarCellsAreRefusedBeforeAnythingIsWritten) {
  { std::ofstream(at("far.qel")) << R"({"version":2,"cells":{"A1":"1","XFD1048576":"2"}})"; }
  const std::string why =
      "qel: Sheet1!A1:XFD1048576 holds 17,179,869,184 cells, more than max-cells allows (10,000,000)\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"get", "far.qel"}, {"get", "far.qel", "--format", "csv"}, {"export", "far.qel", "far.csv"},
           {"export", "far.qel", "far.tsv"}, {"export", "far.qel", "far.html"}, {"export", "far.qel", "far.json"},
           {"export", "far.qel", "far.nuon"}}) {
    auto r = qel(args);
    EXPECT_EQ(r.exitCode, 1) << args[2];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, why);
    if (args[0] == "export") {
      EXPECT_FALSE(std::filesystem::exists(at(args[2]))) << args[2];
    }
  }
  EXPECT_EQ(qel({"get", "far.qel", "A1:B2"}).out, "1\n");
  EXPECT_EQ(qel({"get", "far.qel", "XFD1048576"}).out, "2\n");
}

TEST_F(Workbook, SparseSheetsExportToTheFormatsThatWriteOnlyTheirCells) {
  { std::ofstream(at("far.qel")) << R"({"version":2,"cells":{"A1":"1","XFD1048576":"2"}})"; }
  { std::ofstream(at("wide.qel")) << R"({"version":2,"cells":{"A1":"n","ZZ100000":"7"}})"; }
  auto xlsx = qel({"export", "far.qel", "far.xlsx"});
  ASSERT_EQ(xlsx.exitCode, 0) << xlsx.err;
  auto part = run("/usr/bin/python3", {"-c", "import zipfile,sys; print(zipfile.ZipFile(sys.argv[1]).read("
                                             "'xl/worksheets/sheet1.xml').decode())",
                                       at("far.xlsx")});
  EXPECT_NE(part.out.find(R"(<c r="XFD1048576"><v>2</v></c>)"), std::string::npos) << part.out;
  auto sqlite = qel({"export", "wide.qel", "wide.sqlite"});
  ASSERT_EQ(sqlite.exitCode, 0) << sqlite.err;
  auto rows = run("/usr/bin/python3", {"-c", "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("
                                             "'select count(*), max(column_ZZ) from Sheet1').fetchone())",
                                       at("wide.sqlite")});
  EXPECT_EQ(rows.out, "(1, 7)\n") << rows.err;
}

// Text from a workbook or the environment reaches the terminal with its control characters escaped.
TEST_F(Workbook, ControlCharactersNeverReachTheTerminalRaw) {
  auto bad = qel({"set", "c.qel", "A1", "='S\x1b" "c\a\xc2\x9b'!A1+"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.err,
            "qel: Sheet1!A1: Formula is incomplete, at character 10 of ='S\\x1bc\\a\\u009b'!A1+; c.qel is unchanged\n");
  auto cfg = qel({"config"}, "", {{"QEL_THEME", "dark\x1b]0;x\a"}});
  EXPECT_EQ(cfg.out.find('\x1b'), std::string::npos);
  EXPECT_NE(cfg.out.find("dark\\x1b]0;x\\a"), std::string::npos) << cfg.out;
  ASSERT_EQ(qel({"set", "a.qel", "A1", "x"}).exitCode, 0);
  { std::ofstream(at("b.qel")) << R"({"version":2,"cells":{"A1":"x\u009b2J\u007f"}})"; }
  auto d = qel({"diff", "a.qel", "b.qel", "--format", "json"});
  EXPECT_NE(d.out.find("x\\u009b2J"), std::string::npos) << d.out;
  EXPECT_EQ(d.out.find("\xc2\x9b"), std::string::npos);
}

// What a crafted file holds reaches neither a terminal nor a page raw: the text a subcommand prints has its
// controls escaped (bidi controls too, which would show a line other than it holds), while the spaces of number
// formats and the joiners of emoji print as they are; pages leave the controls out, which XML does not allow.
TEST_F(Workbook, CraftedTextIsCleanedInWhatIsPrintedAndWritten) {
  {
    std::ofstream(at("t.qel")) << R"({"version":2,"cells":{"A1":"a\u001b]0;x\u0007b","B1":"n","A2":"left\u202eright",)"
                               << R"("B2":"x\u2066y","A3":"1\u202f234\u00a0\u20ac","B3":"\ud83d\udc69\u200d\ud83d\udcbb"}})";
  }
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{
           // The reader drops a cell's controls; the bidi controls it keeps are escaped.
           {{"get", "t.qel", "A1"}, "a]0;xb\n"},
           {{"get", "t.qel", "A2"}, "left\\u202eright\n"},
           {{"get", "t.qel", "B2"}, "x\\u2066y\n"},
           {{"get", "t.qel", "A3"}, "1\u202f234\u00a0\u20ac\n"},
           {{"get", "t.qel", "B3"}, "\U0001F469\u200d\U0001F4BB\n"},
           {{"get", "t.qel", "A2:B2"}, "left\\u202eright  x\\u2066y\n"},
           // Data for programs keeps the text as the cell holds it.
           {{"get", "t.qel", "A2", "--format", "csv"}, "left\u202eright\n"},
       }) {
    auto r = qel(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[2];
  }

  // A notebook cell's source and its stored error, as describe lists them.
  AttachSubsystems();
  auto wb = sheet::NewBook();
  auto nb = notebook::AddNotebook(*wb, "NB", wb->Sheet(0));
  ASSERT_TRUE(nb);
  notebook::SetNotebookCells(**nb, "cells", {{0, notebook::Kind::Code, "SOURCE-HERE"}});
  notebook::Output failed;
  failed.Err = "ERROR-HERE";
  notebook::SetOutput(*wb, notebook::NotebookCells(**nb)[0].ID, std::move(failed));
  auto bytes = headless::Serialise(*wb);
  ASSERT_TRUE(bytes);
  std::string file = *bytes;
  ASSERT_NE(file.find("SOURCE-HERE"), std::string::npos);
  ASSERT_NE(file.find("ERROR-HERE"), std::string::npos);
  file.replace(file.find("SOURCE-HERE"), 11, R"(ls\u001b]2;owned\u0007\r)");
  file.replace(file.find("ERROR-HERE"), 10, R"(no\u001b[2J\u009b3J\u202e)");
  ASSERT_TRUE(WriteFileAtomic(at("nb.qel"), file));
  auto d = qel({"describe", "nb.qel"});
  ASSERT_EQ(d.exitCode, 0) << d.err;
  for (std::string_view raw : {"\x1b", "\a", "\r", "\xc2\x9b", "\u202e"}) {
    EXPECT_EQ(d.out.find(raw), std::string::npos) << Quote(raw) << "\n" << d.out;
  }
  EXPECT_NE(d.out.find("ls\\x1b]2;owned\\a\\r"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("no\\x1b[2J\\u009b3J\\u202e"), std::string::npos) << d.out;

  // A chart's title in the page's title, the figure's caption and the picture's own title.
  std::filesystem::copy_file(std::string(QEL_TESTDATA) + "/charts.qel", at("charts.qel"));
  auto chart = ReadFile(at("charts.qel"));
  ASSERT_TRUE(chart);
  std::string crafted = *chart;
  crafted.replace(crafted.find("North and South"), 15, R"(North\u001b]0;x\u0007 and\u009b South)");
  ASSERT_TRUE(WriteFileAtomic(at("charts.qel"), crafted));
  ASSERT_EQ(qel({"export", "charts.qel", "page.html"}).exitCode, 0);
  ASSERT_EQ(qel({"export", "charts.qel", "one.html", "--chart", "1"}).exitCode, 0);
  for (const char* page : {"page.html", "one.html"}) {
    std::string html = ReadFile(at(page)).value_or("");
    for (std::string_view raw : {"\x1b", "\a", "\xc2\x9b"}) {
      EXPECT_EQ(html.find(raw), std::string::npos) << page << " " << Quote(raw);
    }
    EXPECT_NE(html.find("<figcaption>North]0;x and South</figcaption>"), std::string::npos) << page;
    EXPECT_NE(html.find("role=\"img\"><title>North]0;x and South</title>"), std::string::npos) << page;
  }
  EXPECT_NE(ReadFile(at("one.html")).value_or("").find("<title>North]0;x and South</title>\n<style>"),
            std::string::npos);
}

// A save killed before it renamed its temporary leaves it beside the file; the next save that holds the file's
// lock removes it, and only it: a temporary still open in a writer, one newer than the lock, other files' and
// names that merely look alike stay.
TEST_F(Workbook, ASaveRemovesTheTemporariesOfKilledSaves) {
  ASSERT_EQ(qel({"set", "big.qel", "A1", "1"}).exitCode, 0);
  auto make = [&](const std::string& name, std::int64_t age) {
    ASSERT_TRUE(WriteFileAtomic(at(name), "half a workbook"));
    auto t = std::filesystem::last_write_time(at(name));
    std::filesystem::last_write_time(at(name), t - std::chrono::seconds(age));
  };
  make(".big.qel.0123456789ab.tmp", 3600);
  make(".big.qel.ba9876543210.tmp", 5);
  make(".big.qel.00000000cafe.tmp", 3600);   // held below, as a writer holds its own
  make(".big.qel.00000000beef.tmp", -3600);  // stamped after the lock was taken
  make(".other.qel.0123456789ab.tmp", 3600);
  make(".big.qel.notrandomhex.tmp", 3600);
  make(".big.qel.0123456789ab.tmp~", 3600);
  int held = ::open(at(".big.qel.00000000cafe.tmp").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  // A dry run takes no lock and removes nothing.
  ASSERT_EQ(qel({"set", "big.qel", "A1", "2", "--dry-run"}).exitCode, 0);
  EXPECT_TRUE(std::filesystem::exists(at(".big.qel.0123456789ab.tmp")));
  ASSERT_EQ(qel({"set", "big.qel", "A1", "2"}).exitCode, 0);
  ::close(held);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".big.qel.00000000beef.tmp", ".big.qel.00000000cafe.tmp",
                                            ".big.qel.0123456789ab.tmp~", ".big.qel.notrandomhex.tmp",
                                            ".other.qel.0123456789ab.tmp", "big.qel", "book.qel"}));
  EXPECT_EQ(qel({"get", "big.qel", "A1"}).out, "2\n");
}

// A file of another format is not a broken workbook: the message says how to import it.
TEST_F(Workbook, ImportFormatsAreNamedForWhatTheyAre) {
  { std::ofstream(at("t.csv")) << "a,b\n1,2\n"; }
  auto r = qel({"get", "t.csv", "A1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "qel: t.csv is a CSV file, not a .qel workbook: the subcommands read workbooks; qel t.csv imports it\n");
  { std::ofstream(at("cut.qel")) << R"({"version":2)"; }
  EXPECT_EQ(qel({"get", "cut.qel", "A1"}).err, "qel: cut.qel: unexpected EOF\n");
  // diff reads its sides itself, and says the same.
  ASSERT_EQ(qel({"set", "a.qel", "A1", "1"}).exitCode, 0);
  { std::ofstream(at("a.xlsx")) << "PK\x03\x04 not really"; }
  EXPECT_EQ(qel({"diff", "a.qel", "a.xlsx"}).err,
            "qel: a.xlsx is an XLSX file, not a .qel workbook: the subcommands read workbooks; qel a.xlsx imports it\n");
}

// Words of the command line that are no workbook: help prints the usage; an unknown flag, serve with a bad option and --listen fail
// without opening a workbook named after them.
TEST_F(Workbook, TopLevelWordsThatAreNoWorkbook) {
  for (const char* help : {"--help", "-h"}) {
    auto r = qel({help});
    EXPECT_EQ(r.exitCode, 0) << help;
    EXPECT_TRUE(r.out.starts_with("usage: qel ")) << r.out;
  }
  auto bogus = qel({"--bogus"});
  EXPECT_EQ(bogus.exitCode, 1);
  EXPECT_TRUE(bogus.err.starts_with("qel: unknown flag --bogus\nusage: qel ")) << bogus.err;
  auto serve = qel({"serve", "--max-sessions", "0", "--authorized-keys", "ak", "--host-key", "hk"});
  EXPECT_EQ(serve.exitCode, 1);
  EXPECT_EQ(serve.err, "qel: max sessions is 0, it must be at least 1\n");
  // --listen starts as the plain program does, here without a terminal.
  auto listen = qel({"--listen", "l.qel"});
  auto plain = qel({"l.qel"});
  EXPECT_EQ(listen.exitCode, plain.exitCode);
  EXPECT_EQ(listen.err, plain.err);
  for (const char* made : {"--bogus", "serve", "l.qel"}) EXPECT_FALSE(std::filesystem::exists(at(made))) << made;
}

}  // namespace
}  // namespace qel::cli
