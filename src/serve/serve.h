#pragma once
// The SSH server of `qel serve`: every user who logs in with a key of the authorized keys file gets the
// full-screen program in their terminal, on the files of one served folder; sessions that open the same file meet
// in a room (edit or view mode) unless sharing is off.
//
// Only public-key logins with a listed key get in. Only "session" channels are opened; a session may ask for a
// terminal, a shell, or an exec of one word (the file to open) with a terminal; every other request (sftp and other
// subsystems, agent and X11 forwarding, port forwarding) is refused. Of the client's environment only the
// variables that describe its terminal pass (TERM, TMUX, COLORTERM and the colour switches).
//
// Threads: Serve runs the accept loop on the caller's thread; each connection has a thread of its own that runs
// libssh's event loop, and an admitted session runs the full-screen program on another, with one watcher for
// idleness and the server's stop. Shutdown and Close may be called from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "confine/confine.h"
#include "cowork/listener.h"
#include "room/room.h"
#include "serve/keys.h"
#include "telemetry/telemetry.h"

namespace qel::wek {
class Client;
}

namespace qel::serve {

struct Options {
  std::string Dir = ".";
  std::string Listen = "127.0.0.1:2312";
  std::string AuthorizedKeys;  // default: ~/.ssh/authorized_keys
  std::string HostKey;         // default: ssh_host_ed25519_key in the configuration folder
  std::chrono::nanoseconds IdleTimeout = std::chrono::minutes(30);  // 0: never
  // A session reserves about 25 MiB of address space (its five threads' stacks; malloc arenas are shared), so the
  // default fits a service manager's limit of a few hundred megabytes, and 64 fit under 4 GB.
  std::int64_t MaxSessions = 8;
  std::string Share = "edit";  // "edit", "view", "off" or empty
  // The server's settings as its sessions' programs read them (whether notebooks run, their time limits). Its
  // path is cleared, so that nobody served can edit or rewrite the server's own configuration file.
  std::optional<config::Config> Config;
};

// The built-in options; the key paths are empty when the home or configuration folder is unknown.
Options Defaults();
// The first failing rule: "no address to listen on", "no authorized_keys file", "no host key file", "max sessions
// is %d, it must be at least 1", "the idle timeout can't be negative", "share is %q: edit, view or off".
Status validate(const Options& o);

// Whether a client's environment variable may reach the session's program.
bool passesEnv(std::string_view name);
// The file a session's command names ("" for none), or why it is refused: "give one file name: ssh -t host
// name.qel", "that's not a file name", "can't open %s: %s".
Result<std::string> fileArg(const confine::Root& root, const std::vector<std::string>& words, bool hasCommand);
// A duration as Go's short form: 30m0s, 1h0m5s, 12s.
std::string shortDuration(std::chrono::nanoseconds d);

// Connections that have not logged in yet, the most at once from one address and in all. A connection past a cap
// makes room by closing the oldest one under that cap that has waited kNewcomerGrace or longer, whatever it has
// sent, so that idle or trickling sockets can't keep real logins out, while logins already under way finish; an
// established login is never closed for a newcomer. When none has waited that long, the newcomer is refused and
// told why in the SSH disconnect message. A connection that hasn't finished its key exchange kKeyExchangeGrace after
// it was accepted is closed, however many bytes it has sent.
inline constexpr int kMaxWaitingPerAddress = 8;
inline constexpr int kMaxWaiting = 32;
inline constexpr std::chrono::seconds kKeyExchangeGrace{10};
inline constexpr std::chrono::seconds kNewcomerGrace{2};

// The bytes that refuse a connection before its key exchange, readable by any SSH client: our version line and an
// unencrypted disconnect message ("too many connections") carrying the sentence.
std::string refusalBytes(std::string_view why);

class Server {
 public:
  // Checks the options, the served folder and the key files, and makes the host key when it is missing.
  static Result<std::unique_ptr<Server>> New(telemetry::Log log, std::shared_ptr<wek::Client> wek, Options opts);
  ~Server();

