#pragma once
// Tests that drive a full-screen program as a person does: in a real pseudo-terminal under tmux, keys sent with
// send-keys, the screen read back with capture-pane. Each session runs on a tmux server of its own, so tests never
// see another test's (or a person's) sessions.

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

namespace qel::ui {

// How long a screen test waits for what it looks for, in milliseconds. Generous: the suite passes on a machine
// loaded to twice its cores, where starting the program or drawing a frame can take seconds; a test that passes
// waits only as long as the program takes.
inline constexpr int kScreenWait = 60000;

// Polls look(), sleeping between looks, until it holds or the deadline passes; whether it held.
inline bool waitUntil(const std::function<bool()>& look, int ms = kScreenWait) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (look()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The command's standard output and error.
inline std::string shellOutput(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  pclose(p);
  return out;
}

inline bool haveTmux() { return !shellOutput("command -v tmux").empty(); }

// Bytes as hexadecimal pairs, for tmuxSession::bytes.
inline std::string hexBytes(std::string_view text) {
  std::string hex;
  char buf[4];
  for (unsigned char c : text) {
    std::snprintf(buf, sizeof buf, "%02x ", c);
    hex += buf;
  }
  return hex;
}

// An SGR mouse report (CSI < b ; x ; y M, or m for a release) at a 0-based screen position, as hex pairs for
// send-keys -H: the bytes reach the program as a terminal would write them.
inline std::string sgr(int b, int x, int y, char final = 'M') {
  return hexBytes("\x1b[<" + std::to_string(b) + ";" + std::to_string(x + 1) + ";" + std::to_string(y + 1) + final);
}

// The screen's line y.
inline std::string lineOf(const std::string& screen, int y) {
  std::size_t at = 0;
  for (int i = 0; i < y; ++i) {
    at = screen.find('\n', at);
    if (at == std::string::npos) return {};
    ++at;
  }
  return screen.substr(at, screen.find('\n', at) - at);
}

// Removes a test's folder once the program that ran in it is gone. A program whose window was just closed ends on
// its hangup and may still be writing its recovery file in there, so a removal that meets a new file tries again.
inline void removeTestDir(const std::string& dir) {
  if (dir.empty()) return;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (!ec || std::chrono::steady_clock::now() > until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

class tmuxSession {
 public:
  explicit tmuxSession(std::string name)
      : name_(name + std::to_string(::getpid()) + "-" + std::to_string(++made())), tmux_("tmux -L " + name_) {}
  ~tmuxSession() { shellOutput(tmux_ + " kill-server"); }
  tmuxSession(const tmuxSession&) = delete;
  tmuxSession& operator=(const tmuxSession&) = delete;

  // Runs the shell command line in a new window of the size given; the window stays after it ends (the command
  // should sleep at its end, so that what it printed last can be read).
  void start(const std::string& cmdline, int width = 80, int height = 24) {
    shellOutput(tmux_ + " -f /dev/null new-session -d -s " + name_ + " -x " + std::to_string(width) + " -y " +
                std::to_string(height) + " '" + cmdline + "'");
  }
  std::string screen() { return shellOutput(tmux_ + " capture-pane -p -t " + name_); }
  // A server option ("set-clipboard on"), for the sessions started after it.
  void option(const std::string& setting) { shellOutput(tmux_ + " set-option -s " + setting); }
  // tmux's newest paste buffer: what a program put on the clipboard through tmux.
  std::string buffer() { return shellOutput(tmux_ + " show-buffer 2>/dev/null"); }
  // A tmux format of the session's pane ("#{alternate_on}", "#{cursor_flag}", "#{pane_title}", "#{pane_pid}").
  std::string format(const std::string& f) {
    std::string out = shellOutput(tmux_ + " display-message -p -t " + name_ + " '" + f + "'");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The screen with its colours and attributes as escape sequences.
  std::string styledScreen() { return shellOutput(tmux_ + " capture-pane -e -p -t " + name_); }
  // From now on every byte the program writes to its terminal is also appended to the file: what frames were
  // drawn, also those that were on screen too briefly to be captured.
  void pipeTo(const std::string& file) {
    shellOutput(tmux_ + " pipe-pane -t " + name_ + " 'cat >> " + file + "'");
  }
  // Keys in send-keys notation ("Down", "C-s", "S-Down", "Enter"); plain words are typed.
  void keys(const std::string& k) { shellOutput(tmux_ + " send-keys -t " + name_ + " " + k); }
  // Bytes given as hexadecimal pairs, sent as one burst.
  void bytes(const std::string& hex) { shellOutput(tmux_ + " send-keys -t " + name_ + " -H " + hex); }
  // Waits until the screen holds the text; the screen as last seen.
  std::string await(const std::string& text, int ms = kScreenWait) {
    return awaitScreen([&](const std::string& s) { return s.find(text) != std::string::npos; }, ms);
  }
  // Waits until the screen holds every one of the texts: what one frame shows at once, where parts of it arrive
  // from work in the background (a count before the rows it counts).
  std::string awaitAll(std::initializer_list<std::string_view> texts, int ms = kScreenWait) {
    return awaitScreen(
        [&](const std::string& s) {
          for (std::string_view t : texts) {
            if (s.find(t) == std::string::npos) return false;
          }
          return true;
        },
        ms);
  }
  // Waits until the screen no longer holds the text.
  std::string awaitGone(const std::string& text, int ms = kScreenWait) {
    return awaitScreen([&](const std::string& s) { return s.find(text) == std::string::npos; }, ms);
  }
  // Waits until the screen satisfies the test in a settled frame; the screen as last seen. A frame reaches tmux in
  // pieces (a big one takes several reads of the terminal, and a busy machine may run the program between them),
  // so one capture can hold the lines that show what was looked for while the rest of that frame is still the
  // frame before it. A frame seen twice in a row, one poll apart, is whole.
  std::string awaitScreen(const std::function<bool(const std::string&)>& test, int ms = kScreenWait) {
    std::string s, last;
    waitUntil(
        [&] {
          s = screen();
          bool held = s == last && test(s);
          last = s;
          return held;
        },
        ms);
    return s;
  }
  // Waits until the test holds in two captures in a row, for a screen that keeps moving while it is looked at (rows
  // scrolling while a button is held) and so never settles; the screen as last seen.
  std::string awaitMoving(const std::function<bool(const std::string&)>& test, int ms = kScreenWait) {
    std::string s;
    bool before = false;
    waitUntil(
        [&] {
          bool now = test(s = screen());
          bool held = before && now;
          before = now;
          return held;
        },
        ms);
    return s;
  }
  // The screen once it stands still: what a test reads from the frame that is up, rather than one being drawn.
  std::string settled(int ms = kScreenWait) {
    return awaitScreen([](const std::string&) { return true; }, ms);
  }

 private:
  static int& made() {
    static int n = 0;
    return n;
  }
  std::string name_;
  std::string tmux_;
};

}  // namespace qel::ui
