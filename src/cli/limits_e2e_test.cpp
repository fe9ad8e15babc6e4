// The built program at the edge of its means, run as a service manager or a full disk would have it: qel mcp under
// an address-space limit with a client that does not read its answers, and saves onto a file system that is full.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/process.h"
#include "base/smalldisk_testing.h"
#include "base/wait_testing.h"

namespace qel::cli {
namespace {

class Limits : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qel-limits-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A shell script run in the test's folder; its output, both streams.
  ProcessResult shell(const std::string& script) {
    ProcessOptions o;
    o.dir = dir_;
    o.timeout = std::chrono::seconds(180);
    o.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + dir_, "XDG_CONFIG_HOME=" + dir_ + "/cfg",
                                     "QEL=" + std::string(QEL_BINARY)};
    auto r = RunProcess("bash", {"-c", script}, o);
    EXPECT_TRUE(r) << r.error().Message();
    return r ? *r : ProcessResult{};
  }

  std::string dir_;
};

// The requests of a client, one line each: initialize, then the lines given.
std::string mcpRequests(const std::vector<std::string>& lines) {
  std::string req =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
      R"("clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n";
  for (const auto& l : lines) req += l + "\n";
  return req;
}

// A client that sends hundreds of calls and reads none of the answers for a while holds up only itself: the server
// stops reading while its answers wait, every call is answered with its result once the client reads, and the
// process ends normally at the end of the input, never on a failed allocation or thread.
TEST_F(Limits, AnMcpClientThatDoesNotReadItsAnswersIsAnsweredLater) {
  std::string cells;
  for (int r = 1; r <= 200; ++r)
    for (char c = 'A'; c <= 'J'; ++c) cells += fmt::format("{}\"{}{}\": \"{} {}\"", cells.empty() ? "" : ", ", c, r, c, r);
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/book.qel", "{\"version\": 2, \"cells\": {" + cells + "}}\n"));
  constexpr int kCalls = 300;
  std::string req = mcpRequests({});
  for (int i = 1; i <= kCalls; ++i) {
    req += fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"read_range",)"
                       R"("arguments":{{"path":"book.qel","ref":"A1:J200"}}}}}})"
                       "\n",
                       i);
  }
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/req", req));
  auto r = shell(
      "(cat req; sleep 6) | prlimit --as=2000000000 -- \"$QEL\" mcp --root . 2>err | (sleep 5; cat >out); "
      "echo \"status=${PIPESTATUS[1]}\"");
  EXPECT_NE(r.out.find("status=0"), std::string::npos) << r.out << r.err << ReadFile(dir_ + "/err").value_or("");
  auto out = ReadFile(dir_ + "/out");
  ASSERT_TRUE(out);
  std::set<int> answered;
  int results = 0;
  for (std::size_t at = 0; at < out->size();) {
    std::size_t nl = out->find('\n', at);
    if (nl == std::string::npos) nl = out->size();
    auto msg = nlohmann::json::parse(out->substr(at, nl - at), nullptr, false);
    at = nl + 1;
    ASSERT_FALSE(msg.is_discarded());
    if (!msg.contains("id") || !msg["id"].is_number_integer() || msg["id"] == 0) continue;
    answered.insert(msg["id"].get<int>());
    ASSERT_TRUE(msg.contains("result")) << msg.dump().substr(0, 300);
    ++results;
    EXPECT_FALSE(msg["result"].value("isError", false)) << msg.dump().substr(0, 300);
  }
  EXPECT_EQ(answered.size(), std::size_t(kCalls));
  EXPECT_EQ(results, kCalls);
}

// qel mcp whose client never reads its answers ends all the same, whether its input ends or a service manager's
// SIGTERM comes while the input stays open: the answers that can't be written are dropped.
TEST_F(Limits, AnMcpServerWhoseClientReadsNothingStillEnds) {
  std::string cells;
  for (int r = 1; r <= 200; ++r)
    for (char c = 'A'; c <= 'J'; ++c) cells += fmt::format("{}\"{}{}\": \"{} {}\"", cells.empty() ? "" : ", ", c, r, c, r);
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/book.qel", "{\"version\": 2, \"cells\": {" + cells + "}}\n"));
  std::string req =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
      R"("clientInfo":{"name":"t","version":"1"}}})"
      "\n";
  // Each answer is larger than the pipe holds.
  for (int i = 1; i <= 5; ++i) {
    req += fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"read_range",)"
                       R"("arguments":{{"path":"book.qel","ref":"A1:J200"}}}}}})"
                       "\n",
                       i);
  }
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/req", req));
  // The reader of the server's output holds the pipe open and reads nothing; SIGKILL after 120 s marks a hang.
  const std::string common =
      "mkfifo in out; (exec sleep 300) <out & reader=$!; start=$(date +%s%N); ";
  const std::string report =
      "st=$?; took=$((($(date +%s%N) - start) / 1000000)); kill $reader $feeder 2>/dev/null; "
      "echo \"status=$st took=$took\"";
  struct Case {
    const char* name;
    std::string script;
    const char* status;
  } cases[] = {
      {"end of input", common + "(cat req) >in & feeder=$!; timeout -s KILL 120 \"$QEL\" mcp --root . <in >out 2>err; " + report,
       "status=0 "},
      {"SIGTERM", common + "(cat req; exec sleep 300) >in & feeder=$!; "
                            "timeout -s TERM -k 120 3 \"$QEL\" mcp --root . <in >out 2>err; " + report,
       "status=124 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = shell(c.script);
    EXPECT_NE(r.out.find(c.status), std::string::npos) << r.out << r.err << ReadFile(dir_ + "/err").value_or("");
    std::filesystem::remove(dir_ + "/in");
    std::filesystem::remove(dir_ + "/out");
  }
}

