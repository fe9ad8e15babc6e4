#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "base/quote.h"
#include "notebook/notebook.h"
#include "nuon/nuon.h"
#include "nushell/nushell.h"
#include "nushell/runner_internal.h"
#include "nushell/testing_internal.h"

namespace qel::nushell {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

TEST(Script, TablesAreIndexedInByteOrderEverywhere) {
  Job job;
  job.Command = "$a";
  job.Tables = {{"b", "1"}, {"A", "2"}, {"a", "3"}};
  auto names = sortedNames(job.Tables);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b"}));
  EXPECT_EQ(Script(names, job),
            "let A = (open --raw $env.NUQEL_TABLE_0 | from nuon)\n"
            "let a = (open --raw $env.NUQEL_TABLE_1 | from nuon)\n"
            "let b = (open --raw $env.NUQEL_TABLE_2 | from nuon)\n"
            "do {\n$a\n} | to nuon\n");
}

TEST(Script, Forms) {
  Job plain;
  plain.Command = "ls";
  EXPECT_EQ(Script({}, plain), "do {\nls\n} | to nuon\n");
  Job vars = plain;
  vars.Vars = {"x"};
  EXPECT_EQ(Script({}, vars),
            "do {\nls\n} | items {|k, v| $\"($k) ($v | to nuon | encode base64)\" } | str join \"\\n\"\n");
  EXPECT_EQ(StreamScript({}, plain), "do {\nls\n} | each {|row| $row | to nuon --raw | print } | ignore\n");
}

TEST(Script, TableNamesThatWouldBeCodeAreRefused) {
  int runs = 0;
  testing::FuncRunner runner([&](const Ctx&, const Job&, std::string_view, const Writer&) -> Status {
    ++runs;
    return Ok();
  });
  for (std::string bad : {"x = 1; rm -rf ~; let y", "", "1a", "a b", "a-b"}) {
    Job job;
    job.Tables = {{bad, "1"}};
    auto r = Exec(Ctx::Background(), runner, {}, 0, job);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message(), Quote(bad) + " can't be a variable of a nu run");
    EXPECT_FALSE(Stream(Ctx::Background(), runner, [](std::string_view) { return Ok(); }, job)) << bad;
  }
  EXPECT_EQ(runs, 0);
  Job good;
  good.Tables = {{"__sheet1", "1"}, {"_x9", "2"}};
  EXPECT_TRUE(Exec(Ctx::Background(), runner, {}, 0, good));
}

