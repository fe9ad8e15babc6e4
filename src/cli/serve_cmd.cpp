// qel serve: the SSH server's options from the defaults, the configuration and the flags; what is said before
// serving; and the orderly stop on an interrupt, a terminate signal or a hang-up.

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <set>
#include <cstring>
#include <ctime>
#include <mutex>
#include <ostream>
#include <thread>

#include <fmt/format.h>

#include "base/chan.h"
#include "base/file.h"
#include "base/quote.h"
#include "cli/cli.h"
#include "cli/interrupt.h"
#include "config/config.h"
#include "headless/file.h"
#include "sheet/store/limits.h"
#include "serve/serve.h"
#include "telemetry/telemetry.h"

namespace qel::cli {

namespace {

constexpr std::string_view kServeUsage =
    "usage: qel serve [--listen addr] [--authorized-keys file] [--host-key file] [--idle-timeout 30m] "
    "[--max-sessions 8] [--share edit|view|off] [dir]";

// Text records on a stream: time, level, message, then key=value attributes.
class textSink final : public telemetry::Sink {
 public:
  // The stream is held by reference, also by the sinks derived from this one, so it has to outlive
  // them all.
  textSink(std::ostream& out, telemetry::Level level) : out_(out), level_(level) {}
  bool Enabled(telemetry::Level l) const override { return l >= level_; }
  void Handle(const telemetry::Record& r) override {
    // Checked here as well, so a record below the level is dropped even if the caller didn't ask
    // Enabled first.
    if (!Enabled(r.level)) return;
    std::time_t t = std::chrono::system_clock::to_time_t(r.time);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0: a tm_year of 100 with a tm_mon of 0 prints as
    // 2000/01.
    std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {} {}", tm.tm_year + 1900, tm.tm_mon + 1,
                                   tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, telemetry::LevelName(r.level), r.msg);
    for (const telemetry::Attrs& run : r.attrs)
      for (const telemetry::Attr& a : run) line += " " + std::string(a.Key) + "=" + text(a);
    // The line is put together before the lock is taken, which then covers just the write and the
    // flush. Records that several threads hand to this sink come out as whole lines.
    std::lock_guard lock(mu_);
    out_ << line << "\n";
    out_.flush();
  }
  std::shared_ptr<telemetry::Sink> WithAttrs(telemetry::Attrs) const override {
    return std::make_shared<textSink>(out_, level_);
  }
  std::shared_ptr<telemetry::Sink> WithGroup(std::string_view) const override {
    return std::make_shared<textSink>(out_, level_);
  }

 private:
  static std::string text(const telemetry::Attr& a) {
    using K = telemetry::Attr;
    switch (a.kind()) {
      case K::KindText:
      case K::KindView: {
        std::string s(a.text());
        // Text that is empty or holds a space, a quote, an equals sign or a newline is quoted;
        // otherwise a reader couldn't tell where a value ends and the next key=value pair begins.
        if (s.empty() || s.find_first_of(" \"=\n") != std::string::npos) return QuoteWhole(s);
        return s;
      }
      case K::KindInt: return std::to_string(std::get<std::int64_t>(a.Value));
      case K::KindUint: return std::to_string(std::get<std::uint64_t>(a.Value));
      case K::KindFloat: return fmt::format("{}", std::get<double>(a.Value));
      case K::KindBool: return std::get<bool>(a.Value) ? "true" : "false";
      case K::KindDuration: return serve::shortDuration(std::get<telemetry::Duration>(a.Value));
      // A kind without a case of its own prints as an ellipsis, so the rest of the record still
      // gets out.
      default: return "…";
    }
  }
  std::ostream& out_;
  telemetry::Level level_;
  std::mutex mu_;
};

// A listening TCP socket on host:port.
Result<int> listenOn(const std::string& addr) {
  std::string host = hostOf(addr), port = portOf(addr);
  // Catches both an address without a colon and one that ends in it, such as "localhost:", before
  // the resolver is asked.
  if (port.empty()) return Fail("listen {}: missing port in address", addr);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // With a null host this flag makes the resolver return the wildcard address, so ":2222" listens
  // on all interfaces.
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res); rc != 0)
    return Fail("listen {}: {}", addr, ::gai_strerror(rc));
  // The final error carries the last failure of bind or listen; this wording remains when no
  // address got that far.
  std::string last = "no address";
  // The addresses are tried in the resolver's order and the first that can be bound and listened
  // on wins. A name with several addresses still gives one socket.
  for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
    // Close-on-exec keeps the listening socket out of programs this process may start.
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // Lets a restarted server bind its port again while connections of the previous run still
    // linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 64) == 0) {
      ::freeaddrinfo(res);
      // The descriptor now belongs to the caller; those of failed attempts are closed in the loop.
      return fd;
    }
    // Read before close, which may overwrite errno.
    last = std::strerror(errno);
    ::close(fd);
  }
  ::freeaddrinfo(res);
  return Fail("listen {}: {}", addr, last);
}