// Thousands of calls sent at once by a client that then ends its input and reads none of the answers: qel mcp ends
// within its grace and the stall, whatever requests are still buffered, not after a look at its input per request.
// So it does with the calls in a file on its standard input (qel mcp < requests), which never reports a hang-up:
// read to its end, its input has ended. Requests that are never tools (listings and pings, answered as they are
// read) end it the same way.
TEST_F(Limits, AnMcpClientThatEndsItsInputUnreadEndsTheServerSoon) {
  std::string cells;
  for (int r = 1; r <= 200; ++r)
    for (char c = 'A'; c <= 'J'; ++c) cells += fmt::format("{}\"{}{}\": \"{} {}\"", cells.empty() ? "" : ", ", c, r, c, r);
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/book.qel", "{\"version\": 2, \"cells\": {" + cells + "}}\n"));
  std::vector<std::string> calls, listings;
  for (int i = 1; i <= 5000; ++i) {
    calls.push_back(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"read_range",)"
                                R"("arguments":{{"path":"book.qel","ref":"A1:J200"}}}}}})",
                                i));
    listings.push_back(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"{}"}})", i, i % 2 ? "tools/list" : "ping"));
  }
  for (auto [kind, file] : {std::pair{"tool calls", false}, {"tool calls", true}, {"listings and pings", false},
                            {"listings and pings", true}}) {
    SCOPED_TRACE(fmt::format("{} in {}", kind, file ? "a file" : "a pipe"));
    const std::string req = mcpRequests(std::string_view(kind) == "tool calls" ? calls : listings);
    ASSERT_TRUE(WriteFileAtomic(dir_ + "/req", req));
    // The whole input waits in the pipe (or is the file), so that the client has written it all and ended it
    // before the server reads; the output pipe is held open and never read.
    int in[2], out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    if (file) {
      in[0] = ::open((dir_ + "/req").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(in[0], 0);
    } else {
      ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
      if (::fcntl(in[1], F_SETPIPE_SZ, 1 << 20) < int(req.size())) {
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        GTEST_SKIP() << "a pipe can't hold " << req.size() << " bytes here";
      }
      ASSERT_EQ(::write(in[1], req.data(), req.size()), ssize_t(req.size()));
      ::close(in[1]);
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, (dir_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir_, "XDG_CONFIG_HOME=" + dir_ + "/cfg"};
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = QEL_BINARY;
    char mcp[] = "mcp", root[] = "--root", here[] = ".";
    char* argv[] = {exe.data(), mcp, root, here, nullptr};
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    bool ended = qel::testing::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    ::close(out[0]);
    ASSERT_TRUE(ended) << "qel mcp still ran with its input ended";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ReadFile(dir_ + "/err").value_or("");
  }
}

// Sixty million lambda applications that read no cell: minutes of work unless cancelled.
std::string longEvaluate(int id) {
  return fmt::format(R"j({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"evaluate","arguments":)j"
                     R"j({{"path":"book.qel","formula":"=REDUCE(0,SEQUENCE(60000),LAMBDA(a,b,a+REDUCE(0,)j"
                     R"j(SEQUENCE(1000),LAMBDA(x,y,x+y))))"}}}}}})j",
                     id);
}

std::string cancelOf(int id) {
  return fmt::format(R"({{"jsonrpc":"2.0","method":"notifications/cancelled","params":{{"requestId":{}}}}})", id);
}

