#pragma once
// The workbook model: a Workbook is an ordered list of sheets with an index by name, the workbook-wide indexes
// that let recalculation find the cells reading a defined name, a table or another sheet, the settings, and the
// undo history. A Sheet holds its cells (CellStore), its column widths and its own dependency indexes.
//
// Every change runs inside one undo step (change): a mutator opens it with a label, a sheet and a focus, and
// nested calls join the outermost step. Refusals are errors with fixed sentences returned before a step opens;
// nothing changes then. Closing the outermost step settles tables, recalculates (the whole workbook when the
// change was structural: the sheet list, a name or a visibility changed) and files the step.
//
// Cells enter a sheet through exactly one door, `place`, which records the pre-image, keeps the neighbouring
// features informed and keeps every dependency index exact: for every rich cell at a, a is in the dependents set
// of each of its refs, registered in rangeUsers for each of its ranges, in the volatile set when volatile, and,
// while the sheet is live (attached to its workbook), in the workbook's nameUsers, crossUsers and crossKeys.
//
// Ownership and lifetime. NewBook gives the owner of the workbook; New gives its only sheet as a handle that keeps
// the workbook alive. The workbook owns its sheets; sheets are handed out as plain pointers that stay valid while
// the workbook lives and the sheet is in the list or kept by an undo step. The sheet list is never changed in
// place, so a list handed out stays as it was.
//
// Single-threaded: the model starts no threads and takes no locks; hosts serialise access.

#include <any>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "formula/formula.h"
#include "formula/ref.h"
#include "functions/eval.h"
#include "qjson/qjson.h"
#include "sheet/crossusers.h"
#include "sheet/engine.h"
#include "sheet/features.h"
#include "sheet/history.h"
#include "sheet/sort.h"
#include "sheet/spill.h"
#include "sheet/store/cell.h"
#include "sheet/store/dependents.h"
#include "sheet/store/rangeindex.h"
#include "sheet/store/store.h"
#include "sheet/trace.h"

namespace qel::functions {
class RemoteSource;
}

namespace qel::sheet {

using functions::RemoteSource;

class Workbook;
struct Clip;
struct FindOptions;
struct Finder;
struct Replaced;
class CalcMap;
class SheetReader;
struct ReaderLookup;
struct NamedUsers;
class CycleGraph;
class Evaluator;
class Steps;
using CycleMap = std::unordered_map<Loc, bool>;

// The sheet-name rules alone, in order: "Enter a sheet name" (blank); "A sheet name can be at most 31
// characters" (32 or more characters); "A sheet name can't contain : \ / ? * [ or ]"; "A sheet name can't start
// or end with '"; "A sheet name can't contain control characters" (below U+0020 or U+007F). Spaces around a name
// are allowed and kept.
Status ValidSheetName(std::string_view name);

// A new workbook of one sheet, "Sheet1", with an empty history.
std::shared_ptr<Workbook> NewBook();
// The only sheet of a new workbook; the handle keeps the workbook alive.
std::shared_ptr<Sheet> New();

// Whether one of the cell's cross-sheet references has this upper-cased sheet name.
bool readsSheet(const Cell& c, std::string_view key);

// A note's text as it may be kept and shown: CR LF becomes LF; every other control character (U+0000 to U+001F
// but LF, U+007F, U+0080 to U+009F) goes, so a crafted file cannot put escape sequences on a terminal; invalid
// UTF-8 becomes U+FFFD; trailing white space goes; and the text is cut to 4,096 bytes at a character boundary.
std::string CleanNote(std::string_view text);

// What became of one chart of a replaced sheet (Workbook::ReplaceSheet).
struct ChartFate {
  std::string Name;  // its title, or "Chart 3" for the third chart of the sheet when it has none
  Rect Was;          // its data range before
  Rect Now;          // its data range on the new sheet; Was when not re-pointed
  bool Removed = false;
};

// What inserting a workbook did (Workbook::InsertBook).
struct Inserted {
  std::vector<sheet::Sheet*> Sheets;                      // in their order, now in this workbook
  std::unordered_map<std::string, std::string> Renamed;  // old name to new name, for the sheets renamed
  std::int64_t NamesLeft = 0;                             // defined names left out because theirs were taken
};

// A sheet name that no workbook of the list has, in any letter case: the name cut to 31 characters, else that
// base cut so that it and " 2", " 3", ... fit in 31 characters, the first free one.
std::string freeIn(std::string_view name, std::span<const Workbook* const> books);

// Error explanations already worked out (Sheet::ExplainError), by the home sheet their labels are written for.
struct ErrorMemo {
  std::unordered_map<const Sheet*, std::unordered_map<Loc, std::string>> Done;
};

// --- Sheet -----------------------------------------------------------------------------------------------------

class Sheet : public std::enable_shared_from_this<Sheet> {
 public:
  Sheet(Workbook* wb, std::string name);
  Sheet(const Sheet&) = delete;
  Sheet& operator=(const Sheet&) = delete;
  ~Sheet();

  // --- Header (here) ---
  const std::string& Name() const { return name_; }
  Workbook* Book() const { return wb_; }
  bool Live() const { return live_; }
  bool Hidden() const { return tabHidden_; }

  // --- Queries (sheet.cpp; none allocates but Cell of a packed cell and the lists) ---

  // The cell, or none; a packed cell comes as a transient copy.
  std::optional<sheet::Cell> Cell(Addr a) const;
  // The live rich record or a copy built into scratch; null without a cell.
  const sheet::Cell* cellAt(Addr a, sheet::Cell& scratch) const { return cells_.get(a, scratch); }
  bool Filled(Addr a) const { return cells_.filledAt(a); }
  value::Value Value(Addr a) const { return cells_.value(a); }
  // The same value without a copy, for readers of long texts that look at a part of them.
  ValueView valueView(Addr a) const;
  // Filled cells.
  std::int64_t Len() const { return cells_.filledLen(); }
  // The filled addresses, by row, then by column.
  std::vector<Addr> Addrs() const;
  // The stored addresses inside r (formatted blank cells included), column by column, each from the top.
  std::vector<Addr> cellsIn(Rect r) const;
  // 10 when none is set.
  std::int64_t ColWidth(std::int64_t col) const;
  const std::unordered_map<std::int64_t, std::int64_t>& Widths() const { return widths_; }
  // The sheet names and the table names the cell's formula uses, each once (by upper-cased form) as first
  // written, in formula order; empty for no cell or no such references.
  std::vector<std::string> NamedSheets(Addr a) const;
  std::vector<std::string> NamedTables(Addr a) const;

  // --- Entry and change (sheet.cpp) ---

  // Typed text into a cell, as the step "edit " + the address. Refused, before any step: pivot results ("Pivot
  // table results can't be edited: change the pivot with Data > Edit pivot table"), a spill member ("That cell
  // holds part of an array result: edit the formula it spills from"), and the cells the cell guards say another
  // writes (cellguard.h): a linked source's ("A linked source is read-only: its rows are the file's"), a linked
  // file's region ("That cell shows part of a linked file: unlink it (Data > Linked file > Unlink) to edit it"),
  // a notebook output ("That cell shows a notebook cell's output: change the cell, or freeze the region to edit
  // its values"). A formula that does not parse gives its error and changes nothing. The unchanged text of an
  // array formula entered over a range, entered again, keeps it over that range.
  Status Set(Addr a, std::string_view text);
  // Set for a formula entered as an array formula over rows × cols from the cell (Cell::arrayRows); rows 0 is
  // Set. An entry that is no "=" formula is placed as Set places it.
  Status SetArray(Addr a, std::string_view text, std::int64_t rows, std::int64_t cols);
  // Removes the content of every filled cell of r, keeping formats, styles and notes ("clear " + r).
  void EraseRange(Rect r);
  // One step "column width": 0 or less, or 10, is the default; wider than 240 is 240.
  void SetColWidth(std::int64_t col, std::int64_t width);
  // Set without refusals and without a step of its own: reads the entry over the cell's current format, style
  // (a Text line format decides for a cell without its own look) and note, and places it; rows and cols as
  // SetArray.
  Status put(Addr a, std::string_view text, std::int64_t rows = 0, std::int64_t cols = 0);
  // The one way a cell enters the store (none: the cell goes); records into the open step.
  void place(Addr a, std::optional<sheet::Cell> c);
  // Removes the cell and its index entries.
  void unlink(Addr a);
  // Removes the index entries of the cell at a; whether a cell was there.
  bool unindex(Addr a);
  // Stores a column width without a step (file reading, shifts, undo).
  void setWidth(std::int64_t col, std::int64_t width);

