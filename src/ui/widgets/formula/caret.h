#pragma once
// Caret helpers for a formula being typed in the formula bar: what the caret stands in, found without parsing the
// unfinished formula, and the F4 cycle of a reference's "$" marks.
//
// This is the widget toolkit's formula package (namespace qel::ui::uiformula, target qel_uiformula), named apart
// from the formula language's own package qel::formula, whose address reader it uses.
//
// Texts are lists of code points (as lineedit::Line holds them); positions and the caret are indexes into that
// list, the caret standing before the code point with its index. Index 0 holds the character that opens the
// formula ("=", "+" or "-"). Everything here is a pure function of its arguments.

#include <string>
#include <string_view>
#include <vector>

namespace qel::ui::uiformula {

// What the caret stands in. Empty texts and 0 mean none.
struct CaretScan {
  std::string Word;   // the partial name before the caret, for autocompletion
  int WordAt = 0;     // where Word starts
  std::string Func;   // the innermost named function call around the caret, upper-cased, without "@"
  int Arg = 0;        // the 0-based argument of Func the caret is in
  std::string Table;  // the table of the structured reference being typed
  bool operator==(const CaretScan&) const = default;
};

// Scans text[1 .. caret-1] left to right:
//   - Inside the brackets of a structured reference, Word is everything from the start of the current item (after
//     "[", "]" or, at the first level, "," or ";") to the caret, and Table the name before the outermost "[";
//     "'" escapes the next character there.
//   - Inside a single-quoted sheet name, Word is the name so far, its opening "'" included.
//   - Otherwise Word is the word of ASCII letters, digits, "$", ".", "_" and "@" that ends at the caret, with one
//     leading "@" dropped, when it starts with a letter or "_" (not inside a word, not a number, not "$A").
//   - Func and Arg come from the innermost open parenthesis that follows a name; a blank between the name and "("
//     is allowed; plain parentheses are passed over, and separators inside them count for them only.
// A caret inside a double-quoted text, or at 0 or 1, gives an empty result. The caret is clamped to the text.
CaretScan ScanCaret(std::u32string_view text, int caret);

struct CycledRef {
  std::u32string Text;  // the new text; the given one when nothing was found
  int Caret = 0;        // after the last rewritten corner; the given caret when nothing was found
  bool Found = false;   // a reference stood at the caret
};

// F4: cycles the "$" marks of the cell reference at the caret, A1 -> $A$1 -> A$1 -> $A1 -> A1, upper-casing it. With
// a range (":" or ".."), both corners take the next marks of the left corner. Not a reference: a word inside a
// double-quoted text, after "@", before "(" (LOG10), a whole-column or whole-row range, a defined name. In
// Sheet2!B3 only B3 changes.
CycledRef CycleRef(std::u32string_view text, int caret);

// The parameters of a function's argument help ("value1, [value2, ...]" gives "value1" and "[value2, ...]"):
// split at commas outside square brackets, each trimmed; a piece before a comma counts even when empty, the last
// only when it is not empty.
std::vector<std::string> SplitArgs(std::string_view args);

}  // namespace qel::ui::uiformula
