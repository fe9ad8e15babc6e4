/*
 * Checks the order in which ResolveKey tries its places, the exact error texts, and the time
 * limits of the key command. A scripted store and environment lookup stand in for the real ones,
 * while most command cases start real programs such as printf, sh and sleep, so they cover word
 * splitting, execCommand and ResolveKey together. The last tests call execCommand and DotEnvHasKey
 * directly, the latter on a .env file in a temporary folder.
 */
#include "wek/key.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace qel::wek {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSecret = "sk-from-command-SECRET-77";

// A store of our own interface with a scripted answer.
class FakeStore final : public keyring::Store {
 public:
  // Get hands out a copy of this result on each call, so one store can serve several table rows.
  // Delete and Set do nothing, because resolving a key only reads.
  explicit FakeStore(Result<std::string> get) : get_(std::move(get)) {}
  Status Delete(const Ctx&) override { return Ok(); }
  Result<std::string> Get(const Ctx&) override { return get_; }
  std::string Name() const override { return "Test Store"; }
  Status Set(const Ctx&, std::string_view) override { return Ok(); }

 private:
  Result<std::string> get_;
};

config::Getenv env(std::string key) {
  // The key is captured by copy, since the returned lookup outlives the argument. Other names give
  // an empty string, as an unset variable would.
  return [key](std::string_view name) { return name == "VORN_API_KEY" ? key : std::string(); };
}

TEST(ResolveKey, Table) {
  FakeStore stored(std::string("stored-key\n"));
  FakeStore blank(std::string("  \n"));
  FakeStore missing(std::unexpected(keyring::NotFound()));
  FakeStore broken(std::unexpected(Error("secret service: the bus broke")));
  // No shell is involved: the splitter removes the single quotes and the printf program itself
  // turns the backslash and n into a line end.
  std::string printKey = std::string("printf '%s\\n' ") + kSecret;
  struct Case {
    const char* name;
    // Rows leave out trailing fields: no command text skips the command, a zero Timeout means the
    // default limit, and an absent Run means execCommand. A null first field skips the
    // environment.
    KeySources src;
    const char* key;
    const char* place;
    const char* err;  // "" for none
  } cases[] = {
      {"environment", {env("  env-key "), &stored, printKey}, "env-key", "VORN_API_KEY", ""},
      {"blank environment falls through", {env("   "), &stored}, "stored-key", "Test Store", ""},
      {"store", {nullptr, &stored}, "stored-key", "Test Store", ""},
      {"blank stored key passed over", {nullptr, &blank, printKey}, kSecret, "wek-api-key-command", ""},
      {"missing stored key passed over", {nullptr, &missing, printKey}, kSecret, "wek-api-key-command", ""},
      {"broken store then command", {nullptr, &broken, printKey}, kSecret, "wek-api-key-command", ""},
      {"broken store and failing command",
       {nullptr, &broken, "sh -c 'echo oops >&2; exit 3'"},
       "",
       "",
       "secret service: the bus broke\nwek-api-key-command: sh: exit status 3: oops"},
      {"nothing anywhere", {env(""), nullptr, ""}, "", "", ""},
      {"missing key and no command", {nullptr, &missing, ""}, "", "", ""},
      {"empty first line",
       {nullptr, nullptr, "printf '\\nkey\\n'"},
       "",
       "",
       "wek-api-key-command: printf printed nothing"},
      {"unsplittable", {nullptr, nullptr, "'abc"}, "", "", "wek-api-key-command: command \"'abc\": unclosed quote"},
      {"blank command text", {nullptr, nullptr, "   "}, "", "", "wek-api-key-command: empty command"},
      {"no such program",
       {nullptr, nullptr, "qel-no-such-program-x"},
       "",
       "",
       "wek-api-key-command: qel-no-such-program-x: exec: \"qel-no-such-program-x\": executable file not found in "
       "$PATH"},
      {"trailing text trimmed", {nullptr, nullptr, "echo '  spaced-key  '"}, "spaced-key", "wek-api-key-command", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ResolveKey(Ctx::Background(), c.src);
    // A row with no error may still expect no key; then Key and Place must both be empty.
    if (std::string_view(c.err).empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->Key, c.key);
      EXPECT_EQ(r->Place, c.place);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.err);
    }
  }
}

