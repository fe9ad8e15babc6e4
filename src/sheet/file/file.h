#pragma once
// The workbook file (.qel): one JSON object in a fixed text form, each workbook setting and each sheet part on a
// line of its own and one cell per line, so that version control compares and merges it line by line and two
// saves of an unchanged workbook give the same bytes.
//
// Forms. A workbook of one sheet that reads no other sheet by name and holds no pivot, table, paged source or
// notebook is written in the single-sheet form (version 2, or 3 with defined names, frozen panes or a filter): the
// sheet's body at the top level. Any other workbook takes the multi-sheet form (version 4, 5 with a pivot, 6 with
// a table, 7 with a paged source): a "sheets" array of bodies. The reader takes versions 1 to 7 in both forms,
// keys in any order and letter case; cells and sheets met before the version wait as raw bytes until it is known.
//
// Streaming. The writer passes every byte through one 64 KiB buffer and writes plain cells straight from their
// packed slots. The reader walks the file with the qjson scanner through a 64 KiB buffer and puts each cell into
// its sheet's store as it passes; plain numbers go straight into a packed slot. Formulas join their sheet's
// dependency indexes in one pass once every cell is in, not one at a time. Only the small members of each object
// are held as raw JSON until their object ends.
//
// Parts of a workbook or sheet that no feature models yet (line formats, view state, charts, pivots, rules,
// regions, notebooks, macros) are validated as JSON, kept whole (KeptParts of features.h) and written back in
// their place.
//
// Errors. Reading fails on the first fault and drops the half-built workbook; the caller's open workbook is never
// touched. Messages name the place: "sheet Data: B7: unknown format \"bogus\"" in a file of several sheets,
// "B7: ..." in a file of one; see Read for the rest. Writing fails only with an encoder error or the
// destination's error.
//
// Single-threaded: both directions run on the caller's thread; the writer only reads the workbook.

#include <any>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "qjson/scanner.h"
#include "sheet/store/cell.h"
#include "sheet/store/store.h"
#include "sheet/store/style.h"
#include "sheet/workbook.h"
#include "value/format.h"

namespace qel::sheet {

// --- Writing ---------------------------------------------------------------------------------------------------

// The workbook's file text, appended to out (change detection compares it with the file on disk).
Status Write(const Workbook& wb, std::string& out);
// The file text into a stream, through a 64 KiB buffer flushed once at the end; the stream's failure is the error.
Status Write(const Workbook& wb, std::ostream& out);
// The whole workbook of the sheet.
Status Write(const Sheet& s, std::ostream& out);
// The file text written to path with WriteFileAtomic: a reader of path sees the old file or the new one whole.
Status Save(const Workbook& wb, const std::string& path);

// --- Reading ---------------------------------------------------------------------------------------------------

// A new workbook from file bytes, recalculated, with an empty undo history; the telemetry trace (empty: none) is
// attached before the recalculation, and the workbook's recalculations stop once stop is stopped (StopWhen).
//
// Messages, besides the scanner's ("unexpected EOF", "invalid JSON: ..."), the decoder's for members of the wrong
// JSON type and the cell record errors of decodeNoted: "unsupported file version %d", "the file has no sheets",
// "the file gives its version or its sheets twice", "sheet %q: %w" (a sheet name that is invalid or taken),
// "sheet %s: %w" (inside a sheet of a multi-sheet file), "%s: %w" (a cell under its key), "invalid cell %q",
// "invalid column %q", "invalid row %q", "invalid lines %q", "lines %s: invalid format", "name %q: %w",
// "name %q is defined twice", "name %q: no sheet %q", "name %q: invalid range %q", and a formula that does not
// parse under its cell's key.
Result<std::shared_ptr<Workbook>> readBook(qjson::Reader& in, std::any trace = {}, std::stop_token stop = {});
// readBook, giving the active sheet; the handle keeps the workbook alive.
Result<std::shared_ptr<Sheet>> ReadTraced(qjson::Reader& in, std::any trace);
Result<std::shared_ptr<Sheet>> Read(qjson::Reader& in);
Result<std::shared_ptr<Sheet>> Read(std::istream& in);
// The file at path, read through its descriptor; the open error names the path.
Result<std::shared_ptr<Sheet>> Open(const std::string& path);

// --- Cell records ----------------------------------------------------------------------------------------------

// One cell record as read: the input, the number format, the style with its borders, the note, and the "text"
// flag when the record has one.
struct fileEntry {
  std::string Input;
  value::Format Format;
  sheet::Style Style;
  std::string Note;
  std::optional<bool> Text;
  // The rows and columns an array formula was entered over; 0 for none.
  std::int64_t ArrayRows = 0, ArrayCols = 0;

