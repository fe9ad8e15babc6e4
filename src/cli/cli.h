#pragma once
// The command line: the environment record every subcommand receives, the shared flag parser, the error that
// carries an exit status, and the entry that turns the result of a run into a message and a status.
//
// main() builds the process's record with System() and calls Main; tests build their own record (captured streams,
// a fixed environment) and drive the same path. Nothing below Main prints the final message or ends the process.

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qel::config {
class Config;
}
namespace qel::keyring {
class Store;
}
namespace qel::telemetry {
struct Config;
}
namespace qel::tui {
class Model;
class Input;
class Output;
struct Options;
}  // namespace qel::tui
namespace qel::ui {
class Model;
class Guarded;
struct Ending;
struct Crash;
}
namespace qel::wek {
class Client;
}  // namespace qel::wek
namespace qel::headless {
struct File;
struct NotebookOptions;
}
namespace qel::sheet {
class Workbook;
}
namespace qel::nushell {
class Runner;
}
namespace qel::wek {
class Client;
}
namespace qel {
struct Ctx;
}
namespace qel::fileio {
struct Kind;
struct Snapshot;
struct ExportResult;
}  // namespace qel::fileio

namespace qel::cli {

// --- The environment record ------------------------------------------------------------------------------------

// The terminal itself, opened for drawing when the standard streams belong to a pipeline; close closes both ends.
struct Console {
  std::shared_ptr<tui::Input> in;
  std::shared_ptr<tui::Output> out;
  std::function<void()> close;
};

struct Env {
  std::function<std::string(std::string_view)> getenv;  // an unset variable reads as ""
  std::shared_ptr<keyring::Store> keys;                 // the OS credential store, or null when there is none
  std::istream* stdin_ = nullptr;
  std::ostream* stdout_ = nullptr;
  std::ostream* stderr_ = nullptr;
  // Reads a secret typed at the terminal: the prompt to standard error, one line without echo, then a line break.
  std::function<Result<std::string>(std::string_view prompt)> readKey;
  bool isTTY = false;      // standard input is a terminal
  bool stdoutTTY = false;  // standard output is a terminal
  bool editorIO = true;    // an editor started by a subcommand gets the process's own streams
  // Runs the full-screen program to its end (at 120 frames a second); the orderly quit gives success.
  std::function<Status(std::unique_ptr<tui::Model> model, const tui::Options& opts)> runTUI;
  // Opens the terminal itself (/dev/tty).
  std::function<Result<Console>()> openTTY;
  // Keeps what it is given alive until the process ends, which then frees nothing of it (freeing a large workbook
  // costs a noticeable part of a short subcommand); empty where the process goes on, as in tests.
  std::function<void(std::shared_ptr<const void>)> keepUntilExit;
  // Runs notebook cells; null runs nu from the PATH.
  std::shared_ptr<nushell::Runner> nu;
};

// The record of this process: its environment, standard streams and terminal.
Env System();

// --- Exit statuses ---------------------------------------------------------------------------------------------

inline constexpr int kExitOK = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

// An error that chooses the exit status. Without a message it prints nothing (how diff reports differences); its
// text is then "exit status N". Wrapping keeps the status reachable.
Error ExitError(int code, std::optional<std::string> message = std::nullopt);
// The status of the innermost exit error in err's chain, if any.
std::optional<int> ExitStatusOf(const Error& err);
// True when err's chain holds an exit error without a message.
bool Silent(const Error& err);

// --- Flags -----------------------------------------------------------------------------------------------------

struct CliArgs {
  std::map<std::string, std::string, std::less<>> flags;            // last value; "" for a boolean flag
  std::map<std::string, std::vector<std::string>, std::less<>> all;  // every value of each value flag
  std::vector<std::string> pos;                                      // positional words in order

