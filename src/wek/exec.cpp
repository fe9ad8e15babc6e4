// Running the key command: posix_spawnp with an argument vector, never a shell.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/numtext.h"
#include "base/quote.h"
#include "wek/key.h"

extern char** environ;

namespace qel::wek {
namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string sysText(int err) {
  char buf[256];
  return strerror_r(err, buf, sizeof buf);
}

std::string exitText(int status) {
  if (WIFEXITED(status)) return "exit status " + numtext::Int(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    std::string name = strsignal(WTERMSIG(status));
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return "signal: " + name;
  }
  return "exit status " + numtext::Int(status);
}

struct Pipe {
  int r = -1, w = -1;
  ~Pipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    r = fds[0];
    w = fds[1];
    return true;
  }
};

}  // namespace

Result<std::string> execCommand(const Ctx& ctx, const std::vector<std::string>& words) {
  if (words.empty()) return Fail("empty command");
  Pipe out, err;
  if (!out.open() || !err.open()) return Fail("cannot make pipes: {}", sysText(errno));

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out.w, 1);
  posix_spawn_file_actions_adddup2(&fa, err.w, 2);
  std::vector<char*> argv;
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    if (rc == ENOENT) return Fail("exec: {}: executable file not found in $PATH", Quote(words[0]));
    return Fail("exec: {}: {}", Quote(words[0]), sysText(rc));
  }
  ::close(out.w);
  ::close(err.w);
  out.w = err.w = -1;

  std::string stdoutText, stderrText;
  bool killed = false;
  std::optional<std::chrono::steady_clock::time_point> giveUp;  // one second after the kill
  pollfd fds[2] = {{out.r, POLLIN, 0}, {err.r, POLLIN, 0}};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (!killed && ctx.Done()) {
      ::kill(pid, SIGKILL);
      killed = true;
      giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    }
    if (giveUp && std::chrono::steady_clock::now() >= *giveUp) break;
    if (::poll(fds, 2, 20) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? stdoutText : stderrText).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // closed; the Pipe closes the descriptor
      }
    }
  }
  if (!killed && ctx.Done()) {
    ::kill(pid, SIGKILL);
    killed = true;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !killed;
  if (ok) return stdoutText;
  std::string why = killed ? "signal: killed" : exitText(status);
  std::string_view errText = trim(stderrText);
  std::string_view line = trim(errText.substr(0, errText.find('\n')));
  if (!line.empty()) return Fail("{}: {}", why, line);
  return Fail("{}", why);
}

}  // namespace qel::wek
