// One SSH session: the refusals before the program starts, admission within the session limit, the full-screen
// program on the session's channel, the watcher that ends it when the input stays quiet or the server stops, and
// what the user is told at the end.

#include <sys/stat.h>

#include <fmt/format.h>

#include <chrono>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "base/quote.h"
#include "base/stack.h"
#include "base/utf8.h"
#include "fileio/fileio.h"
#include "serve/session_internal.h"
#include "sheet/workbook.h"
#include "telemetry/telemetry.h"
#include "tui/program.h"
#include "ui/files/crash.h"
#include "ui/files/files.h"
#include "ui/model.h"
#include "ui/room.h"
#include "ui/notebook/nbcmds.h"
#include "ui/share/shared.h"
#include "wek/wek.h"

namespace qel::serve {

namespace {

bool control(std::string_view w) {
  for (std::size_t i = 0; i < w.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(w[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xc2 && i + 1 < w.size() && static_cast<unsigned char>(w[i + 1]) <= 0x9f) return true;
  }
  return false;
}

std::string lastElement(std::string_view w) {
  std::size_t cut = w.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? w : w.substr(cut + 1));
}

}  // namespace

std::string shortDuration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  auto s = duration_cast<seconds>(d).count();
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m{}s", s / 60, s % 60);
  return fmt::format("{}h{}m{}s", s / 3600, s / 60 % 60, s % 60);
}

std::string notOneName(std::string_view command) {
  constexpr std::size_t most = 60;
  std::string shown = EscapeControls(command);
  if (utf8::Count(shown) > most) shown = std::string(utf8::Prefix(shown, most - 1)) + "…";
  return fmt::format("qel serve opens one file name: '{}' isn't one, nor a file it serves\r\n", shown);
}

Result<std::string> fileArg(const confine::Root& root, const std::vector<std::string>& words, bool hasCommand) {
  if (!hasCommand) return std::string();
  if (words.size() != 1) return Fail("give one file name: ssh -t host name.qel");
  const std::string& w = words.front();
  if (w.empty() || control(w)) return Fail("that's not a file name");
  std::vector<std::string> candidates{w};
  if (lastElement(w).find('.') == std::string::npos) candidates.push_back(w + ".qel");
  for (const std::string& c : candidates)
    if (auto r = root.Resolve(c); !r) return Fail("can't open {}: {}", w, root.Scrub(r.error().Message()));
  return w;
}

