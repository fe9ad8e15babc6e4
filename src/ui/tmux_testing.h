#pragma once
// Tests that drive a full-screen program as a person does: in a real pseudo-terminal under tmux, keys sent with
// send-keys, the screen read back with capture-pane. Each session runs on a tmux server of its own, so tests never
// see another test's (or a person's) sessions.

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <unistd.h>

namespace qel::ui {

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

// An SGR mouse report (button b at screen cell x, y; final 'M' for a press, 'm' for a release) as hexadecimal
// pairs for tmuxSession::bytes, so that it reaches the program as a terminal would write it.
inline std::string mouseBytes(int b, int x, int y, char final = 'M') {
  std::string text = "\x1b[<" + std::to_string(b) + ";" + std::to_string(x + 1) + ";" + std::to_string(y + 1) + final;
  std::string hex;
  char buf[4];
  for (unsigned char c : text) {
    std::snprintf(buf, sizeof buf, "%02x ", c);
    hex += buf;
  }
  return hex;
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
  // The screen with its colours and attributes as escape sequences.
  std::string styledScreen() { return shellOutput(tmux_ + " capture-pane -e -p -t " + name_); }
  // Keys in send-keys notation ("Down", "C-s", "S-Down", "Enter"); plain words are typed.
  void keys(const std::string& k) { shellOutput(tmux_ + " send-keys -t " + name_ + " " + k); }
  // Bytes given as hexadecimal pairs, sent as one burst.
  void bytes(const std::string& hex) { shellOutput(tmux_ + " send-keys -t " + name_ + " -H " + hex); }
  // Waits until the screen holds the text; the screen as last seen.
  std::string await(const std::string& text, int ms = 5000) {
    std::string s;
    for (int i = 0; i < ms / 50; ++i) {
      s = screen();
      if (s.find(text) != std::string::npos) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return s;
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
