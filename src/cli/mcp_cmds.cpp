// qel mcp: the MCP server on standard input and output, confined to root folders.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include <fmt/format.h>

#include "base/file.h"
#include "cli/cli.h"
#include "cli/interrupt.h"
#include "config/config.h"
#include "cowork/listener.h"
#include "headless/file.h"
#include "headless/notebook.h"
#include "mcp/mcp.h"
#include "mcpkit/transport.h"
#include "headless/wek.h"
#include "wek/wek.h"

namespace fs = std::filesystem;

namespace qel::cli {
namespace {

// How long after the session stops reading its calls may take to end before the process ends without them.
constexpr std::chrono::milliseconds kCallsGrace{3000};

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

// What --wek runs before every tool call: the pending judgement calls of the call's workbook are answered. The
// client is made once, at the first call, and kept with its failure for the life of the process; one cache serves
// every call, so an answer is asked once per process.
std::function<Status(const Ctx&, headless::File&)> wekPreparer(const config::Config& cfg, const Env& env) {
  struct state {
    std::once_flag once;
    Result<std::shared_ptr<wek::Client>> client = std::shared_ptr<wek::Client>();
    config::Config cfg;
    Env env;
    std::shared_ptr<wek::Cache> cache = std::make_shared<wek::Cache>();
  };
  auto st = std::make_shared<state>();
  st->cfg = cfg;
  st->env = env;
  return [st](const Ctx& ctx, headless::File& f) -> Status {
    std::call_once(st->once, [&] { st->client = wekClient(ctx, st->cfg, st->env); });
    if (!st->client) return std::unexpected(st->client.error());
    headless::AnswerWEKFrom(ctx, *f.Book, **st->client, st->cache, std::chrono::seconds(60));
    return Ok();
  };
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
    env.stdout_->flush();
    // The client speaks to this process's own standard streams; from here on only bytes are relayed.
    return cowork::Attach(a->pos.empty() ? std::string_view() : std::string_view(a->pos.front()), 0, 1);
  }
  if (a->pos.size() > 1) return std::unexpected(usageError(kMCPUsage, ""));
  // Standard input carries the protocol here.
  QEL_TRY(notStdin("mcp", a->pos));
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
  auto cfg = loadConfig({}, env);
  QEL_TRY(cfg);
  if (a->Has("notebooks") && !opts.ReadOnly) {
    opts.Notebooks = std::make_shared<headless::NotebookOptions>(notebookOptions(*cfg, env));
    opts.MayRun = [c = *cfg, trust = a->Has("trust")](const std::string& path, sheet::Workbook& wb) {
      return mayRun(path, wb, c, trust);
    };
  }
  opts.Save = [&env](const headless::File& f) { return save(f, env); };
  if (a->Has("wek")) opts.Prepare = wekPreparer(*cfg, env);

  auto server = mcp::New(std::move(opts));
  // An interrupt (or the host's SIGTERM) ends the session the way the end of the input does: the calls under way
  // are cancelled and finish, so that no save is cut short. The signals are blocked before the session's threads
  // start, which inherit the mask, so that only the watcher takes them.
  InterruptWatch interrupts;
  // The transport never closes the process's own streams, so that output written after the session stays possible.
  auto session = mcp::Protocol(*server).Connect(mcpkit::NewStdioTransport());
  // The watcher holds the session, so that a signal taken as the session ends closes a session still there.
  interrupts.Watch([session] { session->Close(); });
  // Once the session stops reading (the end of the input, or an interrupt), its calls are cancelled or get a
  // short grace and its answers a short while to be read; a call that still doesn't end (one that never looks at
  // its cancellation) doesn't keep the process: it ends without it.
  auto st = session->Wait(kCallsGrace);
  // No signal reaches the session from here on: the watcher is done with it before the session is let go.
  interrupts.Stop();
  if (auto n = session->Dropped(); n > 0) {
    *env.stderr_ << fmt::format("qel mcp: {} {} dropped: the client read nothing as the session ended\n", n,
                                n == 1 ? "message" : "messages");
  }
  if (!st) {
    // Their saves' temporaries go first: no destructor runs past _Exit, and no later save of theirs is taken.
    RemoveMarkedTemps();
    *env.stderr_ << "qel mcp: calls still running didn't stop; ending without them\n";
    env.stdout_->flush();
    env.stderr_->flush();
    std::_Exit(1);
  }
  return *st;
}

}  // namespace qel::cli
