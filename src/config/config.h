#pragma once
// The program's settings: one static registry of options, the layered configuration built from it, and the texts
// made from both.
//
// Every setting is an `Option` row of the registry (`Registry`), listed under one of the seven `Groups`. A value is
// always text; `validate` of its row decides whether it is accepted, and the empty text always is (it means "not
// set", which restores the default). `Load` builds a `Config` from the layers default, POSIX locale fallback
// (`locale` only), configuration file (later lines and included files winning), environment and flags, the later
// winning. A bad value never fails loading: it becomes a `Warning` naming its source ("$QEL_KEYMAP", "file:line",
// "--theme") and the option keeps what the layers below gave it.
//
// The same rows drive the `config` listing (`Show`), the commented default file (`DefaultFile`), the global flags
// (`ParseFlags`, `FlagUsage`) and the in-place change of one key in a file (`SetInFile`).
//
// Threads: the registry is built once on first use and only read afterwards. A `Config` holds no lock; it is built
// by one caller and changed (`Override`) only on the thread that reads it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qel::config {

// --- The registry ----------------------------------------------------------------------------------------------

// What the values of an option look like; each kind has its check (see `Option::validate`).
enum Kind : int {
  KindText = 0,      // anything
  KindBool = 1,      // 1 t T TRUE true True 0 f F FALSE false False
  KindEnum = 2,      // exactly one of Values, case matters
  KindPath = 3,      // anything; a leading "~" is expanded when the value is read
  KindURL = 4,       // a URL with a host once "http://" is put in front of a text without "://"
  KindCommand = 5,   // a text that SplitCommand splits
  KindInt = 6,       // a decimal integer of at least 1 that fits in 64 bits, optional sign
  KindDuration = 7,  // a non-negative duration such as "30s", "1h30m", "1.5h" or "0"
  KindHostPort = 8,  // host:port; an IPv6 host in brackets; either part may be empty
};

// One row of the registry.
struct Option {
  std::string Name;  // the key in the file and in messages, lower case with hyphens
  config::Kind Kind = KindText;
  std::string Group;  // one of Groups()
  std::string Default;
  std::vector<std::string> Values;    // allowed values of an enumeration, in message order
  std::vector<std::string> Env;       // environment variables, tried in order
  std::vector<std::string> Fallback;  // tried only when no other layer set the option, each through Adopt
  std::string (*Adopt)(std::string_view) = nullptr;  // a fallback value to an acceptable one, or ""
  std::string Flag;                                  // "--theme", or empty
  bool Repeat = false;                          // every file line adds a value instead of replacing the earlier one
  bool Live = false;                            // takes effect on reload in the running program
  std::string Desc;                             // help text; words in backticks are names
  Status (*Check)(std::string_view) = nullptr;  // a further check after the kind's check passed
  std::string (*Redact)(std::string_view) = nullptr;  // applied to a non-empty value before it is shown

  // Accepts the empty text at once; otherwise runs the kind's check and then Check. The error names the text.
  Status validate(std::string_view value) const;
};

// The 26 rows in registry order. `locale` allows the tags of the locale table, in its order.
std::span<const Option> Registry();
// The seven group names, in listing order.
std::span<const std::string> Groups();

// --- Shared parsers --------------------------------------------------------------------------------------------

// The theme names for a light and a dark terminal background.
struct ThemeChoice {
  std::string Light;
  std::string Dark;

  const std::string& Pick(bool dark) const { return dark ? Dark : Light; }
  // Light alone when both are the same, else "light:" Light ",dark:" Dark.
  std::string String() const;
};

// One name for both (blank text means "terminal"), or "light:NAME,dark:NAME" with both keys given.
// Fails with "theme %q: expected light:NAME,dark:NAME" or "theme %q: give both light: and dark:".
Result<ThemeChoice> ParseThemeChoice(std::string_view text);

// The judgement service's base URL rule: https, or http to a local host. Fails with "%q isn't a URL" or
// "the WEK base URL must be https (http only for localhost)".
Status CheckBaseURL(std::string_view text);
// "localhost", a name ending in ".localhost", or a loopback address literal (127.0.0.0/8, ::1). The host comes
// without port and brackets; names compare case-sensitively.
bool IsLocalhost(std::string_view host);

// Splits a command line into words as a shell would, with single and double quotes and backslash escapes, but
// without running a shell, expanding variables or globbing. Only spaces and tabs separate words.
// Fails with "command %q: unclosed quote" (also for a trailing backslash) or "empty command".
Result<std::vector<std::string>> SplitCommand(std::string_view text);

// --- The loaded configuration ----------------------------------------------------------------------------------

enum SourceKind : int { FromDefault = 0, FromFile = 1, FromEnv = 2, FromFlag = 3 };

// Where a value came from.
struct Source {
  SourceKind Kind = FromDefault;
  std::string Name;  // the file's absolute path, the variable, or the flag or menu path ("File > Settings > Theme")
  int Line = 0;      // 1-based for a file, else 0

  // "path:line", "$VAR", the flag or menu path as it is, or "default".
  std::string String() const;
};

struct Value {
  std::string Raw;  // the text from its layer, unquoted and trimmed
  Source Src;
};

