// Agents attached to a running session: `qel mcp --attach` driven by the official MCP client, against a session
// that this test process runs (a room with the person's seat and the agent listener), whose person accepts every
// suggestion and answers yes to every question.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/process.h"
#include "cowork/agent.h"
#include "cowork/listener.h"
#include "live/region.h"
#include "notebook/book.h"
#include "notebook/run/run.h"
#include "macro/trust.h"
#include "room/room.h"
#include "sheet/file/file.h"
#include "sheet/links/links.h"
#include "sheet/regions/regions.h"
#include "sheet/workbook.h"
#include "ui/tmux_testing.h"

namespace fs = std::filesystem;

namespace qel::cli {
namespace {

// What an agent's host says first, then its requests (one a line, each ending in a line break).
std::string greeted(std::string_view requests) {
  return std::string(
             R"j({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})j"
             "\n"
             R"j({"jsonrpc":"2.0","method":"notifications/initialized"})j"
             "\n") +
         std::string(requests);
}

// The answers in an MCP server's output, by request id.
std::map<std::int64_t, nlohmann::json> answersByID(const std::string& out) {
  std::map<std::int64_t, nlohmann::json> answers;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("id") && j["id"].is_number_integer()) answers[j["id"].get<std::int64_t>()] = j;
  }
  return answers;
}

// The environment of an agent's host beside a screen started with its runtime folder in dir/run.
std::vector<std::string> hostEnv(const std::string& dir) {
  return {"XDG_RUNTIME_DIR=" + dir + "/run", "PATH=" + std::string(getenv("PATH") ? getenv("PATH") : ""),
          "HOME=" + dir};
}

// The person's qel started in the folder dir + in, its runtime and configuration folders in dir, as the shell line
// of a tmux window that stays a while after the program ends (so that its last screen can be read).
std::string screenLine(const std::string& dir, const std::string& in, const std::string& args) {
  return "cd " + dir + in + " && XDG_RUNTIME_DIR=" + dir + "/run XDG_CONFIG_HOME=" + dir +
         "/cfg TERM=xterm-256color " + QEL_BINARY + " " + args + "; echo exit=$?; sleep 30";
}

// A command of the menus run as the person runs it: searched for by its name and picked.
void runMenu(ui::tmuxSession& tmux, const std::string& name) {
  tmux.keys("C-k");
  tmux.await("Search", ui::kScreenWait);
  tmux.keys("'" + name + "' Enter");
}

// The folder of the npm MCP client's test scripts, or empty where the client isn't installed.
std::string installedClient() {
  const std::string client = std::string(QEL_TESTDATA) + "/client";
  return fs::exists(client + "/node_modules/@modelcontextprotocol/sdk/package.json") ? client : "";
}

// A client script run by node on a thread of its own, as the agent beside the person's screen: what it prints is
// gathered in out, which seen (when given) looks at after each piece.
struct agentBeside {
  agentBeside(const std::string& client, const std::string& dir, const std::string& script,
              std::function<void(const std::string&)> seen = {}) {
    ProcessOptions opts;
    opts.dir = client;
    opts.env = hostEnv(dir);
    opts.timeout = std::chrono::seconds(120);
    opts.onOut = [this, seen = std::move(seen)](std::string_view piece) {
      out += piece;
      if (seen) seen(out);
    };
    thread = std::thread([this, opts, path = client + "/" + script] { r = RunProcess("node", {path, QEL_BINARY}, opts); });
  }
  ~agentBeside() {
    if (thread.joinable()) thread.join();
  }
  std::string out;
  Result<ProcessResult> r = std::unexpected(Error("not run"));
  std::thread thread;
};