namespace {

// Whether a served file has the name, as the program would open it: ".qel" added when its last element has none.
bool served(const confine::Root& root, const std::string& name) {
  if (name.empty() || control(name)) return false;
  std::string file = lastElement(name).find('.') == std::string::npos ? name + ".qel" : name;
  auto r = root.Resolve(file);
  struct stat st{};
  return r && ::stat(r->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The name a whole request gives: the request itself, or what one pair of quotes around all of it holds (the
// quotes a remote shell would take away).
std::optional<std::string> wholeName(const confine::Root& root, std::string_view command) {
  std::string whole(command);
  auto b = whole.find_first_not_of(" \t"), e = whole.find_last_not_of(" \t");
  if (b == std::string::npos) return std::nullopt;
  whole = whole.substr(b, e - b + 1);
  if (served(root, whole)) return whole;
  if (whole.size() > 2 && (whole.front() == '\'' || whole.front() == '"') && whole.back() == whole.front()) {
    std::string inside = whole.substr(1, whole.size() - 2);
    if (inside.find(whole.front()) == std::string::npos && served(root, inside)) return inside;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> requested(const confine::Root& root, const sessionInfo& info) {
  std::vector<std::string> words = info.words;
  if (info.hasCommand) {
    if (auto whole = wholeName(root, info.command)) words = {*whole};
  }
  if (info.hasCommand && words.size() != 1) return Fail("{}", notOneName(info.command));
  auto file = fileArg(root, words, info.hasCommand);
  if (!file) return Fail("qel: {}\r\n", file.error().Message());
  return file;
}

std::string tell(const ending& e, std::chrono::nanoseconds idleTimeout, const confine::Root& root) {
  std::string out;
  if (e.stopped) out += "qel: the server is stopping\r\n";
  else if (e.idle) out += fmt::format("qel: closed after {} without input\r\n", shortDuration(idleTimeout));
  else if (e.crash) out += "qel: stopped on an internal error; the server's log has a report\r\n";
  if (!e.others.empty() && (e.idle || e.crash))
    out += fmt::format("qel: the workbook stays open with {}\r\n", e.others);
  else if (e.keepErr)
    out += fmt::format("qel: couldn't keep the unsaved changes: {}\r\n", root.Scrub(e.keepErr->Message()));
  else if (!e.kept.empty() && e.file.empty())
    out += fmt::format("qel: unsaved changes kept in {}; connect again to restore them\r\n", e.kept);
  else if (!e.kept.empty())
    out += fmt::format("qel: unsaved changes kept in {}; open {} again to restore them\r\n", e.kept, e.file);
  return out;
}

ending run(Server& srv, link& l, const sessionInfo& info, const std::string& file, telemetry::Parent parent) {
  ending e;
  std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
  std::shared_ptr<sheet::Sheet> shown(wb, wb->Sheet(0));
  std::unique_ptr<ui::Model> m = ui::Model::New(shown.get(), "");
  m->keep = shown;
  m->TraceUnder(parent);
  m->root = srv.root().Dir();
  // The remote terminal, not this process's: tmux when the client said so.
  m->term.tmux = false;
  for (const std::string& v : info.env)
    if (v.starts_with("TMUX=")) m->term.tmux = v.size() > 5;
  auto env = [&](std::string_view name) {
    std::string value;
    for (const std::string& v : info.env)
      if (v.size() > name.size() && v.starts_with(name) && v[name.size()] == '=') value = v.substr(name.size() + 1);
    return value;
  };
  m->term.colourless = tui::DetectProfile(env, true) == tui::Profile::None;
  m->applyTheme();
  m->term.palette.clear();
  m->term.registers = 256;
  const auto& rooms = srv.rooms();
  ui::ServeNotebooks(*m);
  m->prefs.Config = srv.options().Config;
  if (rooms) ui::ShareRooms(*m, rooms, info.user);
  if (!file.empty()) ui::OpenOnStart(*m, file);
  if (srv.wek) m->EnableWEK(srv.wek, std::make_shared<wek::Cache>());

  auto guarded = std::make_shared<ui::Guarded>(std::move(m));
  // Also a session that shares nothing may come to sit in a room: its own, when it invites agents.
  auto top = std::make_unique<ui::Shared>(guarded);
  ui::Shared* shared = top.get();

  tui::Options opts;
  opts.FPS = 120;
  opts.In = std::make_shared<linkInput>(l);
  opts.Out = std::make_shared<linkOutput>(l);
  opts.InitialSize = tui::WindowSizeMsg{info.width, info.height};
  opts.Env = info.env;
  opts.Env.push_back("TERM=" + info.term);
  tui::Program prog(std::move(top), opts);
  {
    std::lock_guard lock(l.mu);
    l.resize = [&prog](int w, int h) { prog.Resize(w, h); };
  }
  std::jthread forwarder;
  if (shared) forwarder = shared->Attach(prog);

  // Ends the program when the server stops or, with an idle timeout, when no byte came for that long. Window
  // changes are not input.
  std::atomic<bool> idle{false};
  std::stop_source watching;
  auto watcher = SizedThread::Start(kSmallStack, [&, st = watching.get_token()] {
    const auto timeout = srv.options().IdleTimeout;
    auto wait = timeout.count() > 0 ? timeout : std::chrono::nanoseconds(std::chrono::hours(24 * 365));
    while (!st.stop_requested()) {
      const auto until = std::chrono::steady_clock::now() +
                         std::min<std::chrono::nanoseconds>(wait, std::chrono::milliseconds(100));
      // A stop can't wait for a recalculation: it stops as the seat's Esc would, so that the session ends, and
      // keeps its work, in the time the server gives it.
      if (srv.waitStop(until)) {
        prog.Stop();
        return;
      }
      if (timeout.count() <= 0) continue;
      const auto quiet = std::chrono::nanoseconds(nowNanos() - l.last.load());
      if (quiet >= timeout) {
        idle = true;
        prog.Quit();
        return;
      }
    }
  });
  if (!watcher) throw std::runtime_error(watcher.error().Message());
  // Stopped before it is joined, also when the program's run ends in an exception.
  struct stopFirst {
    std::stop_source& s;
    ~stopFirst() { s.request_stop(); }
  } stopWatcher{watching};

  Status ran = prog.Run();
  forwarder = {};
  watching.request_stop();
  watcher->Join();
  {
    std::lock_guard lock(l.mu);
    l.resize = nullptr;
  }
  // A client that leaves, or a server that stops, ends the session's input: that is how sessions end, no error.
  if (!ran && ran.error().Message() != tui::kProgramKilled && !Is(ran.error(), tui::kProgramKilled) &&
      !Is(ran.error(), kSessionEnded))
    srv.log.Error("session", {{"error", ran.error().Message()}});
  e.idle = idle;
  e.stopped = srv.stopped();
  if (auto crash = guarded->Finish(ran)) {
    e.crash = true;
    srv.log.Error("session panic", {{"where", crash->Where}, {"panic", crash->Value}, {"stack", crash->Stack}});
  }
  if (shared) e.others = shared->OthersNames();
  bool closed = shared ? shared->LeaveRoom() : true;
  if (closed) {
    e.others.clear();
    if (e.idle || e.stopped || e.crash) {
      e.file = ui::keptName(guarded->model());
      auto [kept, err] = guarded->Keep(std::chrono::system_clock::now());
      e.kept = kept;
      if (!err) e.keepErr = err.error();
    }
  }
  return e;
}

const std::string_view kNoRoom = "qel: the server can't start a session now; try again later\r\n";

void session(Server& srv, link& l, const sessionInfo& info) {
  l.last = nowNanos();
  auto refuse = [&](std::string_view line) {
    l.write(line, true);
    l.finish(1);
  };
  if (!info.pty) return refuse(kNoTerminal);
  auto file = requested(srv.root(), info);
  if (!file) return refuse(file.error().Message());
  if (!srv.begin()) return refuse("qel: the server is stopping\r\n");
  struct counted {
    Server& srv;
    ~counted() { srv.end(); }
  } count{srv};
  if (srv.slots.fetch_add(1) >= srv.options().MaxSessions) {
    srv.slots.fetch_sub(1);
    srv.event("ssh.full", {{"user", info.user}, {"key", info.key}, {"remote", info.remote}});
    return refuse(fmt::format(
        "qel: {} sessions are running, the most this server allows; try again later\r\n", srv.options().MaxSessions));
  }
  telemetry::Set("ssh_sessions", ++srv.active_);
  srv.event("ssh.session", {{"user", info.user},
                            {"key", info.key},
                            {"remote", info.remote},
                            {"term", info.term},
                            {"width", info.width},
                            {"height", info.height},
                            {"file", !file->empty()}});
  const auto start = std::chrono::steady_clock::now();
  telemetry::Span span = telemetry::Start("serve.session", {{"term", info.term}});
  ending e;
  try {
    e = run(srv, l, info, *file, span.Parent());
  } catch (const std::exception& x) {
    // Out of threads or memory while the session starts: this one is turned away, the others go on.
    span.End({{"idle", false}});
    srv.event("ssh.failed", {{"remote", info.remote}, {"error", fmt::format("can't start a session: {}", x.what())}});
    telemetry::Set("ssh_sessions", --srv.active_);
    srv.slots.fetch_sub(1);
    return refuse(kNoRoom);
  }
  span.End({{"idle", e.idle}});
  srv.event("ssh.session_end", {{"user", info.user},
                                {"key", info.key},
                                {"remote", info.remote},
                                {"duration", std::chrono::nanoseconds(std::chrono::steady_clock::now() - start)},
                                {"idle", e.idle},
                                {"stopped", e.stopped},
                                {"recovered", !e.kept.empty()}});
  l.write(tell(e, srv.options().IdleTimeout, srv.root()));
  l.finish(0);
  telemetry::Set("ssh_sessions", --srv.active_);
  srv.slots.fetch_sub(1);
}

}  // namespace qel::serve
