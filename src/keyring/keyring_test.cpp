/*
 * Checks the credential store in two ways: without a session bus, Default() must give no store and
 * do so quickly; with one, keys make a real trip through the Secret Service. The second test runs
 * in two processes: the outer one forks, starts this same binary under a private bus and judges it
 * by its exit status, while the inner one makes the store calls. Those calls build on each other,
 * so their order matters: the keyring must start without the key, and each step relies on what the
 * one before left stored.
 */
#include "keyring/keyring.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qel::keyring {
namespace {

bool onPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "";
  // The bound is <= so that an empty last entry is tried too; stepping to end + 1 then ends the
  // loop. With "/bin:/usr/bin" (13 characters) the entries start at 0 and 5, and the next start,
  // 14, is past the end.
  for (std::size_t at = 0; at <= p.size();) {
    std::size_t end = p.find(':', at);
    if (end == std::string::npos) end = p.size();
    if (::access((p.substr(at, end - at) + "/" + tool).c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

TEST(Default, NoSessionBusMeansNoStoreAtOnce) {
  auto dir = std::filesystem::temp_directory_path() / ("qel-keyring-" + std::to_string(::getpid()));
  // The folder exists but holds no "bus" socket, so the fallback through XDG_RUNTIME_DIR finds
  // nothing either.
  std::filesystem::create_directories(dir);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(Default(), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(100));
  std::filesystem::remove_all(dir);
}

// The real round trip through the Secret Service. The outer run starts this same test again in a private session
// bus with an unlocked keyring; the inner run (marked by QEL_KEYRING_SESSION) does the work.
TEST(SecretService, RoundTrip) {
  if (std::getenv("QEL_KEYRING_SESSION") == nullptr) {
    if (!onPath("dbus-run-session") || !onPath("gnome-keyring-daemon")) {
      GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";
    }
    // Resolved here because /proc/self/exe names whichever process reads it; within the script it
    // would no longer be this test binary.
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("QEL_KEYRING_SESSION", "1", 1);
      std::string script = std::string(QEL_TESTDATA) + "/with_keyring.sh";
      // The filter also keeps the inner run from the Default test, which would unset the address
      // of the private bus.
      execlp("dbus-run-session", "dbus-run-session", "--", "sh", script.c_str(), self.c_str(),
             "--gtest_filter=SecretService.RoundTrip", static_cast<char*>(nullptr));
      // Reached only when execlp fails. _exit skips the exit handlers copied from the parent, and
      // 127 makes the parent's status check fail.
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the round trip inside the keyring session failed (see its output above)";
    return;
  }

  auto store = Default();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->Name(), "Secret Service");
  Ctx ctx = Ctx::Background().WithTimeout(std::chrono::seconds(20));

  auto none = store->Get(ctx);
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), ErrNotFound)) << none.error().Message();
  EXPECT_EQ(none.error().Message(), "no key in the credential store");

  ASSERT_TRUE(store->Set(ctx, "first-key"));
  EXPECT_EQ(store->Get(ctx).value_or("?"), "first-key");
  ASSERT_TRUE(store->Set(ctx, "second key\n"));  // replaces, kept as given
  EXPECT_EQ(store->Get(ctx).value_or("?"), "second key\n");
  // Set refuses an empty key before it reaches the service, so the stored key must survive.
  auto empty = store->Set(ctx, "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "empty key");
  EXPECT_EQ(store->Get(ctx).value_or("?"), "second key\n");

  // A second store sees what the first stored: nothing is kept in memory.
  EXPECT_EQ(Default()->Get(ctx).value_or("?"), "second key\n");

  ASSERT_TRUE(store->Delete(ctx));
  EXPECT_TRUE(Is(store->Get(ctx).error(), ErrNotFound));
  auto again = store->Delete(ctx);
  ASSERT_FALSE(again);
  EXPECT_TRUE(Is(again.error(), ErrNotFound));

  std::stop_source stop;
  stop.request_stop();
  // The key is gone by now, so a call that reached the service would answer ErrNotFound; kCanceled
  // shows that the context is checked first.
  auto cancelled = store->Get(Ctx{stop.get_token()});
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(Is(cancelled.error(), kCanceled));
}

}  // namespace
}  // namespace qel::keyring
