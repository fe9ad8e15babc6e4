#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "cli/cli.h"

namespace qel::cli {
namespace {

struct Ran {
  int rc;
  std::string out, err;
};

Ran run(std::vector<std::string_view> args) {
  std::ostringstream out, err;
  Env env{&out, &err};
  int rc = Run(args, env);
  return {rc, out.str(), err.str()};
}

TEST(Version, Forms) {
  auto text = run({"version"});
  EXPECT_EQ(text.rc, kExitOK);
  EXPECT_EQ(text.out.rfind("qel " + buildVersion() + " g++ ", 0), 0u) << text.out;
  auto json = run({"version", "--format", "JSON"});
  EXPECT_EQ(json.rc, kExitOK);
  EXPECT_NE(json.out.find("\"version\": \"" + buildVersion() + "\""), std::string::npos);
  EXPECT_EQ(run({"--version"}).rc, kExitOK);
}

TEST(Version, UsageErrors) {
  auto word = run({"version", "extra"});
  EXPECT_EQ(word.rc, kExitUsage);
  EXPECT_EQ(word.out, "");
  EXPECT_EQ(word.err, "qel: usage: qel version [--format text|json|nuon]\n");
  auto xml = run({"version", "--format", "xml"});
  EXPECT_EQ(xml.rc, kExitUsage);
  EXPECT_EQ(xml.err, "qel: --format xml: text, json or nuon\nusage: qel version [--format text|json|nuon]\n");
}

}  // namespace
}  // namespace qel::cli
