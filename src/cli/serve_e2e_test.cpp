// qel serve end to end: the built program serving a folder on 127.0.0.1, the real OpenSSH client logging in with
// keys made by ssh-keygen, each session's screen read through tmux.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "base/file.h"
#include "base/process.h"
#include "base/quote.h"
#include "cli/screen_testing.h"
#include "headless/file.h"
#include "sheet/links/links.h"
#include "sheet/regions/regions.h"
#include "sheet/rules/rules.h"
#include "sheet/workbook.h"

namespace qel::cli {
namespace {

using namespace std::chrono_literals;

class Serve : public screenTest {
 protected:
  Serve() : screenTest("serve") {}

  void SetUp() override {
    screenTest::SetUp();
    if (IsSkipped()) return;
    if (ui::shellOutput("command -v ssh ssh-keygen").empty()) GTEST_SKIP() << "the OpenSSH client is not installed";
    for (const char* k : {"ukey", "other"})
      ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f " + dir_ + "/" + k + " >/dev/null").c_str()), 0);
    std::filesystem::copy_file(dir_ + "/ukey.pub", dir_ + "/ak");
    ::chmod((dir_ + "/ak").c_str(), 0644);
    std::filesystem::create_directories(dir_ + "/served");
  }
  void TearDown() override {
    stop();
    screenTest::TearDown();
  }

  // Starts qel serve with the flags and waits for its banner.
  void serve(const std::string& flags = "", const std::string& env = "") {
    std::string out = ui::shellOutput("cd " + dir_ + " && " + env + " HOME=" + dir_ + "/home XDG_CONFIG_HOME=" + dir_ +
                                      "/cfg XDG_RUNTIME_DIR=" + dir_ + "/run " + QEL_BINARY + " serve --listen 127.0.0.1:0 --authorized-keys " + dir_ +
                                      "/ak " + flags + " served >serve.log 2>&1 & echo $!");
    pid_ = std::stoi(out);
    std::smatch m;
    std::string log;
    if (ui::waitUntil([&] {
          log = serverLog();
          return std::regex_search(log, m, std::regex("connect: ssh -p ([0-9]+) 127.0.0.1"));
        })) {
      port_ = m[1];
      return;
    }
    FAIL() << "no banner: " << serverLog();
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ui::waitUntil([&] { return ::kill(pid_, 0) != 0; });
    pid_ = 0;
  }
  std::string serverLog() const {
    auto t = ReadFile(dir_ + "/serve.log");
    return t ? *t : "";
  }
  // The ssh command line: the terminal flags ("-t", "-tt" or none, and any other flag), the key, the words.
  std::string ssh(const std::string& words, const std::string& key = "ukey", const std::string& tty = "-t") const {
    return "ssh " + tty + " " +
           "-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o IdentitiesOnly=yes -o BatchMode=yes "
           "-o LogLevel=ERROR -p " +
           port_ + " -i " + dir_ + "/" + key + " 127.0.0.1 " + words;
  }
  // A session in a tmux window; it stays a while after ssh ends, to read what was printed last.
  void session(ui::tmuxSession& t, const std::string& words) { t.start(ssh(words) + "; echo exit=$?; sleep 30", 140, 20); }
  // In a session on book: opens a notebook, types one code cell (the words as tmux takes them) and runs it.
  void runCellServed(const std::string& code) {
    session(*tmux_, "book");
    ASSERT_NE(tmux_->await("READY").find("READY"), std::string::npos);
    tmux_->keys("C-k");
    tmux_->await("Search the menus");
    tmux_->keys("'open notebook' Enter");
    ASSERT_NE(tmux_->await("NOTEBOOK").find("NOTEBOOK"), std::string::npos);
    tmux_->keys("b Enter");
    tmux_->await("EDIT");
    tmux_->keys("-l " + code);
    tmux_->keys("Escape");
    tmux_->await("NOTEBOOK");
    tmux_->keys("r");
  }
  // What a command line prints, both streams.
  static std::string output(const std::string& cmd) { return ui::shellOutput("(" + cmd + ")"); }
  // Waits until the screen's line y holds the text; the screen as last seen.
  static std::string awaitLine(ui::tmuxSession& t, int y, const std::string& text) {
    return t.awaitScreen([&](const std::string& s) { return ui::lineOf(s, y).find(text) != std::string::npos; });
  }

  // A TCP connection to the server from the loopback address 127.0.0.1 + offset, or -1 with errno set.
  int connectFrom(int offset) const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + offset);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::stoi(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      int was = errno;
      if (fd >= 0) ::close(fd);
      errno = was;
      return -1;
    }
    return fd;
  }

  static std::string user() {
    const passwd* pw = ::getpwuid(::getuid());
    return pw ? pw->pw_name : "";
  }

  // Starts a minutes-long formula in a room, signals the server and checks that the room's work is kept.
  void stopDuringCalc(int sig);

  int pid_ = 0;
  std::string port_;
};

TEST_F(Serve, AListedKeyGetsTheGridAndEditsOthersAreRefusedAndLogged) {
  serve();
  session(*tmux_, "book");
  std::string s = tmux_->await("READY");
  ASSERT_NE(s.find("READY"), std::string::npos) << s;
  tmux_->keys("42 Enter");
  s = awaitLine(*tmux_, 4, "42");
  EXPECT_NE(ui::lineOf(s, 4).find("42"), std::string::npos) << s;

  std::string unlisted = output(ssh("book", "other", "") + " </dev/null");
  EXPECT_NE(unlisted.find("Permission denied"), std::string::npos) << unlisted;
  std::string password = output(
      ssh("book", "ukey", "-o PreferredAuthentications=password,keyboard-interactive") + " </dev/null");
  EXPECT_NE(password.find("Permission denied"), std::string::npos) << password;
  std::string log = serverLog();
  EXPECT_NE(log.find("ssh.session user="), std::string::npos) << log;
  EXPECT_NE(log.find("ssh.rejected user="), std::string::npos) << log;
  EXPECT_NE(log.find("ssh.failed remote="), std::string::npos) << log;
  EXPECT_EQ(log.find("password"), std::string::npos) << log;
}

// An agent joins a file someone has open in qel serve by naming it; a file nobody has open is refused with why.
TEST_F(Serve, AgentsAttachToAFileSomeoneHasOpen) {
  serve();
  session(*tmux_, "book");
  std::string s = tmux_->await("READY");
  ASSERT_NE(s.find("READY"), std::string::npos) << s;
  EXPECT_NE(serverLog().find("agents: qel mcp --attach <file someone has open>"), std::string::npos) << serverLog();
  auto attach = [&](const std::string& name) {
    return output("cd " + dir_ + " && echo '{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\",\"capabilities\":{},\"clientInfo\":{\"name\":\"t\",\"version\":\"1\"}}}' | " +
                  "XDG_RUNTIME_DIR=" + dir_ + "/run HOME=" + dir_ + "/home XDG_CONFIG_HOME=" + dir_ + "/cfg " +
                  QEL_BINARY + " mcp --attach " + name + " 2>&1");
  };
  std::string joined = attach("book.qel");
  EXPECT_NE(joined.find("\"result\":{"), std::string::npos) << joined;
  EXPECT_NE(joined.find("attached to a workbook open on a person's screen"), std::string::npos) << joined;
  std::string nobody = attach("plan.qel");
  EXPECT_NE(nobody.find("nobody has plan.qel open in qel serve: an agent joins a file someone has open"),
            std::string::npos)
      << nobody;
}

