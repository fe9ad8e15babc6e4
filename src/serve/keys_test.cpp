// The host key and the authorized keys file as files on disk, with keys made by ssh-keygen.

#include "serve/keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/file.h"

namespace qel::serve {
namespace {

namespace fs = std::filesystem;

// Returns the permission bits alone, so results compare directly with chmod's octal: a regular
// file's st_mode of 0100600 comes back as 0600. The struct starts zeroed, so a path that can't be
// read gives 0, which matches none of the modes expected below.
unsigned modeOf(const std::string& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, not a
    // literal.
    std::string tmpl = "/tmp/qel-keys-XXXXXX";
    dir_ = mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A fresh public key line from ssh-keygen.
  std::string keyLine(const std::string& name) {
    // The name becomes the file's name, the key's comment and an unquoted part of a shell command,
    // so it must be one plain word, used once per test: ssh-keygen asks before it overwrites a
    // file.
    std::string path = dir_ + "/" + name;
    std::string cmd = "ssh-keygen -q -t ed25519 -N '' -C " + name + " -f " + path + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    auto text = ReadFile(path + ".pub");
    // An unreadable file gives an empty line. The newline is dropped so that callers can put
    // options before the key and end the line themselves.
    std::string line = text ? *text : "";
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  std::string write(const std::string& name, const std::string& text, unsigned mode = 0644) {
    std::string p = dir_ + "/" + name;
    // The stream is a temporary, so the text is flushed and closed by the end of this statement.
    // The chmod after it sets the exact mode whatever the umask is: under 022, a file asked for as
    // 0664 would be created as 0644.
    std::ofstream(p) << text;
    ::chmod(p.c_str(), mode);
    return p;
  }
  std::string dir_;
};

TEST_F(Keys, HostKeyIsMadeOnceWithPrivateModes) {
  // Two folder levels are missing here, so hostKey has to create both, and each is checked for
  // 0700.
  const std::string path = dir_ + "/cfg/qel/ssh_host_ed25519_key";
  auto first = hostKey(path);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(modeOf(dir_ + "/cfg"), 0700u);
  EXPECT_EQ(modeOf(dir_ + "/cfg/qel"), 0700u);
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(path + ".pub"), 0644u);
  auto pub = ReadFile(path + ".pub");
  ASSERT_TRUE(pub);
  EXPECT_THAT(*pub, ::testing::StartsWith("ssh-ed25519 "));
  EXPECT_THAT(*pub, ::testing::EndsWith(" qel host key\n"));
  // OpenSSH itself reads the key that was made.
  std::string fp = Fingerprint(*first);
  EXPECT_THAT(fp, ::testing::StartsWith("SHA256:"));
  // The second call finds the file; an equal fingerprint shows that the key was loaded, not made
  // anew.
  auto again = hostKey(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(Fingerprint(*again), fp);
  EXPECT_FALSE(generateHostKey(path));  // never over an existing key
}

// Two servers starting together on a fresh configuration folder: both serve, with one and the same key, and neither
// reads the other's key half written.
TEST_F(Keys, ServersStartingTogetherShareOneHostKey) {
  // The barrier holds all six threads until the last arrives, so their hostKey calls overlap. Each
  // round uses a fresh folder, because once a key exists there is no creation left to race for.
  constexpr int kServers = 6;
  for (int round = 0; round < 20; ++round) {
    const std::string path = dir_ + "/r" + std::to_string(round) + "/qel/ssh_host_ed25519_key";
    std::barrier start(kServers);
    // Sized before the threads start; each one writes only its own element, so no lock is needed.
    std::vector<std::string> prints(kServers);
    {
      // The jthreads join when this scope ends, so every result is written before the comparison.
      // The barrier is declared outside and outlives them.
      std::vector<std::jthread> servers;
      for (int i = 0; i < kServers; ++i) {
        servers.emplace_back([&, i] {
          start.arrive_and_wait();
          auto k = hostKey(path);
          // An error's text lands in the same slot as a fingerprint: one failure shows as a
          // mismatch, and the same failure in all six is caught by the "SHA256:" check.
          prints[std::size_t(i)] = k ? Fingerprint(*k) : k.error().Message();
        });
      }
    }
    for (const std::string& p : prints) ASSERT_EQ(p, prints[0]) << "round " << round;
    ASSERT_THAT(prints[0], ::testing::StartsWith("SHA256:"));
    EXPECT_EQ(modeOf(path), 0600u);
  }
  // Nothing but the key and its public half is left beside it.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_ + "/r0/qel")) left.push_back(e.path().filename().string());
  EXPECT_THAT(left, ::testing::UnorderedElementsAre("ssh_host_ed25519_key", "ssh_host_ed25519_key.pub"));
}

TEST_F(Keys, HostKeyOthersCanReadIsRefused) {
  const std::string path = dir_ + "/hk";
  ASSERT_TRUE(generateHostKey(path));
  ::chmod(path.c_str(), 0644);
  auto k = hostKey(path);
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().Message(), "host key " + path + " is accessible by others (-rw-r--r--); chmod 600 it");
  // With mode 0600 the permissions can't be the reason for refusal, so the error has to come from
  // the contents.
  std::string junk = write("junk", "not a key", 0600);
  auto bad = hostKey(junk);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Message(), ::testing::StartsWith("host key " + junk + ": "));
}

TEST_F(Keys, AuthorizedKeysFileChecks) {
  const std::string a = keyLine("a");
  std::string ok = write("ok", a + "\n", 0644);
  auto keys = authorizedKeys(ok);
  ASSERT_TRUE(keys) << keys.error().Message();
  EXPECT_EQ(keys->size(), 1u);

  // Only the group's write bit differs from the accepted 0644 file: others may read this file,
  // unlike the host key, but not write it.
  std::string groupWritable = write("gw", a + "\n", 0664);
  auto gw = authorizedKeys(groupWritable);
  ASSERT_FALSE(gw);
  EXPECT_EQ(gw.error().Message(), groupWritable + " can be written by others (-rw-rw-r--); chmod go-w it");

  auto folder = authorizedKeys(dir_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().Message(), dir_ + " is not a regular file");

  // The target's type and mode count, not the link's own, which on Linux reads as 0777.
  fs::create_symlink(ok, dir_ + "/link");
  auto linked = authorizedKeys(dir_ + "/link");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->size(), 1u);