TEST(NuArgs, ScriptRunsAndQueries) {
  TempDir dir;
  Job job;
  auto plain = nuArgs("ls", dir.path(), job);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (std::vector<std::string>{"--no-config-file", "-c", "ls"}));
  job.Config = true;
  EXPECT_EQ(*nuArgs("ls", dir.path(), job), (std::vector<std::string>{"-c", "ls"}));
  // A query never reads the user's configuration, whatever Config says, and takes its code from a file.
  job.IDE = {"--ide-hover", "3"};
  auto q = nuArgs("ls -l", dir.path(), job);
  ASSERT_TRUE(q);
  std::string file = dir.path() + "/cell.nu";
  EXPECT_EQ(*q, (std::vector<std::string>{"--no-config-file", "--no-std-lib", "--ide-hover", "3", file}));
  std::ifstream in(file);
  std::string body((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(body, "ls -l");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Capped, KeepsExactlyMaxAndRefusesOneMore) {
  int stops = 0;
  capped c(1000, [&] { ++stops; });
  EXPECT_TRUE(c.Write(std::string(600, 'x')));
  EXPECT_TRUE(c.Write(std::string(400, 'x')));
  EXPECT_EQ(c.bytes().size(), 1000u);
  auto over = c.Write("y");
  ASSERT_FALSE(over);
  EXPECT_TRUE(Is(over.error(), kTooLarge));
  EXPECT_EQ(over.error().Message(), "the output is too large to keep");
  EXPECT_FALSE(c.Write("z"));
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(c.bytes().size(), 1000u);

  capped all(0, [&] { ++stops; });
  EXPECT_TRUE(all.Write(std::string(5000, 'x')));
  EXPECT_EQ(stops, 1);
}

TEST(Message, PicksTheLineThatSaysWhatWentWrong) {
  ::qel::Error exit1("exit status 1");
  struct Case {
    std::string stderrText, msg;
  } cases[] = {
      {"Error: nu::shell::error\n\n  \xC3\x97 Division by zero.\n   \xE2\x95\xAD\xE2\x94\x80[source]\n  help: try "
       "another number\n",
       "Division by zero."},
      {"\n  first plain line \nsecond\n", "first plain line"},
      // nu's report without colours puts an ASCII x where the sign stands.
      {"Error: nu::shell::error\n\n  x the well is dry\n   ,-[source:1:1]\n", "the well is dry"},
      {"x marks the spot\nmore\n", "x marks the spot"},
      {"", "exit status 1"},
      {"\n \n\t\n", "exit status 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Message(c.stderrText, exit1), c.msg) << c.stderrText;
}

TEST(RunError, HelpIsTheFirstHelpLineTrimmed) {
  RunError e{"m", "Error: x\n  \xC3\x97 short message\n    help: do this instead  \n  help: not this\n"};
  EXPECT_EQ(e.Help(), "help: do this instead");
  EXPECT_EQ((RunError{"m", "no hints here"}).Help(), "");
}

TEST(Internal, Base64SecretsAndEscapes) {
  using detail::decodeBase64;
  EXPECT_EQ(decodeBase64("MQ=="), "1");
  EXPECT_EQ(decodeBase64("e2E6IDF9"), "{a: 1}");
  EXPECT_EQ(decodeBase64(""), "");
  for (auto bad : {"MQ", "M===", "MQ=x", "!!!!", "MR=="}) EXPECT_FALSE(decodeBase64(bad)) << bad;

  for (auto secret : {"VORN_API_KEY", "OTEL_EXPORTER_OTLP_HEADERS", "AWS_SECRET", "GITHUB_TOKEN", "my_api_key",
                      "PGPASSWORD", "DATABASE_PASSWORD", "MYSQL_PWD_PASSWD", "NPM_CONFIG_AUTHTOKEN",
                      "AZURE_CLIENT_SECRET_VALUE", "GOOGLE_APPLICATION_CREDENTIALS", "OPENAI_APIKEY",
                      "SSH_PRIVATE_KEY_PATH", "api_key_file", "github_tokens", "Secret", "MYSQL_PWD", "DB_PASS",
                      "db_pass_file", "CI_JOB_JWT", "CI_JOB_JWT_V2", "NPM_CONFIG__AUTH", "npm_config__auth",
                      "SENTRY_DSN", "DSN", "SSH_AUTH_SOCK", "PROXY_AUTH", "AWS_ACCESS_KEY_ID", "AUTHORIZATION",
                      "HTTP_AUTHORIZATION", "PASSPHRASE", "GPG_PASSPHRASE", "COOKIE", "SESSION_COOKIE", "GH_PAT",
                      "SLACK_WEBHOOK_URL", "PRIVATEKEY", "signing_privatekey", "SESSIONID", "JSESSIONID", "NETRC",
                      "PAT", "pat", "PAT_FILE", "SESSION_ID", "WEB_SESSION_ID", "SSHPASS", "PGPASS", "PGPASSFILE"}) {
    EXPECT_TRUE(detail::secretName(secret)) << secret;
  }
  for (auto plain : {"PATH", "HOME", "KEYBOARD", "KEYMAP", "LANG", "NO_COLOR", "PASS", "TOKE", "KEY", "PWD",
                     "OLDPWD", "GIT_AUTHOR_NAME", "AUTHOR", "PASSAGE_DIR", "DSNAME", "XAUTHORITY", "LD_LIBRARY_PATH",
                     "PATTERN", "MANPATH", "PATH_INFO", "SESSION", "NET_RC_DIR", "SESSION_IDLE", "XDG_SESSION_TYPE"}) {
    EXPECT_FALSE(detail::secretName(plain)) << plain;
  }
  for (auto secret : {"postgres://u:SECRET@h/db", "http://user:p%40ss@proxy:8080", "mysql://root:x@localhost",
                      "a,https://u:p@h", "redis://:onlypass@cache:6379/0",
                      "Server=db;User Id=sa;Password=x;", "host=h user=u password=x", "Data Source=d;PWD = x",
                      "https://h/q?user=u&passwd=x",
                      "DefaultEndpointsProtocol=https;AccountName=a;AccountKey=abc==;EndpointSuffix=core.windows.net",
                      "Endpoint=sb://ns.servicebus.windows.net/;SharedAccessKeyName=r;SharedAccessKey=abc=",
                      "BlobEndpoint=https://a.blob.core.windows.net/;SharedAccessSignature=sv=2022&sig=abc",
                      "https://a.blob.core.windows.net/c/b?sv=2022-11-02&se=2026&sp=r&sig=abc%3D",
                      "https://h/x?sig=abc",
                      "https://b.s3.amazonaws.com/k?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=A%2F2026"
                      "&X-Amz-Expires=900&X-Amz-SignedHeaders=host&X-Amz-Signature=abc123",
                      "https://storage.googleapis.com/b/o?X-Goog-Algorithm=GOOG4-RSA-SHA256&x-goog-signature=ab12",
                      "https://h/feed?token=abc", "https://h/cb?state=1&access_token=ya29.x",
                      "https://api.h/v1?api_key=k&q=1", "wss://h/ws?TOKEN=abc"}) {
    EXPECT_TRUE(detail::secretValue(secret)) << secret;
  }
  for (auto plain : {"https://example.com/a:b@c", "http://proxy:8080", "user@host", "ssh://git@github.com/x",
                     "/usr/bin:/bin", "mailto:someone@example.com", "a://b?c=d:e@f", "NoPassword=1",
                     "password", "forgot your password? yes", "MyAccountKey=1", "SharedAccessKeyName=r",
                     "https://h/x?signal=1&design=2", "sig=1", "https://h/list?page_token=2&tokens=3",
                     "https://h/x?X-Amz-SignedHeaders=host", "token=1", "https://h/x?my_api_key=1"}) {
    EXPECT_FALSE(detail::secretValue(plain)) << plain;
  }

  EXPECT_EQ(detail::stripEscapes("\x1b[31mred\x1b[0m \x1b]8;;http://x\x07link\x1b]8;;\x1b\\ end"), "red link end");
}

// --- With the real nu --------------------------------------------------------------------------------------------

// The job notebook rewriting makes of a cell.
Job cellJob(std::string_view source) {
  auto rw = notebook::Parse(source).Command();
  Job job;
  job.Command = rw.Text;
  job.Vars = rw.Names;
  return job;
}

TEST(NuRun, CellGivesItsValueAndVariables) {
  QEL_NEED_NU();
  Nu nu(nu_path);
  TempDir dir;
  auto one = ExecVars(Ctx::Background(), nu, 30s, kCellRunMax, cellJob("x = 1"));
  ASSERT_TRUE(one) << one.error().Message();
  EXPECT_EQ(one->Output, "1");
  EXPECT_TRUE(one->Vars.empty());

  // Anything the cell prints before its record is not taken for a variable.
  auto two = ExecVars(Ctx::Background(), nu, 30s, kCellRunMax,
                      cellJob("print 'noise'; print 'y ZZZZ'\na = 20\nb = $a + 1"));
  ASSERT_TRUE(two) << two.error().Message();
  EXPECT_EQ(two->Output, "21");
  EXPECT_EQ(two->Vars, (std::map<std::string, std::string>{{"a", "20"}}));
  EXPECT_TRUE(dir.empty());
}

TEST(NuRun, TablesArriveAsPrivateFiles) {
  QEL_NEED_NU();
  Nu nu(nu_path);
  TempDir dir;
  Job job;
  job.Tables = {{"b", "[1, 2]"}, {"A", "{x: 3}"}};
  job.Command =
      "[($A.x + ($b | math sum)) (ls -l -D ($env.NUQEL_TABLE_0 | path dirname) | get mode.0) "
      "(ls -l $env.NUQEL_TABLE_1 | get mode.0) ($env.NUQEL_TABLE_1 | path basename) "
      "(($env.NUQEL_TABLE_0 | path dirname | path basename) starts-with 'qel-nu-')]";
  auto out = Exec(Ctx::Background(), nu, 30s, 0, job);
  ASSERT_TRUE(out) << out.error().Message();
  auto v = nuon::Parse(*out);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->List.size(), 5u);
  EXPECT_EQ(v->List[0].Int, 6);
  EXPECT_EQ(v->List[1].Str, "rwx------");
  EXPECT_EQ(v->List[2].Str, "rw-------");
  EXPECT_EQ(v->List[3].Str, "1.nuon");
  EXPECT_TRUE(v->List[4].Bool);
  EXPECT_TRUE(dir.empty()) << "the run's folder is removed";
}

TEST(NuRun, SecretsNeverReachNu) {
  QEL_NEED_NU();
  Nu nu(nu_path);
  ::setenv("VORN_API_KEY", "vk-1", 1);
  ::setenv("QEL_TEST_TOKEN", "t-1", 1);
  ::setenv("PGPASSWORD", "pw-1", 1);
  ::setenv("NO_COLOR", "0", 1);
  ::setenv("QEL_TEST_PLAIN", "kept", 1);
  ::setenv("QEL_TEST_DB_URL", "postgres://u:SECRET@h/db", 1);
  ::setenv("MYSQL_PWD", "pw-2", 1);
  // Credentials that name themselves otherwise, and a connection string that holds one.
  const char* const more[] = {"AWS_ACCESS_KEY_ID", "AUTHORIZATION", "PASSPHRASE",       "COOKIE",
                              "GH_PAT",            "SLACK_WEBHOOK_URL", "QEL_TEST_CONNECTION"};
  for (const char* name : more) ::setenv(name, "x", 1);
  ::setenv("QEL_TEST_CONNECTION", "Server=db;User Id=sa;Password=hunter2;", 1);
  std::string asked = "[";
  for (const char* name : more) asked += fmt::format("($env.{}? | default none) ", name);
  Job others;
  others.Command = asked + "]";
  auto seen = Exec(Ctx::Background(), nu, 30s, 0, others);
  for (const char* name : more) ::unsetenv(name);
  ASSERT_TRUE(seen) << seen.error().Message();
  auto got = nuon::Parse(*seen);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->List.size(), std::size(more));
  for (std::size_t i = 0; i < std::size(more); ++i) EXPECT_EQ(got->List[i].Str, "none") << more[i];

  Job job;
  // A job without tables sets no table variable either.
  job.Command =
      "[($env.VORN_API_KEY? | default none) ($env.QEL_TEST_TOKEN? | default none) $env.NO_COLOR $env.QEL_TEST_PLAIN "
      "($env | columns | where {|c| $c starts-with NUQEL_TABLE_ } | length) ($env.PGPASSWORD? | default none) "
      "($env.QEL_TEST_DB_URL? | default none) ($env.MYSQL_PWD? | default none)]";
  auto out = Exec(Ctx::Background(), nu, 30s, 0, job);
  ::unsetenv("VORN_API_KEY");
  ::unsetenv("QEL_TEST_TOKEN");
  ::unsetenv("PGPASSWORD");
  ::unsetenv("NO_COLOR");
  ::unsetenv("QEL_TEST_PLAIN");
  ::unsetenv("QEL_TEST_DB_URL");
  ::unsetenv("MYSQL_PWD");
  ASSERT_TRUE(out) << out.error().Message();
  auto v = nuon::Parse(*out);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->List.size(), 8u);
  EXPECT_EQ(v->List[6].Str, "none");
  EXPECT_EQ(v->List[7].Str, "none");
  EXPECT_EQ(v->List[4].Int, 0);
  EXPECT_EQ(v->List[5].Str, "none");
  EXPECT_EQ(v->List[0].Str, "none");
  EXPECT_EQ(v->List[1].Str, "none");
  EXPECT_EQ(v->List[2].Str, "1");
  EXPECT_EQ(v->List[3].Str, "kept");
}