// A person served over SSH reviews what an agent attached to their file suggests: the official MCP client writes, the
// person accepts in the review panel, the agent hears of it and asks a question the person answers.
TEST_F(Serve, AServedPersonAcceptsAnAgentsSuggestionAndAnswersIt) {
  const std::string client = std::string(QEL_TESTDATA) + "/client";
  if (!std::filesystem::exists(client + "/node_modules/@modelcontextprotocol/sdk/package.json"))
    GTEST_SKIP() << "the MCP client is not installed: run scripts/npm-tools.sh";
  serve();
  session(*tmux_, "budget");
  std::string s = tmux_->await("READY");
  ASSERT_NE(s.find("READY"), std::string::npos) << s;
  std::string out;
  std::mutex outMu;
  ProcessOptions opts;
  opts.dir = client;
  opts.env = {"XDG_RUNTIME_DIR=" + dir_ + "/run", "PATH=" + std::string(getenv("PATH") ? getenv("PATH") : ""),
              "HOME=" + dir_ + "/home"};
  opts.timeout = std::chrono::seconds(120);
  opts.onOut = [&](std::string_view piece) {
    std::lock_guard lock(outMu);
    out += piece;
  };
  Result<ProcessResult> r = std::unexpected(Error("not run"));
  std::thread agent([&] { r = RunProcess("node", {client + "/live_screen.mjs", QEL_BINARY, "budget.qel"}, opts); });
  s = tmux_->await("1 suggestion");
  EXPECT_NE(s.find("◇ 1 suggestion"), std::string::npos) << s;
  EXPECT_NE(s.find("◆ sheet-bot"), std::string::npos) << s;  // who is here
  tmux_->keys("C-M-a");
  s = tmux_->await("REVIEW");
  EXPECT_NE(s.find("42"), std::string::npos) << s;
  tmux_->keys("a");
  s = tmux_->await("asks: Overwrite");
  EXPECT_NE(s.find("◆ sheet-bot asks: Overwrite B2:B40?"), std::string::npos) << s;
  tmux_->keys("Enter");
  s = tmux_->await("Answered sheet-bot");
  EXPECT_NE(s.find("Answered sheet-bot"), std::string::npos) << s;
  agent.join();
  ASSERT_TRUE(r) << r.error().Message();
  std::lock_guard lock(outMu);
  EXPECT_EQ(r->exitCode, 0) << out << r->err;
  EXPECT_NE(out.find("ok"), std::string::npos) << out;
  s = awaitLine(*tmux_, 5, "42");
  EXPECT_NE(ui::lineOf(s, 5).find("42"), std::string::npos) << s;
}

TEST_F(Serve, SessionsAreRefusedWithAReason) {
  serve("--max-sessions 1");
  std::string noTerm = output(ssh("", "ukey", "") + " </dev/null; echo exit=$?");
  EXPECT_NE(noTerm.find("qel needs a terminal: connect with ssh -t"), std::string::npos) << noTerm;
  EXPECT_NE(noTerm.find("exit=1"), std::string::npos) << noTerm;
  // A file named without -t is refused too, with the same line first.
  std::string noTermFile = output(ssh("book", "ukey", "") + " </dev/null; echo exit=$?");
  EXPECT_NE(noTermFile.find("qel needs a terminal: connect with ssh -t"), std::string::npos) << noTermFile;
  EXPECT_EQ(noTermFile.find("exit=0"), std::string::npos) << noTermFile;
  std::string outside = output(ssh("../x", "ukey", "-tt") + " </dev/null; echo exit=$?");
  EXPECT_NE(outside.find("qel: can't open ../x: "), std::string::npos) << outside;
  EXPECT_NE(outside.find("exit=1"), std::string::npos) << outside;
  std::string exec = output(ssh("'ls -la'", "ukey", "-tt") + " </dev/null");
  EXPECT_EQ(exec.find("total "), std::string::npos) << exec;
  EXPECT_NE(exec.find("qel serve opens one file name: 'ls -la' isn't one"), std::string::npos) << exec;
  std::string sftp = output(ssh("sftp", "ukey", "-s") + " </dev/null");
  EXPECT_NE(sftp.find("subsystem request failed"), std::string::npos) << sftp;
  std::string remote =
      output("timeout 10 " + ssh("", "ukey", "-N -o ExitOnForwardFailure=yes -R 127.0.0.1:0:127.0.0.1:22") +
             " </dev/null");
  EXPECT_NE(remote.find("remote port forwarding failed"), std::string::npos) << remote;

  session(*tmux_, "");
  ASSERT_NE(tmux_->await("READY").find("READY"), std::string::npos);
  ui::tmuxSession second("qelserve2");
  session(second, "");
  std::string s = second.await("exit=");
  EXPECT_NE(s.find("qel: 1 sessions are running, the most this server allows; try again later"), std::string::npos)
      << s;
  EXPECT_NE(s.find("exit=1"), std::string::npos) << s;
  EXPECT_NE(serverLog().find("ssh.full"), std::string::npos);
}

// A name with a space arrives as two words: the file the whole request names opens, quoted once or twice; a
// request that names no served file is refused, and without -t the person hears both what is missing.
// A room open on sub/book.qel while another process swaps sub for a link to a folder outside the served one, back
// and forth: no save writes the workbook or a temporary outside, and a save refused says why.
TEST_F(Serve, ARoomsSaveBesideASwappedFolderStaysInside) {
  const std::string served = dir_ + "/served", outside = dir_ + "/outside";
  std::filesystem::create_directories(served + "/sub");
  std::filesystem::create_directories(outside);
  ASSERT_TRUE(WriteFileAtomic(served + "/sub/book.qel",
                              R"({"version": 6, "sheets": [{"name": "Sheet1", "cells": {"A1": "inside"}}]})"));
  serve();
  session(*tmux_, "sub/book");
  ASSERT_NE(tmux_->await("READY").find("READY"), std::string::npos);
  tmux_->keys("Down 1 Enter");
  awaitLine(*tmux_, 5, "1");
  // Swapped before the save: refused, and said so.
  std::filesystem::rename(served + "/sub", served + "/real");
  std::filesystem::create_directory_symlink(outside, served + "/sub");
  tmux_->keys("C-s");
  std::string s = tmux_->await("Couldn't save");
  EXPECT_NE(s.find("Couldn't save sub/book.qel: outside the served directory (link)"), std::string::npos) << s;
  std::filesystem::remove(served + "/sub");
  std::filesystem::rename(served + "/real", served + "/sub");

  // Swapped again and again while the room saves.
  const std::string loop = "cd " + served + " && while [ ! -e " + dir_ + "/stop ]; do mv sub real && ln -s " +
                           outside + " sub && rm sub && mv real sub; done; rm " + dir_ + "/stop";
  ui::shellOutput("(sh -c '" + loop + "' >/dev/null 2>&1 &)");
  int saved = 0, refused = 0;
  for (int i = 0; i < 12; ++i) {
    // Each round changes the book, so that a save that went through shows it unmodified.
    if (tmux_->screen().find("Couldn't save") != std::string::npos) {
      tmux_->keys("Escape");
      tmux_->awaitGone("Couldn't save");
    }
    tmux_->keys(std::to_string(i + 2) + " Enter");
    tmux_->await("modified");
    tmux_->keys("C-s");
    s = tmux_->awaitScreen([&](const std::string& now) {
      return now.find("modified") == std::string::npos || now.find("Couldn't save") != std::string::npos;
    });
    if (s.find("Couldn't save") != std::string::npos) {
      ++refused;
      EXPECT_EQ(s.find("/proc/"), std::string::npos) << s;
    } else if (s.find("modified") == std::string::npos) {
      ++saved;
    }
  }
  EXPECT_EQ(saved + refused, 12);
  std::ofstream(dir_ + "/stop") << "";
  ASSERT_TRUE(ui::waitUntil([&] { return !std::filesystem::exists(dir_ + "/stop"); }));
  EXPECT_TRUE(std::filesystem::is_empty(outside)) << "a save wrote outside the served folder";
}

