// The tools through the protocol, on workbook files of a temporary folder: what a hostile or careless call gets,
// and calls on different workbooks answering side by side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <any>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <stop_token>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/fifo_testing.h"
#include "base/file.h"
#include "base/quote.h"
#include "base/wait_testing.h"
#include "fileio/xlsx/testpkg_internal.h"
#include "fileio/xlsx/xlsx.h"
#include "headless/edit.h"
#include "headless/file.h"
#include "headless/pivot.h"
#include "mcp/mcp.h"
#include "mcpkit/transport.h"
#include "sheet/links/links.h"
#include "sheet/pivot/pivot.h"
#include "sheet/regions/regions.h"
#include "sheet/rules/rules.h"
#include "sheet/calc/recalc.h"
#include "sheet/file/lookupbook_testing.h"
#include "sheet/workbook.h"

namespace fs = std::filesystem;

namespace qel::mcp {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// A client on one end of a socket pair, the server's session on the other; answers are gathered by id as they come.
class Client {
 public:
  explicit Client(Server& s) {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    session_ = Protocol(s).Connect(mcpkit::NewStreamTransport(fds_[0], fds_[0], {.ownFds = true}));
    tr_ = mcpkit::NewStreamTransport(fds_[1], fds_[1], {});
    reader_ = std::jthread([this] {
      for (;;) {
        auto line = tr_->Read();
        if (!line) return;
        Json m = Json::parse(*line, nullptr, false);
        std::lock_guard lock(mu_);
        if (m.is_object() && m.contains("id")) {
          answers_[m["id"].dump()] = m;
          lines_[m["id"].dump()] = *line;
        }
        cv_.notify_all();
      }
    });
    send({{"jsonrpc", "2.0"},
          {"id", 0},
          {"method", "initialize"},
          {"params",
           {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
            {"clientInfo", {{"name", "t"}, {"version", "1"}}}}}});
    EXPECT_TRUE(await(0));
    send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  }
  ~Client() {
    ::shutdown(fds_[1], SHUT_WR);  // the end of the input lets running calls answer, then ends the session
    (void)session_->Wait();
    session_.reset();
    ::shutdown(fds_[1], SHUT_RD);
    reader_ = {};
    tr_.reset();
    ::close(fds_[1]);
  }

  void send(const Json& m) { EXPECT_TRUE(tr_->Write(m.dump())); }
  void call(int id, const std::string& tool, const Json& args) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", args}}}});
  }
  // The answer to the request of that id, once it has come; none by the deadline.
  std::optional<Json> await(int id, std::chrono::milliseconds deadline = qel::testing::Patience()) {
    std::unique_lock lock(mu_);
    const std::string key = Json(id).dump();
    if (!cv_.wait_for(lock, deadline, [&] { return answers_.contains(key); })) return std::nullopt;
    return answers_[key];
  }
  // A tool call's result, waited for.
  Json result(int id, const std::string& tool, const Json& args) {
    call(id, tool, args);
    auto a = await(id);
    EXPECT_TRUE(a) << tool << " gave no answer";
    return a ? (*a)["result"] : Json();
  }
  // The answer to the request of that id as the server wrote it, once it has come.
  std::string line(int id) {
    if (!await(id)) return {};
    std::lock_guard lock(mu_);
    return lines_[Json(id).dump()];
  }

 private:
  int fds_[2] = {-1, -1};
  std::shared_ptr<mcpkit::Session> session_;
  std::unique_ptr<mcpkit::Transport> tr_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Json> answers_;
  std::map<std::string, std::string> lines_;
  std::jthread reader_;
};

// Linked sources and the regions they show in, attached for a test's length.
struct linksAttached {
  linksAttached() {
    sheet::AttachRegions();
    sheet::AttachLinks();
  }
  ~linksAttached() {
    sheet::DetachLinks();
    sheet::DetachRegions();
  }
};

class Tools : public ::testing::Test {
 protected:
  void SetUp() override {
    fileio::AttachXLSX();
    char tmpl[] = "/tmp/qel-mcptools-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = fs::canonical(tmpl).string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A workbook file holding the entries (cell, input) on its first sheet.
  void book(const std::string& name, const std::vector<std::pair<std::string, std::string>>& cells) {
    auto f = headless::Open(dir_ + "/" + name, true);
    ASSERT_TRUE(f) << f.error().Message();
    for (const auto& [at, input] : cells) {
      Status st = f->Book->Sheet(0)->Set(*formula::ParseAddr(at), input);
      ASSERT_TRUE(st) << at << ": " << st.error().Message();
    }
    ASSERT_TRUE(f->Save());
  }
  std::unique_ptr<Server> server(Options o = {}) {
    o.Roots = {*confine::New(dir_)};
    return New(std::move(o));
  }
  static std::string text(const Json& result) { return result["content"][0]["text"].get<std::string>(); }

  std::string dir_;
};

// A call computes the formulas of the workbook it opens once, as the command line's open of the file does, on the
// book's first call on the server as on later ones: none of it again to list the book's resources, nor to compare
// a change with the file (which computes the file's side, as read, once). list_errors recalculates everything once
// more, as qel recalc does.
TEST_F(Tools, ACallComputesTheWorkbookItOpensOnce) {
  book("one.qel", {{"A1", "5"}, {"B1", "=A1*2"}});
  std::atomic<int> full{0};
  sheet::onRecalc = [&](const std::any&, bool whole, std::int64_t, std::int64_t, std::int64_t, bool, sheet::Elapsed) {
    if (whole) ++full;
  };
  struct Reset {
    ~Reset() { sheet::onRecalc = nullptr; }
  } reset;
  int written = 6;
  struct Case {
    std::string tool;
    Json args;
    int computed;
  };
  for (bool first : {true, false}) {
    const Case cases[] = {
        {"read_range", {{"path", "one.qel"}, {"ref", "A1:B1"}}, 1},
        {"describe", {{"path", "one.qel"}}, 1},
        {"find", {{"path", "one.qel"}, {"query", "10"}}, 1},
        {"evaluate", {{"path", "one.qel"}, {"formula", "=B1+1"}}, 1},
        {"list_errors", {{"path", "one.qel"}}, 2},
        // A write compares the file with the workbook undone: the file is not computed again for it.
        {"write_cells", {{"path", "one.qel"}, {"entries", {{{"ref", "A1"}, {"input", std::to_string(written++)}}}}}, 1},
        {"write_cells",
         {{"path", "one.qel"}, {"dry_run", true}, {"entries", {{{"ref", "A1"}, {"input", std::to_string(written++)}}}}},
         1},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.tool + (first ? ", the book's first call" : ", a later call"));
      auto s = server();
      Client c(*s);
      if (!first) {
        ASSERT_FALSE(c.result(1, "read_range", {{"path", "one.qel"}, {"ref", "A1"}}).contains("isError"));
      }
      full = 0;
      Json r = c.result(2, k.tool, k.args);
      ASSERT_FALSE(r.contains("isError")) << r.dump();
      EXPECT_EQ(full.load(), k.computed);
    }
  }
  // The resources were listed from the copies the calls read.
  auto s = server();
  Client c(*s);
  c.result(1, "read_range", {{"path", "one.qel"}, {"ref", "A1"}});
  c.send({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "resources/list"}, {"params", Json::object()}});
  auto listed = c.await(2);
  ASSERT_TRUE(listed);
  EXPECT_NE((*listed)["result"]["resources"].dump().find("qel://one.qel/Sheet1!A1:B1"), std::string::npos)
      << listed->dump();
}

// Calls sent one after another without waiting, many more than run at once, are all answered with their results:
// past the bound the server reads on as calls end, and refuses none.
TEST_F(Tools, PipelinedReadsAreAllAnswered) {
  book("one.qel", {{"A1", "5"}, {"B2", "=A1*2"}});
  auto s = server();
  for (int n : {300, 3000}) {
    SCOPED_TRACE(n);
    Client c(*s);
    for (int i = 1; i <= n; ++i) c.call(i, "read_range", {{"path", "one.qel"}, {"ref", "A1:B2"}});
    int results = 0;
    for (int i = 1; i <= n; ++i) {
      auto a = c.await(i);
      ASSERT_TRUE(a) << "no answer to call " << i;
      if (a->contains("result") && !(*a)["result"].value("isError", false)) {
        ++results;
      } else {
        ADD_FAILURE() << a->dump();
      }
    }
    EXPECT_EQ(results, n);
  }
}

