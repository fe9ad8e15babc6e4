// The registry table and the checks of each kind.

#include <arpa/inet.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "base/quote.h"
#include "base/utf8.h"
#include "config/config.h"
#include "config/config_internal.h"
#include "locale/locale.h"

namespace qel::config {
namespace {

// Holds the table of configuration options and the rules a value must meet. The table is built and
// checked for consistency on first use, then shared read-only for the life of the process by
// Registry(), Groups(), byName and mustFind. Option::validate passes a value first through the
// rule of its kind and then through the option's own Check, if it has one. The parsers for
// booleans, integers, durations, themes, base URLs and command lines report bad input through
// their return value, while a mistake in the table itself aborts the program.
std::string adoptLocale(std::string_view v) { return locale::FromPOSIX(v); }

std::vector<Option> buildRegistry() {
  // The locale tags come from the locale table, so a locale added there becomes an allowed value
  // here without a change to this function.
  std::vector<std::string> tags;
  for (const locale::Locale& l : locale::Table()) tags.push_back(l.Tag);

  // Fills the four fields that the rows have in common; Env, Flag, Values, Check and the rest keep
  // the defaults of Option unless a block sets them.
  auto row = [](std::string name, Kind kind, std::string group, std::string def) {
    Option o;
    o.Name = std::move(name);
    o.Kind = kind;
    o.Group = std::move(group);
    o.Default = std::move(def);
    return o;
  };
  std::vector<Option> r;
  // Matches the number of blocks below. It only spares reallocations, so a new option works
  // without touching it; the order of the blocks is the order in which Registry() lists them.
  r.reserve(26);
  const std::string appearance = "Appearance", data = "Data", nushell = "Nushell notebooks", wek = "WEK functions",
                    telemetry = "Telemetry", serve = "qel serve", files = "Config files";

  {
    Option o = row("theme", KindText, appearance, "terminal");
    o.Env = {"QEL_THEME"};
    o.Flag = "--theme";
    o.Live = true;
    // KindText accepts anything, so without this a malformed light/dark pair would pass
    // validation.
    o.Check = detail::checkTheme;
    o.Desc =
        "Colors. `terminal` uses the terminal's own 16-color palette. `high-contrast` draws white on black or black "
        "on white by the terminal's background, with WCAG AAA contrast. Any other name is a terminal color scheme, "
        "built in (`qel config themes` lists them) or a file in the themes directory, drawn in its own colors with "
        "solid menu and status bars. `light:NAME,dark:NAME` picks one by the terminal's background and follows it "
        "when it changes.";
    r.push_back(std::move(o));
  }
  {
    Option o = row("chart-images", KindBool, appearance, "true");
    o.Env = {"QEL_CHART_IMAGES"};
    o.Live = true;
    o.Desc =
        "Draw charts as images on terminals with kitty graphics (kitty, Ghostty, WezTerm) or, outside tmux, sixel "
        "graphics (foot, xterm, mlterm, Windows Terminal). When false, charts are always text.";
    r.push_back(std::move(o));
  }
  {
    Option o = row("notifications", KindBool, appearance, "true");
    o.Env = {"QEL_NOTIFICATIONS"};
    o.Live = true;
    o.Desc =
        "Send a desktop notification (OSC 9) when WEK answers or an import finishes while the terminal window is in "
        "the background.";
    r.push_back(std::move(o));
  }
  {
    Option o = row("keymap", KindEnum, appearance, "default");
    o.Values = {"default", "vim"};
    o.Env = {"QEL_KEYMAP"};
    o.Live = true;
    o.Desc =
        "Keys in the grid. `default` is the usual spreadsheet keys; `vim` adds hjkl, counts, operators, visual "
        "selection and a : command line (File > Settings > Vim keys).";
    r.push_back(std::move(o));
  }
  {
    Option o = row("locale", KindEnum, data, "en-US");
    o.Values = tags;
    o.Env = {"QEL_LOCALE"};
    // These variables hold POSIX names such as de_DE.UTF-8, not the tags listed in Values, which
    // is why Adopt is set to translate them.
    o.Fallback = {"LC_ALL", "LC_NUMERIC", "LANG"};
    o.Adopt = adoptLocale;
    o.Live = true;
    o.Desc =
        "How new sheets and files without a locale of their own are typed and shown: decimal and thousands "
        "separators, date order, the currency symbol and the formula argument separator (`;` where the decimal "
        "separator is a comma). File > Settings > Locale sets a file's own locale. Files store the same thing in "
        "every locale. When unset, the POSIX locale (`LC_ALL`, `LC_NUMERIC`, then `LANG`, e.g. `de_DE.UTF-8`) picks "
        "it if it's one of these.";
    r.push_back(std::move(o));
  }
  {
    // KindInt demands at least 1, so 0 is not a way to lift this limit.
    Option o = row("max-cells", KindInt, data, "10000000");
    o.Env = {"QEL_MAX_CELLS"};
    o.Live = true;
    o.Desc =
        "The most cells an import keeps, and a paste or fill writes at once. Numbers and text take 20 to 60 bytes a "
        "cell and formulas about 750, so the default of ten million cells of data is 200 to 600 MB. Imports keep "
        "whole rows up to the budget and say how many they left out; larger pastes and fills are refused. A "
        "function that holds what it reads (SORT, TEXTJOIN) is given no more of a linked source. The grid itself is "
        "1,048,576 rows by 16,384 columns (A to XFD) whatever this is.";
    r.push_back(std::move(o));
  }
  {
    Option o = row("shell", KindEnum, nushell, "ask");
    o.Values = {"off", "ask", "on"};
    o.Env = {"QEL_SHELL"};
    o.Live = true;
    o.Desc =
        "Whether notebooks run their code cells (docs/nushell/notebooks.md). `ask` runs what you write and asks "
        "once before running the cells of a file made on another computer; `on` never asks; `off` runs none. "
        "Opening a file never runs its cells.";
    r.push_back(std::move(o));
  }
  {
    Option o = row("nu-timeout", KindDuration, nushell, "30s");
    o.Env = {"QEL_NU_TIMEOUT"};
    o.Live = true;
    o.Desc = "Stop a notebook cell that runs longer than this; 0 lets it run until Stop (i i) stops it.";
    r.push_back(std::move(o));
  }
  {
    Option o = row("nu-config", KindBool, nushell, "false");
    o.Env = {"QEL_NU_CONFIG"};
    o.Live = true;
    o.Desc =
        "Run notebook cells with your nushell config files (config.nu, env.nu) rather than `nu --no-config-file`, "
        "for your own commands and aliases.";
    r.push_back(std::move(o));
  }
  {
    Option o = row("nu-save-cell-kb", KindInt, nushell, "1024");
    o.Env = {"QEL_NU_SAVE_CELL_KB"};
    o.Live = true;
    o.Desc =
        "The largest output of one cell a saved file keeps, in kilobytes of NUON; a larger one is left out and "
        "shows `not saved; run to see` when the file is opened.";
    r.push_back(std::move(o));
  }
  {
    Option o = row("nu-save-notebook-kb", KindInt, nushell, "8192");
    o.Env = {"QEL_NU_SAVE_NOTEBOOK_KB"};
    o.Live = true;
    o.Desc =
        "How much of all its cells' outputs a saved file keeps, in kilobytes of NUON: the outputs that fit, in the "
        "notebook's order.";
    r.push_back(std::move(o));
  }
  {
    Option o = row("wek-api-key-command", KindCommand, wek, "");
    o.Desc =
        "A command that prints the Vorn API key, used when VORN_API_KEY isn't set and the credential store has no "
        "key, e.g. `op read op://Private/Vorn/credential` or `pass show vorn`. It runs the first time a sheet asks "
        "WEK something, without a shell, for up to 10 seconds, and its first line of output is the key; for pipes, "
        "write `sh -c '...'` yourself. The key itself never goes in this file.";
    r.push_back(std::move(o));
  }
  {
    Option o = row("wek-credential-store", KindBool, wek, "true");
    o.Env = {"QEL_WEK_CREDENTIAL_STORE"};
    o.Desc =
        "Look for the API key in the OS credential store (macOS Keychain, Windows Credential Manager, the Secret "
        "Service on Linux), where `qel config set-key` and Settings put it.";
    r.push_back(std::move(o));
  }
  {
    Option o = row("wek-base-url", KindURL, wek, "");
    o.Env = {"VORN_BASE_URL"};
    // The kind check alone would accept plain http to any host; this adds the https rule. Redact
    // is set because a URL can carry secrets, for instance in its query, that must not be shown.
    o.Check = CheckBaseURL;
    o.Redact = detail::redactURL;
    o.Desc = "The Vorn service to ask; the SDK's default when empty. Must be https, except on localhost.";
    r.push_back(std::move(o));
  }
  {
    Option o = row("wek-model", KindText, wek, "");
    o.Env = {"VORN_DEFAULT_MODEL"};
    o.Desc = "The WEK model to ask; the service's default when empty.";
    r.push_back(std::move(o));
  }
  {
    Option o = row("log-file", KindPath, telemetry, "");
    o.Env = {"QEL_LOG"};
    o.Flag = "--log";
    o.Desc = "Append telemetry events to this JSON log file. See docs/contributing/observability.md.";
    r.push_back(std::move(o));
  }
  {
    Option o = row("log-level", KindEnum, telemetry, "info");
    o.Values = {"debug", "info", "warn", "error"};
    o.Env = {"QEL_LOG_LEVEL"};
    o.Desc = "The least severe telemetry event recorded; debug adds every frame and command.";
    r.push_back(std::move(o));
  }
  {
    Option o = row("otlp-endpoint", KindURL, telemetry, "");
    o.Env = {"OTEL_EXPORTER_OTLP_ENDPOINT"};
    o.Flag = "--otlp";
    // Redacted like wek-base-url but without its Check, so a collector may be reached over plain
    // http on any host.
    o.Redact = detail::redactURL;
    o.Desc =
        "Send telemetry to this OTLP/HTTP collector, e.g. http://localhost:4318. The other OTEL_* variables still "
        "apply.";
    r.push_back(std::move(o));
  }
  {
    Option o = row("serve-listen", KindHostPort, serve, "127.0.0.1:2312");
    o.Desc =
        "The address qel serve listens on. Anything but the loopback address lets other machines reach it (with an "
        "authorized key). See docs/terminal/ssh.md.";
    r.push_back(std::move(o));
  }
  {
    Option o = row("serve-authorized-keys", KindPath, serve, "~/.ssh/authorized_keys");
    o.Desc = "The public keys allowed to log in to qel serve, in OpenSSH's authorized_keys format.";
    r.push_back(std::move(o));
  }
  {
    Option o = row("serve-host-key", KindPath, serve, "");
    o.Desc =
        "qel serve's private host key, generated when missing; ssh_host_ed25519_key in the config directory when "
        "empty.";
    r.push_back(std::move(o));
  }
  {
    // The duration check admits zero, which the description relies on to mean no limit.
    Option o = row("serve-idle-timeout", KindDuration, serve, "30m");
    o.Desc = "End a qel serve session that has had no input for this long; 0 never does.";
    r.push_back(std::move(o));
  }
  {
    Option o = row("serve-max-sessions", KindInt, serve, "8");
    o.Desc = "How many qel serve sessions may run at once; more are turned away.";
    r.push_back(std::move(o));
  }
  {
    Option o = row("serve-share", KindEnum, serve, "edit");
    o.Values = {"edit", "view", "off"};
    o.Desc =
        "Whether qel serve sessions opening the same file share its workbook: edit, everyone edits; view, one "
        "writes and the others follow until writing is handed over; off, each session has its own copy.";
    r.push_back(std::move(o));
  }
  {
    Option o = row("serve-shell", KindBool, serve, "false");
    o.Desc =
        "Let qel serve sessions run notebooks' code cells, as the user qel serve runs as, following the shell "
        "option. Off, served notebooks show their cells and saved outputs but run nothing.";
    r.push_back(std::move(o));
  }
  {
    Option o = row("config-file", KindPath, files, "");
    // Marks an option that may be given on several lines, with each line adding a value instead of
    // replacing the one before.
    o.Repeat = true;
    o.Desc =
        "Read another config file after this one, relative to this file's directory. A leading `?` makes it "
        "optional: no warning when it doesn't exist.";
    r.push_back(std::move(o));
  }
  return r;
}

// The index holds views of the names and pointers to the options inside rows. Rows must therefore
// not grow, shrink or be reordered once the index is filled. Moving the whole Table is fine, since
// a moved vector keeps its heap buffer and the elements stay where they are.
struct Table {
  std::vector<Option> rows;
  std::vector<std::string> groups;
  std::unordered_map<std::string_view, const Option*> index;
};

// For mistakes in the program, not in user input: it prints the message and aborts, so callers
// need no error path.
[[noreturn]] void fault(const std::string& msg) {
  std::fprintf(stderr, "%s\n", msg.c_str());
  std::abort();
}

// The static local is initialized once even when several threads make the first call together. The
// checks below run at that moment, so a bad table stops the program at its first use of the
// registry.
const Table& table() {
  static const Table t = [] {
    Table t;
    t.rows = buildRegistry();
    // The order here is the order of Groups(). The strings must equal those used in buildRegistry
    // exactly, or the check below aborts.
    t.groups = {"Appearance", "Data", "Nushell notebooks", "WEK functions", "Telemetry", "qel serve", "Config files"};
    for (const Option& o : t.rows) {
      // emplace leaves an existing entry alone and reports false, which is how a repeated name is
      // noticed.
      if (!t.index.emplace(o.Name, &o).second) fault("config: duplicate option " + o.Name);
      bool known = false;
      for (const std::string& g : t.groups) known = known || g == o.Group;
      if (!known) fault("config: option " + o.Name + " has no group");
    }
    return t;
  }();
  return t;
}

// --- Kind checks ---

// The Go-style splitting of host:port: the last colon separates; a host holding a colon needs brackets.
bool validHostPort(std::string_view hp) {
  std::size_t i = hp.rfind(':');
  if (i == std::string_view::npos) return false;
  std::size_t j = 0, k = 0;
  if (!hp.empty() && hp[0] == '[') {
    std::size_t end = hp.find(']');
    // The closing bracket must stand directly before the last colon. In "[::1]:2312" the bracket
    // is at 4 and the colon at 5, so it passes; in "[::1]" the last colon is at 2, inside the
    // brackets, so it fails.
    if (end == std::string_view::npos || end + 1 != i) return false;
    j = 1;
    k = end + 1;
  } else {
    // Without brackets "::1:2312" would be ambiguous, so a second colon is refused.
    if (hp.substr(0, i).find(':') != std::string_view::npos) return false;
  }
  // j and k skip the one legitimate pair of brackets found above; a bracket anywhere else fails.
  // The port is not examined as a number.
  if (hp.substr(j).find('[') != std::string_view::npos) return false;
  if (hp.substr(k).find(']') != std::string_view::npos) return false;
  return true;
}

// Expects a value that is not empty, since validate lets empty ones through beforehand. The
// messages leave out the option's name.
Status checkKind(const Option& o, std::string_view v) {
  switch (o.Kind) {
    case KindText:
    case KindPath:
      return Ok();
    case KindBool:
      if (detail::parseBool(v)) return Ok();
      return Fail("{} isn't true or false", Quote(v));
    case KindEnum: {
      for (const std::string& allowed : o.Values) {
        // Exact comparison, so "Vim" does not match "vim".
        if (allowed == v) return Ok();
      }
      return Fail("{} isn't one of {}", Quote(v), fmt::join(o.Values, ", "));
    }
    case KindURL: {
      std::string text(v);
      if (text.find("://") == std::string::npos) text = "http://" + text;
      auto u = detail::parseURL(text);
      if (u && !u->Host.empty()) return Ok();
      return Fail("{} isn't a URL", Quote(v));
    }
    case KindCommand: {
      // Splitting is a trial run to find unclosed quotes or an empty command early; the words are
      // dropped and nothing is run.
      auto words = SplitCommand(v);
      if (!words) return std::unexpected(words.error());
      return Ok();
    }
    case KindInt: {
      auto n = detail::parseInt(v);
      // parseInt also reads zero and negative numbers, so the lower bound has to be set here.
      if (n && *n >= 1) return Ok();
      return Fail("{} isn't a whole number of at least 1", Quote(v));
    }
    case KindDuration: {
      auto d = detail::parseDuration(v);
      // parseDuration accepts a minus sign, so "-30s" parses and is turned down by this test.
      if (d && d->count() >= 0) return Ok();
      return Fail("{} isn't a duration like 30m or 1h", Quote(v));
    }
    case KindHostPort:
      if (validHostPort(v)) return Ok();
      return Fail("{} isn't host:port", Quote(v));
  }
  return Ok();
}

}  // namespace

std::span<const Option> Registry() { return table().rows; }
std::span<const std::string> Groups() { return table().groups; }

Status Option::validate(std::string_view value) const {
  // Empty passes for any kind, before checkKind could reject it as a bad number or URL. Options
  // such as wek-base-url and log-file default to empty, and their descriptions or use give that a
  // meaning of its own.
  if (value.empty()) return Ok();
  QEL_TRY(checkKind(*this, value));
  if (Check != nullptr) return Check(value);
  return Ok();
}

namespace detail {

// Returns null for an unknown name, which makes it the lookup for names typed by a user. The
// pointer stays valid until the process exits.
const Option* byName(std::string_view name) {
  const auto& idx = table().index;
  auto it = idx.find(name);
  return it == idx.end() ? nullptr : it->second;
}

// For names written in the code: an unknown one aborts instead of returning an error.
const Option& mustFind(std::string_view name) {
  const Option* o = byName(name);
  if (o == nullptr) fault(fmt::format("config: no option {}", name));
  return *o;
}

// A fixed list of spellings, so "yes", "on" or "tRUE" give no value instead of false.
std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

std::optional<std::int64_t> parseInt(std::string_view s) {
  bool neg = false;
  // One sign at most is taken off; a second one then fails as a non-digit, and a sign alone fails
  // the empty test below.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate negatively so that the most negative value fits too.
  std::int64_t v = 0;
  constexpr std::int64_t kMin = INT64_MIN;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // Tests v * 10 - d against the minimum before computing it, because signed overflow is
    // undefined. With v at -922337203685477580, a digit of 8 gives exactly INT64_MIN and passes,
    // while 9 makes the limit -922337203685477579 and is refused.
    if (v < (kMin + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!neg) {
    // The most negative value has no positive counterpart, so it is accepted with a minus sign and
    // refused without one.
    if (v == kMin) return std::nullopt;
    v = -v;
  }
  return v;
}

std::optional<std::chrono::nanoseconds> parseDuration(std::string_view s) {
  // Decimal numbers, each followed by a unit: the form of "1h30m", "1.5s" or "300ms"; "0" alone needs no unit.
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  std::uint64_t total = 0;
  // One round reads one number with its unit and adds it to the total: "1h30m" adds 3600 s and
  // then 1800 s. Units may come in any order and may repeat.
  while (!s.empty()) {
    std::uint64_t whole = 0;
    bool overflow = false;
    std::size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // The flag stays set once raised. The loop still runs to the last digit, and the wrapped
      // value does no harm because unsigned wraparound is defined and the result is thrown away.
      if (whole > (kMax - 9) / 10) overflow = true;
      whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
    }
    if (overflow) return std::nullopt;
    bool digits = i > 0;
    std::uint64_t frac = 0;
    double scale = 1;
    if (i < s.size() && s[i] == '.') {
      ++i;
      std::size_t start = i;
      for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // Skipping leaves scale alone as well as frac, so their quotient keeps its value.
        if (frac > (kMax - 9) / 10) continue;  // further digits add nothing representable
        frac = frac * 10 + static_cast<std::uint64_t>(s[i] - '0');
        scale *= 10;
      }
      // Digits on either side of the point are enough: ".5s" and "1.s" pass, ".s" does not.
      digits = digits || i > start;
    }
    if (!digits) return std::nullopt;
    s.remove_prefix(i);
    std::size_t u = 0;
    while (u < s.size() && s[u] != '.' && (s[u] < '0' || s[u] > '9')) ++u;
    // A unit runs up to the next digit or point, so a space becomes part of it and "1h 30m" fails
    // with the unknown unit "h ". A number with no unit fails the same way.
    std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    std::uint64_t mult = 0;
    if (unit == "ns") {
      mult = 1;
    } else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") {
      mult = 1'000;
    } else if (unit == "ms") {
      mult = 1'000'000;
    } else if (unit == "s") {
      mult = 1'000'000'000;
    } else if (unit == "m") {
      mult = 60'000'000'000;
    } else if (unit == "h") {
      mult = 3'600'000'000'000;
    } else {
      return std::nullopt;
    }
    // Dividing first keeps the product from wrapping: 2562047h fits in the signed 64-bit
    // nanosecond range, 2562048h does not.
    if (whole > kMax / mult) return std::nullopt;
    std::uint64_t v = whole * mult;
    if (frac > 0) {
      // For "1.5s" whole gives 1,000,000,000, and frac 5 with scale 10 adds 5 * 100,000,000,
      // making 1,500,000,000 ns. Anything below a nanosecond is cut off. The fraction adds about
      // one unit at most, so v cannot wrap before the range test.
      v += static_cast<std::uint64_t>(static_cast<double>(frac) * (static_cast<double>(mult) / scale));
      if (v > kMax) return std::nullopt;
    }
    if (v > kMax - total) return std::nullopt;
    total += v;
  }
  // The total never exceeds INT64_MAX, so both the cast and the negation are well defined.
  auto n = static_cast<std::int64_t>(total);
  return std::chrono::nanoseconds(neg ? -n : n);
}