TEST(NuRun, LimitsEndTheRunAndLeaveNothing) {
  QEL_NEED_NU();
  Nu nu(nu_path);
  TempDir dir;
  Job loop;
  loop.Command = "loop { }";
  auto slow = Exec(Ctx::Background(), nu, 1500ms, 0, loop);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().Message(), "stopped after 1.5s");

  Job big;
  big.Command = "'x' | fill --width 5000 --character 'x'";
  auto large = Exec(Ctx::Background(), nu, 30s, 1000, big);
  ASSERT_FALSE(large);
  EXPECT_TRUE(Is(large.error(), kTooLarge));

  std::stop_source stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  Ctx ctx;
  ctx.stop = stop.get_token();
  auto cancelled = Exec(ctx, nu, 0s, 0, loop);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(Is(cancelled.error(), kCanceled));
  EXPECT_TRUE(dir.empty());
}

TEST(NuRun, FailuresSayWhatWentWrong) {
  QEL_NEED_NU();
  Nu nu(nu_path);
  TempDir dir;
  Job job;
  job.Command = "error make {msg: 'the well is dry', help: 'dig deeper'}";
  auto out = Exec(Ctx::Background(), nu, 30s, 0, job);
  ASSERT_FALSE(out);
  const RunError* e = AsRunError(out.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Msg, "the well is dry");
  EXPECT_EQ(out.error().Message(), "the well is dry");
  EXPECT_EQ(e->Help(), "help: dig deeper");
  EXPECT_EQ(e->Stderr.find('\x1b'), std::string::npos);

  Job quiet;
  quiet.Command = "exit 3";
  auto silent = Exec(Ctx::Background(), nu, 30s, 0, quiet);
  ASSERT_FALSE(silent);
  ASSERT_NE(AsRunError(silent.error()), nullptr);
  EXPECT_EQ(AsRunError(silent.error())->Msg, "exit status 3");

  Job vars;
  vars.Command = "{__out: 1, p: 2}";
  vars.Vars = {"p", "q"};
  auto missing = ExecVars(Ctx::Background(), nu, 30s, 0, vars);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "the run didn't hand back its variables");
  EXPECT_TRUE(dir.empty());
}

