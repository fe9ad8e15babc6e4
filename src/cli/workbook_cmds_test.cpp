// The workbook subcommands, run as a user runs them: the built program in a folder of its own, with arguments and
// standard input, its output and status compared with transcripts in testdata/ (QEL_UPDATE_GOLDEN=1 rewrites
// them).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/process.h"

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
  ASSERT_EQ(qel({"recalc", "book.qel"}).exitCode, 1);  // the fixture omits the default active sheet: rewritten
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

}  // namespace
}  // namespace qel::cli
