#pragma once
// The MCP server for agents: tools that read and change workbook files inside confined folders, the workbooks'
// contents as resources, HTML views of ranges, and prompts for common tasks. Every call opens the file afresh, so
// the tools see what is on disk; a change is one undo step, checked as typing is, saved atomically under the
// file's write lock, and refused when another program changed the file meanwhile.
//
// Threads: tool calls may run at once. The server's own tables are guarded by one mutex that is never held while a
// workbook is opened or the client is asked anything; each workbook file has a mutex of its own, so calls on one
// file take turns and calls on different files run side by side.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "confine/confine.h"
#include "headless/file.h"
#include "headless/notebook.h"
#include "mcpkit/server.h"

namespace qel::mcp {

class Live;

struct Options {
  std::string Version;  // announced; empty announces "(devel)"
  bool ReadOnly = false;
  bool Force = false;  // writes may change protected cells
  std::vector<confine::Root> Roots;
  std::string Default;  // the workbook of calls that name none; resolved with its links
  // Runs on every workbook opened for a call, before the tool sees it; its error fails the call.
  std::function<Status(const Ctx&, headless::File&)> Prepare;
  // Saves a changed workbook instead of File::Save.
  std::function<Status(const headless::File&)> Save;
  // How notebook cells run; none: they never run and run_notebook_cell is not offered.
  std::shared_ptr<headless::NotebookOptions> Notebooks;
  // Asked with the workbook's resolved path before a cell runs; its error refuses the run.
  std::function<Status(const std::string& path, sheet::Workbook& wb)> MayRun;
  // Live mode: every tool works on this session's workbook alone, and writes go through it.
  std::shared_ptr<mcp::Live> Live;
};

class Server;
// Builds the server with every tool, template, prompt and view registered. Never fails on input.
std::unique_ptr<Server> New(Options opts);
// The protocol server to run on a transport.
mcpkit::Server& Protocol(Server& s);

// The confinement roots of the --root folders ("." when none): "--root %s: %w".
Result<std::vector<confine::Root>> NewRoots(const std::vector<std::string>& dirs);

class Server {
 public:
  ~Server();
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace qel::mcp