// Judges only the form of the choice; whether a theme of that name exists is not looked up here.
Status checkTheme(std::string_view s) {
  auto c = ParseThemeChoice(s);
  if (!c) return std::unexpected(c.error());
  return Ok();
}

}  // namespace detail

// --- Theme choice ---

std::string ThemeChoice::String() const {
  // Gives text that ParseThemeChoice reads back as the same pair. Equal sides shorten to one name,
  // so "light:nord,dark:nord" comes out as "nord".
  if (Light == Dark) return Light;
  return "light:" + Light + ",dark:" + Dark;
}

Result<ThemeChoice> ParseThemeChoice(std::string_view text) {
  std::string_view t = detail::trimSpace(text);
  if (t.empty()) return ThemeChoice{"terminal", "terminal"};
  // Without either marker the whole trimmed text is one name for both backgrounds, commas
  // included.
  if (t.find("light:") == std::string_view::npos && t.find("dark:") == std::string_view::npos) {
    return ThemeChoice{std::string(t), std::string(t)};
  }
  ThemeChoice c;
  std::size_t pos = 0;
  // Reads comma-separated pieces in either order, cutting each at its first colon. "dark: nord,
  // light:paper" gives Dark "nord" and Light "paper". A repeated key keeps the later name, and a
  // trailing comma leaves an empty piece that fails.
  while (true) {
    std::size_t comma = t.find(',', pos);
    std::string_view piece = detail::trimSpace(t.substr(pos, comma == std::string_view::npos ? t.npos : comma - pos));
    std::size_t colon = piece.find(':');
    std::string_view key = colon == std::string_view::npos ? piece : piece.substr(0, colon);
    std::string_view name =
        colon == std::string_view::npos ? std::string_view{} : detail::trimSpace(piece.substr(colon + 1));
    if (colon == std::string_view::npos || name.empty() || (key != "light" && key != "dark")) {
      return Fail("theme {}: expected light:NAME,dark:NAME", Quote(t));
    }
    (key == "light" ? c.Light : c.Dark) = std::string(name);
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  // A single side such as "light:paper" is well formed up to here but leaves the other background
  // without a theme.
  if (c.Light.empty() || c.Dark.empty()) return Fail("theme {}: give both light: and dark:", Quote(t));
  return c;
}

// --- Base URL ---

bool IsLocalhost(std::string_view host) {
  // Decides from the text alone, with no name lookup, so another name that happens to resolve to
  // this machine gives false. The host must come without a port or brackets, since inet_pton takes
  // neither.
  if (host == "localhost") return true;
  // ".localhost" is 10 characters long, so the size test demands something in front of the dot.
  if (host.size() > 10 && host.ends_with(".localhost")) return true;
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string h(host);
  unsigned char buf[16];
  if (inet_pton(AF_INET, h.c_str(), buf) == 1) return buf[0] == 127;
  if (inet_pton(AF_INET6, h.c_str(), buf) == 1) {
    static const unsigned char loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(buf, buf + 16, loop6)) return true;
    // An IPv4 loopback address written in its IPv6 form.
    return std::equal(buf, buf + 12, mapped) && buf[12] == 127;
  }
  return false;
}