  bool Has(std::string_view flag) const { return flags.find(flag) != flags.end(); }
  // The flag's last value; "" when absent.
  std::string Flag(std::string_view flag) const {
    auto it = flags.find(flag);
    return it == flags.end() ? std::string() : it->second;
  }
};

// Double-dash flags only; a value after "=" or in the next word (whatever it is); "--" ends flags. Errors:
// "--%s takes no value", "unknown flag --%s", "--%s needs a value".
Result<CliArgs> parseArgs(std::span<const std::string> args, std::span<const std::string_view> valueFlags,
                          std::span<const std::string_view> boolFlags);

// --- Running ---------------------------------------------------------------------------------------------------

// The version text: the release version, then " (" and the first 12 characters of the source revision and ")"
// when the build recorded one.
std::string buildVersion();

// The top-level usage message (several lines, no line break at the end).
std::string usageText();
// The usage of qel nu: the notebook view and the module (two lines, no line break at the end).
std::string nuUsageText();

// Attaches every subsystem's implementations to the model's seams; idempotent, called before any workbook is used.
void AttachSubsystems();
// Lets the grid draw what the rules make of cells (data bars, icons, checkboxes, dropdowns, invalid marks).
void AttachRuleLooks();

// Runs the command line (args without the program name).
Status Run(std::span<const std::string> args, const Env& env);

// Runs and ends: prints "qel: " and the error's text to `err` (unless the error is silent) and gives the status.
int Main(std::span<const std::string> args, const Env& env, std::ostream& err);

// --- Start-up services ------------------------------------------------------------------------------------------

// The telemetry settings: the environment's, then the configuration's log file, OTLP endpoint and level, then the
// build's revision (or release) as the service version.
telemetry::Config telemetryConfig(const config::Config& cfg);
// Turns telemetry on as configured; the closer runs last on every way out. A log file that cannot be opened is the
// error.
Result<std::function<Status()>> startTelemetry(const telemetry::Config& tc);

// The configuration as the program loads it: the file in the default config folder, the environment, then the
// given flag values. Failing to find the folder is the error; a bad value is a warning of the result.
Result<config::Config> loadConfig(const std::map<std::string, std::string, std::less<>>& flags, const Env& env);
// The judgement service's client, for the key found in VORN_API_KEY, the credential store (when
// wek-credential-store is on) or wek-api-key-command, with the wek-base-url and wek-model options. No key is
// "--wek needs an API key: ..."; a store or command that failed with no key found is "WEK API key: %w".
Result<std::shared_ptr<wek::Client>> wekClient(const Ctx& ctx, const config::Config& cfg, const Env& env);

// --- The full-screen program ------------------------------------------------------------------------------------

enum Send : int { SendAsk = 0, SendSelection = 1, SendSheet = 2 };

// The pipe flags.
struct pipeMode {
  bool stdin_ = false;   // read the table from standard input ("-", or --pipe without a file)
  bool pipe = false;     // --pipe: on quitting, write what the user sends to standard output
  std::int64_t to = 0;   // the --to format (a fileio::Kind); 0 when not given
  int send = SendAsk;    // what quitting sends
  std::string sendText;  // the --send value as typed

