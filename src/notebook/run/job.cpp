// The nu job of one cell: the notebook engine's preparation, completed with the tables only the workbook holds.
#include <chrono>

#include "base/unicode.h"
#include "fileio/fileio.h"
#include "fileio/io.h"
#include "fileio/snapshot.h"
#include "notebook/book.h"
#include "notebook/run/run.h"
#include "sheet/regions/regions.h"

namespace qel::notebook {

namespace {

// The first sheet in workbook order that is not a notebook.
const sheet::Sheet* firstGrid(const sheet::Workbook& wb) {
  for (const sheet::Sheet* s : wb.Sheets())
    if (!IsNotebook(*s)) return s;
  return nullptr;
}

// Looks the pointer up in the workbook without reading through it. Callers test this before
// IsNotebook, which does dereference the sheet.
bool inBook(const sheet::Workbook& wb, const sheet::Sheet* s) { return s != nullptr && wb.Index(s) >= 0; }

Result<std::string> encode(const fileio::Snapshot& snap) {
  fileio::StringWriter w;
  auto r = fileio::Encode(w, fileio::KindNUON, snap);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(w.out);
}

}  // namespace

// text is what follows "$sheet." in the code. A reference without a sheet, such as A1:B3, goes to
// the grid in at, or to the first grid when that one is null, a notebook or no longer in the
// workbook.
Result<SheetRange> RangeRef(const sheet::Workbook& wb, const Place& at, std::string_view text) {
  formula::SheetSplit split = formula::SplitSheet(text);
  const sheet::Sheet* s = nullptr;
  if (!split.Sheet.empty()) {
    s = wb.Lookup(split.Sheet);
  } else {
    s = inBook(wb, at.Grid) && !IsNotebook(*at.Grid) ? at.Grid : firstGrid(wb);
  }
  std::optional<formula::Rect> r = formula::ParseRange(split.Rest);
  // An unknown sheet, a notebook and a range that doesn't parse all give the same message. The
  // null test has to come before IsNotebook.
  if (s == nullptr || IsNotebook(*s) || !r) return Fail("$sheet.{} isn't a range of a sheet", text);
  return SheetRange{s, *r};
}

// Leaves the snapshot's HiddenRows as taken, unlike RegionNUON.
Result<std::string> RangeNUON(const sheet::Sheet& s, formula::Rect r) {
  std::shared_ptr<fileio::Snapshot> snap = fileio::Snap(s, r.From, r.To, s.Name());
  return encode(*snap);
}

// A region without a table gives an empty list, so code that reads it sees no rows instead of
// failing.
Result<std::string> RegionNUON(const sheet::Sheet& s, std::string_view region) {
  std::optional<formula::Rect> area = sheet::RegionTable(s, region);
  if (!area) return std::string("[]");
  std::shared_ptr<fileio::Snapshot> snap = fileio::Snap(s, area->From, area->To, std::string(region));
  // A filter on the sheet hides rows from a reader of the grid, not from the code that reads the file's table.
  snap->HiddenRows.reset();
  return encode(*snap);
}

// Gathers the tables in turn: outputs of other cells, linked regions, the selection, then sheet
// ranges. The first that can't be read ends the call with its error, so a job is never handed out
// half filled.
Result<CellJob> JobFor(const sheet::Workbook& wb, const sheet::Sheet& nb, std::int64_t id, bool stream, const Place& at,
                       bool nuConfig) {
  std::vector<Cell> cells = NotebookCells(nb);
  std::int64_t pos = -1;
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (cells[i].ID == id) pos = std::int64_t(i);
  if (pos < 0) return Fail("That cell was deleted");
  auto [plan, prepared] = Prepare(cells, pos, Outputs(wb));
  if (!prepared) return std::unexpected(std::move(prepared.error()));

  CellJob out;
  // A streamed job asks for no variables back, so Vars stays empty for it.
  out.Job.Command = stream ? plan.Stream : plan.Command;
  if (!stream) out.Job.Vars = plan.Vars;
  out.Job.Config = nuConfig;
  // A table without bytes is still entered, as an empty string, so its name isn't lost from the
  // job.
  for (const auto& [name, bytes] : plan.Tables) out.Job.Tables[name] = bytes ? *bytes : std::string();
  out.Reads = plan.Reads;

  for (const std::string& name : plan.Unassigned) {
    std::optional<sheet::FoundRegion> found = sheet::LookupRegion(wb, name);
    // The variable names the region exactly as written, or nu reports it unbound.
    if (!found || !found->Region.Linked() || found->Region.Name != name) continue;
    auto t = RegionNUON(*found->Sheet, name);
    if (!t) return std::unexpected(std::move(t.error()));
    out.Job.Tables[name] = std::move(*t);
  }

  // Only code that reads $selection gets this far, so other cells run without a screen or a
  // selection.
  if (plan.Selection) {
    if (!at.Screen) return Fail("it reads $selection, which only the screen has");
    if (!inBook(wb, at.SelSheet) || IsNotebook(*at.SelSheet))
      return Fail("it reads $selection: select a range on a sheet first");
    auto t = RangeNUON(*at.SelSheet, at.Sel);
    if (!t) return std::unexpected(std::move(t.error()));
    out.Job.Tables["selection"] = std::move(*t);
    // Kept in qualified form because the output stores it, and readFormats later splits it into
    // sheet and range again.
    out.Selection = formula::Qualified(at.SelSheet->Name(), at.Sel);
  }

  for (const SheetRef& ref : plan.Sheets) {
    auto where = RangeRef(wb, at, ref.Ref);
    if (!where) return std::unexpected(std::move(where.error()));
    auto t = RangeNUON(*where->Sheet, where->Range);
    if (!t) return std::unexpected(std::move(t.error()));
    // The key must be the variable the rewriter put in the code. Two uses of $sheet.A1:B3 both
    // become $__sheet1 and share one table; a different range after them becomes $__sheet2.
    out.Job.Tables[ref.Var] = std::move(*t);
  }
  return out;
}

// --- Running -------------------------------------------------------------------------------------------------------

Ran Execute(const Ctx& ctx, nushell::Runner& runner, std::chrono::nanoseconds timeout, const nushell::Job& job) {
  Ran out;
  auto start = std::chrono::steady_clock::now();
  auto r = nushell::ExecVars(ctx, runner, timeout, nushell::kCellRunMax, job);
  // Taken before the result is looked at, so a failed run has its time too. The steady clock keeps
  // changes to the system time out of it.
  out.Took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  if (!r) {
    out.Err = std::unexpected(std::move(r.error()));
    return out;
  }
  out.NUON = std::move(r->Output);
  out.Vars = std::move(r->Vars);
  return out;
}

// A requested stop comes first, whatever error the run ended with, because the error is then only
// a result of stopping.
std::string RunError(const Ctx& ctx, const Error& err) {
  if (ctx.stop.stop_requested()) return "stopped";
  if (const nushell::RunError* re = nushell::AsRunError(err)) return re->Msg;
  return err.Message();
}

// Fills in what the run itself knows; Finish adds the count, source, reads and selection.
Output Stored(const Ran& r, const Ctx& ctx) {
  Output o;
  o.Took = r.Took;
  // Err tests true on success, so this is the failure branch. It leaves NUON and Vars unset, and
  // the result holds just the time, the message and any help text.
  if (!r.Err) {
    o.Err = RunError(ctx, r.Err.error());
    if (const nushell::RunError* re = nushell::AsRunError(r.Err.error())) o.Detail = re->Help();
    return o;
  }
  o.NUON = MakeBytes(r.NUON);
  for (const auto& [name, v] : r.Vars) o.Vars[name] = MakeBytes(v);
  return o;
}

}  // namespace qel::notebook
