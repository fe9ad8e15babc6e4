#pragma once
// Output regions: named blocks of derived cells that something outside the grid fills — a notebook cell's output
// sent to a sheet, a linked file followed as it grows, a command stream. A region has an anchor cell; what its
// feed delivers (a header row, then data rows) is written from the anchor rightwards and downwards as spilled
// cells, which formulas read like other cells (by "nu." + the name, for the whole table) and which never enter
// the undo history. The region record (sheet::Region of features.h) belongs to the workbook: it is saved in the
// file under the sheet's "regions" key and changes only through undoable steps.
//
// The model keeps the records; this package keeps everything else and attaches to the model's seams
// (AttachRegions): the run-time state of each region, the writing of tables and the settling that follows every
// recalculation, the rules by which typed cells, arrays and other regions share the grid with regions, the
// re-anchoring under row and column edits, the file record, the formula name "nu." + name, and the guard that
// refuses typing into a region.
//
// How a feed meets a region (notebooks, linked files, command streams):
//   1. the region exists (AddRegion, or read from a file); its state says it wants data (Wanting, RegionStatus's
//      Stale or Reread);
//   2. the feed hands each batch to ApplyLive: Reset with all rows replaces the table, otherwise the rows are
//      appended (only they are written); Err keeps a shown table and records the error;
//   3. every recalculation ends in the settle, which clears what deleted regions owned and empties the regions
//      that undo, redo or a row or column edit moved, asking their feeds for data again (Stale).
// Everything runs on the thread that owns the workbook; feeds that read elsewhere hand their batches over.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "formula/ref.h"
#include "qjson/qjson.h"
#include "sheet/workbook.h"
#include "value/format.h"
#include "value/value.h"