struct Person : room::Participant {
  std::string Name() override { return "pat"; }
  void Notify() override {}
};

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qel-live-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    run = tmpl;
    env = {"XDG_RUNTIME_DIR=" + run, "PATH=" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
           "HOME=" + run};
  }
  void TearDown() override {
    if (listener) listener->Close();
    listener.reset();
    if (person) person->Leave();
    std::error_code ec;  // a program still ending may be removing its endpoint files meanwhile
    fs::remove_all(run, ec);
  }
  // The person's program: opens the workbook as a room and invites agents.
  void open(const std::string& file = "/books/budget.qel") {
    person = reg->Join(file, pat, [&] { return wb; }).Seat;
    person->Do([&](sheet::Workbook&) {
      room::Saved sv;
      sv.Name = file;
      sv.Key = file;
      person->SetSaved(sv);
      cowork::BoardOf(*person).Host = person->ID();
    });
    cowork::Options o;
    o.Registry = reg;
    o.Room = [file](std::string_view) -> Result<std::string> { return file; };
    o.Workbook = "budget";
    o.Dir = run + "/qel";
    auto l = cowork::Listener::Listen(std::move(o));
    ASSERT_TRUE(l) << l.error().Message();
    listener = std::move(*l);
  }
  // Runs the client script of the test folder against the session while the person's screen takes a turn every
  // 20 ms, in which turn does what the person does.
  Result<ProcessResult> drive(const std::string& dir, const std::string& script,
                              const std::function<void(sheet::Workbook&, cowork::Board&)>& turn) {
    std::jthread screen([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        person->Do([&](sheet::Workbook& w) { turn(w, cowork::BoardOf(*person)); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    ProcessOptions opts;
    opts.dir = dir;
    opts.env = env;
    opts.timeout = std::chrono::seconds(90);
    return RunProcess("node", {dir + "/" + script, QEL_BINARY}, opts);
  }
  std::string run;
  std::vector<std::string> env;
  std::shared_ptr<room::Registry> reg = room::NewRegistry(room::Mode::Edit);
  std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
  Person pat;
  std::shared_ptr<room::Seat> person;
  std::unique_ptr<cowork::Listener> listener;
};

TEST_F(Session, TheClientsWriteIsASuggestionTheAcceptedChangeReachesTheCellAndTheClientHears) {
  const std::string dir = std::string(QEL_TESTDATA) + "/client";
  if (!fs::exists(dir + "/node_modules/@modelcontextprotocol/sdk/package.json")) {
    GTEST_SKIP() << "the MCP client is not installed: run scripts/npm-tools.sh";
  }
  open();
  std::atomic<int> accepted = 0;
  auto r = drive(dir, "live.mjs", [&](sheet::Workbook& w, cowork::Board& b) {
    for (auto* s : b.Pending()) {
      if (b.Accept(w, s->ID, std::nullopt)) ++accepted;
      person->Touch();
    }
    if (auto a = b.NextAsk(person->ID(), [](std::int64_t) { return true; })) {
      b.Answer(*a, cowork::Answer{"accept", nullptr, false});
      person->Touch();
    }
  });
  if (!r && Is(r.error(), "not-found")) GTEST_SKIP() << "node is not on PATH";
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_FALSE(r->timedOut);
  EXPECT_EQ(r->exitCode, 0) << r->out << r->err;
  EXPECT_EQ(accepted.load(), 1);
  // The agent left its seat with its connection.
  listener->Close();
  listener->Wait();
  person->Do([&](sheet::Workbook&) { EXPECT_EQ(person->Others(), 0); });
}

// qel mcp --attach to a live book that links a source reads the source as the person's screen does: evaluate of a
// sum over it gives the sum, and list_errors lists no error for the formulas over it. The source is a table
// sqlite3 made beside the workbook.
TEST_F(Session, AnAttachedAgentReadsTheLinkedSources) {
  sheet::AttachRegions();
  sheet::AttachLinks();
  ASSERT_EQ(std::system(("sqlite3 " + run +
                         "/stock.db \"CREATE TABLE items(name TEXT, qty INTEGER); INSERT INTO items VALUES ('pen',3),('ink',4);\"")
                            .c_str()),
            0);
  ASSERT_TRUE(sheet::AddSource(*wb, "t", nullptr, sheet::LinkSource{.Path = "stock.db", .Table = "items"}));
  ASSERT_TRUE(wb->Sheet(0)->Set(formula::Addr{0, 0}, "=SUM(t!B:B)"));
  open(run + "/budget.qel");
  ProcessOptions opts;
  opts.env = env;
  opts.timeout = std::chrono::seconds(60);
  opts.input = greeted(
      R"j({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"evaluate","arguments":{"path":"budget","formula":"=SUM(t!B:B)"}}})j"
      "\n"
      R"j({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_errors","arguments":{"path":"budget"}}})j"
      "\n");
  auto r = RunProcess(QEL_BINARY, {"mcp", "--attach"}, opts);
  ASSERT_TRUE(r) << r.error().Message();
  std::map<std::int64_t, nlohmann::json> answers = answersByID(r->out);
  ASSERT_TRUE(answers.count(1) && answers.count(2)) << r->out << r->err;
  const nlohmann::json& sum = answers[1]["result"]["structuredContent"];
  EXPECT_EQ(sum.value("text", ""), "7") << answers[1].dump();
  const nlohmann::json& errors = answers[2]["result"]["structuredContent"];
  EXPECT_EQ(errors.value("total", -1), 0) << answers[2].dump();
  listener->Close();
  listener->Wait();
  sheet::DetachLinks();
  sheet::DetachRegions();
}

