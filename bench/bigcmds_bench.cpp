// links: qel_cli qel_mcp qel_mcpkit qel_headless qel_fileio
// The command line and an agent on the saved workbook of a million sales rows (salesbook.h): `qel get` of one
// cell, `qel set` of one cell and `qel recalc` of a book without formulas, as the subcommands run, and one
// write_cells and one sort by amount through the MCP server over its protocol. Each result is checked against the
// slow road: the cell get prints is the text the workbook read by the file reader shows there; the file set and
// write_cells leave is the text of that workbook with the cell typed into it, and the file sort leaves the text of
// that workbook sorted by the sheet itself; recalc leaves the file as it was and reports nothing.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "cli/cli.h"
#include "mcp/mcp.h"
#include "mcpkit/transport.h"
#include "salesbook.h"
#include "sheet/file/file.h"
#include "sheet/sort.h"
#include "sheet/workbook.h"

namespace fs = std::filesystem;

namespace {

using namespace qel;
using salesbook::files;

// A folder of its own for the copies a run changes and for the configuration the subcommands read.
const std::string& workDir() {
  static const std::string dir = [] {
    std::string d = salesbook::tempPath("_cmds");
    fs::create_directories(d + "/cfg");
    std::atexit([] { fs::remove_all(workDir()); });
    return d;
  }();
  return dir;
}

// The file a change leaves: the fixture's workbook, read by the file reader, changed by the sheet itself.
std::string changed(const std::function<void(sheet::Sheet&)>& change) {
  auto opened = sheet::Open(files().qel);
  if (!opened) std::abort();
  sheet::Workbook& wb = *(*opened)->Book();
  change(*wb.Sheet(0));
  std::string out;
  if (!sheet::Write(wb, out)) std::abort();
  return out;
}
std::string typedInto(const std::string& ref, const std::string& input) {
  return changed([&](sheet::Sheet& s) {
    if (!s.Set(*formula::ParseAddr(ref), input)) std::abort();
  });
}

// One subcommand as the program runs it, its output kept; the workbooks it keeps until the process ends are
// dropped after the timing, as the process's end would drop them.
struct command {
  std::istringstream in;
  std::ostringstream out, err;
  std::vector<std::shared_ptr<const void>> kept;
  cli::Env env;
  command() {
    env.getenv = [](std::string_view k) -> std::string {
      if (k == "HOME") return workDir();
      if (k == "XDG_CONFIG_HOME") return workDir() + "/cfg";
      if (k == "NO_COLOR") return "1";
      return "";
    };
    env.stdin_ = &in;
    env.stdout_ = &out;
    env.stderr_ = &err;
    env.keepUntilExit = [this](std::shared_ptr<const void> p) { kept.push_back(std::move(p)); };
  }
  Status run(Status (*fn)(std::span<const std::string>, const cli::Env&), std::vector<std::string> args) {
    out.str("");
    err.str("");
    return fn(args, env);
  }
};

// A fresh copy of the fixture to change, made outside the timing.
std::string freshCopy(const char* name) {
  std::string path = workDir() + "/" + name;
  fs::copy_file(files().qel, path, fs::copy_options::overwrite_existing);
  return path;
}

void BM_BigBookGetCell(benchmark::State& state) {
  const std::string path = files().qel;
  std::string want;
  {
    auto opened = sheet::Open(path);
    if (!opened) std::abort();
    want = (*opened)->Book()->Sheet(0)->LocalText({0, 499999}) + "\n";
  }
  command c;
  std::string fault;
  for (auto _ : state) {
    Status st = c.run(cli::runGet, {path, "A500000"});
    state.PauseTiming();
    if (!st) fault = st.error().Message();
    else if (c.out.str() != want) fault = "get printed " + c.out.str() + " where the cell shows " + want;
    c.kept.clear();
    state.ResumeTiming();
    if (!fault.empty()) break;
  }
  if (!fault.empty()) state.SkipWithError(fault.c_str());
}
BENCHMARK(BM_BigBookGetCell)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BigBookSetCell(benchmark::State& state) {
  const std::string want = typedInto("F1", "x");
  command c;
  std::string fault;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = freshCopy("set.qel");
    state.ResumeTiming();
    Status st = c.run(cli::runSet, {path, "F1", "x"});
    state.PauseTiming();
    if (!st) fault = st.error().Message();
    else if (!c.out.str().empty()) fault = "set printed " + c.out.str();
    else if (*ReadFile(path) != want) fault = "the file set wrote is not the workbook with the cell typed in";
    c.kept.clear();
    state.ResumeTiming();
    if (!fault.empty()) break;
  }
  if (!fault.empty()) state.SkipWithError(fault.c_str());
}
BENCHMARK(BM_BigBookSetCell)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BigBookRecalc(benchmark::State& state) {
  const std::string path = freshCopy("recalc.qel");
  const auto written = fs::last_write_time(path);
  command c;
  std::string fault;
  for (auto _ : state) {
    Status st = c.run(cli::runRecalc, {path});
    state.PauseTiming();
    if (!st) fault = st.error().Message();
    else if (!c.out.str().empty()) fault = "recalc reported " + c.out.str();
    else if (fs::last_write_time(path) != written || *ReadFile(path) != files().bytes) fault = "recalc rewrote the file";
    c.kept.clear();
    state.ResumeTiming();
    if (!fault.empty()) break;
  }
  if (!fault.empty()) state.SkipWithError(fault.c_str());
}
BENCHMARK(BM_BigBookRecalc)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A client on one end of a socket pair, the server's session on the other: each call is written and its answer
// read back in turn.
class client {
 public:
  explicit client(mcp::Server& s) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) std::abort();
    session_ = mcp::Protocol(s).Connect(mcpkit::NewStreamTransport(fds_[0], fds_[0], {.ownFds = true}));
    tr_ = mcpkit::NewStreamTransport(fds_[1], fds_[1], {});
    ask(0, "initialize",
        R"({"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}})");
    (void)tr_->Write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }
  ~client() {
    ::shutdown(fds_[1], SHUT_WR);
    (void)session_->Wait();
    session_.reset();
    tr_.reset();
    ::close(fds_[1]);
  }
  // The answer to a request: the message that carries its id.
  std::string ask(int id, std::string_view method, std::string_view params) {
    const std::string key = "\"id\":" + std::to_string(id) + ",";
    (void)tr_->Write(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"{}","params":{}}})", id, method, params));
    for (;;) {
      auto line = tr_->Read();
      if (!line) return "";
      if (line->find(key) != std::string::npos || line->ends_with("\"id\":" + std::to_string(id) + "}")) return *line;
    }
  }

 private:
  int fds_[2] = {-1, -1};
  std::shared_ptr<mcpkit::Session> session_;
  std::unique_ptr<mcpkit::Transport> tr_;
};