  // The cell the record makes, or none (an empty input without format, style or note). The input is held as
  // text when Text says so, else when the format is of kind Text; with derive the format the input implies
  // replaces the given one unless that is of kind Text. A formula that does not parse gives its error. A formula
  // with an array range, or in the fitted form older files wrote for one, is that array formula.
  Result<std::optional<sheet::Cell>> cell(bool derive) const;
};

// A record's raw JSON: a string is the input alone (null an empty input); an object is decoded with keys in any
// letter case, unknown keys ignored, later duplicates winning. Errors: "unknown format %q", "unknown alignment
// %q", "unknown wrapping %q", "unknown vertical alignment %q", "unknown border line %q", "unknown border color
// %q", "invalid array range", and the decoder's for a member of the wrong type.
Result<fileEntry> decodeNoted(std::string_view raw);

// The record of a full cell: the bare JSON string of its input when it has no format, style, note, text flag or
// array range, else the compact object.
Status encodeCell(std::string& out, const sheet::Cell& c);
// The record of the stored cell at a, appended; false when the cell has nothing to write (pivot or region output,
// a spilled member without format, style or note, no cell).
Result<bool> appendSaved(std::string& out, const CellStore& cells, Addr a);
// A text as a JSON string (qjson::AppendString).
void appendJSONString(std::string& out, std::string_view s);
// Column letters and the 1-based row: "B7".
void appendAddr(std::string& out, Addr a);
// The format kind's file name ("auto", "text", "number", ...); kinds past the table are "auto".
std::string_view formatName(value::FormatKind k);

// --- Bulk loading ----------------------------------------------------------------------------------------------
// Importers fill a fresh sheet through these, without undo steps, protections, validations or recalculation; the
// caller recalculates once at the end.

// One cell from its input text: a zero format lets the input choose its format (5% reads as a percent), a text
// format holds the input as text. Addresses beyond the grid are ignored. A formula that does not parse gives its
// error and places nothing.
Status Load(Sheet& s, Addr a, std::string_view input, const value::Format& f, const sheet::Style& st);
// The fast path of Load for a plain decimal ("-12", "3.50"; see plainForm) under a format that is not Text and a
// style without wrapping or borders: a packed slot straight into the store, and true. False, placing nothing, for
// any other input or when a rich cell holds the address; the caller then loads the cell through Load. It skips the
// bookkeeping of a placed cell (undo, regions, spills), so it is for sheets being built, not ones being edited.
bool LoadNumber(Sheet& s, Addr a, std::string_view input, const value::Format& f, const sheet::Style& st);
// The fast path of a formula entry without format or style on a sheet being read from a file (its cells indexed
// once they are all in): the text of the shape of the shaped formula above or to the left at this cell, stored as a
// shaped slot of that shape with no parse and no record, and true. False, placing nothing, for anything else.
bool LoadShaped(Sheet& s, Addr a, std::string_view text);
// Whether an entry is plain text that entry stores as it stands: printable ASCII that reads as no value, boolean
// or formula and starts with no apostrophe.
bool PlainText(std::string_view input);
// The same as LoadNumber for a plain text (PlainText) without format or style; false, placing nothing, for
// anything else.
bool LoadText(Sheet& s, Addr a, std::string_view input);
// LoadText for an input the caller has already found PlainText (a shared string checked once for all its cells),
// under a format and style as LoadNumber takes them; false, placing nothing, where LoadNumber would refuse.
bool LoadPlainText(Sheet& s, Addr a, std::string_view input, const value::Format& f, const sheet::Style& st);
// The same for a boolean without a format: the slot the entry "TRUE" or "FALSE" packs into.
bool LoadBool(Sheet& s, Addr a, bool b, const sheet::Style& st);
// What LoadNumber or LoadText would store for an input under no format or style, worked out without a sheet, so
// on any thread: a plain decimal (its value and dec) or a plain text; none for any other input.
struct PlainEntry {
  double num = 0;
  std::uint8_t dec = 0;
  bool text = false;
};
std::optional<PlainEntry> Plain(std::string_view input);
// Plain for the plain decimals alone.
std::optional<PlainEntry> PlainNumber(std::string_view input);
// What Load would store for an input that reads as a typed value other than a plain decimal (a date, a time, a
// percent, a grouped or currency number, TRUE or FALSE in any case) under no format or style, worked out without
// a sheet: none for any other input, and for input that is not printable ASCII. With adopt the value's own
// format becomes the cell's, as Load's zero format does.
struct TypedEntry {
  double num = 0;
  value::Format format;
  std::uint8_t kind = 0;  // SlotNumber or SlotBool
  std::optional<std::uint8_t> dec;  // a number's dec when its input is rebuilt from the value
};
std::optional<TypedEntry> Typed(std::string_view input, bool adopt);
// Places what Typed gave for the input as Load would; false, placing nothing, when a rich cell holds the address
// or the look table is full.
bool LoadTyped(Sheet& s, Addr a, std::string_view input, const TypedEntry& e);
// One prepared cell of a column for LoadPlain: its row, what Plain gave, and the input (read for texts only).
// With the column's prepared texts and formats, text is 1 + the index of its text among them (a text cell's own,
// or the input a typed number keeps as Load would, its dec then unused) and format 1 + the index of the format a
// typed number brings; 0 for none.
struct PlainCell {
  std::int64_t row = 0;
  [[no_unique_address]] PlainEntry e;  // format fits in its tail, so that a column piece's cells take 40 bytes each
  std::uint16_t format = 0;
  std::uint32_t text = 0;
  std::string_view input;
};
static_assert(sizeof(PlainCell) == 40);
// The most formats a column piece's cells name.
inline constexpr std::size_t MaxPlainFormats = 0xFFFF;
// A column piece's texts, each once, with the hash the store files it under (worked out on any thread) and the
// number of its cells that hold it.
struct PlainTexts {
  std::vector<std::string_view> texts;
  std::vector<std::uint32_t> hashes, uses;
};
// Stores a column's plain cells of rows r0..r1 in one pass per block: cells ascending by row within r0..r1, where
// the column holds nothing yet. Other rows of r0..r1 end empty. Each of the texts is interned once with all its
// uses, each format looked up once. False, placing nothing, when the look table has no room for a format.
bool LoadPlain(Sheet& s, std::int64_t col, std::int64_t r0, std::int64_t r1, std::span<const PlainCell> cells,
               const PlainTexts* texts = nullptr, std::span<const value::Format> formats = {});
// LoadPlain for many columns at once, a thread a column, for a sheet being built a run of pieces at a time: open
// each column the run fills, then load each column's pieces from one thread of its own (other threads loading
// other columns meanwhile), then close. open, look and close run on one thread, with nothing else using the sheet
// until close. The columns' texts are interned a piece at a time under the loader's own lock.
class PlainColumns {
 public:
  // A column's piece: its cells ascending by row (rows counted from base, all below the column's stored rows and
  // below the next piece's), its texts, and the looks of its formats (looks[k] for format k + 1; see look).
  struct Piece {
    std::int64_t base = 0;
    std::span<const PlainCell> cells;
    const PlainTexts* texts = nullptr;
    std::span<const std::uint16_t> looks;
  };
  explicit PlainColumns(Sheet& s);
  // The look of a format without a style; none when the look table is full.
  std::optional<std::uint16_t> look(const value::Format& f);
  void open(std::int64_t col);
  void load(std::int64_t col, std::span<const Piece> pieces);
  void close();

 private:
  Sheet* s_;
  std::mutex strs_;
};
// One column width: 0 or less, or 10, is the default; above 240 is 240; columns beyond the grid are ignored.
void LoadColWidth(Sheet& s, std::int64_t col, std::int64_t width);
// Removes the cell at a.
void Unload(Sheet& s, Addr a);
// Frozen rows and columns, each clamped to 0..50.
void LoadFrozen(Sheet& s, std::int64_t rows, std::int64_t cols);
// A copy of the filter without its empty criteria (later changes to f do not reach the sheet), or none to remove
// the sheet's filter; the rows it hides are worked out again on next use.
void LoadFilter(Sheet& s, const Filter* f);

}  // namespace qel::sheet