TEST_F(Tools, ReadRangeRefusesMoreCellsThanOneAnswerHolds) {
  book("one.qel", {{"A1", "5"}});
  auto s = server();
  Client c(*s);
  int id = 1;
  for (std::int64_t n : {std::int64_t(100001), std::int64_t(10000000), std::int64_t(100000000)}) {
    Json r = c.result(id++, "read_range", {{"path", "one.qel"}, {"ref", "A1:XFD1048576"}, {"max_cells", n}});
    EXPECT_EQ(r["isError"], true) << n;
    EXPECT_EQ(text(r), fmt::format("max_cells is {}: one read returns at most 100000 cells; read a larger range in "
                                   "parts",
                                   n));
  }
  // The most there is still reads.
  Json r = c.result(id++, "read_range", {{"path", "one.qel"}, {"ref", "A1:XFD1048576"}, {"max_cells", 100000}});
  ASSERT_FALSE(r.contains("isError")) << text(r);
  EXPECT_EQ(r["structuredContent"]["values"][0][0], 5);
}

// An argument the tool does not take is named, with those it takes, rather than the required one it stood for
// reported missing.
TEST_F(Tools, AnUnknownArgumentIsNamedWithTheArgumentsTaken) {
  book("one.qel", {{"A1", "5"}});
  auto s = server();
  Client c(*s);
  const struct {
    const char* tool;
    Json args;
    const char* unknown;
    const char* required;  // what the list of arguments taken starts with
  } cases[] = {
      {"read_range", {{"path", "one.qel"}, {"range", "A1:F4"}}, "range", "ref (required)"},
      {"write_cells", {{"path", "one.qel"}, {"cells", Json::array()}}, "cells", "entries (required)"},
      {"sort", {{"path", "one.qel"}, {"ref", "A1:B4"}, {"by", "A"}}, "by", "ref (required), keys (required)"},
  };
  int id = 1;
  for (const auto& k : cases) {
    Json r = c.result(id++, k.tool, k.args);
    EXPECT_EQ(r["isError"], true) << k.tool;
    const std::string said = text(r);
    const std::string head = fmt::format("invalid arguments for {0}: \"{1}\" is not an argument of {0}; it takes ",
                                         k.tool, k.unknown);
    EXPECT_TRUE(said.starts_with(head)) << said;
    EXPECT_NE(said.find(k.required), std::string::npos) << said;
    EXPECT_EQ(said.find("missing"), std::string::npos) << said;
  }
}

// The tab of a linked source, which keeps no cells of its own, reads as formulas read it: the column names, then
// the rows, cut to max_cells like any read; a source that can't be read is an error naming its file.
TEST_F(Tools, ReadRangeGivesALinkedSourcesRows) {
  linksAttached links;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ + "/stock.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE items(name TEXT, qty REAL); INSERT INTO items VALUES('a',3),('b',4);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  {
    auto f = headless::Open(dir_ + "/src.qel", true);
    ASSERT_TRUE(f) << f.error().Message();
    ASSERT_TRUE(sheet::AddSource(*f->Book, "stock", nullptr, sheet::LinkSource{.Path = "stock.db", .Table = "items"}));
    ASSERT_TRUE(sheet::AddSource(*f->Book, "gone", nullptr, sheet::LinkSource{.Path = "gone.db", .Table = "t"}));
    ASSERT_TRUE(f->Save());
  }
  auto s = server();
  Client c(*s);
  Json r = c.result(1, "read_range", {{"path", "src.qel"}, {"ref", "stock!A1:C9"}});
  ASSERT_FALSE(r.contains("isError")) << text(r);
  EXPECT_EQ(r["structuredContent"]["range"], "stock!A1:B3");
  EXPECT_EQ(r["structuredContent"]["values"], Json::parse(R"([["name","qty"],["a",3],["b",4]])"));
  EXPECT_EQ(r["structuredContent"]["text"], Json::parse(R"([["name","qty"],["a","3"],["b","4"]])"));
  // Its view draws those rows.
  ASSERT_TRUE(r["_meta"].contains("qel/view")) << r.dump();
  EXPECT_EQ(r["_meta"]["qel/view"]["where"], "stock!A1:B3");
  std::string html = r["_meta"]["qel/view"]["html"];
  EXPECT_NE(html.find("data-a=\"B3\""), std::string::npos) << html;
  EXPECT_NE(html.find(">qty<"), std::string::npos) << html;
  r = c.result(2, "read_range", {{"path", "src.qel"}, {"ref", "stock"}, {"max_cells", 4}});
  ASSERT_FALSE(r.contains("isError")) << text(r);
  EXPECT_EQ(r["structuredContent"]["values"], Json::parse(R"([["name","qty"],["a",3]])"));
  EXPECT_EQ(r["structuredContent"]["truncated"], true);
  r = c.result(3, "read_range", {{"path", "src.qel"}, {"ref", "gone!A1:B2"}});
  EXPECT_EQ(r["isError"], true);
  EXPECT_TRUE(text(r).starts_with("gone is the tab of the linked source gone.db, which can't be read: ")) << text(r);
  // Described, it says why it shows nothing; a search of every sheet says which it left out.
  r = c.result(30, "describe", {{"path", "src.qel"}});
  ASSERT_FALSE(r.contains("isError")) << text(r);
  bool described = false;
  for (const Json& sh : r["structuredContent"]["sheets"]) {
    if (sh["name"] != "gone") continue;
    described = true;
    EXPECT_EQ(sh.value("error", ""), "can't be read: the file isn't there") << sh.dump();
  }
  EXPECT_TRUE(described) << r.dump();
  r = c.result(31, "find", {{"path", "src.qel"}, {"query", "a"}});
  ASSERT_FALSE(r.contains("isError")) << text(r);
  EXPECT_EQ(r["structuredContent"]["notes"].size(), 2u) << r.dump();

  // A pivot over the tab takes its column names.
  struct Pivots {
    Pivots() { sheet::AttachPivots(); }
    ~Pivots() { sheet::DetachPivots(); }
  } pivots;
  r = c.result(4, "create_pivot",
               {{"path", "src.qel"}, {"source", "stock"}, {"rows", {"name"}}, {"values", {{{"column", "qty"}}}},
                {"totals", true}});
  ASSERT_FALSE(r.contains("isError")) << text(r);
  // Its answer lists the cells that a later read shows.
  std::map<std::string, Json> listed;
  for (const Json& ch : r["structuredContent"]["changes"])
    if (ch["sheet"] == "Pivot Table 1" && ch["field"] == "value") listed[ch["item"]] = ch["new"];
  EXPECT_EQ(listed["A1"], "name") << r.dump();
  EXPECT_EQ(listed["B4"], 7) << r.dump();
  r = c.result(5, "read_range", {{"path", "src.qel"}, {"ref", "'Pivot Table 1'!A1:B4"}});
  EXPECT_EQ(r["structuredContent"]["values"], Json::parse(R"([["name","SUM of qty"],["a",3],["b",4],["Grand Total",7]])"))
      << r.dump();
}