  // One --to or --send value: "--send %s: qel sends ...", "--to %s: qel writes ...".
  Status set(std::string_view flag, std::string_view value);
  // The rules between the flags, the file and the terminal; --pipe without a file reads standard input.
  Status check(std::span<const std::string> pos, bool isTTY);
};

struct pipeArgs {
  pipeMode mode;
  std::vector<std::string> pos;  // every other word, unknown flags included, in order
};
// Takes "-", "--pipe", "--to" and "--send" out of the arguments.
Result<pipeArgs> parsePipe(std::span<const std::string> args);
// The console to draw on when standard input or output is not the terminal (a pipe flag, or a redirection); no
// console otherwise. A console that can't be opened is "no terminal to draw on: %w".
Result<Console> tuiOptions(const pipeMode& p, const Env& env);
// /dev/tty opened twice, for reading keys and for drawing.
Result<Console> openConsole();
// Writes what a pipe-mode session sent (sent null: nothing) in its format; nothing outside pipe mode.
Status sendPiped(const pipeMode& p, const fileio::Snapshot* sent, fileio::Kind kind, std::ostream& out);
// Writes the snapshot onto the stream in a format that streams (CSV, TSV, JSON, NUON) and flushes it.
Result<fileio::ExportResult> encodeTo(std::ostream& out, fileio::Kind kind, const fileio::Snapshot& snap);

// The one start-up note of the configuration's warnings (none without warnings).
std::vector<std::string> configNotes(const config::Config& cfg);
// The model on the file named by the one positional word: a missing .qel file is a new workbook of that name, a
// file of an importable format is imported into an untitled workbook once the screen is up, no word gives a new untitled workbook.
Result<std::unique_ptr<ui::Model>> openModel(std::span<const std::string> pos);
// The full-screen program: start-up, run, shut-down.
// notebook: `qel nu`, which opens on the workbook's notebook.
Status runScreen(std::span<const std::string> args, const Env& env, bool notebook = false);

// The folders "recovery" and "crashes" in the configuration folder; "" when that can't be found.
std::string recoveryDir();
std::string crashDir();
// After the crash guard caught a fault: keeps the unsaved work, writes the report and gives the message that tells
// where both are (one line per sentence, each after "qel: ").
Status crashed(ui::Guarded& g, const ui::Crash& c);
// After a signal ended the session (the guard kept the unsaved work then): the message that tells where it is, with
// the signal as its detail (tui::Signalled), so that Main ends the process as that signal would.
Status signalled(ui::Guarded& g, const ui::Ending& e);
// "linux/amd64, g++ 12.2.0": the system and toolchain the program was built for.
std::string buildSystem();

// The credential store when the option wek-credential-store is on, else none.
keyring::Store* storeOf(const config::Config& cfg, const Env& env);
// The judgement client's settings for a key.
struct wekSettings {
  std::string key, baseURL, model;
};
wekSettings wekConfig(const config::Config& cfg, std::string key);
// The judgement client of a session (none without a key and key command) and the start-up notes of its key.
std::pair<std::shared_ptr<wek::Client>, std::vector<std::string>> startWEK(const config::Config& cfg,
                                                                           keyring::Store* keys, const Env& env);
// Whether the session offers kept work at start: not for a table on standard input or a file to import.
bool offersKept(std::span<const std::string> pos, bool readsStdin);

// --- Workbook subcommands ----------------------------------------------------------------------------------------

// A usage error (status 2): the failure's text, a line break and the usage line; the usage line alone when the
// text is empty.
Error usageError(std::string_view usage, std::string_view text);
// --format as a result form: "text" (also when empty), "json" or "nuon", case ignored; otherwise "--format %s:
// text, json or nuon" with the lower-cased value.
Result<std::string> resultFormat(const CliArgs& a);
// Flushes standard output; a stream that failed is "write failed: " and the system's reason.
Status flushed(const Env& env);
// "-" among the words that name workbooks: standard input is read once and can't be written back, so it is no
// workbook; a usage error (status 2) in one sentence naming the command.
Status notStdin(std::string_view command, std::span<const std::string> books);

// Saves a workbook a subcommand changed, failing as the full-screen program would when the config folder can't be
// found; the notebook outputs it keeps are bounded by nu-save-cell-kb and nu-save-notebook-kb.
Status save(const headless::File& f, const Env& env);
// Whether the notebook cells of the workbook at path may run: "notebook cells don't run (shell = off in your
// config)"; unless shell is on, a workbook without this computer's mark over its code is refused ("%s was saved on
// another computer: …; --trust runs them"), or with trust stamped with the mark and let run.
Status mayRun(const std::string& path, sheet::Workbook& wb, const config::Config& cfg, bool trust);
// The workbook carries this computer's mark over its code: made here, or trusted here by its person's answer.
bool madeHere(const sheet::Workbook& wb);
// The runner of env, nu-timeout and nu-config.
headless::NotebookOptions notebookOptions(const config::Config& cfg, const Env& env);

// The subcommands, each given the words after its own.
Status runVersion(std::span<const std::string> args, const Env& env);
Status runConfig(std::span<const std::string> args, const Env& env);
Status runGet(std::span<const std::string> args, const Env& env);
Status runSet(std::span<const std::string> args, const Env& env);
Status runRecalc(std::span<const std::string> args, const Env& env);
Status runExport(std::span<const std::string> args, const Env& env);
Status runDescribe(std::span<const std::string> args, const Env& env);
Status runDiff(std::span<const std::string> args, const Env& env);
Status runMergeDriver(std::span<const std::string> args, const Env& env);
// qel mcp, qel agent, and qel nu --module / --install-module (given the words after nu).
Status runMCP(std::span<const std::string> args, const Env& env);
Status runServe(std::span<const std::string> args, const Env& env);
// The port and the host of host:port (brackets of an IPv6 host removed); "" when there is no colon.
std::string portOf(std::string_view addr);
std::string hostOf(std::string_view addr);
Status runAgent(std::span<const std::string> args, const Env& env);
Status runNuModule(std::span<const std::string> args, const Env& env);

// Whether text output is coloured for a --color value (auto when empty): never with NO_COLOR set, else on a
// terminal, else when git's pager reads it. Another value fails with "--color %s: auto, always or never".
Result<bool> useColor(std::string_view value, const Env& env);

}  // namespace qel::cli
