// The crash message of the command line and the judgement client of a session's start.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "base/file.h"
#include "cli/cli.h"
#include "config/config.h"
#include "sheet/workbook.h"
#include "ui/files/crash.h"
#include "ui/model.h"
#include "wek/wek.h"

namespace qel::cli {
namespace {

namespace fs = std::filesystem;

// Checks the message built after a crash and the choice of judgement client at start. Each test
// gets a temporary folder, and XDG_CONFIG_HOME points into it, so recovery files and crash reports
// land there and not in the user's own configuration. The message test builds guarded sessions and
// hands each a made-up crash; the client test changes one key source at a time and looks at the
// client and notes that come back.
class Crashed : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qel-crashed-XXXXXX";
    dir_ = mkdtemp(tmpl);
    const char* x = std::getenv("XDG_CONFIG_HOME");
    oldXdg_ = x ? x : "";
    ::setenv("XDG_CONFIG_HOME", (dir_ + "/cfg").c_str(), 1);
  }
  void TearDown() override {
    // Unset and empty were both saved as "", and both are restored as unset; the XDG rules treat
    // the two alike.
    if (oldXdg_.empty()) ::unsetenv("XDG_CONFIG_HOME");
    else ::setenv("XDG_CONFIG_HOME", oldXdg_.c_str(), 1);
    fs::remove_all(dir_);
  }
  // A guarded session on a new workbook of the name, with a cell typed when typed is set.
  std::unique_ptr<ui::Guarded> session(const std::string& name, bool typed, std::string recovery) {
    wb_ = sheet::NewBook();
    auto m = ui::Model::New(wb_->Sheet(0), name);
    ui::Settings s;
    s.RecoveryDir = std::move(recovery);
    m->Configure(std::move(s));
    if (typed) {
      EXPECT_TRUE(set(*m, {0, 0}, "7"));
      m->changed = true;
    }
    return std::make_unique<ui::Guarded>(std::move(m));
  }
  std::string message(ui::Guarded& g) {
    Status st = crashed(g, ui::Crash{"update", "boom", ""});
    EXPECT_FALSE(st);
    // EXPECT_FALSE doesn't end the function, so error() is reached only when there is one.
    return st ? "" : st.error().Message();
  }
  std::string dir_, oldXdg_;
  std::shared_ptr<sheet::Workbook> wb_;
};

TEST_F(Crashed, WhatTheUserIsTold) {
  auto clean = session("book.qel", false, recoveryDir());
  std::string msg = message(*clean);
  // The report line must follow the first line directly, which shows that a session without
  // changes gets no line about kept work.
  EXPECT_TRUE(msg.starts_with("stopped on an internal error (a panic in update: boom)\nqel: a report is in " + dir_ +
                              "/cfg/qel/crashes/crash-"))
      << msg;
  EXPECT_TRUE(msg.ends_with("; include it when reporting the problem"));

  auto named = session("book.qel", true, recoveryDir());
  msg = message(*named);
  EXPECT_NE(msg.find("\nqel: unsaved changes kept in " + dir_ + "/cfg/qel/recovery/"), std::string::npos) << msg;
  EXPECT_NE(msg.find("; open book.qel again to restore them\nqel: a report is in "), std::string::npos) << msg;

  // Without a file name there is nothing to open again, so the advice is to restart the program.
  auto untitled = session("", true, recoveryDir());
  msg = message(*untitled);
  EXPECT_NE(msg.find("; start qel again to restore them"), std::string::npos) << msg;

  // An empty recovery folder makes keeping fail, and the message has to say so instead of dropping
  // the line.
  auto nowhere = session("", true, "");
  msg = message(*nowhere);
  EXPECT_NE(msg.find("\nqel: couldn't keep the unsaved changes: this session keeps no recovery files"),
            std::string::npos)
      << msg;
}

TEST_F(Crashed, TheJudgementClientAtStart) {
  Env env;
  std::map<std::string, std::string> vars;
  // The map is captured by reference, so later changes to vars are seen through the same env.
  env.getenv = [&vars](std::string_view n) {
    auto it = vars.find(std::string(n));
    return it == vars.end() ? std::string() : it->second;
  };
  config::Config cfg;
  char cwd[4096];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  // The .env file is looked for in the working directory, so the test moves into its own folder.
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  auto [none, quiet] = startWEK(cfg, nullptr, env);
  EXPECT_FALSE(none);
  EXPECT_TRUE(quiet.empty());

  ASSERT_TRUE(WriteFileAtomic(dir_ + "/.env", "export VORN_API_KEY=sk-x\n"));
  // A key in .env yields a note but no client.
  auto [still, notes] = startWEK(cfg, nullptr, env);
  EXPECT_FALSE(still);
  EXPECT_EQ(notes, std::vector<std::string>{
                       "qel no longer reads VORN_API_KEY from .env files: run qel config set-key to store it"});

  // The .env file is still there, but a key from the environment gives a client and silences the
  // note.
  vars["VORN_API_KEY"] = "sk-from-env";
  auto [client, none2] = startWEK(cfg, nullptr, env);
  EXPECT_TRUE(client);
  EXPECT_TRUE(none2.empty());

  // With the variable gone again, the client can come only from the configured command.
  vars.clear();
  ASSERT_TRUE(cfg.Override("wek-api-key-command", "print-key", "test"));
  auto [lazy, none3] = startWEK(cfg, nullptr, env);
  EXPECT_TRUE(lazy) << "a lazy client, whose command runs at the first question";
  EXPECT_TRUE(none3.empty());
  ASSERT_EQ(::chdir(cwd), 0);

  // Kept work is offered for no file or a .qel file, but not for a CSV file or when a table
  // arrives on standard input.
  EXPECT_FALSE(offersKept({}, true)) << "a table on standard input";
  std::vector<std::string> csv{"data.csv"}, qel{"book.qel"};
  EXPECT_FALSE(offersKept(csv, false));
  EXPECT_TRUE(offersKept(qel, false));
  EXPECT_TRUE(offersKept({}, false));
}

}  // namespace
}  // namespace qel::cli