// A write checked against a list from a linked source's column waits for the source's rows, and over a source
// that can't be read the refusal says why.
TEST_F(Tools, WriteCellsChecksAListOverALinkedSource) {
  linksAttached links;
  sheet::rules::AttachRules();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ + "/stock.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE items(name TEXT); INSERT INTO items VALUES('pen'),('ink');", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  {
    auto f = headless::Open(dir_ + "/src.qel", true);
    ASSERT_TRUE(f) << f.error().Message();
    ASSERT_TRUE(sheet::AddSource(*f->Book, "stock", nullptr, sheet::LinkSource{.Path = "stock.db", .Table = "items"}));
    ASSERT_TRUE(sheet::AddSource(*f->Book, "gone", nullptr, sheet::LinkSource{.Path = "gone.db", .Table = "t"}));
    sheet::Sheet& s = *f->Book->Sheet(0);
    for (auto [col, from] : {std::pair{2, "stock!A2:A3"}, std::pair{3, "gone!A2:A3"}}) {
      sheet::rules::Validation list{.Ranges = {formula::Rect{{col, 0}, {col, 9}}}, .Kind = sheet::rules::ValidRange,
                                    .Source = from, .Reject = true};
      ASSERT_TRUE(sheet::rules::AddValidation(s, list));
    }
    ASSERT_TRUE(f->Save());
  }
  auto s = server();
  Client c(*s);
  Json r = c.result(1, "write_cells", {{"path", "src.qel"}, {"entries", {{{"ref", "C1"}, {"input", "ink"}}}}});
  EXPECT_FALSE(r.value("isError", false)) << text(r);
  r = c.result(2, "write_cells", {{"path", "src.qel"}, {"entries", {{{"ref", "C2"}, {"input", "cap"}}}}});
  EXPECT_TRUE(r.value("isError", false)) << r.dump();
  EXPECT_NE(text(r).find("Sheet1!C2: Input must fall within specified range"), std::string::npos) << text(r);
  r = c.result(3, "write_cells", {{"path", "src.qel"}, {"entries", {{{"ref", "D1"}, {"input", "pen"}}}}});
  EXPECT_TRUE(r.value("isError", false)) << r.dump();
  EXPECT_NE(text(r).find("Input must fall within specified range: gone!A2:A3 gives #REF! (gone: the file isn't there)"),
            std::string::npos)
      << text(r);
}

// A range's view draws what validation shows on the screen: the dropdown mark of a list, from a sheet's items as
// from a linked source's column, a value the list lacks marked invalid, and a checkbox.
TEST_F(Tools, ARangesViewDrawsValidationMarks) {
  linksAttached links;
  sheet::rules::AttachRules();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ + "/stock.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE items(name TEXT); INSERT INTO items VALUES('pen'),('ink');", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  {
    auto f = headless::Open(dir_ + "/src.qel", true);
    ASSERT_TRUE(f) << f.error().Message();
    ASSERT_TRUE(sheet::AddSource(*f->Book, "stock", nullptr, sheet::LinkSource{.Path = "stock.db", .Table = "items"}));
    sheet::Sheet& s = *f->Book->Sheet(0);
    for (auto [a, v] : {std::pair{"A1", "Yes"}, {"C1", "ink"}, {"C2", "cap"}, {"D1", "TRUE"}})
      ASSERT_TRUE(s.Set(*formula::ParseAddr(a), v));
    namespace rm = sheet::rules;
    ASSERT_TRUE(rm::AddValidation(s, {.Ranges = {*formula::ParseRange("A1:A2")}, .Kind = rm::ValidList,
                                      .Items = {"Yes", "No"}}));
    ASSERT_TRUE(rm::AddValidation(s, {.Ranges = {*formula::ParseRange("C1:C2")}, .Kind = rm::ValidRange,
                                      .Source = "stock!A2:A3"}));
    ASSERT_TRUE(rm::AddValidation(s, {.Ranges = {*formula::ParseRange("D1:D2")}, .Kind = rm::ValidCheckbox}));
    ASSERT_TRUE(f->Save());
  }
  auto s = server();
  Client c(*s);
  Json r = c.result(1, "read_range", {{"path", "src.qel"}, {"ref", "Sheet1!A1:D2"}});
  ASSERT_FALSE(r.contains("isError")) << text(r);
  std::string html = r["_meta"]["qel/view"]["html"];
  for (const char* want : {"data-a=\"A1\">Yes ▾<", "data-a=\"C1\" class=\"clip\">ink ▾<",
                           "data-a=\"C2\" class=\"bad\">cap ▾<", "data-a=\"D1\" class=\"c\">[✓]<"})
    EXPECT_NE(html.find(want), std::string::npos) << want << "\n" << html;
}

// A list from a linked source's column and a rule formula over a source check an entry alike through every tool
// that writes: each waits for the source's read, takes "south" and refuses "west".
TEST_F(Tools, ListsAndRuleFormulasOverASourceCheckEveryWrite) {
  linksAttached links;
  sheet::rules::AttachRules();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ + "/s.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(name TEXT); INSERT INTO t VALUES('north'),('south'),('east');", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  {
    auto f = headless::Open(dir_ + "/base.qel", true);
    ASSERT_TRUE(f) << f.error().Message();
    ASSERT_TRUE(sheet::AddSource(*f->Book, "t", nullptr, sheet::LinkSource{.Path = "s.db", .Table = "t"}));
    sheet::Sheet& s = *f->Book->Sheet(0);
    // Below row 1, where a table's header goes.
    ASSERT_TRUE(sheet::rules::AddValidation(s, {.Ranges = {formula::Rect{{2, 1}, {2, 9}}},
                                                .Kind = sheet::rules::ValidRange, .Source = "t!A2:A4", .Reject = true}));
    ASSERT_TRUE(sheet::rules::AddValidation(s, {.Ranges = {formula::Rect{{4, 1}, {4, 9}}},
                                                .Kind = sheet::rules::ValidFormula,
                                                .Args = {"=COUNTIF(t!$A:$A,E2)>0", ""}, .Reject = true}));
    ASSERT_TRUE(f->Save());
  }
  struct Road {
    std::string tool;
    std::function<Json(const std::string& col, const std::string& input)> args;
  } roads[] = {
      {"write_cells", [](const std::string& col, const std::string& input) {
         return Json{{"entries", {{{"ref", col + "2"}, {"input", input}}}}};
       }},
      {"write_table", [](const std::string& col, const std::string& input) {
         return Json{{"at", col + "1"}, {"columns", {"name"}}, {"rows", {{{"name", input}}}}};
       }},
      {"apply_operations", [](const std::string& col, const std::string& input) {
         return Json{{"operations", {{{"op", "set"}, {"ref", col + "2"}, {"input", input}}}}};
       }},
      {"apply_operations", [](const std::string& col, const std::string& input) {
         return Json{{"operations",
                      {{{"op", "write_table"}, {"ref", col + "1"}, {"columns", {"name"}}, {"rows", {{{"name", input}}}}}}}};
       }},
  };
  int id = 1;
  for (const Road& road : roads)
    for (const std::string col : {"C", "E"})
      for (const std::string input : {"south", "west"}) {
        SCOPED_TRACE(road.tool + " " + input + " into " + col);
        // A workbook of its own, on a server of its own, so that nothing has read the source for this write.
        std::string name = "w" + std::to_string(id) + ".qel";
        fs::copy_file(dir_ + "/base.qel", dir_ + "/" + name);
        auto s = server();
        Client c(*s);
        Json args = road.args(col, input);
        args["path"] = name;
        Json r = c.result(id++, road.tool, args);
        if (input == "south") {
          EXPECT_FALSE(r.value("isError", false)) << text(r);
          Json read = c.result(id++, "read_range", {{"path", name}, {"ref", col + "2"}});
          EXPECT_EQ(read["structuredContent"]["values"][0][0], "south") << read.dump();
        } else {
          EXPECT_TRUE(r.value("isError", false)) << r.dump();
          EXPECT_NE(text(r).find(col + "2: "), std::string::npos) << text(r);
          EXPECT_EQ(text(r).find("still being read"), std::string::npos) << text(r);
        }
      }
}

// A change too large to list in one answer is saved and said saved, its list cut short with the full count: an
// error after saving would have the agent make it again.
// A write to a pivot's results is refused in words an agent can act on: the tool, not a menu of the screen.
TEST_F(Tools, AWriteToAPivotsResultsNamesTheTool) {
  sheet::AttachPivots();
  book("p.qel", {{"A1", "Item"}, {"B1", "Amount"}, {"A2", "pen"}, {"B2", "4"}});
  {
    auto f = headless::Open(dir_ + "/p.qel", false);
    ASSERT_TRUE(f) << f.error().Message();
    auto made = headless::AddPivot(*f->Book, headless::PivotSpec{"Sheet1!A1:B2", "P", {"Item"}, {}, {{"Amount", ""}}});
    ASSERT_TRUE(made) << made.error().Message();
    ASSERT_TRUE(f->Save());
  }
  auto s = server();
  Client c(*s);
  Json r = c.result(1, "write_cells", {{"path", "p.qel"}, {"entries", {{{"ref", "P!A2"}, {"input", "x"}}}}});
  ASSERT_TRUE(r.value("isError", false)) << r.dump();
  EXPECT_NE(text(r).find("Pivot table results can't be edited: change the pivot's source cells, or make another "
                         "pivot with create_pivot"),
            std::string::npos)
      << text(r);
  EXPECT_EQ(text(r).find("Data > Edit pivot table"), std::string::npos) << text(r);
  sheet::DetachPivots();
}