  // Serves on a listening TCP socket (not owned) until the server is closed; a closed server is no error.
  Status Serve(int listenFd);
  // Stops admitting sessions, tells the running ones to end and waits for them at most limit (then
  // "sessions still running"); stops serving.
  Status Shutdown(std::chrono::milliseconds limit);
  // Stops at once, then waits for the sessions at most 5 seconds.
  Status Close();

  const Options& options() const { return opts_; }
  const confine::Root& root() const { return root_; }
  // The rooms sessions meet in; none when sharing is off.
  const std::shared_ptr<room::Registry>& rooms() const { return rooms_; }
  std::string HostFingerprint() const { return Fingerprint(hostPub_); }
  std::int64_t Active() const { return active_.load(); }
  // Opens this server's socket for agents (agents.cpp): an agent joins the room of a file someone has open here,
  // naming it in its hello. Refused when sharing is off.
  Result<std::unique_ptr<cowork::Listener>> ListenForAgents(std::string version);
  // The room key for the file an agent names: an "@" name as it is, any other the absolute path of the file inside
  // the served folder, as sessions key their rooms; refused when nobody has it open.
  Result<std::string> agentRoom(std::string_view name) const;

  // --- For the connections and sessions (server.cpp, session.cpp) ---
  struct conn;
  void event(std::string_view name, telemetry::Attrs attrs) const;
  bool authorize(const std::string& user, ssh_key offered, const std::string& remote) const;
  // Counts a session in, or false once stopped.
  bool begin();
  void end();
  bool stopped() const;
  // Waits until stopped or the deadline; true when stopped.
  bool waitStop(std::chrono::steady_clock::time_point until) const;
  std::atomic<std::int64_t> slots{0};
  std::atomic<std::int64_t> active_{0};
  telemetry::Log log;
  std::shared_ptr<wek::Client> wek;

 private:
  Server() = default;
  void halt();
  void connection(int fd, const std::string& remote);
  // Counts a connection out of those waiting to log in: it logged in, or it is gone.
  void doneWaiting(int fd);
  // Under mu_: makes room for a connection from the address past a cap by closing the oldest one that has waited
  // kNewcomerGrace, or says why the new one is refused.
  std::string makeRoomLocked(const std::string& address);
  // Under mu_: closes waiting connections whose key exchange is not done kKeyExchangeGrace after they were
  // accepted; when the next one is due.
  std::optional<std::chrono::steady_clock::time_point> closeLateLocked();
  // Counts a connection's key exchange done: from then on only the login's own time limit ends it.
  void keyExchanged(int fd);
  // Sends a refused connection its sentence and keeps it until the client has read it (or a moment has passed):
  // closed at once, the client would often see a reset instead.
  void refuse(int fd, const std::string& why);
  // Under mu_: stops counting the connection as waiting and shuts its socket down, for this reason.
  void cutLocked(int fd, std::string why);
  // Waits for the counted sessions and connections to end, until the deadline; true when they did.
  bool waitIdle(std::chrono::steady_clock::time_point until);

  Options opts_;
  confine::Root root_;
  Key host_;
  Key hostPub_;
  std::shared_ptr<room::Registry> rooms_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopped_ = false;
  bool closed_ = false;
  std::int64_t running_ = 0;  // sessions between admission and their end
  std::int64_t conns_ = 0;    // connection threads
  std::set<int> fds_;         // the connections' sockets, shut down when the server closes
  struct waiter {
    std::string address;
    std::chrono::steady_clock::time_point since;
    std::uint64_t order = 0;  // arrival
    bool exchanged = false;   // its key exchange is done
  };
  struct lingering {
    int fd;
    std::chrono::steady_clock::time_point until;
  };
  std::vector<lingering> lingering_;  // refused connections, read from the accept loop until their client leaves
  std::map<int, waiter> waiters_;       // by socket, the connections that have not logged in
  std::map<int, std::string> cut_;      // by socket, why a waiting connection was closed
  std::map<std::string, int> waiting_;  // by address, how many of them
  std::uint64_t arrivals_ = 0;
  int wake_[2] = {-1, -1};    // written to end the accept loop
};

}  // namespace qel::serve
