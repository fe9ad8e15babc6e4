// The socket folder, the endpoint files and how an agent's side picks one; the hello's small helpers.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/text.h"
#include "base/utf8.h"
#include "config/config.h"
#include "cowork/listener.h"

namespace fs = std::filesystem;

namespace qel::cowork {
namespace {

// The last path element less its extension (the text from the last "." when no separator follows it).
std::string stemOf(std::string_view name) {
  auto sep = name.find_last_of("/\\");
  std::string_view last = sep == std::string_view::npos ? name : name.substr(sep + 1);
  auto dot = last.find_last_of('.');
  // Only the last extension goes: "books/plan.v2.qel" gives "plan.v2", and a bare ".qel" gives an
  // empty stem.
  if (dot != std::string_view::npos) last = last.substr(0, dot);
  return std::string(last);
}

// The path of name inside folder, relative to it, when name (relative to the working folder) lies in it.
std::optional<std::string> within(std::string_view name, const std::string& folder) {
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(name), ec);
  if (ec || folder.empty()) return std::nullopt;
  // The comparison is on path text alone, so symbolic links are not followed. With working folder
  // /w and folder /w/books, "books/a.qel" gives "a.qel", while "books/../b.qel" gives "../b.qel"
  // and is turned down below.
  fs::path rel = abs.lexically_normal().lexically_relative(fs::path(folder).lexically_normal());
  if (rel.empty() || *rel.begin() == ".." || rel == ".") return std::nullopt;
  return rel.string();
}

}  // namespace

Result<std::string> SocketDir() {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  // A relative or empty XDG_RUNTIME_DIR is ignored, and the config folder serves instead.
  if (run && run[0] == '/') return (fs::path(run) / "qel").string();
  auto dir = config::Dir();
  QEL_TRY(dir);
  return (fs::path(*dir) / "agents").string();
}

Status ownDir(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail("making {}: {}", dir, ec.message());
  // create_directories leaves a folder that already exists as it is, so the mode is set here in
  // both cases.
  if (::chmod(dir.c_str(), 0700) != 0) return Fail("making {} private: {}", dir, std::strerror(errno));
  return Ok();
}