TEST_F(Tools, AChangeTooLargeToListIsSavedAndCounted) {
  book("big.qel", {{"A1", "5"}});
  auto s = server();
  Client c(*s);
  Json rows = Json::array();
  for (int i = 0; i < 150000; ++i) rows.push_back(Json::array({i}));
  Json r = c.result(1, "write_table", {{"path", "big.qel"}, {"at", "B1"}, {"columns", {"n"}}, {"rows", rows}});
  ASSERT_FALSE(r.contains("isError")) << r.dump().substr(0, 500);
  const Json& out = r["structuredContent"];
  EXPECT_EQ(out["saved"], true);
  EXPECT_EQ(out["truncated"], true);
  ASSERT_TRUE(out.contains("changes_total"));
  EXPECT_GE(out["changes_total"].get<std::int64_t>(), 150001);
  EXPECT_LT(out["changes"].size(), out["changes_total"].get<std::size_t>());
  auto f = headless::Open(dir_ + "/big.qel", false);
  ASSERT_TRUE(f) << f.error().Message();
  EXPECT_EQ(f->Book->Sheet(0)->ShownText(*formula::ParseAddr("B150001")), "149999");
  // A change that fits is listed whole, without a count.
  Json small = c.result(2, "write_cells", {{"path", "big.qel"}, {"entries", {{{"ref", "C1"}, {"input", "x"}}}}});
  EXPECT_FALSE(small["structuredContent"].contains("changes_total")) << small.dump();
  EXPECT_FALSE(small["structuredContent"].contains("truncated")) << small.dump();
}

