#pragma once
// The quoted form of a text used by every message that shows user text ("%q"): double quotes around the text,
// with \" \\ \a \b \f \n \r \t \v, \xNN for a byte that is not valid UTF-8, \uNNNN or \UNNNNNNNN for a code point
// that does not print, and every printable character kept as it is.
//
// Quote is the form of messages (errors, warnings), which name inputs of any size: a text longer than
// kQuoteWhole bytes shows as its first kQuotePrefix code points and its length, "\"abc\"… (10,485,760 bytes)", so
// that a 10 MB input read back in an error stays out of the error. A literal that must read back as the text it
// stands for (a script's string, a line of a settings file) takes QuoteWhole.

#include <cstddef>
#include <string>
#include <string_view>

namespace qel {

inline constexpr std::size_t kQuoteWhole = 128;
inline constexpr std::size_t kQuotePrefix = 64;
std::string Quote(std::string_view s);
std::string QuoteWhole(std::string_view s);
// A text shown unquoted in a message (a formula in an import's note, a file name in an answer), cut as Quote cuts:
// longer than kQuoteWhole bytes, its first kQuotePrefix code points and its length, "abc… (10,485,760 bytes)".
// A text held only in part gives the bytes after s as more, which count in its length.
std::string Cut(std::string_view s, std::size_t more = 0);
// A single character (the first code point of s, or its first byte when invalid) as a character literal in single
// quotes with the same escapes: a tab shows as '\t', é as 'é', a single quote as '\''.
std::string QuoteRune(std::string_view s);
// The same for one code point.
std::string QuoteRune(char32_t r);
// Text printed for a terminal (a message, a listing, a subcommand's text output) made safe: control characters (C0
// but line feed and tab, DEL, C1), bidi controls, other code points that neither print nor show as spaces or
// joiners (unicode::ShowsAsIs), and invalid bytes are written with Quote's escapes; everything else, backslashes and
// quotes included, stays as it is.
std::string EscapeControls(std::string_view s);
// Text shown on the screen or in a page, with what a terminal would obey and XML does not allow taken out: every C0
// control (the line feed stays with keepNewlines), DEL and every C1 control removed, and each invalid byte replaced
// by U+FFFD.
std::string StripControls(std::string_view s, bool keepNewlines = false);

}  // namespace qel
