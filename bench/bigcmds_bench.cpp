// links: qel_cli qel_mcp qel_mcpkit qel_headless qel_fileio
// The command line and an agent on the saved workbook of a million sales rows (salesbook.h): `qel get` of one
// cell, `qel set` of one cell (also as the program's own process, with its peak resident size) and `qel recalc`
// of a book without formulas, as the subcommands run, and one
// write_cells and one sort by amount through the program's MCP server in its own process, over its protocol, with
// the server's peak resident size; and describe of a workbook of 16,000 sheets by the MCP server, beside `qel
// describe` of it. Each result is checked against the slow road: the cell get prints is the text the workbook read
// by the file reader shows there; the file set and write_cells leave is the text of that workbook with the cell
// typed into it, and the file sort leaves the text of that workbook sorted by the sheet itself; recalc leaves the
// file as it was and reports nothing; describe answers the describe tool's record of the workbook the file reader
// reads, as its structured content and as its text. On the book of a number column and a formula column
// (formulabook.h): one write_cells and one sort by the numbers below the header, as the sort tool and as an
// apply_operations sort, each checked as the sales book's are; each also run by the previous release's binary
// when QEL_PREVIOUS names it (the ...Previous benchmarks), for the row beside it in the same run. On it and on the
// books one step beside it (formulabook::Kind: a rate on another sheet, lookups into a table, running totals): the
// open as `qel get` of one row's formulas runs it, the process with its peak, and the sort tool (and an
// apply_operations sort) by the keys, each checked against the rows sorted and recalculated from nothing, and each
// also by the previous release's binary.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/file.h"
#include "cli/cli.h"
#include "headless/file.h"
#include "mcp/mcp_internal.h"
#include "mcpkit/transport.h"
#include "formulabook.h"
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
    // Its own copy of the name: this string is destroyed before the handler runs.
    static const char* name = strdup(d.c_str());
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(name, ec);
    });
    return d;
  }();
  return dir;
}

// The file a change leaves: the fixture's workbook, read by the file reader, changed by the sheet itself.
std::string changed(const std::function<void(sheet::Sheet&)>& change, const std::string& path = files().qel) {
  auto opened = sheet::Open(path);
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

// A process's peak resident size so far, in MiB; -1 once it has ended.
double hwmMiB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.starts_with("VmHWM:")) return double(std::stoll(line.substr(6))) / 1024;
  return -1;
}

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

