#pragma once
// The process-wide cache of compiled regular expressions, open to the family's tests.

#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qel::functions {

// The cache holds at most this many pattern texts; the next new one empties it first.
inline constexpr std::size_t MaxPatterns = 256;

// The compiled form of a pattern text, null when it does not compile. Each distinct text is compiled once until
// the cache is emptied (a failure is remembered too). Safe on any thread; the compiled pattern is immutable.
std::shared_ptr<const re2::RE2> compiled(std::string_view pattern);
// How many compilations the cache has run since the process started.
std::int64_t patternCompiles();
// How many pattern texts the cache holds now.
std::size_t patternsHeld();

// The pattern in the syntax RE2 reads: "(?<name>" written as "(?P<name>" (escapes, \Q…\E and character classes
// left alone).
std::string re2Syntax(std::string_view pattern);

// Every non-overlapping match of re in s replaced by the template: $n or ${n} a group by number ($0 the whole
// match), $name or ${name} a group by name, $$ one dollar sign; a group that does not exist, or did not take
// part, gives nothing, and a "$" that starts none of these stays. An empty match right after the previous match
// is skipped. None when the result would pass MaxTextLen bytes.
std::optional<std::string> replaceMatches(const re2::RE2& re, std::string_view s, std::string_view replacement);

}  // namespace qel::functions
