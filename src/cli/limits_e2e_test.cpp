// The built program at the edge of its means, run as a service manager or a full disk would have it: qel mcp under
// an address-space limit with a client that does not read its answers, and saves onto a file system that is full.
#include <gtest/gtest.h>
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

// A client that sends hundreds of calls and reads none of the answers for a while holds up only itself: the server
// stops reading while its answers wait, every call is answered with its result once the client reads, and the
// process ends normally at the end of the input, never on a failed allocation or thread.
TEST_F(Limits, AnMcpClientThatDoesNotReadItsAnswersIsAnsweredLater) {
  std::string cells;
  for (int r = 1; r <= 200; ++r)
    for (char c = 'A'; c <= 'J'; ++c) cells += fmt::format("{}\"{}{}\": \"{} {}\"", cells.empty() ? "" : ", ", c, r, c, r);
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/book.qel", "{\"version\": 2, \"cells\": {" + cells + "}}\n"));
  constexpr int kCalls = 300;
  std::string req =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
      R"("clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n";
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
