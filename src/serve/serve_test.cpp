// The server's rules that need no connection: options, the file a session names, the environment that passes,
// and what a user is told at the end.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "serve/serve.h"
#include "serve/session_internal.h"

namespace qel::serve {
namespace {

using namespace std::chrono_literals;

TEST(Options, FirstFailingRule) {
  // Both key paths are filled in because Defaults can leave them empty; the base is then valid,
  // and each case breaks only what it changes.
  Options ok = Defaults();
  ok.AuthorizedKeys = "ak";
  ok.HostKey = "hk";
  // An empty want means the options are valid. The case that clears both Listen and AuthorizedKeys
  // pins the order of the rules: only the address is reported.
  struct Case {
    std::function<void(Options&)> change;
    std::string want;
  } cases[] = {
      {[](Options&) {}, ""},
      {[](Options& o) { o.Listen = ""; o.AuthorizedKeys = ""; }, "no address to listen on"},
      {[](Options& o) { o.AuthorizedKeys = ""; }, "no authorized_keys file"},
      {[](Options& o) { o.HostKey = ""; }, "no host key file"},
      {[](Options& o) { o.MaxSessions = 0; }, "max sessions is 0, it must be at least 1"},
      {[](Options& o) { o.IdleTimeout = -1s; }, "the idle timeout can't be negative"},
      {[](Options& o) { o.Share = "all"; }, "share is \"all\": edit, view or off"},
      {[](Options& o) { o.Share = ""; }, ""},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one change doesn't carry over into the next.
    Options o = ok;
    c.change(o);
    Status st = validate(o);
    EXPECT_EQ(st ? "" : st.error().Message(), c.want);
  }
  // Only the defaults that don't depend on the home or configuration folder are compared.
  Options d = Defaults();
  EXPECT_EQ(d.Listen, "127.0.0.1:2312");
  EXPECT_EQ(d.IdleTimeout, 30min);
  EXPECT_EQ(d.MaxSessions, 8);
  EXPECT_EQ(d.Share, "edit");
}

// A command of several words is no file name: the person hears so, with the command as it arrived, made safe.
TEST(Sessions, ACommandOfSeveralWordsIsToldWhatServeOpens) {
  EXPECT_EQ(notOneName("ls -la"), "qel serve opens one file name: 'ls -la' isn't one, nor a file it serves\r\n");
  // The escape byte comes out as the four visible characters \x1b, so a command echoed back can't
  // clear the person's screen.
  EXPECT_EQ(notOneName("a\x1b[2Jb c"),
            "qel serve opens one file name: 'a\\x1b[2Jb c' isn't one, nor a file it serves\r\n");
  // The command is 202 characters long; 59 of them and an ellipsis are shown, 60 in all.
  std::string longer(200, 'x');
  EXPECT_EQ(notOneName(longer + " y"),
            "qel serve opens one file name: '" + std::string(59, 'x') + "…' isn't one, nor a file it serves\r\n");
}

TEST(Sessions, FileArgument) {
  std::string tmpl = "/tmp/qel-filearg-XXXXXX";
  std::string dir = mkdtemp(tmpl.data());
  auto root = confine::New(dir);
  ASSERT_TRUE(root);
  // No words and no command is a plain login and gives an empty name, while a command whose one
  // word is empty is refused. The bytes c2 85 are U+0085, a control character in valid UTF-8 that
  // a check for bytes below 0x20 would miss. "report" passes although no such file exists in the
  // folder.
  struct Case {
    std::vector<std::string> words;
    bool command;
    std::string want;  // the name, or "!" and the error
  } cases[] = {
      {{}, false, ""},
      {{"report"}, true, "report"},
      {{"sub/book.qel"}, true, "sub/book.qel"},
      {{"a", "b"}, true, "!give one file name: ssh -t host name.qel"},
      {{"bad\x01name"}, true, "!that's not a file name"},
      {{"bad\xc2\x85name"}, true, "!that's not a file name"},
      {{""}, true, "!that's not a file name"},
      {{"../x"}, true, "!can't open ../x: "},
      {{"@team"}, true, "@team"},
  };
  for (const Case& c : cases) {
    auto got = fileArg(*root, c.words, c.command);
    std::string text = got ? *got : "!" + got.error().Message();
    // Only the start is compared, since the rest is the reason for the failure.
    if (c.want.starts_with("!can't")) EXPECT_THAT(text, ::testing::StartsWith(c.want));
    else EXPECT_EQ(text, c.want);
    // Neither a name nor an error may tell the user where the served folder lies on the server.
    EXPECT_EQ(text.find(dir), std::string::npos) << "the root shows in " << text;
  }
  std::filesystem::remove_all(dir);
}

// A name with spaces arrives as several words: the served file the whole request names opens, with or without
// quotes around all of it; several words that name no served file are refused.
TEST(Sessions, ARequestOfSeveralWordsOpensTheFileItNamesWhole) {
  std::string tmpl = "/tmp/qel-whole-XXXXXX";
  std::string dir = mkdtemp(tmpl.data());
  // "Q3 plan" and "one" are asked for without their extension below, so those cases depend on .qel
  // being tried as well.
  for (const char* f : {"Q3 plan.qel", "a b.csv", "one.qel"}) std::ofstream(dir + "/" + f) << "{}";
  auto root = confine::New(dir);
  ASSERT_TRUE(root);
  // One word may name a file that doesn't exist yet ("new"), but several words must match a served
  // file. The two spaces in "Q3  plan" are kept, so it doesn't match "Q3 plan.qel", and a quote
  // without its partner is not stripped.
  struct Case {
    std::string command;
    std::string want;  // the file, or "!" and the line
  } cases[] = {
      {"Q3 plan", "Q3 plan"},
      {"  Q3 plan.qel ", "Q3 plan.qel"},
      {"'Q3 plan'", "Q3 plan"},
      {"\"Q3 plan\"", "Q3 plan"},
      {"a b.csv", "a b.csv"},
      {"'one'", "one"},
      {"one", "one"},
      {"new", "new"},
      {"Q3  plan", "!qel serve opens one file name: 'Q3  plan' isn't one, nor a file it serves\r\n"},
      {"'Q3 plan", "!qel serve opens one file name: ''Q3 plan' isn't one, nor a file it serves\r\n"},
      {"ls -la", "!qel serve opens one file name: 'ls -la' isn't one, nor a file it serves\r\n"},
      {"../x", "!qel: can't open ../x: "},
  };
  for (const Case& c : cases) {
    sessionInfo info;
    info.hasCommand = true;
    info.command = c.command;
    std::istringstream split(c.command);
    // The extraction skips runs of blanks, so "Q3  plan" gives the words "Q3" and "plan", just as
    // "Q3 plan" does; only info.command still tells the two apart.
    for (std::string w; split >> w;) info.words.push_back(w);
    auto got = requested(*root, info);
    std::string text = got ? *got : "!" + got.error().Message();
    if (c.want.starts_with("!qel: can't")) EXPECT_THAT(text, ::testing::StartsWith(c.want)) << c.command;
    else EXPECT_EQ(text, c.want) << c.command;
  }
  std::filesystem::remove_all(dir);
}

TEST(Sessions, OnlyTerminalVariablesPass) {
  for (const char* v : {"TERM", "TMUX", "COLORTERM", "NO_COLOR", "TERM_PROGRAM"}) EXPECT_TRUE(passesEnv(v)) << v;
  // None of these describes the terminal. EDITOR and VISUAL name programs to run, and LD_PRELOAD
  // makes the loader bring in a library, so a client must not be able to set them for a session.
  for (const char* v : {"QEL_TEST_FAULT_KEY", "EDITOR", "VISUAL", "VORN_API_KEY", "OTEL_EXPORTER_OTLP_ENDPOINT",
                        "LD_PRELOAD", "PATH", "HOME"})
    EXPECT_FALSE(passesEnv(v)) << v;
}

TEST(Sessions, WhatTheUserIsToldAtTheEnd) {
  confine::Root root;
  // The reason for the ending comes first, then a line on what became of the workbook. With a file
  // name the user is told to open that file again; without one, to connect again. An ending with
  // nothing set prints nothing.
  struct Case {
    ending e;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{.stopped = true}, "qel: the server is stopping\r\n"},
      {{.idle = true}, "qel: closed after 30m0s without input\r\n"},
      {{.crash = true}, "qel: stopped on an internal error; the server's log has a report\r\n"},
      {{.idle = true, .others = "ann and bob"},
       "qel: closed after 30m0s without input\r\nqel: the workbook stays open with ann and bob\r\n"},
      {{.idle = true, .kept = ".qel-recovery/(untitled)-1.qel"},
       "qel: closed after 30m0s without input\r\nqel: unsaved changes kept in .qel-recovery/(untitled)-1.qel; connect "
       "again to restore them\r\n"},
      {{.stopped = true, .kept = ".qel-recovery/b-1.qel", .file = "b.qel"},
       "qel: the server is stopping\r\nqel: unsaved changes kept in .qel-recovery/b-1.qel; open b.qel again to "
       "restore them\r\n"},
      {{.idle = true, .keepErr = Error("disk full")},
       "qel: closed after 30m0s without input\r\nqel: couldn't keep the unsaved changes: disk full\r\n"},
  };
  // The 30 minutes are the idle limit, which appears as 30m0s only in the idle cases.
  for (const Case& c : cases) EXPECT_EQ(tell(c.e, 30min, root), c.want);
  // Leading zero units are dropped but inner ones stay: 65 seconds is 1m5s, and 3605 is one hour
  // and 5 seconds, written 1h0m5s.
  EXPECT_EQ(shortDuration(12s), "12s");
  EXPECT_EQ(shortDuration(65s), "1m5s");
  EXPECT_EQ(shortDuration(3605s), "1h0m5s");
}

}  // namespace
}  // namespace qel::serve
