// qel mcp, qel agent and qel nu --install-module, through the built program; and the host files' editing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/process.h"
#include "cli/agent_internal.h"

namespace fs = std::filesystem;

namespace qel::cli {
namespace {

// Checks the editing of host files by calling the functions on strings, and the commands by
// running the built program. The fixture gives each test a temporary home folder, passed on
// through the environment and used as the working folder, so installed files land there and go
// away with it. Tests that need nu, node or the MCP client package skip themselves when it isn't
// there. Many checks use rfind(text, 0) == 0, which is true when the output starts with the text.
const std::string kCmd = "/opt/qel/bin/qel";
// What a host would be told to run for one root; the JSON and TOML tests use it so that their
// expected texts describe the same server.
const std::vector<std::string> kArgs = {"mcp", "--root", "/w"};

TEST(JsonEntry, OtherMembersKeepTheirBytes) {
  // The uneven spacing in zeta and other is the point of the input: a parse and dump would even it
  // out, so finding it in the result shows that the bytes were copied.
  std::string old = "{\n  \"zeta\": {\"b\": 1,   \"a\": [1,2]},\n  \"mcpServers\": {\n    \"other\": { \"command\": "
                    "\"x\" }\n  },\n  \"alpha\": true\n}\n";
  auto e = jsonEntry(old, true, kCmd, kArgs);
  ASSERT_TRUE(e) << e.error().Message();
  EXPECT_FALSE(e->upToDate);
  // The top members come back sorted as alpha, mcpServers, zeta, and the new entry carries the
  // type and env that the typed form adds.
  EXPECT_EQ(e->content,
            "{\n  \"alpha\": true,\n  \"mcpServers\": {\n    \"other\": { \"command\": \"x\" },\n    \"qel\": {\n      "
            "\"args\": [\n        \"mcp\",\n        \"--root\",\n        \"/w\"\n      ],\n      \"command\": "
            "\"/opt/qel/bin/qel\",\n      \"env\": {},\n      \"type\": \"stdio\"\n    }\n  },\n  \"zeta\": {\"b\": 1,   "
            "\"a\": [1,2]}\n}\n");
  // Written again, or with its members in another order, it is up to date.
  auto again = jsonEntry(e->content, true, kCmd, kArgs);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->upToDate);
  // The members stand in another order and on other lines than qel writes them, so a comparison of
  // text would call this a change.
  auto reordered = jsonEntry(R"({"mcpServers": {"qel": {"type": "stdio", "env": {}, "args": ["mcp", "--root", "/w"],
    "command": "/opt/qel/bin/qel"}}})",
                             true, kCmd, kArgs);
  ASSERT_TRUE(reordered);
  EXPECT_TRUE(reordered->upToDate);
  // Another root is a change.
  auto more = jsonEntry(e->content, true, kCmd, {"mcp", "--root", "/w", "--root", "/v"});
  ASSERT_TRUE(more);
  EXPECT_FALSE(more->upToDate);
}

TEST(JsonEntry, BlankFilesAndRefusals) {
  // The mark at the front is dropped and the member behind it kept, with the new servers object
  // sorted after "a".
  auto bom = jsonEntry("\xEF\xBB\xBF{\"a\": 1}", false, kCmd, {"mcp"});
  ASSERT_TRUE(bom) << bom.error().Message();
  EXPECT_EQ(bom->content.rfind("{\n  \"a\": 1,\n  \"mcpServers\": {", 0), 0u) << bom->content;
  auto empty = jsonEntry("  \n", false, kCmd, {"mcp"});
  ASSERT_TRUE(empty);
  // A file of nothing but white space gives the same text as --print, which ties the two ways of
  // producing an entry together.
  EXPECT_EQ(empty->content, jsonShow(false, kCmd, {"mcp"}));
  struct Case {
    std::string old, message;
  };
  // The first two fail on the file as a whole, the third on the value of mcpServers; the prefix of
  // the message tells them apart.
  const Case cases[] = {
      {"[1]", "not JSON qel can add to: it is a JSON array, not an object"},
      {"{\"a\": ", "not JSON qel can add to: it doesn't parse"},
      {"{\"mcpServers\": [1]}", "mcpServers isn't an object: it is a JSON array, not an object"},
  };
  for (const auto& c : cases) {
    auto e = jsonEntry(c.old, true, kCmd, kArgs);
    ASSERT_FALSE(e) << c.old;
    EXPECT_EQ(e.error().Message(), c.message);
  }
  EXPECT_EQ(jsonShow(true, kCmd, {"mcp"}),
            "{\n  \"mcpServers\": {\n    \"qel\": {\n      \"args\": [\n        \"mcp\"\n      ],\n      \"command\": "
            "\"/opt/qel/bin/qel\",\n      \"env\": {},\n      \"type\": \"stdio\"\n    }\n  }\n}\n");
}

