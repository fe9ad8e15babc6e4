#pragma once
// Comparison and three-way merge of workbook files.
//
//   Read          file bytes to a Book: the file's raw JSON parts, the workbook the reader builds from them, and
//                 the cells whose values follow volatile functions (never reported as changed)
//   Compare       two Books to an ordered list of Change records: sheets removed, added, renamed and moved, then
//                 sheet by sheet its cells, notebook cells, regions, tables and layout, then the workbook's parts
//   WriteChanges  a change list as text lines (optionally coloured), a JSON array or a NUON table
//   Dump          one Book as self-contained lines, one per part, for line-based version-control diffs
//   Merge         base, ours and theirs file texts to the merged file text and its conflicts; a side that left a
//                 value alone takes the other side's, and where both changed it differently ours stays and the
//                 conflict is recorded (for a cell also in its note)
//
// Parts are compared as compact JSON text, byte for byte, so a part is never re-interpreted unless it changed;
// parts this package does not understand in detail (views, charts, pivots, rules) are still compared exactly.
// Input files are untrusted: a part of an unexpected shape is compared and shown whole as its JSON text.
//
// Everything here touches no shared state; a Book is only read once made. Read makes the raw model on a helper
// thread of its own while the caller's thread reads the workbook; everything else runs on the caller's thread.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/unset.h"
#include "formula/ref.h"
#include "nuon/nuon.h"

namespace qel::sheet {
class Workbook;
class Sheet;
struct Loc;
}  // namespace qel::sheet

namespace qel::diff {

// --- Raw model -------------------------------------------------------------------------------------------------

// Map from a member key (or cell key) to the compact JSON text of its value, keys in ascending byte order.
using RawMap = std::map<std::string, std::string>;

// One sheet object of the file: its name, every other member but "cells", and its cells by key as written.
struct rawSheet {
  std::string name;
  RawMap fields;
  RawMap cells;
};

// One workbook file: the workbook-level members it gives (never "sheets") and its sheets in file order.
struct rawBook {
  RawMap top;
  std::vector<rawSheet> sheets;

  // The first sheet whose name equals name under simple case folding, or -1.
  std::int64_t sheetIndex(std::string_view name) const;
  // A multi-sheet file text of the raw parts, which the workbook reader accepts.
  std::string marshal() const;
};

// --- Change record ---------------------------------------------------------------------------------------------

// One reported difference. Kind is "cell", "sheet", "layout", "region", "table", "notebook", "name", "macro" or
// "workbook"; Sheet the sheet's name (the new one for a sheet on both sides; empty for workbook kinds); Item the
// place within it (an address, a key, a record's name, "cell 3" of a notebook); Field what about it changed.
// Old and New are nothing for an absent value; oldText and newText are their display texts for the text output.
struct Change {
  std::string Kind;
  std::string Sheet;
  std::string Item;
  std::string Field;
  nuon::Value Old;
  nuon::Value New;
  std::string oldText;
  std::string newText;