  // --- Undo (on the sheet's workbook: change.cpp, history/historyrestore.cpp) ---

  // Records the pre-image of the cell at a into the open step, and notes a for recalculation.
  void record(Addr a);
  Status Batch(FnRef<Status()> run, const Change& c);
  void Seal();
  std::int64_t StateID() const;
  bool CanUndo() const;
  void ClearHistory();
  // An estimate, before an edit of r, of the bytes its cell pre-images will take.
  std::int64_t UndoCost(Rect r) const;
  std::optional<Change> Undo();
  std::optional<Change> Redo();

  // --- Notes (notes.cpp): free text on a cell, kept cleaned (CleanNote) ---

  // The cell's note; empty when none.
  std::string Note(Addr a) const;
  // Cleans the text and makes it the cell's note, as one step "note on " + the cell, or "delete note on " + the
  // cell when the cleaned text is empty; the same note again does nothing. Refused before any step as Set refuses
  // pivot results and spill members.
  Status SetNote(Addr a, std::string_view text);
  // Sets a cleaned note inside the caller's step; a cell left with nothing at all goes.
  void putNote(Addr a, std::string note);
  // A note read from a file: cleaned, and set when it is not empty and the address lies in the grid.
  void LoadNote(Addr a, std::string_view text);
  // The stored cells of r that have a note, by row, then by column.
  std::vector<Addr> NotesIn(Rect r) const;
  // Deletes the notes of r as one step "delete notes in " + r; how many (0, and no step, when none).
  std::int64_t ClearNotes(Rect r);

  // A test on a reference's sheet name (empty: the formula's own sheet) for a formula standing on `on`: whether
  // the name resolves to this sheet.
  formula::SheetTest onThis(Sheet* on);

  // --- State read by the other parts of the model (here and sheet.cpp) ---

  const CellStore& cells() const { return cells_; }
  CellStore& cells() { return cells_; }
  std::uint64_t version() const { return version_; }
  const DependentsIndex& dependents() const { return dependents_; }
  const RangeIndex& rangeUsers() const { return rangeUsers_; }
  const std::unordered_set<Addr>& volatileCells() const { return volatile_; }
  const std::optional<std::unordered_map<std::int64_t, std::int64_t>>& heights() const { return heights_; }
  // Every dependency index of the sheet (and, while live, its share of the workbook's) against a fresh derivation
  // from the rich cells; the first difference as text, empty when they agree.
  std::string checkIndexes() const;

  // --- Recalculation (recalc.h) ---

  // RecalcAll of the workbook.
  void RecalcAll();
  // The direct readers of any cell of from..to, each once, in no particular order: formulas naming one of its
  // cells, reading a range over it, using a defined name, table or region whose area meets it, or reading it from
  // another sheet. Line formats use it for a whole row, column or sheet. With rowsTravel, for a move of the rows
  // as wholes, a formula of the rectangle naming a cell of its own row in it is not a reader of that cell.
  std::vector<Loc> readersIn(Addr from, Addr to, bool rowsTravel = false) const;
  // The calculation states while a recalculation runs; null outside one.
  const CalcMap* calc() const { return calc_.get(); }
  // The pass reader while an evaluation pass runs; null outside one.
  SheetReader* calcGet() const { return calcGet_; }

  // --- Judgement waits (waits.h) ---

  // SetRemote of the workbook.
  void SetRemote(std::shared_ptr<RemoteSource> src);
  // Recalculates every volatile cell of the workbook.
  void RecalcVolatile();
  // The judgement questions the cell's formula makes, in formula order, built over stored values; nothing is
  // recalculated and nothing registered as waiting.
  std::vector<functions::RemoteCall> RemoteCalls(Addr a) const;

  // --- Defined names (names.h): the workbook's, with this sheet ---

  Status DefineName(std::string_view name, Addr from, Addr to);
  Status EditName(std::string_view oldName, std::string_view newName, Addr from, Addr to);
  Status DeleteName(std::string_view name);
  std::vector<sheet::Name> Names() const;
  const sheet::Name* LookupName(std::string_view name) const;
  std::int64_t NameUsers(std::string_view name) const;
  // Moves every name on this sheet that is not lost through the mapping (none: the range is gone, and the name
  // becomes lost); a changed name is stored again with putName.
  void remapNames(FnRef<std::optional<Rect>(const Rect&)> mapping);

  // --- Locale and decimal mode (wblocale.h) ---

  // The workbook's locale in effect, its decimal setting, and SetDecimal forwarded to the workbook.
  const locale::Locale& Locale() const;
  bool Decimal() const;
  void SetDecimal(bool on);
  // The cell's value under its display format in the locale; empty when the cell is not filled.
  std::string LocalText(Addr a) const;
  // The label unchanged when it is empty or the locale is canonical, else LocalText of the cell.
  std::string localLabel(Addr a, std::string_view label) const;

  // --- Copy, paste and fill (clip.h) and fill series (series.cpp) ---

  Clip Copy(Addr from, Addr to) const;
  // Pastes into the selection; the rectangle written. Step "paste into " (or "paste values into ") + target.
  Result<Rect> Paste(const Clip& clip, Addr from, Addr to, bool valuesOnly);
  // Fill from the first row (column) of the selection, or from the row above (column before) a one-line
  // selection; a selection starting with two or more filled lines and empty lines after them continues as a
  // series instead. Steps "fill down " / "fill right " + target; the paste's rectangle.
  Result<Rect> FillDown(Addr from, Addr to);
  Result<Rect> FillRight(Addr from, Addr to);
  // Enters the text at the anchor (keeping its look and note) and fills the rectangle with the resulting cell,
  // relative references following each cell's offset; the target cells keep their notes. Step "fill " + range.
  Status FillEntry(Addr from, Addr to, Addr anchor, std::string_view entry);
  // Extends the source into a target that contains it and shares its columns (down or up) or rows (right or
  // left), lane by lane: numbers on their least-squares line, dates by days or whole months, month and weekday
  // names, texts ending in a number; other lanes repeat with formulas moved. Step "fill " + target; the target,
  // or the source (nothing done) when the two share neither their columns nor their rows or are equal.
  Result<Rect> FillSeries(Addr srcFrom, Addr srcTo, Addr from, Addr to);
  // Inside the fill's open step: the source row's formulas written down the empty target as shaped slots, a
  // column at a time, where the cell-by-cell paste would leave exactly those cells; false, changing nothing,
  // where it might not (then the paste fills).
  bool fillShaped(Rect source, Rect target);

  // --- Navigation, find and replace (find.h) ---

  // A1 to the last column and last row holding a filled cell; none for a sheet without one.
  std::optional<Rect> UsedRange() const;
  // The bounding box of the filled cells of from..to; none when there is none.
  std::optional<Rect> FilledBounds(Addr from, Addr to) const;
  // The target of a jump from c by one of (1, 0), (-1, 0), (0, 1), (0, -1): the end of the run of filled cells
  // when c and its neighbour are filled, else the next filled cell beyond c, else the sheet's edge; rows the
  // autofilter hides are passed over; c itself when the first step leaves the sheet.
  Addr Edge(Addr c, std::int64_t dc, std::int64_t dr) const;
  // The nearest filled column of the row from start towards limit (leftwards when dir < 0), both included and
  // clamped to the grid.
  std::optional<std::int64_t> NextFilledCol(std::int64_t row, std::int64_t start, std::int64_t dir,
                                            std::int64_t limit) const;
  // The filled cells whose searched text matches, by row, then by column; empty for an empty text.
  Result<std::vector<Addr>> Find(std::string_view text, const FindOptions& o) const;
  // Replaces every match in one cell as if the result were typed (Set); spilled, derived and, without
  // InFormulas, formula cells are left alone.
  Replaced Replace(Addr a, std::string_view text, std::string_view replacement, const FindOptions& o);
  // Replace over every match as one step "replace all"; the first refused entry stops it.
  Replaced ReplaceAll(std::string_view text, std::string_view replacement, const FindOptions& o);
  Replaced replace(Addr a, const Finder& f, std::string_view replacement);
  // Find a piece at a time: visits the filled cells of r in Find's order from start (which may lie outside r),
  // telling whether each matches, until visit gives false; false when stopped.
  bool findIn(const Finder& f, Rect r, Addr start, FnRef<bool(Addr, bool)> visit) const;

  // --- Line formats and the effective look (lines.cpp) ---
  // A visitor gets an address, (-1, row) for a row line, (col, -1) for a column line, (-1, -1) for the sheet, and
  // changes the look in place; the caller stores the result.
  using Visitor = FnRef<void(Addr, LineFmt&)>;