TEST(NuRun, FindingNu) {
  TempDir dir;
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", dir.path().c_str(), 1);
  Nu onPath;
  auto none = onPath.Run(Ctx::Background(), Job{}, "1", [](std::string_view) { return Ok(); });
  ::setenv("PATH", oldPath.c_str(), 1);
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), kNotInstalled));
  EXPECT_EQ(none.error().Message(), "nu isn't installed or isn't on your PATH: see docs/nushell/notebooks.md");

  Nu missing(dir.path() + "/no-such-nu");
  auto bad = missing.Run(Ctx::Background(), Job{}, "1", [](std::string_view) { return Ok(); });
  ASSERT_FALSE(bad);
  const RunError* e = AsRunError(bad.error());
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->Stderr.empty());
  EXPECT_FALSE(e->Msg.empty());
  EXPECT_TRUE(dir.empty());
}

TEST(NuStream, RowsArriveWhileNuRuns) {
  QEL_NEED_NU();
  Nu nu(nu_path);
  TempDir dir;
  Job job;
  // The second row would come only after a long sleep: the first must arrive without it, and the cancel the
  // writer asks for is what the stream reports.
  job.Command = "1..3 | each {|i| if $i > 1 { sleep 20sec }; {n: $i} }";
  std::stop_source stop;
  Ctx ctx;
  ctx.stop = stop.get_token();
  std::string rows;
  auto st = Stream(ctx, nu,
                   [&](std::string_view chunk) {
                     rows += chunk;
                     stop.request_stop();
                     return Ok();
                   },
                   job);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), kCanceled));
  EXPECT_EQ(rows, "{n:1}\n");
  EXPECT_TRUE(dir.empty());
}

TEST(NuCommands, KnowsItsCommands) {
  QEL_NEED_NU();
  Nu nu(nu_path);
  auto names = Commands(Ctx::Background(), nu, 30s);
  ASSERT_TRUE(names) << names.error().Message();
  EXPECT_NE(std::find(names->begin(), names->end(), "where"), names->end());
  EXPECT_NE(std::find(names->begin(), names->end(), "sort-by"), names->end());
}

TEST(NuCommands, KeepsOnlyStringItems) {
  auto runner = testing::Answering("[ls, 3, {a: 1}, where]");
  auto names = Commands(Ctx::Background(), runner, 0s);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"ls", "where"}));
  auto notList = testing::Answering("{a: 1}");
  EXPECT_TRUE(Commands(Ctx::Background(), notList, 0s)->empty());
  auto garbage = testing::Answering("[unterminated");
  EXPECT_FALSE(Commands(Ctx::Background(), garbage, 0s));
}

}  // namespace
}  // namespace qel::nushell