TEST(TomlEntry, TableIsRewrittenInPlace) {
  // The old args spread over four lines and stand before command, with env above both, so the edit
  // has to find the end of the array and keep what isn't its own.
  std::string old =
      "model = \"o3\"\n\n[mcp_servers.qel] # ours\nenv = { A = \"1\" }\nargs = [\n  \"mcp\",\n  \"x.qel\"\n]\ncommand "
      "= \"/old/qel\"\n\n[mcp_servers.other]\ncommand = \"/opt/qel/bin/qel\"\n";
  auto e = tomlEntry(old, kCmd, kArgs);
  ASSERT_TRUE(e) << e.error().Message();
  // env now follows the two rewritten lines, and the header's comment and the blank line before
  // the next table are still there.
  EXPECT_EQ(e->content,
            "model = \"o3\"\n\n[mcp_servers.qel] # ours\ncommand = \"/opt/qel/bin/qel\"\nargs = [\"mcp\", \"--root\", "
            "\"/w\"]\nenv = { A = \"1\" }\n\n[mcp_servers.other]\ncommand = \"/opt/qel/bin/qel\"\n");
  auto again = tomlEntry(e->content, kCmd, kArgs);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->upToDate);
  // The other table runs the same command and is named; qel's own table does too but is left out.
  EXPECT_EQ(otherEntries(true, e->content, kCmd), std::vector<std::string>{"other"});
}

TEST(TomlEntry, AppendsAndRefusesInlineEntries) {
  // The input has no line end, so the result shows both the one added to it and the blank line
  // before the table.
  auto fresh = tomlEntry("model = \"o3\"", kCmd, {"mcp"});
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->content, "model = \"o3\"\n\n[mcp_servers.qel]\ncommand = \"/opt/qel/bin/qel\"\nargs = [\"mcp\"]\n");
  // A file written on Windows: its existing table is found, not doubled.
  auto crlf = tomlEntry("[mcp_servers.\"qel\"]\r\ncommand = \"/old\"\r\n", kCmd, {"mcp"});
  ASSERT_TRUE(crlf);
  // The header line keeps its CR LF, while the two rewritten lines end in LF alone.
  EXPECT_EQ(crlf->content, "[mcp_servers.\"qel\"]\r\ncommand = \"/opt/qel/bin/qel\"\nargs = [\"mcp\"]\n");
  auto inl = tomlEntry("[mcp_servers]\nqel = { command = \"q\" }\n", kCmd, {"mcp"});
  ASSERT_FALSE(inl);
  EXPECT_EQ(inl.error().Message(), "qel is set inline in [mcp_servers]; replace it with --print's table");
}

