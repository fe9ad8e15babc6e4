// The pages the program and the README send a reader to are there, and the install rule puts the program on a
// prefix's PATH.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/process.h"

namespace qel::cli {
namespace {

namespace fs = std::filesystem;

ProcessResult runIn(const std::string& dir, const std::string& program, const std::vector<std::string>& args) {
  ProcessOptions o;
  o.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/cfg",
                                   "NO_COLOR=1"};
  o.dir = dir;
  o.timeout = std::chrono::seconds(120);
  auto r = RunProcess(program, args, o);
  EXPECT_TRUE(r) << r.error().Message();
  return r.value_or(ProcessResult{});
}

struct Docs : ::testing::Test {
  Docs() {
    char tmpl[] = "/tmp/qel-docs-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~Docs() override { fs::remove_all(dir); }
  std::string dir;
};

// Every docs/ path that a usage text, a setting's description or the README names.
TEST_F(Docs, EveryPageTheProgramAndTheReadmeNameExists) {
  std::vector<std::pair<std::string, std::string>> texts;  // where, text
  const std::vector<std::vector<std::string>> runs = {
      {"--help"},          {"get", "--help"},    {"set", "--help"},          {"recalc", "--help"},
      {"export", "--help"}, {"describe", "--help"}, {"diff", "--help"},       {"merge-driver", "--help"},
      {"mcp", "--help"},   {"agent", "--help"},  {"serve", "--help"},        {"config", "default"},
  };
  for (const auto& args : runs) {
    ProcessResult r = runIn(dir, QEL_BINARY, args);
    std::string where = "qel";
    for (const std::string& a : args) where += " " + a;
    texts.push_back({where, r.out + r.err});
  }
  auto readme = ReadFile(std::string(QEL_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(readme);
  texts.push_back({"README.md", *readme});
  const std::regex path(R"(docs/[A-Za-z0-9_./-]*[A-Za-z0-9_])");
  std::set<std::string> named;
  for (const auto& [where, text] : texts) {
    for (auto it = std::sregex_iterator(text.begin(), text.end(), path); it != std::sregex_iterator(); ++it) {
      std::string p = it->str();
      named.insert(p);
      EXPECT_TRUE(fs::is_regular_file(fs::path(QEL_SOURCE_DIR) / p)) << where << " names " << p;
    }
  }
  // The usage texts name the pages of the subcommands; a pattern that matched nothing would pass vacuously.
  EXPECT_TRUE(named.contains("docs/nushell/README.md"));
  EXPECT_TRUE(named.contains("docs/files/linked.md"));
}

// What the README says of the program agrees with the program: the export formats its usage takes, and the MCP
// entry, which names the program by its full path.
TEST_F(Docs, TheReadmeSaysWhatTheProgramDoes) {
  auto readme = ReadFile(std::string(QEL_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(readme);
  std::smatch m;
  ProcessResult usage = runIn(dir, QEL_BINARY, {"export", "--help"});
  std::string text = usage.out + usage.err;
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(out\.([a-z|]+))"))) << text;
  std::string kinds = m[1];
  // The README and the page of the workbook subcommands each give the export line.
  for (const char* page : {"README.md", "docs/files/scripts.md"}) {
    auto doc = ReadFile(std::string(QEL_SOURCE_DIR) + "/" + page);
    ASSERT_TRUE(doc) << page;
    ASSERT_TRUE(std::regex_search(*doc, m, std::regex(R"(qel export book\.qel out\.csv[^#\n]*# ([^\n]*))"))) << page;
    std::string line = m[1];
    for (std::size_t at = 0; at <= kinds.size();) {
      std::size_t bar = std::min(kinds.find('|', at), kinds.size());
      std::string kind = kinds.substr(at, bar - at);
      EXPECT_NE(line.find(kind), std::string::npos) << page << "'s export line leaves out " << kind << ": " << line;
      at = bar + 1;
    }
  }
  ProcessResult entry = runIn(dir, QEL_BINARY, {"agent", "--install-mcp", "claude-code", "--print"});
  ASSERT_TRUE(std::regex_search(entry.out, m, std::regex(R"re("command": "([^"]*)")re"))) << entry.out;
  EXPECT_TRUE(fs::path(std::string(m[1])).is_absolute()) << entry.out;
  EXPECT_NE(readme->find("The entry holds the full path of the `qel` that writes it"), std::string::npos);
  EXPECT_EQ(readme->find("The host starts `qel` by name"), std::string::npos);
}

// The nushell page tells how to send the table back as the program asks it: Ctrl+Q quits, and the question it asks
// then takes Enter or S.
TEST_F(Docs, TheNushellPageQuitsAsTheProgramDoes) {
  auto page = ReadFile(std::string(QEL_SOURCE_DIR) + "/docs/nushell/README.md");
  ASSERT_TRUE(page);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*page, m, std::regex(R"(# pick rows, ([^\n]*) to send them back)"))) << *page;
  EXPECT_EQ(m[1].str(), "Ctrl+Q, then Enter or S");
}

// A variable the user pages tell of is one the program reads: a setting's, as the reference of the settings lists
// them (which the registry keeps in step).
TEST_F(Docs, TheVariablesThePagesNameAreSettings) {
  auto reference = ReadFile(std::string(QEL_SOURCE_DIR) + "/docs/reference/config.md");
  ASSERT_TRUE(reference);
  const std::regex variable(R"((QEL_[A-Z0-9_]*[A-Z0-9]))");
  int seen = 0;
  for (const char* folder : {"docs/files", "docs/nushell", "docs/terminal", "docs/agents"}) {
    for (const auto& e : fs::directory_iterator(fs::path(QEL_SOURCE_DIR) / folder)) {
      auto page = ReadFile(e.path().string());
      ASSERT_TRUE(page) << e.path();
      for (auto it = std::sregex_iterator(page->begin(), page->end(), variable); it != std::sregex_iterator(); ++it) {
        ++seen;
        std::string name = (*it)[1].str();
        EXPECT_NE(reference->find("`" + name + "`"), std::string::npos)
            << e.path().filename() << " names " << name << ", which no setting reads";
      }
    }
  }
  EXPECT_GT(seen, 0);
}

// The page of the agents' server lists every tool the server offers.
TEST_F(Docs, TheMCPPageNamesEveryTool) {
  ProcessOptions o;
  o.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/cfg"};
  o.dir = dir;
  o.timeout = std::chrono::seconds(60);
  o.input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
      R"("clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
      "\n";
  auto r = RunProcess(QEL_BINARY, {"mcp", "--root", dir}, o);
  ASSERT_TRUE(r) << r.error().Message();
  auto page = ReadFile(std::string(QEL_SOURCE_DIR) + "/docs/agents/mcp.md");
  ASSERT_TRUE(page);
  // The answer to tools/list, one line; a tool's name is the one text-valued "name" in it.
  std::string list;
  for (std::size_t at = 0, nl; at < r->out.size(); at = nl + 1) {
    nl = r->out.find('\n', at);
    if (nl == std::string::npos) nl = r->out.size();
    std::string line = r->out.substr(at, nl - at);
    if (line.find(R"("id":2)") != std::string::npos) list = line;
  }
  const std::regex tool(R"re("name":"([a-z_]+)")re");
  int seen = 0;
  for (auto it = std::sregex_iterator(list.begin(), list.end(), tool); it != std::sregex_iterator(); ++it) {
    ++seen;
    std::string name = (*it)[1].str();
    EXPECT_NE(page->find("`" + name + "`"), std::string::npos) << "docs/agents/mcp.md leaves out " << name;
  }
  EXPECT_TRUE(seen > 0) << r->out;
}

// cmake --install puts the program in the prefix's bin folder, from where it runs.
TEST_F(Docs, TheInstallRulePutsQelInThePrefixsBin) {
  fs::path build = fs::path(QEL_BINARY).parent_path();
  ProcessResult in = runIn(dir, QEL_CMAKE, {"--install", build.string(), "--prefix", dir + "/prefix"});
  ASSERT_EQ(in.exitCode, 0) << in.out << in.err;
  fs::path qel = fs::path(dir) / "prefix" / "bin" / "qel";
  ASSERT_TRUE(fs::is_regular_file(qel)) << in.out;
  ProcessResult v = runIn(dir, qel.string(), {"version"});
  EXPECT_EQ(v.exitCode, 0) << v.err;
  EXPECT_TRUE(v.out.starts_with("qel ")) << v.out;
}

}  // namespace
}  // namespace qel::cli
