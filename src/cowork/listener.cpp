// The agent sockets of a running session: the 0600 socket and endpoint file in a 0700 folder, the peer's user
// checked, a bounded hello, and the relay of the room's news.

#include "cowork/listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/chan.h"
#include "base/file.h"
#include "cowork/agent.h"
#include "mcp/mcp.h"
#include "mcpkit/server.h"
#include "mcpkit/transport.h"

namespace fs = std::filesystem;

namespace qel::cowork {
namespace {

std::atomic<std::int64_t> stems{0};

constexpr auto kGreeting = std::chrono::seconds(10);
// A hello is a few dozen bytes; anything near this is not one.
constexpr std::size_t kMostHello = 64 * 1024;

std::string now3339() {
  auto t = std::chrono::system_clock::now();
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(t);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (ns > 0) {
    std::string frac = fmt::format("{:09}", ns);
    while (frac.ends_with('0')) frac.pop_back();
    out += "." + frac;
  }
  return out + "Z";
}

// Reads up to and including the first line break within the deadline; what came after it goes to rest.
Result<std::string> readLine(int fd, std::chrono::steady_clock::time_point deadline, std::string& rest) {
  std::string buf;
  char chunk[4096];
  for (;;) {
    auto nl = buf.find('\n');
    if (nl != std::string::npos) {
      rest = buf.substr(nl + 1);
      buf.resize(nl);
      return buf;
    }
    if (buf.size() > kMostHello) return Fail("the hello is too long");
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Fail("no hello in time");
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, int(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return Fail("no hello in time");
    ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail("the peer left before its hello");
    buf.append(chunk, std::size_t(n));
  }
}

Status writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail("writing: {}", std::strerror(errno));
    s.remove_prefix(std::size_t(n));
  }
  return Ok();
}

std::string welcomeLine(std::string_view error, std::string_view workbook, std::string_view scope) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!error.empty()) j["error"] = error;
  if (!workbook.empty()) j["workbook"] = workbook;
  if (!scope.empty()) j["scope"] = scope;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Tells the agent's client when its suggestions were settled, and ends the session when the room closes.
void watch(Agent& agent, std::stop_token stop, Chan<int>& kick, mcpkit::Server& proto, mcpkit::Session& session) {
  while (!stop.stop_requested()) {
    if (!kick.RecvFor(std::chrono::milliseconds(200))) continue;
    agent.report();
    if (agent.settled()) proto.ResourceUpdated(mcp::kLiveSuggestionsURI);
    bool closed = false;
    agent.Seat().Do([&](sheet::Workbook&) { closed = agent.Seat().Closed(); });
    if (closed) {
      session.Close();
      return;
    }
  }
}

}  // namespace

Result<std::unique_ptr<Listener>> Listener::Listen(Options opts) {
  std::string dir = opts.Dir;
  if (dir.empty()) {
    auto d = SocketDir();
    QEL_TRY(d);
    dir = *d;
  }
  QEL_TRY(ownDir(dir));
  std::string stem = fmt::format("{}-{}", ::getpid(), ++stems);
  std::unique_ptr<Listener> l(new Listener());
  l->opts_ = std::move(opts);
  l->socket_ = (fs::path(dir) / (stem + ".sock")).string();
  l->file_ = (fs::path(dir) / (stem + ".json")).string();

  sockaddr_un addr{};
  if (l->socket_.size() >= sizeof(addr.sun_path)) return Fail("the socket path {} is too long", l->socket_);
  ::unlink(l->socket_.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail("socket: {}", std::strerror(errno));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, l->socket_.data(), l->socket_.size());
  // The folder is private already; the mask keeps the socket from ever being wider than 0600.
  mode_t old = ::umask(0177);
  int b = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::umask(old);
  if (b != 0 || ::listen(fd, 16) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd);
    return Fail("listening on {}: {}", l->socket_, why);
  }
  auto unlisten = [&] {
    ::close(fd);
    ::unlink(l->socket_.c_str());
  };
  if (::chmod(l->socket_.c_str(), 0600) != 0) {
    std::string why = std::strerror(errno);
    unlisten();
    return Fail("making {} private: {}", l->socket_, why);
  }
  l->started_ = now3339();
  Endpoint e{std::int64_t(::getpid()), l->socket_, l->opts_.Kind, l->opts_.Workbook, l->started_};
  if (Status st = WriteFileAtomic(l->file_, EndpointJSON(e), 0600); !st) {
    unlisten();
    return std::unexpected(st.error());
  }
  l->ln_ = fd;
  l->tasks_ = 1;
  l->acceptor_ = std::thread([p = l.get()] { p->accept(); });
  return l;
}