// Asks the system for the address instead of repeating the option, so a request for port 0 shows
// the port that was really assigned. Returns an empty string if the socket can't be asked.
std::string boundAddr(int fd) {
  sockaddr_storage ss{};
  socklen_t n = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &n) != 0) return "";
  char host[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    return fmt::format("{}:{}", host, ntohs(a->sin_port));
  }
  // Whatever isn't IPv4 is read as IPv6. The brackets keep the address's own colons apart from the
  // port, as in [::1]:2222, which hostOf and portOf can split again.
  auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
  ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
  return fmt::format("[{}]:{}", host, ntohs(a->sin6_port));
}

// Judges numeric addresses and resolves no names. An empty host, which means all interfaces, gives
// false, and so runServe warns about it.
bool loopback(const std::string& host) {
  in_addr a4{};
  if (::inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (::inet_pton(AF_INET6, host.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
  return false;
}

}  // namespace

// Splits at the last colon because an IPv6 address has colons of its own: "[::1]:2222" gives
// "2222". No colon and nothing after the colon both give an empty string.
std::string portOf(std::string_view addr) {
  std::size_t c = addr.rfind(':');
  if (c == std::string_view::npos) return "";
  return std::string(addr.substr(c + 1));
}

// The counterpart of portOf: "[::1]:2222" gives "::1" without the brackets, the form inet_pton and
// getaddrinfo take. An address without a colon gives an empty string, not the whole text.
std::string hostOf(std::string_view addr) {
  std::size_t c = addr.rfind(':');
  if (c == std::string_view::npos) return "";
  std::string_view h = addr.substr(0, c);
  // The length is tested first because front and back may not be called on an empty view.
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return std::string(h);
}

// Later layers win: built-in defaults, then the configuration, then the flags that serveFlags
// applies to this result.
serve::Options serveOptions(const config::Config& cfg) {
  serve::Options o = serve::Defaults();
  o.Listen = cfg.String("serve-listen");
  o.AuthorizedKeys = cfg.String("serve-authorized-keys");
  // An empty setting keeps the default path of the host key; the other settings are taken over as
  // they are.
  if (std::string hk = cfg.String("serve-host-key"); !hk.empty()) o.HostKey = hk;
  o.IdleTimeout = cfg.Duration("serve-idle-timeout");
  o.MaxSessions = cfg.Int("serve-max-sessions");
  o.Share = cfg.String("serve-share");
  return o;
}

// The usage goes to out when asked for, with a bad flag's message to err.
Result<std::optional<serve::Options>> serveFlags(std::span<const std::string> words, std::ostream& out,
                                                 std::ostream& err, serve::Options o) {
  // The flags change o as they are read, but the usage must show the defaults. With 8 configured,
  // "--max-sessions 3 --bogus" still prints a default of 8.
  const serve::Options before = o;
  auto usage = [&] {
    std::string u = std::string(kServeUsage) + "\n";
    u += fmt::format("  --listen string\n    \taddress to listen on (default {})\n", Quote(before.Listen));
    u += fmt::format(
        "  --authorized-keys string\n    \tpublic keys allowed to log in, in authorized_keys format (default {})\n",
        Quote(before.AuthorizedKeys));
    u += fmt::format("  --host-key string\n    \tthe server's private key, generated if missing (default {})\n",
                     Quote(before.HostKey));
    u += fmt::format(
        "  --idle-timeout duration\n    \tend sessions without input for this long (0: never) (default {})\n",
        serve::shortDuration(before.IdleTimeout));
    u += fmt::format("  --max-sessions int\n    \tmost sessions at once (default {})\n", before.MaxSessions);
    u += fmt::format(
        "  --share string\n    \tsessions opening the same file share it: edit, view (one writer) or off (default "
        "{})\n",
        Quote(before.Share));
    return u;
  };
  // Writes the message with the full usage to err, and returns the message alone as the error.
  auto bad = [&](std::string msg) -> Result<std::optional<serve::Options>> {
    err << msg << "\n" << usage();
    err.flush();
    return Fail("{}", msg);
  };
  std::vector<std::string> pos;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // A lone "-" counts as a positional word. Flags and the folder may come in any order, since
    // the loop doesn't stop at the first positional word.
    if (w.size() < 2 || w[0] != '-') {
      pos.push_back(w);
      continue;
    }
    // One dash or two make no difference: -share and --share give the same name.
    std::string name = w.substr(w[1] == '-' ? 2 : 1);
    if (name == "h" || name == "help") {
      out << usage();
      QEL_TRY(Written(out));
      // Success without options inside: runServe takes it as a request for help and ends without
      // serving.
      return std::optional<serve::Options>{};
    }
    std::optional<std::string> value;
    // Cuts at the first equals sign, so the value may contain more of them. "--listen=" gives an
    // empty value, which is not the same as none and doesn't take the next word.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    static const std::set<std::string> known = {"listen",       "authorized-keys", "host-key",
                                                "idle-timeout", "max-sessions",    "share"};
    // Checked before a value is fetched, so an unknown flag is reported as such even when it is
    // the last word. The chain below relies on it too: its final branch can only be max-sessions.
    if (!known.contains(name)) return bad("flag provided but not defined: -" + name);
    if (!value) {
      if (i + 1 >= words.size()) return bad("flag needs an argument: -" + name);
      // The next word is the value whatever it looks like, even with a leading dash, and moving i
      // on keeps it from being read again as a flag.
      value = words[++i];
    }
    if (name == "listen") o.Listen = *value;
    else if (name == "authorized-keys") o.AuthorizedKeys = *value;
    else if (name == "host-key") o.HostKey = *value;
    else if (name == "share") o.Share = *value;
    else if (name == "idle-timeout") {
      auto d = config::ParseDuration(*value);
      if (!d) return bad(fmt::format("invalid value {} for flag -{}: parse error", Quote(*value), name));
      o.IdleTimeout = *d;
    } else {
      std::int64_t n = 0;
      auto [p, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
      // from_chars stops quietly at the first character that isn't part of the number: for "8x" it
      // succeeds with p at the x. Requiring p to reach the end refuses that; empty and overflowing
      // values already fail through ec.
      if (ec != std::errc() || p != value->data() + value->size())
        return bad(fmt::format("invalid value {} for flag -{}: parse error", Quote(*value), name));
      o.MaxSessions = n;
    }
  }
  if (pos.size() > 1) return Fail("{}", kServeUsage);
  if (pos.size() == 1) o.Dir = pos.front();
  return std::optional<serve::Options>(std::move(o));
}

// Reads the configuration and flags, sets up telemetry, the server and the socket in that order,
// then waits for serving to end. A failed step returns its error at once, and the guards declared
// so far clean up in reverse: the socket closes before the server goes, and telemetry closes after
// it.
Status runServe(std::span<const std::string> args, const Env& env) {
  auto flags = config::ParseFlags(args);
  if (!flags) return std::unexpected(flags.error());
  auto cfg = loadConfig(flags->Values, env);
  if (!cfg) return std::unexpected(cfg.error());
  std::ostream& err = *env.stderr_;
  for (const config::Warning& w : cfg->Warnings) err << "config: " << w.Short() << "\n";
  // Every seat and attached agent keeps to the cell limit the screen and the workbook commands keep to: a sort, a
  // paste, an import or a spill in a room is refused where the same on this computer's screen is.
  sheet::SetMaxCells(cfg->Int("max-cells"));
  // ParseFlags has taken out the configuration's own flags; what it left over in Rest holds the
  // serve flags and the folder.
  auto optsOr = serveFlags(flags->Rest, *env.stdout_, err, serveOptions(*cfg));
  if (!optsOr) return std::unexpected(optsOr.error());
  if (!*optsOr) return Ok();
  serve::Options opts = std::move(**optsOr);
  opts.Config = *cfg;
  // Only the copy handed to the server loses its path; cfg keeps its own for the calls below.
  opts.Config->Path.clear();
  auto closeTelemetry = startTelemetry(telemetryConfig(*cfg));
  if (!closeTelemetry) return std::unexpected(closeTelemetry.error());
  // Closes telemetry on whichever return is taken. A destructor can't report a failure, so the
  // status is dropped.
  struct closer {
    std::function<Status()> f;
    ~closer() {
      if (f) (void)f();
    }
  } closeTel{*closeTelemetry};
  telemetry::Log log(std::make_shared<textSink>(err, telemetry::LevelInfo));
  auto [client, notes] = startWEK(*cfg, storeOf(*cfg, env), env);
  for (const std::string& n : notes) err << n << "\n";
  err.flush();
  auto srvOr = serve::Server::New(log, client, opts);
  if (!srvOr) return std::unexpected(srvOr.error());
  std::unique_ptr<serve::Server> srv = std::move(*srvOr);
  // An agent's copy of a room's workbook reads its sources as the room's seats do: out of the workbook's folder once
  // the workbook is trusted here (a seat's answer to the trust question marks it), and never out of the root.
  headless::SetFollowOutside(madeHere, srv->root().Dir());
  auto fdOr = listenOn(opts.Listen);
  if (!fdOr) return std::unexpected(fdOr.error());
  struct fdCloser {
    int fd;
    ~fdCloser() { ::close(fd); }
  } listener{*fdOr};
  if (std::string host = hostOf(opts.Listen); !portOf(opts.Listen).empty() && !loopback(host))
    log.Warn("listening beyond this machine: anyone holding an authorized key who can reach " + opts.Listen +
             " can read and write " + srv->root().Dir());
  const std::string addr = boundAddr(listener.fd);
  err << fmt::format("qel serving {} on {}\nhost key {}\nconnect: ssh -p {} {}\n", srv->root().Dir(), addr,
                     srv->HostFingerprint(), portOf(addr), hostOf(addr));
  err.flush();
  // The terminal the server runs in closing stops it as a kill does: its rooms keep their unsaved work.
  InterruptWatch watch({SIGINT, SIGTERM, SIGHUP});
  // Agents join files someone has open; closed (before the server goes) when the subcommand returns. Its threads
  // start after the watch, so that they too leave the stop signals to it.
  std::unique_ptr<cowork::Listener> agents;
  // Failing to listen for agents doesn't stop the server. It is worth a warning just when sharing
  // is on; with share empty or "off" nothing is said.
  if (auto l = srv->ListenForAgents(buildVersion())) {
    agents = std::move(*l);
    err << "agents: qel mcp --attach <file someone has open>\n";
    err.flush();
  } else if (!opts.Share.empty() && opts.Share != "off") {
    log.Warn("agents can't join: " + l.error().Message());
  }

  // Room for one result lets the serving thread leave its status and end, even if nobody is
  // receiving yet.
  Chan<Status> done(1);
  std::jthread serving([&] { (void)done.Send(srv->Serve(listener.fd)); });
  std::atomic<bool> signalled{false};
  watch.Watch([&] {
    signalled = true;
    // The number of sessions is logged before the shutdown, while they still count as active.
    log.Info("stopping", {{"sessions", srv->Active()}});
    // Sessions get two seconds to end in order; if Shutdown reports failure, Close follows.
    // Stopping the server is what lets Serve return and the wait below finish.
    if (!srv->Shutdown(std::chrono::seconds(2))) (void)srv->Close();
  });
  // Waits here until Serve returns, whether after a signal or because of an error of its own.
  auto result = done.Recv();
  // The thread borrows srv, listener and done, so it has to be over before this function gives
  // them up.
  serving.join();
  // A channel that yields nothing counts as an orderly end; otherwise the status from Serve is the
  // subcommand's result.
  if (!result) return Ok();
  return *result;
}

}  // namespace qel::cli
