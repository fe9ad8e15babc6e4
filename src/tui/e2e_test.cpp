// Drives the demo program in a real pseudo-terminal under tmux and reads the screen as a person would see it.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* f = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!f) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) out.append(buf.data(), n);
  pclose(f);
  return out;
}

class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    session_ = "qel-tui-e2e-" + std::to_string(getpid());
    sock_ = "-L " + session_;
    Shell("tmux " + sock_ + " -f /dev/null new-session -d -s " + session_ + " -x 60 -y 12 'TERM=xterm-256color " +
          std::string(QEL_TUI_DEMO) + "; echo exit=$?; sleep 60'");
  }
  void TearDown() override {
    if (!session_.empty()) Shell("tmux " + sock_ + " kill-server");
  }
  std::string Capture() { return Shell("tmux " + sock_ + " capture-pane -p -t " + session_); }
  void Keys(const std::string& keys) { Shell("tmux " + sock_ + " send-keys -t " + session_ + " " + keys); }
  // Waits until the screen shows the text, up to a minute (a loaded machine runs many of these at once); returns
  // the last screen either way.
  std::string WaitFor(const std::string& text) {
    std::string screen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      screen = Capture();
      if (screen.find(text) != std::string::npos) return screen;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    } while (std::chrono::steady_clock::now() < deadline);
    return screen;
  }

  std::string session_, sock_;
};

TEST_F(TmuxTest, DrawsAndReadsKeys) {
  std::string s = WaitFor("demo ready");
  ASSERT_NE(s.find("demo ready"), std::string::npos) << s;
  EXPECT_NE(s.find("last key: none"), std::string::npos) << s;
  EXPECT_NE(s.find("size: 60x12"), std::string::npos) << s;
  EXPECT_NE(s.find("日本語のテ…"), std::string::npos) << s;

  Keys("x");
  s = WaitFor("last key: x");
  EXPECT_NE(s.find("last key: x"), std::string::npos) << s;
  Keys("C-s");
  EXPECT_NE(WaitFor("last key: ctrl+s").find("last key: ctrl+s"), std::string::npos);
  Keys("M-%");
  EXPECT_NE(WaitFor("last key: alt+%").find("last key: alt+%"), std::string::npos);
  Keys("Up");
  EXPECT_NE(WaitFor("last key: up").find("last key: up"), std::string::npos);
  Keys("BTab");
  EXPECT_NE(WaitFor("last key: shift+tab").find("last key: shift+tab"), std::string::npos);
  Keys("F5");
  EXPECT_NE(WaitFor("last key: f5").find("last key: f5"), std::string::npos);
  Keys("Escape");
  s = WaitFor("last key: esc");
  EXPECT_NE(s.find("last key: esc"), std::string::npos) << s;
  EXPECT_NE(s.find("keys: 7"), std::string::npos) << s;

  Shell("tmux " + sock_ + " resize-window -t " + session_ + " -x 50 -y 10");
  s = WaitFor("size: 50x10");
  EXPECT_NE(s.find("size: 50x10"), std::string::npos) << s;

  Keys("q");
  // The shell prints the status a moment after the program's last line: the wait is for the status.
  s = WaitFor("exit=");
  EXPECT_NE(s.find("demo done: ok"), std::string::npos) << s;
  EXPECT_NE(s.find("exit=0"), std::string::npos) << s;
  // The alternate screen is gone: what the program drew is no longer shown.
  EXPECT_EQ(s.find("demo ready"), std::string::npos) << s;
}

}  // namespace