// What an attached agent is told its write gives, for formulas over a linked source, is what the source holds, as
// qel mcp on the file tells it: the values of the copy the write ran on are computed while the source is read.
TEST_F(Session, AnAttachedAgentsWriteOverALinkedSourceReportsTheSourcesValues) {
  sheet::AttachRegions();
  sheet::AttachLinks();
  ASSERT_EQ(std::system(("sqlite3 " + run +
                         "/stock.db \"CREATE TABLE items(name TEXT, qty INTEGER); INSERT INTO items VALUES ('pen',3),('ink',4);\"")
                            .c_str()),
            0);
  ASSERT_TRUE(sheet::AddSource(*wb, "t", nullptr, sheet::LinkSource{.Path = "stock.db", .Table = "items"}));
  open(run + "/budget.qel");
  ProcessOptions opts;
  opts.env = env;
  opts.timeout = std::chrono::seconds(60);
  opts.input = greeted(
      R"j({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"write_cells","arguments":{"entries":[{"ref":"Sheet1!C1","input":"=t!B2*10"},{"ref":"Sheet1!C2","input":"=SUM(t!B:B)"}]}}})j"
      "\n");
  auto r = RunProcess(QEL_BINARY, {"mcp", "--attach"}, opts);
  ASSERT_TRUE(r) << r.error().Message();
  nlohmann::json answer = answersByID(r->out)[1];
  ASSERT_TRUE(answer.contains("result")) << r->out << r->err;
  std::map<std::string, nlohmann::json> values;
  for (const nlohmann::json& c : answer["result"]["structuredContent"]["changes"])
    if (c.value("field", "") == "value") values[c.value("item", "")] = c["new"];
  EXPECT_EQ(values["C1"], nlohmann::json(30.0)) << answer.dump();
  EXPECT_EQ(values["C2"], nlohmann::json(7.0)) << answer.dump();
  listener->Close();
  listener->Wait();
  sheet::DetachLinks();
  sheet::DetachRegions();
}

// What a linked file's region and a notebook cell's sent output show lives only on the screen, where the file's
// follower and the cell's run put it; the workbook file holds their records alone. An attached agent reads them as
// the screen shows them, in the formulas it tries and in what its write is told: its write changes its own cell,
// not the regions nor the formulas over them, and once accepted sets that cell alone.
TEST_F(Session, AnAttachedAgentSeesWhatARegionShowsAsTheScreenShowsIt) {
  sheet::AttachRegions();
  sheet::AttachLinks();
  notebook::AttachNotebooks();
  sheet::Sheet& s = *wb->Sheet(0);
  ASSERT_TRUE(WriteFileAtomic(run + "/feed.csv", "n,v\nr1,1\nr2,2\n"));
  auto name = sheet::AddLinked(s, formula::Addr{0, 0}, sheet::LinkSource{.Path = "feed.csv"});
  ASSERT_TRUE(name) << name.error().Message();
  // What the screen's follower does with the file.
  auto follower = live::FollowerOf(sheet::LinkSource{.Path = "feed.csv"}, "feed.csv", run + "/feed.csv", nullptr);
  ASSERT_TRUE(follower) << follower.error().Message();
  live::ReadAll(Ctx{}, *wb, *name, **follower);
  (*follower)->Close();
  // A notebook cell's output, as its run leaves it, sent to D1.
  sheet::Sheet* nb = *notebook::AddNotebook(*wb, "NB", &s);
  notebook::SetNotebookCells(*nb, "cells", {{0, notebook::Kind::Code, "sales = 1"}});
  notebook::Output o;
  o.NUON = notebook::MakeBytes("[[k, n]; [a, 5], [b, 7]]");
  o.Source = "sales = 1";
  notebook::SetOutput(*wb, notebook::NotebookCells(*nb)[0].ID, std::move(o));
  ASSERT_TRUE(notebook::SendTo(*wb, "sales", s, formula::Addr{3, 0}));
  ASSERT_TRUE(s.Set(formula::Addr{6, 0}, "=SUM(B:B)+SUM(E:E)"));
  ASSERT_EQ(s.Value(formula::Addr{6, 0}).Num, 15);
  open(run + "/budget.qel");
  ProcessOptions opts;
  opts.env = env;
  opts.timeout = std::chrono::seconds(60);
  const std::vector<std::pair<std::string, nlohmann::json>> tried{
      {"=SUM(B:B)*10", 30}, {"=A2", "r1"}, {"=SUM(E:E)*10", 120}, {"=D3", "b"}};
  std::string requests;
  for (std::size_t i = 0; i < tried.size(); ++i)
    requests += nlohmann::json{{"jsonrpc", "2.0"},
                               {"id", i + 1},
                               {"method", "tools/call"},
                               {"params",
                                {{"name", "evaluate"}, {"arguments", {{"formula", tried[i].first}, {"at", "J1"}}}}}}
                    .dump() +
                "\n";
  opts.input = greeted(
      requests +
      R"j({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"write_cells","arguments":{"entries":[{"ref":"H1","input":"=G1*100"}]}}})j"
      "\n");
  auto r = RunProcess(QEL_BINARY, {"mcp", "--attach"}, opts);
  ASSERT_TRUE(r) << r.error().Message();
  std::map<std::int64_t, nlohmann::json> answers = answersByID(r->out);
  ASSERT_TRUE(answers.count(9)) << r->out << r->err;
  for (std::size_t i = 0; i < tried.size(); ++i)
    EXPECT_EQ(answers[std::int64_t(i + 1)]["result"]["structuredContent"]["value"], tried[i].second)
        << tried[i].first << ": " << answers[std::int64_t(i + 1)].dump();
  std::vector<std::string> changed;
  for (const nlohmann::json& c : answers[9]["result"]["structuredContent"]["changes"])
    changed.push_back(c.value("item", "") + " " + c.value("field", "") + " " + c["new"].dump());
  EXPECT_EQ(changed, (std::vector<std::string>{"H1 input \"=G1*100\"", "H1 value 1500"})) << answers[9].dump();
  person->Do([&](sheet::Workbook& w) {
    cowork::Board& b = cowork::BoardOf(*person);
    std::vector<cowork::Suggestion*> pending = b.Pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0]->Proposal.Cells.size(), 1u) << "the suggestion sets the agent's one cell";
    ASSERT_TRUE(b.Accept(w, pending[0]->ID, std::nullopt));
  });
  EXPECT_EQ(s.Value(formula::Addr{7, 0}).Num, 1500);
  EXPECT_EQ(s.Value(formula::Addr{0, 1}).String(), "r1");
  EXPECT_EQ(s.Value(formula::Addr{3, 2}).String(), "b");
  listener->Close();
  listener->Wait();
  notebook::DetachNotebooks();
  sheet::DetachLinks();
  sheet::DetachRegions();
}

