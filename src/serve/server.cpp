// qel serve: options and their checks, sessions on libssh, public-key logins, one full-screen program per session.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include "base/quote.h"
#include "base/stack.h"
#include "config/config.h"
#include "serve/serve.h"
#include "serve/session_internal.h"

namespace qel::serve {

namespace {

constexpr auto kHandshake = std::chrono::seconds(30);
// Out of descriptors, the shortage is logged again only after a quiet spell this long.
constexpr auto kShortageNote = std::chrono::seconds(10);
// The most columns and rows drawn for a client, whatever window it announces: a frame is built cell by cell, and
// no person's terminal is larger.
constexpr int kMaxWindow = 1000;

// The address and port of a connection's other end: "" and 0 when unknown.
std::pair<std::string, int> peerOf(int fd) {
  sockaddr_storage ss{};
  socklen_t n = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &n) != 0) return {"", 0};
  char host[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    return {host, ntohs(a->sin_port)};
  }
  auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
  ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
  return {fmt::format("[{}]", host), ntohs(a->sin6_port)};
}

std::string remoteOf(const std::pair<std::string, int>& peer) {
  return peer.first.empty() ? "" : fmt::format("{}:{}", peer.first, peer.second);
}

// The fingerprint of a key libssh owns.
std::string fingerprintOf(ssh_key k) { return k == nullptr ? "" : Fingerprint(Key(k, [](ssh_key) {})); }

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

Options Defaults() {
  Options o;
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    o.AuthorizedKeys = std::string(home) + "/.ssh/authorized_keys";
  if (auto dir = config::Dir()) o.HostKey = *dir + "/ssh_host_ed25519_key";
  return o;
}

Status validate(const Options& o) {
  if (o.Listen.empty()) return Fail("no address to listen on");
  if (o.AuthorizedKeys.empty()) return Fail("no authorized_keys file");
  if (o.HostKey.empty()) return Fail("no host key file");
  if (o.MaxSessions < 1) return Fail("max sessions is {}, it must be at least 1", o.MaxSessions);
  if (o.IdleTimeout.count() < 0) return Fail("the idle timeout can't be negative");
  if (!o.Share.empty() && o.Share != "edit" && o.Share != "view" && o.Share != "off")
    return Fail("share is {}: edit, view or off", Quote(o.Share));
  return Ok();
}

bool passesEnv(std::string_view name) {
  static constexpr std::string_view allowed[] = {"TERM",        "TMUX",           "COLORTERM",     "NO_COLOR",
                                                 "FORCE_COLOR", "CLICOLOR",       "CLICOLOR_FORCE", "TERM_PROGRAM",
                                                 "TERM_PROGRAM_VERSION"};
  return std::find(std::begin(allowed), std::end(allowed), name) != std::end(allowed);
}

Result<std::unique_ptr<Server>> Server::New(telemetry::Log log, std::shared_ptr<wek::Client> wek, Options opts) {
  QEL_TRY(validate(opts));
  auto root = confine::New(opts.Dir);
  if (!root) return FailWrap(root.error(), "served directory: ");
  auto keys = authorizedKeys(opts.AuthorizedKeys);
  if (!keys) return FailWrap(keys.error(), "authorized keys: ");
  if (keys->empty()) return Fail("authorized keys: no usable keys in {}", opts.AuthorizedKeys);
  auto host = hostKey(opts.HostKey);
  if (!host) return std::unexpected(host.error());
  // Every session's threads would otherwise take malloc arenas of their own, 64 MiB of address space apiece: under
  // a service manager's address-space limit the sessions past a few dozen would find no room for their threads.
  BoundMallocArenas();
  std::unique_ptr<Server> s(new Server());
  s->opts_ = std::move(opts);
  s->root_ = std::move(*root);
  s->log = std::move(log);
  s->wek = std::move(wek);
  s->host_ = *host;
  ssh_key pub = nullptr;
  if (ssh_pki_export_privkey_to_pubkey(host->get(), &pub) == SSH_OK)
    s->hostPub_ = Key(pub, [](ssh_key k) { ssh_key_free(k); });
  if (s->opts_.Share == "edit") s->rooms_ = room::NewRegistry(room::Mode::Edit);
  if (s->opts_.Share == "view") s->rooms_ = room::NewRegistry(room::Mode::View);
  if (::pipe2(s->wake_, O_CLOEXEC | O_NONBLOCK) != 0) return Fail("pipe: {}", std::strerror(errno));
  return s;
}

