#pragma once
// Helpers shared by the files of package config; not for use outside it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace qel::config::detail {

// The row named `name`, or null.
const Option* byName(std::string_view name);
// The row named `name`; a name outside the registry ends the program with "config: no option NAME".
const Option& mustFind(std::string_view name);

// Text readers of the kinds; nullopt when the text does not read.
std::optional<bool> parseBool(std::string_view s);
std::optional<std::int64_t> parseInt(std::string_view s);
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view s);

// The parts of a URL as written, each kept raw so that the URL can be written back unchanged.
struct URL {
  std::string Scheme;
  bool HasAuthority = false;  // "//" followed the scheme (or began the text)
  bool HasUser = false;
  std::string User;  // user information as written, password included
  std::string Host;  // host with its port, brackets kept
  std::string Path;  // or the opaque part of a URL without authority
  bool HasQuery = false;
  std::string Query;
  bool HasFragment = false;
  std::string Fragment;

  // The host name without port and brackets.
  std::string Hostname() const;
  std::string String() const;
};
// A standard URL grammar: scheme, user information, host with optional port, path, query and fragment. Fails on
// control characters, bad percent escapes, a bad port or a malformed host.
Result<URL> parseURL(std::string_view s);

// The Redact of the URL options: user information becomes "xxxxx", a query becomes "xxxxx", an unparsable text
// "(hidden)".
std::string redactURL(std::string_view s);
// The Check of theme: ParseThemeChoice's error.
Status checkTheme(std::string_view s);

// White space (Unicode) trimmed from both ends.
std::string_view trimSpace(std::string_view s);
// A double-quoted literal with backslash escapes (\n \t \" \\ \xNN \NNN \uNNNN \UNNNNNNNN ...) to its text.
std::optional<std::string> unquote(std::string_view s);

// One line of a configuration file cut into key and value, or nullopt for a blank or comment line.
struct KeyValue {
  bool Ok = false;  // there was an "=" and a non-empty key
  std::string Key;
  std::string Value;  // trimmed and unquoted
};
std::optional<KeyValue> splitLine(std::string_view line);

// The home folder, or "" when there is none.
std::string homeDir();
// A leading "~" (alone, "~/", "~\") becomes the home folder; then a relative path is joined to `base` when given.
std::string expandPath(std::string_view path, std::string_view base);

// Greedy word wrap at `width` bytes; a longer word stands alone.
std::vector<std::string> wrap(std::string_view text, std::size_t width);

}  // namespace qel::config::detail
