#pragma once
// Text from workbooks, files and peers is untrusted: a cell holding ESC "]52;…" must not reach the terminal as a
// command. Everything that draws such text goes through these first (Style::Render does it for its callers).

#include <string>
#include <string_view>

namespace qel::tui {

// The text with every C0 control (below U+0020), DEL, every C1 control (U+0080–U+009F) and ESC removed, invalid
// UTF-8 replaced by U+FFFD, and each bidirectional control (U+202E …) written as printed text writes it ("\u202e").
// With keep_newlines, "\n" stays (for multi-line text); tabs are always dropped.
std::string StripControls(std::string_view text, bool keep_newlines = false);

// A link target safe inside OSC 8: every byte outside the printable ASCII range, and ";", is percent-encoded.
// Existing "%xx" escapes are kept as they are.
std::string EncodeLink(std::string_view url);

}  // namespace qel::tui