// `qel set` of one cell as a person runs it: the program in a process of its own, from its start to its end, with
// its peak resident size. The file it leaves is the workbook with the cell typed in.
void BM_BigBookSetProcess(benchmark::State& state) {
  const std::string want = typedInto("F1", "x");
  std::string fault;
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = freshCopy("setproc.qel");
    // On the disk already, as a file a person changes has long been: the copy's own write-back would share the
    // disk with the save.
    if (int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    ::posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const std::string home = "HOME=" + workDir(), cfg = "XDG_CONFIG_HOME=" + workDir() + "/cfg";
    const char* argv[] = {"qel", "set", path.c_str(), "F1", "x", nullptr};
    const char* envp[] = {home.c_str(), cfg.c_str(), "NO_COLOR=1", "PATH=/usr/bin:/bin", nullptr};
    state.ResumeTiming();
    pid_t pid = -1;
    if (::posix_spawn(&pid, QEL_BINARY, &fa, nullptr, const_cast<char**>(argv), const_cast<char**>(envp)) != 0)
      std::abort();
    // The child's own high-water mark, read while it runs: the one its end reports counts this process's memory,
    // which the child shared until it started the program.
    std::atomic<bool> ended = false;
    std::jthread watch([&] {
      while (!ended.load()) {
        peak = std::max(peak, hwmMiB(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    int status = 0;
    ::waitpid(pid, &status, 0);
    ended = true;
    watch.join();
    state.PauseTiming();
    ::posix_spawn_file_actions_destroy(&fa);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fault = "qel set failed";
    else if (*ReadFile(path) != want) fault = "the file qel set wrote is not the workbook with the cell typed in";
    state.ResumeTiming();
    if (!fault.empty()) break;
  }
  state.counters["peak_MiB"] = peak;
  if (!fault.empty()) state.SkipWithError(fault.c_str());
}
BENCHMARK(BM_BigBookSetProcess)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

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

// The program's MCP server in a process of its own, as an agent's host starts it (`qel mcp --root` the work folder),
// spoken to over its standard streams; each call is written and its answer read back in turn.
class server {
 public:
  explicit server(const char* binary = QEL_BINARY) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    ::posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    ::posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    ::posix_spawn_file_actions_addchdir_np(&fa, workDir().c_str());
    const std::string home = "HOME=" + workDir(), cfg = "XDG_CONFIG_HOME=" + workDir() + "/cfg";
    const std::string root = workDir();
    const char* argv[] = {"qel", "mcp", "--root", root.c_str(), nullptr};
    const char* envp[] = {home.c_str(), cfg.c_str(), "NO_COLOR=1", "PATH=/usr/bin:/bin", nullptr};
    if (::posix_spawn(&pid_, binary, &fa, nullptr, const_cast<char**>(argv), const_cast<char**>(envp)) != 0)
      std::abort();
    ::posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    tr_ = mcpkit::NewStreamTransport(out[0], in[1], {.maxMessageBytes = std::size_t(256) << 20, .ownFds = true});
    ask(0, "initialize",
        R"({"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}})");
    (void)tr_->Write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }
  ~server() {
    tr_.reset();  // the end of its input ends the server
    int status = 0;
    ::waitpid(pid_, &status, 0);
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
  // The server's peak resident size so far, in MiB.
  double peakMiB() const { return hwmMiB(pid_); }

 private:
  pid_t pid_ = -1;
  std::unique_ptr<mcpkit::Transport> tr_;
};

// One call of a tool through a fresh server per run (its start and greeting outside the timing): an answer that
// isn't an error and holds every text of needs, passes check, and leaves the file of exactly the bytes want (none
// to check when want is empty). The server's peak resident size is reported beside the time.
void toolBench(benchmark::State& state, const char* tool, const char* file, const std::string& call,
               const std::string& want, std::initializer_list<std::string_view> needs, const char* what,
               const std::function<std::string(const std::string&)>& check = {},
               const std::function<std::string(const char*)>& copy = freshCopy, const char* binary = QEL_BINARY) {
  if (!binary || !*binary) {
    state.SkipWithError("QEL_PREVIOUS names no binary");
    return;
  }
  std::string fault;
  double peak = 0;
  int id = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = file[0] == '/' ? std::string(file) : copy(file);
    // The fresh copy on the disk first: its write-back would otherwise go on during the call and be counted in the
    // save's sync, the more so the larger the book.
    if (file[0] != '/') {
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::fsync(fd) != 0) std::abort();
      ::close(fd);
    }
    auto s = std::make_unique<server>(binary);
    state.ResumeTiming();
    std::string answer = s->ask(++id, "tools/call", call);
    state.PauseTiming();
    peak = std::max(peak, s->peakMiB());
    s.reset();
    bool answered = answer.find(R"("isError":true)") == std::string::npos;
    for (std::string_view n : needs) answered = answered && answer.find(n) != std::string::npos;
    if (!answered)
      fault = std::string(tool) + " answered " + answer.substr(0, 400);
    else if (!want.empty() && *ReadFile(path) != want)
      fault = what;
    else if (check)
      fault = check(answer);
    state.ResumeTiming();
    if (!fault.empty()) break;
  }
  state.counters["server_peak_MiB"] = peak;
  if (!fault.empty()) state.SkipWithError(fault.c_str());
}

void BM_BigBookWriteCellsMCP(benchmark::State& state) {
  toolBench(state, "write_cells", "agent.qel",
            R"({"name":"write_cells","arguments":{"path":"agent.qel","entries":[{"ref":"F1","input":"x"}]}})",
            typedInto("F1", "x"), {R"("item":"F1")", R"("saved":true)"},
            "the file write_cells saved is not the workbook with the cell typed in");
}
BENCHMARK(BM_BigBookWriteCellsMCP)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The sort tool on the records by amount, below the header: the file it saves is the one the sheet's own sort of
// those rows gives; the answer lists the moved cells (cut short to fit one reply).
void BM_BigBookSortMCP(benchmark::State& state) {
  toolBench(
      state, "sort", "sorted.qel",
      R"({"name":"sort","arguments":{"path":"sorted.qel","ref":"A1:E1000000","keys":[{"column":"amount"}],"header":true}})",
      changed([](sheet::Sheet& s) {
        s.SortRange({0, 1}, {4, salesbook::kRows - 1}, {sheet::SortKey{2, false}});
      }),
      {R"("saved":true)"}, "the file sort saved is not the sheet's own sort of it");
}
BENCHMARK(BM_BigBookSortMCP)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The formula book: a fresh copy to change, and the file a change of it leaves, as the sales book's.
std::string freshFormulaCopy(const char* name) {
  std::string path = workDir() + "/" + name;
  fs::copy_file(formulabook::files().qel, path, fs::copy_options::overwrite_existing);
  return path;
}
std::string formulaChanged(const std::function<void(sheet::Sheet&)>& change) {
  return changed(change, formulabook::files().qel);
}
const std::string& formulaSorted() {
  static const std::string text = formulaChanged(
      [](sheet::Sheet& s) { s.SortRange({0, 1}, {1, formulabook::kRows - 1}, {sheet::SortKey{0, false}}); });
  return text;
}
const char* previous() { return std::getenv("QEL_PREVIOUS"); }

void formulaWrite(benchmark::State& state, const char* binary) {
  static const std::string want = formulaChanged([](sheet::Sheet& s) {
    if (!s.Set({2, 0}, "x")) std::abort();
  });
  toolBench(state, "write_cells", "fagent.qel",
            R"({"name":"write_cells","arguments":{"path":"fagent.qel","entries":[{"ref":"C1","input":"x"}]}})", want,
            {R"("item":"C1")", R"("saved":true)"},
            "the file write_cells saved is not the workbook with the cell typed in", {}, freshFormulaCopy, binary);
}
void BM_FormulaBookWriteCellsMCP(benchmark::State& state) { formulaWrite(state, QEL_BINARY); }
BENCHMARK(BM_FormulaBookWriteCellsMCP)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
void BM_FormulaBookWriteCellsMCPPrevious(benchmark::State& state) { formulaWrite(state, previous()); }
BENCHMARK(BM_FormulaBookWriteCellsMCPPrevious)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The sort tool by the numbers, below the header.
void formulaSort(benchmark::State& state, const char* binary) {
  toolBench(
      state, "sort", "fsorted.qel",
      R"({"name":"sort","arguments":{"path":"fsorted.qel","ref":"A1:B1000001","keys":[{"column":"a"}],"header":true}})",
      formulaSorted(), {R"("saved":true)"}, "the file sort saved is not the sheet's own sort of it", {},
      freshFormulaCopy, binary);
}
void BM_FormulaBookSortMCP(benchmark::State& state) { formulaSort(state, QEL_BINARY); }
BENCHMARK(BM_FormulaBookSortMCP)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
void BM_FormulaBookSortMCPPrevious(benchmark::State& state) { formulaSort(state, previous()); }
BENCHMARK(BM_FormulaBookSortMCPPrevious)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same sort as an operation of apply_operations.
void formulaApplySort(benchmark::State& state, const char* binary) {
  toolBench(state, "apply_operations", "fapplied.qel",
            R"({"name":"apply_operations","arguments":{"path":"fapplied.qel","operations":[{"op":"sort",)"
            R"("ref":"A1:B1000001","keys":[{"column":"a"}],"header":true}]}})",
            formulaSorted(), {R"("saved":true)"}, "the file apply_operations saved is not the sheet's own sort of it",
            {}, freshFormulaCopy, binary);
}
void BM_FormulaBookApplySortMCP(benchmark::State& state) { formulaApplySort(state, QEL_BINARY); }
BENCHMARK(BM_FormulaBookApplySortMCP)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
void BM_FormulaBookApplySortMCPPrevious(benchmark::State& state) { formulaApplySort(state, previous()); }
BENCHMARK(BM_FormulaBookApplySortMCPPrevious)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A whole process of binary, from its start to its end: whether it ended well, what it printed, and its peak
// resident size in MiB (its own high-water mark, read while it runs).
struct ran {
  bool ok = false;
  std::string out;
  double peakMiB = 0;
};
ran runProcess(const char* binary, const std::vector<std::string>& args) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  ::posix_spawn_file_actions_init(&fa);
  ::posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  const std::string home = "HOME=" + workDir(), cfg = "XDG_CONFIG_HOME=" + workDir() + "/cfg";
  std::vector<const char*> argv{"qel"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const char* envp[] = {home.c_str(), cfg.c_str(), "NO_COLOR=1", "PATH=/usr/bin:/bin", nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, binary, &fa, nullptr, const_cast<char**>(argv.data()), const_cast<char**>(envp)) != 0)
    std::abort();
  ::posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ran r;
  std::atomic<bool> ended = false;
  std::jthread watch([&] {
    while (!ended.load()) {
      r.peakMiB = std::max(r.peakMiB, hwmMiB(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  char buf[1 << 16];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, std::size_t(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ended = true;
  watch.join();
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// Whether text (a line of `qel get`'s) shows the number want: read back to it, or its 15 significant digits.
bool shows(std::string_view text, double want) {
  const std::string t(text);
  return std::strtod(t.c_str(), nullptr) == want || t == fmt::format("{:.15g}", want);
}

// The open of a book as `qel get` of the cells of one row halfway down runs it, the whole process (every formula
// computed, as the file holds none of their values), with its peak resident size: what it prints is each cell's
// value computed here from the keys (and the table), as exact doubles.
void openBench(benchmark::State& state, const char* binary, const std::string& path, const std::string& ref,
               const std::vector<double>& want) {
  if (!binary || !*binary) {
    state.SkipWithError("QEL_PREVIOUS names no binary");
    return;
  }
  std::string fault;
  double peak = 0;
  for (auto _ : state) {
    ran r = runProcess(binary, {"get", path, ref, "--format", "csv", "--no-header"});
    state.PauseTiming();
    peak = std::max(peak, r.peakMiB);
    std::vector<std::string_view> got;
    std::string_view line = std::string_view(r.out).substr(0, r.out.find('\n'));
    for (std::size_t at = 0;;) {
      const std::size_t comma = line.find(',', at);
      got.push_back(line.substr(at, comma - at));
      if (comma == std::string_view::npos) break;
      at = comma + 1;
    }
    if (!r.ok) fault = "qel get failed";
    else if (got.size() != want.size()) fault = "qel get printed " + r.out;
    else
      for (std::size_t i = 0; i < want.size() && fault.empty(); ++i)
        if (!shows(got[i], want[i])) fault = fmt::format("qel get printed {} where the book gives {}", r.out, want[i]);
    state.ResumeTiming();
    if (!fault.empty()) break;
  }
  state.counters["peak_MiB"] = peak;
  if (!fault.empty()) state.SkipWithError(fault.c_str());
}

// The own-row book's B500000, twice its number.
void formulaOpen(benchmark::State& state, const char* binary) {
  openBench(state, binary, formulabook::files().qel, "B500000",
            {2 * std::strtod(formulabook::numberAt(500000).c_str(), nullptr)});
}
void BM_FormulaBookOpen(benchmark::State& state) { formulaOpen(state, QEL_BINARY); }
BENCHMARK(BM_FormulaBookOpen)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
void BM_FormulaBookOpenPrevious(benchmark::State& state) { formulaOpen(state, previous()); }
BENCHMARK(BM_FormulaBookOpenPrevious)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The lookup book's VLOOKUP and XLOOKUP of row 500,000: the table's two values for its key.
void lookupOpen(benchmark::State& state, const char* binary) {
  using formulabook::Kind;
  const std::int64_t key = std::stoll(formulabook::keyText(Kind::Lookups, 500000));
  openBench(state, binary, formulabook::bookOf(Kind::Lookups).qel, "Sheet1!B500000:C500000",
            {std::strtod(formulabook::tableB(key).c_str(), nullptr),
             std::strtod(formulabook::tableC(key).c_str(), nullptr)});
}
void BM_LookupBookOpen(benchmark::State& state) { lookupOpen(state, QEL_BINARY); }
BENCHMARK(BM_LookupBookOpen)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
void BM_LookupBookOpenPrevious(benchmark::State& state) { lookupOpen(state, previous()); }
BENCHMARK(BM_LookupBookOpenPrevious)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The sort tool (or an apply_operations sort) on a book beside the own-row one (formulabook::Kind), by the keys
// below the header, the whole call: the file it saves, opened afresh (which computes every formula), holds the
// book's rows sorted stably by their keys, each formula's text moved with its row and its value what that text
// gives from the keys and the table (formulabook::bookFault).
void bookSortMCP(benchmark::State& state, formulabook::Kind k, bool apply, const char* binary) {
  const std::string file = std::string(apply ? "applied-" : "sorted-") + formulabook::kindName(k) + ".qel";
  const std::string ref = k == formulabook::Kind::Lookups ? "A1:C1000001" : "A1:B1000001";
  const std::string sort = R"("ref":")" + ref + R"(","keys":[{"column":"a"}],"header":true)";
  const std::string call =
      apply ? R"({"name":"apply_operations","arguments":{"path":")" + file + R"(","operations":[{"op":"sort",)" + sort +
                  "}]}}"
            : R"({"name":"sort","arguments":{"path":")" + file + R"(",)" + sort + "}}";
  static std::map<formulabook::Kind, std::vector<value::Value>> keysFor;
  if (!keysFor.contains(k)) keysFor[k] = formulabook::keysOf(k);
  const std::vector<value::Value>& keys = keysFor[k];
  toolBench(
      state, apply ? "apply_operations" : "sort", file.c_str(), call, "", {R"("saved":true)"}, "",
      [&](const std::string&) -> std::string {
        auto opened = sheet::Open(workDir() + "/" + file);
        if (!opened) return "the file saved doesn't open: " + opened.error().Message();
        std::string f = formulabook::bookFault(k, *(*opened)->Book()->Sheet(0), keys, formulabook::sortedOrder(keys, 1, false));
        return f.empty() ? f : "the file saved: " + f;
      },
      [k](const char* name) {
        std::string path = workDir() + "/" + name;
        fs::copy_file(formulabook::bookOf(k).qel, path, fs::copy_options::overwrite_existing);
        return path;
      },
      binary);
}
#define QEL_BOOK_SORT_MCP(name, kind, apply)                                                          \
  void BM_##name(benchmark::State& state) { bookSortMCP(state, formulabook::Kind::kind, apply, QEL_BINARY); } \
  BENCHMARK(BM_##name)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();                  \
  void BM_##name##Previous(benchmark::State& state) {                                                 \
    bookSortMCP(state, formulabook::Kind::kind, apply, previous());                                   \
  }                                                                                                   \
  BENCHMARK(BM_##name##Previous)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
QEL_BOOK_SORT_MCP(RateBookSortMCP, Rate, false)
QEL_BOOK_SORT_MCP(VLookupBookSortMCP, VLookup, false)
QEL_BOOK_SORT_MCP(VLookupHereBookSortMCP, VLookupHere, false)
QEL_BOOK_SORT_MCP(LookupBookSortMCP, Lookups, false)
QEL_BOOK_SORT_MCP(LookupBookApplySortMCP, Lookups, true)
QEL_BOOK_SORT_MCP(RunningBookSortMCP, Running, false)
QEL_BOOK_SORT_MCP(RunningBookApplySortMCP, Running, true)
#undef QEL_BOOK_SORT_MCP

// A workbook of 16,000 sheets, each a small table under a header row.
constexpr int kManySheets = 16000;
const std::string& manySheets() {
  static const std::string path = [] {
    std::string p = workDir() + "/sheets.qel";
    std::string text = "{\"version\": 4, \"sheets\": [";
    for (int i = 0; i < kManySheets; ++i) {
      text += fmt::format(
          "{}{{\"name\": \"Region {}\", \"cells\": {{\"A1\": \"month\", \"B1\": \"sales\", "
          "\"A2\": \"Jan\", \"B2\": \"{}\", \"A3\": \"Feb\", \"B3\": \"{}\"}}}}",
          i ? ", " : "", i, i * 3, i * 7);
    }
    text += "]}";
    if (!WriteFileAtomic(p, text)) std::abort();
    return p;
  }();
  return path;
}

// describe of the workbook of many sheets, the whole call; what it answers is what the describe tool's own record
// of the workbook gives, as the reader reads it (its lists cut to fit one answer, the same way).
void BM_ManySheetsDescribeMCP(benchmark::State& state) {
  const std::string path = manySheets();
  toolBench(state, "describe", path.c_str(), R"({"name":"describe","arguments":{"path":"sheets.qel"}})", "",
            {R"("sheets":[)"}, "", [&](const std::string& answer) -> std::string {
              auto f = headless::Open(path, false);
              if (!f) return f.error().Message();
              mcp::describeOut want;
              want.path = "sheets.qel";
              mcp::describeBook(want, *f->Book);
              mcpkit::Json got = mcpkit::Json::parse(answer, nullptr, false);
              if (got.is_discarded()) return "describe's answer isn't JSON";
              const mcpkit::Json& sc = got["result"]["structuredContent"];
              if (sc != mcpkit::Encode(want)) return "describe answered another description than the workbook's";
              if (got["result"]["content"][0]["text"] != sc.dump()) return "describe's text isn't its record";
              return "";
            });
}
BENCHMARK(BM_ManySheetsDescribeMCP)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// `qel describe` of the same workbook, the process as a person runs it, for the row's measure.
void BM_ManySheetsDescribeCLI(benchmark::State& state) {
  const std::string path = manySheets();
  std::string fault;
  for (auto _ : state) {
    const ran r = runProcess(QEL_BINARY, {"describe", path});
    if (!r.ok || r.out.find("Region 15999") == std::string::npos) {
      fault = "qel describe failed";
      break;
    }
  }
  if (!fault.empty()) state.SkipWithError(fault.c_str());
}
BENCHMARK(BM_ManySheetsDescribeCLI)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