  const LineFormats& lines() const { return lines_; }
  // The sheet line format.
  LineFmt SheetFormat() const;
  // The look the cell shows: its own when it stands alone (own set, cleared in the result), else its own format
  // and style where not zero, the inherited ones otherwise.
  LineFmt effective(Addr a) const;
  value::Format CellFormat(Addr a) const { return effective(a).Format; }
  sheet::Style CellStyle(Addr a) const { return effective(a).Style; }
  // The lines whose format (style) is not zero, by index.
  std::unordered_map<std::int64_t, value::Format> ColFormats() const;
  std::unordered_map<std::int64_t, value::Format> RowFormats() const;
  std::unordered_map<std::int64_t, sheet::Style> ColStyles() const;
  std::unordered_map<std::int64_t, sheet::Style> RowStyles() const;
  // setLine for a file being loaded; a row outside the grid or a column below -1 or past the grid is ignored.
  void LoadLineFormat(bool row, std::int64_t n, const value::Format& f, const sheet::Style& st);
  // The one writer of line formats: records the oldest value in the open step, raises the version and dirties
  // the line's cells and their readers. An unchanged value does nothing.
  void setLine(bool row, std::int64_t n, const LineFmt& v);
  // The stored cells of the line (of the sheet for -1), and those followed by the cells reading the line.
  std::vector<Loc> lineCells(bool row, std::int64_t n);
  std::vector<Loc> lineChanged(bool row, std::int64_t n);
  // Applies the visitor to a range of whole rows, whole columns or the sheet: its stored cells and the crossings
  // with other lines, then the lines themselves. False, doing nothing, for any other range.
  bool formatLines(Addr from, Addr to, Visitor v);
  void eachLine(Addr from, Addr to, Visitor v);
  // Gives the cell the look it must show, storing only what differs from its lines.
  void placeFormat(Addr a, const value::Format& f, const sheet::Style& st);
  // Moves row (or column) line formats through an insert or delete.
  void shiftLines(bool row, const formula::Span& span);

  // --- Cell formats and display text (cellfmt.cpp, display.h) ---

  // The format the cell is shown with: its own, else its lines', else its automatic one.
  value::Format DisplayFormat(Addr a) const;
  // Steps "format " + range + " as " + FormatTitle(kind), "style " + range, "clear formatting " + range, and
  // "more decimals in " / "fewer decimals in " + range.
  void SetFormat(Addr from, Addr to, const value::Format& f);
  void SetStyle(Addr from, Addr to, FnRef<void(sheet::Style&)> change);
  void ClearFormatting(Addr from, Addr to);
  void AdjustDecimals(Addr from, Addr to, std::int64_t delta);
  // The visitor over a range: formatLines for whole lines, else eachCell.
  void eachFormat(Addr from, Addr to, bool all, Visitor v);
  // The visitor over the cells of a range: all of them (row by row) with all set and at most 65,536 cells, else
  // the stored ones.
  void eachCell(Addr from, Addr to, bool all, Visitor v);
  // The cell's value under its display format in `width` columns, in the sheet's locale: the text into `out`, the
  // alignment (display.h) as the result.
  int Display(Addr a, int width, std::string& out) const;

  // --- Border strokes (borders.cpp) ---

  // One step; kind None clears edges with line and colour 0. SetBorders is colour 0.
  void SetBorders(Addr from, Addr to, BorderKind k, sheet::Line l);
  void SetBorderStroke(Addr from, Addr to, BorderKind k, sheet::Line l, sheet::Color c);
  // The stroke on the line between the cell and its upper (left) neighbour: the heavier of the two facing edges,
  // the cell's own on a tie.
  Stroke StrokeAbove(Addr a) const;
  Stroke StrokeLeft(Addr a) const;
  sheet::Line EdgeAbove(Addr a) const { return StrokeAbove(a).Line; }
  sheet::Line EdgeLeft(Addr a) const { return StrokeLeft(a).Line; }

  // --- Row shapes and row heights (rowshape.cpp) ---

  std::uint64_t Version() const { return version_; }
  // Some row may differ from one line: a shaping cell, a height, a merge, or a shaping line format.
  bool Shaped() const;
  // Some line format wraps or has borders; cached per version.
  bool linesShape() const;
  // The columns of the row whose cell or line format wraps or has borders.
  void shapersIn(std::int64_t row, FnRef<void(std::int64_t)> visit) const;
  // Appends the columns of the row holding filled, wrapping cells outside merged areas, in shapersIn's order.
  void WrappedIn(std::int64_t row, std::vector<std::int64_t>& out) const;
  // The blank cells inside from..to that carry borders of their own, in no fixed order.
  std::vector<Addr> BorderedIn(Addr from, Addr to) const;
  // A horizontal rule lies between the row and the one above it.
  bool RuleAbove(std::int64_t row) const;
  std::optional<std::int64_t> RowHeight(std::int64_t row) const;
  // One step ("row height", or "fit rows to data" for lines 0 or less) over the rows; more than 65,536 rows are
  // cut at the last used row.
  void SetRowHeight(std::int64_t first, std::int64_t last, std::int64_t lines);
  // The total width of the columns.
  std::int64_t ColsWidth(std::int64_t first, std::int64_t last) const;
  std::optional<std::unordered_map<std::int64_t, std::int64_t>> Heights() const { return heights_; }
  // The heights of first..last keyed from 0 at first; none when none of them has one.
  std::optional<std::unordered_map<std::int64_t, std::int64_t>> heightsIn(std::int64_t first, std::int64_t last) const;
  // setHeight for a row inside the grid; other rows are ignored.
  void LoadRowHeight(std::int64_t row, std::int64_t lines);
  // Sets (1 to 50; more is 50) or clears (0 or less) one row's height, recording the old one.
  void setHeight(std::int64_t row, std::int64_t lines);
  void recordHeight(std::int64_t row, std::int64_t old);
  // Moves the heights through an insert or delete of rows.
  void shiftHeights(const formula::Span& span);
  // Appends the file's "heights" line (nothing without heights) at the indentation.
  void writeHeights(std::string& out, std::string_view indent) const;
  // --- Insert, delete, move and sort (structure.cpp, move.cpp, sort.cpp) ---
  // Everything addressed by row or column follows the lines or the block: cells, every formula reading the sheet
  // (a reference whose target is deleted, pushed off the sheet or overwritten becomes "#REF!"), defined names,
  // widths, heights, line formats, the view state and the neighbouring features. Each is one undo step.

  // Inserts n ≥ 1 empty lines before at (0-based), as "insert 1 row", "insert 3 columns". Refused when a stored
  // cell (one with only a format or a note too) would be pushed past the last line: "There's data at the edge of
  // the sheet that would be pushed off". An at outside the axis or an n below 1 does nothing.
  Status InsertRows(std::int64_t at, std::int64_t n);
  Status InsertCols(std::int64_t at, std::int64_t n);
  // Deletes n lines from at on, as "delete 1 row", "delete 16 columns".
  // Both are refused, changing nothing, on a linked source's tab ("A linked source is read-only: its rows are the
  // file's") and when a pivot's results lie on the lines that move (guardPivot's sentence).
  Status DeleteRows(std::int64_t at, std::int64_t n);
  Status DeleteCols(std::int64_t at, std::int64_t n);
  // The pivot and edge checks, then restructure.
  Status insert(bool rows, std::int64_t at, std::int64_t n);
  // Refuses a change that moves the lines from at on, on a linked source's tab or when a pivot's results lie
  // among them.
  Status guardLines(bool rows, std::int64_t at) const;
  // The whole insert or delete of the span on the axis as one structural step.
  void restructure(bool rows, const formula::Span& span);
  // Re-addresses the cells of this sheet through the point map (a refused address drops its cell) and rewrites
  // every reference to this sheet in the workbook through both maps, writing only the cells whose address or
  // content changes. Every accepted address must map inside the grid; the label and focus name the step unless
  // one is open.
  void remap(std::string label, Rect focus, const formula::PointMap& point, const formula::RectMap& range);
  // remap for an insert or delete of lines, moving the plain cells with their store blocks and only the others
  // (formulas, rich and shaping cells, deleted cells) one by one; false, changing nothing, when the sheet holds
  // spills, regions or a pivot table, which remap alone keeps up to date.
  bool shiftCells(std::string label, Rect focus, bool rows, const formula::Span& span, const formula::PointMap& point,
                  const formula::RectMap& range);
  // Moves the column widths through a column insert or delete, recording each changed width.
  void shiftWidths(const formula::Span& span);

