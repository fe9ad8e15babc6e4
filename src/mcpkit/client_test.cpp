// The demo server (testdata/demo_server.cpp) driven by the official MCP client for Node
// (testdata/client/client.mjs), installed with `npm ci --prefix src/mcpkit/testdata/client`.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/process.h"

namespace {

TEST(McpClient, DemoServerPassesTheOfficialClientsChecks) {
  const std::string dir = std::string(QEL_TESTDATA) + "/client";
  if (!std::filesystem::exists(dir + "/node_modules/@modelcontextprotocol/sdk/package.json")) {
    GTEST_SKIP() << "the MCP client is not installed: run npm ci --prefix src/mcpkit/testdata/client";
  }
  qel::ProcessOptions opts;
  opts.dir = dir;
  opts.timeout = std::chrono::seconds(90);
  auto r = qel::RunProcess("node", {dir + "/client.mjs", QEL_MCPKIT_DEMO}, opts);
  if (!r && qel::Is(r.error(), "not-found")) GTEST_SKIP() << "node is not on PATH";
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_FALSE(r->timedOut);
  EXPECT_EQ(r->exitCode, 0) << r->out << r->err;
}

}  // namespace