  // The place as one text: Sheet1!B7, 'My Sheet'!B7, sheet Data, Data table Sales, Data region sales, Data widths,
  // name Total, macro Build, workbook locale.
  std::string Where() const;
  // The six exported fields as NUON values (kind, sheet, item, field as strings; old, new unchanged).
  std::vector<nuon::Value> values() const;
};

// --- Comparison ------------------------------------------------------------------------------------------------

// Volatile-driven addresses by loaded sheet; sheets without any have no entry.
using VolatileSets = std::unordered_map<const sheet::Sheet*, std::unordered_set<formula::Addr>>;

// Cells of one raw sheet left out of its cells because the other side of a comparison has the same constant record
// at the same place of its text: where each stood (offset from the start, or from the end with the top bit set) and
// its address as row << 32 | column, both in file order.
struct sharedCells {
  std::vector<std::uint64_t> at;
  std::vector<std::uint64_t> order;
};

// A cell as a side's text gives it: its address as row << 32 | column, and where its record stands as compact text
// (see placedRecords). Small, as a sheet has millions.
struct placedCell {
  std::uint64_t order;
  std::uint32_t at, size;
  formula::Addr addr() const { return {std::int64_t(std::uint32_t(order)), std::int64_t(order >> 32)}; }
};
// A sheet's placed cells, gathered from the stretches read on several threads: made unset, each is written once.
using placedCells = UnsetVector<placedCell>;
// Where placed cells' records stand: in the text they were read from, or, for one made compact again (at's top bit
// set), in kept.
struct placedRecords {
  static constexpr std::uint32_t kKept = std::uint32_t(1) << 31;
  std::string_view text;
  std::string kept;
  std::string_view of(const placedCell& c) const {
    return c.at & kKept ? std::string_view(kept).substr(c.at & ~kKept, c.size) : text.substr(c.at, c.size);
  }
};

// Rows of one of a workbook's sheets that the change put in another order, in columns left to right: the cell now at
// row top + k stood at row top + to[k] (back holds the other way round). A comparison whose change did only that reads
// its old side from the changed workbook through them.
struct MovedRows {
  const sheet::Sheet* sheet = nullptr;
  std::int64_t top = 0, left = 0, right = 0;
  std::vector<std::uint32_t> to, back;
  bool within(formula::Addr a) const {
    return a.Col >= left && a.Col <= right && a.Row >= top && a.Row - top < std::int64_t(to.size());
  }
  // Where the cell that stood at a stands now, and where the one now at a stood.
  formula::Addr now(formula::Addr a) const {
    return within(a) ? formula::Addr{a.Col, top + back[std::size_t(a.Row - top)]} : a;
  }
  formula::Addr was(formula::Addr a) const {
    return within(a) ? formula::Addr{a.Col, top + to[std::size_t(a.Row - top)]} : a;
  }
};

// What the formula cells of a workbook show, noted before a change that may move rows, at their addresses then: a
// comparison after the change reads its old side's formulas there (see ChangesUndone). Given the rows a sort is about
// to move (on sheet), a column of slots of one shape over all of those rows is not noted when that shape reads only
// its own row inside them and fixed cells outside them: each slot lands among its own shape with its value, the sort
// recalculates none, and the comparison reads them where their row went. On a book of a million lookups that is
// nearly every formula; should the sort recalculate one after all, the comparison finds it not noted (NotedAll).
struct FormulasShown;
std::shared_ptr<const FormulasShown> NoteFormulas(const sheet::Workbook& wb, const sheet::Sheet* sheet = nullptr,
                                                  formula::Rect rows = {});
// Whether the formula that stood at each cell, before the rows moved, was noted.
bool NotedAll(const FormulasShown& f, const std::vector<sheet::Loc>& cells, const std::vector<MovedRows>& moved);

// One side of a comparison.
struct Book {
  rawBook raw;
  std::shared_ptr<sheet::Workbook> wb;  // none when the raw book has no sheet
  VolatileSets vol;
  // By raw sheet, for a side read together with the other (see Changes); empty otherwise.
  std::vector<sharedCells> shared;
  // By raw sheet, its cells in the order of their addresses, for a side whose text gave them so, each once under its
  // own address: they are then walked from here and the raw sheets hold none (see ChangesUndone); empty otherwise.
  std::vector<placedCells> placed;
  placedRecords records;
  // The rows the change moved, and what its formulas showed before it, for an old side read from the changed
  // workbook through them (see ChangesUndone).
  const std::vector<MovedRows>* moved = nullptr;
  const FormulasShown* before = nullptr;
};

// Reads file bytes; empty input (a file that does not exist yet) gives a Book without sheets or workbook. Errors
// are the raw parser's ("sheets: ...", "sheet name: ...", "sheet %s: cells: ...", "names: ...", the JSON
// decoder's) and the workbook reader's, unchanged.
Result<Book> Read(std::string_view data);
// The Book of a workbook in memory whose file bytes (as its writer gives them) are data: the raw model is read
// from the bytes and the values are the workbook's own, so nothing is computed again. Errors are the raw parser's.
Result<Book> Of(std::string_view data, std::shared_ptr<sheet::Workbook> wb);

// How many of a comparison's changes become the list, for a caller that shows only the first few of a change of
// millions of cells: keep is asked of each change in order, and from the first it refuses, no more are made or kept,
// only counted. total is the count of every change, kept or not; cut says keep refused one.
struct ChangeCut {
  std::function<bool(const Change&)> keep;
  std::int64_t total = 0;
  bool cut = false;
};
// The first changes as cut would keep them, out of the whole list, for a list already made.
void CutChanges(std::vector<Change>& all, ChangeCut& cut);

// The changes from old to new, in order: sheet changes (removed, added, renamed, moved), each removed sheet's
// contents, each matched sheet's changes, each added sheet's contents, then the workbook's. Never fails.
std::vector<Change> Compare(const Book& old, const Book& neu);

// Compare of the file text old, read as Read reads it, and the file text neu, the writer's bytes of wb, as Of reads it.
// The bytes both texts begin and end with hold the same records, so their constant cells are neither kept nor walked
// unless that could change the outcome (sheets that do not pair up by name and place, a cell given twice), when
// both sides are read whole. readOld, when given, is shown the old side's workbook before the comparison. Errors
// are Read's and Of's.
// With a cut, the list holds only the changes it kept (see ChangeCut).
Result<std::vector<Change>> Changes(std::string_view old, std::string_view neu, std::shared_ptr<sheet::Workbook> wb,
                                    const std::function<void(const std::shared_ptr<sheet::Workbook>&)>& readOld = {},
                                    ChangeCut* cut = nullptr);
// Changes of two workbooks in memory, each given with its writer's bytes: both sides as Of reads them, so that
// nothing of either is computed again. Errors are Of's.
Result<std::vector<Change>> Changes(std::string_view old, std::shared_ptr<sheet::Workbook> oldWb, std::string_view neu,
                                    std::shared_ptr<sheet::Workbook> wb);

// A text's sheets and cells as ChangesUndone reads them, read ahead (while the change is still being made, on a
// thread of the caller's) for a text whose cells each stand once under their own address (as the writer writes them,
// in the order of their addresses, or in another); raw is nothing for a text of another shape. Its records stand in the text, which must outlive it.
struct PlacedText {
  std::optional<rawBook> raw;
  std::vector<placedCells> placed;
  placedRecords records;
};
PlacedText ReadPlaced(std::string_view text);

// The cells of wb's sheets that the change recalculated, for sheets where nothing else but the cells it wrote can
// show another value since old was read: a sheet listed, even with no cell, has its cells of the same text on both
// sides compared only there. A sheet not listed is compared wherever a value could differ.
using Recalculated = std::unordered_map<const sheet::Sheet*, std::unordered_set<formula::Addr>>;

// Changes of the file text old and neu, the writer's bytes of wb, where wb was read from old as an open reads it and
// then changed only in steps that undo takes back: what wb shows where the comparison looks is noted, undo brings
// it back to the workbook old read as, and redo makes the change again, so that old's workbook is never read and
// computed a second time. Nothing when undo answers false (it then left wb as it was) or a side has no sheet;
// redo's false is an error (wb is then the old workbook). Errors are also the raw parser's. oldRead, when given, is
// old as ReadPlaced read it, taken from there. recalculated, when given, narrows where values are compared.
// moved, when given, is everything the change did that shows in a cell's look, and besides it only formulas were
// recalculated, each noted in before as it showed when old was read (or nothing was recalculated, before then being
// optional): where nothing follows a volatile function, no array spills and no moved sheet formats whole lines, the
// old side is then wb read through those rows, its formulas read in before, and neither undo nor redo is called.
Result<std::optional<std::vector<Change>>> ChangesUndone(std::string_view old, std::string_view neu,
                                                         const std::shared_ptr<sheet::Workbook>& wb,
                                                         const std::function<bool()>& undo,
                                                         const std::function<bool()>& redo, ChangeCut* cut = nullptr,
                                                         PlacedText* oldRead = nullptr,
                                                         const Recalculated* recalculated = nullptr,
                                                         const std::vector<MovedRows>* moved = nullptr,
                                                         const FormulasShown* before = nullptr);

// --- Output ----------------------------------------------------------------------------------------------------

// Writes the changes as "text" (also the empty name), "json" or "nuon"; colour affects the text form only. Another
// name is refused, before writing anything, with "--format %s: qel diff writes text, json, nuon". The stream's
// failure is the error.
Status WriteChanges(std::ostream& out, const std::vector<Change>& changes, std::string_view format, bool color);

// Writes the book as lines: per sheet its "sheet" line, its member lines and its cell lines, then the defined
// names, the macros and the other workbook members. The stream's failure is the error.
Status Dump(std::ostream& out, const Book& b);

// --- Three-way merge -------------------------------------------------------------------------------------------

// One conflict; ours was kept. Base, Ours and Theirs are display texts (empty when the side has none); What is a
// sentence for a conflict about structure, the three texts then empty.
struct Conflict {
  std::string Where;
  std::string Field;
  std::string Base;
  std::string Ours;
  std::string Theirs;
  std::string What;

  // "Sheet1!A1 input: ours 11, theirs 12, base 10", "Data notebook: cells changed on both sides".
  std::string String() const;
  bool operator==(const Conflict&) const = default;
};

struct MergeResult {
  // The merged file text in the writer's form; none when the merged workbook has no sheet (leave ours alone).
  std::optional<std::string> Bytes;
  std::vector<Conflict> Conflicts;
  // A side that does not parse (no bytes, no conflicts then), or the reader's or writer's refusal of the merged
  // workbook (the conflicts found are kept).
  Status Err;
};

// Merges ours and theirs against base. A text that is empty or only white space stands for a missing file.
MergeResult Merge(std::string_view base, std::string_view ours, std::string_view theirs);

}  // namespace qel::diff