  // Cut and paste of the block from..to so that its top left lands on at, here or on the target sheet, as "move
  // A1:B2 to C3:D4" or "move A1:B2 to 'My data'!C3:D4"; references to the moved cells follow them. Gives the
  // destination block. Refused when it would pass the last column or row: "The paste doesn't fit: it would go
  // past the edge of the sheet".
  Result<Rect> Move(Addr from, Addr to, Addr at);
  Result<Rect> MoveTo(sheet::Sheet* target, Addr from, Addr to, Addr at);

  // Sorts the rows of from..to (cut to the used part of the sheet) stably by the keys, rows without key values
  // last, as "sort " + the cut range; each row segment moves whole, its formulas' relative references shifted as
  // by a paste. Nothing happens without keys, with fewer than two rows, or when a merged area overlaps the range.
  void SortRange(Addr from, Addr to, const std::vector<SortKey>& keys);
  // UndoCost for a sort of from..to: a sort kept as the order of its rows costs the order and the records that
  // leave their rows, not a pre-image of every cell.
  std::int64_t SortUndoCost(Rect r) const;

  // What moveRows did: the full records it took out of the rows that moved, as they were, at their addresses
  // before the move; and the cells to recalculate: the readers of the rectangle and every cell it wrote.
  struct MovedRows {
    std::vector<std::pair<Addr, sheet::Cell>> taken;
    std::vector<Loc> touched;
    // The first `listed` cells of touched as the mover found them, one bit each (empty when it listed them
    // otherwise): column c of the rectangle's rows takes the words from (c - From.Col) * words, words the rows'
    // count rounded up to 64ths, row r bit r - From.Row of them. Keeping values for an undo reads these rather than
    // walking a list of a million cells twice.
    std::vector<std::uint64_t> bits;
    std::size_t listed = 0;
  };
  // Puts the rows of r in another order: the content of row r.From.Row + k, in every column of r, goes to row
  // r.From.Row + to[k] (to is a permutation of the rows). Plain cells travel as slots, a column at a time; a full
  // record leaves its row and lands on its new one as `exact` holds it there, else rewritten for the move as a
  // paste would. A sheet with arrays, pivot output, regions or cells that shape the rows moves every cell through
  // the cell path. Pre-images go into the open step as for any edit (the caller may keep the move itself instead).
  // The sort and the restore of its step both move their rows through here. (history/rowmoves.cpp)
  MovedRows moveRows(Rect r, std::span<const std::uint32_t> to,
                     const std::vector<std::pair<Addr, sheet::Cell>>& exact);

  // --- View state: freeze (view.cpp), merged areas (merge.cpp), autofilter (filter.cpp), protections
  // (protect.cpp) ---

  const ViewState& view() const { return view_; }
  std::pair<std::int64_t, std::int64_t> Frozen() const { return {view_.frozenRows, view_.frozenCols}; }
  // One step; each count is clamped to 0..50, and the current counts make no step.
  void SetFrozen(std::int64_t rows, std::int64_t cols);
  // Moves the whole view state through an insert or delete of lines, inside the caller's step.
  void shiftView(bool rows, const formula::Span& span);
  // Appends the file's view lines ("freeze", "filter", "protected", "merges", "tables"; each only when set), each
  // as indent, the quoted key, ": ", compact JSON and ",\n".
  Status writeView(std::string& out, std::string_view indent) const;
  // Installs the decoded view members of a sheet being read (each may be null); the first bad one is the error.
  Status readView(const qjson::Value* freeze, const qjson::Value* filter, const qjson::Value* protections,
                  const qjson::Value* merges, const qjson::Value* tables);
  // Records the view state in the open step, once per step; nothing without one.
  void recordView();

  // Merged areas: a copy of the list; those overlapping from..to in list order; the range grown over every area
  // it touches; the first area straddling the boundary before line n (none for n 0).
  std::vector<Rect> Merges() const;
  std::vector<Rect> MergesIn(Addr from, Addr to) const;
  Rect Grow(Addr from, Addr to) const;
  std::optional<Rect> MergeAcross(bool rows, std::int64_t n) const;
  // The first cell, row by row, whose data a merge in that mode (0 one area, 1 per row, 2 per column) would
  // clear; ask before merging when there is one.
  std::optional<Addr> MergeLoses(Addr from, Addr to, int mode) const;
  // Step "merge " + range: hidden cells keep only their formats and notes. Refusals: "Select more than one cell to
  // merge", "That would make more than 10000 merged cells".
  Status Merge(Addr from, Addr to, int mode);
  // Step "unmerge " + range removing every area that overlaps it; how many (0, and no step, when none).
  std::int64_t Unmerge(Addr from, Addr to);
  // Adds an area read from a file, without a step; single cells, areas off the grid and overlaps are ignored.
  void LoadMerge(Addr from, Addr to);
  // The same for a file's whole list at once, in time linear in its length: the areas added in order, each one that
  // overlaps an area before it (or one the sheet has) left out; the areas that overlapped, for the reader's note.
  std::vector<Rect> LoadMerges(const std::vector<Rect>& areas);
  // The areas wholly inside from..to, relative to from (for a copy).
  std::vector<Rect> mergesWithin(Addr from, Addr to) const;
  // The areas that do not overlap from..to, and the range grown over those that do.
  std::pair<std::vector<Rect>, Rect> mergesOutside(Addr from, Addr to) const;
  // Replaces the list (recording the view state) and re-spills around from..to.
  void setMerges(std::vector<Rect> list, Addr from, Addr to);
  // Marks the spills overlapping from..to for settling by the recalculation that ends the step.
  void respill(Addr from, Addr to);
  // Moves the areas wholly inside the source range of src to the target range of this sheet.
  void moveMerges(Sheet& src, Addr srcFrom, Addr srcTo, Addr to, Addr toEnd);

  // Autofilter: a normalised copy (none without a filter); its range; whether the column has criteria.
  std::optional<sheet::Filter> Filter() const;
  std::optional<Rect> FilterRange() const;
  bool ColumnFiltered(std::int64_t col) const;
  // Steps "create a filter on " + range, "remove the filter", "filter column " + letters; an equal filter makes
  // no step, and FilterColumn and RemoveFilter without a filter do nothing.
  void CreateFilter(Rect r);
  void RemoveFilter();
  void FilterColumn(std::int64_t col, std::vector<std::string> hidden, CondOp op, std::string arg);
  // The common installer (none removes the filter): one step with the label unless the filter stays equal. The
  // filter is taken whole: a column's hidden texts may be a million.
  void setFilter(std::string label, std::optional<sheet::Filter> f);
  // Installs a normalised copy without a step (loaders).
  void LoadFilter(const sheet::Filter& f);
  bool RowHidden(std::int64_t row) const;
  std::int64_t HiddenRows() const;
  // The next row in the direction (step +1 or -1) the filter does not hide; none past the grid's edge.
  std::optional<std::int64_t> NextShownRow(std::int64_t row, std::int64_t step) const;
  // The cell's text as shown, in the canonical locale; "" for a cell without input.
  std::string ShownText(Addr a) const;
  // The picker list of a column: the values the other columns let through, blank last.
  std::vector<FilterValue> FilterValues(std::int64_t col) const;
  // The range cut to its last filled row (the header row when nothing inside is filled).
  Rect filterData(Rect r) const;
  // Whether the row passes the criteria of every column of the filter but skip (-1 for none).
  bool rowPasses(std::int64_t row, const sheet::Filter& f, std::int64_t skip) const;
  // The value list of column col of range r under the filter's other columns and the hidden texts.
  std::vector<FilterValue> valuesList(Rect r, std::int64_t col, const sheet::Filter* f, std::int64_t skip,
                                      const std::vector<std::string>& hidden, bool skipBlank) const;

  // Protections: a copy of the list; the first entry that is sheet-wide or overlaps r.
  std::vector<Protection> Protections() const;
  std::optional<Protection> Protecting(Rect r) const;
  // Steps "protect sheet " + name (replacing an earlier sheet-wide entry) or "protect " + range.
  void Protect(Rect r, bool sheetWide, std::string desc);
  // Step "remove protection of " + label; an index outside the list does nothing.
  void Unprotect(std::int64_t i);
  // Step "remove protection" dropping every sheet-wide entry and every entry overlapping r; how many.
  std::int64_t UnprotectRange(Rect r);
  void setProtected(std::string label, Rect focus, std::vector<Protection> list);

  // --- Neighbouring features, as the model sees them (seams.cpp, spillcells.cpp, lines.cpp, merge.cpp) ---