// The server told to stop just as a room's save is under way: the file holds the edit and the session keeps no
// copy of it as unsaved, or it doesn't and the copy is kept; never both.
TEST_F(Serve, AStopDuringARoomsSaveKeepsNoCopyOfWhatItSaved) {
  std::string cells = R"("A1": "start")";
  for (int r = 2; r < 30000; ++r) cells += fmt::format(R"(, "B{0}": "{0}", "C{0}": "=B{0}*2")", r);
  for (int delay : {0, 5, 20, 60}) {
    SCOPED_TRACE(delay);
    ASSERT_TRUE(WriteFileAtomic(dir_ + "/served/book.qel",
                                R"({"version": 6, "sheets": [{"name": "Sheet1", "cells": {)" + cells + "}}]}"));
    std::filesystem::remove_all(dir_ + "/served/.qel-recovery");
    serve();
    ui::tmuxSession t("qelsavestop");
    session(t, "book");
    ASSERT_NE(t.await("READY").find("READY"), std::string::npos);
    const std::string mine = "precious" + std::to_string(delay);
    t.keys(mine + " Enter");
    awaitLine(t, 4, mine);
    t.keys("C-s");
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    std::string s = t.await("exit=");
    ui::waitUntil([&] { return ::kill(pid_, 0) != 0; });
    pid_ = 0;
    const bool saved = ReadFile(dir_ + "/served/book.qel").value_or("").find(mine) != std::string::npos;
    const bool kept = s.find("unsaved changes kept") != std::string::npos;
    EXPECT_NE(saved, kept) << "saved " << saved << ", kept " << kept << "\n" << s;
  }
}

TEST_F(Serve, AFileWhoseNameHasASpaceOpens) {
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/served/Q3 plan.qel",
                              R"({"version": 6, "sheets": [{"name": "Sheet1", "cells": {"A1": "q3-total"}}]})"));
  serve();
  // The session's command line stands in single quotes of its own.
  auto inQuotes = [](std::string words) {
    for (std::size_t at = 0; (at = words.find('\'', at)) != std::string::npos; at += 4) words.replace(at, 1, "'\\''");
    return words;
  };
  for (const std::string words : {"'Q3 plan'", "\"'Q3 plan.qel'\""}) {
    ui::tmuxSession t("qelserve2");
    session(t, inQuotes(words));
    std::string s = t.await("q3-total");
    EXPECT_NE(s.find("q3-total"), std::string::npos) << words << "\n" << s;
    EXPECT_NE(s.find("Q3 plan.qel"), std::string::npos) << words << "\n" << s;
  }
  std::string noTerm = output(ssh("'Q3 plan'", "ukey", "") + " </dev/null; echo exit=$?");
  EXPECT_NE(noTerm.find("qel needs a terminal: connect with ssh -t"), std::string::npos) << noTerm;
  EXPECT_EQ(noTerm.find("isn't one"), std::string::npos) << "the file is served: only -t is missing\n" << noTerm;
  std::string neither = output(ssh("'Q4 plan'", "ukey", "") + " </dev/null; echo exit=$?");
  EXPECT_NE(neither.find("qel needs a terminal: connect with ssh -t"), std::string::npos) << neither;
  EXPECT_NE(neither.find("qel serve opens one file name: 'Q4 plan' isn't one, nor a file it serves"),
            std::string::npos)
      << neither;
  std::string missing = output(ssh("'Q4 plan'", "ukey", "-tt") + " </dev/null; echo exit=$?");
  EXPECT_NE(missing.find("'Q4 plan' isn't one, nor a file it serves"), std::string::npos) << missing;
  EXPECT_NE(missing.find("exit=1"), std::string::npos) << missing;
}

TEST_F(Serve, TwoSessionsOnOneFileShareItsWorkbook) {
  serve();
  ui::tmuxSession other("qelserve2");
  session(*tmux_, "book");
  ASSERT_NE(tmux_->await("READY").find("READY"), std::string::npos);
  session(other, "book.qel");
  std::string s = other.await("Sharing");
  EXPECT_NE(s.find("Sharing book.qel with "), std::string::npos) << s;
  tmux_->keys("42 Enter");
  s = awaitLine(other, 4, "42");
  EXPECT_NE(ui::lineOf(s, 4).find("42"), std::string::npos) << s;
  // The shared value may be drawn by a frame before the room's news of it, which names who changed it, comes in.
  s = other.await("changed A1");
  EXPECT_NE(s.find("changed A1"), std::string::npos) << s;
  other.keys("Right 7 Enter");
  // The other's fresh change carries a corner mark.
  s = awaitLine(*tmux_, 4, "42 ▘       7");
  EXPECT_NE(ui::lineOf(s, 4).find("42 ▘       7"), std::string::npos) << s;
  // The other's cursor stands in row 2 with their initial, their name in the status line.
  const std::string me = user();
  EXPECT_TRUE(ui::lineOf(s, 5).starts_with(me.substr(0, 1))) << s;
  EXPECT_NE(ui::lineOf(s, 19).find(me), std::string::npos) << s;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/served/book.qel"));

  // Undo takes back only one's own steps, and not one that another has built on since.
  other.keys("Up Left 43 Enter");
  awaitLine(*tmux_, 4, "43");
  tmux_->keys("C-z");
  s = tmux_->await("has changed it since");
  EXPECT_NE(s.find("Can't undo edit A1: " + me + " has changed it since, and undo takes back only your own changes"),
            std::string::npos)
      << s;
  EXPECT_NE(ui::lineOf(s, 4).find("43"), std::string::npos) << s;
}

// The first Alt+Down of a seat that is not the keeper's, on a list from a linked source's column nobody read yet,
// shows the items. The source is a table sqlite3 made beside the workbook.
TEST_F(Serve, TheFirstDropdownOverASourceShowsItsItemsOnEverySeat) {
  const std::string make = "CREATE TABLE t(name TEXT); INSERT INTO t VALUES ('north'),('south'),('east');";
  ASSERT_EQ(std::system(("sqlite3 " + dir_ + "/served/s.db \"" + make + "\"").c_str()), 0);
  {
    sheet::AttachRegions();
    sheet::AttachLinks();
    sheet::rules::AttachRules();
    auto f = headless::Open(dir_ + "/served/book.qel", true);
    ASSERT_TRUE(f) << f.error().Message();
    ASSERT_TRUE(sheet::AddSource(*f->Book, "t", nullptr, sheet::LinkSource{.Path = "s.db", .Table = "t"}));
    sheet::Sheet& s = *f->Book->Sheet(0);
    // The shape alone: the list's rows stay unread until the dropdown asks for them.
    ASSERT_TRUE(s.Set(formula::Addr{0, 0}, "=ROWS(t!A:A)"));
    ASSERT_TRUE(sheet::rules::AddValidation(s, {.Ranges = {*formula::ParseRange("A60:A62")},
                                                .Kind = sheet::rules::ValidRange, .Source = "t!A2:A4"}));
    ASSERT_TRUE(f->Save());
    sheet::DetachLinks();
    sheet::DetachRegions();
  }
  serve();
  ui::tmuxSession other("qelserve2");
  session(*tmux_, "book");
  ASSERT_NE(tmux_->await("READY").find("READY"), std::string::npos);
  // The keeper has opened the source.
  std::string s = awaitLine(*tmux_, 4, "4");
  ASSERT_NE(ui::lineOf(s, 4).find("4"), std::string::npos) << s;
  session(other, "book.qel");
  ASSERT_NE(other.await("Sharing").find("Sharing"), std::string::npos);
  other.keys("C-g");
  other.await("Go to:");
  other.keys("C-u A60 Enter");
  other.await(" A60");
  other.keys("M-Down");
  s = other.awaitScreen([](const std::string& t) {
    return t.find("Search the items") != std::string::npos || t.find("has no items") != std::string::npos;
  });
  EXPECT_NE(s.find("Search the items"), std::string::npos) << s;
  EXPECT_NE(s.find("south"), std::string::npos) << s;
}