namespace qel::sheet {

// --- Attaching -------------------------------------------------------------------------------------------------

// Attaches the regions to the model's seams (records, recalculation, shifts, names, cell guard, region hook);
// once at start. Detach is for tests.
void AttachRegions();
void DetachRegions();

// --- Names -----------------------------------------------------------------------------------------------------

// The rule for region, notebook-cell and linked-file names, first failure wins: "Enter a name", "A name can be at
// most 64 characters", "A name can't start with a digit", "Names starting with __ are the notebook's own", "$%s is
// nushell's own" (in, env, nu, it, selection, sheet in any case), "A name can only have letters, digits and _".
Status ValidName(std::string_view name);
// The name rules of a new region: ValidName, then "There's already a region named %s", "%s already names %s" (a
// defined name "nu." + name), "There's already a table named %s", and, unless output, "A notebook cell is named
// %s" (asked through CellNamed).
Status CheckRegionName(const Workbook& wb, std::string_view name, bool output);
// Whether a notebook cell of the workbook carries the name (compared without case); set by the notebooks.
inline std::function<bool(const Workbook& wb, std::string_view name)> CellNamed;

// --- Lookups ---------------------------------------------------------------------------------------------------

// The sheet's regions in the order they were added.
std::vector<Region> Regions(const Sheet& s);
bool HasRegions(const Sheet& s);
struct FoundRegion {
  sheet::Sheet* Sheet = nullptr;
  sheet::Region Region;
};
// The first region of the name (without case), sheets in workbook order; none when no region has it.
std::optional<FoundRegion> LookupRegion(const Workbook& wb, std::string_view name);
// The first region in list order whose covered area (its written rectangle, else its anchor) holds the cell.
std::optional<Region> RegionCovering(const Sheet& s, Addr a);
// The first region in list order whose covered area overlaps r, with the top-left cell of the overlap.
std::optional<std::pair<Region, Addr>> InRegion(const Sheet& s, Rect r);
// The rectangle of the region's table, header row included: only while it shows rows and columns.
std::optional<Rect> RegionTable(const Sheet& s, std::string_view name);

// --- Changes (each one undo step; refusals leave the workbook unchanged) -----------------------------------------

// Adds the region as the step "add " + name: the name rules, then "A linked file needs an empty cell to start in"
// ("An output region needs …" for a sent output) for an anchor outside the grid, on a filled cell, in a pivot's
// output or in another region. The region is then
// stale: its feed fills it.
Status AddRegion(Sheet& s, const Region& r);
// Removes the region as the step "delete " + name; its cells are cleared by the next settle. "There's no region by
// that name".
Status DeleteRegion(Sheet& s, std::string_view name);
// Turns the region's shown values (with their formats, styles and notes; the region's automatic format where the
// cell has none of its own) into typed cells and removes the region, as the step "freeze " + name.
Status FreezeRegion(Sheet& s, std::string_view name);

// --- Live data -------------------------------------------------------------------------------------------------

// One cell of a batch: the value and the format it came with, which becomes the cell's automatic format.
struct LiveCell {
  value::Value V;
  value::Format F;
  bool operator==(const LiveCell&) const = default;
};
// One row, from the region's first column; shorter rows leave the rest empty.
using LiveRow = std::vector<LiveCell>;
// One batch of outside data for a named region.
struct LiveOp {
  std::string Region;
  clock::Instant At{};            // when the data was read; the zero instant when the feed gives none
  bool Reset = false;             // replaces everything; otherwise the rows are appended
  std::optional<LiveRow> Header;  // absent when the batch has none (an append keeps the shown header)
  std::vector<LiveRow> Rows;
  std::string Err;   // the feed's error; the batch then carries no rows
  std::string Note;  // what the feed left out or wrote as plain values
};
// Applies a batch: the row window and the process-wide cell limit decide which rows stay ("only the last %d rows
// fit in max-cells (%d cells)" with a window, "only the first …" without, as the region's note); the cells written
// are recalculated at once, or at the end of the open step. Never an undo step. "There's no region by that name".
Status ApplyLive(Workbook& wb, const LiveOp& op);
// The typed value of a text cell of a delimited file: control characters removed; empty; a leading apostrophe
// keeps the rest as text; a number, date or time with the format it implies (NaN or infinite: "#NUM!"); TRUE or
// FALSE in any case; else the text.
std::pair<value::Value, value::Format> EntryValue(std::string_view text);

// --- State, for feeds and screens ----------------------------------------------------------------------------------

// What a region shows and what its feed last said.
struct RegionStatus {
  bool Shows = false;     // a table is written and nothing refuses it
  std::string Why;        // the refusal ("can't show: it would …"); empty while it shows
  Rect Written;           // the rectangle claimed (the anchor alone when refused); meaningful when Shows or Why
  std::int64_t Rows = 0;  // rows written, header included
  std::int64_t Cols = 0;
  std::int64_t Data = 0;     // data rows received since the last reset
  std::int64_t Dropped = 0;  // rows dropped from the top by the window or the cell limit since then
  clock::Instant Updated{};  // the last update that carried a time and no error
  std::string Err;
  std::string Note;
  bool Paused = false;
  bool Stale = false;   // the feed must deliver (all rows)
  bool Reread = false;  // undo or redo changed the record: the next settle empties it and it turns stale
};
// None when the sheet has no region of that name.
std::optional<RegionStatus> StatusOf(const Sheet& s, std::string_view name);
// The regions of the workbook whose feeds must deliver all their rows now, sheets in order, each list in order.
std::vector<FoundRegion> Wanting(const Workbook& wb);
// Pauses or resumes a linked file's follower (kept with the region's state; never undone).
void SetPaused(Sheet& s, std::string_view name, bool paused);

// --- For the notebooks -------------------------------------------------------------------------------------------

// Installs a new region state of the sheet (the region list, the notebook flag, the notebook cells, the reactive
// flag) inside the open step, which keeps the state as it was before the step first changed it; undo and redo put
// it back, and the settle writes or clears what the change asks for. Call it inside a step (Workbook::change).
void PutRegionState(Sheet& s, RegionState next);
// Asks the region's feed for all its rows again, making its run-time record when it has none (a renamed region,
// one made from an older file's record). Never undone; a name with no region does nothing.
void MarkStale(Sheet& s, std::string_view name);

// --- File records ------------------------------------------------------------------------------------------------

// The records of an older form (a shell command with its input) read from the sheet's "regions" array, as compact
// JSON objects in file order. They are written back unchanged until the notebooks turn them into cells.
std::vector<std::string> OldRegions(const Sheet& s);
// Hands the older-form records over to be converted: they are no longer written back.
std::vector<std::string> TakeOldRegions(Sheet& s);

// Linked-source records ("paged" true, or an "order"), which the linked sources read and write when attached;
// without them such records are kept as the file has them and written back unchanged.
struct SourceRecords {
  // The region of a record, given what the region reader built from its name, anchor, path, format, table,
  // query and window, and whether the record is a sent output or has a command. Errors get "region %s: " before.
  std::function<Result<Region>(const qjson::Value& rec, Region r, bool output, bool command)> Read;
  // The JSON of a source's order, or none when it writes none.
  std::function<std::optional<std::string>(const SourceOrder& order)> WriteOrder;
};
inline SourceRecords SourceRecordsHook;

}  // namespace qel::sheet