// Invited to read only, an agent is offered the tools of qel mcp --read-only and the live ones that change nothing;
// invited to the whole workbook, the tools that write as well.
TEST_F(Session, AnAgentInvitedToReadOnlyIsOfferedNoToolThatWrites) {
  const std::string dir = std::string(QEL_TESTDATA) + "/client";
  if (!fs::exists(dir + "/node_modules/@modelcontextprotocol/sdk/package.json")) {
    GTEST_SKIP() << "the MCP client is not installed: run scripts/npm-tools.sh";
  }
  open();
  auto tools = [&](cowork::Scope scope) {
    person->Do([&](sheet::Workbook&) { cowork::BoardOf(*person).Scope = scope; });
    ProcessOptions opts;
    opts.dir = dir;
    opts.env = env;
    opts.timeout = std::chrono::seconds(60);
    auto r = RunProcess("node", {dir + "/tools.mjs", QEL_BINARY}, opts);
    EXPECT_TRUE(r) << r.error().Message();
    if (!r) return std::set<std::string>{};
    EXPECT_EQ(r->exitCode, 0) << r->out << r->err;
    auto names = nlohmann::json::parse(r->out, nullptr, false);
    std::set<std::string> out;
    if (names.is_array())
      for (const auto& n : names) out.insert(n.get<std::string>());
    return out;
  };
  std::set<std::string> reading = tools(cowork::Scope{cowork::ScopeReadOnly, nullptr, {}});
  EXPECT_EQ(reading, (std::set<std::string>{"ask", "describe", "evaluate", "find", "focus", "list_errors",
                                            "read_range", "suggestions"}));
  std::set<std::string> whole = tools(cowork::Scope{});
  for (const char* t : {"write_cells", "write_table", "apply_operations", "sort", "undo", "run_notebook_cell"})
    EXPECT_TRUE(whole.contains(t)) << t;
}

// An agent that edited directly, then invited again read only while attached, keeps the tools it was offered: its
// undo is refused as its writes and its notebook runs are, and its change stays.
TEST_F(Session, AnAgentInvitedAgainReadOnlyTakesNothingBack) {
  const std::string dir = std::string(QEL_TESTDATA) + "/client";
  if (!fs::exists(dir + "/node_modules/@modelcontextprotocol/sdk/package.json")) {
    GTEST_SKIP() << "the MCP client is not installed: run scripts/npm-tools.sh";
  }
  open();
  person->Do([&](sheet::Workbook&) { cowork::BoardOf(*person).Direct = true; });
  // At the agent's question the person invites the agent again read only, then says yes.
  auto r = drive(dir, "rescoped.mjs", [&](sheet::Workbook&, cowork::Board& b) {
    if (auto a = b.NextAsk(person->ID(), [](std::int64_t) { return true; })) {
      b.Scope = cowork::Scope{cowork::ScopeReadOnly, nullptr, {}};
      b.Answer(*a, cowork::Answer{"accept", nullptr, false});
      person->Touch();
    }
  });
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_FALSE(r->timedOut);
  EXPECT_EQ(r->exitCode, 0) << r->out << r->err;
  person->Do([&](sheet::Workbook& w) {
    EXPECT_EQ(w.Sheet(0)->ShownText({1, 1}), "5");
    EXPECT_EQ(w.Sheet(0)->ShownText({1, 2}), "");  // the write refused after the new invitation
  });
}

