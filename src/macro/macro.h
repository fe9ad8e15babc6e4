#pragma once
// The macro engine: one macro, a Starlark script, run against a host that owns the workbook.
//
// A `Run` executes its script on whatever thread calls `Exec`, with the 25 builtins of builtins.cpp as the
// script's predeclared functions. Every builtin but `offset` makes exactly one call of the `Host`, and every host
// call and every printed text is handed to `Env::Do`, which the full-screen program uses to run it on its own
// update thread; the engine itself never touches a workbook. `Cancel` stops a run from any thread; a step limit
// stops a runaway loop and a memory limit a runaway allocation. Every failure of a run or of `Check` comes back as
// a `Status` whose error carries an `Error` record (Detail<Error>) with the script position and a sentence a
// person can read; its message is that record's text.
//
// Recorded user actions (`Action`) print as script lines (`String`, `Source`); dialog answers travel between a
// recording and a run as JSON text (`JSON`, `StarlarkLiteral`, `AnswerJSON`).
//
// Threads: a Run is made, executed once and dropped by one owner; only Cancel may be called from elsewhere.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "starlark/starlark.h"

namespace qel::macro {

// --- The host ----------------------------------------------------------------------------------------------------

// A cell value handed back by Values: none for an empty cell, a number, a text (an error value as its text such
// as "#N/A"), or a boolean.
using CellValue = std::variant<std::monostate, double, std::string, bool>;
using ValueRows = std::vector<std::vector<CellValue>>;
using TextRows = std::vector<std::vector<std::string>>;

// The kind name and decimals of a cell's shown number format.
struct FormatInfo {
  std::string Kind;
  std::int64_t Decimals = 0;
};

// What the builtins reach the workbook through. A reference names a cell, a range (":" or ".."), whole columns or
// rows, or a defined name, optionally after a sheet name and "!"; an empty one means the current selection. Views
// passed in stay valid for the call only. The operations' rules are those of ScriptHost (host.h).
class Host {
 public:
  virtual ~Host() = default;
  virtual Status ActivateSheet(std::string_view name) = 0;
  virtual std::string ActiveSheet() = 0;
  virtual Result<std::string> AddSheet(std::string_view name) = 0;
  virtual Status Clear(std::string_view ref) = 0;
  virtual Status Enter(std::string_view text, bool fill, std::string_view origin) = 0;
  virtual Status Extend(std::int64_t cols, std::int64_t rows, std::string_view whole) = 0;
  virtual Status Fill(std::string_view to, std::int64_t rows, std::int64_t cols) = 0;
  virtual Result<TextRows> Formulas(std::string_view ref) = 0;
  virtual Status Jump(std::string_view to, bool extend) = 0;
  virtual Status Move(std::int64_t cols, std::int64_t rows) = 0;
  virtual Status MoveSheet(std::int64_t position) = 0;
  virtual Result<FormatInfo> NumberFormat(std::string_view ref) = 0;
  virtual Status PasteText(std::string_view text) = 0;
  virtual Status Run(std::string_view id, const std::optional<std::string>& answer) = 0;
  virtual Status Select(std::string_view ref, std::string_view active) = 0;
  // The selection's reference and the active cell's address.
  virtual std::pair<std::string, std::string> Selection() = 0;
  virtual Status SetFormula(std::string_view ref, std::string_view formula) = 0;
  virtual Status SetHeight(std::string_view rows, std::int64_t height) = 0;
  virtual Status SetInput(std::string_view ref, std::string_view input) = 0;
  virtual Status SetInputs(std::string_view ref, const TextRows& rows) = 0;
  // decimals below 0 take the kind's default.
  virtual Status SetNumberFormat(std::string_view ref, std::string_view kind, std::int64_t decimals,
                                 std::string_view pattern) = 0;
  virtual Status SetWidth(std::string_view cols, std::int64_t width) = 0;
  virtual std::vector<std::string> Sheets() = 0;
  virtual Result<ValueRows> Values(std::string_view ref) = 0;
};

// --- Runs --------------------------------------------------------------------------------------------------------

inline constexpr std::uint64_t DefaultMaxSteps = 10'000'000;
// What the strings, lists and dicts of one run may hold together.
inline constexpr std::uint64_t DefaultMaxMemory = std::uint64_t{256} << 20;

// What a run is given.
struct Env {
  macro::Host* Host = nullptr;  // not owned; outlives the run
  // Runs the function where the host may be touched and returns once it has run, or without running it when the
  // run is being abandoned. None: the function is called directly.
  std::function<void(const std::function<void()>&)> Do;
  // Receives each printed text. None: printed text is dropped.
  std::function<void(std::string_view)> Print;
  std::uint64_t MaxSteps = 0;   // 0: DefaultMaxSteps
  std::uint64_t MaxMemory = 0;  // 0: DefaultMaxMemory
};

// Counts of a finished run.
struct Stats {
  std::uint64_t Steps = 0;  // interpreter steps
  std::int64_t Calls = 0;   // host calls
};

// One failure of a check or a run. Its text is Pos, ": " and Msg, or Msg alone without a position.
struct Error {
  std::string Pos;  // "name:line:column", empty when unknown
  std::string Msg;
  bool Cancel = false;  // stopped by Cancel: "stopped with Esc"
  bool Limit = false;   // stopped by the step limit
  bool Memory = false;  // stopped by the memory limit
  std::string Text() const { return Pos.empty() ? Msg : Pos + ": " + Msg; }
};

// The Error record of a failed check or run; null for other errors.
inline const macro::Error* ErrorOf(const qel::Error& e) { return Detail<macro::Error>(e); }

class Run {
 public:
  // Copies the name (also the thread's name and the file name of every position), the script and the environment;
  // the thread's step limit is MaxSteps (10,000,000 for 0) and its memory limit MaxMemory (256 MiB for 0).
  Run(std::string name, std::string src, Env env);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Executes the script once; the script's globals are discarded. The failure, explained, or success.
  std::pair<Stats, Status> Exec();
  // From any thread at any time: the script stops at its next step with "stopped with Esc"; a host call already
  // handed to Do finishes first. After the run has ended it has no effect.
  void Cancel();

