#pragma once
// Between a connection's libssh loop and its session's program: the bytes each way, the window changes and the
// exit status, under one mutex. The loop thread alone talks to libssh; the session thread only fills and drains
// this record and wakes the loop through a pipe.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serve/serve.h"
#include "tui/program.h"

namespace qel::serve {

// Now as nanoseconds since 1970, the clock of link::last.
inline std::int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What a session without a pseudo-terminal is told, on its standard error.
inline constexpr std::string_view kNoTerminal = "qel needs a terminal: connect with ssh -t\r\n";
// What a command of other than one word is told before it is refused: "qel serve opens one file name: 'ls -la'
// isn't one", the command made safe to print and cut when long.
std::string notOneName(std::string_view command);

// The code of the error reading or writing a session gives once its client has gone or it is over: the end of
// its input, as a terminal's.
inline constexpr std::string_view kSessionEnded = "eof";

struct link {
  std::mutex mu;
  std::condition_variable cv;
  std::string in;         // from the client, not yet read
  bool inEnd = false;     // the client closed its side or left
  bool dead = false;      // the connection is gone
  std::string out, err;   // to the client, not yet written
  std::optional<int> exit;  // the session is over with this status, once out and err are written
  std::function<void(int, int)> resize;  // hands a window change to the program; empty while there is none
  int wake[2] = {-1, -1};
  std::atomic<std::int64_t> last{0};  // nanoseconds since 1970 of the last read that gave bytes

  void wakeLoop() const;
  void write(std::string_view bytes, bool toErr = false);
  void finish(int status);
};

// The client's side of one session as the program sees it.
class linkInput : public tui::Input {
 public:
  explicit linkInput(link& l) : l_(l) {}
  Result<std::size_t> Read(char* buf, std::size_t n, std::chrono::milliseconds timeout) override;

 private:
  link& l_;
};
class linkOutput : public tui::Output {
 public:
  explicit linkOutput(link& l) : l_(l) {}
  Status Write(std::string_view bytes) override;

 private:
  link& l_;
};

struct sessionInfo {
  std::string user, key, remote;
  bool pty = false;
  std::string term;
  int width = 80, height = 24;
  std::vector<std::string> env;  // "NAME=value" of the variables that passed
  bool hasCommand = false;
  std::vector<std::string> words;  // the command split at white space
  std::string command;             // the command as it came
};

// The file a session's request opens ("" for none), or the line that refuses it ("qel: ..." and a line end). A
// request of several words opens the served file it names whole, spaces and all (ssh joins its words with blanks).
Result<std::string> requested(const confine::Root& root, const sessionInfo& info);

// How one session ended.
struct ending {
  bool idle = false;
  bool stopped = false;
  bool crash = false;
  std::string kept;
  std::string file;
  std::optional<Error> keepErr;
  std::string others;
};

// Runs one admitted session's full-screen program until it quits; its spans hang under parent.
ending run(Server& srv, link& l, const sessionInfo& info, const std::string& file, telemetry::Parent parent);
// The lines that tell the user how the session ended, each ending in "\r\n"; empty after a normal quit.
std::string tell(const ending& e, std::chrono::nanoseconds idleTimeout, const confine::Root& root);
// What a user is told when the server can't give their session its threads.
extern const std::string_view kNoRoom;
// The whole session in its own thread: the refusals, admission, the run and the ending.
void session(Server& srv, link& l, const sessionInfo& info);

}  // namespace qel::serve