// The person's qel on a terminal lets an attached agent edit directly, then invites it again to another sheet: the
// agent's undo of its change outside that sheet is refused as writing it again is, and the change stays.
TEST(AgentsScreen, AnAgentInvitedAgainToAnotherSheetTakesNothingBackOutsideIt) {
  if (!ui::haveTmux()) GTEST_SKIP() << "tmux is not installed";
  const std::string client = installedClient();
  if (client.empty()) GTEST_SKIP() << "the MCP client is not installed: run scripts/npm-tools.sh";
  char tmpl[] = "/tmp/qel-agents-e2e-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  ASSERT_TRUE(WriteFileAtomic(dir + "/budget.qel", R"({
  "version": 6,
  "sheets": [{"name": "Sheet1", "cells": {"A1": "Item", "B1": "Price"}}, {"name": "Notes", "cells": {}}]
})"));
  constexpr int kWait = ui::kScreenWait;
  {
    ui::tmuxSession tmux("qelnarrow");
    tmux.start(screenLine(dir, "", "--listen budget.qel"), 100, 30);
    std::string s = tmux.await("attach with qel mcp --attach budget", kWait);
    ASSERT_NE(s.find("Agents may change the whole workbook"), std::string::npos) << s;
    runMenu(tmux, "Let agents edit directly");
    s = tmux.await("made at once", kWait);
    ASSERT_NE(s.find("made at once"), std::string::npos) << s;

    agentBeside agent(client, dir, "narrowed.mjs");
    s = tmux.await("4242", kWait);
    EXPECT_NE(s.find("4242"), std::string::npos) << s;

    runMenu(tmux, "Next sheet");
    runMenu(tmux, "Invite an agent");
    s = tmux.await("what it may change", kWait);
    ASSERT_NE(s.find("Notes"), std::string::npos) << s;
    tmux.keys("'this sheet' Enter");
    s = tmux.await("Agents may change sheet Notes", kWait);
    ASSERT_NE(s.find("Agents may change sheet Notes"), std::string::npos) << s;
    agent.thread.join();
    ASSERT_TRUE(agent.r) << agent.r.error().Message();
    EXPECT_EQ(agent.r->exitCode, 0) << agent.out << agent.r->err;

    runMenu(tmux, "Previous sheet");
    s = tmux.await("4242", kWait);
    EXPECT_NE(s.find("4242"), std::string::npos) << s;
  }
  std::error_code ec;  // the program may still be removing its endpoint files as its window goes
  fs::remove_all(dir, ec);
}

TEST_F(Session, AttachingWithNobodyListeningAnswersTheFirstRequestWithTheReason) {
  ProcessOptions opts;
  opts.env = env;
  opts.timeout = std::chrono::seconds(30);
  opts.input = "{\"jsonrpc\":\"2.0\",\"id\":\"a1\",\"method\":\"initialize\",\"params\":{}}\n";
  auto r = RunProcess(QEL_BINARY, {"mcp", "--attach"}, opts);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->exitCode, 1);
  auto line = nlohmann::json::parse(r->out, nullptr, false);
  ASSERT_TRUE(line.is_object()) << r->out;
  EXPECT_EQ(line["id"], "a1");
  EXPECT_EQ(line["error"]["code"], -32000);
  EXPECT_EQ(line["error"]["message"],
            "qel: no qel session is listening for agents: start one with qel --listen, or File > Invite an agent");
  EXPECT_NE(r->err.find("no qel session is listening"), std::string::npos) << r->err;

  // With a session open, a name nobody has open lists the sessions there are.
  open();
  opts.input = "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{}}\n";
  auto other = RunProcess(QEL_BINARY, {"mcp", "--attach", "plan"}, opts);
  ASSERT_TRUE(other);
  EXPECT_NE(other->out.find("\"id\":0"), std::string::npos) << other->out;
  EXPECT_NE(other->out.find("no qel session listening for agents has plan open:\\n  budget (pid "), std::string::npos)
      << other->out;

  auto flags = RunProcess(QEL_BINARY, {"mcp", "--attach", "--root", "."}, opts);
  ASSERT_TRUE(flags);
  EXPECT_NE(flags->err.find("--attach takes a session's name or socket and no other flag"), std::string::npos)
      << flags->err;
}

// The person's qel on a terminal, invited with --listen: the agent's write shows in the review panel, accepting
// it there changes the cell, and the agent hears of it.
TEST(AgentsScreen, ASuggestionIsAcceptedInTheReviewPanel) {
  if (!ui::haveTmux()) GTEST_SKIP() << "tmux is not installed";
  const std::string client = installedClient();
  if (client.empty()) GTEST_SKIP() << "the MCP client is not installed: run scripts/npm-tools.sh";
  char tmpl[] = "/tmp/qel-agents-e2e-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  ASSERT_TRUE(WriteFileAtomic(dir + "/budget.qel", R"({
  "version": 6,
  "sheets": [{"name": "Sheet1", "cells": {"A1": "Item", "B1": "Price", "A2": "pen", "B2": "2"}}]
})"));
  constexpr int kWait = ui::kScreenWait;
  {
    ui::tmuxSession tmux("qelagents");
    tmux.start(screenLine(dir, "", "--listen budget.qel"), 100, 30);
    std::string s = tmux.await("attach with qel mcp --attach budget", kWait);
    ASSERT_NE(s.find("Agents may change the whole workbook: attach with qel mcp --attach budget"), std::string::npos)
        << s;

    std::atomic<bool> suggested = false;
    agentBeside agent(client, dir, "live_screen.mjs", [&](const std::string& out) {
      if (out.find("suggested") != std::string::npos) suggested = true;
    });
    EXPECT_TRUE(ui::waitUntil([&] { return suggested.load(); }, 110000));
    s = tmux.await("1 suggestion", kWait);
    EXPECT_NE(s.find("◇ 1 suggestion"), std::string::npos) << s;

    tmux.keys("C-M-a");
    s = tmux.await("REVIEW", kWait);
    ASSERT_NE(s.find("sheet-bot"), std::string::npos) << s;
    ASSERT_NE(s.find("42"), std::string::npos) << s;
    // The hints name the keys that do what they say: A and R decide everything, a and r the selected row.
    EXPECT_NE(s.find("A/R"), std::string::npos) << s;
    EXPECT_EQ(s.find("Shift+A"), std::string::npos) << s;
    tmux.keys("a");
    // With nothing left to review the panel closes, and the agent, told of the acceptance, asks its question.
    s = tmux.await("asks: Overwrite", kWait);
    ASSERT_NE(s.find("◆ sheet-bot asks: Overwrite B2:B40?"), std::string::npos) << s;
    tmux.keys("Enter");
    s = tmux.await("Answered sheet-bot", kWait);
    EXPECT_NE(s.find("Answered sheet-bot"), std::string::npos) << s;
    agent.thread.join();
    ASSERT_TRUE(agent.r) << agent.r.error().Message();
    EXPECT_EQ(agent.r->exitCode, 0) << agent.out << agent.r->err;
    EXPECT_NE(agent.out.find("ok"), std::string::npos) << agent.out;
    s = tmux.await("42", kWait);
    EXPECT_NE(s.find("42"), std::string::npos) << s;
  }
  std::error_code ec;  // the program may still be removing its endpoint files as its window goes
  fs::remove_all(dir, ec);
}