// A served workbook made on another computer whose source lies outside its folder but inside the served one: the
// seat that keeps the room asks the trust question, and once the person answers "Follow them" every seat and an
// attached agent read the source; a source outside the served folder stays unread for all of them. Where the
// server's configuration folder can't be made, the answer can't mark the workbook as this computer's: the agent
// follows the seats' answer all the same.
TEST_F(Serve, AnAgentReadsALinkedSourceOutsideTheFolderAsTheSeatsDo) {
  std::filesystem::create_directories(dir_ + "/served/books");
  std::filesystem::create_directories(dir_ + "/served/data");
  ASSERT_EQ(std::system(("sqlite3 " + dir_ +
                         "/served/data/stock.db \"CREATE TABLE items(name TEXT, qty INTEGER); INSERT INTO items "
                         "VALUES ('pen',3),('ink',4);\"")
                            .c_str()),
            0);
  std::filesystem::copy_file(dir_ + "/served/data/stock.db", dir_ + "/beyond.db");
  for (bool noConfig : {false, true}) {
    SCOPED_TRACE(noConfig ? "no configuration folder" : "a configuration folder");
    const std::string name = noConfig ? "books/nocfg" : "books/book";
    {
      sheet::AttachRegions();
      sheet::AttachLinks();
      auto f = headless::Open(dir_ + "/served/" + name + ".qel", true);
      ASSERT_TRUE(f) << f.error().Message();
      ASSERT_TRUE(sheet::AddSource(*f->Book, "t", nullptr,
                                   sheet::LinkSource{.Path = "../data/stock.db", .Table = "items"}));
      ASSERT_TRUE(sheet::AddSource(*f->Book, "far", nullptr,
                                   sheet::LinkSource{.Path = "../../beyond.db", .Table = "items"}));
      ASSERT_TRUE(f->Book->Sheet(0)->Set(formula::Addr{0, 0}, "=SUM(t!B:B)"));
      f->Book->SetMacroOrigin(std::string(64, 'e'));  // another computer's mark
      ASSERT_TRUE(f->Save());
      sheet::DetachLinks();
      sheet::DetachRegions();
    }
    if (noConfig) {
      stop();
      std::filesystem::remove_all(dir_ + "/cfg");
      ASSERT_TRUE(WriteFileAtomic(dir_ + "/cfg", "not a folder\n"));
      std::filesystem::remove(dir_ + "/serve.log");  // so that the banner waited for is this server's
      serve("--host-key " + dir_ + "/hostkey");
    } else {
      serve();
    }
    ui::tmuxSession first("qelserve1"), other("qelserve2");
    session(first, name);
    std::string s = first.await("follows files outside its folder");
    ASSERT_NE(s.find("follows files outside its folder"), std::string::npos) << s;
    first.keys("Enter");
    // The sum over the source in A1.
    s = awaitLine(first, 4, "7");
    ASSERT_NE(ui::lineOf(s, 4).find("7"), std::string::npos) << s;
    session(other, name + ".qel");
    s = awaitLine(other, 4, "7");
    EXPECT_NE(ui::lineOf(s, 4).find("7"), std::string::npos) << s;

    ProcessOptions opts;
    opts.env = {"XDG_RUNTIME_DIR=" + dir_ + "/run", "PATH=" + std::string(getenv("PATH") ? getenv("PATH") : ""),
                "HOME=" + dir_ + "/home"};
    opts.timeout = std::chrono::seconds(60);
    opts.input =
        R"j({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})j"
        "\n"
        R"j({"jsonrpc":"2.0","method":"notifications/initialized"})j"
        "\n"
        R"j({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"evaluate","arguments":{"formula":"=SUM(t!B:B)"}}})j"
        "\n"
        R"j({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"evaluate","arguments":{"formula":"=SUM(far!B:B)"}}})j"
        "\n";
    auto r = RunProcess(QEL_BINARY, {"mcp", "--attach", name + ".qel"}, opts);
    ASSERT_TRUE(r) << r.error().Message();
    std::map<std::int64_t, std::string> answers;
    std::istringstream lines(r->out);
    for (std::string line; std::getline(lines, line);) {
      std::smatch id;
      if (std::regex_search(line, id, std::regex("\"id\":([0-9]+)"))) answers[std::stoll(id[1])] = line;
    }
    ASSERT_TRUE(answers.count(1) && answers.count(2)) << r->out << r->err;
    EXPECT_NE(answers[1].find("\"text\":\"7\""), std::string::npos) << answers[1];
    EXPECT_NE(answers[2].find("far: Not read: outside the workbook's folder"), std::string::npos) << answers[2];
  }
}

TEST_F(Serve, WithSharingOffEachSessionHasItsOwnCopy) {
  serve("--share off");
  ui::tmuxSession other("qelserve2");
  session(*tmux_, "book");
  ASSERT_NE(tmux_->await("READY").find("READY"), std::string::npos);
  session(other, "book");
  ASSERT_NE(other.await("READY").find("READY"), std::string::npos);
  tmux_->keys("42 Enter");
  awaitLine(*tmux_, 4, "42");
  other.keys("Down");
  std::string s = awaitLine(other, 1, "A2");
  EXPECT_EQ(ui::lineOf(s, 4).find("42"), std::string::npos) << s;
  EXPECT_EQ(s.find("Sharing"), std::string::npos) << s;
}

TEST_F(Serve, AFollowerInViewModeCannotChangeACell) {
  serve("--share view");
  ui::tmuxSession follower("qelserve2");
  session(*tmux_, "book");
  ASSERT_NE(tmux_->await("READY").find("READY"), std::string::npos);
  session(follower, "book");
  ASSERT_NE(follower.await("Sharing").find("Sharing"), std::string::npos);
  follower.keys("9 Enter");
  std::string s = follower.await("writes here and you follow");
  EXPECT_NE(s.find("writes here and you follow: they can hand writing to you"), std::string::npos) << s;
  EXPECT_EQ(ui::lineOf(s, 4).find("9"), std::string::npos) << s;
  tmux_->keys("5 Enter");
  s = awaitLine(follower, 4, "5");
  EXPECT_NE(ui::lineOf(s, 4).find("5"), std::string::npos) << s;
  EXPECT_NE(ui::lineOf(s, 19).find(user() + " writes"), std::string::npos) << s;

  // The writer hands writing over; then the follower's entry stands and the old writer follows.
  tmux_->keys("C-k");
  tmux_->await("Type");
  tmux_->keys("Hand Space over");
  tmux_->await("Hand over writing");
  tmux_->keys("Enter");
  s = tmux_->await("Let ");
  tmux_->keys("Enter");
  s = tmux_->await("writes now: you follow");
  EXPECT_NE(s.find(user() + " writes now: you follow"), std::string::npos) << s;
  follower.keys("Down 8 Enter");
  s = awaitLine(*tmux_, 5, "8");
  EXPECT_NE(ui::lineOf(s, 5).find("8"), std::string::npos) << s;
  tmux_->keys("1 Enter");
  EXPECT_NE(tmux_->await("writes here and you follow").find("writes here and you follow"), std::string::npos);
}

