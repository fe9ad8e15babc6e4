// qel mcp --attach: finds the session listening for agents, greets it, then only relays bytes between the MCP
// client on standard input and output and the session's socket.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cowork/listener.h"
#include "mcpkit/transport.h"

namespace qel::cowork {
namespace {

// How long a write to a client that has ended its input may make no progress before it is dropped: the bound an
// ending MCP session gives its own writes.
constexpr std::chrono::milliseconds kEndingStall{1000};
// Once the client has ended its input, how long the session has to answer what it is doing: the grace it gives
// its own calls before cancelling them, and the stall it allows a write.
constexpr std::chrono::milliseconds kEndingGrace{3000};
// The longest message relayed; the session's answers stay well below it.
constexpr std::size_t kRelayMessageBytes = std::size_t{64} << 20;

struct attached {
  int conn = -1;
  std::string rest;  // bytes the session sent behind its welcome
};

Status writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail("writing: {}", std::strerror(errno));
    s.remove_prefix(std::size_t(n));
  }
  return Ok();
}

// One line from fd, through buf, which keeps what came after it. End of input after some bytes gives them.
Result<std::string> readLine(int fd, std::string& buf, bool& ended) {
  char chunk[4096];
  for (;;) {
    auto nl = buf.find('\n');
    if (nl != std::string::npos) {
      std::string line = buf.substr(0, nl + 1);
      buf.erase(0, nl + 1);
      return line;
    }
    ssize_t n = ::read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail("reading: {}", std::strerror(errno));
    if (n == 0) {
      ended = true;
      if (buf.empty()) return Fail("end of input");
      return std::exchange(buf, {});
    }
    buf.append(chunk, std::size_t(n));
  }
}

Result<attached> dial(std::string_view name, std::string_view client) {
  auto dir = SocketDir();
  QEL_TRY(dir);
  auto eps = Endpoints(*dir);
  QEL_TRY(eps);
  auto picked = Pick(*eps, name);
  QEL_TRY(picked);
  const std::string& path = picked->endpoint.socket;
  sockaddr_un addr{};
  if (path.size() >= sizeof(addr.sun_path)) return Fail("the session doesn't answer: {} is too long", path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail("the session doesn't answer: {}", std::strerror(errno));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd);
    return Fail("the session doesn't answer: {}", why);
  }
  nlohmann::ordered_json hello;
  hello["version"] = 1;
  if (!picked->room.empty()) hello["room"] = picked->room;
  if (!client.empty()) hello["client"] = client;
  if (Status st = writeAll(fd, hello.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n"); !st) {
    ::close(fd);
    return std::unexpected(st.error());
  }
  attached a{fd, ""};
  bool ended = false;
  auto line = readLine(fd, a.rest, ended);
  nlohmann::json w;
  if (line) w = nlohmann::json::parse(*line, nullptr, false);
  if (!line || w.is_discarded() || !w.is_object()) {
    ::close(fd);
    return Fail("the session refused: {}", line ? std::string("its welcome is not JSON") : line.error().Message());
  }
  if (auto e = w.find("error"); e != w.end() && e->is_string() && !e->get<std::string>().empty()) {
    ::close(fd);
    return Fail("{}", e->get<std::string>());
  }
  return a;
}

}  // namespace

std::string clientName(std::string_view line) {
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object()) return "";
  auto p = j.find("params");
  if (p == j.end() || !p->is_object()) return "";
  auto ci = p->find("clientInfo");
  if (ci == p->end() || !ci->is_object()) return "";
  auto str = [&](const char* k) {
    auto it = ci->find(k);
    return it != ci->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string title = str("title");
  return title.empty() ? str("name") : title;
}

std::string refusal(std::string_view line, std::string_view reason) {
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object() || !j.contains("id")) return "";
  nlohmann::ordered_json out;
  out["error"] = {{"code", -32000}, {"message", fmt::format("qel: {}", reason)}};
  out["id"] = j["id"];
  out["jsonrpc"] = "2.0";
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Status Attach(std::string_view name, int in, int out) {
  std::string buf;
  bool ended = false;
  auto first = readLine(in, buf, ended);
  QEL_TRY(first);
  auto a = dial(name, clientName(*first));
  if (!a) {
    if (auto r = refusal(*first, a.error().Message()); !r.empty()) (void)writeAll(out, r);
    return std::unexpected(a.error());
  }
  int conn = a->conn;
  if (Status st = writeAll(conn, *first); !st) {
    ::close(conn);
    return st;
  }
  // The session's side goes to the client message by message through a transport, whose writes can be bounded:
  // once the client has ended its input, a client that reads nothing more must not hold the relay (and so the
  // process) for ever, as the session itself doesn't wait on it.
  mcpkit::StreamOptions opts;
  opts.buffered = std::move(a->rest);
  opts.maxMessageBytes = kRelayMessageBytes;
  std::shared_ptr<mcpkit::Transport> toClient = mcpkit::NewStreamTransport(conn, out, std::move(opts));
  // The input side: the rest of the client's messages, then the end of them. It may still be blocked reading
  // when the session ends; it ends with the process. Once the input has ended, the session has its grace to
  // answer what is under way; then the relay ends, whatever the session still does.
  struct ending {
    std::mutex mu;
    std::condition_variable cv;
    bool over = false;
  };
  auto end = std::make_shared<ending>();
  std::thread([conn, in, buf = std::move(buf), ended, toClient, end]() mutable {
    bool ok = writeAll(conn, buf).has_value();
    char chunk[4096];
    while (ok && !ended) {
      ssize_t n = ::read(in, chunk, sizeof(chunk));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      ok = writeAll(conn, std::string_view(chunk, std::size_t(n))).has_value();
    }
    ::shutdown(conn, SHUT_WR);
    toClient->EndWrites(kEndingStall);
    std::unique_lock lock(end->mu);
    if (!end->cv.wait_for(lock, kEndingGrace, [&] { return end->over; })) ::shutdown(conn, SHUT_RDWR);
  }).detach();
  Status st = Ok();
  for (;;) {
    auto msg = toClient->Read();
    if (!msg) {
      if (!Is(msg.error(), mcpkit::kEndOfInput)) st = FailWrap(msg.error(), "reading the session: ");
      break;
    }
    if (Status w = toClient->Write(*msg); !w) {
      // A client that ended its input and reads nothing more: what it would not take is dropped, as the
      // session drops it.
      if (!Is(w.error(), mcpkit::kDropped)) st = w;
      break;
    }
  }
  {
    std::lock_guard lock(end->mu);
    end->over = true;
  }
  end->cv.notify_all();
  ::shutdown(conn, SHUT_RDWR);
  return st;
}

}  // namespace qel::cowork