// books/budget.qel under dir, marked with the secret, whose A1 sums the column B of the source t, a table of
// data/stock.db (3 and 4) outside the workbook's folder.
void bookWithSource(const std::string& dir, const std::string& secret) {
  fs::create_directories(dir + "/data");
  fs::create_directories(dir + "/books");
  ASSERT_EQ(std::system(("sqlite3 " + dir +
                         "/data/stock.db \"CREATE TABLE items(name TEXT, qty INTEGER); INSERT INTO items VALUES "
                         "('pen',3),('ink',4);\"")
                            .c_str()),
            0);
  sheet::AttachRegions();
  sheet::AttachLinks();
  std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
  ASSERT_TRUE(sheet::AddSource(*wb, "t", nullptr, sheet::LinkSource{.Path = "../data/stock.db", .Table = "items"}));
  ASSERT_TRUE(wb->Sheet(0)->Set(formula::Addr{0, 0}, "=SUM(t!B:B)"));
  std::string text;
  ASSERT_TRUE(sheet::Write(*wb, text));
  sheet::DetachLinks();
  sheet::DetachRegions();
  const std::size_t body = text.find('\n', text.find("\"version\"")) + 1;
  text.insert(body, "  \"macroOrigin\": \"" + macro::Mark(secret, macro::WorkbookCode(*wb)) + "\",\n");
  ASSERT_TRUE(WriteFileAtomic(dir + "/books/budget.qel", text));
}

// The person's qel on a terminal, on a workbook whose linked source lies outside its folder: an attached agent gets
// what the screen shows, in the formulas' errors it lists and in a formula of its own over the source. The screen
// follows the source of a workbook made on this computer, and of one made elsewhere once the person answers the
// trust question "Follow them"; after "Don't follow" neither the screen nor the agent reads it. Where the
// configuration folder can't be made, the answer can't mark the workbook as this computer's: the agent follows the
// session's answer all the same.
TEST(AgentsScreen, AnAgentReadsALinkedSourceOutsideTheFolderAsTheScreenDoes) {
  if (!ui::haveTmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* name;
    bool madeHere;
    const char* answer;  // the key that answers the trust question, none when it is not asked
    bool read;
    bool noConfig = false;  // the configuration folder's place is taken by a file
  };
  for (const Case& c : {Case{"made here", true, nullptr, true}, Case{"made elsewhere, followed", false, "Enter", true},
                        Case{"made elsewhere, not followed", false, "Escape", false},
                        Case{"made elsewhere, followed, no configuration folder", false, "Enter", true, true}}) {
    SCOPED_TRACE(c.name);
    char tmpl[] = "/tmp/qel-agents-e2e-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    // The mark of its code under the secret of the configuration folder qel runs with, or under another's.
    const std::string secret = c.madeHere ? macro::MachineIDIn(dir + "/cfg/qel") : std::string(32, 'e');
    ASSERT_FALSE(secret.empty());
    ASSERT_NO_FATAL_FAILURE(bookWithSource(dir, secret));
    if (c.noConfig) {
      fs::remove_all(dir + "/cfg");
      ASSERT_TRUE(WriteFileAtomic(dir + "/cfg", "not a folder\n"));
    }
    constexpr int kWait = ui::kScreenWait;
    {
      ui::tmuxSession tmux("qelagents");
      tmux.start(screenLine(dir, "/books", "--listen budget.qel"), 100, 30);
      // The trust question stands where the note of how to attach would be.
      const std::string first = c.answer ? "follows files outside its folder" : "attach with qel mcp --attach budget";
      std::string s = tmux.await(first, kWait);
      ASSERT_NE(s.find(first), std::string::npos) << s;
      if (c.answer) {
        tmux.keys(c.answer);
        s = tmux.awaitGone("follows files outside its folder", kWait);
      }
      if (c.read) {
        // The sum over the source in A1, the one cell of row 1.
        const std::regex shown("\\n +1 +7 *\\n");
        s = tmux.awaitScreen([&](const std::string& t) { return std::regex_search(t, shown); }, kWait);
        ASSERT_TRUE(std::regex_search(s, shown)) << s;
      }
      ProcessOptions opts;
      opts.env = hostEnv(dir);
      opts.timeout = std::chrono::seconds(60);
      opts.input = greeted(
          R"j({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_errors","arguments":{"path":"budget"}}})j"
          "\n"
          R"j({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"evaluate","arguments":{"path":"budget","formula":"=SUM(t!B:B)"}}})j"
          "\n");
      auto r = RunProcess(QEL_BINARY, {"mcp", "--attach"}, opts);
      ASSERT_TRUE(r) << r.error().Message();
      std::map<std::int64_t, nlohmann::json> answers = answersByID(r->out);
      ASSERT_TRUE(answers.count(1) && answers.count(2)) << r->out << r->err;
      if (c.read) {
        EXPECT_EQ(answers[1]["result"]["structuredContent"].value("total", -1), 0) << answers[1].dump();
        EXPECT_EQ(answers[2]["result"]["structuredContent"].value("text", ""), "7") << answers[2].dump();
      } else {
        EXPECT_NE(answers[2]["result"]["structuredContent"].value("text", ""), "7") << answers[2].dump();
      }
    }
    std::error_code ec;  // the program may still be removing its endpoint files as its window goes
    fs::remove_all(dir, ec);
  }
}