// A served session's cells would run as the server's user: without serve-shell they don't run at all.
// A served session keeps to the cell limit of the server's configuration and of QEL_MAX_CELLS, as the screen and
// the workbook commands do: an array past it is not spilled.
TEST_F(Serve, ASessionKeepsToTheConfiguredMaxCells) {
  for (bool fromEnv : {false, true}) {
    SCOPED_TRACE(fromEnv ? "QEL_MAX_CELLS" : "the configuration file");
    std::filesystem::create_directories(dir_ + "/cfg/qel");
    ASSERT_TRUE(WriteFileAtomic(dir_ + "/cfg/qel/config", fromEnv ? "" : "max-cells = 1000\n"));
    std::filesystem::remove(dir_ + "/serve.log");  // so that the banner waited for is this server's
    serve("", fromEnv ? "QEL_MAX_CELLS=1000" : "");
    ui::tmuxSession t("qelservecells");
    session(t, fromEnv ? "env" : "cfg");  // a file of its own each time, with no work left unsaved in it
    ASSERT_NE(t.await("READY").find("READY"), std::string::npos);
    t.keys("-l '=SEQUENCE(1001)'");
    t.keys("Enter");
    std::string s = t.await("#REF!");
    EXPECT_NE(s.find("#REF!"), std::string::npos) << s;
    stop();
  }
}

// The server's configuration holds for its sessions, but a remote user's theme is the session's own: picking one
// writes nothing into the server's configuration file, and that file is not offered for editing on the server.
TEST_F(Serve, ASessionsThemeIsNotWrittenIntoTheServersConfiguration) {
  std::filesystem::create_directories(dir_ + "/cfg/qel");
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/cfg/qel/config", "theme = terminal\n"));
  serve();
  session(*tmux_, "book");
  ASSERT_NE(tmux_->await("READY").find("READY"), std::string::npos);
  auto palette = [&](const std::string& title) {
    tmux_->keys("C-k");
    tmux_->await("Search the menus");
    tmux_->keys("'" + title + "'");
    return tmux_->await(title);
  };
  palette("Theme");
  tmux_->keys("Enter");
  tmux_->await("Type a name, dark or light");
  tmux_->keys("drac");
  tmux_->await("drac   ");
  tmux_->keys("Enter");
  std::string s = tmux_->await("Theme Dracula");
  EXPECT_NE(s.find("Theme Dracula (not saved: no config file)"), std::string::npos) << s;
  EXPECT_EQ(*ReadFile(dir_ + "/cfg/qel/config"), "theme = terminal\n");
  palette("Open config file");
  tmux_->keys("Enter");
  s = tmux_->await("isn't available now");
  EXPECT_NE(s.find("Open config file isn't available now"), std::string::npos) << s;
}

TEST_F(Serve, ServedNotebooksRunNoCells) {
  serve();
  runCellServed("'touch ran.txt; 1'");
  std::string s = tmux_->await("don't run in qel serve");
  EXPECT_NE(s.find("Notebook cells don't run in qel serve (serve-shell in the server's config)"), std::string::npos)
      << s;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/served/ran.txt"));
}

TEST_F(Serve, ServedNotebooksRunWhenTheServersConfigLetsThem) {
  if (nuDir().empty()) GTEST_SKIP() << "QEL_NU is not set: this test runs the real nu";
  std::filesystem::create_directories(dir_ + "/cfg/qel");
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/cfg/qel/config", "shell = on\nserve-shell = true\n"));
  serve("", "PATH=" + nuDir() + ":$PATH");
  runCellServed("'6 * 7'");
  std::string s = tmux_->await("Out[1]");
  EXPECT_NE(s.find("42"), std::string::npos) << s;
  EXPECT_EQ(s.find("don't run in qel serve"), std::string::npos) << s;
}

// Connections that never log in hold no more than a few threads, and silent ones can't keep a login out: under an
// address-space limit, a flood from one address keeps only its newest few, each past a cap closing the oldest that
// has sent nothing; a login from the flooding address itself gets in; one that sent its version is never closed
// for a newer one, which is refused instead; and the silent ones left go after their grace.
// Sockets that never finish their key exchange, whatever they send (a version line and nothing more, or a byte now
// and then), fill both caps on connections waiting to log in: a login from their address and one from another
// make room by closing the oldest of them, and they are all closed about 10 s after they came.
TEST_F(Serve, ConnectionsThatDontLogInLeaveRoomAndEndAfterTheirKeyExchangeGrace) {
  ASSERT_NO_FATAL_FAILURE(serve("", "prlimit --as=4000000000 env"));
  std::vector<int> held;
  for (int i = 0; i < 32; ++i) {
    int fd = connectFrom(20 + i / 8);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    timeval wait{.tv_sec = 20, .tv_usec = 0};  // well before the 30 s a login may take
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (i < 8) {
      ASSERT_EQ(::send(fd, "SSH-2.0-x\r\n", 11, MSG_NOSIGNAL), 11);
    }
    held.push_back(fd);
  }
  // The others trickle their version line, a byte at a time.
  std::jthread trickle([&](std::stop_token stop) {
    static constexpr std::string_view line = "SSH-2.0-trickle-trickle-trickle-trickle\r\n";
    for (std::size_t at = 0; !stop.stop_requested(); at = (at + 1) % line.size()) {
      for (std::size_t i = 8; i < held.size(); ++i) (void)::send(held[i], &line[at], 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(300ms);
    }
  });
  for (int from : {20, 5}) {
    std::string out;
    EXPECT_TRUE(ui::waitUntil(
        [&] {
          out = output(ssh("", "ukey", "-T -b 127.0.0." + std::to_string(from + 1)) + " </dev/null 2>&1");
          return out.find("qel needs a terminal") != std::string::npos;
        },
        20000))
        << from << ": " << out << serverLog();
  }
  // Whether the server closes the socket (after its greeting) before the receive times out.
  auto closedByServer = [](int fd) {
    char buf[256];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
      if (n < 0) return false;
    }
  };
  for (std::size_t i = 0; i < held.size(); ++i) EXPECT_TRUE(closedByServer(held[i])) << i;
  trickle.request_stop();
  trickle.join();
  std::string log = serverLog();
  EXPECT_NE(log.find("closed for a newer connection: not logged in after 2s"), std::string::npos) << log;
  EXPECT_NE(log.find("no key exchange in 10s"), std::string::npos) << log;
  EXPECT_EQ(::kill(pid_, 0), 0) << log;
  for (int fd : held) ::close(fd);
}

// A login refused because too many from its address are waiting is told so in the disconnect message, which the
// OpenSSH client shows; of many logins at once from one address each gets in or is told why.
TEST_F(Serve, ARefusedLoginIsToldWhy) {
  ASSERT_NO_FATAL_FAILURE(serve("--max-sessions 64"));
  std::vector<int> held;
  for (int i = 0; i < 8; ++i) held.push_back(connectFrom(4));
  int raw = connectFrom(4);
  ASSERT_GE(raw, 0) << std::strerror(errno);
  timeval wait{.tv_sec = 20, .tv_usec = 0};
  ::setsockopt(raw, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ASSERT_EQ(::send(raw, "SSH-2.0-x\r\n", 11, MSG_NOSIGNAL), 11);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::recv(raw, buf, sizeof buf, 0)) > 0;) got.append(buf, std::size_t(n));
  ::close(raw);
  EXPECT_TRUE(got.starts_with("SSH-2.0-qel\r\n")) << Quote(got);
  EXPECT_NE(got.find("too many connections from one address waiting to log in"), std::string::npos) << Quote(got);
  std::string refused = output(ssh("", "ukey", "-T -b 127.0.0.5") + " </dev/null 2>&1");
  EXPECT_NE(refused.find("too many connections from one address waiting to log in"), std::string::npos) << refused;
  for (int fd : held) ::close(fd);

  std::string logins;
  for (int i = 0; i < 64; ++i)
    logins += "(" + ssh("", "ukey", "-T -b 127.0.0.4") + " </dev/null >" + dir_ + "/login" + std::to_string(i) +
              " 2>&1) & ";
  (void)output(logins + "wait");
  int in = 0, told = 0;
  for (int i = 0; i < 64; ++i) {
    auto text = ReadFile(dir_ + "/login" + std::to_string(i));
    std::string t = text ? *text : "";
    if (t.find("qel needs a terminal") != std::string::npos) ++in;
    else if (t.find("too many connections") != std::string::npos) ++told;
    else ADD_FAILURE() << "login " << i << " was turned away with " << Quote(t);
  }
  std::cerr << in << " of 64 logins got in, " << told << " were told to try again\n";
  EXPECT_EQ(::kill(pid_, 0), 0) << serverLog();
}