// One call of a tool on a fresh copy of the workbook per run, through the MCP server over its protocol: an answer
// that isn't an error, says it saved and holds every text of needs, and a saved file of exactly the bytes want.
void toolBench(benchmark::State& state, const char* tool, const char* file, const std::string& call, const std::string& want,
               std::initializer_list<std::string_view> needs, const char* what) {
  mcp::Options o;
  o.Roots = *mcp::NewRoots({workDir()});
  auto server = mcp::New(std::move(o));
  client c(*server);
  int id = 0;
  std::string fault;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = freshCopy(file);
    state.ResumeTiming();
    std::string answer = c.ask(++id, "tools/call", call);
    state.PauseTiming();
    bool answered = answer.find(R"("isError":true)") == std::string::npos &&
                    answer.find(R"("saved":true)") != std::string::npos;
    for (std::string_view n : needs) answered = answered && answer.find(n) != std::string::npos;
    if (!answered)
      fault = std::string(tool) + " answered " + answer.substr(0, 400);
    else if (*ReadFile(path) != want)
      fault = what;
    state.ResumeTiming();
    if (!fault.empty()) break;
  }
  if (!fault.empty()) state.SkipWithError(fault.c_str());
}

void BM_BigBookWriteCellsMCP(benchmark::State& state) {
  toolBench(state, "write_cells", "agent.qel",
            R"({"name":"write_cells","arguments":{"path":"agent.qel","entries":[{"ref":"F1","input":"x"}]}})",
            typedInto("F1", "x"), {R"("item":"F1")"},
            "the file write_cells saved is not the workbook with the cell typed in");
}
BENCHMARK(BM_BigBookWriteCellsMCP)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The sort tool on the records by amount, below the header: the file it saves is the one the sheet's own sort of
// those rows gives; the answer lists the moved cells (cut short to fit one reply).
void BM_BigBookSortMCP(benchmark::State& state) {
  toolBench(state, "sort", "sorted.qel",
            R"({"name":"sort","arguments":{"path":"sorted.qel","ref":"A1:E1000000","keys":[{"column":"amount"}],"header":true}})",
            changed([](sheet::Sheet& s) {
              s.SortRange({0, 1}, {4, salesbook::kRows - 1}, {sheet::SortKey{2, false}});
            }),
            {}, "the file sort saved is not the sheet's own sort of it");
}
BENCHMARK(BM_BigBookSortMCP)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
