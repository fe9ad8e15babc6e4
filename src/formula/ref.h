#pragma once
// How cells, rectangles of cells and sheets are named in text, for the whole program.
//
// A sheet has 16,384 columns (A to XFD, indexes 0..16,383) and 1,048,576 rows (1..1,048,576 in text, indexes
// 0..1,048,575). A cell is an `Addr`, a rectangle of cells an `Rect` (both corners included, From never past To on
// either axis); whole columns and whole rows are ordinary rectangles that reach both edges of one axis. The `$`
// marks of one written corner are an `Abs`.
//
// Canonical reference text: an optional "$", the column letters in upper case (bijective base 26: A..Z, AA..ZZ,
// AAA..XFD), an optional "$", the row number without leading zeros: "A1", "$B$7", "XFD1048576".
//
// Everything here is a pure function of its arguments. Parsers are byte-exact: ASCII letters and digits only, no
// inner spaces.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qel::formula {

inline constexpr std::int64_t MaxCols = 16384;
inline constexpr std::int64_t MaxRows = 1048576;

// --- Coordinates -----------------------------------------------------------------------------------------------

// One cell, 0-based. A1 is {0, 0}. Ordered by column, then row; hashable, so usable as a map key.
struct Addr {
  std::int64_t Col = 0;
  std::int64_t Row = 0;

  // Column letters and row number ("B7"); no validity check.
  std::string String() const;
  // Inside the grid.
  bool Valid() const { return Col >= 0 && Col < MaxCols && Row >= 0 && Row < MaxRows; }

  auto operator<=>(const Addr&) const = default;
};

// A rectangle, both corners included. Operations that build one normalise it (From is top-left).
struct Rect {
  Addr From;
  Addr To;

  bool Contains(Addr a) const {
    return a.Col >= From.Col && a.Col <= To.Col && a.Row >= From.Row && a.Row <= To.Row;
  }
  // Spans every row: whole columns.
  bool AllRows() const { return From.Row == 0 && To.Row == MaxRows - 1; }
  // Spans every column: whole rows.
  bool AllCols() const { return From.Col == 0 && To.Col == MaxCols - 1; }
  // "B2" for one cell, "A:C" / "1:5" for whole lines (the whole sheet is "A:XFD"), else "A1:B2".
  std::string String() const;

  auto operator<=>(const Rect&) const = default;
};

// The "$" flags of one reference corner.
using Abs = std::uint8_t;
inline constexpr Abs AbsCol = 1;  // "$" before the column letters
inline constexpr Abs AbsRow = 2;  // "$" before the row number

// Letters of a column index (0 gives "A", 16,383 "XFD"); defined for 0 and above.
std::string ColName(std::int64_t col);
// ColName's letters written into out, which has room for ColNameMax of them; their count. For a label built on the
// stack, where a string would cost more than the rest of the label.
inline constexpr std::size_t ColNameMax = 8;
std::size_t ColNameTo(std::int64_t col, char* out);
// "$" per flag, letters, row number: RefString({0,0}, 3) is "$A$1".
std::string RefString(Addr a, Abs abs);
// A rectangle from any two corners.
Rect NewRect(Addr a, Addr b);
// Two corners with their flags: whole columns ("$A:C") when From's row is 0 and To's the last, else whole rows
// ("1:$5") when the columns span the sheet, else "A1:B2". A single cell is not collapsed ("A1:A1").
std::string RangeString(Addr from, Addr to, Abs fromAbs, Abs toAbs);

// --- Parsing ---------------------------------------------------------------------------------------------------

// 1 to 3 letters, either case, up to XFD.
std::optional<std::int64_t> ParseCol(std::string_view s);

// A cell with the "$" marks it was written with.
struct ParsedRef {
  ::qel::formula::Addr Addr;
  ::qel::formula::Abs Abs = 0;
};
// "$"? letters "$"? digits: "a1", "$A$1", "A007" (A7). Row 0, rows past the grid, four letters, doubled "$" and
// any other byte fail.
std::optional<ParsedRef> ParseRef(std::string_view s);
// ParseRef without the flags.
std::optional<Addr> ParseAddr(std::string_view s);
// "A1", "A1:B2", "A1..B2" (".." wins over ":"), "B2:A1" (normalised), "A:C", "$5:$1"; white space around the text
// is ignored, inside it is not. The "$" marks are dropped. No sheet part: split one off with SplitSheet first.
std::optional<Rect> ParseRange(std::string_view s);

// Whole columns or rows from the two ends already split at the separator, with each corner's flags (when the ends
// were given in descending order, the flags follow them).
struct ParsedLines {
  ::qel::formula::Rect Rect;
  ::qel::formula::Abs FromAbs = 0;
  ::qel::formula::Abs ToAbs = 0;
};
// "A" and "C", "$B" and "$B", "3" and "3". Mixed ends ("A", "5") and cells ("A1", "C") are not lines.
std::optional<ParsedLines> ParseLines(std::string_view left, std::string_view right);

// True for upper-case text of letters then digits ("A1", "FY2024", "ABCD12"), or R[digits][C[digits]] ("R",
// "RC", "R1C1"), or C[digits]. The caller upper-cases.
bool LooksLikeRef(std::string_view s);
// True when the upper-cased name could be read as a cell: 1 to 3 letters then digits ("Q1", "ZZZ9"), or, for a
// name beginning with R or C, LooksLikeRef.
bool LooksLikeCell(std::string_view s);

// --- Sheet names -----------------------------------------------------------------------------------------------

// The name as written before "!": bare when it starts with a letter or "_", holds only ASCII letters, digits, "_"
// and "." (never two points in a row, which would end the name in a formula), and could not be taken for a cell;
// else in single quotes with each "'" doubled. "" gives "''".
std::string QuoteSheet(std::string_view name);

struct SheetSplit {
  std::string Sheet;  // unquoted; empty when the text names no sheet
  std::string Rest;   // the text after "!", or the whole trimmed text
};
// "Sheet1!A1" gives (Sheet1, A1); "'My sheet'!A1:B2" gives (My sheet, A1:B2); "a!b!C3" splits at the last "!";
// a quoted prefix must be closed, non-empty and followed by "!", else the whole trimmed text is the rest.
SheetSplit SplitSheet(std::string_view s);

// QuoteSheet(name) + "!" + r.String(): "'My sheet'!A1:B2".
std::string Qualified(std::string_view sheet, const Rect& r);

// The key sheets are compared by everywhere: the name upper-cased by Unicode rules.
std::string SheetKey(std::string_view name);

}  // namespace qel::formula

template <>
struct std::hash<qel::formula::Addr> {
  std::size_t operator()(const qel::formula::Addr& a) const noexcept {
    return std::hash<std::int64_t>()(a.Col * 1048576 + a.Row);
  }
};
