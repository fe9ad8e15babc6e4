/*
 * Checks how the command line starts the full-screen program: reading the pipe flags, choosing a
 * terminal, opening or importing a table, and sending one back on quitting. The first tests call
 * the parsing, terminal and sending functions directly. Most tests on the Start fixture run the
 * whole command line with an Env whose screen is a lambda: it settles the start-up commands,
 * copies the model's state into a result and returns at once. The fixture makes a fresh temporary
 * folder the current one, so relative names such as book.qel stay inside it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/fifo_testing.h"
#include "base/file.h"
#include "cli/cli.h"
#include "fileio/fileio.h"
#include "sheet/file/file.h"
#include "sheet/workbook.h"
#include "tui/program.h"
#include "ui/files/crash.h"
#include "ui/files/importcmds.h"
#include "ui/model.h"
#include "ui/files/pipecmds.h"
#include "ui/share/shared.h"

namespace qel::cli {
namespace {

// Runs a command and the commands its messages give, as the program would; the import's progress ticks end with
// the job.
void settle(ui::Model& m, tui::Cmd c) {
  // An update that asks for nothing gives back an empty command, which is one place where the
  // recursion ends.
  if (!c) return;
  // The command runs on the calling thread, so what it leads to has reached the model by the time
  // settle returns.
  tui::Msg msg = c();
  // A batch is a message that holds commands, not news for the model. They run in order and depth
  // first: one command's follow-ups are finished before the next command starts.
  if (auto* nested = tui::NestedCmds(msg)) {
    for (auto& inner : *nested) settle(m, inner);
    return;
  }
  if (msg.Empty() || msg.Is<tui::RawMsg>() || msg.Is<tui::QuitMsg>()) return;
  settle(m, m.Update(msg).cmd);
}

namespace fs = std::filesystem;

// --- The pipe flags ----------------------------------------------------------------------------------------------

TEST(Pipe, FlagsAndTheirRules) {
  // A row with a non-empty err expects exactly that message and ends there, so its other fields
  // can stay at their defaults. An empty pos means the positional words aren't compared, not that
  // there must be none.
  struct Case {
    std::vector<std::string> args;
    bool tty;
    std::string err;
    bool stdin_ = false, pipe = false;
    std::int64_t to = 0;
    int send = SendAsk;
    std::vector<std::string> pos = {};
  } cases[] = {
      {{"--pipe", "--to", "JSON", "-"}, false, "", true, true, fileio::KindJSON},
      {{"--pipe", "--to=csv", "-"}, false, "", true, true, fileio::KindCSV},
      {{"--pipe", "--to", "csv", "-"}, false, "", true, true, fileio::KindCSV},
      {{"--pipe", "--to", "xlsx"}, false, "--to xlsx: qel writes nuon, json, csv or tsv"},
      {{"--pipe", "--to", "yaml"}, false, "--to yaml: qel writes nuon, json, csv or tsv"},
      {{"--pipe", "--to"}, false, "--to needs a value: nuon, json, csv or tsv"},
      {{"--pipe", "--send"}, false, "--send needs a value: ask, selection or sheet"},
      {{"--pipe", "--send", "Sheet"}, false, "--send Sheet: qel sends ask, selection or sheet"},
      {{"--pipe", "--send", "sheet"}, false, "", true, true, 0, SendSheet},
      {{"--send", "ask"}, false, "--send goes with --pipe: qel --pipe --send ask"},
      {{"--to", "csv", "-"}, false, "--to goes with --pipe"},
      {{"-", "book.qel"}, false, "qel - reads standard input; name a file or -, not both"},
      {{"-"}, true,
       "nothing piped in: qel - reads a table from standard input, e.g. qel - < sales.csv, or ls | to nuon | ^qel - "
       "in nushell"},
      {{"--pipe"}, true,
       "nothing piped in: qel - reads a table from standard input, e.g. qel - < sales.csv, or ls | to nuon | ^qel - "
       "in nushell"},
      // With a file, --pipe reads the file, not standard input, so a terminal on standard input is fine.
      {{"--pipe", "book.qel"}, true, "", false, true, 0, SendAsk, {"book.qel"}},
      {{"-", "-"}, false, "", true, false},
      // Anything else stays a positional word, in order.
      {{"--pipe=1", "--nope", "x"}, false, "", false, false, 0, SendAsk, {"--pipe=1", "--nope", "x"}},
  };
  for (const Case& c : cases) {
    std::string label = c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : "");
    auto p = parsePipe(c.args);
    // A refusal can come from parsing the words or from the later check, which also needs the
    // positional words and whether standard input is a terminal. Both end up in one Status, so a
    // row needn't say which stage refuses.
    Status st = p ? p->mode.check(p->pos, c.tty) : Status(std::unexpected(p.error()));
    if (!c.err.empty()) {
      ASSERT_FALSE(st) << label;
      EXPECT_EQ(st.error().Message(), c.err) << label;
      continue;
    }
    ASSERT_TRUE(st) << label << ": " << st.error().Message();
    EXPECT_EQ(p->mode.stdin_, c.stdin_) << label;
    EXPECT_EQ(p->mode.pipe, c.pipe) << label;
    EXPECT_EQ(p->mode.to, c.to) << label;
    EXPECT_EQ(p->mode.send, c.send) << label;
    if (!c.pos.empty()) {
      EXPECT_EQ(p->pos, c.pos) << label;
    }
  }
}

// The lists of formats the program's words name hold every row of the format table that belongs in them: the usage
// line every format that imports, the pipe's --to message every text format.
TEST(FormatLists, EveryRowOfTheTable) {
  AttachSubsystems();
  std::string usage = usageText();
  // Only the first line is searched, so an extension mentioned further down in the usage can't
  // pass for one in the list.
  usage = usage.substr(0, usage.find('\n'));
  // A format that doesn't exist is asked for on purpose: the refusal is the message that lists the
  // text formats.
  std::vector<std::string> args = {"--pipe", "--to", "yaml"};
  auto to = parsePipe(args);
  Status st = to ? to->mode.check(to->pos, false) : Status(std::unexpected(to.error()));
  ASSERT_FALSE(st);
  std::string toMsg = st.error().Message();
  // A whole word of the list: ".sqlite" in ".sqlite," or ".sqlite or", never inside another word.
  auto named = [&](std::string_view ext) {
    // The first hit may lie inside a longer word: ".sql" would be found in ".sqlite,", where the
    // next character is "i". The search then goes on one character later instead of giving up.
    for (std::size_t p = usage.find(ext); p != std::string::npos; p = usage.find(ext, p + 1)) {
      // A hit at the very end of the line counts as if a space followed it.
      char after = p + ext.size() < usage.size() ? usage[p + ext.size()] : ' ';
      if (p > 0 && usage[p - 1] == ' ' && (after == ',' || after == ' ')) return true;
    }
    return false;
  };
  for (fileio::Kind k : fileio::Kinds()) {
    SCOPED_TRACE(std::string(k.String()));
    // Comparing for equality checks both directions: a format that can't import must also be
    // absent from the usage line.
    EXPECT_EQ(named(k.Ext()), k.CanImport()) << usage;
    std::string name(k.String());
    // The message has the names in lower case. The cast matters because tolower is undefined for a
    // negative char.
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(toMsg.find(" " + name) != std::string::npos, k.IsText()) << toMsg;
  }
}

// The opener always fails and counts its calls. A start that needs the terminal therefore shows up
// as an error, and one that doesn't as an unchanged count: 0 after the plain start, 2 once --pipe
// and - have both tried.
TEST(Pipe, ConsoleOnlyInAPipeline) {
  Env env;
  env.isTTY = env.stdoutTTY = true;
  int opened = 0;
  env.openTTY = [&]() -> Result<Console> {
    ++opened;
    return Fail("open /dev/tty: No such device or address");
  };
  auto plain = tuiOptions(pipeMode{}, env);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->in);
  EXPECT_EQ(opened, 0);
  pipeMode p;
  p.pipe = true;
  auto piped = tuiOptions(p, env);
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error().Message(), "no terminal to draw on: open /dev/tty: No such device or address");
  env.isTTY = env.stdoutTTY = false;
  auto redirected = tuiOptions(pipeMode{}, env);
  ASSERT_TRUE(redirected) << "without - or --pipe the standard streams are used, wherever they lead";
  EXPECT_FALSE(redirected->in);
  pipeMode dash;
  dash.stdin_ = true;
  EXPECT_FALSE(tuiOptions(dash, env));
  EXPECT_EQ(opened, 2);
}

// A null table stands for quitting without sending. That is fine when --pipe is off, since nobody
// waits for a table, and an error when it is on.
TEST(Pipe, SendWritesTheSentTableOrFails) {
  std::ostringstream out;
  pipeMode off;
  EXPECT_TRUE(sendPiped(off, nullptr, fileio::KindCSV, out));
  pipeMode on;
  on.pipe = true;
  auto none = sendPiped(on, nullptr, fileio::KindCSV, out);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "quit without sending anything to the pipeline");
  auto wb = sheet::NewBook();
  sheet::Sheet* s = wb->Sheet(0);
  ASSERT_TRUE(s->Set({0, 0}, "name"));
  ASSERT_TRUE(s->Set({0, 1}, "x"));
  // Both corners belong to the range, and an address is column first, then row: {0, 1} is the cell
  // below {0, 0}, so the CSV has two lines of one field.
  auto snap = fileio::Snap(*s, {0, 0}, {0, 1}, "Sheet1");
  ASSERT_TRUE(sendPiped(on, snap.get(), fileio::KindCSV, out));
  // The two calls before used the same stream, so the exact match also shows that they wrote
  // nothing.
  EXPECT_EQ(out.str(), "name\nx\n");
}

// --- Start-up and shut-down ------------------------------------------------------------------------------------

class Start : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/qel-screen-XXXXXX";
    dir_ = mkdtemp(tmpl);
    old_ = fs::current_path();
    fs::current_path(dir_);
    const char* x = std::getenv("XDG_CONFIG_HOME");
    // Unset and empty are both kept as an empty string; TearDown unsets the variable in either
    // case.
    oldXdg_ = x ? x : "";
    ::setenv("XDG_CONFIG_HOME", (dir_ + "/cfg").c_str(), 1);
  }
  void TearDown() override {
    // The process leaves the folder before it is removed, so later tests don't start in a current
    // folder that no longer exists.
    fs::current_path(old_);
    if (oldXdg_.empty()) ::unsetenv("XDG_CONFIG_HOME");
    else ::setenv("XDG_CONFIG_HOME", oldXdg_.c_str(), 1);
    fs::remove_all(dir_);
  }

  // Runs the command line with a screen that records the model it was given and quits at once.
  struct Ran {
    Status st;
    // Copies of the model's fields, because the model is gone once the screen returns. They stay
    // empty when the start is refused before a screen comes up, and screens then stays 0.
    std::string filename, warn, note, a1;
    bool changed = false;
    int screens = 0, consoles = 0;
    std::string out;
  };
  Ran run(std::vector<std::string> args, std::string input = "", bool tty = true) {
    Ran r;
    std::ostringstream out, err;
    std::istringstream in(input);
    Env env;
    // Variables asked for through env read as empty, whatever the shell that runs the tests has
    // set. The folder set in SetUp goes through the process environment instead.
    env.getenv = [](std::string_view) { return std::string(); };
    env.stdin_ = &in;
    env.stdout_ = &out;
    env.stderr_ = &err;
    // tty says whether standard input is a terminal; a test that pipes a table in passes false.
    // Standard output counts as a terminal throughout.
    env.isTTY = tty;
    env.stdoutTTY = true;
    // No real terminal is opened: the console has nothing but a close that does nothing, and the
    // call is counted.
    env.openTTY = [&]() -> Result<Console> {
      ++r.consoles;
      Console c;
      c.close = [] {};
      return c;
    };
    env.runTUI = [&](std::unique_ptr<tui::Model> model, const tui::Options&) -> Status {
      ++r.screens;
      // The wrapper is needed for the size message, and the model inside it for the start-up
      // commands and the fields read afterwards.
      auto* ref = dynamic_cast<ui::Shared*>(model.get());
      if (!ref) return Fail("not the UI model in its room wrapper");
      ui::Model* m = &ref->model();
      // The terminal's size is the first message a program gets; after it the program sits in any room it asked for.
      ref->Update(tui::Msg(tui::WindowSizeMsg{80, 24}));
      // What the program reads once it runs: the file to import and standard input, each a background job.
      for (tui::Cmd c : {ui::startupCmd(*m), ui::startStdin(*m)}) settle(*m, std::move(c));
      r.filename = m->filename;
      r.warn = m->warn;
      r.note = m->note;
      r.changed = m->changed;
      r.a1 = m->sheet->Value({0, 0}).Str;
      // Success with nothing sent, as if the user had quit at once. This is why a --pipe run
      // through this fixture ends in an error.
      return {};
    };
    r.st = cli::Run(args, env);
    r.out = out.str();
    return r;
  }

  std::string dir_, oldXdg_;
  fs::path old_;
};

TEST_F(Start, WorkbookOfTheCommandLine) {
  auto none = run({});
  ASSERT_TRUE(none.st) << none.st.error().Message();
  EXPECT_EQ(none.filename, "");
  EXPECT_EQ(none.consoles, 0) << "the standard streams are the terminal";

  auto missing = run({"missing.qel"});
  ASSERT_TRUE(missing.st);
  EXPECT_EQ(missing.filename, "missing.qel");
  EXPECT_FALSE(fs::exists("missing.qel")) << "nothing is written before a save";

  auto wb = sheet::NewBook();
  ASSERT_TRUE(wb->Sheet(0)->Set({0, 0}, "hello"));
  ASSERT_TRUE(sheet::Save(*wb, "book.qel"));
  // --listen opens the workbook as any start does, inviting agents beside it (sockets in a folder of the test's).
  const char* runDir = std::getenv("XDG_RUNTIME_DIR");
  // Copied right away, because the setenv that follows may invalidate the pointer getenv returned.
  std::string keptRun = runDir ? runDir : "";
  ::setenv("XDG_RUNTIME_DIR", fs::absolute("run").c_str(), 1);
  auto listen = run({"--listen", "book.qel"});
  // The variable is put back before the first assertion on the result: a failing ASSERT returns
  // from the test and would leave the changed value to later tests.
  if (runDir) {
    ::setenv("XDG_RUNTIME_DIR", keptRun.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  ASSERT_TRUE(listen.st) << listen.st.error().Message();
  EXPECT_EQ(listen.filename, "book.qel");
  EXPECT_EQ(listen.note, "Agents may change the whole workbook: attach with qel mcp --attach book");
  EXPECT_TRUE(fs::is_empty("run/qel")) << "the endpoint goes when the program ends";
  auto book = run({"book.qel"});
  ASSERT_TRUE(book.st) << book.st.error().Message();
  EXPECT_EQ(book.filename, "book.qel");
  EXPECT_EQ(book.a1, "hello");

  // The text opens two braces and closes one, so it can't be parsed. The message has to begin with
  // the file's name, and no screen may come up.
  ASSERT_TRUE(WriteFileAtomic("bad.qel", "{\"version\": 2, \"cells\": {\"A1\": 5}"));
  auto bad = run({"bad.qel"});
  ASSERT_FALSE(bad.st);
  EXPECT_EQ(bad.st.error().Message().rfind("bad.qel: ", 0), 0u) << bad.st.error().Message();
  EXPECT_EQ(bad.screens, 0);

  fs::create_directory("folder");
  auto folder = run({"folder"});
  ASSERT_FALSE(folder.st);
  EXPECT_EQ(folder.st.error().Message(), "folder is a folder, not a .qel workbook");

  {
    // Opening a FIFO to read normally blocks until a writer appears, so a start that didn't look
    // at the file's type first could hang here.
    TestFifo fifo("f.qel");
    ASSERT_TRUE(fifo.Made());
    auto pipe = run({"f.qel"});
    ASSERT_FALSE(pipe.st);
    EXPECT_EQ(pipe.st.error().Message(), "f.qel isn't a regular file");
    EXPECT_EQ(pipe.screens, 0);
  }

  // A missing .qel name starts a new workbook, but an import has nothing to read without its file,
  // so the same situation is an error here.
  auto csvMissing = run({"missing.csv"});
  ASSERT_FALSE(csvMissing.st);
  EXPECT_EQ(csvMissing.st.error().Message(), "stat missing.csv: No such file or directory");

  ASSERT_TRUE(WriteFileAtomic("data.csv", "name,n\nx,1\n"));
  auto csv = run({"data.csv"});
  ASSERT_TRUE(csv.st) << csv.st.error().Message();
  EXPECT_EQ(csv.filename, "") << "an import stays untitled";
  EXPECT_EQ(csv.a1, "name");
}

// The stamp a save checks the file against is the one of the file the screen read. Another writer that replaces the
// file while it is read, or before the screen is up, leaves a file of other bytes: taken for the one shown, a save
// would write over that writer's change without a word.
TEST_F(Start, TheOpenFilesStampIsTheOneOfTheFileRead) {
  // Builds a workbook with a text in A1 and a chain of formulas below it: r = 2 gives "A2":
  // "=A1+1", and so on to A4000. The length makes a read take long enough for the writer to get in
  // between. The two versions differ in A1 alone, 4 characters against 30, so the file size tells
  // which one was read.
  auto version = [](std::string_view a1) {
    std::string text = fmt::format("{{\"version\": 2, \"cells\": {{\"A1\": \"{}\"", a1);
    for (int r = 2; r <= 4000; ++r) text += fmt::format(", \"A{}\": \"=A{}+1\"", r, r - 1);
    return text + "}}\n";
  };
  const std::string mine = version("mine"), theirs = version("theirs, who wrote it meanwhile");
  ASSERT_TRUE(WriteFileAtomic("book.qel", mine));
  // The jthread asks for a stop and joins when the test returns, also after a failed assertion, so
  // the writer is finished before the strings it uses and the folder go.
  std::jthread other([&](std::stop_token stop) {
    for (int i = 0; !stop.stop_requested(); ++i) ASSERT_TRUE(WriteFileAtomic("book.qel", i % 2 ? mine : theirs));
  });
  const std::vector<std::string> pos{"book.qel"};
  for (int i = 0; i < 100; ++i) {
    auto m = openModel(pos);
    ASSERT_TRUE(m) << m.error().Message();
    // Kept in a variable of its own because a1 refers into it.
    const auto shown = (*m)->sheet->Value({0, 0});
    const std::string& a1 = shown.Str;
    ASSERT_TRUE(a1 == "mine" || a1.starts_with("theirs")) << a1;
    // The size in the stamp must belong to the version whose A1 is shown. A stamp taken before or
    // after the read could carry the other version's size, 26 bytes away.
    ASSERT_EQ((*m)->disk.size, std::int64_t(a1 == "mine" ? mine.size() : theirs.size())) << "open " << i;
  }
}

TEST_F(Start, ArgumentErrorsComeBeforeAnythingStarts) {
  // The cases are one file too many and an option without its value. The first names its type
  // because nested braces alone give the loop no element type to deduce.
  for (std::vector<std::string> args : {std::vector<std::string>{"a.qel", "b.qel"}, {"--theme"}}) {
    auto r = run(args);
    ASSERT_FALSE(r.st) << args.front();
    EXPECT_EQ(r.st.error().Message(), usageText()) << args.front();
    EXPECT_EQ(r.screens, 0);
  }
  EXPECT_FALSE(fs::exists(dir_ + "/cfg")) << "no configuration was looked at";
}

TEST_F(Start, PipedTableAndPipeMode) {
  auto piped = run({"-"}, "city,pop\nOslo,700000\n", false);
  ASSERT_TRUE(piped.st) << piped.st.error().Message();
  EXPECT_EQ(piped.a1, "city");
  EXPECT_TRUE(piped.changed) << "a table piped in exists nowhere else: it is unsaved";
  EXPECT_EQ(piped.consoles, 1) << "keys come from the terminal, not from the pipe";
  EXPECT_EQ(piped.out, "");

  // Without a file name, --pipe takes its table from standard input even though no - is given. The
  // table arrives, but the screen quits without sending, and that decides the result.
  auto pipe = run({"--pipe", "--to", "csv"}, "a\n1\n", false);
  ASSERT_FALSE(pipe.st);
  EXPECT_EQ(pipe.st.error().Message(), "quit without sending anything to the pipeline");
  EXPECT_EQ(pipe.consoles, 1);
}

TEST_F(Start, ConfigurationProblemsAreOneNote) {
  fs::create_directories("cfg/qel");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before run reads it. Each of the three lines has a problem: the note spells out one and counts
  // the other two as "2 more".
  std::ofstream("cfg/qel/config") << "bogus = 1\nkeymap = emacs\nmax-cells = many\n";
  auto r = run({});
  ASSERT_TRUE(r.st) << r.st.error().Message();
  EXPECT_EQ(r.warn.rfind("Config: ", 0), 0u) << r.warn;
  EXPECT_NE(r.warn.find("(and 2 more; run qel config)"), std::string::npos) << r.warn;

  // The faulty configuration is still in place, so the theme's note is looked for behind it in the
  // same line, set off by three spaces.
  auto theme = run({"--theme", "no-such-theme"});
  ASSERT_TRUE(theme.st) << "a theme that isn't there is a note, never a failure";
  EXPECT_NE(theme.warn.find("   Theme: "), std::string::npos) << theme.warn;
}

}  // namespace
}  // namespace qel::cli
