// docs/reference/config.md is the registry written out for people: this test keeps it so. After changing an
// option, QEL_UPDATE_GOLDEN=1 writes the page again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "base/file.h"
#include "config/config.h"

namespace qel::config {
namespace {

// Builds the Markdown configuration reference from the option registry and compares it with the
// checked-in page. The test asks reference() for the whole text, which walks Groups() and
// Registry() and turns an option into one table row through kindName, code and cell. Text meant
// for a table passes through cell last, because a bare pipe would open a new column and a newline
// would end the row. With QEL_UPDATE_GOLDEN=1 the page is written before it is read back, so the
// write has to come first for the comparison to see it.
std::string cell(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += "\\|";
    else if (c == '\n') out += ' ';
    else out += c;
  }
  return out;
}

// Empty text stays empty, so an option without a flag gets a blank cell rather than a pair of
// backticks.
std::string code(std::string_view text) { return text.empty() ? std::string() : "`" + std::string(text) + "`"; }

std::string kindName(const Option& o) {
  switch (o.Kind) {
    case KindBool: return "true or false";
    case KindInt: return "a whole number";
    case KindDuration: return "a duration (30s, 1h30m)";
    case KindCommand: return "a command";
    case KindURL: return "a URL";
    case KindHostPort: return "host:port";
    case KindPath: return "a path";
    default: break;
  }
  // KindText and KindEnum both arrive here and are told apart by Values alone: the shell option
  // gives "one of `off`, `ask`, `on`", theme gives "a text".
  if (!o.Values.empty()) {
    std::string s;
    for (const std::string& v : o.Values) s += (s.empty() ? "" : ", ") + code(v);
    return "one of " + s;
  }
  return "a text";
}

std::string reference() {
  std::string out =
      "# Configuration reference\n\n"
      "qel reads `key = value` lines from its configuration file (`qel config path` prints where it is; "
      "`qel config edit` opens it, `qel config default` prints a commented file of every default). An environment "
      "variable overrides the file, and a flag overrides both. `qel config` lists the values in effect and where each "
      "comes from. Options marked live take effect when the running program reloads the file.\n";
  for (const std::string& group : Groups()) {
    out += "\n## " + group + "\n\n| option | values | default | flag | variables | live | meaning |\n";
    out += "|---|---|---|---|---|---|---|\n";
    for (const Option& o : Registry()) {
      // Scanning the registry once per group puts sections in the order of Groups() and rows in
      // registry order, so moving an option in the registry also changes the page.
      if (o.Group != group) continue;
      std::string vars;
      for (const std::string& e : o.Env) vars += (vars.empty() ? "" : ", ") + code(e);
      out += fmt::format("| {} | {} | {} | {} | {} | {} | {} |\n", code(o.Name), cell(kindName(o)),
                         o.Default.empty() ? "(empty)" : cell(code(o.Default)), cell(code(o.Flag)), cell(vars),
                         o.Live ? "yes" : "", cell(o.Desc) + (o.Repeat ? " Each line adds a value." : ""));
    }
  }
  return out;
}

TEST(Reference, ThePageListsEveryOptionAsTheRegistryHasIt) {
  std::string path = std::string(QEL_TESTDATA) + "/../../../docs/reference/config.md";
  std::string want = reference();
  if (const char* u = std::getenv("QEL_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    ASSERT_TRUE(WriteFileAtomic(path, want));
  }
  auto got = ReadFile(path);
  ASSERT_TRUE(got) << path << ": " << got.error().Message();
  EXPECT_EQ(*got, want) << "docs/reference/config.md differs from the options: run the config tests with "
                           "QEL_UPDATE_GOLDEN=1";
}

}  // namespace
}  // namespace qel::config