Server::~Server() {
  (void)Close();
  for (const lingering& l : lingering_) ::close(l.fd);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void Server::event(std::string_view name, telemetry::Attrs attrs) const {
  telemetry::Event(name, {}, attrs);
  log.Info(name, attrs);
}

bool Server::authorize(const std::string& user, ssh_key offered, const std::string& remote) const {
  auto keys = authorizedKeys(opts_.AuthorizedKeys);
  if (!keys) {
    event("ssh.auth_error", {{"error", keys.error().Message()}});
    return false;
  }
  if (Listed(*keys, offered)) return true;
  event("ssh.rejected", {{"user", user}, {"key", fingerprintOf(offered)}, {"remote", remote}});
  return false;
}

bool Server::begin() {
  std::lock_guard lock(mu_);
  if (stopped_) return false;
  ++running_;
  return true;
}

void Server::end() {
  std::lock_guard lock(mu_);
  --running_;
  cv_.notify_all();
}

bool Server::stopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

bool Server::waitStop(std::chrono::steady_clock::time_point until) const {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, until, [&] { return stopped_; });
}

void Server::halt() {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  stopped_ = true;
  cv_.notify_all();
}

bool Server::waitIdle(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, until, [&] { return running_ == 0 && conns_ == 0; });
}

Status Server::Serve(int listenFd) {
  sockaddr_storage ss{};
  socklen_t n = sizeof ss;
  std::string addr = opts_.Listen;
  if (::getsockname(listenFd, reinterpret_cast<sockaddr*>(&ss), &n) == 0 && ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    addr = fmt::format("{}:{}", host, ntohs(a->sin_port));
  }
  log.Info("serving", {{"addr", addr}, {"dir", root_.Dir()}, {"host_key", HostFingerprint()}});
  std::optional<std::chrono::steady_clock::time_point> warned;  // when a shortage was last logged
  for (;;) {
    int wait = -1;
    std::vector<pollfd> p = {{listenFd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    {
      std::lock_guard lock(mu_);
      auto due = closeLateLocked();
      for (const lingering& l : lingering_) {
        p.push_back({l.fd, POLLIN, 0});
        if (!due || l.until < *due) due = l.until;
      }
      if (due) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
        wait = int(std::clamp<std::int64_t>(left.count(), 0, 60'000));
      }
    }
    if (::poll(p.data(), p.size(), wait) < 0) {
      if (errno == EINTR) continue;
      return Fail("poll: {}", std::strerror(errno));
    }
    {
      std::lock_guard lock(mu_);
      if (closed_) return Ok();
      // A refused client has read its sentence once it closes its end; whatever it sent meanwhile is dropped.
      const auto now = std::chrono::steady_clock::now();
      std::erase_if(lingering_, [&](const lingering& l) {
        auto it = std::find_if(p.begin() + 2, p.end(), [&](const pollfd& q) { return q.fd == l.fd; });
        bool gone = now >= l.until;
        if (!gone && it != p.end() && it->revents != 0) {
          char buf[512];
          ssize_t n = ::recv(l.fd, buf, sizeof buf, MSG_DONTWAIT);
          gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
        }
        if (gone) ::close(l.fd);
        return gone;
      });
    }
    if ((p[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      if (errno != EMFILE && errno != ENFILE && errno != ENOMEM && errno != ENOBUFS)
        return Fail("accept: {}", std::strerror(errno));
      // Out of descriptors or memory: ending here would end every session. The connection stays queued, and the
      // loop waits a moment for others to close before it accepts again.
      auto now = std::chrono::steady_clock::now();
      if (!warned || now - *warned > kShortageNote) {
        log.Warn("accept: waiting for resources", {{"error", std::strerror(errno)}});
        warned = now;
      }
      pollfd w{wake_[0], POLLIN, 0};
      ::poll(&w, 1, 100);
      continue;
    }
    auto peer = peerOf(fd);
    std::string refused;
    {
      std::lock_guard lock(mu_);
      if (closed_) {
        ::close(fd);
        return Ok();
      }
      // Each connection costs a thread and its memory until it logs in; those that don't are bounded, per address
      // and in all, so that nobody can use up the server before a login.
      refused = makeRoomLocked(peer.first);
      if (refused.empty()) {
        ++waiting_[peer.first];
        waiters_[fd] = waiter{peer.first, std::chrono::steady_clock::now(), ++arrivals_};
        ++conns_;
        fds_.insert(fd);
      }
    }
    if (!refused.empty()) {
      refuse(fd, refused);
      event("ssh.failed", {{"remote", remoteOf(peer)}, {"error", refused}});
      continue;
    }
    // A connection's thread only runs the SSH library's loop: a small stack does.
    auto started = SizedThread::Start(kSmallStack, [this, fd, peer] { connection(fd, remoteOf(peer)); });
    if (started) {
      started->Detach();
    } else {
      {
        std::lock_guard lock(mu_);
        fds_.erase(fd);
        --conns_;
        cv_.notify_all();
      }
      doneWaiting(fd);
      ::close(fd);
      event("ssh.failed",
            {{"remote", remoteOf(peer)}, {"error", fmt::format("can't start a thread: {}", started.error().Message())}});
    }
  }
}

void Server::doneWaiting(int fd) {
  std::lock_guard lock(mu_);
  auto it = waiters_.find(fd);
  if (it == waiters_.end()) return;
  if (--waiting_[it->second.address] <= 0) waiting_.erase(it->second.address);
  waiters_.erase(it);
}

void Server::cutLocked(int fd, std::string why) {
  auto it = waiters_.find(fd);
  if (it == waiters_.end()) return;
  if (--waiting_[it->second.address] <= 0) waiting_.erase(it->second.address);
  waiters_.erase(it);
  cut_[fd] = std::move(why);
  ::shutdown(fd, SHUT_RDWR);
}

void Server::keyExchanged(int fd) {
  std::lock_guard lock(mu_);
  if (auto it = waiters_.find(fd); it != waiters_.end()) it->second.exchanged = true;
}

std::string Server::makeRoomLocked(const std::string& address) {
  auto count = waiting_.find(address);
  bool mineFull = count != waiting_.end() && count->second >= kMaxWaitingPerAddress;
  if (!mineFull && int(waiters_.size()) < kMaxWaiting) return "";
  // The oldest connection under the full cap (of this address when its own cap is full) that has had time to log
  // in; the younger ones are logins under way.
  const auto now = std::chrono::steady_clock::now();
  int oldest = -1;
  std::uint64_t first = 0;
  for (const auto& [fd, w] : waiters_) {
    if (mineFull && w.address != address) continue;
    if (now - w.since >= kNewcomerGrace && (oldest < 0 || w.order < first)) {
      oldest = fd;
      first = w.order;
    }
  }
  if (oldest < 0) {
    return mineFull ? "too many connections from one address waiting to log in; try again in a moment"
                    : "too many connections waiting to log in; try again in a moment";
  }
  cutLocked(oldest, fmt::format("closed for a newer connection: not logged in after {}s", kNewcomerGrace.count()));
  // With room made under the address's cap, the total may still be full (and the other way round).
  return makeRoomLocked(address);
}

std::optional<std::chrono::steady_clock::time_point> Server::closeLateLocked() {
  const auto now = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> next;
  std::vector<int> late;
  for (const auto& [fd, w] : waiters_) {
    if (w.exchanged) continue;
    if (now - w.since >= kKeyExchangeGrace) {
      late.push_back(fd);
    } else if (!next || w.since + kKeyExchangeGrace < *next) {
      next = w.since + kKeyExchangeGrace;
    }
  }
  for (int fd : late) cutLocked(fd, fmt::format("no key exchange in {}s", kKeyExchangeGrace.count()));
  // One past its key exchange is no longer watched here; the login's own time limit ends it.
  return next;
}

namespace {

void putU32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xff);
}

}  // namespace

std::string refusalBytes(std::string_view why) {
  constexpr std::uint8_t kDisconnect = 1;           // SSH_MSG_DISCONNECT
  constexpr std::uint32_t kTooManyConnections = 12;  // SSH_DISCONNECT_TOO_MANY_CONNECTIONS
  std::string payload;
  payload += char(kDisconnect);
  putU32(payload, kTooManyConnections);
  putU32(payload, std::uint32_t(why.size()));
  payload += why;
  putU32(payload, 0);  // no language tag
  // Before the key exchange a packet has no MAC; its length, padding length, payload and padding come to a multiple
  // of 8, with at least 4 bytes of padding.
  std::size_t pad = 8 - (5 + payload.size()) % 8;
  if (pad < 4) pad += 8;
  std::string out = "SSH-2.0-qel\r\n";
  putU32(out, std::uint32_t(1 + payload.size() + pad));
  out += char(pad);
  out += payload;
  out.append(pad, '\0');
  return out;
}

void Server::refuse(int fd, const std::string& why) {
  std::string bytes = refusalBytes(why);
  // A fresh socket's send buffer holds this at once; the client reads it after sending its own version.
  ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  constexpr std::size_t kMaxLingering = 256;
  std::lock_guard lock(mu_);
  if (sent != ssize_t(bytes.size()) || lingering_.size() >= kMaxLingering) {
    ::close(fd);
    return;
  }
  ::shutdown(fd, SHUT_WR);
  lingering_.push_back({fd, std::chrono::steady_clock::now() + std::chrono::seconds(5)});
}

Status Server::Shutdown(std::chrono::milliseconds limit) {
  halt();
  bool done = waitIdle(std::chrono::steady_clock::now() + limit);
  Status closed = Close();
  if (!done) return Fail("sessions still running");
  return closed;
}

Status Server::Close() {
  halt();
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      closed_ = true;
      char c = 1;
      if (wake_[1] >= 0) (void)!::write(wake_[1], &c, 1);
    }
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  waitIdle(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  return Ok();
}

// ---- One connection ----

struct Server::conn {
  Server& srv;
  ssh_session s = nullptr;
  ssh_channel chan = nullptr;
  std::string remote;
  std::string user;
  std::string key;
  bool authed = false;
  bool started = false;  // a shell or exec was accepted
  sessionInfo info;
  link l;
  ssh_channel_callbacks_struct ccb{};

  explicit conn(Server& s) : srv(s) {}
};

namespace {

using conn = Server::conn;

int authPubkey(ssh_session, const char* user, ssh_key_struct* pubkey, char state, void* ud) {
  auto& c = *static_cast<conn*>(ud);
  if (state != SSH_PUBLICKEY_STATE_NONE && state != SSH_PUBLICKEY_STATE_VALID) return SSH_AUTH_DENIED;
  if (!c.srv.authorize(user, pubkey, c.remote)) return SSH_AUTH_DENIED;
  if (state == SSH_PUBLICKEY_STATE_VALID) {
    c.authed = true;
    c.user = user;
    c.key = fingerprintOf(pubkey);
  }
  return SSH_AUTH_SUCCESS;
}

int onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* ud) {
  auto& c = *static_cast<conn*>(ud);
  if (isStderr) return int(len);
  {
    std::lock_guard lock(c.l.mu);
    c.l.in.append(static_cast<const char*>(data), len);
  }
  c.l.cv.notify_all();
  return int(len);
}

void onEnd(ssh_session, ssh_channel, void* ud) {
  auto& c = *static_cast<conn*>(ud);
  {
    std::lock_guard lock(c.l.mu);
    c.l.inEnd = true;
  }
  c.l.cv.notify_all();
}

int onPty(ssh_session, ssh_channel, const char* term, int w, int h, int, int, void* ud) {
  auto& c = *static_cast<conn*>(ud);
  if (c.started) return -1;
  c.info.pty = true;
  c.info.term = term != nullptr ? term : "";
  c.info.width = w > 0 ? std::min(w, kMaxWindow) : 80;
  c.info.height = h > 0 ? std::min(h, kMaxWindow) : 24;
  return 0;
}

int onWindow(ssh_session, ssh_channel, int w, int h, int, int, void* ud) {
  auto& c = *static_cast<conn*>(ud);
  std::lock_guard lock(c.l.mu);
  if (c.l.resize) c.l.resize(std::clamp(w, 1, kMaxWindow), std::clamp(h, 1, kMaxWindow));
  return 0;
}

int onShell(ssh_session, ssh_channel, void* ud) {
  auto& c = *static_cast<conn*>(ud);
  if (c.started) return -1;
  c.started = true;
  return 0;
}

int onExec(ssh_session, ssh_channel chan, const char* command, void* ud) {
  auto& c = *static_cast<conn*>(ud);
  if (c.started) return -1;
  c.info.command = command != nullptr ? command : "";
  c.info.hasCommand = true;
  c.info.words = words(c.info.command);
  if (!c.info.pty) {
    // Refused all the same; the lines tell the person why before the client reports the refusal: the terminal,
    // and what -t alone would still meet.
    std::string told(kNoTerminal);
    if (auto file = requested(c.srv.root(), c.info); !file) told += file.error().Message();
    ssh_channel_write_stderr(chan, told.data(), uint32_t(told.size()));
    return -1;
  }
  // A command of several words is taken, so that the session can say why it opens nothing (or open the file it
  // names whole): a client shows no line written before it reports a refused request.
  c.started = true;
  return 0;
}

int onEnv(ssh_session, ssh_channel, const char* name, const char* value, void* ud) {
  auto& c = *static_cast<conn*>(ud);
  if (name == nullptr || value == nullptr || !passesEnv(name)) return -1;
  c.info.env.push_back(std::string(name) + "=" + value);
  return 0;
}

int onSubsystem(ssh_session, ssh_channel, const char*, void*) { return -1; }

ssh_channel openSession(ssh_session s, void* ud) {
  auto& c = *static_cast<conn*>(ud);
  if (c.chan != nullptr || !c.authed) return nullptr;
  c.chan = ssh_channel_new(s);
  if (c.chan == nullptr) return nullptr;
  ssh_callbacks_init(&c.ccb);
  c.ccb.userdata = &c;
  c.ccb.channel_data_function = onData;
  c.ccb.channel_eof_function = onEnd;
  c.ccb.channel_close_function = onEnd;
  c.ccb.channel_pty_request_function = onPty;
  c.ccb.channel_shell_request_function = onShell;
  c.ccb.channel_pty_window_change_function = onWindow;
  c.ccb.channel_exec_request_function = onExec;
  c.ccb.channel_env_request_function = onEnv;
  c.ccb.channel_subsystem_request_function = onSubsystem;
  ssh_set_channel_callbacks(c.chan, &c.ccb);
  return c.chan;
}

int drainWake(socket_t fd, int, void*) {
  char buf[256];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
  return 0;
}

}  // namespace

void Server::connection(int fd, const std::string& remote) {
  auto c = std::make_unique<conn>(*this);
  c->remote = remote;
  bool waiting = true;  // counted among the connections that have not logged in
  auto admitted = [&] {
    if (waiting) doneWaiting(fd);
    waiting = false;
  };
  std::string failure;
  ssh_bind bind = ssh_bind_new();
  ssh_session s = ssh_new();
  c->s = s;
  std::thread sess;
  auto finish = [&] {
    admitted();
    if (sess.joinable()) sess.join();
    {
      std::lock_guard lock(mu_);
      if (auto it = cut_.find(fd); it != cut_.end()) {
        failure = std::move(it->second);
        cut_.erase(it);
      }
    }
    if (c->chan != nullptr) ssh_channel_free(c->chan);
    ssh_disconnect(s);
    ssh_free(s);
    ssh_bind_free(bind);
    std::lock_guard lock(mu_);
    if (fds_.erase(fd) > 0) ::close(fd);
    // Told only once its descriptors are back: whoever reads of the failure may count on them being free.
    if (!failure.empty()) event("ssh.failed", {{"remote", c->remote}, {"error", failure}});
    --conns_;
    cv_.notify_all();
  };

  // The bind takes the key it is given for its own, so it gets a copy.
  char* pem = nullptr;
  ssh_key copy = nullptr;
  if (ssh_pki_export_privkey_base64(host_.get(), nullptr, nullptr, nullptr, &pem) != SSH_OK ||
      ssh_pki_import_privkey_base64(pem, nullptr, nullptr, nullptr, &copy) != SSH_OK) {
    ssh_string_free_char(pem);
    failure = "the host key can't be used";
    return finish();
  }
  ssh_string_free_char(pem);
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, copy);
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BANNER, "qel");
  long timeout = std::chrono::duration_cast<std::chrono::seconds>(kHandshake).count();
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
  // The session closes the socket it is given when it likes, on its own errors too, so it gets a descriptor of its
  // own. The accepted number stays open, in the list that Close shuts down, until the session is gone, and is
  // closed once: closed twice, or shut down after its close, it would end whichever connection the next accept
  // was given that number.
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    failure = std::strerror(errno);
    return finish();
  }
  int accepted = ssh_bind_accept_fd(bind, s, own);
  if (ssh_get_fd(s) != own) ::close(own);
  if (accepted != SSH_OK) {
    failure = ssh_get_error(bind);
    return finish();
  }
  ssh_server_callbacks_struct scb{};
  ssh_callbacks_init(&scb);
  scb.userdata = c.get();
  scb.auth_pubkey_function = authPubkey;
  scb.channel_open_request_session_function = openSession;
  ssh_set_server_callbacks(s, &scb);
  ssh_set_auth_methods(s, SSH_AUTH_METHOD_PUBLICKEY);
  if (ssh_handle_key_exchange(s) != SSH_OK) {
    failure = ssh_get_error(s);
    return finish();
  }
  keyExchanged(fd);

  link& l = c->l;
  l.last = nowNanos();
  if (::pipe2(l.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    failure = std::strerror(errno);
    return finish();
  }
  ssh_event ev = ssh_event_new();
  ssh_event_add_session(ev, s);
  ssh_event_add_fd(ev, l.wake[0], POLLIN, drainWake, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + kHandshake;
  // The connection outlives the program's own idle end by a minute, then goes too.
  const auto idle = opts_.IdleTimeout.count() > 0 ? opts_.IdleTimeout + std::chrono::minutes(1)
                                                   : std::chrono::nanoseconds::max();
  bool exited = false;
  bool refusedSession = false;
  while (!exited) {
    int rc = ssh_event_dopoll(ev, 200);
    if (c->authed) admitted();
    if (c->started && std::chrono::nanoseconds(nowNanos() - l.last.load()) > idle) break;
    bool gone = rc == SSH_ERROR || !ssh_is_connected(s) || (c->chan != nullptr && ssh_channel_is_closed(c->chan));
    if (!c->started && !gone) {
      if (c->authed && c->chan != nullptr) {
      } else if (std::chrono::steady_clock::now() > deadline || stopped()) {
        failure = c->authed ? "no session started in time" : "no login in time";
        break;
      }
      continue;
    }
    if (c->started && !sess.joinable() && !refusedSession) {
      c->info.user = c->user;
      c->info.key = c->key;
      c->info.remote = c->remote;
      try {
        sess = std::thread([this, &c] { session(*this, c->l, c->info); });
      } catch (const std::exception& e) {
        refusedSession = true;
        failure = fmt::format("can't start a thread: {}", e.what());
        l.write(kNoRoom, true);
        l.finish(1);
      }
    }
    if (!c->started && gone) {
      if (!c->authed) failure = rc == SSH_ERROR ? ssh_get_error(s) : "the client left before logging in";
      break;
    }
    // Everything the session wrote goes out; then, once it is over, its status.
    std::string out, err;
    std::optional<int> status;
    {
      std::lock_guard lock(l.mu);
      out.swap(l.out);
      err.swap(l.err);
      status = l.exit;
      if (gone) l.inEnd = l.dead = true;
    }
    l.cv.notify_all();
    if (!gone) {
      if (!out.empty()) ssh_channel_write(c->chan, out.data(), uint32_t(out.size()));
      if (!err.empty()) ssh_channel_write_stderr(c->chan, err.data(), uint32_t(err.size()));
    }
    if (status) {
      if (!gone) {
        ssh_channel_request_send_exit_status(c->chan, *status);
        ssh_channel_send_eof(c->chan);
        ssh_channel_close(c->chan);
        ssh_blocking_flush(s, 1000);
        // The client closes the connection once it has the status; leaving first reads as a dropped line.
        for (int i = 0; i < 20 && ssh_is_connected(s); ++i)
          if (ssh_event_dopoll(ev, 50) == SSH_ERROR) break;
      }
      exited = true;
    }
  }
  ssh_event_remove_fd(ev, l.wake[0]);
  ssh_event_remove_session(ev, s);
  ssh_event_free(ev);
  {
    std::lock_guard lock(l.mu);
    l.inEnd = l.dead = true;
  }
  l.cv.notify_all();
  finish();
  for (int& w : l.wake)
    if (w >= 0) ::close(std::exchange(w, -1));
}

// ---- The link ----

void link::wakeLoop() const {
  char c = 1;
  if (wake[1] >= 0) (void)!::write(wake[1], &c, 1);
}

void link::write(std::string_view bytes, bool toErr) {
  {
    std::lock_guard lock(mu);
    (toErr ? err : out).append(bytes);
  }
  wakeLoop();
}

void link::finish(int status) {
  {
    std::lock_guard lock(mu);
    exit = status;
  }
  wakeLoop();
}

Result<std::size_t> linkInput::Read(char* buf, std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(l_.mu);
  l_.cv.wait_for(lock, timeout, [&] { return !l_.in.empty() || l_.inEnd; });
  if (!l_.in.empty()) {
    std::size_t k = std::min(n, l_.in.size());
    std::memcpy(buf, l_.in.data(), k);
    l_.in.erase(0, k);
    l_.last = nowNanos();
    return k;
  }
  if (l_.inEnd) return FailCode(std::string(kSessionEnded), "the session ended");
  return std::size_t(0);
}

Status linkOutput::Write(std::string_view bytes) {
  {
    std::lock_guard lock(l_.mu);
    if (l_.exit || l_.dead) return FailCode(std::string(kSessionEnded), "the session ended");
  }
  l_.write(bytes);
  return Ok();
}

}  // namespace qel::serve
