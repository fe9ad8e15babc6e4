// run_notebook_cell through the protocol, with the real nu (QEL_NU) running the cells of a workbook file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "base/file.h"
#include "headless/file.h"
#include "mcp/mcp.h"
#include "mcpkit/transport.h"
#include "notebook/book.h"
#include "sheet/regions/regions.h"
#include "sheet/workbook.h"

namespace fs = std::filesystem;

namespace qel::mcp {
namespace {

using Json = nlohmann::json;

// Each test gets its own directory holding two workbooks with the same bytes, a.qel and other.qel,
// and talks to a new server over pipes for each use of call. dir_ stays empty until the directory
// exists, which TearDown relies on.
class Cells : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* nu = std::getenv("QEL_NU");
    if (nu == nullptr || *nu == '\0') GTEST_SKIP() << "QEL_NU is not set: these tests run the real nu";
    nu_ = nu;
    sheet::AttachRegions();
    notebook::AttachNotebooks();
    char tmpl[] = "/tmp/qel-mcpnb-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // canonical resolves symbolic links, so dir_ is the real path even where /tmp is itself a
    // link.
    dir_ = fs::canonical(tmpl).string();
    auto wb = sheet::NewBook();
    auto nb = notebook::AddNotebook(*wb, "NB", wb->Sheet(0));
    ASSERT_TRUE(nb);
    // The tests count these cells from 1 in this order: cell 1 sets a, cell 2 needs a, and cell 3
    // is a note.
    notebook::SetNotebookCells(**nb, "cells",
                               {{0, notebook::Kind::Code, "a = 20"},
                                {0, notebook::Kind::Code, "b = $a + 1"},
                                {0, notebook::Kind::Note, "about b"}});
    // The region carries the name that cell 2 assigns. Anchored at A1, it shows that cell's value
    // one row down, so the tests look for 21 in A2.
    ASSERT_TRUE(sheet::AddRegion(*wb->Sheet(0), sheet::Region{"b", *formula::ParseAddr("A1"), {}, true}));
    auto bytes = headless::Serialise(*wb);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(WriteFileAtomic(dir_ + "/a.qel", *bytes));
    ASSERT_TRUE(WriteFileAtomic(dir_ + "/other.qel", *bytes));
  }
  void TearDown() override {
    // GoogleTest calls TearDown after a skipped SetUp too. Nothing was attached or created then,
    // so there is nothing to undo.
    if (dir_.empty()) return;
    fs::remove_all(dir_);
    notebook::DetachNotebooks();
    sheet::DetachRegions();
  }

