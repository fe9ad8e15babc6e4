#pragma once
// Palettes: terminal colour schemes, the raw material of palette themes.
//
// A palette is the 16 ANSI colours, a background, a foreground, an optional selection colour and whether the
// scheme is dark. They come from the user's themes folder (one palette per `key = value` text file, one or more per
// JSON file) and from the built-in set: Classic Blue (CGA colours on a blue screen), two high-contrast palettes and
// a table of well-known schemes compiled into the program. The built-in set is made once, on first use, and only
// read afterwards; the themes folder is read afresh on every call, so new files show up without a restart.
//
// File formats
// - JSON: one object or an array of objects, keys matched without regard to case: "name"; "black", "red",
//   "green", "yellow", "blue", "magenta" (or "purple"), "cyan", "white" and their "bright…" forms; "background"
//   and "foreground" (required); "selection" (or "selectionBackground"); "meta" with "isDark". Other keys are
//   ignored.
// - Text: one `key = value` (or `key value`) per line, "#" starts a comment line. Keys: "background",
//   "foreground", "selection-background" (or "selection_background"), "colorN" and "palette = N=#rrggbb" for
//   ANSI colour N. Background and foreground are required; ANSI colours left out take xterm's.
// Colours are "#rrggbb" or "#rgb" (the "#" optional).

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tui/style.h"

namespace qel::ui::theme {

struct Palette {
  std::string Name;                   // as shown and looked up
  std::array<tui::RGB, 16> ANSI{};    // ANSI colours 0 to 15
  tui::RGB Background;                // screen background
  tui::RGB Foreground;                // default text colour
  std::optional<tui::RGB> Selection;  // selection background; none when the scheme gives none
  bool Dark = false;
  std::string File;           // the file it was read from; empty for built-in palettes
  bool HighContrast = false;  // only the two built-in high-contrast palettes

  friend bool operator==(const Palette&, const Palette&) = default;
};

// One theme offered to the user.
struct Entry {
  std::string Name;
  bool Dark = false;
  bool User = false;  // it comes from the user's themes folder
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The themes to offer: "terminal" and "high-contrast" (both dark, not the user's), then the user's palettes
// (the first of each lower-cased name), then the built-in ones that no user palette shadows by lower-cased name;
// each of the last two groups sorted by lower-cased name, ties in their order. `folder` may be empty; an
// unreadable folder or file is skipped.
std::vector<Entry> List(std::string_view folder);

// The palette for a name. With a folder, a name that is a plain file name ("/", "\", "." and ".." are not) is
// first tried as the file of that name in the folder, then with ".json", then with ".conf" added; the first that
// exists gives its palette of that name (ignoring case) or its first palette, and a file that exists but does not
// read ends the look-up with its error. Otherwise the user's palettes, then the built-in ones, are searched by
// exact name, then by lower-cased name, then by name without case, blanks, "-" and "_"; the first palette that
// matches in the earliest pass wins. Nothing found: "no theme %q (qel config themes lists them)".
Result<Palette> Lookup(std::string_view name, std::string_view folder);

// All palettes of one theme file, each with File set to the path; an unnamed palette is named after the file (its
// base name without a final ".json", then without a final ".conf"). A file that cannot be read gives that error
// unchanged; one that does not parse gives "<path>: <error>". Never a partial result.
Result<std::vector<Palette>> ReadFile(const std::string& path);

}  // namespace qel::ui::theme