  // Insert and delete of lines, and moves of a block: the subsystems attached through shifthook.h follow
  // (regions before the cells move; charts, pivot sources, tables and rules after).
  void shiftingLines(bool rows, const formula::Span& span);
  void shiftedLines(bool rows, const formula::Span& span, const formula::PointMap& point,
                    const formula::RectMap& range);
  void movedBlock(sheet::Sheet& dst, Rect from, Rect to, const formula::PointMap& point,
                  const formula::RectMap& range);

  // The pivot's output holds the address.
  bool InPivot(Addr a) const;
  // Refuses a write of the cells of r where r meets the pivot's output, with the sentence every edit gives there:
  // only the pivot writes its results. Set and notes ask it of one cell; pastes and fills of their whole target.
  Status guardPivot(Rect r) const;
  // Refuses the changes of a linked source's tab besides typed entries (notes, pastes, fills, moves, lines): "A
  // linked source is read-only: its rows are the file's".
  Status guardSourceTab() const;
  // Another anchor's spill covers the address.
  bool spillCovered(Addr a) const;
  // One of the sheet's regions reads a paged source.
  bool IsSource() const;
  // The first region whose covered area holds the address, or null.
  const sheet::Region* RegionAt(Addr a) const;
  // The look the lines give a cell: row, then column, then sheet, separately for the format and the style.
  LineFmt inherited(Addr a) const;
  // The current line format of row (row true) or column n; n -1 with row false is the whole sheet.
  LineFmt lineAt(bool row, std::int64_t n) const;
  // The value and automatic format a region holds at the address as its written output, if it owns it.
  std::optional<CellStore::DerivedOf> ownerOf(Addr a) const;
  void regionTouched(Addr a, const sheet::Cell* c);
  void trackShape(Addr a, const sheet::Cell* c);
  // The merged area holding the address, and whether the sheet has one.
  std::optional<Rect> MergeAt(Addr a) const;
  bool hasMerges() const;
  void spillTouched(Addr a, const sheet::Cell* c);
  void writeSpilled(Addr a, const CellStore::DerivedOf& held);
  // Before a restore writes cells back: empties the regions that differ from the saved state or that own cells
  // the image brings back typed entries into; the cells emptied.
  std::vector<Loc> emptyMoved(const RegionState& saved);
  std::vector<Loc> emptyUnder(const Image& img);
  // Installs a saved region state, to be settled by the next recalculation.
  void putRegionsBack(const RegionState& saved);
  // What a duplicate copies of line formats, view, charts, rules and pivot.
  void copyFeaturesTo(Sheet& dst) const;

  // --- Dynamic-array spills (spill.h; spillcells.cpp, calc/spill.cpp, calc/spillcycle.cpp) ---

  // The anchor of the placed spill whose area covers the cell; none for an anchor itself, for cells of blocked
  // areas and outside every area.
  std::optional<Addr> SpillAnchor(Addr a) const;
  // The area of the placed spill anchored at the cell; none when there is none or it is blocked.
  std::optional<Rect> SpillArea(Addr a) const;
  // Any spill record, placed or blocked, or any region.
  bool HasSpills() const;
  // The top-left cell of the overlap of from..to with a placed spill of more than one cell whose anchor lies
  // outside the rectangle; none when no such spill exists.
  std::optional<Addr> InSpill(Addr from, Addr to) const;
  // The records by anchor, placed and blocked alike.
  const std::unordered_map<Addr, Spill>& spills() const { return spills_; }
  // Applies one pending result of the anchor (settlement).
  SpillApplied applySpill(Addr at, const functions::ArrayRef& arr, const value::Value& v, const value::Value& top);
  // Where the array anchored at `at` goes, who gives way, and why it cannot.
  SpillPlan spillArea(Addr at, const functions::Array& arr) const;
  // The first cell of from..to held by a placed array whose anchor comes earlier than `at`; without one, the
  // later anchors whose placed areas overlap are added to giveWay.
  std::optional<Addr> arraysInTheWay(Addr at, Addr from, Addr to, std::vector<Addr>& giveWay) const;
  // Writes one spilled value (an empty value empties a spilled cell, keeping its format, style and note); whether
  // the cell changed.
  bool writeSpilled(Addr a, const value::Value& v, const value::Format& autoFmt);
  // Empties the spilled cells of the old area outside the new one and wakes the arrays they blocked.
  std::vector<Loc> clearSpilled(Addr oldFrom, Addr oldTo, Addr newFrom, Addr newTo);
  std::vector<Loc> wakeBlocked(Addr oldFrom, Addr oldTo, Addr newFrom, Addr newTo);
  // Removes the anchor's record, clearing a placed one's cells; forgetSpill also wakes the circular records
  // after a blocked one. Both give the cells touched.
  std::vector<Loc> dropSpill(Addr at);
  std::vector<Loc> forgetSpill(Addr at);
  // Replaces the anchor's record (none: removes it), keeping the index and the circular count.
  void setSpill(Addr at, std::optional<Spill> rec);
  // Whether the array would spill into its own inputs, damped per settlement; spillsIntoItself is the walk.
  SpillVerdict spillCycle(Addr at, Addr from, Addr to, const Spill* rec);
  SpillVerdict spillsIntoItself(Addr at, Addr from, Addr to);

  // --- Charts of a replaced sheet (insertbook.cpp) ---

  // The pivot definition and the state of its output; the pivot package (src/sheet/pivot) keeps them.
  const PivotState& pivot() const { return pivot_; }
  PivotState& pivot() { return pivot_; }
  // Writes (or with none clears) one derived cell without a step and without recalculating: for output that
  // recalculation itself produces.
  void setDerived(Addr a, std::optional<sheet::Cell> c);

  const std::vector<Chart>& charts() const { return charts_; }
  std::vector<Chart>& charts() { return charts_; }
  // The data block around a cell: the smallest rectangle holding every filled cell of the 3 by 3 block around it
  // with no filled cell in the ring just outside; the cell alone when that 3 by 3 block holds none.
  Rect Region(Addr cell) const;
  // Called on a sheet that replaces `replaced`: appends the replaced sheet's charts that can follow this sheet's
  // data, each with its range re-pointed, and tells what became of every one.
  std::vector<ChartFate> keepCharts(const Sheet& replaced);
  // A chart range of the replaced sheet as it reads this sheet: unchanged for whole lines and for ranges that are
  // not exactly the data block around their top-left cell; else this sheet's block at that cell, when it starts
  // there, is not an empty cell alone and has the same number of series lines. None when it cannot follow.
  std::optional<Rect> repoint(const Sheet& replaced, Rect data, bool byRow) const;

  // --- Precedent and dependent tracing (trace.h, trace.cpp) ---

  // What the cell reads, in the order found: its formula's references, defined names, tables and regions read
  // by name, then the anchor of the spill it lies in, then the source of the region it lies in. A place reached
  // twice the same way is listed once; references to sheets that do not exist and lost names give nothing.
  std::vector<Link> PrecedentLinks(Addr a) const;
  // The cells whose formulas read the cell (every cell of its spill, for an anchor, after a first link over the
  // spill's area), sorted: this sheet's first, then the other sheets in workbook order, each by row, then column.
  // A limit above 0 caps the readers; more tells that it cut the list short (which readers stay is not fixed).
  std::pair<std::vector<Link>, bool> DependentLinks(Addr a, std::int64_t limit) const;
  // The places of DependentLinks without a limit that lie on a grid.
  std::vector<Target> Dependents(Addr a) const;
  // The cell's formula reads something in r of sheet s: a reference, a name or table over it, or another sheet's
  // reference to it.
  bool Reads(Addr a, const sheet::Sheet* s, Rect r) const;
  const RegionState& regions() const { return regions_; }

  // --- Step-by-step evaluation (steps.h) ---

  // A walk through the cell's formula, evaluated once over the values cells hold now; null when the cell holds
  // no formula.
  std::unique_ptr<Steps> EvaluateSteps(Addr a) const;

  // --- Error explanation (explain.cpp) ---

  // One sentence on why the cell shows an error; empty when there is nothing to explain. Reads current values
  // only: nothing is recalculated or changed.
  std::string ExplainError(Addr a) const;
  // The same, keeping in memo the explanation of every cell on the way back, so that explaining all the cells of
  // a chain walks it once. A memo serves one state of the workbook's values.
  std::string ExplainError(Addr a, ErrorMemo& memo) const;
  std::string explain(Addr a, ErrorMemo* memo) const;

  // The sheet's file members that no feature models yet (file.h).
  const KeptParts& kept() const { return kept_; }