  // Sends the requests (ids from 1) after the handshake and gives each one's response, in order.
  std::vector<Json> call(Options opts, const std::vector<Json>& requests) {
    // This replaces whatever roots the caller set, so that relative paths such as a.qel resolve in
    // the test's directory.
    opts.Roots = {*confine::New(dir_)};
    auto server = New(std::move(opts));
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    // The pipes are crossed: the server reads in[0] and writes out[1], the client reads out[0] and
    // writes in[1]. With ownFds set the transports look after the descriptors, and nothing here
    // closes them.
    auto session = Protocol(*server).Connect(mcpkit::NewStreamTransport(in[0], out[1], {.ownFds = true}));
    auto client = mcpkit::NewStreamTransport(out[0], in[1], {.ownFds = true});
    // The handshake takes id 0, so it can't collide with the requests, whose ids start at 1. Its
    // answer is read before the initialized notification goes out; that one has no id and gets no
    // answer.
    EXPECT_TRUE(client->Write(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":)"
                              R"("2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"));
    EXPECT_TRUE(client->Read());
    EXPECT_TRUE(client->Write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    std::vector<Json> got;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      Json req = requests[i];
      req["jsonrpc"] = "2.0";
      req["id"] = i + 1;
      EXPECT_TRUE(client->Write(req.dump()));
      // One at a time, so that the end of the input cancels nothing under way.
      while (true) {
        auto line = client->Read();
        // When the input ends early the result is shorter than the requests, so tests check its
        // size before they index it.
        if (!line) return got;
        Json msg = Json::parse(*line);
        // Messages without this id, such as notifications, are read and dropped.
        if (msg.contains("id") && msg["id"] == i + 1) {
          got.push_back(msg);
          break;
        }
      }
    }
    // The client goes first, then the session is closed and waited for, so that it has ended
    // before server is destroyed.
    client.reset();
    session->Close();
    (void)session->Wait();
    return got;
  }
  static Json run(std::string path, std::string notebook, int cell) {
    return Json{
        {"method", "tools/call"},
        {"params",
         {{"name", "run_notebook_cell"}, {"arguments", {{"path", path}, {"notebook", notebook}, {"cell", cell}}}}}};
  }
  Options withNotebooks() {
    Options o;
    auto n = std::make_shared<headless::NotebookOptions>();
    n->Runner = std::make_shared<nushell::Nu>(nu_);
    n->Timeout = std::chrono::seconds(30);
    o.Notebooks = n;
    o.MayRun = [](const std::string& path, sheet::Workbook&) -> Status {
      // The slash makes this match the whole file name: another.qel would end with other.qel too.
      if (path.ends_with("/other.qel")) return Fail("{} was saved on another computer", path);
      return Ok();
    };
    return o;
  }

  std::string nu_, dir_;
};

TEST_F(Cells, RunsOneCellAndKeepsItsOutput) {
  // All six requests share one server, so their order matters: cell 2 fails before cell 1 has run,
  // then gives 20 + 1 = 21. The first request also spells the notebook's name in lower case.
  auto r = call(withNotebooks(), {run("a.qel", "nb", 2), run("a.qel", "NB", 1), run("a.qel", "NB", 2),
                                  run("a.qel", "NB", 3), run("a.qel", "NB", 0), run("other.qel", "NB", 1)});
  ASSERT_EQ(r.size(), 6u);
  // A cell whose input never ran is a result, not a tool error.
  Json early = r[0]["result"]["structuredContent"];
  EXPECT_EQ(early["state"], "failed") << r[0].dump();
  EXPECT_EQ(early["error"], "it reads $a, which hasn't run");
  EXPECT_EQ(r[1]["result"]["structuredContent"]["state"], "ran") << r[1].dump();
  Json b = r[2]["result"]["structuredContent"];
  // Comparing the whole object also catches an added or missing field: error and cut must be there
  // even when empty or false.
  EXPECT_EQ(b, (Json{{"notebook", "NB"},
                     {"cell", 2},
                     {"name", "b"},
                     {"state", "ran"},
                     {"error", ""},
                     {"output", "21"},
                     {"cut", false}}));
  EXPECT_TRUE(r[3]["result"]["isError"].get<bool>());
  EXPECT_NE(r[3].dump().find("NB cell 3 is a note, which doesn't run"), std::string::npos) << r[3].dump();
  EXPECT_NE(r[4].dump().find("NB has 3 cells: cell 0 isn't one"), std::string::npos) << r[4].dump();
  EXPECT_NE(r[5].dump().find("was saved on another computer"), std::string::npos) << r[5].dump();

  // The outputs went into the file and feed the region there.
  auto f = headless::Open(dir_ + "/a.qel", false);
  ASSERT_TRUE(f) << f.error().Message();
  // The file is opened afresh, so this sees what was saved and not the server's memory. In
  // other.qel A2 stays empty, because its run was refused.
  EXPECT_EQ(f->Book->Sheet(0)->ShownText(*formula::ParseAddr("A2")), "21");
  auto other = headless::Open(dir_ + "/other.qel", false);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->Book->Sheet(0)->ShownText(*formula::ParseAddr("A2")), "");
}

TEST_F(Cells, CellsAreResourcesWithWhatTheirLastRunLeft) {
  auto read = [](std::string uri) { return Json{{"method", "resources/read"}, {"params", {{"uri", uri}}}}; };
  // The same cell is read before and after the runs, so the two texts differ only in what the run
  // left.
  auto r = call(withNotebooks(), {read("qel://a.qel/notebook/NB/2"), run("a.qel", "NB", 1), run("a.qel", "NB", 2),
                                  read("qel://a.qel/notebook/nb/2"), read("qel://a.qel/notebook/NB/3"),
                                  read("qel://a.qel/notebook/NB/0"), {{"method", "resources/list"}}});
  ASSERT_EQ(r.size(), 7u);
  auto text = [](const Json& m) { return m["result"]["contents"][0]["text"].get<std::string>(); };
  EXPECT_EQ(text(r[0]), "b = $a + 1\n\n(not run)\n") << r[0].dump();
  EXPECT_EQ(text(r[3]), "b = $a + 1\n\n21\n") << r[3].dump();
  EXPECT_EQ(text(r[4]), "about b\n");
  // dump() escapes quotes inside JSON strings, so the text to look for holds a backslash before
  // each quote.
  EXPECT_NE(r[5].dump().find("no cell 0 of a notebook \\\"NB\\\""), std::string::npos) << r[5].dump();
  // Code cells are listed, notes are not.
  std::string list = r[6].dump();
  EXPECT_NE(list.find("qel://a.qel/notebook/NB/2"), std::string::npos) << list;
  EXPECT_EQ(list.find("qel://a.qel/notebook/NB/3"), std::string::npos) << list;
}

TEST_F(Cells, OfferedOnlyWithNotebooksAndWrites) {
  Json list = {{"method", "tools/list"}};
  auto has = [&](Options o) {
    // Every check starts a server of its own. The name is searched for with its quotes, so a
    // longer tool name containing it wouldn't match.
    auto r = call(std::move(o), {list});
    return !r.empty() && r[0].dump().find("\"run_notebook_cell\"") != std::string::npos;
  };
  EXPECT_TRUE(has(withNotebooks()));
  EXPECT_FALSE(has(Options{}));
  Options readOnly = withNotebooks();
  readOnly.ReadOnly = true;
  EXPECT_FALSE(has(readOnly));
}

}  // namespace
}  // namespace qel::mcp