// As many long calls as run at once, then a read, then the cancellations of the long ones and the end of the
// input: the cancellations behind the waiting read are read, the read is answered, and the end of the input ends
// qel mcp.
TEST_F(Limits, PastItsBoundQelMcpReadsCancellationsAndTheEnd) {
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/book.qel", "{\"version\": 2, \"cells\": {\"A1\": \"5\"}}\n"));
  std::vector<std::string> lines;
  for (int i = 1; i <= 64; ++i) lines.push_back(longEvaluate(i));
  lines.push_back(R"({"jsonrpc":"2.0","id":100,"method":"tools/call","params":{"name":"read_range",)"
                  R"("arguments":{"path":"book.qel","ref":"A1"}}})");
  for (int i = 1; i <= 64; ++i) lines.push_back(cancelOf(i));
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/req", mcpRequests(lines)));
  auto r = shell("timeout -s KILL 120 \"$QEL\" mcp --root . <req >out 2>err; echo \"status=$?\"");
  EXPECT_NE(r.out.find("status=0"), std::string::npos) << r.out << ReadFile(dir_ + "/err").value_or("");
  auto out = ReadFile(dir_ + "/out").value_or("");
  bool read = false;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t nl = std::min(out.find('\n', at), out.size());
    auto msg = nlohmann::json::parse(out.substr(at, nl - at), nullptr, false);
    at = nl + 1;
    if (!msg.is_object() || !msg.contains("id") || msg["id"] == 0) continue;
    EXPECT_EQ(msg["id"], 100) << "a cancelled call answered: " << msg.dump().substr(0, 300);
    read = read || (msg["id"] == 100 && msg.contains("result"));
  }
  EXPECT_TRUE(read) << out.substr(0, 2000);
}

// A service manager's SIGTERM while cancelled calls wind down ends qel mcp with status 0, or the signal's, run
// after run on two cores: never a crash on the way out.
TEST_F(Limits, SigtermEndsQelMcpWithoutACrash) {
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/book.qel", "{\"version\": 2, \"cells\": {\"A1\": \"5\"}}\n"));
  std::vector<std::string> lines;
  for (int i = 1; i <= 8; ++i) lines.push_back(longEvaluate(i));
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/req", mcpRequests(lines)));
  // The signal comes once the server has answered initialize, the long calls read or on their way in.
  auto r = shell(
      "pin=; command -v taskset >/dev/null && taskset -c 0,1 true 2>/dev/null && pin='taskset -c 0,1'; "
      "mkfifo in; for i in $(seq 1 30); do "
      "  rm -f out; : >out; (cat req; exec sleep 120) >in & feeder=$!; "
      "  $pin \"$QEL\" mcp --root . <in >out 2>err & pid=$!; "
      "  until grep -q '\"id\":0' out; do kill -0 $pid 2>/dev/null || break; sleep 0.01; done; "
      "  kill -TERM $pid; wait $pid; st=$?; kill $feeder 2>/dev/null; wait $feeder 2>/dev/null; "
      "  echo \"run $i status=$st\"; "
      "done");
  int runs = 0;
  for (std::size_t at = r.out.find("status="); at != std::string::npos; at = r.out.find("status=", at + 1)) {
    ++runs;
    std::string st = r.out.substr(at + 7, r.out.find('\n', at) - at - 7);
    EXPECT_TRUE(st == "0" || st == "143") << "status " << st << "\n" << r.out << ReadFile(dir_ + "/err").value_or("");
  }
  EXPECT_EQ(runs, 30) << r.out << r.err;
}