// A socket is closed once, by whoever holds it: connections ending before a login, many at once, never close or
// shut down the number that the next connection was given meanwhile. Every client is greeted on its own socket,
// and logins beside them work.
TEST_F(Serve, ConnectionsEndingBeforeLoginLeaveTheNextOnesTheirSockets) {
  ASSERT_NO_FATAL_FAILURE(serve());
  std::mutex mu;
  std::vector<std::string> bad;
  auto hammer = [&](int t) {
    for (int i = 0; i < 150; ++i) {
      int fd = connectFrom(10 + 8 * t + i % 8);  // well under the caps on waiting connections
      std::string got;
      if (fd >= 0) {
        timeval wait{.tv_sec = 20, .tv_usec = 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char c;
        while (got.size() < 256 && ::recv(fd, &c, 1, 0) == 1 && c != '\n') got += c;
        // Leaving before a banner of its own ends the server's side at once; the client waits for that, so that
        // each keeps at most one connection waiting.
        ::shutdown(fd, SHUT_WR);
        while (::recv(fd, &c, 1, 0) > 0) {
        }
        ::close(fd);
      }
      if (!got.starts_with("SSH-2.0-")) {
        std::lock_guard lock(mu);
        bad.push_back(got);
      }
    }
  };
  std::vector<std::jthread> clients;
  for (int t = 0; t < 4; ++t) clients.emplace_back(hammer, t);
  std::string logins;
  for (int i = 0; i < 6; ++i) logins += "(" + ssh("", "ukey", "-T -b 127.0.0.2") + " </dev/null 2>&1; echo exit=$?) & ";
  std::string out = output(logins + "wait");
  clients.clear();
  EXPECT_EQ(bad.size(), 0u) << bad.size() << " of 600 clients were not greeted, the first with "
                            << (bad.empty() ? "" : Quote(bad.front())) << "\n" << serverLog();
  std::size_t told = 0;
  for (std::size_t at = 0; (at = out.find("qel needs a terminal: connect with ssh -t", at)) != std::string::npos; ++at)
    ++told;
  EXPECT_EQ(told, 6u) << out;
  EXPECT_EQ(::kill(pid_, 0), 0) << serverLog();
}

// Out of descriptors, the server waits and accepts again rather than ending with every session: connections held
// open from several addresses use up a low limit, and once they close a login works.
TEST_F(Serve, RunningOutOfDescriptorsPausesAcceptingAndALoginWorksAfter) {
  ASSERT_NO_FATAL_FAILURE(serve("", "prlimit --nofile=30 env"));
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) {
    int fd = connectFrom(10 + i / 8);  // under the cap of waiting connections per address
    ASSERT_GE(fd, 0) << std::strerror(errno);
    idle.push_back(fd);
  }
  std::string log;
  EXPECT_TRUE(ui::waitUntil([&] { return (log = serverLog()).find("waiting for resources") != std::string::npos; }))
      << log;
  EXPECT_EQ(::kill(pid_, 0), 0) << serverLog();
  for (int fd : idle) ::close(fd);
  // A login can only count on descriptors the server has got back: it tells of each held connection's end once
  // that connection's are free.
  auto ended = [&] {
    log = serverLog();
    int n = 0;
    for (std::size_t at = 0; (at = log.find("ssh.failed remote=127.0.0.1", at)) != std::string::npos; ++at)
      n += log[at + 27] != ':';  // one of the held addresses, not the login's 127.0.0.1 itself
    return n;
  };
  EXPECT_TRUE(ui::waitUntil([&] { return ended() == 40; })) << ended() << " of 40 ended\n" << log;

  tmux_->start(ssh("book", "ukey", "-t -b 127.0.0.2") + "; echo exit=$?; sleep 30", 140, 20);
  std::string s = tmux_->await("READY");
  EXPECT_NE(s.find("READY"), std::string::npos) << s << serverLog();
  log = serverLog();
  EXPECT_EQ(log.find("waiting for resources"), log.rfind("waiting for resources")) << "said once a burst: " << log;
}

// A client's window is drawn at most 1000 × 1000, as announced and on every resize: the largest window SSH can
// carry would make a frame of billions of cells. The pane's terminal is set from outside, as a window manager
// would, and the client tells the server.
TEST_F(Serve, AHugeWindowIsDrawnAtMostAThousandSquare) {
  ASSERT_NO_FATAL_FAILURE(serve("", "prlimit --as=8000000000 env"));
  const std::string ttyFile = dir_ + "/pane.tty";
  tmux_->start("tty >" + ttyFile + "; stty rows 65535 cols 65535; " + ssh("book") + "; echo exit=$?; sleep 30", 140,
               20);
  std::string log;
  ui::waitUntil([&] { return (log = serverLog()).find("ssh.session ") != std::string::npos; });
  EXPECT_NE(log.find("width=1000 height=1000"), std::string::npos) << log;
  auto resize = [&](int cols, int rows) {
    auto tty = ReadFile(ttyFile);
    ASSERT_TRUE(tty);
    ui::shellOutput(fmt::format("stty -F {} rows {} cols {}", std::string(tty->substr(0, tty->find('\n'))), rows, cols));
  };
  tmux_->keys("42 Enter");
  resize(140, 20);
  std::string s = awaitLine(*tmux_, 4, "42");
  ASSERT_NE(ui::lineOf(s, 4).find("42"), std::string::npos) << s << serverLog();
  resize(65535, 65535);
  tmux_->keys("43 Enter");
  resize(140, 20);
  s = awaitLine(*tmux_, 5, "43");
  EXPECT_NE(ui::lineOf(s, 5).find("43"), std::string::npos) << s << serverLog();
  EXPECT_EQ(::kill(pid_, 0), 0) << serverLog();
}