  // --- Parts of subsystems above the model (seams.cpp; the parts themselves are undopart.h) ---

  // The subsystem's part under its key; null when the sheet has none.
  PartRef PartOf(std::string_view key) const;
  const sheet::Parts& parts() const { return parts_; }
  // Installs the part (null removes it) inside the open step, which keeps the one it replaces the first time;
  // raises the version. The same part again does nothing.
  void SetPart(std::string_view key, PartRef p);

 private:
  friend class Workbook;
  friend struct fileAccess;
  friend class Evaluator;
  friend class SheetReader;
  friend class CycleGraph;
  // With ownRefs false, the cells of this sheet it reads are left to the caller, which registers them as a run.
  void indexCell(Addr a, const sheet::Cell& c, bool ownRefs = true);
  // indexCell of the cell stored at a: its record, or a shaped slot's references; nothing for any other cell.
  void indexAt(Addr a);
  // The ranges and other sheets' references of a shaped formula at a: its shape's.
  void indexShaped(Addr a, const StoreShape& sh);
  // Registers every rich cell in the sheet's dependency indexes in one pass, ending a deferral.
  void indexAll();
  void markPivot(Addr a);
  // Marks stale the pivot tables that summarize cells of r on this sheet: for changes that move cells without
  // marking them for recalculation, which is how the other changes reach the pivots.
  void markPivotsOver(Rect r);

  Workbook* wb_;
  std::string name_;
  bool live_ = false;
  // Set by the file reader on a fresh, detached sheet: place stores cells without indexing them, and indexAll
  // indexes them all once loading ends.
  bool deferIndex_ = false;
  bool tabHidden_ = false;
  CellStore cells_;
  std::unordered_map<std::int64_t, std::int64_t> widths_;
  std::optional<std::unordered_map<std::int64_t, std::int64_t>> heights_;
  DependentsIndex dependents_;
  RangeIndex rangeUsers_;
  std::unordered_set<Addr> volatile_;
  std::uint64_t version_ = 0;
  std::vector<Chart> charts_;
  PivotState pivot_;
  ViewState view_;
  mutable MergeIndex mergeIdx_;
  mutable HiddenCache hidden_;
  RulesState rules_;
  RegionState regions_;
  sheet::Parts parts_;
  LineFormats lines_;
  mutable ShaperIndex shapers_;
  KeptParts kept_;
  std::unique_ptr<CalcMap> calc_;
  Held<SheetReader> recalcs_;  // the pass reader, kept from pass to pass
  SheetReader* calcGet_ = nullptr;
  std::unordered_map<Addr, Spill> spills_;
  RangeIndex spillAt_;  // every record's area under its anchor
};

// --- Workbook --------------------------------------------------------------------------------------------------

class Workbook {
 public:
  // Defined with the recalculation engine (calc/recalc.cpp), which every workbook is given (engine.h).
  Workbook();
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;
  ~Workbook();

  // --- Sheet list (workbook.cpp) ---

  // A copy of the list.
  std::vector<sheet::Sheet*> Sheets() const;
  std::int64_t Len() const { return std::int64_t(sheets_.size()); }
  // Callers pass 0 .. Len - 1.
  sheet::Sheet* Sheet(std::int64_t i) const { return sheets_[std::size_t(i)].get(); }
  // -1 when absent.
  std::int64_t Index(const sheet::Sheet* s) const;
  // By name without regard to case; null when none.
  sheet::Sheet* Lookup(std::string_view name) const;
  // The formula's own sheet for an empty name, else Lookup.
  sheet::Sheet* resolve(sheet::Sheet* own, std::string_view name) const;
  // The active sheet's index, clamped to the list.
  std::int64_t Active() const;
  // A sheet not in the list is ignored.
  void SetActive(const sheet::Sheet* s);
  std::vector<sheet::Sheet*> Visible() const;
  std::vector<sheet::Sheet*> HiddenSheets() const;
  std::int64_t visibleCount() const;
  // ValidSheetName, then "There's already a sheet named %s" when another sheet has the name in any letter case.
  Status checkName(const sheet::Sheet* naming, std::string_view name) const;
  // "Sheet%d" from Len + 1 on, the first that no sheet has.
  std::string nextSheetName() const;
  // The name cut to 31 characters; while taken, the base cut so that it and " 2", " 3", ... fit in 31.
  std::string freeName(std::string_view name) const;

  // --- Sheet-list operations (workbook.cpp; each one step; refusals before the step) ---

  // An empty name takes nextSheetName. Step "insert sheet " + name.
  Result<sheet::Sheet*> AddSheet(std::string_view name, std::int64_t pos);
  // A copy named freeName("Copy of " + name) right after the source. "That sheet was deleted".
  Result<sheet::Sheet*> DuplicateSheet(sheet::Sheet* src);
  // "That sheet was already deleted"; "A spreadsheet needs at least one sheet"; "A spreadsheet needs at least
  // one visible sheet".
  Status DeleteSheet(sheet::Sheet* s);
  // "That sheet was deleted", then the name errors; the very same name does nothing. Formulas on other sheets
  // that name the old sheet are rewritten to the new name.
  Status RenameSheet(sheet::Sheet* s, std::string_view name);
  // The target is clamped to the list; a sheet not in the list, or its own place, does nothing.
  void MoveSheet(sheet::Sheet* s, std::int64_t to);
  // "That sheet was deleted"; "A spreadsheet needs at least one visible sheet". An already hidden sheet: nothing.
  Status HideSheet(sheet::Sheet* s);
  // "That sheet was deleted". A sheet already shown: nothing.
  Status UnhideSheet(sheet::Sheet* s);
  // Runs fn as one step named by the change; its error is passed on and what it changed stays as the step.
  Status Batch(const Change& c, FnRef<Status()> fn);

  // --- Insert a workbook and replace a sheet (insertbook.cpp); one structural step each ---

  // Moves every sheet of src to this workbook at pos (clamped), as one step with the label on the sheet before
  // the insertion point (the first inserted one at 0). A sheet whose name is taken is first renamed inside src
  // (freeIn over both workbooks), so src's formulas keep reading it; src's defined names come along unless this
  // workbook has the name already. src is left without sheets and without history. "Nothing to import" for this
  // very workbook or one without sheets; a rename's error is returned with nothing changed here.
  Result<Inserted> InsertBook(Workbook& src, std::int64_t pos, std::string label);
  // Puts repl, a sheet of another workbook, in place of old: same name, position and tab state; the defined names
  // on old now name repl, and formulas reading old by name read repl. old's charts follow repl's data where they
  // can (keepCharts). "That sheet was deleted"; "That sheet is already in the spreadsheet".
  Result<std::vector<ChartFate>> ReplaceSheet(sheet::Sheet* old, sheet::Sheet* repl, std::string label);
  // Makes a sheet taken out of another workbook this workbook's, dropping what it kept of the old one.
  void adopt(sheet::Sheet& s);

  // --- Locale and decimal mode (wblocale.h) ---

  // The locale in effect: the workbook's own, else the default, else the canonical one.
  const locale::Locale& Locale() const;
  // The own locale's tag; empty when the workbook follows the default.
  std::string LocaleTag() const;
  // One step, unless nothing changes; false for a tag the table does not hold. The empty tag follows the default.
  bool SetLocale(std::string_view tag);
  bool Decimal() const { return settings_.decimal; }
  // One structural step when the setting changes.
  void SetDecimal(bool on);
  // The tree a formula is evaluated as: rewritten for exact-decimal arithmetic in decimal mode, else the tree.
  formula::Node arith(const formula::Node& n) const;

  // --- Model internals used by the editing operations (workbook.cpp) ---

  // Inserts the sheet at pos (clamped) and attaches it.
  void insert(std::shared_ptr<sheet::Sheet> s, std::int64_t pos);
  // Takes the sheet out of the list and detaches it; nothing when it is not in the list.
  void remove(sheet::Sheet* s);
  void attach(sheet::Sheet* s);
  void detach(sheet::Sheet* s);
  // Enter or remove one formula cell of a live sheet in nameUsers, crossUsers and crossKeys.
  void index(sheet::Sheet* s, Addr a, const sheet::Cell& c);
  void unindex(sheet::Sheet* s, Addr a, const sheet::Cell& c);
  // The other sheets' references alone, of a shaped formula (which uses no names).
  void indexCross(sheet::Sheet* s, Addr a, const RareList<XRef>& xrefs);
  void unindexCross(sheet::Sheet* s, Addr a, const RareList<XRef>& xrefs);
  // Points every cross-sheet reference to the sheet keyed oldKey at newName.
  void renameRefs(std::string_view oldKey, std::string_view newName);
  // Shows the first sheet when none is shown and moves the active sheet off a hidden one.
  void settleHidden();
  // A snapshot of crossUsers, safe to walk while cells are placed again.
  std::vector<Loc> crossList() const;
  // The change is structural: closing the step recalculates the whole workbook.
  void markStructural() { structural_ = true; }
  bool structural() const { return structural_; }
  // Before the first change of the sheet list in the open step, the step keeps a snapshot of it.
  void keepSheets();
  SheetList snapshot() const;