std::string EndpointJSON(const Endpoint& e) {
  nlohmann::ordered_json j;
  j["pid"] = e.pid;
  j["socket"] = e.socket;
  j["kind"] = e.kind;
  j["workbook"] = e.workbook;
  j["started"] = e.started;
  // With the replace handler, invalid UTF-8 in a workbook name becomes a replacement character;
  // the default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// All five fields must be present with the right type. Endpoints deletes a file that fails here,
// so a change to the fields must be made in EndpointJSON too.
Result<Endpoint> ParseEndpoint(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fail("not an endpoint");
  Endpoint e;
  auto str = [&](const char* k, std::string& out) -> bool {
    auto it = j.find(k);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto pid = j.find("pid");
  if (pid == j.end() || !pid->is_number_integer()) return Fail("not an endpoint");
  e.pid = pid->get<std::int64_t>();
  if (!str("socket", e.socket) || !str("kind", e.kind) || !str("workbook", e.workbook) ||
      !str("started", e.started)) {
    return Fail("not an endpoint");
  }
  return e;
}

// Probes with a real connection, closed without a hello. The listener's readLine sees the end of
// the stream and its serve returns without an answer.
bool alive(const std::string& socket) {
  sockaddr_un addr{};
  // A path that exactly fills sun_path is refused too, which keeps room for the closing zero byte.
  if (socket.size() >= sizeof(addr.sun_path)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket.data(), socket.size());
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  // EAGAIN from a Unix socket means the listener's queue is full, which still shows that someone
  // is listening. The wait is at most one second.
  if (!ok && (errno == EINPROGRESS || errno == EAGAIN)) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof(err);
    ok = ::poll(&p, 1, 1000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  ::close(fd);
  return ok;
}

Result<std::vector<Endpoint>> Endpoints(const std::string& dir) {
  std::vector<Endpoint> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  // Paths are gathered before any is examined, because the loop below removes files from the same
  // folder.
  std::vector<fs::path> files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".json") files.push_back(it->path());
  }
  if (ec) return Fail("listing {}: {}", dir, ec.message());
  for (const auto& f : files) {
    auto text = ReadFile(f.string());
    // A file that can't be read is skipped but kept; only one that was read and found malformed or
    // dead is removed.
    if (!text) continue;
    auto e = ParseEndpoint(*text);
    if (!e || !alive(e->socket)) {
      fs::remove(f, ec);
      fs::path sock = f;
      // Listen gives both files the same stem, so the socket's path follows from the endpoint
      // file's.
      sock.replace_extension(".sock");
      fs::remove(sock, ec);
      continue;
    }
    out.push_back(std::move(*e));
  }
  // Newest first. The times are compared as text, which works to the second because they are UTC
  // with the year first and fixed widths.
  std::stable_sort(out.begin(), out.end(), [](const Endpoint& a, const Endpoint& b) { return a.started > b.started; });
  return out;
}

std::string listing(const std::vector<Endpoint>& eps) {
  if (eps.empty()) return "";
  std::string out = ":";
  for (const auto& e : eps) {
    std::string label = e.kind == "serve" ? "qel serve of " + e.workbook : e.workbook;
    out += fmt::format("\n  {} (pid {})", label, e.pid);
  }
  return out;
}

Result<Picked> Pick(const std::vector<Endpoint>& eps, std::string_view name) {
  // A socket path is taken as given, without looking in eps or probing it, so its pid is 0.
  if (name.ends_with(".sock")) return Picked{Endpoint{0, std::string(name), "session", "", ""}, ""};
  std::vector<Endpoint> cand;
  if (name.empty()) {
    cand = eps;
  } else {
    std::string stem = stemOf(name);
    for (const auto& e : eps) {
      // For a serve endpoint, workbook holds a folder, so it is matched by path further down.
      if (e.kind != "session") continue;
      // "Budget.qel" finds the session "budget" through its stem; a pid must match exactly.
      if (EqualFoldASCII(name, e.workbook) || name == std::to_string(e.pid) || EqualFoldASCII(stem, e.workbook)) {
        cand.push_back(e);
      }
    }
    if (cand.empty()) {
      for (const auto& e : eps) {
        if (e.kind == "serve") cand.push_back(e);
      }
      // A lone qel serve gets the name unchanged, even when the file lies outside its folder.
      if (cand.size() == 1) return Picked{cand[0], std::string(name)};
      // Of several qel serve, the one whose folder holds the file (the innermost, for folders inside others).
      const Endpoint* best = nullptr;
      std::string room;
      for (const auto& e : cand) {
        auto rel = within(name, e.workbook);
        // Folders that hold the same file are nested, so the longer path is the inner one: for
        // /w/books/a.qel, /w/books wins over /w and the room is "a.qel".
        if (rel && (!best || e.workbook.size() > best->workbook.size())) {
          best = &e;
          room = std::move(*rel);
        }
      }
      if (best) return Picked{*best, room};
    }
  }
  if (cand.size() == 1) {
    if (cand[0].kind == "serve" && name.empty()) {
      return Fail("qel serve listens for agents on {}: name the file to join, qel mcp --attach budget.qel",
                  cand[0].workbook);
    }
    return Picked{cand[0], ""};
  }
  if (cand.size() > 1) {
    // Also reached when several qel serve run and none of their folders holds the file.
    return Fail("several qel sessions are listening: name one, qel mcp --attach <name>{}", listing(cand));
  }
  if (!name.empty()) return Fail("no qel session listening for agents has {} open{}", name, listing(eps));
  return Fail("no qel session is listening for agents: start one with qel --listen, or File > Invite an agent");
}

std::string cleanText(std::string_view s) {
  std::string in = utf8::Sanitize(s), out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
      ++i;
    } else if (utf8::C1At(in, i) != 0) {
      out += ' ';
      i += 2;
    } else {
      out += in[i++];
    }
  }
  return out;
}

std::string agentName(std::string_view client) {
  // Trimming comes after cleaning, so control characters at the ends go as well: a tab, "bot" and
  // a line break give "bot".
  std::string s(TrimSpace(cleanText(client)));
  if (s.empty()) return "agent";
  if (utf8::Count(s) > 20) s = std::string(utf8::Prefix(s, 20));
  return s;
}

Status checkPeer(int fd, uid_t own) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return Fail("reading the peer's credentials: {}", std::strerror(errno));
  }
  // The kernel recorded this user when the connection was made, so the peer can't claim another.
  // Root is refused as well, unless the session itself runs as root.
  if (cred.uid != own) return Fail("a connection from user {}, not this session's user {}", cred.uid, own);
  return Ok();
}

}  // namespace qel::cowork