  EXPECT_FALSE(authorizedKeys(dir_ + "/missing"));
}

TEST_F(Keys, OptionsDecideWhichKeysCount) {
  const std::string a = keyLine("a"), b = keyLine("b"), c = keyLine("c"), d = keyLine("d"), e = keyLine("e");
  // The quoted command holds spaces. Splitting the options at every space would make the line
  // unparsable and fail the whole read, so success here also covers the quoting.
  std::string file = write("ak",
                           "# people\n"
                           "\n" +
                               a + "\n" +                                      // usable
                               "no-pty " + b + "\n" +                          // left out
                               "command=\"/bin/sh -c 'x y'\" " + c + "\n" +  // a forced command: left out
                               "restrict,pty " + d + "\n" +                    // usable
                               "restrict " + e + "\n");                        // left out
  auto keys = authorizedKeys(file);
  ASSERT_TRUE(keys) << keys.error().Message();
  EXPECT_EQ(keys->size(), 2u);

  // Case is ignored, restrict needs pty beside it, and one option outside the allowed set spoils
  // the list even next to pty.
  struct Case {
    std::vector<std::string> opts;
    bool want;
  } cases[] = {
      {{}, true},
      {{"no-port-forwarding", "No-Agent-Forwarding", "no-x11-forwarding", "no-user-rc"}, true},
      {{"restrict", "PTY"}, true},
      {{"restrict"}, false},
      {{"no-pty"}, false},
      {{"from"}, false},
      {{"pty", "environment"}, false},
  };
  for (const Case& k : cases) EXPECT_EQ(acceptable(k.opts), k.want) << ::testing::PrintToString(k.opts);
}

TEST_F(Keys, AMalformedLineStopsTheRead) {
  const std::string a = keyLine("a"), b = keyLine("b");
  // Lines count from 1, so the bad third line is reported as ":3: ", and the two good keys before
  // it are not returned.
  std::string file = write("ak", a + "\n" + b + "\nssh-ed25519 !!!notbase64\n");
  auto keys = authorizedKeys(file);
  ASSERT_FALSE(keys);
  EXPECT_THAT(keys.error().Message(), ::testing::StartsWith(file + ":3: "));
}

}  // namespace
}  // namespace qel::serve