  const std::unordered_map<std::string, std::unordered_set<Loc>>& nameUsers() const { return nameUsers_; }
  const CrossUsers& crossUsers() const { return crossUsers_; }
  const std::unordered_map<std::string, std::int64_t>& crossKeys() const { return crossKeys_; }
  const Settings& settings() const { return settings_; }
  const std::vector<Macro>& macros() const { return macros_; }
  // Installs a new macro list inside the open step, which keeps the list it replaces the first time; without an
  // open step (a file being read) the list is just set.
  void SetMacros(std::vector<Macro> list);
  // The id of the machine that last vouched for the workbook's code; no part of any undo step.
  const std::string& MacroOrigin() const { return macroOrigin_; }
  void SetMacroOrigin(std::string origin) { macroOrigin_ = std::move(origin); }
  // The author every new step is stamped with (0: nobody in particular); hosts set it before each author's work.
  std::int64_t Author() const { return author_; }
  void SetAuthor(std::int64_t a) { author_ = a; }

  // --- Undo history (change.cpp) ---

  // The one way in for every mutation: opens a step when none is open, runs fn, and closes the level on every
  // way out. Inner calls join the outermost step, whose label, sheet and focus name it.
  void change(sheet::Sheet* s, std::string_view label, Rect focus, FnRef<void()> fn);
  // Closes one level; the outermost settles tables, recalculates and files the step.
  void finish();
  // Files a closed step.
  void push(std::unique_ptr<Step> s);
  void Seal() { hist_.mergeWidths = false; }
  std::int64_t StateID() const;
  bool CanUndo() const;
  bool CanRedo() const;
  std::string UndoLabel() const;
  void ClearHistory();
  std::int64_t HistoryBytes() const { return hist_.bytes; }
  // Runs fn without cell pre-images, then forgets the history (the state id moves to a new value); inside an
  // open step just runs fn.
  void WithoutUndo(FnRef<void()> fn);
  History& hist() { return hist_; }
  const History& hist() const { return hist_; }
  // For each sheet of the step's saved list that is no longer in the workbook, its store estimate.
  std::int64_t deletedSize(const Step& s) const;

  // --- Undo, redo and trials (historyrestore.cpp) ---

  // Takes back the step the author may take (in a shared history the author's newest own step, else the top),
  // recalculates from what it wrote, logs it and files its inverse for redo; the step's Change, or none while a
  // step is open, with nothing to undo, or when the step is blocked. Redo is the same the other way; in a history
  // that is not shared it gives back the very state id the workbook had before the undo.
  std::optional<Change> Undo();
  std::optional<Change> Redo();
  std::optional<Change> swap(bool undo);
  // Undoes the newest step and drops its redo step, so it is gone for good; false when nothing could be undone.
  bool Discard();
  // Runs run as a trial. When run succeeds and reject then answers true, what run did is rolled back and false is
  // given; otherwise the change stays and true is given, or run's error (its changes stay). Inside an open step
  // the trial is recalculated before reject is asked and, when kept, joins the open step; outside one, reject is
  // asked only when run filed a step.
  Result<bool> Try(FnRef<Status()> run, FnRef<bool()> reject);
  // Inside an open step: recalculates what the step wrote so far (everything after a structural change) now.
  void Settle();
  // Writes the step back, with no step open; gives its inverse (the pre-images of everything it overwrote) and
  // every cell written or emptied, for recalculation.
  std::pair<std::unique_ptr<Step>, std::vector<Loc>> restore(Step& s);
  std::vector<Loc> restoreSheetParts(Step& s, Step& inv);
  // Recalculates from the cells and the history's dirty list (emptied then), or everything after a structural
  // change (clearing the flag): what closing a step, a restore and Settle run.
  void recalcSwapped(std::vector<Loc> cells);
  // Makes the sheet list the snapshot: sheets left out are detached, sheets brought back are attached again.
  void setSheets(const SheetList& l);

  // --- Authors and the operation log (authors.cpp, ops.cpp), and the index check (sheet.cpp) ---

  // Shared mode: undo and redo take only the author's own steps and refuse one that another author has since
  // built on. Set once, by a room.
  void ShareHistory() { hist_.shared = true; }
  // Every step of both stacks without an author gets this one.
  void Adopt(std::int64_t author);
  // Why the author's undo (redo) would be refused: the later overlapping step of another author; never blocked
  // when the history is not shared or there is no own step.
  Blocker UndoBlocked() const;
  Blocker RedoBlocked() const;
  // Changes with every logged operation and every recalculation pass: rooms compare it to know when to redraw.
  std::uint64_t Version() const { return gen_ + hist_.seq; }
  // The cells recalculations marked since NoteRecalculated, and whether one of them recalculated everything: outside
  // these, only cells written (or moved) can show another value since then. Taking them stops the noting.
  struct Recalculated {
    bool all = false;
    std::vector<Loc> cells;
  };
  // Built whole: clang takes the nested type for one without a default constructor until the class is complete.
  void NoteRecalculated() { recalculated_ = std::make_unique<Recalculated>(Recalculated{false, {}}); }
  std::optional<Recalculated> TakeRecalculated() {
    std::unique_ptr<Recalculated> r = std::move(recalculated_);
    if (!r) return std::nullopt;
    return std::move(*r);
  }
  // The sequence number of the last logged operation: a point UndoTo can return to.
  std::uint64_t Checkpoint() const { return hist_.seq; }
  std::uint64_t LastOp() const { return hist_.seq; }
  // A copy of the logged operations after the sequence number, oldest first, and the current number. Only the
  // newest 256 are kept, so a follower further behind finds a first Seq above after + 1.
  std::pair<std::vector<Op>, std::uint64_t> OpsSince(std::uint64_t after) const;
  // Undoes the author's own steps filed after the operation seq, newest first, until one cannot be undone.
  void UndoTo(std::uint64_t seq);
  // The author of the open step; none between steps.
  std::optional<std::int64_t> InStep() const;
  // Closes and files whatever step is open.
  void EndStep();
  // The workbook's dependency indexes and every sheet's against a fresh derivation from the rich cells of the
  // live sheets; the first difference as text, empty when they agree.
  std::string checkIndexes() const;

  // --- Neighbouring features, as the model sees them (seams.cpp, calc/spill.cpp) ---

  // The recalculation hooks attached (recalchook.h), in their order: when an outermost step closes (tables grow
  // over written cells below them), the sheets to refresh after the pass, the refresh (pivots), and the last step
  // (regions).
  void closingHooks();
  std::vector<sheet::Sheet*> staleHooks();
  void refreshHooks(const std::vector<sheet::Sheet*>& stale);
  void settleHooks();
  // The tables and shell regions whose names formulas use, with their areas (namebinding.h); the region a name
  // answers to and the table of a name (its name as stored), none without.
  std::vector<NamedUsers> tablesInUse() const;
  std::vector<NamedUsers> regionsInUse() const;
  bool regionName(std::string_view key) const;
  std::optional<std::string> tableNamed(std::string_view key) const;
  // The spill step of a recalculation; the sheets to refresh grow by those that turn stale on the way.
  std::vector<sheet::Sheet*> settleSpills(std::vector<sheet::Sheet*> stale);
  void noteSpill(sheet::Sheet& s, Addr a, sheet::Cell& c, const functions::ArrayRef& spilled);
  // The anchors of the pending results in the order settlement applies them.
  std::vector<Loc> spillOrder() const;
  // Refuses the listed arrays as lying on another array's cycle; the anchors touched.
  std::vector<Loc> blockCircular(const std::vector<Loc>& anchors);
  // Makes every circular record stale; the anchors touched.
  std::vector<Loc> wakeCircular();
  // Makes every placed or circular record but the given anchor's stale; the anchors touched.
  std::vector<Loc> wakeOthers(const Loc& self);
  // The settlement state and the count of circular records.
  SpillBook& spillBook() { return spillBook_; }
  const SpillBook& spillBook() const { return spillBook_; }
  // A sheet was renamed: pivot sources, rule formulas and the other attached subsystems follow (shifthook.h).
  void renamedSheet(std::string_view oldKey, std::string_view newName);