Status CheckBaseURL(std::string_view text) {
  auto u = detail::parseURL(text);
  if (!u || u->Host.empty()) return Fail("{} isn't a URL", Quote(text));
  std::string scheme = u->Scheme;
  // Schemes are case-insensitive, so "HTTPS" must match as well. The cast to unsigned char is
  // needed because tolower is undefined for negative char values.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "https") return Ok();
  if (scheme == "http" && IsLocalhost(u->Hostname())) return Ok();
  return Fail("the WEK base URL must be https (http only for localhost)");
}

// --- Command splitting ---

Result<std::vector<std::string>> SplitCommand(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // begun records that a word exists even while it is empty, so "a '' b" gives three words, the
  // middle one empty.
  bool begun = false, escaped = false;
  char32_t quote = 0;
  for (std::size_t i = 0; i < text.size();) {
    utf8::Decoded d = utf8::Decode(text, i);
    std::string_view raw = text.substr(i, d.size);  // kept as written, so invalid bytes pass through unchanged
    i += d.size;
    char32_t r = d.rune;
    if (escaped) {
      // Whatever follows a backslash is taken literally, including a quote, a space or another
      // backslash. This branch must come first, or that character would act on the state again.
      word += raw;
      // A backslash is an ordinary character inside single quotes, but escapes the next one
      // elsewhere, double quotes included.
      escaped = false;
    } else if (r == U'\\' && quote != U'\'') {
      escaped = true;
      begun = true;
    } else if (quote != 0) {
      // Only the quote that opened the section closes it, so the other kind can stand inside.
      // Closing does not end the word: a'b c'd is the single word "ab cd".
      if (r == quote) {
        quote = 0;
      } else {
        word += raw;
      }
    } else if (r == U' ' || r == U'\t') {
      if (begun) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      word.clear();
      begun = false;
    } else if (r == U'\'' || r == U'"') {
      quote = r;
      begun = true;
    } else {
      word += raw;
      begun = true;
    }
  }
  // A lone backslash at the end counts as unclosed too, because it has nothing to escape.
  if (quote != 0 || escaped) return Fail("command {}: unclosed quote", Quote(text));
  if (begun) words.push_back(std::move(word));
  if (words.empty()) return Fail("empty command");
  return words;
}

}  // namespace qel::config
