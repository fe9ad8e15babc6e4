// Child processes through posix_spawn, without a shell: arguments as they are, the environment given, output
// captured, a time limit and a stop request.

#include "base/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/quote.h"

extern char** environ;

namespace qel {
namespace {

// Owns both ends of a pipe. -1 marks an end that is closed or was never opened, so the closers can
// be called repeatedly and the destructor cleans up on every early return. A copy would close the
// same descriptors twice, so pass it by reference.
struct Pipe {
  int r = -1, w = -1;
  ~Pipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
  bool open() {
    int fds[2];
    // Close-on-exec keeps the parent's ends out of the child: a child holding its own copy of in.w
    // would never see its input end. The dup2 copies on 0, 1 and 2 lack the flag and survive the
    // exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    r = fds[0];
    w = fds[1];
    return true;
  }
  void closeR() {
    if (r >= 0) ::close(r);
    r = -1;
  }
  void closeW() {
    if (w >= 0) ::close(w);
    w = -1;
  }
};

// The pointers lead into the strings of storage, which must stay alive and unchanged until the
// spawn; the closing null ends the list for exec.
std::vector<char*> argvOf(std::vector<std::string>& storage) {
  std::vector<char*> v;
  v.reserve(storage.size() + 1);
  for (auto& s : storage) v.push_back(s.data());
  v.push_back(nullptr);
  return v;
}

}  // namespace

Result<ProcessResult> RunProcess(const std::string& program, const std::vector<std::string>& args,
                                 const ProcessOptions& opts) {
  Pipe in, out, err;
  bool capture = !opts.inheritStdio;
  if (capture && (!in.open() || !out.open() || !err.open())) return Fail("start {}: {}", Quote(program), std::strerror(errno));

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (capture) {
    posix_spawn_file_actions_adddup2(&fa, in.r, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out.w, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, err.w, STDERR_FILENO);
  }
  if (!opts.dir.empty()) {
    // A chdir in the parent would move every thread; glibc's spawn action moves only the child.
    posix_spawn_file_actions_addchdir_np(&fa, opts.dir.c_str());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal dispositions and its own process group, so a kill reaches its children.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  // A signal mask survives exec, so without this a signal blocked in the calling thread would stay
  // blocked in the child.
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // With inherited streams the child stays in the parent's group, since a background group that
  // reads the terminal gets stopped by it.
  if (capture) flags |= POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&attr, flags);
  // Group 0 means a new group whose id is the child's pid, which is what lets the kill below
  // address it as -pid.
  if (capture) posix_spawnattr_setpgroup(&attr, 0);

  std::vector<std::string> argStore;
  argStore.push_back(program);
  argStore.insert(argStore.end(), args.begin(), args.end());
  auto argv = argvOf(argStore);
  std::vector<std::string> envStore;
  std::vector<char*> envp;
  if (opts.env) {
    envStore = *opts.env;
    envp = argvOf(envStore);
  }
  pid_t pid = -1;
  // The spawn call returns its error number instead of setting errno, hence strerror(rc) below.
  int rc = ::posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), opts.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (rc == ENOENT) return FailCode("not-found", "start " + Quote(program) + ": program not found");
    return Fail("start {}: {}", Quote(program), std::strerror(rc));
  }

  ProcessResult res;
  // The clock starts once the child is spawned; with no limit the deadline is the largest time
  // point, which the comparisons below never reach.
  auto deadline = opts.timeout.count() > 0 ? std::chrono::steady_clock::now() + opts.timeout
                                           : std::chrono::steady_clock::time_point::max();
  bool killed = false;
  // A process that escaped the group may still hold the pipes open; reading stops a second after the kill.
  auto giveUp = std::chrono::steady_clock::time_point::max();
  // Only the first call acts, so at most one of stopped and timedOut is set; as the stop request
  // is tested first, it wins when both hold. The grace can only bring giveUp forward, never push
  // it back.
  auto kill = [&](bool& why) {
    if (!killed) {
      ::kill(capture ? -pid : pid, SIGKILL);
      killed = true;
      why = true;
      auto grace = opts.streamGrace.count() > 0 ? std::chrono::milliseconds(opts.streamGrace)
                                                : std::chrono::milliseconds(1000);
      giveUp = std::min(giveUp, std::chrono::steady_clock::now() + grace);
    }
  };
  int status = 0;
  bool reaped = false;

  if (capture) {
    in.closeR();
    // The parent has to drop its own write ends, or the reads below would never reach end of file.
    out.closeW();
    err.closeW();
    std::string input = opts.input.value_or("");
    std::size_t written = 0;
    // Absent and empty input both end here, with the child reading end of file at once.
    if (input.empty()) in.closeW();
    // A blocking write could hang against a child that is itself blocked on a full output pipe
    // nobody is reading.
    if (in.w >= 0) ::fcntl(in.w, F_SETFL, O_NONBLOCK);
    char buf[65536];
    while (out.r >= 0 || err.r >= 0) {
      pollfd fds[3];
      int n = 0;
      int iOut = -1, iErr = -1, iIn = -1;
      if (out.r >= 0) fds[iOut = n++] = {out.r, POLLIN, 0};
      if (err.r >= 0) fds[iErr = n++] = {err.r, POLLIN, 0};
      if (in.w >= 0) fds[iIn = n++] = {in.w, POLLOUT, 0};
      // Bounds how long a silent child can delay noticing a stop request, the deadline or the
      // grace.
      int waitMs = 100;
      // After EINTR the revents still hold their initial zeros, so the pass reads and writes
      // nothing and just makes the time checks.
      if (::poll(fds, static_cast<nfds_t>(n), waitMs) < 0 && errno != EINTR) break;
      if (opts.stop.stop_requested()) kill(res.stopped);
      if (std::chrono::steady_clock::now() >= deadline) kill(res.timedOut);
      // A child reaped here leaves its status for the end of the function; the reaped flag keeps
      // the later loop from waiting for the same pid again.
      if (opts.streamGrace.count() > 0 && !reaped && ::waitpid(pid, &status, WNOHANG) == pid) {
        reaped = true;
        giveUp = std::min(giveUp, std::chrono::steady_clock::now() + opts.streamGrace);
      }
      if (std::chrono::steady_clock::now() >= giveUp) break;
      auto drain = [&](int idx, Pipe& p, std::string& dst) {
        // A pipe whose writers are all gone may report POLLHUP without POLLIN; the read then
        // returns 0 and closes the end, which is how the outer loop finishes.
        if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
        ssize_t got = ::read(p.r, buf, sizeof buf);
        if (got <= 0) {
          if (got < 0 && errno == EINTR) return;
          p.closeR();
          return;
        }
        // With maxOutput 10 and 8 bytes held, a read of 5 keeps 2. Reading goes on at the limit,
        // so the child doesn't block on a full pipe.
        std::size_t room = opts.maxOutput > dst.size() ? opts.maxOutput - dst.size() : 0;
        dst.append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(got)));
      };
      if (opts.onOut && iOut >= 0 && (fds[iOut].revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t got = ::read(out.r, buf, sizeof buf);
        if (got > 0) {
          opts.onOut(std::string_view(buf, static_cast<std::size_t>(got)));
        } else if (got == 0 || errno != EINTR) {
          out.closeR();
        }
      } else {
        drain(iOut, out, res.out);
      }
      drain(iErr, err, res.err);
      if (iIn >= 0 && (fds[iIn].revents & (POLLOUT | POLLERR | POLLHUP))) {
        ssize_t put = ::write(in.w, input.data() + written, input.size() - written);
        if (put < 0 && errno != EAGAIN && errno != EINTR) {
          in.closeW();
        } else if (put > 0) {
          // A write may take part of the input: of 100000 bytes, 65536 accepted leave 34464 for
          // the next POLLOUT. Closing after the last byte gives the child its end of file.
          written += static_cast<std::size_t>(put);
          if (written >= input.size()) in.closeW();
        }
      }
    }
    // Both outputs can end while input is left over; a child still reading must see end of file
    // before the wait below.
    in.closeW();
  }

  // A captured child can close its streams and keep running, so the stop request and deadline are
  // still polled here, every 2 ms.
  while (!reaped) {
    pid_t w = ::waitpid(pid, &status, capture ? WNOHANG : 0);
    if (w == pid) {
      reaped = true;
      break;
    }
    if (w < 0 && errno != EINTR) return Fail("wait for {}: {}", Quote(program), std::strerror(errno));
    if (w == 0) {
      if (opts.stop.stop_requested()) kill(res.stopped);
      if (std::chrono::steady_clock::now() >= deadline) kill(res.timedOut);
      ::usleep(2000);
    }
  }
  if (WIFEXITED(status)) {
    res.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    res.exitCode = -1;
    res.signal = WTERMSIG(status);
  }
  return res;
}

}  // namespace qel