  // --- Recalculation (recalc.h) ---

  // Once t is stopped, recalculations give up at their next check and leave the cells they had not computed with
  // the values they had: for a copy that a cancelled call throws away.
  void StopWhen(std::stop_token t) { stop_ = std::move(t); }
  bool stopped() const { return stop_.stop_requested(); }
  // A full recalculation, then ClearHistory: what a loader calls, so the workbook starts with nothing to undo.
  void RecalcAll();
  // A full recalculation: every cell the store keeps as a full record is evaluated; the history is untouched.
  void recalcAll();
  // An incremental recalculation: the changed cells, every cell that reads them (breadth-first, through
  // references, ranges, names, tables, regions and other sheets) and, with withVolatile, every volatile cell.
  void recalcFrom(const std::vector<Loc>& changed, bool withVolatile);
  // Gives every sheet a fresh calc map and marks: changed, the volatile cells when asked, and the readers of
  // every cell of readersOf (those cells themselves only when they read a marked cell). The count marked.
  std::int64_t affectedBy(const std::vector<Loc>& changed, const std::vector<Loc>& readersOf, bool withVolatile);
  ReaderLookup readerLookup() const;
  // Defined names, tables and regions that formulas use, with their areas.
  std::vector<NamedUsers> namedInUse() const;
  // Whether the reader cell's cross-sheet references cover the target cell.
  bool crossReads(const sheet::Sheet* rs, Addr ra, const sheet::Sheet* ts, Addr ta) const;
  // The host's telemetry trace, passed to the hooks.
  void SetTrace(std::any t) { trace_ = std::move(t); }
  const std::any& trace() const { return trace_; }
  // What the file it was read from held that this form of the file does not read (empty: nothing), such as the
  // sheets list of a single-sheet file. Saving over that file would lose it.
  const std::string& DroppedOnRead() const { return droppedOnRead_; }
  // The workbook met a reference cycle, or spill settling or pivot refresh hit their limits, in the last pass.
  bool Circular() const { return circular_; }
  void setCircular(bool c) { circular_ = c; }
  // Incremented at the start of every recalculation, nested ones included.
  std::uint64_t gen() const { return gen_; }
  // What the lookup and criteria indexes kept for every sheet hold, in bytes (reader.cpp).
  std::size_t IndexBytes() const;
  // One evaluation pass over the pending cells of every sheet (evaluate.cpp).
  void evaluate();
  // The pending formula cells that lie on reference cycles, or none (cyclefind.cpp). When the search ran, order
  // receives the pending formula cells it saw, each after the cells it reads (cycle members in any order).
  std::optional<CycleMap> findCycles(std::vector<Loc>* order = nullptr);
  // A reader of stored values for the sheet, with its own evaluator state: it never evaluates.
  std::unique_ptr<SheetReader> values(sheet::Sheet* s);
  // The nesting of evaluation, shared by every evaluator state of the workbook.
  std::int64_t& depth() { return depth_; }
  // The cell whose formula is being evaluated; none outside a formula.
  const std::optional<Loc>& evaluating() const { return evaluating_; }

  // --- Defined names (names.h) ---

  // All defined names, ascending by key.
  std::vector<sheet::Name> Names() const;
  // By name without regard to case; null when none.
  const sheet::Name* LookupName(std::string_view name) const;
  // Cells whose formulas use the name.
  std::int64_t NameUsers(std::string_view name) const;
  // As one step "name " + range + " " + name. Refusals: the name rules (checkName), "%s already names %s",
  // "%s names a shell region", "%s names a table".
  Status DefineName(std::string_view name, sheet::Sheet* s, Addr from, Addr to);
  // As one step "edit " + newName; a new spelling rewrites the formulas using the name. Refusals: "There's no
  // range named %s", the name rules, "%s already names %s".
  Status EditName(std::string_view oldName, std::string_view newName, sheet::Sheet* s, Addr from, Addr to);
  // As one step "delete " + the stored name. "There's no range named %s".
  Status DeleteName(std::string_view name);
  // Places every cell using oldKey again with the name written as newName.
  void renameInFormulas(std::string_view oldKey, std::string_view newName);
  // Stores (or, with none, removes) the name under key, saving its first pre-image into the open step and
  // dirtying its users there; gives the users.
  std::vector<Loc> putName(const std::string& key, std::optional<sheet::Name> n);
  // The expression of the cell at a of s with names bound to their current areas: a defined name that exists
  // stands for its range (a single cell for a one-cell range), a lost one for "#REF!"; a table's or region's name
  // for its area and a structured reference for what its table binds it to (namebinding.h); an unknown name
  // stays and shows "#NAME?". The cell's own tree when it uses no names.
  formula::Node bound(const sheet::Sheet& s, Addr a, const sheet::Cell& c) const;

  // --- Tracing (trace.cpp) ---

  // The defined name, table or region under the upper-cased key lies on s and overlaps r; false for a lost name.
  bool namesOverlap(std::string_view key, const sheet::Sheet* s, Rect r) const;
  // One of the cell's cross-sheet references names s and overlaps r.
  bool xrefsOverlap(const sheet::Cell& c, const sheet::Sheet* s, Rect r) const;

  // --- Judgement waits (waits.h) ---

  // Installs the answer source (null: none), then recalculates every volatile cell.
  void SetRemote(std::shared_ptr<RemoteSource> src);
  RemoteSource* remote() const { return remote_.get(); }
  // Registers the cell being evaluated as waiting for the question; nothing outside a formula.
  void wait(const functions::RemoteCall& q);
  // Recalculates the cells waiting for these questions (those still there) and forgets the questions.
  void RecalcAnswered(const std::vector<functions::RemoteCall>& qs);
  const std::unordered_map<std::string, std::unordered_set<Loc>>& waiting() const { return waiting_; }

  // The workbook's file members that no feature models yet (file.h).
  const KeptParts& kept() const { return kept_; }

  // --- Parts of subsystems above the model (seams.cpp; the parts themselves are undopart.h) ---

  // The workbook's own parts, as Sheet's.
  PartRef PartOf(std::string_view key) const;
  const sheet::Parts& parts() const { return parts_; }
  void SetPart(std::string_view key, PartRef p);
  // The part a key names (a sheet's, or the workbook's for a null sheet), and putting one back without a step.
  PartRef partOf(const PartKey& k) const;
  void putPart(const PartKey& k, PartRef p);

 private:
  friend struct fileAccess;
  friend class Evaluator;
  friend class SheetReader;
  friend class CycleGraph;
  // The start of a recalculation for telemetry: the zero time unless the hooks are set.
  std::chrono::steady_clock::time_point recalcStart();
  void observe(bool full, std::chrono::steady_clock::time_point start, std::int64_t evaluated);

  friend std::shared_ptr<Workbook> NewBook();
  // Removes the pre-images equal to the current state.
  void dropUnchanged(Step& s);
  // Joins the size-only step n into the top step.
  void joinWidths(Step& n);
  bool sameList(const SheetList& l) const;

  std::vector<std::shared_ptr<sheet::Sheet>> sheets_;
  std::unordered_map<std::string, sheet::Sheet*> byKey_;
  std::unordered_map<std::string, Name> names_;
  std::unordered_map<std::string, std::unordered_set<Loc>> nameUsers_;
  CrossUsers crossUsers_;
  std::unordered_map<std::string, std::int64_t> crossKeys_;
  History hist_;
  std::int64_t author_ = 0;
  std::int64_t active_ = 0;
  Settings settings_;
  std::vector<Macro> macros_;
  std::string macroOrigin_;
  KeptParts kept_;
  sheet::Parts parts_;
  bool structural_ = false;
  const Engine* engine_;

  bool circular_ = false;
  std::uint64_t gen_ = 0;
  std::any trace_;
  std::string droppedOnRead_;
  std::int64_t depth_ = 0;
  std::optional<Loc> evaluating_;
  Held<CycleGraph> cycles_;
  // The storage of the last marking's queue, taken by the next one: an edit's marking then allocates nothing.
  std::vector<Loc> markQueue_;
  Evaluator* eval_ = nullptr;  // the pass running, if any
  std::stop_token stop_;
  std::shared_ptr<RemoteSource> remote_;
  std::unordered_map<std::string, std::unordered_set<Loc>> waiting_;
  SpillBook spillBook_;
  // Noted only for a file that compares its changes: a pointer behind the members an edit's recalculation uses, so
  // that an edit elsewhere does not carry it.
  std::unique_ptr<Recalculated> recalculated_;
};

}  // namespace qel::sheet