// The answer to a change cut short is written as the library's dump of it, its text the structured content's text,
// and each change's old and new values are those of the cells, of every kind: texts plain, with escapes and
// beyond ASCII, numbers, logical values, errors, dates, and none.
TEST_F(Tools, ACutChangeListKeepsEveryKindOfValue) {
  const std::vector<std::pair<std::string, std::string>> olds = {
      {"A1", "plain"},      {"A2", "say \"hi\"\tthen\\go"},
      {"A3", "é € 😀"},      {"A4", "12.5"},
      {"A5", "TRUE"},       {"A6", "=1/0"},
      {"A7", "2026-09-29"}, {"A8", "two\nlines"},
      {"A9", "=A4*2"},      {"A10", "=A7+1"},
      {"A11", "=A5"},       {"A12", "=A3"},
      {"A13", "=0.1+0.2"},
  };
  book("kinds.qel", olds);
  auto s = server();
  Client c(*s);
  const std::vector<std::string> news = {"=A3&\"!\"", "lf\u0001", "ü", "-3", "FALSE", "#N/A", "12:30", ""};
  Json rows = Json::array();
  for (int i = 0; i < 150000; ++i) rows.push_back(Json::array({i < 8 ? Json(news[std::size_t(i)]) : Json(i)}));
  Json r = c.result(1, "write_table", {{"path", "kinds.qel"}, {"at", "A1"}, {"columns", {"v"}}, {"rows", rows}});
  const std::string line = c.line(1);
  ASSERT_FALSE(r.contains("isError")) << line.substr(0, 500);
  EXPECT_EQ(line, Json::parse(line).dump(-1, ' ', false, Json::error_handler_t::replace));
  EXPECT_EQ(text(r), r["structuredContent"].dump(-1, ' ', false, Json::error_handler_t::replace));
  const Json& out = r["structuredContent"];
  EXPECT_EQ(out["truncated"], true);
  std::map<std::string, std::pair<Json, Json>> got;  // "A1 input": old, new
  for (const Json& ch : out["changes"])
    got[ch["item"].get<std::string>() + " " + ch["field"].get<std::string>()] = {ch["old"], ch["new"]};
  auto is = [&](const std::string& key, const char* old, const char* neu) {
    ASSERT_TRUE(got.contains(key)) << key << " " << line.substr(0, 2000);
    EXPECT_EQ(got[key].first, Json::parse(old)) << key;
    EXPECT_EQ(got[key].second, Json::parse(neu)) << key;
  };
  is("A2 input", R"("say \"hi\"then\\go")", R"("'=A3&\"!\"")");
  is("A3 input", R"("é € 😀")", R"("lf")");
  is("A6 value", R"("#DIV/0!")", R"("FALSE")");
  is("A9 value", "25", "null");
  is("A10 value", "46295", "8");
  is("A11 value", "true", "9");
  is("A12 value", R"("é € 😀")", "10");
  is("A13 value", "0.30000000000000004", "11");
  is("A14 input", "null", R"("12")");
}

// A change whose save fails (the file size limit stops the temporary's writes) leaves the file as it was and no
// temporary beside it, and the answer says why and that the file is unchanged.
TEST_F(Tools, AChangeThatCannotBeSavedKeepsTheFileAndSaysSo) {
  book("one.qel", {{"A1", "5"}});
  const std::string path = dir_ + "/one.qel";
  const std::string before = ReadFile(path).value_or("");
  ASSERT_LT(before.size(), 64u * 1024);
  auto s = server();
  Client c(*s);
  Json rows = Json::array();
  for (int i = 0; i < 20000; ++i) rows.push_back(Json::array({"row " + std::to_string(i)}));
  struct rlimit was {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  auto* handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit low = was;
  low.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
  Json r = c.result(1, "write_table", {{"path", "one.qel"}, {"at", "B1"}, {"columns", {"n"}}, {"rows", rows}});
  ::setrlimit(RLIMIT_FSIZE, &was);
  std::signal(SIGXFSZ, handler);
  EXPECT_TRUE(r.contains("isError")) << r.dump().substr(0, 500);
  EXPECT_NE(text(r).find("File too large; the file is unchanged"), std::string::npos) << text(r);
  EXPECT_EQ(ReadFile(path).value_or(""), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  // Once the limit is lifted, the same change is saved.
  r = c.result(2, "write_table", {{"path", "one.qel"}, {"at", "B1"}, {"columns", {"n"}}, {"rows", rows}});
  EXPECT_EQ(r["structuredContent"]["saved"], true) << r.dump().substr(0, 500);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Two agents, each through a server of its own, changing one file at once: one sorts its rows back and forth, the
// other types into a column the sort leaves alone. Each answer comes once its change is in the file (a reader of the
// file then finds it), and the file ends with all of them.
TEST_F(Tools, TwoAgentsChangingOneFileFindEachChangeSavedWhenAnswered) {
  constexpr int kRows = 3000;
  std::vector<std::pair<std::string, std::string>> cells;
  for (int r = 1; r <= kRows; ++r) {
    cells.push_back({"A" + std::to_string(r), std::to_string((r * 7919) % kRows)});
    cells.push_back({"B" + std::to_string(r), "=A" + std::to_string(r) + "*2"});
  }
  book("two.qel", cells);
  const std::string path = dir_ + "/two.qel";
  auto sorts = server(), types = server();
  Client sorter(*sorts), typist(*types);
  // The keys as the file holds them now, from the top; B beside each must stay twice its key.
  auto column = [&](std::string& fault) {
    std::vector<double> keys;
    auto f = headless::Open(path, false);
    if (!f) {
      fault = f.error().Message();
      return keys;
    }
    const sheet::Sheet& sh = *f->Book->Sheet(0);
    for (int r = 0; r < kRows; ++r) {
      const value::Value a = sh.Value({0, r}), b = sh.Value({1, r});
      if (b.Num != a.Num * 2) fault = "B" + std::to_string(r + 1) + " isn't twice its key";
      keys.push_back(a.Num);
    }
    return keys;
  };
  std::jthread sorting([&] {
    for (int i = 0; i < 4; ++i) {
      const bool descending = i % 2 == 0;
      Json r = sorter.result(100 + i, "sort",
                             {{"path", "two.qel"},
                              {"ref", "A1:B" + std::to_string(kRows)},
                              {"keys", {{{"column", "A"}, {"descending", descending}}}}});
      ASSERT_EQ(r["structuredContent"]["saved"], true) << r.dump().substr(0, 500);
      std::string fault;
      std::vector<double> keys = column(fault);
      EXPECT_EQ(fault, "") << "sort " << i;
      EXPECT_TRUE(descending ? std::is_sorted(keys.rbegin(), keys.rend()) : std::is_sorted(keys.begin(), keys.end()))
          << "sort " << i;
    }
  });
  for (int i = 1; i <= 4; ++i) {
    const std::string ref = "D" + std::to_string(i), typed = "x" + std::to_string(i);
    Json r = typist.result(i, "write_cells", {{"path", "two.qel"}, {"entries", {{{"ref", ref}, {"input", typed}}}}});
    ASSERT_EQ(r["structuredContent"]["saved"], true) << r.dump().substr(0, 500);
    auto f = headless::Open(path, false);
    ASSERT_TRUE(f) << f.error().Message();
    EXPECT_EQ(f->Book->Sheet(0)->Value(*formula::ParseAddr(ref)).Str, typed);
  }
  sorting.join();
  auto f = headless::Open(path, false);
  ASSERT_TRUE(f) << f.error().Message();
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(f->Book->Sheet(0)->Value({3, i - 1}).Str, "x" + std::to_string(i));
  std::string fault;
  std::vector<double> keys = column(fault);
  EXPECT_EQ(fault, "");
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// No answer passes what the common client reads (10 MiB a message, past which it ends the session): long lists
// are cut to fit, saying so and how many there were.
TEST_F(Tools, LongAnswersAreCutToFitTheClient) {
  {
    auto f = headless::Open(dir_ + "/errs.qel", true);
    ASSERT_TRUE(f) << f.error().Message();
    sheet::Sheet* sh = f->Book->Sheet(0);
    for (std::int64_t r = 0; r < 40000; ++r) ASSERT_TRUE(sh->Set(formula::Addr{0, r}, "=1/0"));
    const std::string wide(30000, 'w');
    for (std::int64_t r = 0; r < 400; ++r) ASSERT_TRUE(sh->Set(formula::Addr{1, r}, wide));
    ASSERT_TRUE(f->Save());
  }
  auto s = server();
  Client c(*s);
  Json r = c.result(1, "list_errors", {{"path", "errs.qel"}});
  ASSERT_FALSE(r.contains("isError")) << r.dump().substr(0, 300);
  EXPECT_LT(r.dump().size(), std::size_t{10} << 20);
  const Json& errs = r["structuredContent"];
  EXPECT_EQ(errs["truncated"], true);
  EXPECT_EQ(errs["total"], 40000);
  EXPECT_GT(errs["errors"].size(), 1000u);
  EXPECT_LT(errs["errors"].size(), 40000u);
  r = c.result(2, "read_range", {{"path", "errs.qel"}, {"ref", "B1:B400"}});
  ASSERT_FALSE(r.contains("isError")) << r.dump().substr(0, 300);
  EXPECT_LT(r.dump().size(), std::size_t{10} << 20);
  EXPECT_EQ(r["structuredContent"]["truncated"], true);
  EXPECT_LT(r["structuredContent"]["values"].size(), 400u);
  EXPECT_EQ(r["structuredContent"]["rows"], r["structuredContent"]["values"].size());
  r = c.result(3, "find", {{"path", "errs.qel"}, {"query", "www"}, {"limit", 1000}});
  ASSERT_FALSE(r.contains("isError")) << r.dump().substr(0, 300);
  EXPECT_LT(r.dump().size(), std::size_t{10} << 20);
  EXPECT_EQ(r["structuredContent"]["total"], 400);
  EXPECT_LT(r["structuredContent"]["matches"].size(), 400u);
  EXPECT_EQ(r["structuredContent"]["truncated"], true);
  // A list cut by its limit says so the same way; one given whole says it isn't cut.
  r = c.result(4, "find", {{"path", "errs.qel"}, {"query", "www"}, {"limit", 3}});
  EXPECT_EQ(r["structuredContent"]["matches"].size(), 3u);
  EXPECT_EQ(r["structuredContent"]["truncated"], true);
  r = c.result(5, "find", {{"path", "errs.qel"}, {"query", "#DIV/0!"}, {"ref", "A1:A2"}});
  EXPECT_EQ(r["structuredContent"]["matches"].size(), 2u) << r.dump();
  EXPECT_EQ(r["structuredContent"]["truncated"], false);
}

// A workbook whose description passes one answer is described in part, its lists cut short with their full counts,
// never refused whole.
TEST_F(Tools, ADescriptionTooLargeForOneAnswerIsCut) {
  {
    auto f = headless::Open(dir_ + "/wide.qel", true);
    ASSERT_TRUE(f) << f.error().Message();
    sheet::Workbook& wb = *f->Book;
    const std::string header(100, 'h');
    for (int k = 0; k < 300; ++k) {
      sheet::Sheet* sh = k == 0 ? wb.Sheet(0) : *wb.AddSheet("S" + std::to_string(k), k);
      for (std::int64_t col = 0; col < 100; ++col) {
        ASSERT_TRUE(sh->Set(formula::Addr{col, 0}, header + std::to_string(col)));
        ASSERT_TRUE(sh->Set(formula::Addr{col, 1}, "1"));
      }
    }
    ASSERT_TRUE(f->Save());
  }
  book("small.qel", {{"A1", "x"}});
  auto s = server();
  Client c(*s);
  Json r = c.result(1, "describe", {{"path", "wide.qel"}});
  ASSERT_FALSE(r.contains("isError")) << r.dump().substr(0, 300);
  EXPECT_LT(r.dump().size(), std::size_t{10} << 20);
  const Json& out = r["structuredContent"];
  EXPECT_EQ(out["truncated"], true);
  EXPECT_EQ(out["sheets_total"], 300);
  EXPECT_GT(out["sheets"].size(), 10u);
  EXPECT_LT(out["sheets"].size(), 300u);
  Json small = c.result(2, "describe", {{"path", "small.qel"}});
  EXPECT_FALSE(small["structuredContent"].contains("truncated")) << small.dump();
  EXPECT_FALSE(small["structuredContent"].contains("sheets_total")) << small.dump();
}

// The answer says why a formula failed in the words that fit: an array past the size formulas build is not a wrong
// type of value.
TEST_F(Tools, EvaluateSaysAnArrayIsTooLargeToBuild) {
  book("one.qel", {{"A1", "5"}});
  auto s = server();
  Client c(*s);
  Json r = c.result(1, "evaluate", {{"path", "one.qel"}, {"formula", "=SEQUENCE(1048576,16384)"}, {"at", "C1"}});
  ASSERT_FALSE(r.contains("isError")) << r.dump();
  EXPECT_EQ(r["structuredContent"]["error"],
            "Array too large to build (more than 2097152 values) in SEQUENCE(1048576,16384)")
      << r.dump();
  r = c.result(2, "evaluate", {{"path", "one.qel"}, {"formula", "=\"a\"+1"}, {"at", "C1"}});
  EXPECT_EQ(r["structuredContent"]["error"], "Wrong type of value in \"a\"+1") << r.dump();
}

// A call that holds one workbook leaves calls on another to answer meanwhile. The hook that runs on every workbook
// opened for a call holds the first one for as long as the test wants.
TEST_F(Tools, ACallOnOneWorkbookDoesNotHoldUpCallsOnAnother) {
  book("slow.qel", {{"A1", "1"}});
  book("quick.qel", {{"A1", "2"}});
  std::mutex mu;
  std::condition_variable cv;
  bool armed = false, held = false, release = false;
  Options o;
  o.Prepare = [&](const Ctx&, headless::File& f) -> Status {
    if (!f.Path.ends_with("/slow.qel")) return Ok();
    std::unique_lock lock(mu);
    if (!armed) return Ok();
    armed = false;
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return Ok();
  };
  auto s = server(o);
  Client c(*s);
  ASSERT_FALSE(c.result(1, "describe", {{"path", "slow.qel"}}).contains("isError"));
  {
    std::lock_guard lock(mu);
    armed = true;
  }
  c.call(2, "read_range", {{"path", "slow.qel"}, {"ref", "A1"}});
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return held; }));
  }
  c.call(3, "describe", {{"path", "quick.qel"}});
  auto quick = c.await(3, 30s);
  {
    std::lock_guard lock(mu);
    release = true;
    cv.notify_all();
  }
  ASSERT_TRUE(quick) << "the call on quick.qel waited for the one on slow.qel";
  EXPECT_FALSE((*quick)["result"].contains("isError")) << quick->dump();
  auto slow = c.await(2);
  ASSERT_TRUE(slow);
  EXPECT_EQ((*slow)["result"]["structuredContent"]["values"][0][0], 1);
}

// A long evaluate holds up no other call on its file, and a cancelled one stops at once: of two equal long
// evaluates, the one cancelled has let go of its workbook while the other still computes. The hook that runs on
// every workbook opened for a call keeps sight of each, with its call's stop token.
TEST_F(Tools, ALongEvaluateStopsWhenCancelledAndHoldsUpNoOtherCall) {
  book("one.qel", {{"A1", "5"}});
  struct Opened {
    std::weak_ptr<sheet::Workbook> book;
    std::stop_token stop;
  };
  std::mutex mu;
  std::vector<Opened> opened;
  Options o;
  o.Prepare = [&](const Ctx& ctx, headless::File& f) -> Status {
    std::lock_guard lock(mu);
    opened.push_back({f.Book, ctx.stop});
    return Ok();
  };
  auto count = [&] {
    std::lock_guard lock(mu);
    return opened.size();
  };
  auto at = [&](std::size_t i) {
    std::lock_guard lock(mu);
    return opened[i];
  };
  auto s = server(o);
  Client c(*s);
  ASSERT_FALSE(c.result(1, "read_range", {{"path", "one.qel"}, {"ref", "A1"}}).contains("isError"));
  {
    std::lock_guard lock(mu);
    opened.clear();
  }
  // Sixty million lambda applications that read no cell: seconds of work.
  const Json slow = {{"path", "one.qel"},
                     {"formula", "=REDUCE(0,SEQUENCE(60000),LAMBDA(a,b,a+REDUCE(0,SEQUENCE(1000),LAMBDA(x,y,x+y))))"}};
  c.call(2, "evaluate", slow);
  ASSERT_TRUE(qel::testing::WaitUntil([&] { return count() >= 1; }));
  c.call(3, "evaluate", slow);
  ASSERT_TRUE(qel::testing::WaitUntil([&] { return count() >= 2; }));
  auto read = c.result(4, "read_range", {{"path", "one.qel"}, {"ref", "A1"}});
  EXPECT_EQ(read["structuredContent"]["values"][0][0], 5) << read.dump();
  EXPECT_FALSE(c.await(2, 0ms)) << "the read waited for the evaluate";

  c.send({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 3}}}});
  Opened cancelled = at(1);
  ASSERT_TRUE(qel::testing::WaitUntil([&] { return cancelled.book.expired(); }));
  EXPECT_TRUE(cancelled.stop.stop_requested());
  EXPECT_FALSE(at(0).book.expired()) << "the cancelled evaluate ran as long as one not cancelled";
  EXPECT_FALSE(c.await(2, 0ms)) << "the evaluate not cancelled was done before the cancelled one stopped";
  // A cancelled call gets no answer.
  EXPECT_TRUE(c.result(5, "read_range", {{"path", "one.qel"}, {"ref", "A1"}}).contains("structuredContent"));
  EXPECT_FALSE(c.await(3, 0ms));
}