// A logged-in session reserves little: under the address-space limit of a service manager, two dozen sessions at
// once all get the grid and the server stays up for each of them.
TEST_F(Serve, TwoDozenSessionsFitUnderAnAddressSpaceLimit) {
  ASSERT_NO_FATAL_FAILURE(serve("--max-sessions 64", "prlimit --as=4000000000 env"));
  // Every client reads its keys from one pipe that stays quiet until the test ends.
  const std::string quiet = dir_ + "/quiet";
  ASSERT_EQ(::mkfifo(quiet.c_str(), 0600), 0);
  int keys = ::open(quiet.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(keys, 0);
  constexpr int kSessions = 24;
  // The grid's status line, its escapes taken out.
  auto ready = [&](int i) {
    auto t = ReadFile(dir_ + "/s" + std::to_string(i) + ".out");
    if (!t) return false;
    static const std::regex escape("\\x1b\\[[0-9;?<>=]*[ -/]*[@-~]");
    return std::regex_replace(*t, escape, "").find("READY") != std::string::npos;
  };
  // One login after another, each in once the one before has its grid, as people come in over a day.
  std::vector<int> clients;
  for (int i = 0; i < kSessions && ::kill(pid_, 0) == 0; ++i) {
    std::string out = ui::shellOutput(ssh("", "ukey", "-tt") + " <" + quiet + " >" + dir_ + "/s" + std::to_string(i) +
                                      ".out 2>&1 & echo $!");
    clients.push_back(std::stoi(out));
    EXPECT_TRUE(ui::waitUntil([&] { return ready(i) || ::kill(pid_, 0) != 0; }) && ready(i))
        << "session " << i << "\n" << ReadFile(dir_ + "/s" + std::to_string(i) + ".out").value_or("") << serverLog();
  }
  for (int i = 0; i < kSessions; ++i) EXPECT_TRUE(ready(i)) << "session " << i;
  EXPECT_EQ(::kill(pid_, 0), 0) << serverLog();
  ::close(keys);
  for (int pid : clients) ::kill(pid, SIGTERM);
}

TEST_F(Serve, IdleSessionsEndAndKeepTheirWorkShutdownEndsTheRest) {
  serve("--idle-timeout 2s");
  session(*tmux_, "");
  ASSERT_NE(tmux_->await("READY").find("READY"), std::string::npos);
  tmux_->keys("5 Enter");
  std::string s = tmux_->await("exit=");
  EXPECT_NE(s.find("qel: closed after 2s without input"), std::string::npos) << s;
  EXPECT_NE(s.find("qel: unsaved changes kept in .qel-recovery/"), std::string::npos) << s;
  EXPECT_NE(s.find("connect again to restore them"), std::string::npos) << s;
  EXPECT_NE(s.find("exit=0"), std::string::npos) << s;
  EXPECT_FALSE(std::filesystem::is_empty(dir_ + "/served/.qel-recovery"));

  // A room of no file keeps its work under the room's name, and offers it to the next one in it.
  {
    ui::tmuxSession team("qelteam");
    session(team, "@team");
    ASSERT_NE(team.await("READY").find("READY"), std::string::npos);
    team.keys("7 Enter");
    s = team.await("exit=");
    EXPECT_NE(s.find("qel: unsaved changes kept in .qel-recovery/@team-"), std::string::npos) << s;
    EXPECT_NE(s.find("open @team again to restore them"), std::string::npos) << s;
    EXPECT_EQ(s.find("(untitled)"), std::string::npos) << s;
  }
  {
    ui::tmuxSession again("qelteam");
    session(again, "@team");
    s = again.await("were kept.");
    EXPECT_NE(s.find("Unsaved changes to @team were kept."), std::string::npos) << s;
  }

  ui::tmuxSession last("qelserve2");
  session(last, "");
  ASSERT_NE(last.await("READY").find("READY"), std::string::npos);
  stop();
  s = last.await("exit=");
  EXPECT_NE(s.find("qel: the server is stopping"), std::string::npos) << s;
  // Sessions that end as they are told, or whose clients left, ended normally.
  std::string log = serverLog();
  EXPECT_EQ(log.find("ERROR session"), std::string::npos) << log;
}

// Two seats of a room beside qel set on the room's file: the seat that saves is asked, nothing is written over what
// qel set saved until it answers Overwrite, and after that save the other seat saves without a question.
TEST_F(Serve, ARoomsSaveBesideQelSetAsksTheSeatThatSaves) {
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/served/book.qel",
                              R"({"version": 6, "sheets": [{"name": "Sheet1", "cells": {"A1": "1"}}]})"));
  serve();
  ui::tmuxSession other("qelserve2");
  session(*tmux_, "book");
  ASSERT_NE(tmux_->await("READY").find("READY"), std::string::npos);
  session(other, "book.qel");
  ASSERT_NE(other.await("Sharing").find("Sharing"), std::string::npos);
  std::string set = output("cd " + dir_ + " && XDG_CONFIG_HOME=" + dir_ + "/cfg " + QEL_BINARY +
                           " set served/book.qel C1 outside 2>&1");
  auto theirs = ReadFile(dir_ + "/served/book.qel");
  ASSERT_TRUE(theirs && theirs->find("outside") != std::string::npos) << set;

  other.keys("Down 2 Enter");
  ASSERT_NE(ui::lineOf(awaitLine(*tmux_, 5, "2"), 5).find("2"), std::string::npos);
  other.keys("C-s");
  std::string s = other.await("changed on disk since it was opened.");
  EXPECT_NE(s.find("book.qel changed on disk since it was opened."), std::string::npos) << s;
  EXPECT_EQ(ReadFile(dir_ + "/served/book.qel").value_or(""), *theirs);
  EXPECT_EQ(tmux_->screen().find("changed on disk"), std::string::npos) << tmux_->screen();
  other.keys("Enter");
  s = other.await("Saved book.qel");
  ASSERT_NE(s.find("Saved book.qel"), std::string::npos) << s;
  auto ours = ReadFile(dir_ + "/served/book.qel");
  ASSERT_TRUE(ours && ours->find("\"2\"") != std::string::npos) << *ours;

  tmux_->keys("3 Enter C-s");
  std::string last;
  EXPECT_TRUE(ui::waitUntil([&] {
    last = ReadFile(dir_ + "/served/book.qel").value_or("");
    return last.find("\"3\"") != std::string::npos;
  })) << last;
  s = tmux_->await("Saved book.qel");
  EXPECT_EQ(s.find("changed on disk"), std::string::npos) << s;
}

// Work a stopping server kept, restored in a later session after qel set wrote the file meanwhile: the save asks,
// as the screen's does, rather than write over what qel set saved.
TEST_F(Serve, ASaveOfRestoredWorkAsksWhenTheFileWasWrittenSinceTheWorkItKept) {
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/served/book.qel",
                              R"({"version": 6, "sheets": [{"name": "Sheet1", "cells": {"A1": "1"}}]})"));
  serve();
  session(*tmux_, "book");
  ASSERT_NE(tmux_->await("READY").find("READY"), std::string::npos);
  tmux_->keys("5 Enter");
  ASSERT_NE(ui::lineOf(awaitLine(*tmux_, 4, "5"), 4).find("5"), std::string::npos);
  stop();
  std::string s = tmux_->await("exit=");
  ASSERT_NE(s.find("qel: unsaved changes kept in .qel-recovery/"), std::string::npos) << s;
  std::string set = output("cd " + dir_ + " && XDG_CONFIG_HOME=" + dir_ + "/cfg " + QEL_BINARY +
                           " set served/book.qel C1 outside 2>&1");
  auto theirs = ReadFile(dir_ + "/served/book.qel");
  ASSERT_TRUE(theirs && theirs->find("outside") != std::string::npos) << set;

  serve();
  ui::tmuxSession again("qelserve2");
  session(again, "book");
  s = again.await("were kept.");
  ASSERT_NE(s.find("Unsaved changes to book.qel were kept."), std::string::npos) << s;
  again.keys("Enter");
  s = again.await("Restored the kept changes");
  ASSERT_NE(s.find("Restored the kept changes"), std::string::npos) << s;
  again.keys("C-s");
  s = again.await("changed on disk since it was opened.");
  EXPECT_NE(s.find("book.qel changed on disk since it was opened."), std::string::npos) << s;
  EXPECT_EQ(ReadFile(dir_ + "/served/book.qel").value_or(""), *theirs);
  // Overwrite is the person's answer: the kept work is saved, and its recovery file goes.
  again.keys("Enter");
  s = again.await("Saved book.qel");
  EXPECT_NE(s.find("Saved book.qel"), std::string::npos) << s;
  EXPECT_TRUE(ui::waitUntil([&] { return std::filesystem::is_empty(dir_ + "/served/.qel-recovery"); }))
      << "the recovery file stays";
}