// Runs the built program with a home folder of its own, made before and removed after each test,
// so the tests don't meet each other's files or the user's.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qel-agent-XXXXXX";
    home = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(home); }
  ProcessResult qel(std::vector<std::string> args, std::string path = "/usr/bin:/bin") {
    ProcessOptions o;
    // Both variables point into the temporary folder because the host paths are worked out from
    // HOME and XDG_CONFIG_HOME.
    o.env = std::vector<std::string>{"PATH=" + path, "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/cfg"};
    o.timeout = std::chrono::seconds(60);
    // Relative arguments such as "w" or "skills" are resolved by the program against this folder.
    o.dir = home;
    auto r = RunProcess(QEL_BINARY, args, o);
    EXPECT_TRUE(r) << r.error().Message();
    // If the program can't be started, the expectation above records it and the test goes on with
    // an empty result instead of reading a missing one.
    return r.value_or(ProcessResult{});
  }
  std::string home;
};

TEST_F(Program, InstallMCPTwiceIsUpToDate) {
  std::string file = home + "/.claude.json";
  auto first = qel({"agent", "--install-mcp", "claude-code", "--root", "w"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_NE(first.out.find("Wrote the qel entry to " + file + ": "), std::string::npos) << first.out;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The file didn't exist before, so it gets the owner-only mode of a new file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto second = qel({"agent", "--install-mcp", "claude-code", "--root", "w"});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_NE(second.out.find("is up to date"), std::string::npos) << second.out;
  // One entry in the home folder means that the second run made no backup, and also that the root
  // "w" was not created.
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(home)) ++files;
  EXPECT_EQ(files, 1);  // no backup of an unchanged file
  // Leaving out --root changes the args, so this run does have something to write and makes a
  // backup first.
  auto changed = qel({"agent", "--install-mcp", "claude-code"});
  ASSERT_EQ(changed.exitCode, 0) << changed.err;
  EXPECT_EQ(changed.out.rfind("Backed up " + file + " to " + file + ".bak-", 0), 0u) << changed.out;

  auto print = qel({"agent", "--install-mcp", "codex", "--print"});
  EXPECT_EQ(print.exitCode, 0);
  EXPECT_EQ(print.out.rfind("Codex, in " + home + "/.codex/config.toml:\n\n[mcp_servers.qel]\ncommand = ", 0), 0u)
      << print.out;
  // Printing must leave nothing behind, not even the folder of the file it names.
  EXPECT_FALSE(fs::exists(home + "/.codex"));

  struct Usage {
    std::vector<std::string> args;
    int rc;
    std::string first;
  };
  // Wrong use of agent and mcp flags ends with 2. The last two rows end with 1: a folder given
  // where a workbook is expected, and the nu command's own usage error.
  const Usage usages[] = {
      {{"agent", "--install-mcp", "vim"}, 2, "qel: --install-mcp takes claude-code, claude-desktop or codex, not \"vim\""},
      {{"agent", "--install-mcp", "codex", "--force"}, 2, "qel: usage: qel agent"},
      {{"agent", "--print"}, 2, "qel: --root and --print go with --install-mcp"},
      {{"mcp", "--trust"}, 2, "qel: --trust goes with --notebooks"},
      {{"mcp", "a.qel", "b.qel"}, 2, "qel: usage: qel mcp"},
      {{"mcp", "--root"}, 2, "qel: --root needs a value"},
      {{"mcp", "--attach", "--root", "x"}, 2, "qel: --attach takes a session's name or socket and no other flag"},
      {{"mcp", home}, 1, "qel: " + home + " is a folder, not a .qel workbook"},
      {{"nu", "--module", "x"}, 1, "qel: usage: qel"},
  };
  for (const auto& u : usages) {
    auto r = qel(u.args);
    EXPECT_EQ(r.exitCode, u.rc) << u.args[1];
    EXPECT_EQ(r.err.rfind(u.first, 0), 0u) << r.err;
  }
  // Help is printed even with another flag beside it, and counts as success.
  auto help = qel({"mcp", "--help", "--read-only"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("usage: qel mcp [file.qel] [--root dir]...", 0), 0u);
}

TEST_F(Program, OtherEntriesOfTheSameProgramAreNamed) {
  // The program records its path from /proc/self/exe, where links are already resolved, so the
  // expected path is resolved too.
  std::string exe = fs::canonical(QEL_BINARY).string();
  std::string file = home + "/.codex/config.toml";
  fs::create_directories(home + "/.codex");
  std::string old = "[mcp_servers.budget]\ncommand = \"" + exe + "\"\nargs = [\"mcp\", \"budget.qel\"]\n";
  // Mode 0640 differs from the 0600 of a new file, so the check at the end can tell a kept mode
  // from a default one.
  ASSERT_TRUE(WriteFileAtomic(file, old, 0640));
  auto r = qel({"agent", "--install-mcp", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(file + " also starts qel as \"budget\"; remove that entry if it was for one workbook.\n"),
            std::string::npos)
      << r.out;
  auto now = ReadFile(file);
  ASSERT_TRUE(now);
  // The old text comes first and unchanged, then a blank line and the new table.
  EXPECT_EQ(now->rfind(old + "\n[mcp_servers.qel]\ncommand = \"" + exe + "\"\n", 0), 0u) << *now;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the host's file keeps its permissions
}

// Agent hosts often start servers in "/": the server then keeps to the home folder.
TEST_F(Program, ServerStartedInTheRootServesHome) {
  ProcessOptions o;
  o.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/cfg"};
  o.timeout = std::chrono::seconds(30);
  o.dir = "/";
  // One JSON message a line: the handshake, the notification that completes it, and a call whose
  // answer shows the roots. The input then ends, and the server is expected to exit with 0.
  o.input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
      R"("clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"describe","arguments":{}}})"
      "\n";
  auto r = RunProcess(QEL_BINARY, {"mcp"}, o);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->exitCode, 0) << r->err;
  // The server reports the resolved path, which differs from home where the temporary folder is
  // reached through a link.
  EXPECT_NE(r->out.find(R"("roots":[")" + fs::canonical(home).string() + R"("])"), std::string::npos) << r->out;
}

