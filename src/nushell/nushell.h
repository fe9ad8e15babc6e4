#pragma once
// Running the external Nushell program `nu` for the rest of the system: cell runs that hand back their value and
// named variables (Exec, ExecVars), streamed runs whose rows arrive while `nu` works (Stream), the names of the
// commands `nu` knows (Commands), and questions about code that `nu` answers in its IDE mode (Version, AST, Check,
// Complete, HoverAt).
//
// Every run is one child process, started without a shell, in a new private folder "qel-nu-*" (0700) that is
// removed on every way out. Input tables travel as NUON files (0600) whose paths are in NUQEL_TABLE_<i>; the
// environment is the program's own less anything that looks like a secret, so no key reaches the cell's code.
//
// Cancellation and limits travel in a Ctx. A run that ends early reports why: the time limit ("stopped after
// 30s"), the output cap (ErrTooLarge) or the caller's own cancellation. The package's shared failures are error
// codes, found through wrapping with Is.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"

namespace qel::nushell {

// --- Shared failures ------------------------------------------------------------------------------------------------

inline constexpr std::string_view kNotInstalled = "nu.not-installed";
inline constexpr std::string_view kTooOld = "nu.too-old";
inline constexpr std::string_view kTooLarge = "nu.too-large";
inline constexpr std::string_view kFailed = "nu.failed";

// "nu isn't installed or isn't on your PATH: see docs/nushell/notebooks.md"
::qel::Error ErrNotInstalled();
// "nu is too old to ask about pipelines"
::qel::Error ErrTooOld();
// "the output is too large to keep"
::qel::Error ErrTooLarge();

// A run that `nu` itself failed. It rides as the detail of an error with code kFailed whose text is Msg.
struct RunError {
  std::string Msg;     // one line: what went wrong
  std::string Stderr;  // what nu wrote to standard error, at most 64 KiB, terminal escapes removed

  // The first line of Stderr that, trimmed, begins with "help:" (trimmed, prefix kept); empty when none does.
  std::string Help() const;
};
// The RunError that err is or wraps, or null.
const RunError* AsRunError(const ::qel::Error& err);
// The one-line message of a failed run: the text after the first "×" line, else the first non-empty line, else
// the failure's own text.
std::string Message(std::string_view stderrText, const ::qel::Error& failure);

// --- Runs ----------------------------------------------------------------------------------------------------------

// One run of nu.
struct Job {
  std::string Command;                       // the code to run, or the code an IDE query analyses
  std::map<std::string, std::string> Tables;  // input values by variable name, each the NUON text of one value
  bool Config = false;                        // run with the user's own nu configuration
  std::vector<std::string> Vars;              // distinct names to hand back besides the result, none "__out"
  std::vector<std::string> IDE;               // the flags of an IDE query; non-empty makes the run a query
};

// Where a run's standard output goes, piece by piece as it arrives. A failed write ends nothing by itself: the
// collector that refuses also cancels the run.
using Writer = std::function<Status(std::string_view)>;

// How everything runs nu. Run copies the process's standard output to out as it arrives, returns success only
// when the run succeeded, and ends the run when ctx ends.
class Runner {
 public:
  virtual ~Runner() = default;
  virtual Status Run(const Ctx& ctx, const Job& job, std::string_view script, const Writer& out) = 0;
  // Whether there is a nu to run, found without running it. A runner that cannot tell says yes, and its runs say
  // otherwise.
  virtual bool Found() const { return true; }
};

// The system's runner. An empty Path looks nu up on PATH at each run.
class Nu final : public Runner {
 public:
  Nu() = default;
  explicit Nu(std::string path) : Path(std::move(path)) {}
  std::string Path;
  Status Run(const Ctx& ctx, const Job& job, std::string_view script, const Writer& out) override;
  // Path is an executable file, or without one PATH holds a nu.
  bool Found() const override;