// A cancelled write keeps nothing: its long recalculation stops, nothing is saved and no answer comes. A write the
// client cancels once it is saving is saved, and answered, so that the client knows what was done.
TEST_F(Tools, ACancelledWriteChangesNothingAndASavedOneAnswers) {
  // Cheap as the file is, sixty million lambda applications once A1 passes 5.
  book("one.qel", {{"A1", "5"},
                   {"B1", "=IF(A1>5,REDUCE(0,SEQUENCE(60000),LAMBDA(a,b,a+REDUCE(0,SEQUENCE(1000),LAMBDA(x,y,x+y)))),"
                          "0)"}});
  const std::string path = dir_ + "/one.qel";
  const std::string before = ReadFile(path).value_or("");
  std::mutex mu;
  std::weak_ptr<sheet::Workbook> opened;
  std::stop_token stop;
  std::atomic<bool> saving{false};
  Options o;
  o.Prepare = [&](const Ctx& ctx, headless::File& f) -> Status {
    std::lock_guard lock(mu);
    opened = f.Book;
    stop = ctx.stop;
    return Ok();
  };
  o.Save = [&](const headless::File& f) -> Status {
    saving = true;
    std::stop_token st;
    {
      std::lock_guard lock(mu);
      st = stop;
    }
    EXPECT_TRUE(qel::testing::WaitUntil([&] { return st.stop_requested(); }));
    return f.Save();
  };
  auto s = server(o);
  Client c(*s);
  auto cancel = [&](int id) {
    c.send({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", id}}}});
  };
  auto copy = [&] {
    std::lock_guard lock(mu);
    return opened;
  };

  c.call(1, "write_cells", {{"path", "one.qel"}, {"entries", {{{"ref", "A1"}, {"input", "6"}}}}});
  ASSERT_TRUE(qel::testing::WaitUntil([&] { return !copy().expired(); }));
  cancel(1);
  ASSERT_TRUE(qel::testing::WaitUntil([&] { return copy().expired(); }));
  EXPECT_FALSE(saving.load());
  EXPECT_EQ(ReadFile(path).value_or(""), before);
  Json read = c.result(2, "read_range", {{"path", "one.qel"}, {"ref", "A1"}});
  EXPECT_EQ(read["structuredContent"]["values"][0][0], 5) << read.dump();
  EXPECT_FALSE(c.await(1, 0ms)) << "the cancelled write answered";

  c.call(3, "write_cells", {{"path", "one.qel"}, {"entries", {{{"ref", "B2"}, {"input", "saved"}}}}});
  ASSERT_TRUE(qel::testing::WaitUntil([&] { return saving.load(); }));
  cancel(3);
  auto saved = c.await(3);
  ASSERT_TRUE(saved) << "the write that saved gave no answer";
  EXPECT_EQ((*saved)["result"]["structuredContent"]["saved"], true) << saved->dump();
  EXPECT_NE(ReadFile(path).value_or("").find("saved"), std::string::npos);
}

// Another program saves the workbook the way editors do, writing a new file and renaming it over the name, again
// and again while an agent reads and writes it: every call reads the file the name holds, one or the other, and
// none is refused as a link.
TEST_F(Tools, AFileReplacedByRenameAgainAndAgainIsReadNotRefused) {
  book("r.qel", {{"A1", "first"}});
  book("next.qel", {{"A1", "renamed"}});
  fs::rename(dir_ + "/next.qel", dir_ + "/.next");
  struct stat was {};
  ASSERT_EQ(::stat((dir_ + "/r.qel").c_str(), &was), 0);
  const std::string loop = "cd '" + dir_ + "' && while [ ! -e .stop ]; do cp .next .t && mv -f .t r.qel; done; rm .stop";
  const char* argv[] = {"sh", "-c", loop.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
  struct stopLoop {
    std::string dir;
    pid_t pid;
    ~stopLoop() {
      std::ofstream(dir + "/.stop") << "";
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  } stopping{dir_, pid};
  ASSERT_TRUE(qel::testing::WaitUntil([&] {
    struct stat now {};
    return ::stat((dir_ + "/r.qel").c_str(), &now) == 0 && now.st_ino != was.st_ino;
  })) << "the other program never renamed";
  auto s = server();
  Client c(*s);
  int refusedAsLink = 0, reads = 0;
  for (int i = 1; i <= 400; ++i) {
    Json r = c.result(2 * i, "read_range", {{"path", "r.qel"}, {"ref", "A1"}});
    if (r.value("isError", false)) {
      if (text(r).find("link") != std::string::npos) ++refusedAsLink;
      ADD_FAILURE() << "read " << i << ": " << text(r);
      continue;
    }
    ++reads;
    const Json& v = r["structuredContent"]["values"][0][0];
    EXPECT_TRUE(v == "first" || v == "renamed") << v.dump();
    // A write either lands or says the file changed under it; never that it leads outside.
    Json w = c.result(2 * i + 1, "write_cells", {{"path", "r.qel"}, {"entries", {{{"ref", "B1"}, {"input", "x"}}}}});
    if (w.value("isError", false)) {
      EXPECT_EQ(text(w).find("outside"), std::string::npos) << text(w);
    }
  }
  EXPECT_EQ(refusedAsLink, 0);
  EXPECT_EQ(reads, 400);
}

// A subfolder swapped for a link out of the root and back, again and again while an agent writes and reads a
// workbook in it: nothing outside is read or written, whichever way each call goes.
TEST_F(Tools, AFolderSwappedForALinkOutDuringCallsKeepsThemInside) {
  char tmpl[] = "/tmp/qel-mcpoutside-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string outside = fs::canonical(tmpl).string();
  fs::create_directories(dir_ + "/sub");
  book("sub/w.qel", {{"A1", "inside"}});
  {
    auto f = headless::Open(outside + "/w.qel", true);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Book->Sheet(0)->Set(formula::Addr{0, 0}, "outside"));
    ASSERT_TRUE(f->Save());
  }
  const std::string kept = ReadFile(outside + "/w.qel").value_or("");
  fs::create_directory_symlink(outside, dir_ + "/link");
  auto s = server();
  Client c(*s);
  std::atomic<bool> done{false};
  std::atomic<int> swaps{0};
  // Each exchange swaps the folder and the link under their names at once.
  std::jthread swapper([&] {
    const std::string sub = dir_ + "/sub", link = dir_ + "/link";
    while (!done.load() && swaps.load() < 200000) {
      if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) != 0) break;
      ++swaps;
    }
  });
  int wrote = 0, read = 0;
  for (int i = 1; i <= 300; ++i) {
    Json w = c.result(2 * i, "write_cells", {{"path", "sub/w.qel"}, {"entries", {{{"ref", "B1"}, {"input", std::to_string(i)}}}}});
    if (!w.value("isError", false)) ++wrote;
    Json r = c.result(2 * i + 1, "read_range", {{"path", "sub/w.qel"}, {"ref", "A1"}});
    if (r.value("isError", false)) continue;
    ++read;
    EXPECT_EQ(r["structuredContent"]["values"][0][0], "inside") << "read the file outside the root, call " << i;
  }
  done = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 0);
  EXPECT_EQ(ReadFile(outside + "/w.qel").value_or(""), kept) << "a write landed outside the root";
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(outside)) ++files;
  EXPECT_EQ(files, 1u) << "a file was made outside the root";
  // The calls that got through did their work inside.
  EXPECT_GT(wrote + read, 0);
  fs::remove_all(outside);
}