// A problem met while loading; the option concerned kept the value of the layers below.
struct Warning {
  Source Src;  // all zero for problems that belong to no line
  std::string Msg;

  // "source: message", or the message alone when there is no source.
  std::string String() const;
  // As String, with a file inside the configuration folder named relative to it.
  std::string Short() const;
};

// An environment lookup: a variable's value, empty when unset.
using Getenv = std::function<std::string(std::string_view)>;
// Flag values by option name, as ParseFlags makes them.
using FlagValues = std::map<std::string, std::string, std::less<>>;

// The effective settings of one run. A default-constructed Config reads as all defaults.
// Every method that takes an option name treats a name outside the registry as a programming error: the program
// ends with "config: no option NAME".
class Config {
 public:
  std::string Path;               // the file that was asked for, whether or not it exists
  std::vector<Warning> Warnings;  // in the order found

  // Checks the value and, when it passes, makes it the option's only value, from a flag-kind source named `source`
  // (such as "File > Settings > Vim keys"). The empty value unsets the option. A rejected value leaves it unchanged.
  Status Override(std::string_view name, std::string_view value, std::string_view source);

  // The value in force: the last one set, or the registry default with the source "default".
  Value Get(std::string_view name) const;
  // Raw of Get; for a path option a leading "~" becomes the home folder.
  std::string String(std::string_view name) const;
  // Get read as a boolean, an integer or a duration; false, 0 or zero for an empty text.
  bool Bool(std::string_view name) const;
  std::int64_t Int(std::string_view name) const;
  std::chrono::nanoseconds Duration(std::string_view name) const;
  // Every value of the option in order (all include lines for config-file); none when unset.
  std::vector<Value> List(std::string_view name) const;
  // The theme option parsed.
  ThemeChoice Theme() const;

  // The listing of the configuration in force: the path, then per group "name = value" lines with their source
  // as a comment at the 41st byte (secrets redacted), then the warnings.
  std::string Show() const;

 private:
  friend Config Load(std::string_view path, const Getenv& env, const FlagValues& flags);
  friend class Loader;
  // Validates and stores one value for `opt`, or appends a warning naming `src`.
  void set(const Option& opt, std::string_view value, const Source& src);
  std::map<std::string, std::vector<Value>, std::less<>> vals;
};

// --- Loading ---------------------------------------------------------------------------------------------------

// Builds the configuration from the file at `path` (none when empty; a missing top-level file is no problem), the
// environment `env` (none when null, which also skips the POSIX locale fallback) and `flags`. Never fails.
Config Load(std::string_view path, const Getenv& env, const FlagValues& flags);

// The configuration folder: "qel" in $XDG_CONFIG_HOME when that is an absolute path, else in the user's
// configuration folder. Reads the process environment.
Result<std::string> Dir();
// Dir joined with "config".
Result<std::string> DefaultPath();
// Dir joined with "themes", or "" when Dir fails.
std::string ThemesDir();

// --- Flags, listing and file editing ---------------------------------------------------------------------------

struct ParsedFlags {
  FlagValues Values;              // by option name; a flag given twice keeps the later value
  std::vector<std::string> Rest;  // every other argument, in order
};

// Takes the registry's flags ("--theme=x" or "--theme x", the next argument whatever it is) out of the
// arguments. Fails with "FLAG needs a value" for a flag at the end without one.
Result<ParsedFlags> ParseFlags(std::span<const std::string> args);
// A duration as the configuration writes one: decimal numbers, each with a unit (ns, us, ms, s, m, h), such as
// 30m or 1h30m; "0" alone needs none. None when malformed.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view s);
// "[--theme theme] [--log log] [--otlp otlp]".
std::string FlagUsage();

// The commented default configuration file: every option as a comment, so the file leaves all at their defaults.
std::string DefaultFile();

// Sets one option in a configuration file: replaces the last "name = ..." line or appends one; every other line
// stays. A value holding a line break or another control character, or one that would not read back as itself
// (surrounding blanks, enclosing double quotes), is written as a double-quoted text with escapes, which the reader
// unquotes; so a value can never add a line and always reads back unchanged. Other values are written as they are.
// Fails with "no option NAME" for a name outside the registry, or with the file system's error. The folder is made
// 0700, the file written 0600. The read and the write happen under an flock of the file "PATH.lock" (0600), so that
// programs keeping settings at the same instant keep each other's; a folder that can't hold it writes unlocked.
Status SetInFile(const std::string& path, std::string_view name, std::string_view value);

// Creates the file with DefaultFile (folder 0700, file 0600) unless something exists at the path; looked at again
// under SetInFile's lock, so that a setting kept meanwhile stays.
Status EnsureFile(const std::string& path);

// A program and its arguments, to be started without a shell.
struct Command {
  std::string Program;
  std::vector<std::string> Args;
};

// The command that edits `path`: $VISUAL, else $EDITOR, else the platform's plain editor ("notepad" on Windows,
// "vi" elsewhere), split by SplitCommand, with the path as the last argument. Fails with SplitCommand's error.
Result<Command> Editor(const std::string& path, const Getenv& env);

// The path with the home folder written as "~" when it lies below it; otherwise unchanged.
std::string Tilde(const std::string& path);

}  // namespace qel::config
