#pragma once
// Running notebook cells against a workbook, for every host that runs them (the command line and the headless API
// now, the full-screen program and the agents later): the nu job of one cell with its input tables (the outputs
// it reads, linked files' regions, $sheet. ranges, the selection), the feeding of output regions from the stored
// outputs, the sending of an output to a sheet, and the run queue with its dependency order and its refusals
// (queue.h).
//
// Everything here runs on the thread that owns the workbook. A job holds private copies of its tables, so the run
// itself (nushell::ExecVars, off that thread if the host likes) never touches the workbook.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "formula/ref.h"
#include "notebook/notebook.h"
#include "nushell/nushell.h"
#include "sheet/workbook.h"

namespace qel::notebook {

// --- Input tables ------------------------------------------------------------------------------------------------

// Where a cell's bare sheet references and its selection point.
struct Place {
  // The sheet "$sheet.A1:C9" reads; null or a notebook: the first sheet that is not a notebook.
  const sheet::Sheet* Grid = nullptr;
  // Whether a screen is there to remember a selection; without one "$selection" fails.
  bool Screen = false;
  // The remembered selection and its sheet (null: none yet).
  const sheet::Sheet* SelSheet = nullptr;
  formula::Rect Sel;
};

struct SheetRange {
  const sheet::Sheet* Sheet = nullptr;
  formula::Rect Range;
};
// The text after "$sheet.": an optional sheet name (found without case; a missing one or a notebook is not
// replaced by another sheet) and a range. "$sheet.%s isn't a range of a sheet" otherwise.
Result<SheetRange> RangeRef(const sheet::Workbook& wb, const Place& at, std::string_view text);
// The range as NUON: a list of records, column names from its first row (the letters for a blank heading), rows
// an autofilter hides left out. A1 alone stands for the sheet's used range.
Result<std::string> RangeNUON(const sheet::Sheet& s, formula::Rect r);
// A linked file's region as NUON, hidden rows included; a region showing nothing is an empty list.
Result<std::string> RegionNUON(const sheet::Sheet& s, std::string_view region);

// The job of one cell and what its output records of what it read.
struct CellJob {
  nushell::Job Job;
  std::map<std::string, std::int64_t> Reads;  // name read from another cell to that output's Seq
  std::string Selection;                      // the qualified range bound as $selection, or empty
};
// Builds the job of the cell with that ID on the notebook sheet (the stream form for stream), nuConfig asking nu
// to read the user's own configuration. Fails with the first input that cannot be bound: "it reads $%s, which
// failed", "it reads $%s, which hasn't run", "it reads $selection, which only the screen has" (no screen), "it
// reads $selection: select a range on a sheet first", "$sheet.%s isn't a range of a sheet", an encoder's error.
Result<CellJob> JobFor(const sheet::Workbook& wb, const sheet::Sheet& nb, std::int64_t id, bool stream, const Place& at,
                       bool nuConfig);

// --- Output regions ------------------------------------------------------------------------------------------------

struct NamedCell {
  sheet::Sheet* Sheet = nullptr;
  std::int64_t Pos = 0;  // 0-based position among the sheet's cells
  notebook::Cell Cell;
};
// The first notebook cell, sheets in workbook order, whose name is exactly the name.
std::optional<NamedCell> CellNamed(const sheet::Workbook& wb, std::string_view name);
// Feeds the output region of that name (if any) from its cell's stored output: the rows with the number formats
// of the columns the cell read (its $sheet. ranges found from at); "its cell is gone", the cell's error or a parse
// error keep the shown rows; no output, or one the file did not keep, empties the region. The apply's refusal is
// returned.
Status FeedOutput(sheet::Workbook& wb, std::string_view name, const Place& at = {});
// FeedOutput for every output region that wants its data (StaleOutputs), in order; the first refusal is returned
// after all were fed.
Status SyncOutputs(sheet::Workbook& wb, const Place& at = {});
// The sheet's output regions, in order, that have nothing to show: their cell is gone, has no output, or has one
// the file did not keep.
std::vector<std::string> MissingOutputs(const sheet::Workbook& wb, const sheet::Sheet& s);
// Sends the output of the cell named name to the target sheet at the anchor: adds the output region (one undo
// step "add " + name, refused as AddRegion refuses) and fills it. Gives the note "Sent %s to %s: =SUM(nu.%s)
// reads it".
Result<std::string> SendTo(sheet::Workbook& wb, std::string_view name, sheet::Sheet& target, formula::Addr anchor,
                           const Place& at = {});

// What sending the cell at pos of the notebook needs: its name, or for a cell without one the free name made
// from "cell" and its 1-based position, with the source rewritten to assign it (empty when the cell keeps its own).
struct SendName {
  std::string Name;
  std::string Source;
};
SendName NameForSend(const sheet::Workbook& wb, const sheet::Sheet& nb, std::int64_t pos);
// Where an output of that name was sent already (any region of the name, without case): "%s is on %s at %s:
// nu.%s reads it"; empty when there is none.
std::string SentWhere(const sheet::Workbook& wb, std::string_view name);

// The output region whose area covers the cell, if any (a linked file's region is not one).
std::optional<sheet::Region> OutputRegionAt(const sheet::Sheet& s, formula::Addr a);
// Turns the output region covering the cell into plain values (the step "freeze " + name), giving the note "Froze
// %s into values: the cell no longer updates them"; "There's no output here" off a region.
Result<std::string> FreezeOutput(sheet::Sheet& s, formula::Addr a);
// Removes the output region covering the cell and what it wrote (the step "delete " + name), giving the note
// "Removed %s from %s".
Result<std::string> DeleteOutput(sheet::Sheet& s, formula::Addr a);
// The context text of an output region covering the cell: "Output of %s from %s, %s[column] in formulas", the
// notebook being the last notebook sheet with a cell of that name, else "a notebook"; empty elsewhere.
std::string RegionLine(const sheet::Workbook& wb, const sheet::Sheet& s, formula::Addr a);

// --- Running one cell ----------------------------------------------------------------------------------------------

// What a finished run hands back.
struct Ran {
  std::string NUON;
  std::map<std::string, std::string> Vars;
  Status Err;
  std::int64_t Took = 0;  // nanoseconds
};
// Runs a job as a cell run (the output cap of nushell::kCellRunMax); a timeout of 0 or less sets no limit.
Ran Execute(const Ctx& ctx, nushell::Runner& runner, std::chrono::nanoseconds timeout, const nushell::Job& job);
// The text a failed run stores: "stopped" for a cancelled run, nu's one-line message for its own failures, else
// the error's text.
std::string RunError(const Ctx& ctx, const Error& err);
// The output a run stores (its Count, Source, Reads and Selection are the caller's).
Output Stored(const Ran& r, const Ctx& ctx);

}  // namespace qel::notebook