TEST_F(Program, SkillInstallsOnceAndKeepsEditedCopies) {
  auto first = qel({"agent", "--install-skill", "skills"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  std::string file = home + "/skills/SKILL.md";
  EXPECT_EQ(first.out, "Wrote " + file + "\nClaude Code finds it in the next session; /skills lists it.\n");
  EXPECT_EQ(*ReadFile(file), kSkillText);
  EXPECT_EQ(qel({"agent", "--install-skill", "skills"}).out.rfind(file + " is up to date\n", 0), 0u);
  // Stands for a copy the user has edited: the next install must refuse it and leave it alone, and
  // --force must replace it.
  ASSERT_TRUE(WriteFileAtomic(file, "mine"));
  auto kept = qel({"agent", "--install-skill", "skills"});
  EXPECT_EQ(kept.exitCode, 1);
  EXPECT_EQ(kept.err, "qel: " + file + " exists and isn't this qel's skill; --force replaces it\n");
  EXPECT_EQ(qel({"agent", "--install-skill", "--force", "skills"}).exitCode, 0);
  EXPECT_EQ(*ReadFile(file), kSkillText);
  // --force has no effect on --skill but is accepted with it.
  EXPECT_EQ(qel({"agent", "--skill", "--force"}).out, kSkillText);
}

// A folder that doesn't exist yet is made and the module goes into it, whether or not its name ends in a separator;
// a name of a .nu file is the file itself.
TEST_F(Program, NuModuleIntoAFolderThatDoesntExist) {
  struct Case {
    std::string arg, file;
  } cases[] = {
      {"mods/", "mods/qel.nu"},
      {"more/mods", "more/mods/qel.nu"},
      {"lib/sheet.nu", "lib/sheet.nu"},
  };
  for (const Case& c : cases) {
    auto r = qel({"nu", "--install-module", c.arg});
    EXPECT_EQ(r.exitCode, 0) << c.arg << ": " << r.err;
    // In each case the parent folder is missing at the start, so a file found here also shows that
    // the folders were made.
    std::string file = home + "/" + c.file;
    EXPECT_EQ(r.out.rfind("Wrote " + file + "\n", 0), 0u) << c.arg << ": " << r.out;
    EXPECT_TRUE(fs::is_regular_file(file)) << c.arg;
  }
}

// The module must load in a real nu: its commands, flags and help are what users get.
TEST_F(Program, NuModuleLoadsInNu) {
  const char* nu = std::getenv("QEL_NU");
  if (nu == nullptr || !fs::exists(nu)) GTEST_SKIP() << "QEL_NU names no nu program (scripts/npm-tools.sh installs one)";
  // Puts the folder of the given nu first, so that the program and the test use the same one.
  std::string path = std::string(fs::path(nu).parent_path()) + ":/usr/bin:/bin";
  // --force with no file there yet is a plain first write. The path ends in .nu, so it is taken as
  // the file's name and nu isn't asked for a folder.
  auto r = qel({"nu", "--install-module", "--force", "mods/qel.nu"}, path);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string file = home + "/mods/qel.nu";
  EXPECT_EQ(r.out, "Wrote " + file + "\nAdd this line to config.nu (config nu opens it):\nuse \"" + file + "\" *\n");
  auto again = qel({"nu", "--install-module", "mods/qel.nu"}, path);
  EXPECT_EQ(again.out.rfind(file + " is up to date\n", 0), 0u) << again.out;

  ProcessOptions o;
  o.timeout = std::chrono::seconds(60);
  o.env = std::vector<std::string>{"PATH=" + path, "HOME=" + home};
  // Prints one JSON list: the names of the commands starting with sheet, sorted and joined, and
  // whether the help of sheet mentions --send. This fails if the module doesn't load, lacks a
  // command or loses the flag.
  auto load = RunProcess(nu, {"--no-config-file", "-c",
                              "use " + file + " *; [(scope commands | where name =~ '^sheet' | get name | sort | str "
                              "join ','), (help sheet | str contains '--send')] | to json -r"},
                         o);
  ASSERT_TRUE(load) << load.error().Message();
  EXPECT_EQ(load->exitCode, 0) << load->err;
  EXPECT_EQ(load->out, "[\"sheet,sheet nu,sheet view\",true]\n") << load->err;
  // A value that --send doesn't take must be answered by the module's own message, which is looked
  // for in the error output.
  auto bad = RunProcess(nu, {"--no-config-file", "-c", "use " + file + " *; [1] | sheet --send all"}, o);
  ASSERT_TRUE(bad);
  EXPECT_NE(bad->err.find("sheet sends selection or sheet"), std::string::npos) << bad->err;

  // Without nu and without a path, the message says how to name the file instead.
  auto none = qel({"nu", "--install-module"}, "/nonexistent");
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find("asking nu for its config directory: "), std::string::npos) << none.err;
  EXPECT_NE(none.err.find("qel nu --install-module path/to/qel.nu"), std::string::npos) << none.err;
}

// The official MCP client drives qel mcp end to end (testdata/client/client.mjs).
TEST(MCPClient, PassesTheOfficialClientsChecks) {
  const std::string dir = std::string(QEL_TESTDATA) + "/client";
  if (!fs::exists(dir + "/node_modules/@modelcontextprotocol/sdk/package.json")) {
    GTEST_SKIP() << "the MCP client is not installed: run scripts/npm-tools.sh";
  }
  ProcessOptions opts;
  opts.dir = dir;
  opts.timeout = std::chrono::seconds(90);
  auto r = RunProcess("node", {dir + "/client.mjs", QEL_BINARY}, opts);
  // A missing node skips the test, while another failure to start it falls through to the
  // assertion and fails.
  if (!r && Is(r.error(), "not-found")) GTEST_SKIP() << "node is not on PATH";
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_FALSE(r->timedOut);
  // The script's exit code is its verdict; both of its outputs are shown on failure, since the
  // details are in there.
  EXPECT_EQ(r->exitCode, 0) << r->out << r->err;
}

}  // namespace
}  // namespace qel::cli
