// The program's entry: the table of subcommands, the usage text, and the choice between a subcommand, the servers
// and the full-screen program.

#include <algorithm>
#include <csignal>
#include <functional>
#include <ostream>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "base/quote.h"
#include "cli/cli.h"
#include "config/config.h"
#include "fileio/fileio.h"
#include "headless/file.h"
#include "macro/trust.h"
#include "sheet/store/limits.h"
#include "sheet/workbook.h"
#include "tui/program.h"

namespace qel::cli {
namespace {

using Handler = Status (*)(std::span<const std::string>, const Env&);

// Built once, before any run, and only read afterwards.
const std::unordered_map<std::string_view, Handler>& subcommands() {
  static const std::unordered_map<std::string_view, Handler> table = {
      {"config", runConfig},   {"get", runGet},       {"set", runSet},
      {"recalc", runRecalc},   {"export", runExport}, {"describe", runDescribe},
      {"diff", runDiff},       {"merge-driver", runMergeDriver},
      {"mcp", runMCP},         {"agent", runAgent},     {"serve", runServe},
  };
  return table;
}

// The lines of `qel nu`, in the top-level usage and as its own.
constexpr std::string_view kNuLines[] = {
    "qel nu [flags] [file]: the workbook's nushell notebook (see docs/nushell/notebooks.md)",
    "qel nu --module | --install-module [--force] [path]: the nushell module with sheet (see docs/nushell/README.md)",
};

// The commands without a screen keep to the configured cell limit (a file's import, a paste, a spill, what a
// function over a linked source may hold) as the screen's settings make it; without a configuration to read, the
// default holds.
void applyCellLimit(const Env& env) {
  if (auto cfg = loadConfig({}, env)) sheet::SetMaxCells(cfg->Int("max-cells"));
}

}  // namespace

std::string nuUsageText() { return fmt::format("usage: {}\n       {}", kNuLines[0], kNuLines[1]); }

std::string usageText() {
  static constexpr std::string_view kLines[] = {
      "qel [flags] -: a table from standard input (NUON, JSON, CSV or TSV)",
      "qel [flags] --listen [file]: let agents work in the session, attached with qel mcp --attach (see docs/agents/live.md)",
      "qel [flags] --pipe [--to nuon|json|csv|tsv] [--send ask|selection|sheet] [file]: on quitting, send the table to "
      "standard output",
      kNuLines[0],
      kNuLines[1],
      "qel serve [flags] [dir]: serve sheets in dir over SSH (see docs/terminal/ssh.md)",
      "qel get|set|recalc|export|describe file.qel ...: read and change a workbook without the screen (see "
      "docs/files/scripts.md)",
      "qel diff a.qel b.qel, qel merge-driver base ours theirs: compare and merge workbooks (see docs/files/git.md)",
      "qel mcp [file.qel] [--root dir]... [--read-only] [--force]: an MCP server on the workbooks in the folders (see "
      "docs/agents/mcp.md)",
      "qel mcp --attach [name]: an MCP server in a running session listening for agents (see docs/agents/live.md)",
      "qel agent --skill | --install-skill [--force] [dir]: the Claude Code skill (see docs/agents/README.md)",
      "qel agent --install-mcp claude-code|claude-desktop|codex [--root dir]... [--print]: the MCP entry of an agent "
      "host",
      "qel config [path|edit|default|themes|set-key|delete-key]",
      "qel version",
  };
  // Every format the table imports, by its first extension.
  std::vector<std::string_view> exts;
  for (fileio::Kind k : fileio::Kinds())
    if (k.CanImport()) exts.push_back(k.Ext());
  std::string out = "usage: qel " + config::FlagUsage() + " [file]: a .qel sheet, or a ";
  for (std::size_t i = 0; i < exts.size(); ++i) {
    if (i) out += i + 1 == exts.size() ? " or " : ", ";
    out += exts[i];
  }
  out += " file to import";
  for (auto line : kLines) {
    out += "\n       ";
    out += line;
  }
  return out;
}

bool madeHere(const sheet::Workbook& wb) {
  return !wb.MacroOrigin().empty() && macro::Trusted(wb, macro::MachineID());
}

Status Run(std::span<const std::string> args, const Env& env) {
  AttachSubsystems();
  auto it = args.empty() ? subcommands().end() : subcommands().find(args[0]);
  // The workbook commands follow a workbook's links out of its folder as the full-screen program does, for a
  // workbook made on this computer, and so do the agents attached to that program, which read its workbook; qel mcp
  // keeps to the workbook's folder, and qel serve to its root (serve_cmd.cpp).
  static constexpr std::string_view kFollowing[] = {"get", "set", "recalc", "export", "describe"};
  const bool command =
      !args.empty() && std::find(std::begin(kFollowing), std::end(kFollowing), args[0]) != std::end(kFollowing);
  headless::SetFollowOutside(command || it == subcommands().end() ? madeHere
                                                                   : std::function<bool(const sheet::Workbook&)>());
  if (!args.empty()) {
    if (command || args[0] == "mcp") applyCellLimit(env);
    if (it != subcommands().end()) return it->second(args.subspan(1), env);
    if (args[0] == "version" || args[0] == "--version") return runVersion(args.subspan(1), env);
  }
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    *env.stdout_ << usageText() << "\n";
    return flushed(env);
  }
  if (args.size() > 1 && args[0] == "nu" && (args[1] == "--module" || args[1] == "--install-module")) {
    return runNuModule(args.subspan(1), env);
  }
  if (!args.empty() && args[0] == "nu") return runScreen(args.subspan(1), env, true);
  return runScreen(args, env);
}

int Main(std::span<const std::string> args, const Env& env, std::ostream& err) {
  auto st = Run(args, env);
  if (st) return kExitOK;
  int status = ExitStatusOf(st.error()).value_or(kExitError);
  // A message can carry text from a file (a sheet name, a cell) that must not reach the terminal as a command.
  if (!Silent(st.error())) err << "qel: " << EscapeControls(st.error().Message()) << "\n";
  err.flush();
  // A session that a signal ended, once everything is in order, ends the process as that signal would have.
  if (const auto* sig = Detail<tui::Signalled>(st.error())) {
    std::signal(sig->Signal, SIG_DFL);
    std::raise(sig->Signal);
    return 128 + sig->Signal;
  }
  return status;
}

}  // namespace qel::cli
