// qel mcp: the MCP server on standard input and output, confined to root folders.
#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <ostream>
#include <thread>

#include <fmt/format.h>

#include "cli/cli.h"
#include "config/config.h"
#include "headless/file.h"
#include "mcp/mcp.h"
#include "mcpkit/transport.h"

namespace fs = std::filesystem;

namespace qel::cli {
namespace {

constexpr std::string_view kMCPUsage =
    "usage: qel mcp [file.qel] [--root dir]... [--read-only] [--force] [--notebooks [--trust]] [--wek]\n"
    "       qel mcp --attach [name|socket]: join a running qel session listening for agents (see "
    "docs/agents/live.md)";

// Agent hosts often start servers in the file system's root, where serving "." would open the whole disk.
std::vector<std::string> rootDirs(const std::vector<std::string>& given, const Env& env) {
  if (!given.empty()) return given;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return {"."};
  if (cwd == cwd.root_path()) {
    std::string home = env.getenv("HOME");
    return {home.empty() ? std::string(".") : home};
  }
  return {"."};
}

}  // namespace

Status runMCP(std::span<const std::string> args, const Env& env) {
  static constexpr std::string_view kValue[] = {"root"};
  static constexpr std::string_view kBool[] = {"read-only", "force", "notebooks", "trust", "wek", "help", "attach"};
  auto a = parseArgs(args, kValue, kBool);
  if (!a) return std::unexpected(usageError(kMCPUsage, a.error().Message()));
  if (a->Has("help")) {
    *env.stdout_ << kMCPUsage << "\n";
    return flushed(env);
  }
  if (a->Has("attach")) {
    if (a->flags.size() > 1 || a->pos.size() > 1) {
      return std::unexpected(usageError(
          kMCPUsage, "--attach takes a session's name or socket and no other flag: the session decides what the agent "
                     "may do"));
    }
    return Fail("--attach: joining a running session isn't available in this build");
  }
  if (a->pos.size() > 1) return std::unexpected(usageError(kMCPUsage, ""));
  if (a->Has("trust") && !a->Has("notebooks")) {
    return std::unexpected(usageError(kMCPUsage, "--trust goes with --notebooks"));
  }
  auto it = a->all.find("root");
  auto roots = mcp::NewRoots(rootDirs(it == a->all.end() ? std::vector<std::string>{} : it->second, env));
  QEL_TRY(roots);

  mcp::Options opts;
  opts.Version = buildVersion();
  opts.ReadOnly = a->Has("read-only");
  opts.Force = a->Has("force");
  opts.Roots = std::move(*roots);
  if (!a->pos.empty()) {
    std::error_code ec;
    fs::path abs = fs::absolute(a->pos[0], ec);
    if (ec) return Fail("{}: {}", a->pos[0], ec.message());
    opts.Default = abs.string();
    // Only a check, so that a folder or an unreadable file is refused before anything is served.
    QEL_TRY(headless::Open(opts.Default, true));
  }
  QEL_TRY(loadConfig({}, env));
  if (a->Has("notebooks") && !opts.ReadOnly) {
    return Fail("--notebooks: running notebook cells isn't available in this build");
  }
  if (a->Has("wek")) return Fail("--wek: answering judgement calls isn't available in this build");
  opts.Save = [&env](const headless::File& f) { return save(f, env); };

  auto server = mcp::New(std::move(opts));
  // An interrupt (or the host's SIGTERM) ends the session the way the end of the input does: the calls under way
  // are cancelled and finish, so that no save is cut short. A second one is handled as the process would handle
  // it without this. The signals are blocked before the session's threads start, which inherit the mask, so that
  // only the watcher takes them.
  sigset_t stops, old;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, &old);
  // The transport never closes the process's own streams, so that output written after the session stays possible.
  auto session = mcp::Protocol(*server).Connect(mcpkit::NewStdioTransport());
  std::jthread watcher([&](std::stop_token st) {
    bool closed = false;
    while (!st.stop_requested()) {
      timespec tick{0, 100'000'000};
      int sig = sigtimedwait(&stops, nullptr, &tick);
      if (sig <= 0) continue;
      if (!closed) {
        closed = true;
        session->Close();
        continue;
      }
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      ::kill(::getpid(), sig);
      return;
    }
  });
  Status st = session->Wait();
  watcher.request_stop();
  watcher.join();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return st;
}

}  // namespace qel::cli