// A file name of a megabyte is answered by its start, whatever way it fails.
TEST_F(Tools, AHugeFileNameIsntEchoed) {
  auto s = server();
  Client c(*s);
  const std::string name(1 << 20, 'a');
  const std::pair<const char*, Json> calls[] = {
      {"read_range", {{"path", name + ".qel"}, {"ref", "A1"}}},
      {"read_range", {{"path", name + "/b.qel"}, {"ref", "A1"}}},
      {"read_range", {{"path", "/" + name + ".qel"}, {"ref", "A1"}}},
      {"describe", {{"path", name + ".csv"}}},
      {"create_workbook", {{"path", name + ".qel"}}},
      {"create_workbook", {{"path", "made.qel"}, {"from", name + ".csv"}}},
  };
  int id = 1;
  for (const auto& [tool, args] : calls) {
    SCOPED_TRACE(tool);
    Json r = c.result(id++, tool, args);
    EXPECT_EQ(r["isError"], true);
    EXPECT_LT(r.dump().size(), 2000u) << text(r).substr(0, 300);
  }
}

// A FIFO named like a workbook in a root is refused at once, and the calls after it are answered.
TEST_F(Tools, AFifoNamedLikeAWorkbookIsRefused) {
  book("one.qel", {{"A1", "5"}});
  TestFifo fifo(dir_ + "/f.qel");
  ASSERT_TRUE(fifo.Made());
  auto s = server();
  Client c(*s);
  for (const char* tool : {"read_range", "describe"}) {
    Json r = c.result(1, tool, {{"path", "f.qel"}, {"ref", "A1"}});
    EXPECT_EQ(r["isError"], true) << tool;
    EXPECT_NE(text(r).find("f.qel isn't a regular file"), std::string::npos) << tool << ": " << text(r);
  }
  Json r = c.result(2, "read_range", {{"path", "one.qel"}, {"ref", "A1"}});
  ASSERT_FALSE(r.contains("isError")) << text(r);
  EXPECT_EQ(r["structuredContent"]["values"][0][0], 5);
}

// So is a FIFO named like a file qel imports, by every tool and as what create_workbook makes a workbook from.
TEST_F(Tools, AnImportThatIsntARegularFileIsRefused) {
  std::vector<std::unique_ptr<TestFifo>> fifos;
  std::vector<std::string> names;
  for (const char* ext : {"csv", "tsv", "xlsx", "sqlite", "parquet", "json", "nuon", "wk1"}) {
    names.push_back(fmt::format("ff.{}", ext));
    fifos.push_back(std::make_unique<TestFifo>(dir_ + "/" + names.back()));
    ASSERT_TRUE(fifos.back()->Made());
  }
  auto s = server();
  Client c(*s);
  int id = 1;
  for (const std::string& name : names) {
    const std::pair<const char*, Json> calls[] = {{"read_range", {{"path", name}, {"ref", "A1"}}},
                                                  {"describe", {{"path", name}}},
                                                  {"find", {{"path", name}, {"query", "x"}}},
                                                  {"evaluate", {{"path", name}, {"formula", "=1"}}}};
    for (const auto& [tool, args] : calls) {
      SCOPED_TRACE(name + " " + tool);
      Json r = c.result(id++, tool, args);
      EXPECT_EQ(r["isError"], true);
      EXPECT_EQ(text(r), name + " isn't a regular file");
    }
    SCOPED_TRACE(name + " create_workbook");
    Json r = c.result(id++, "create_workbook", {{"path", "made.qel"}, {"from", name}});
    EXPECT_EQ(r["isError"], true);
    EXPECT_EQ(text(r), name + " isn't a regular file");
  }
  EXPECT_FALSE(fs::exists(dir_ + "/made.qel"));
}

// A workbook made from an XLSX file says which cells the import could not take as written.
TEST_F(Tools, CreateWorkbookWarnsOfCellsTheImportLeftOut) {
  fileio::testing::BookSpec b;
  b.sst = fileio::testing::sst("<si><t>kept</t></si>");
  b.sheets.push_back({"Sheet1", fileio::testing::worksheet(
                                    R"(<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>4</v></c>)"
                                    R"(<c r="C1"><f>SUM((1)</f></c><c r="D1"><f>1+</f><v>7</v></c></row></sheetData>)")});
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/in.xlsx", fileio::testing::bookBytes(b)));
  auto s = server();
  Client c(*s);
  Json r = c.result(1, "create_workbook", {{"path", "made.qel"}, {"from", "in.xlsx"}});
  ASSERT_FALSE(r.contains("isError")) << text(r);
  EXPECT_EQ(r["structuredContent"]["warnings"],
            Json::array({"1 cell left blank: the shared strings they name aren't in the file, e.g. B1 (string 4)",
                         "1 formula kept as values, e.g. D1 =1+",
                         "1 formula left blank, unreadable and saved without a value, e.g. C1 =SUM((1)"}));
  // A workbook made empty has none.
  r = c.result(2, "create_workbook", {{"path", "empty.qel"}});
  EXPECT_FALSE(r["structuredContent"].contains("warnings")) << r.dump();
}

