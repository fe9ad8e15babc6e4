#pragma once
// Moving over and searching the filled cells of a sheet (a cell is filled when it holds a value; one that holds
// only a format, style or note is not): the used range and the bounds of filled cells, the target of a jump to
// the edge of a block of data (Sheet::Edge, the Ctrl+arrow motion), and find and replace over cell contents.
//
// Patterns are RE2's (linear time, no back-references); "(?<name>" is read as "(?P<name>". Find returns every
// match in row order and neither starts at a cell nor wraps: stepping from match to match is the caller's.
// Replace changes cells through ordinary cell entry (Sheet::Set), so a replaced text is classified again and each
// replacement is an edit with its undo step and recalculation; ReplaceAll makes them one step, "replace all".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "formula/ref.h"
#include "sheet/store/cell.h"

namespace re2 {
class RE2;
}

namespace qel::sheet {

struct FindOptions {
  bool MatchCase = false;   // letters must match in case
  bool WholeCell = false;   // the pattern must match the whole searched text
  bool Regex = false;       // the text is a regular expression, else literal text
  bool InFormulas = false;  // formula cells are searched in their formula text rather than their value
  std::optional<formula::Rect> Within;  // only cells inside it; none: the whole sheet
};

// A compiled search.
struct Finder {
  std::shared_ptr<const re2::RE2> re;
  FindOptions o;
  // A literal search for ASCII text keeps the text (lower-cased without MatchCase), so that cells of ASCII text
  // are matched by comparing bytes; RE2's case folding decides for every other text.
  bool literal = false;
  std::string needle;

  // The text searched in a cell: a formula's input with InFormulas, else its value's plain text (String of
  // Value, not the display); a spilled or derived value's plain text; any other cell its input without one
  // leading apostrophe.
  std::string text(const Cell& c) const;
  // The same text, as a view into the cell or into scratch.
  std::string_view textIn(const Cell& c, std::string& scratch) const;
  // Whether the cell's searched text matches; scratch is reused between calls.
  bool matches(const Cell& c, std::string& scratch) const;
  // Whether the searched text t matches.
  bool matchesText(std::string_view t) const;
};

// The search compiled: literal text escaped unless Regex, "^(?:" … ")$" around it with WholeCell, "(?i)" in front
// without MatchCase. A pattern that does not compile gives the compiler's message.
Result<Finder> newFinder(std::string_view text, const FindOptions& o);

// What a replacement did: how many cells it changed, and the refusal of a cell entry (the replacements counted
// before it stay).
struct Replaced {
  std::int64_t Count = 0;
  Status Err;
};

}  // namespace qel::sheet