Listener::~Listener() {
  (void)Close();
  Wait();
  if (acceptor_.joinable()) acceptor_.join();
  if (ln_ >= 0) ::close(ln_);
}

void Listener::done() {
  std::lock_guard lock(mu_);
  if (--tasks_ == 0) idle_.notify_all();
}

void Listener::Wait() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return tasks_ == 0; });
}

void Listener::accept() {
  for (;;) {
    int c = ::accept4(ln_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    std::unique_lock lock(mu_);
    if (closed_) {
      lock.unlock();
      ::close(c);
      break;
    }
    conns_.insert(c);
    ++tasks_;
    lock.unlock();
    auto finish = [this, c] {
      {
        std::lock_guard l(mu_);
        conns_.erase(c);
      }
      ::close(c);
      done();
    };
    // Out of threads, the agent is turned away and the listener, with the process around it, goes on.
    try {
      std::thread([this, c, finish] {
        serve(c);
        finish();
      }).detach();
    } catch (const std::exception&) {
      finish();
    }
  }
  done();
}

void Listener::serve(int fd) {
  // Another user on this machine never gets past here, whatever the folder's mode.
  if (!checkPeer(fd, ::geteuid())) return;
  std::string rest;
  auto line = readLine(fd, std::chrono::steady_clock::now() + kGreeting, rest);
  if (!line) return;
  auto refuse = [&](std::string_view why) { (void)writeAll(fd, welcomeLine(why, "", "")); };

  auto hello = nlohmann::json::parse(*line, nullptr, false);
  auto version = hello.is_object() ? hello.find("version") : hello.end();
  if (!hello.is_object() || version == hello.end() || !version->is_number_integer() ||
      version->get<std::int64_t>() != 1) {
    return refuse("this isn't qel mcp --attach of the same version: update the one the agent runs");
  }
  auto text = [&](const char* k) {
    auto it = hello.find(k);
    return it != hello.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto key = opts_.Room ? opts_.Room(text("room")) : Result<std::string>(Fail("no room"));
  if (!key) return refuse(key.error().Message());

  Link<room::Agent> link(agentName(text("client")));
  auto seat = opts_.Registry ? opts_.Registry->JoinOpen(*key, link) : nullptr;
  if (!seat) return refuse("nobody has that workbook open any more");
  auto agent = Agent::NewAgent(seat);
  if (!writeAll(fd, welcomeLine("", agent->Name(), agent->Scope()))) {
    agent->Leave();
    return;
  }

  mcp::Options mo;
  mo.Version = opts_.Version;
  mo.Live = agent;
  // As qel mcp --read-only: an agent invited to read only is offered no tool that writes.
  mo.ReadOnly = agent->ReadOnly();
  auto server = mcp::New(std::move(mo));
  mcpkit::StreamOptions so;
  so.buffered = std::move(rest);
  auto session = mcp::Protocol(*server).Connect(mcpkit::NewStreamTransport(fd, fd, std::move(so)));
  {
    std::jthread relay([&](std::stop_token st) { watch(*agent, st, link.kick, mcp::Protocol(*server), *session); });
    (void)session->Wait();
    relay.request_stop();
  }
  session.reset();
  agent->Leave();
}

Status Listener::Rename(const std::string& workbook) {
  // Under the lock, so that a Close never removes the file before a rewrite begun ahead of it puts it back.
  std::lock_guard lock(mu_);
  if (closed_ || workbook == opts_.Workbook) return Ok();
  Endpoint e{std::int64_t(::getpid()), socket_, opts_.Kind, workbook, started_};
  QEL_TRY(WriteFileAtomic(file_, EndpointJSON(e), 0600));
  opts_.Workbook = workbook;
  return Ok();
}

Status Listener::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return Ok();
    closed_ = true;
    // Shutting a connection down ends its session's reads; its task closes the descriptor.
    for (int c : conns_) ::shutdown(c, SHUT_RDWR);
  }
  Status st;
  if (ln_ >= 0 && ::shutdown(ln_, SHUT_RDWR) != 0 && errno != ENOTCONN && errno != EINVAL) {
    st = Fail("closing {}: {}", socket_, std::strerror(errno));
  }
  std::error_code ec;
  fs::remove(file_, ec);
  fs::remove(socket_, ec);
  return st;
}

}  // namespace qel::cowork