// A formula of megabytes that the import keeps as its value is named in the warning by its start and its length: the
// answer says what was made instead of being too large to send once the file is written.
TEST_F(Tools, CreateWorkbookFromAHugeFormulaAnswersWhatItMade) {
  fileio::testing::BookSpec b;
  // Digits at random, so that the part doesn't compress like a zip bomb.
  std::string huge = "SUM((1";
  std::mt19937 rng(7);
  while (huge.size() < (std::size_t{20} << 20)) huge += char('0' + rng() % 10);
  b.sheets.push_back({"Sheet1", fileio::testing::worksheet(R"(<sheetData><row r="1"><c r="A1"><f>)" + huge +
                                                           R"(</f><v>7</v></c></row></sheetData>)")});
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/huge.xlsx", fileio::testing::bookBytes(b)));
  auto s = server();
  Client c(*s);
  Json r = c.result(1, "create_workbook", {{"path", "made.qel"}, {"from", "huge.xlsx"}});
  ASSERT_FALSE(r.contains("isError")) << text(r).substr(0, 300);
  EXPECT_EQ(r["structuredContent"]["path"], "made.qel");
  EXPECT_EQ(r["structuredContent"]["warnings"],
            Json::array({"1 formula kept as values, e.g. A1 =" + huge.substr(0, kQuotePrefix - 1) +
                         "… (20,971,521 bytes)"}));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/made.qel"));
}

// A write's change list is what comparing the file before with the file after gives, byte for byte, whichever way
// the change was made: cells written over formulas that read them from their row, from afar and from another sheet,
// rows sorted under them, and both in one apply_operations; formats and dates among them.
TEST_F(Tools, AChangeListIsTheComparisonOfTheFileBeforeAndAfter) {
  auto op = [](std::string name, std::string ref, std::string input = "", std::string format = "") {
    headless::Operation o;
    o.Op = std::move(name);
    o.Ref = std::move(ref);
    o.Input = std::move(input);
    o.Format = std::move(format);
    return o;
  };
  struct Case {
    const char* name;
    const char* tool;
    Json args;
  };
  const Json sortArgs = {{"ref", "A1:C6"}, {"keys", {{{"column", "amount"}, {"descending", true}}}}, {"header", true}};
  Json applied = sortArgs;
  applied["op"] = "sort";
  const Case cases[] = {
      {"one cell", "write_cells", {{"entries", {{{"ref", "B3"}, {"input", "40"}}}}}},
      {"cells over a formula and a format", "write_cells",
       {{"entries", {{{"ref", "B2"}, {"input", "=B3+1"}}, {{"ref", "A4"}, {"input", "West"}}, {{"ref", "F1"}, {"input", "x"}}}}}},
      {"the same input again", "write_cells", {{"entries", {{{"ref", "B2"}, {"input", "5"}}}}}},
      {"rows sorted", "sort", sortArgs},
      {"rows sorted and a cell set", "apply_operations",
       {{"operations", {applied, {{"op", "set"}, {"ref", "B6"}, {"input", "2"}}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/c.qel";
    {
      auto f = headless::Open(path, true);
      ASSERT_TRUE(f) << f.error().Message();
      ASSERT_TRUE(headless::Apply(*f->Book,
                                  {op("set", "A1", "region"), op("set", "B1", "amount"), op("set", "C1", "twice"),
                                   op("set", "A2", "South"), op("set", "B2", "5"), op("set", "C2", "=B2*2"),
                                   op("set", "A3", "East"), op("set", "B3", "3", "0.00%"), op("set", "C3", "=B3*2"),
                                   op("set", "A4", "2024-01-05"), op("set", "B4", "9"), op("set", "C4", "=B4*2"),
                                   op("set", "A5", "North"), op("set", "B5", "9"), op("set", "C5", "=B5*2"),
                                   op("set", "A6", "Far"), op("set", "B6", "1"), op("set", "C6", "=B6*2"),
                                   op("set", "E1", "=SUM(B2:B6)"), op("set", "E2", "=C3&A2"),
                                   op("add_sheet", "", "", ""), op("set", "Sheet2!A1", "=Sheet1!B3*10")},
                                  false)
                      .Err);
      ASSERT_TRUE(f->Save());
    }
    const std::string before = *ReadFile(path);
    auto s = server();
    Client cl(*s);
    Json args = c.args;
    args["path"] = "c.qel";
    Json r = cl.result(1, c.tool, args);
    ASSERT_FALSE(r.value("isError", false)) << r.dump();
    auto old = diff::Read(before), neu = diff::Read(*ReadFile(path));
    ASSERT_TRUE(old && neu);
    Json want = Json::array();
    for (const headless::Change& ch : headless::Changes(diff::Compare(*old, *neu)))
      want.push_back({{"field", ch.Field}, {"item", ch.Item}, {"kind", ch.Kind}, {"new", Json::parse(ch.New)},
                      {"old", Json::parse(ch.Old)}, {"sheet", ch.Sheet}});
    EXPECT_EQ(r["structuredContent"]["changes"], want) << r["structuredContent"].dump();
    EXPECT_EQ(r["structuredContent"]["saved"], !want.empty());
  }
}

// Columns that read their row's key and otherwise fixed tables and a fixed rate, on another sheet and their own:
// sorted by an agent, then written by a second writer on the file and sorted again, each formula gives what the
// tables give for its key in the file read afresh.
TEST_F(Tools, SortedLookupColumnsGiveWhatTheirTablesGive) {
  constexpr int table = 20, rows = 400;
  const std::string path = dir_ + "/lk.qel";
  ASSERT_TRUE(WriteFileAtomic(path, sheet::testing::LookupBookText(table, rows)));
  auto expectJoined = [&](bool descending) {
    auto f = headless::Open(path, false);
    ASSERT_TRUE(f) << f.error().Message();
    sheet::Sheet* s = f->Book->Sheet(0);
    sheet::Sheet* lookup = f->Book->Sheet(1);
    const double rate = lookup->Value(formula::Addr{2, 0}).Num;
    for (int r = 2; r <= rows; ++r) {
      const value::Value k = s->Value(formula::Addr{0, r - 1});
      ASSERT_EQ(k.Kind, value::KindNumber) << "A" << r;
      if (r > 2) {
        const double above = s->Value(formula::Addr{0, r - 2}).Num;
        EXPECT_TRUE(descending ? above >= k.Num : above <= k.Num) << "A" << r;
      }
      const value::Value b = s->Value(formula::Addr{1, r - 1}), d = s->Value(formula::Addr{3, r - 1});
      EXPECT_EQ(s->Value(formula::Addr{2, r - 1}).Num, rate + k.Num) << "C" << r;
      if (k.Num > table) {
        EXPECT_EQ(b.String(), "#N/A") << "B" << r;
        EXPECT_EQ(d.String(), "#N/A") << "D" << r;
        continue;
      }
      const std::int64_t at = std::int64_t(k.Num) - 1;
      EXPECT_EQ(b.Num, lookup->Value(formula::Addr{1, at}).Num) << "B" << r;
      EXPECT_EQ(d.Num, s->Value(formula::Addr{8, at}).Num) << "D" << r;
    }
  };
  auto s = server();
  Client cl(*s);
  const std::string ref = "A1:D" + std::to_string(rows);
  Json r = cl.result(1, "sort", {{"path", "lk.qel"}, {"ref", ref}, {"keys", {{{"column", "k"}}}}, {"header", true}});
  ASSERT_FALSE(r.value("isError", false)) << r.dump().substr(0, 300);
  expectJoined(false);
  {
    // A second writer: the rate and a row of each table.
    auto f = headless::Open(path, false);
    ASSERT_TRUE(f) << f.error().Message();
    ASSERT_TRUE(f->Book->Sheet(1)->Set(formula::Addr{2, 0}, "1.5"));
    ASSERT_TRUE(f->Book->Sheet(1)->Set(formula::Addr{1, 4}, "-7.25"));
    ASSERT_TRUE(f->Book->Sheet(0)->Set(formula::Addr{8, 5}, "-2.5"));
    ASSERT_TRUE(f->Save());
  }
  r = cl.result(2, "sort",
                {{"path", "lk.qel"}, {"ref", ref}, {"keys", {{{"column", "k"}, {"descending", true}}}}, {"header", true}});
  ASSERT_FALSE(r.value("isError", false)) << r.dump().substr(0, 300);
  expectJoined(true);
}

}  // namespace
}  // namespace qel::mcp