// A sort or a write of a large workbook that is cancelled, or whose server is stopped, while its save's temporary
// is being written beside the workbook: once qel mcp has ended, whether at the end of the input just after the
// cancel or on the SIGTERM, no temporary is left in the folder, and the workbook is whole.
TEST_F(Limits, ACancelledOrStoppedAgentCallLeavesNoTemporary) {
  std::string cells;
  cells.reserve(std::size_t(24) << 20);
  constexpr int kRows = 300000;
  for (int r = 1; r <= kRows; ++r) {
    cells += fmt::format("{}\"A{}\": \"{}\", \"B{}\": \"row {} of the table, in words\"", r == 1 ? "" : ", ", r,
                         std::int64_t(r) * 7919 % kRows, r, r);
  }
  const std::string book = "{\"version\": 2, \"cells\": {" + cells + "}}\n";
  cells.clear();
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/w.orig", book));
  const std::string sort =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"sort","arguments":{"path":"w.qel",)"
      R"("ref":"A1:B300000","keys":[{"column":"A","descending":true}]}}})";
  const std::string write = fmt::format(
      R"j({{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{{"name":"write_cells","arguments":{{"path":"w.qel",)j"
      R"j("entries":[{{"ref":"C1","input":"=SUM(A1:A{})"}}]}}}}}})j",
      kRows);
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/sort", mcpRequests({sort})));
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/write", mcpRequests({write})));
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/cancel", cancelOf(1) + "\n"));
  // The feeder sends the call, waits until its temporary is there, then cancels it and ends the input, or stops
  // the server and holds the input open.
  const std::string seeTemp =
      "for j in $(seq 1 6000); do ls -a | grep -q '^\\.w\\.qel\\..*\\.tmp$' && { echo $i >>seen; break; }; "
      "kill -0 $pid 2>/dev/null && ! grep -q '\"id\":1' out || break; sleep 0.005; done; ";
  struct Case {
    const char* name;
    const char* call;
    std::string then;
  } cases[] = {
      {"sort cancelled", "sort", "cat cancel"},
      {"write cancelled", "write", "cat cancel"},
      {"sort stopped", "sort", "kill -TERM $pid; exec sleep 300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = shell(std::string("rm -f seen in; mkfifo in; for i in 1 2 3 4 5 6; do "
                               "  cp w.orig w.qel; : >out; "
                               "  timeout -s KILL 120 \"$QEL\" mcp --root . <in >out 2>err & pid=$!; "
                               "  (cat ") + c.call + "; " + seeTemp + c.then + ") >in & feeder=$!; "
                   "  wait $pid; st=$?; kill $feeder 2>/dev/null; wait $feeder 2>/dev/null; "
                   "  echo \"run $i status=$st left=$(ls -a | grep -c '\\.tmp$')\"; "
                   "done");
    int runs = 0;
    for (std::size_t at = r.out.find("status="); at != std::string::npos; at = r.out.find("status=", at + 1)) ++runs;
    EXPECT_EQ(runs, 6) << r.out << r.err;
    for (std::size_t at = r.out.find("left="); at != std::string::npos; at = r.out.find("left=", at + 1))
      EXPECT_EQ(r.out.substr(at, 6), "left=0") << r.out << ReadFile(dir_ + "/err").value_or("");
    EXPECT_FALSE(ReadFile(dir_ + "/seen").value_or("").empty()) << "no run saw the save's temporary";
    std::filesystem::remove(dir_ + "/seen");
  }
}

// Short of memory, qel mcp answers every request under its own id: a call, or a request, that memory can't be had
// for is answered that the server is busy, and why.
TEST_F(Limits, ShortOfMemoryEveryRequestIsAnsweredUnderItsId) {
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/book.qel", "{\"version\": 2, \"cells\": {\"A1\": \"5\"}}\n"));
  constexpr int kCalls = 12;
  const std::string big(std::size_t{15} << 20, 'x');
  std::vector<std::string> lines;
  for (int i = 1; i <= kCalls; ++i)
    lines.push_back(fmt::format(R"j({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"evaluate",)j"
                                R"j("arguments":{{"path":"book.qel","formula":"=\"{}\""}}}}}})j",
                                i, big));
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/req", mcpRequests(lines)));
  lines.clear();
  auto r = shell("timeout -s KILL 120 prlimit --as=800000000 -- \"$QEL\" mcp --root . <req >out 2>err; "
                 "echo \"status=$?\"");
  EXPECT_NE(r.out.find("status=0"), std::string::npos) << r.out << ReadFile(dir_ + "/err").value_or("");
  auto out = ReadFile(dir_ + "/out").value_or("");
  std::set<int> answered;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t nl = std::min(out.find('\n', at), out.size());
    auto msg = nlohmann::json::parse(out.substr(at, nl - at), nullptr, false);
    at = nl + 1;
    ASSERT_TRUE(msg.is_object());
    if (!msg.contains("id")) continue;  // a notification
    ASSERT_TRUE(msg["id"].is_number_integer()) << msg.dump().substr(0, 300);
    if (msg["id"] == 0) continue;
    EXPECT_TRUE(answered.insert(msg["id"].get<int>()).second) << "answered twice: " << msg["id"];
    if (msg.contains("error")) {
      EXPECT_EQ(msg["error"]["code"], -32000) << msg.dump().substr(0, 300);
      EXPECT_TRUE(msg["error"]["message"].get<std::string>().starts_with("Server busy: out of memory for the "))
          << msg.dump().substr(0, 300);
    }
  }
  EXPECT_EQ(answered.size(), std::size_t(kCalls));
}

// A save onto a full disk says why it failed and that the workbook is as it was, and leaves nothing beside it.
TEST_F(Limits, ASaveOntoAFullDiskSaysWhyAndLeavesTheFileAsItWas) {
  SmallDisk disk(dir_ + "/small");
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  const std::string book = disk.Dir() + "/d.qel";
  const std::string before = "{\"version\": 2, \"cells\": {\"A1\": \"1\"}}\n";
  ASSERT_TRUE(WriteFileAtomic(book, before));
  auto r = shell("big=$(head -c 60000 /dev/zero | tr '\\0' x); \"$QEL\" set small/d.qel A1 \"$big\" A2 \"$big\" A3 \"$big\"");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("No space left on device; the file is unchanged"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(ReadFile(book).value_or(""), before);
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(disk.Dir())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"d.qel"});
}

}  // namespace
}  // namespace qel::cli