// The person saves the workbook as sub/other.qel while inviting agents: an agent attaches by the new name, and its
// copy reads the linked source from the folder the workbook now lies in, as the screen does. The name the
// session was started with finds it no more.
TEST(AgentsScreen, AfterSaveAsAnAgentAttachesByTheNewNameAndReadsFromTheNewFolder) {
  if (!ui::haveTmux()) GTEST_SKIP() << "tmux is not installed";
  char tmpl[] = "/tmp/qel-agents-e2e-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  ASSERT_NO_FATAL_FAILURE(bookWithSource(dir, macro::MachineIDIn(dir + "/cfg/qel")));
  fs::create_directories(dir + "/books/sub");
  constexpr int kWait = ui::kScreenWait;
  {
    ui::tmuxSession tmux("qelagents");
    tmux.start(screenLine(dir, "/books", "--listen budget.qel"), 100, 30);
    std::string s = tmux.await("attach with qel mcp --attach budget", kWait);
    ASSERT_NE(s.find("attach with qel mcp --attach budget"), std::string::npos) << s;
    runMenu(tmux, "Save as");
    tmux.await("Save as:", kWait);
    tmux.keys("C-u sub/other.qel Enter");
    s = tmux.await("Saved other.qel", kWait);
    ASSERT_NE(s.find("Saved other.qel"), std::string::npos) << s;
    ProcessOptions opts;
    opts.env = hostEnv(dir);
    opts.timeout = std::chrono::seconds(60);
    opts.input = greeted(
        R"j({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"evaluate","arguments":{"path":"other","formula":"=SUM(t!B:B)"}}})j"
        "\n");
    auto r = RunProcess(QEL_BINARY, {"mcp", "--attach", "other"}, opts);
    ASSERT_TRUE(r) << r.error().Message();
    nlohmann::json answer = answersByID(r->out)[1];
    ASSERT_TRUE(answer.contains("result")) << r->out << r->err;
    EXPECT_EQ(answer["result"]["structuredContent"].value("text", ""), "7") << r->out << r->err;
    opts.input = R"j({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})j"
                 "\n";
    r = RunProcess(QEL_BINARY, {"mcp", "--attach", "budget"}, opts);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_NE(r->out.find("no qel session listening for agents has budget open"), std::string::npos) << r->out;
  }
  std::error_code ec;  // the program may still be removing its endpoint files as its window goes
  fs::remove_all(dir, ec);
}

