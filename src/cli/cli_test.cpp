/*
 * Checks the command line at two depths: in this process, by calling the parser, the colour
 * choice, Main and the telemetry functions with hand-made input, and from outside, by running the
 * built program as a child. The in-process command runs go through one helper that gives Main
 * string streams and an environment where each variable reads as empty. The tests of the built
 * program share a fixture whose fresh home folder holds the configuration and the workbooks, so
 * one run can leave files for the next run of the same test. Many messages are compared word for
 * word, so a change of their wording has to be made here too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/process.h"
#include "cli/cli.h"
#include "config/config.h"
#include "headless/file.h"
#include "sheet/links/links.h"
#include "sheet/regions/regions.h"
#include "sheet/rules/rules.h"
#include "sheet/workbook.h"
#include "telemetry/telemetry.h"

namespace qel::cli {
namespace {

// --- The flag parser -----------------------------------------------------------------------------------------

TEST(ParseArgs, Cases) {
  // The name "both" stands in the two lists, which makes its value optional: as the last word it
  // is accepted with an empty value, where --to is refused.
  static constexpr std::string_view kValue[] = {"format", "to", "both"};
  static constexpr std::string_view kBool[] = {"force", "both"};
  // A row with an err expects a refusal, and its flags and pos are not looked at.
  struct Case {
    std::vector<std::string> in;
    std::string err;
    std::map<std::string, std::string, std::less<>> flags;
    // The rows fix some close calls. A value flag takes the next word even when that looks like a
    // flag, so --format --force sets format to "--force". An empty value after "=" counts as
    // given, so --format= passes, while --force= fails although nothing follows the sign. A single
    // dash, alone or before a letter, makes a positional word.
    std::vector<std::string> pos;
  } cases[] = {
      {{"a", "--format=json", "b"}, "", {{"format", "json"}}, {"a", "b"}},
      {{"--format", "--force"}, "", {{"format", "--force"}}, {}},
      {{"--force", "-", "-x"}, "", {{"force", ""}}, {"-", "-x"}},
      {{"--", "--force", "x"}, "", {}, {"--force", "x"}},
      {{"a", "--"}, "", {}, {"a"}},
      {{"--both"}, "", {{"both", ""}}, {}},
      {{"--force="}, "--force takes no value", {}, {}},
      {{"--nope"}, "unknown flag --nope", {}, {}},
      {{"--nope=1"}, "unknown flag --nope", {}, {}},
      {{"--to"}, "--to needs a value", {}, {}},
      {{"--format=", "x"}, "", {{"format", ""}}, {"x"}},
  };
  for (const auto& c : cases) {
    auto r = parseArgs(c.in, kValue, kBool);
    if (!c.err.empty()) {
      ASSERT_FALSE(r) << c.in[0];
      EXPECT_EQ(r.error().Message(), c.err);
      // A refused row ends here, because r then holds no value for the checks below.
      continue;
    }
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->flags, c.flags) << c.in[0];
    EXPECT_EQ(r->pos, c.pos) << c.in[0];
  }
  // Both spellings of a value in one call: flags keeps the last one, b, while all keeps a and b in
  // the order given.
  std::vector<std::string> twice = {"--to", "a", "--to=b"};
  auto r = parseArgs(twice, kValue, kBool);
  EXPECT_EQ(r->flags["to"], "b");
  EXPECT_EQ(r->all["to"], (std::vector<std::string>{"a", "b"}));
}

// --- Colour ----------------------------------------------------------------------------------------------------

TEST(UseColor, Cases) {
  // The rows fix the order of the rules. The words always and never decide alone, even against
  // NO_COLOR or a terminal. Under auto, NO_COLOR beats both the pager and the terminal. The
  // pager's variable counts only as lower-case "true", so "TRUE" without a terminal gives no
  // colour. The value's case matters as well: ALWAYS is refused.
  struct Case {
    std::string value, noColor, pager;
    bool tty;
    std::optional<bool> want;  // none: refused
  } cases[] = {
      {"", "", "", true, true},         {"auto", "", "", false, false},    {"", "", "true", false, true},
      {"", "1", "true", true, false},   {"", "", "TRUE", false, false},    {"always", "1", "", false, true},
      {"never", "", "true", true, false}, {"ALWAYS", "", "", true, std::nullopt}, {"yes", "", "", true, std::nullopt},
  };
  for (const Case& c : cases) {
    Env env;
    // Captures the row by reference, which holds because env ends with the same turn of the loop.
    // Names other than these two read as unset.
    env.getenv = [&](std::string_view name) -> std::string {
      if (name == "NO_COLOR") return c.noColor;
      if (name == "GIT_PAGER_IN_USE") return c.pager;
      return "";
    };
    env.stdoutTTY = c.tty;
    auto got = useColor(c.value, env);
    if (!c.want) {
      ASSERT_FALSE(got) << c.value;
      EXPECT_EQ(got.error().Message(), "--color " + c.value + ": auto, always or never");
      continue;
    }
    ASSERT_TRUE(got) << c.value;
    EXPECT_EQ(*got, *c.want) << c.value << " NO_COLOR=" << c.noColor << " pager=" << c.pager << " tty=" << c.tty;
  }
}

// --- Exit statuses -------------------------------------------------------------------------------------------

struct Ran {
  int rc;
  std::string out, err;
};

// Runs Main in this process and captures what it writes. Main's own error stream is the same one
// as env.stderr_, so err holds a subcommand's notes and the closing "qel: " line together. The
// other members of Env keep their defaults, so use it only for commands that need no terminal and
// no credential store: calling an empty std::function throws.
Ran runIn(std::vector<std::string> args) {
  std::ostringstream out, err;
  std::istringstream in;
  Env env;
  env.getenv = [](std::string_view) { return std::string(); };
  env.stdin_ = &in;
  env.stdout_ = &out;
  env.stderr_ = &err;
  int rc = Main(args, env, err);
  return {rc, out.str(), err.str()};
}

TEST(ExitError, StatusAndMessageThroughWrapping) {
  // Without a message the error still has a text, but it counts as silent, so Main prints nothing
  // and only gives the status.
  Error silent = ExitError(1);
  EXPECT_EQ(silent.Message(), "exit status 1");
  EXPECT_TRUE(Silent(silent));
  // Wrapping puts "diff: " before the text and leaves the status 2 within reach.
  Error usage = Wrap(ExitError(2, "bad flag"), "diff: ");
  EXPECT_EQ(ExitStatusOf(usage), 2);
  EXPECT_FALSE(Silent(usage));
  EXPECT_EQ(usage.Message(), "diff: bad flag");
  EXPECT_EQ(ExitStatusOf(Error("plain")), std::nullopt);
}

// Two files are one more than the screen program takes. This usage error gives status 1, where a
// subcommand's gives 2.
TEST(Run, TopLevelUsageIsStatusOne) {
  auto r = runIn({"a.qel", "b.qel"});
  EXPECT_EQ(r.rc, kExitError);
  // A search with rfind from position 0 can match only at the very start, so a result of 0 means
  // "begins with". The tests below use the same form.
  EXPECT_EQ(r.err.rfind("qel: usage: qel [--theme theme] [--log log] [--otlp otlp] [file]: a .qel sheet", 0), 0u)
      << r.err;
  // The seven blanks are as wide as "usage: ", which lines up the later commands under the first.
  EXPECT_NE(r.err.find("\n       qel version\n"), std::string::npos);
}

TEST(Version, Forms) {
  auto text = runIn({"version"});
  EXPECT_EQ(text.rc, kExitOK);
  // The compiler's name is part of the expected text, so this check holds for a build with g++.
  EXPECT_EQ(text.out.rfind("qel " + buildVersion() + " g++ ", 0), 0u) << text.out;
  // The format's case is ignored: JSON works like json.
  auto json = runIn({"version", "--format", "JSON"});
  EXPECT_EQ(json.rc, kExitOK);
  EXPECT_NE(json.out.find("\"version\": \"" + buildVersion() + "\""), std::string::npos);
  EXPECT_EQ(runIn({"--version"}).rc, kExitOK);
  // An extra word is answered with the usage line alone, while a bad format, further down, has its
  // reason put before that line.
  auto word = runIn({"version", "extra"});
  EXPECT_EQ(word.rc, kExitUsage);
  EXPECT_EQ(word.out, "");
  EXPECT_EQ(word.err, "qel: usage: qel version [--format text|json|nuon]\n");
  auto xml = runIn({"version", "--format", "xml"});
  EXPECT_EQ(xml.rc, kExitUsage);
  EXPECT_EQ(xml.err, "qel: --format xml: text, json or nuon\nusage: qel version [--format text|json|nuon]\n");
}

// --- The built program, as a user runs it ---------------------------------------------------------------------

class Binary : public ::testing::Test {
 protected:
  // A new folder for each test, so no workbook or setting of one test is seen by another.
  void SetUp() override {
    char tmpl[] = "/tmp/qel-cli-XXXXXX";
    home_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  // Runs the built program with home_ as its working folder and with its configuration folder
  // inside it. Relative names, such as a file called "-", would therefore land in home_, where the
  // tests look for them. Variables in extraEnv are added after the basic three.
  ProcessResult qel(std::vector<std::string> args, std::vector<std::string> extraEnv = {}, std::string input = "") {
    ProcessOptions o;
    o.dir = home_;
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home_, "XDG_CONFIG_HOME=" + home_ + "/cfg"};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    o.env = env;
    o.input = input;
    o.timeout = std::chrono::seconds(30);
    auto r = RunProcess(QEL_BINARY, args, o);
    EXPECT_TRUE(r) << r.error().Message();
    // A run that could not be made has been reported by the line above; the test goes on with a
    // default result instead of reading a value that isn't there.
    return r.value_or(ProcessResult{});
  }
  std::string home_;
};

TEST_F(Binary, VersionAndUsage) {
  auto v = qel({"version"});
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_EQ(v.out.rfind("qel " + buildVersion(), 0), 0u);
  // Here an unknown flag gives just the usage line with status 2; the top level names the flag and
  // gives status 1.
  auto u = qel({"version", "--nope"});
  EXPECT_EQ(u.exitCode, 2);
  EXPECT_EQ(u.err, "qel: usage: qel version [--format text|json|nuon]\n");
}

// Every command's --help is its usage on standard output, and succeeds.
TEST_F(Binary, EveryCommandsHelpPrintsItsUsage) {
  // Some rows put a file or another flag before --help. Help has to win over these words, and the
  // check after the loop confirms that book.qel was not created on the way.
  struct Case {
    std::vector<std::string> args;
    std::string usage;  // the output's first line begins so
  } cases[] = {
      {{"--help"}, "usage: qel [--theme theme]"},
      {{"-h"}, "usage: qel [--theme theme]"},
      {{"book.qel", "--help"}, "usage: qel [--theme theme]"},
      {{"version", "--help"}, "usage: qel version "},
      {{"config", "--help"}, "usage: qel config "},
      {{"nu", "--help"}, "usage: qel nu "},
      {{"nu", "book.qel", "--help"}, "usage: qel nu "},
      {{"nu", "--module", "--help"}, "usage: qel nu "},
      {{"nu", "--install-module", "--help"}, "usage: qel nu "},
      {{"get", "--help"}, "usage: qel get "},
      {{"set", "--help"}, "usage: qel set "},
      {{"recalc", "--help"}, "usage: qel recalc "},
      {{"export", "--help"}, "usage: qel export "},
      {{"describe", "--help"}, "usage: qel describe "},
      {{"diff", "--help"}, "usage: qel diff "},
      {{"merge-driver", "--help"}, "usage: qel merge-driver "},
      {{"mcp", "--help"}, "usage: qel mcp "},
      {{"agent", "--help"}, "usage: qel agent "},
      {{"serve", "--help"}, "usage: qel serve "},
  };
  for (const Case& c : cases) {
    std::string cmd;
    for (const std::string& a : c.args) cmd += " " + a;
    auto r = qel(c.args);
    EXPECT_EQ(r.exitCode, 0) << cmd << ": " << r.err;
    EXPECT_EQ(r.out.rfind(c.usage, 0), 0u) << cmd << ": " << r.out;
    EXPECT_EQ(r.err, "") << cmd;
    // Usage that can't be written is a failure like any other output's.
    ProcessOptions o;
    // This run can't go through qel(), since the redirection needs a shell, so it repeats the
    // environment.
    o.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + home_, "XDG_CONFIG_HOME=" + home_ + "/cfg"};
    o.timeout = std::chrono::seconds(30);
    // After -c and its script, sh takes the next word as $0 and the rest as "$@". The program's
    // path therefore becomes the command, and its arguments arrive whole, without quoting them for
    // the shell. Each write to /dev/full fails as on a full disk.
    std::vector<std::string> shArgs = {"-c", "\"$0\" \"$@\" > /dev/full", QEL_BINARY};
    shArgs.insert(shArgs.end(), c.args.begin(), c.args.end());
    auto full = RunProcess("sh", shArgs, o);
    ASSERT_TRUE(full) << full.error().Message();
    EXPECT_EQ(full->exitCode, 1) << cmd << " > /dev/full";
    EXPECT_NE(full->err.find("write failed"), std::string::npos) << cmd << " > /dev/full: " << full->err;
  }
  EXPECT_FALSE(std::filesystem::exists(home_ + "/book.qel"));
}

// "-" is standard input, which is no workbook: every command that reads or writes one says so in one sentence and
// touches no file named "-"; export's output "-" and the screen's "-" stay standard output and input.
TEST_F(Binary, DashIsNoWorkbook) {
  // set creates the workbook when there is none; the rows below need it as their valid second
  // file, and the export at the end reads its 5.
  const std::string book = home_ + "/b.qel";
  ASSERT_EQ(qel({"set", book, "A1", "5"}).exitCode, 0);
  struct Case {
    std::vector<std::string> args;
    std::string command;
  } cases[] = {
      {{"set", "-", "A1", "5"}, "set"},
      {{"set", "-", "--table", "A1"}, "set"},
      {{"get", "-"}, "get"},
      {{"get", "-", "A1"}, "get"},
      {{"describe", "-"}, "describe"},
      {{"recalc", "-"}, "recalc"},
      {{"export", "-", home_ + "/out.csv"}, "export"},
      {{"diff", "-", book}, "diff"},
      {{"diff", book, "-"}, "diff"},
      {{"diff", "--textconv", "-"}, "diff"},
      {{"merge-driver", "-", book, book}, "merge-driver"},
      {{"mcp", "-"}, "mcp"},
  };
  for (const Case& c : cases) {
    std::string cmd;
    for (const std::string& a : c.args) cmd += " " + a;
    // The input is a readable table, so a command that did take "-" for standard input would have
    // something to work on and would not fail for want of data.
    auto r = qel(c.args, {}, "[{a: 1}]");
    EXPECT_EQ(r.exitCode, 2) << cmd << ": " << r.err;
    EXPECT_EQ(r.err, "qel: qel " + c.command +
                         " reads workbook files, and - is standard input: name the file (./- for one named -)\n")
        << cmd;
    EXPECT_EQ(r.out, "") << cmd;
    EXPECT_FALSE(std::filesystem::exists(home_ + "/-")) << cmd;
  }
  // The same dash in the place of the output is allowed and sends the table to standard output.
  auto out = qel({"export", book, "-", "--format", "csv"});
  EXPECT_EQ(out.exitCode, 0) << out.err;
  EXPECT_EQ(out.out, "5\n");
}

// The command line's mistakes and failures say what they are.
TEST_F(Binary, MistakesSayWhatWentWrong) {
  // At the top level the message comes first, then the usage, and the status is 1.
  auto bogus = qel({"--bogus"});
  EXPECT_EQ(bogus.exitCode, 1);
  EXPECT_EQ(bogus.err.rfind("qel: unknown flag --bogus\nusage: qel ", 0), 0u) << bogus.err;

  // A CSV table is not what --table reads; the message says what does.
  auto csv = qel({"set", home_ + "/t.qel", "--table", "A1"}, {}, "a,b\n1,2\n");
  EXPECT_EQ(csv.exitCode, 1);
  EXPECT_NE(csv.err.find("--table reads NUON or JSON; qel - reads CSV or TSV"), std::string::npos) << csv.err;
  EXPECT_NE(csv.err.find("t.qel is unchanged"), std::string::npos) << csv.err;
  // The workbook did not exist before, so "unchanged" means that the refused command creates none.
  EXPECT_FALSE(std::filesystem::exists(home_ + "/t.qel"));

  // Standard output that can't be written says why.
  ASSERT_EQ(qel({"set", home_ + "/t.qel", "A1", "5"}).exitCode, 0);
  for (const std::string format : {"text", "csv"}) {
    ProcessOptions o;
    o.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + home_, "XDG_CONFIG_HOME=" + home_ + "/cfg"};
    o.timeout = std::chrono::seconds(30);
    // The few bytes of one cell fit into the stream's buffer, so the full device can refuse them
    // as late as the final flush. A program that didn't look at the result of that flush would end
    // with status 0 and lose the output.
    auto full = RunProcess("sh", {"-c", std::string(QEL_BINARY) + " get " + home_ + "/t.qel --format " + format +
                                            " > /dev/full"}, o);
    ASSERT_TRUE(full) << full.error().Message();
    EXPECT_EQ(full->exitCode, 1) << format;
    // The whole of standard error is compared, so the reason appears once and nothing stands
    // beside it.
    EXPECT_EQ(full->err, "qel: write failed: No space left on device\n") << format;
  }
}

// A file that holds what its version doesn't read is read saying what was left out, so that an empty answer
// isn't taken for an empty file.
TEST_F(Binary, ReadingSaysWhatTheFileHeldThatWasLeftOut) {
  const std::string book = home_ + "/old.qel";
  // A version 2 file keeps its cells at the top level, so this sheets list is not read and the A1
  // in it never reaches a cell.
  ASSERT_TRUE(WriteFileAtomic(book, R"({"version": 2, "sheets": [{"name": "Q3", "cells": {"A1": "7"}}]})"));
  const std::string note =
      "qel: note: " + book + " also holds a sheets list, which a version 2 file does not read; it is left out\n";
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"get", book}, {"describe", book}, {"export", book, "-", "--format", "csv"}}) {
    auto r = qel(args);
    // Leaving something out is no failure: the status stays 0 and the note goes to standard error,
    // apart from the table.
    EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err, note) << args[0];
  }
}

// An HTML export draws validation as the screen shows it: a list's dropdown mark, from a sheet's items as from a
// linked source's column, a value the list lacks marked invalid, and a checkbox. The source is a table sqlite3
// made beside the workbook.
TEST_F(Binary, AnHTMLExportDrawsValidationMarks) {
  // The table is made by the sqlite3 program; where that is not installed the command's status
  // isn't 0 and the test stops here.
  ASSERT_EQ(std::system(("sqlite3 " + home_ +
                         "/stock.db \"CREATE TABLE items(name TEXT); INSERT INTO items VALUES ('pen'),('ink');\"")
                            .c_str()),
            0);
  {
    // The workbook is built in this process, so regions, links and rules have to be attached here
    // before it is opened. The block ends f before the child process reads the saved file.
    sheet::AttachRegions();
    sheet::AttachLinks();
    sheet::rules::AttachRules();
    auto f = headless::Open(home_ + "/v.qel", true);
    ASSERT_TRUE(f) << f.error().Message();
    ASSERT_TRUE(sheet::AddSource(*f->Book, "stock", nullptr, sheet::LinkSource{.Path = "stock.db", .Table = "items"}));
    sheet::Sheet& s = *f->Book->Sheet(0);
    // The values go in before the rules are added. The "cap" in C2 is not in the stock table,
    // which is what the check for an invalid mark rests on.
    for (auto [a, v] : {std::pair{"A1", "Yes"}, {"C1", "ink"}, {"C2", "cap"}, {"D1", "TRUE"}})
      ASSERT_TRUE(s.Set(*formula::ParseAddr(a), v));
    namespace rm = sheet::rules;
    ASSERT_TRUE(rm::AddValidation(s, {.Ranges = {*formula::ParseRange("A1:A2")}, .Kind = rm::ValidList,
                                      .Items = {"Yes", "No"}}));
    // On the linked sheet the column's name takes row 1, so A2:A3 are "pen" and "ink".
    ASSERT_TRUE(rm::AddValidation(s, {.Ranges = {*formula::ParseRange("C1:C2")}, .Kind = rm::ValidRange,
                                      .Source = "stock!A2:A3"}));
    ASSERT_TRUE(rm::AddValidation(s, {.Ranges = {*formula::ParseRange("D1:D2")}, .Kind = rm::ValidCheckbox}));
    ASSERT_TRUE(f->Save());
  }
  auto r = qel({"export", home_ + "/v.qel", home_ + "/v.html", "Sheet1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A file that can't be read becomes an empty text, so each of the searches below fails with the
  // piece it wanted.
  std::string html = ReadFile(home_ + "/v.html").value_or("");
  // A1 and C1 get the dropdown mark after their text, C2 gets it too but with the class "bad", and
  // the TRUE of D1 is drawn as a ticked box instead of the word.
  for (const char* want : {"data-a=\"A1\">Yes ▾<", "data-a=\"C1\" class=\"clip\">ink ▾<",
                           "data-a=\"C2\" class=\"bad\">cap ▾<", "data-a=\"D1\" class=\"c\">[✓]<"})
    EXPECT_NE(html.find(want), std::string::npos) << want;
}

// "-" as the output of export is standard output, as get writes it, in a format that streams.
TEST_F(Binary, ExportToStandardOutput) {
  ASSERT_EQ(qel({"set", home_ + "/t.qel", "A1", "item", "B1", "n", "A2", "pen", "B2", "3"}).exitCode, 0);
  auto csv = qel({"export", home_ + "/t.qel", "-", "--format", "csv"});
  EXPECT_EQ(csv.exitCode, 0) << csv.err;
  EXPECT_EQ(csv.out, "item,n\npen,3\n");
  EXPECT_EQ(csv.out, qel({"get", home_ + "/t.qel", "--format", "csv"}).out);
  // With a range given, only those cells are written. The first row supplies the JSON keys, and 3
  // stays a number without quotes.
  auto json = qel({"export", home_ + "/t.qel", "-", "A1:B2", "--format", "JSON"});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(json.out, "[\n{\"item\":\"pen\",\"n\":3}\n]\n");
  // Looks for a file named "-" in the child's working folder, and then in that of the test itself.
  EXPECT_FALSE(std::filesystem::exists(home_ + "/-"));
  EXPECT_FALSE(std::filesystem::exists("-"));
  // A dash has no extension to tell the format by, so it must be named, and it must be one that
  // can be streamed. A report would share standard output with the table, so the two together are
  // refused.
  struct Case {
    std::vector<std::string> more;
    std::string err;  // the first line of the message
  } refused[] = {
      {{}, "qel: - writes standard output: name the format with --format csv, tsv, json or nuon"},
      {{"--format", "xlsx"}, "qel: xlsx can't go to standard output: name a file, or --format csv, tsv, json or nuon"},
      {{"--format", "csv", "--report", "json"},
       "qel: --report writes standard output, where - sends the table: name a file"},
  };
  for (const Case& c : refused) {
    std::vector<std::string> args = {"export", home_ + "/t.qel", "-"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    auto r = qel(args);
    EXPECT_EQ(r.exitCode, 2) << c.err;
    // Compares the first line only, because the message may go on after it.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err);
    EXPECT_EQ(r.out, "");
  }
}

// An export onto a FIFO, a device or a descriptor writes into it, as a shell's redirection would, and leaves it what
// it was; onto a link to a file it replaces the file, the link kept.
TEST_F(Binary, ExportWritesIntoAFIFOADeviceOrADescriptor) {
  namespace fs = std::filesystem;
  ASSERT_EQ(qel({"set", home_ + "/t.qel", "A1", "item", "B1", "n", "A2", "pen", "B2", "3"}).exitCode, 0);
  const std::string csv = "item,n\npen,3\n";
  // For the runs that don't go through qel(): the readers of the FIFO and the shell's redirection.
  ProcessOptions o;
  o.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + home_, "XDG_CONFIG_HOME=" + home_ + "/cfg"};
  o.timeout = std::chrono::seconds(30);

  // Both kinds must get through: csv can be written as it is made, while sqlite is a whole
  // database file and not one of the streaming formats.
  for (const std::string format : {"csv", "sqlite"}) {
    std::string p = home_ + "/p";
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    // The reader waits in its open for the writer; should the export rename over the FIFO it gives up in time.
    Result<ProcessResult> read;
    // Opening a FIFO for writing waits until someone opens it for reading, and the other way
    // round. The reader therefore needs a thread of its own; run one after the other, each side
    // would wait for its partner.
    std::thread reader([&] {
      ProcessOptions ro = o;
      ro.timeout = std::chrono::seconds(20);
      read = RunProcess("cat", {p}, ro);
    });
    auto r = qel({"export", home_ + "/t.qel", p, "--format", format});
    // Must stay ahead of the assertions and of each use of read. The thread writes read, so
    // looking at it earlier would be a data race, and an ASSERT that returned with the thread
    // unjoined would end the whole test program.
    reader.join();
    EXPECT_EQ(r.exitCode, 0) << format << ": " << r.err;
    EXPECT_TRUE(fs::is_fifo(p)) << format;
    ASSERT_TRUE(read) << read.error().Message();
    if (format == "csv") {
      EXPECT_EQ(read->out, csv);
    } else {
      // Only the start of the database is compared; a failure prints the size, as the content is
      // binary.
      EXPECT_EQ(read->out.rfind("SQLite format 3", 0), 0u) << read->out.size();
    }
    // The second round creates the FIFO under the same name, and mkfifo fails if it is still
    // there.
    fs::remove(p);
  }

  auto null = qel({"export", home_ + "/t.qel", "/dev/null", "--format", "csv"});
  EXPECT_EQ(null.exitCode, 0) << null.err;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  auto full = qel({"export", home_ + "/t.qel", "/dev/full", "--format", "csv"});
  EXPECT_EQ(full.exitCode, 1);
  EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
  EXPECT_TRUE(fs::is_character_file("/dev/full"));

  // A descriptor, as >(...) names one: here the pipe of standard output, the report sent elsewhere.
  auto fd = RunProcess("sh", {"-c", std::string(QEL_BINARY) + " export " + home_ + "/t.qel /dev/fd/3 --format csv 3>&1 >/dev/null"}, o);
  ASSERT_TRUE(fd) << fd.error().Message();
  EXPECT_EQ(fd->exitCode, 0) << fd->err;
  // The shell handles redirections from left to right: 3>&1 gives descriptor 3 the pipe first,
  // then standard output moves to /dev/null. In the other order both would end in /dev/null and
  // nothing would arrive.
  EXPECT_EQ(fd->out, csv);

  // A link to a file: the file replaced whole by a new one, the link still a link to it.
  ASSERT_TRUE(WriteFileAtomic(home_ + "/real.csv", "old"));
  // The target is relative, so it is resolved from the link's own folder, not from the working
  // folder.
  fs::create_symlink("real.csv", home_ + "/link.csv");
  struct stat before {}, after {};
  ASSERT_EQ(::stat((home_ + "/real.csv").c_str(), &before), 0);
  // No --format here: the format comes from the name's .csv.
  auto linked = qel({"export", home_ + "/t.qel", home_ + "/link.csv"});
  EXPECT_EQ(linked.exitCode, 0) << linked.err;
  EXPECT_TRUE(fs::is_symlink(home_ + "/link.csv"));
  EXPECT_EQ(*ReadFile(home_ + "/real.csv"), csv);
  ASSERT_EQ(::stat((home_ + "/real.csv").c_str(), &after), 0);
  // A different inode shows that a new file took the old one's place; writing into the old file
  // would have kept the number.
  EXPECT_NE(after.st_ino, before.st_ino);
}

TEST_F(Binary, ConfigWords) {
  auto path = qel({"config", "path"});
  EXPECT_EQ(path.exitCode, 0);
  EXPECT_EQ(path.out, home_ + "/cfg/qel/config\n");
  auto def = qel({"config", "default"});
  EXPECT_EQ(def.exitCode, 0);
  EXPECT_FALSE(def.out.empty());
  // A key of nothing but blanks counts as not set.
  auto show = qel({"config"}, {"VORN_API_KEY=   "});
  EXPECT_EQ(show.exitCode, 0);
  // No session bus here, so no store: neither the listing nor set-key may say the setting is off when it is on.
  const std::string none = "no credential store is available here (it needs a desktop session's Secret Service)";
  EXPECT_NE(show.out.find("\n# WEK API key: not set; " + none + ": use wek-api-key-command or VORN_API_KEY\n"),
            std::string::npos)
      << show.out;
  auto fromEnv = qel({"config"}, {"VORN_API_KEY=sk-secret-123"});
  EXPECT_NE(fromEnv.out.find("# WEK API key: from $VORN_API_KEY\n"), std::string::npos);
  // The listing says where the key comes from and must not show the key itself.
  EXPECT_EQ(fromEnv.out.find("sk-secret-123"), std::string::npos);
  auto extra = qel({"config", "path", "more"});
  EXPECT_EQ(extra.exitCode, 1);
  EXPECT_EQ(extra.err.rfind("qel: usage: qel ", 0), 0u);
  // A key waits on standard input, but without a store the command fails and points to the other
  // two ways.
  auto setKey = qel({"config", "set-key"}, {}, "key\n");
  EXPECT_EQ(setKey.exitCode, 1);
  EXPECT_EQ(setKey.err, "qel: " + none + "; use wek-api-key-command or VORN_API_KEY instead\n");
  ASSERT_TRUE(MakeDirs(home_ + "/cfg/qel"));
  ASSERT_TRUE(WriteFileAtomic(home_ + "/cfg/qel/config", "wek-credential-store = false\n"));
  // With the option now off, the message gives the setting as the reason and no longer the missing
  // store.
  auto off = qel({"config", "set-key"}, {}, "key\n");
  EXPECT_EQ(off.err,
            "qel: wek-credential-store is off in the config; use wek-api-key-command or VORN_API_KEY instead\n");
}

// Both themes of a light and dark choice are marked; the user's own say where they live.
TEST_F(Binary, ConfigThemes) {
  std::string themes = home_ + "/cfg/qel/themes";
  ASSERT_TRUE(MakeDirs(themes));
  ASSERT_TRUE(WriteFileAtomic(themes + "/paper.conf", "name = paper\nbackground = #ffffff\nforeground = #000000\n"));
  // The theme is written in capitals but listed in small letters, and it is still marked: names
  // match whatever their case.
  ASSERT_TRUE(WriteFileAtomic(home_ + "/cfg/qel/config", "theme = light:paper,dark:HIGH-CONTRAST\n"));
  auto r = qel({"config", "themes"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("  terminal                             the terminal's own colors\n"
                        "* high-contrast                        high contrast, dark or light by the terminal\n"
                        "* paper                                light, " + themes + "\n",
                        0),
            0u)
      << r.out;
  // Three lines are compared above, so a fourth line break proves that the list goes on.
  EXPECT_GT(std::count(r.out.begin(), r.out.end(), '\n'), 3);  // the built-in schemes follow
}

TEST_F(Binary, ConfigEditCreatesTheFileFirst) {
  // The editor is a command without a shell: the file's path arrives as its last argument.
  auto r = qel({"config", "edit"}, {"VISUAL=cp /dev/null " + home_ + "/seen"});
  // The command in VISUAL is split into words and the file's path is added, so cp sees /dev/null,
  // seen and the config file.
  EXPECT_EQ(r.exitCode, 1);  // cp with three arguments where the last is not a folder fails
  // The editor failed and the file is there all the same, with content, so it was written before
  // the editor started.
  auto made = ReadFile(home_ + "/cfg/qel/config");
  ASSERT_TRUE(made);
  EXPECT_FALSE(made->empty());
  // Without VISUAL the command comes from EDITOR; the program true ignores the path and succeeds.
  auto ok = qel({"config", "edit"}, {"EDITOR=true"});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
}

TEST(Telemetry, FlagWinsOverEnvironmentAndNothingStartsWithoutASink) {
  ::setenv("QEL_LOG", "/tmp/from-env.log", 1);
  // Reads the test's real environment. The name is copied into a string because a string_view need
  // not end in a zero byte, and an unset variable becomes an empty text, since a std::string can't
  // be made from null.
  auto getenv = [](std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return v ? std::string(v) : std::string();
  };
  // The path doesn't exist, so only the variable and the flag compete, and the flag's file is the
  // one used.
  config::Config withFlag = config::Load("/nonexistent/qel/config", getenv, {{"log-file", "/tmp/from-flag.log"}});
  EXPECT_EQ(telemetryConfig(withFlag).LogFile, "/tmp/from-flag.log");
  ::unsetenv("QEL_LOG");
  config::Config plain = config::Load("/nonexistent/qel/config", getenv, {});
  auto tc = telemetryConfig(plain);
  EXPECT_EQ(tc.LogFile, "");
  EXPECT_FALSE(tc.Version.empty());
  // Having nowhere to send telemetry is no error: the start succeeds with telemetry off, and the
  // closer it returns can still be called.
  auto closer = startTelemetry(tc);
  ASSERT_TRUE(closer);
  EXPECT_FALSE(telemetry::Enabled());
  EXPECT_TRUE((*closer)());
}

bool onPath(const char* program) {
  // The name is pasted into the shell's script as it stands, so pass plain program names only. A
  // shell that could not be run counts as "not found".
  auto r = RunProcess("sh", {"-c", std::string("command -v ") + program});
  return r && r->exitCode == 0;
}

// The key goes into the real Secret Service of a private session bus, the way a user stores it.
TEST_F(Binary, KeyStorageRoundTrip) {
  if (!onPath("dbus-run-session") || !onPath("gnome-keyring-daemon")) GTEST_SKIP() << "no Secret Service tools";
  std::string script = std::string(QEL_KEYRING_SCRIPT);
  std::string q = QEL_BINARY;
  // Five runs in one shell, so that they share one bus and one store: save a key, show where it is
  // kept, delete it, delete it again when it is gone, and try to save from empty input. Only the
  // first and the last print their status.
  std::string steps = "printf '  k-123-secret  \\nsecond line\\n' | " + q + " config set-key; echo rc=$?; " + q +
                      " config | tail -1; " + q + " config delete-key; " + q + " config delete-key; printf '' | " + q +
                      " config set-key; echo rc=$?";
  ProcessOptions o;
  o.env = std::vector<std::string>{"PATH=/usr/bin:/bin"};
  o.timeout = std::chrono::seconds(60);
  // dbus-run-session starts a session bus for this command alone and ends it afterwards.
  auto r = RunProcess("dbus-run-session", {"--", "sh", script, "sh", "-c", steps}, o);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->out,
            "Saved the WEK API key in the Secret Service.\n"
            "rc=0\n"
            "# WEK API key: stored in the Secret Service\n"
            "Deleted the WEK API key from the Secret Service.\n"
            "No WEK API key in the Secret Service.\n"
            "rc=1\n")
      << r->err;
  EXPECT_NE(r->err.find("qel: no key given; nothing changed"), std::string::npos) << r->err;
  // Neither stream may repeat the key, not even the confirmation that it was saved.
  EXPECT_EQ(r->out.find("k-123-secret"), std::string::npos);
  EXPECT_EQ(r->err.find("k-123-secret"), std::string::npos);
}

// Headless, a recalculation has no trace to be a step of: with a log file set it is logged as a plain event.
TEST(Telemetry, RecalculationWithoutATraceIsAnEvent) {
  char tmpl[] = "/tmp/qel-tel-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  telemetry::Config tc;
  tc.LogFile = dir + "/qel.log";
  auto closer = startTelemetry(tc);
  ASSERT_TRUE(closer) << closer.error().Message();
  {
    // Setting the formula makes the sheet recalculate, which is the event looked for. The sheet
    // goes at the end of the block, while telemetry is still on.
    auto s = sheet::New();
    ASSERT_TRUE(s->Set({0, 0}, "2"));
    ASSERT_TRUE(s->Set({0, 1}, "=A1*3"));
  }
  // Telemetry is closed before the log is read, so that the file is complete.
  ASSERT_TRUE((*closer)());
  auto log = ReadFile(tc.LogFile);
  ASSERT_TRUE(log);
  auto at = log->find("\"msg\":\"recalc\"");
  ASSERT_NE(at, std::string::npos) << *log;
  std::string line = log->substr(at, log->find('\n', at) - at);
  // A missing key gives npos, the largest position. The chain of comparisons fails when any key
  // but the last is missing, and the final check against npos covers the last one, so together
  // they prove that all five are there and in this order.
  auto pos = [&](std::string_view key) { return line.find("\"" + std::string(key) + "\":"); };
  EXPECT_LT(pos("full"), pos("evaluated"));
  EXPECT_LT(pos("evaluated"), pos("cells"));
  EXPECT_LT(pos("cells"), pos("volatile"));
  EXPECT_LT(pos("volatile"), pos("circular"));
  EXPECT_NE(pos("circular"), std::string::npos) << line;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qel::cli
