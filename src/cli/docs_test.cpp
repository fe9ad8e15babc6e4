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