  const std::string& Name() const { return name_; }
  const Env& env() const { return env_; }

  // Used by the builtins: one host call through Do, counted. When Do returns without running fn, fn's results
  // keep their empty values and the call reports success; the cancelled script then stops at its next step.
  void host(const std::function<void(macro::Host&)>& fn);

 private:
  std::string name_;
  std::string src_;
  Env env_;
  starlark::Thread thread_;
  std::int64_t calls_ = 0;
  std::atomic<bool> cancelled_{false};
};

std::unique_ptr<Run> New(std::string name, std::string src, Env env);

// Parses and resolves the script with the builtins and the language's own functions defined, without running it.
Status Check(std::string_view name, std::string_view src);

// The 25 builtin names, sorted.
const std::vector<std::string>& BuiltinNames();

// --- Recorded actions --------------------------------------------------------------------------------------------

// A dialog answer already written as JSON text.
struct JSON {
  std::string Text;
  bool operator==(const JSON&) const = default;
};
// What an action may hold: none, an integer, a boolean, a text, or a dialog answer.
using ActionValue = std::variant<std::monostate, std::int64_t, bool, std::string, JSON>;

// One named argument.
struct Arg {
  std::string Name;
  ActionValue Value;
  bool operator==(const Arg&) const = default;
};

// One recorded call, printed as one script line; with an empty Func a comment line.
struct Action {
  std::string Func;
  std::vector<ActionValue> Args;
  std::vector<Arg> Named;
  std::string Comment;

  // "select(\"B2\")", "run(\"data.sort_range\", answer={\"order\": \"za\"})", "# a comment".
  std::string String() const;
  // A copy with one more named argument.
  Action With(std::string name, ActionValue v) const;
  bool operator==(const Action&) const = default;
};

// The header's lines as comments ("# " and the line, trailing blanks removed; "#" for an empty line), then one line
// per action.
std::string Source(std::string_view header, const std::vector<Action>& actions);

// --- Literals and answers ----------------------------------------------------------------------------------------

// The Starlark string literal of a text.
std::string StringLiteral(std::string_view s);
// One JSON value as a Starlark literal: members and elements in their order, numbers as written, strings as
// Starlark string literals. "more than one value in %q", or the JSON reader's own error.
Result<std::string> StarlarkLiteral(std::string_view json);
// A list, tuple, other indexable sequence, dict, string, number, boolean or None as compact JSON. Refusals start
// with "run: ".
Result<std::string> AnswerJSON(const starlark::Value& v);

}  // namespace qel::macro