// A slow formula in a room: the other seats are told whose calculation holds their keys, their Esc is not theirs to
// stop it with, and the seat that typed it stops it with its own.
TEST_F(Serve, ASlowFormulaInARoomSaysWhoCalculatesAndItsSeatStopsIt) {
  serve();
  ui::tmuxSession other("qelserve2");
  session(*tmux_, "book");
  ASSERT_NE(tmux_->await("READY").find("READY"), std::string::npos);
  session(other, "book.qel");
  other.await("Sharing");
  tmux_->keys("-l '=LET(s,SEQUENCE(30000),REDUCE(0,SEQUENCE(2000),LAMBDA(a,b,a+REDUCE(0,s,LAMBDA(x,y,x+y)))))'");
  tmux_->keys("Enter");
  std::string s = tmux_->await("Esc stops it");
  ASSERT_NE(s.find("Calculating"), std::string::npos) << s;
  other.keys("Down");
  s = other.await("is calculating");
  EXPECT_NE(s.find(user() + " is calculating… your keys wait for it"), std::string::npos) << s;

  // The other's Esc leaves it running: the calculating seat's clock goes on past the second it showed then.
  other.keys("Escape");
  std::smatch m;
  s = tmux_->screen();
  ASSERT_TRUE(std::regex_search(s, m, std::regex("Calculating… ([0-9]+)s"))) << s;
  const int then = std::stoi(m[1]);
  s = tmux_->awaitScreen([&](const std::string& now) {
    std::smatch n;
    return std::regex_search(now, n, std::regex("Calculating… ([0-9]+)s")) && std::stoi(n[1]) > then + 1;
  });
  EXPECT_EQ(s.find("#STOPPED!"), std::string::npos) << s;

  tmux_->keys("Escape");
  s = awaitLine(other, 4, "#STOPPED!");
  EXPECT_NE(ui::lineOf(s, 4).find("#STOPPED!"), std::string::npos) << s;
  s = other.awaitGone("is calculating");
  EXPECT_EQ(s.find("is calculating"), std::string::npos) << s;
  s = tmux_->await("Calculation stopped");
  EXPECT_NE(s.find("Calculation stopped"), std::string::npos) << s;
}

// A formula that runs for minutes, far past any wait of these tests.
constexpr const char* kMinutesLong =
    "'=LET(s,SEQUENCE(30000),REDUCE(0,SEQUENCE(20000),LAMBDA(a,b,a+REDUCE(0,s,LAMBDA(x,y,x+y)))))'";

// A server told to stop while a room calculates stops the calculation as the seat's Esc would, keeps the room's
// unsaved work in the recovery folder and ends in the time it promises (2 s, with room for a loaded machine);
// a normal stop logs no session as an error. The terminal the server runs in closing (SIGHUP) stops it the same way.
void Serve::stopDuringCalc(int sig) {
  serve();
  // A second room, of no file, whose work is kept too.
  ui::tmuxSession team("qelteam");
  session(team, "@team");
  ASSERT_NE(team.await("READY").find("READY"), std::string::npos);
  team.keys("teamwork Enter");
  awaitLine(team, 4, "teamwork");
  session(*tmux_, "book");
  ASSERT_NE(tmux_->await("READY").find("READY"), std::string::npos);
  tmux_->keys("precious Enter");
  awaitLine(*tmux_, 4, "precious");
  tmux_->keys(std::string("-l ") + kMinutesLong);
  tmux_->keys("Enter");
  std::string s = tmux_->await("Esc stops it");
  ASSERT_NE(s.find("Calculating"), std::string::npos) << s;
  ASSERT_EQ(::kill(pid_, sig), 0);
  EXPECT_TRUE(ui::waitUntil([&] { return ::kill(pid_, 0) != 0; }, 6000)) << "still running\n" << serverLog();
  s = tmux_->await("exit=");
  EXPECT_NE(s.find("qel: the server is stopping"), std::string::npos) << s;
  EXPECT_NE(s.find("qel: unsaved changes kept in .qel-recovery/"), std::string::npos) << s;
  std::string kept;
  if (std::filesystem::exists(dir_ + "/served/.qel-recovery"))
    for (const auto& e : std::filesystem::directory_iterator(dir_ + "/served/.qel-recovery"))
      kept += ReadFile(e.path().string()).value_or("");
  EXPECT_NE(kept.find("precious"), std::string::npos) << kept;
  EXPECT_NE(kept.find("SEQUENCE(20000)"), std::string::npos) << kept;
  EXPECT_NE(kept.find("teamwork"), std::string::npos) << kept;
  s = team.await("exit=");
  EXPECT_NE(s.find("qel: unsaved changes kept in .qel-recovery/@team-"), std::string::npos) << s;
  ui::waitUntil([&] { return ::kill(pid_, 0) != 0; });
  pid_ = 0;
  std::string log = serverLog();
  EXPECT_EQ(log.find("ERROR session"), std::string::npos) << log;
}

TEST_F(Serve, AStopDuringARoomsCalculationKeepsItsWorkAndEndsInTime) { stopDuringCalc(SIGTERM); }
TEST_F(Serve, AHangupDuringARoomsCalculationKeepsItsWorkAsAStopDoes) { stopDuringCalc(SIGHUP); }

// Kept work whose recalculation runs for minutes, being restored when the server is told to stop: the restore
// stops as the calculation would, and the server ends in the time it promises.
TEST_F(Serve, AStopDuringARestoreThatRecalculatesEndsInTime) {
  serve();
  session(*tmux_, "book");
  ASSERT_NE(tmux_->await("READY").find("READY"), std::string::npos);
  tmux_->keys(std::string("-l ") + kMinutesLong);
  tmux_->keys("Enter");
  tmux_->await("Esc stops it");
  tmux_->keys("Escape");
  tmux_->await("Calculation stopped");
  stop();
  ASSERT_NE(tmux_->await("exit=").find("qel: unsaved changes kept in .qel-recovery/"), std::string::npos);

  serve();
  ui::tmuxSession again("qelserve2");
  session(again, "book");
  again.await("were kept.");
  again.keys("Enter");
  std::string s = again.await("Esc cancels");
  ASSERT_NE(s.find("Restoring"), std::string::npos) << s;
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_TRUE(ui::waitUntil([&] { return ::kill(pid_, 0) != 0; }, 6000)) << "still running\n" << serverLog();
  s = again.await("exit=");
  EXPECT_NE(s.find("qel: the server is stopping"), std::string::npos) << s;
  ui::waitUntil([&] { return ::kill(pid_, 0) != 0; });
  pid_ = 0;
  std::string kept;
  for (const auto& e : std::filesystem::directory_iterator(dir_ + "/served/.qel-recovery"))
    kept += ReadFile(e.path().string()).value_or("");
  EXPECT_NE(kept.find("SEQUENCE(20000)"), std::string::npos) << kept;
}

// The seat whose formula calculates leaves (its client is killed): its calculation stops, its cells show so as an
// Esc leaves them, the others are no longer told that it calculates, and their keys work again.
TEST_F(Serve, ACalculationWhoseSeatLeftStops) {
  serve();
  ui::tmuxSession other("qelserve2");
  tmux_->start("exec " + ssh("book"), 140, 20);
  ASSERT_NE(tmux_->await("READY").find("READY"), std::string::npos);
  session(other, "book.qel");
  other.await("Sharing");
  tmux_->keys(std::string("-l ") + kMinutesLong);
  tmux_->keys("Enter");
  std::string s = tmux_->await("Esc stops it");
  ASSERT_NE(s.find("Calculating"), std::string::npos) << s;
  other.keys("Down");
  s = other.await("is calculating");
  ASSERT_NE(s.find("is calculating"), std::string::npos) << s;
  const int client = std::stoi(tmux_->format("#{pane_pid}"));
  ASSERT_GT(client, 0);
  ASSERT_EQ(::kill(client, SIGKILL), 0);
  s = awaitLine(other, 4, "#STOPPED!");
  EXPECT_NE(ui::lineOf(s, 4).find("#STOPPED!"), std::string::npos) << s;
  s = other.awaitGone("is calculating");
  EXPECT_EQ(s.find("is calculating"), std::string::npos) << s;
  other.keys("5 Enter");
  s = awaitLine(other, 5, "5");
  EXPECT_NE(ui::lineOf(s, 5).find("5"), std::string::npos) << s;
}

}  // namespace
}  // namespace qel::cli