// The person's unsaved entry and an attached agent's direct write, then the terminal closes: the work kept holds
// both, and the next start restores both.
TEST(AgentsScreen, WorkKeptAsTheTerminalClosesHoldsTheAgentsWritesToo) {
  if (!ui::haveTmux()) GTEST_SKIP() << "tmux is not installed";
  char tmpl[] = "/tmp/qel-agents-e2e-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  ASSERT_TRUE(WriteFileAtomic(dir + "/budget.qel", R"({
  "version": 6,
  "sheets": [{"name": "Sheet1", "cells": {"A1": "1"}}]
})"));
  constexpr int kWait = ui::kScreenWait;
  {
    ui::tmuxSession tmux("qelagents");
    tmux.start(screenLine(dir, "", "--listen budget.qel"), 100, 30);
    std::string s = tmux.await("attach with qel mcp --attach budget", kWait);
    ASSERT_NE(s.find("attach with qel mcp --attach budget"), std::string::npos) << s;
    runMenu(tmux, "edit directly");
    s = tmux.await("made at once", kWait);
    ASSERT_NE(s.find("Agents' changes are made at once"), std::string::npos) << s;
    tmux.keys("5 Enter");
    ProcessOptions opts;
    opts.env = hostEnv(dir);
    opts.timeout = std::chrono::seconds(60);
    opts.input = greeted(
        R"j({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"write_cells","arguments":{"path":"budget","entries":[{"ref":"B1","input":"agents"}]}}})j"
        "\n");
    auto r = RunProcess(QEL_BINARY, {"mcp", "--attach"}, opts);
    ASSERT_TRUE(r) << r.error().Message();
    ASSERT_NE(r->out.find("\"id\":1"), std::string::npos) << r->out << r->err;
    // Row 1: the person's 5 in A1, the agent's word in B1.
    const std::regex both("\\n +1 +5 [^\\n]*agents");
    s = tmux.awaitScreen([&](const std::string& t) { return std::regex_search(t, both); }, kWait);
    ASSERT_TRUE(std::regex_search(s, both)) << s;
    // The terminal closes: the program is hung up on.
    const std::string pid = ui::shellOutput("ps -o pid= --ppid " + tmux.format("#{pane_pid}"));
    ASSERT_FALSE(pid.empty());
    ui::shellOutput("kill -HUP " + pid);
    s = tmux.await("exit=", kWait);
    ASSERT_NE(s.find("qel: stopped by SIGHUP"), std::string::npos) << s;
  }
  std::string kept;
  EXPECT_TRUE(ui::waitUntil(
      [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir + "/cfg/qel/recovery", ec))
          kept = ReadFile(e.path().string()).value_or("");
        return !kept.empty();
      },
      kWait));
  EXPECT_NE(kept.find("\"5\""), std::string::npos) << kept;
  EXPECT_NE(kept.find("\"agents\""), std::string::npos) << kept;
  {
    ui::tmuxSession tmux("qelagents");
    tmux.start(screenLine(dir, "", "budget.qel"), 100, 30);
    std::string s = tmux.await("were kept.", kWait);
    ASSERT_NE(s.find("Unsaved changes to budget.qel were kept."), std::string::npos) << s;
    tmux.keys("Enter");
    s = tmux.awaitAll({"Restored the kept changes", "agents"}, kWait);
    EXPECT_TRUE(std::regex_search(s, std::regex("\\n +1 +5 +agents"))) << s;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Inviting from the palette in a running session: the picker of what the agent may change, an agent attaching to
// the room it made, and stopping the invitation, after which nobody listens.
TEST(AgentsScreen, InvitingFromThePaletteOpensTheRoomAndStoppingClosesIt) {
  if (!ui::haveTmux()) GTEST_SKIP() << "tmux is not installed";
  char tmpl[] = "/tmp/qel-agents-e2e-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  ASSERT_TRUE(WriteFileAtomic(dir + "/budget.qel", R"({
  "version": 6,
  "sheets": [{"name": "Sheet1", "cells": {"A1": "Item", "B1": "Price"}}]
})"));
  constexpr int kWait = ui::kScreenWait;
  auto attach = [&] {
    ProcessOptions opts;
    opts.env = hostEnv(dir);
    opts.timeout = std::chrono::seconds(30);
    opts.input =
        "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\","
        "\"capabilities\":{},\"clientInfo\":{\"name\":\"t\",\"version\":\"1\"}}}\n";
    auto r = RunProcess(QEL_BINARY, {"mcp", "--attach", "budget"}, opts);
    return r ? r->out + r->err : r.error().Message();
  };
  {
    ui::tmuxSession tmux("qelinvite");
    tmux.start(screenLine(dir, "", "budget.qel"), 100, 30);
    std::string s = tmux.await("READY", kWait);
    ASSERT_NE(s.find("READY"), std::string::npos) << s;
    runMenu(tmux, "Invite an agent");
    s = tmux.await("what it may change", kWait);
    ASSERT_NE(s.find("The whole workbook"), std::string::npos) << s;
    tmux.keys("'this sheet' Enter");
    s = tmux.await("attach with qel mcp --attach budget", kWait);
    EXPECT_NE(s.find("Agents may change sheet Sheet1: attach with qel mcp --attach budget"), std::string::npos) << s;

    std::string joined = attach();
    EXPECT_NE(joined.find("attached to a workbook open on a person's screen"), std::string::npos) << joined;

    runMenu(tmux, "Stop inviting agents");
    s = tmux.await("Stopped inviting agents", kWait);
    EXPECT_NE(s.find("Stopped inviting agents"), std::string::npos) << s;
    std::string nobody = attach();
    EXPECT_NE(nobody.find("no qel session listening for agents has budget open"), std::string::npos) << nobody;
  }
  std::error_code ec;  // the program may still be removing its endpoint files as its window goes
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace qel::cli