TEST(ResolveKey, CommandPastItsLimit) {
  // The program would sleep for 5 s, so returning within 2 s shows that the 300 ms limit ended it
  // and that nothing waited for its natural end.
  KeySources src{nullptr, nullptr, "sleep 5", 300ms};
  auto began = std::chrono::steady_clock::now();
  auto r = ResolveKey(Ctx::Background(), src);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "wek-api-key-command: sleep didn't finish in 300ms");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);  // killed, plus at most one second for its streams
  EXPECT_EQ(DurationText(10s), "10s");
  EXPECT_EQ(DurationText(1500ms), "1.5s");
  EXPECT_EQ(DurationText(90s), "1m30s");
}

TEST(ResolveKey, DefaultLimitNamesTenSeconds) {
  // A runner that ends only when its context does, so the real default limit applies.
  int runs = 0;
  KeySources src{nullptr, nullptr, "pass show vorn", 0ns, [&](const Ctx& ctx, const std::vector<std::string>& words) {
                   ++runs;
                   EXPECT_EQ(words, (std::vector<std::string>{"pass", "show", "vorn"}));
                   EXPECT_TRUE(ctx.deadline.has_value());
                   if (ctx.deadline) {
                     auto left = *ctx.deadline - std::chrono::steady_clock::now();
                     // The window allows for the time spent since the deadline was set: a little
                     // under 10 s must be left, never more.
                     EXPECT_GT(left, 9s);
                     EXPECT_LE(left, 10s);
                   }
                   // The runner returns at once, well before the deadline, so its own error is
                   // passed on behind the program name and the "didn't finish" text isn't used.
                   return Result<std::string>(Fail("stopped"));
                 }};
  auto r = ResolveKey(Ctx::Background(), src);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "wek-api-key-command: pass: stopped");
  EXPECT_EQ(runs, 1);
}

TEST(ResolveKey, KeyStaysOutOfErrors) {
  // The command prints the key and then fails. Error texts draw on standard error, which is empty
  // here, so the message ends at the exit status and the printed key is dropped with the output.
  std::string cmd = std::string("sh -c 'echo ") + kSecret + "; exit 1'";
  auto r = ResolveKey(Ctx::Background(), KeySources{nullptr, nullptr, cmd});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "wek-api-key-command: sh: exit status 1");
  EXPECT_EQ(r.error().Message().find(kSecret), std::string::npos);
}

TEST(ExecCommand, CancelKillsTheProcess) {
  std::stop_source stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  auto began = std::chrono::steady_clock::now();
  // This context has a stop token but no deadline, so the stop request after 100 ms is the one
  // thing that can end the 10 s sleep early.
  auto r = execCommand(Ctx{stop.get_token()}, {"sleep", "10"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "signal: killed");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  // Standard input is empty: cat ends at once.
  EXPECT_EQ(execCommand(Ctx::Background(), {"cat"}).value_or("?"), "");
}

TEST(DotEnvHasKey, Lines) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("qel-dotenv-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"export VORN_API_KEY=\n", true}, {"OTHER=1\nVORN_API_KEY = abc\n", true}, {"  export   VORN_API_KEY=x", true},
      {"# VORN_API_KEY=abc\n", false},  {"OTHER=VORN_API_KEY\n", false},         {"VORN_API_KEY\n", false},
      {"VORN_API_KEYS=1\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before DotEnvHasKey opens it. Truncating removes the previous case's text.
    std::ofstream(dir / ".env", std::ios::trunc) << c.text;
    EXPECT_EQ(DotEnvHasKey(dir.string()), c.want);
  }
  std::filesystem::remove(dir / ".env");
  // A missing file gives the same false as a file without the name.
  EXPECT_FALSE(DotEnvHasKey(dir.string()));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qel::wek