 private:
  // Path, else the nu on PATH; empty when there is none.
  std::string exe() const;
};

// The keys of Tables in ascending byte order; a name's position is its table index everywhere in a run.
std::vector<std::string> sortedNames(const std::map<std::string, std::string>& tables);
// The script of a cell run: one "let" line per table, the command inside "do { … }", then "to nuon" or, with
// Vars, one line per field of the command's record (name, space, base64 of its NUON).
std::string Script(const std::vector<std::string>& names, const Job& job);
// The script of a streamed run: every item of the command's value is printed as one line of compact NUON.
std::string StreamScript(const std::vector<std::string>& names, const Job& job);
// The arguments of a run in folder; an IDE query writes the script to folder/cell.nu.
Result<std::vector<std::string>> nuArgs(std::string_view script, const std::string& folder, const Job& job);

// One run with a time limit (0 or less: none) and an output cap in bytes (0 or less: none); the standard output
// trimmed of white space at both ends. Nothing of the output comes back with an error.
Result<std::string> Exec(const Ctx& ctx, Runner& runner, std::chrono::nanoseconds timeout, std::int64_t max,
                         const Job& job);

struct VarsResult {
  std::string Output;                       // the NUON of the cell's value
  std::map<std::string, std::string> Vars;  // the NUON of each named variable
};
// Exec, then the result and job.Vars taken apart from the last len(Vars)+1 lines; fails with "the run didn't
// hand back its variables" when one of them or "__out" is missing. Cell runs pass a max of 512 MiB.
Result<VarsResult> ExecVars(const Ctx& ctx, Runner& runner, std::chrono::nanoseconds timeout, std::int64_t max,
                            const Job& job);
inline constexpr std::int64_t kCellRunMax = std::int64_t{512} << 20;

// One run whose rows reach out one NUON line each while it runs; no limit or cap of its own.
Status Stream(const Ctx& ctx, Runner& runner, const Writer& out, const Job& job);

// The names of all commands nu knows.
Result<std::vector<std::string>> Commands(const Ctx& ctx, Runner& runner, std::chrono::nanoseconds timeout);

// The collector of a run's standard output: refuses (and calls stop once) the chunk that would pass max.
class capped {
 public:
  capped(std::int64_t max, std::function<void()> stop) : max_(max), stop_(std::move(stop)) {}
  Status Write(std::string_view chunk);
  std::string& bytes() { return b_; }

 private:
  std::string b_;
  std::int64_t max_;
  std::function<void()> stop_;
  bool stopped_ = false;
};

// --- IDE queries ---------------------------------------------------------------------------------------------------

// One coloured span of the analysed text; Shape is nu's name, always beginning "shape_".
struct Shape {
  std::int64_t From = 0;
  std::int64_t To = 0;
  std::string Shape;
  bool operator==(const struct Shape&) const = default;
};

// One diagnostic of the analysed text, as nu gave it.
struct Problem {
  std::int64_t From = 0;
  std::int64_t To = 0;
  std::string Severity;
  std::string Msg;
  bool operator==(const Problem&) const = default;
};

// One IDE run: the code in cell.nu, the flags, an answer of at most 4 MiB trimmed of white space.
Result<std::string> ask(const Ctx& ctx, Runner& runner, std::string_view code, const std::vector<std::string>& flags);
inline constexpr std::int64_t kAnswerMax = std::int64_t{4} << 20;

// The installed version; refused (wrapping ErrTooOld, "…: <version>") when older than 0.100.0 or unreadable.
struct VersionAnswer {
  std::string Text;
  Status Err;
};
VersionAnswer Version(const Ctx& ctx, Runner& runner);
struct Semver {
  bool ok = false;
  std::int64_t major = 0, minor = 0, patch = 0;
};
// Three decimal parts; a pre-release tail after "-" is dropped.
Semver semver(std::string_view v);
bool AtLeast(std::string_view version, std::string_view least);

// Syntax shapes ("--ide-ast").
Result<std::vector<Shape>> AST(const Ctx& ctx, Runner& runner, std::string_view code);
Result<std::vector<Shape>> ParseAST(std::string_view answer);
// Diagnostics ("--ide-check" with most). A line past 4 MiB ends the reading: the problems so far come with the
// error.
struct CheckAnswer {
  std::vector<Problem> Problems;
  Status Err;
};
CheckAnswer Check(const Ctx& ctx, Runner& runner, std::string_view code, std::int64_t most);
CheckAnswer ParseCheck(std::string_view answer);
// Completions at a byte offset ("--ide-complete").
Result<std::vector<std::string>> Complete(const Ctx& ctx, Runner& runner, std::string_view code, std::int64_t offset);
Result<std::vector<std::string>> ParseComplete(std::string_view answer);
// Hover at a byte offset ("--ide-hover"); found false when nu has nothing there.
struct HoverAnswer {
  std::int64_t From = 0;
  std::int64_t To = 0;
  std::string Text;
  bool Found = false;
};
Result<HoverAnswer> HoverAt(const Ctx& ctx, Runner& runner, std::string_view code, std::int64_t offset);
Result<HoverAnswer> ParseHover(std::string_view answer);

}  // namespace qel::nushell
