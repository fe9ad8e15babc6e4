// Output regions fed from the stored outputs: the link between a cell and its region is the name alone.
#include <fmt/format.h>

#include "fileio/fileio.h"
#include "fileio/snapshot.h"
#include "notebook/book.h"
#include "notebook/run/run.h"
#include "sheet/regions/regions.h"
#include "sheet/store/limits.h"

namespace qel::notebook {

namespace {

// Takes the row by value and moves each cell's V and F out of it, so the caller hands over a row
// it no longer needs.
sheet::LiveRow liveRow(fileio::LiveRow row) {
  sheet::LiveRow out;
  out.reserve(row.size());
  for (fileio::LiveCell& c : row) out.push_back(sheet::LiveCell{std::move(c.V), std::move(c.F)});
  return out;
}

// By column heading, the number formats of the ranges the output's code read, as the sheets stand now.
fileio::KeptFormats readFormats(const sheet::Workbook& wb, const Output& o, const Place& at) {
  // emplace leaves a heading that is already there alone, so the first range read decides. If two
  // ranges both have a Price column, the format from the first one stands, and a range named in
  // the code wins over the selection.
  fileio::KeptFormats kept;
  auto take = [&](const sheet::Sheet& s, formula::Rect r) {
    std::shared_ptr<fileio::Snapshot> snap = fileio::Snap(s, r.From, r.To, s.Name());
    for (auto& [name, f] : fileio::ColumnFormats(*snap)) kept.emplace(name, f);
  };
  // Parses the source stored with the output, not the cell's present text, since the rows came
  // from that run. A range that no longer resolves is passed over, and its columns get no format
  // from here.
  for (const SheetRef& ref : Parse(o.Source).Command().Sheets)
    if (auto where = RangeRef(wb, at, ref.Ref)) take(*where->Sheet, where->Range);
  // Selection is the qualified range that JobFor recorded for the run, so a later move of the
  // selection on the screen changes nothing here.
  if (!o.Selection.empty()) {
    formula::SheetSplit split = formula::SplitSheet(o.Selection);
    const sheet::Sheet* s = wb.Lookup(split.Sheet);
    if (std::optional<formula::Rect> r = formula::ParseRange(split.Rest); s != nullptr && r) take(*s, *r);
  }
  return kept;
}

// The live batch that brings the region in step with its cell's output.
sheet::LiveOp feedOf(const sheet::Workbook& wb, const std::string& region, const Place& at) {
  // Ends in one of three ways: an error alone, a reset without rows, or a reset with header, rows
  // and note. Err and Reset are never both set.
  sheet::LiveOp op;
  op.Region = region;
  std::optional<NamedCell> cell = CellNamed(wb, region);
  if (!cell) {
    op.Err = "its cell is gone";
    return op;
  }
  // Set before the checks below, so that the early return for nothing to show already carries the
  // reset.
  op.Reset = true;
  OutputRef o = OutputOf(wb, cell->Cell.ID);
  // Nothing to show replaces every row by none.
  if (!o || o->Unsaved || (!o->NUON && o->Err.empty())) return op;
  if (!o->Err.empty()) {
    op.Reset = false;
    op.Err = o->Err;
    return op;
  }
  auto rows = fileio::NUONRows(Ctx{}, *o->NUON, sheet::MaxCells());
  if (!rows) {
    op.Reset = false;
    op.Err = rows.error().Message();
    return op;
  }
  // KeepFormats matches by heading, so it has to run before the header is moved into op. Note
  // stays behind in rows and is taken last.
  fileio::LiveTable table{std::move(rows->Header), std::move(rows->Rows)};
  fileio::KeepFormats(table, readFormats(wb, *o, at));
  op.Header = liveRow(std::move(table.Header));
  op.Rows.reserve(table.Rows.size());
  for (fileio::LiveRow& r : table.Rows) op.Rows.push_back(liveRow(std::move(r)));
  op.Note = std::move(rows->Note);
  return op;
}

}  // namespace

// Searches the notebooks in workbook order and returns the first match. An empty name matches
// nothing, which keeps unnamed cells from being linked to a region.
std::optional<NamedCell> CellNamed(const sheet::Workbook& wb, std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (sheet::Sheet* s : wb.Sheets()) {
    if (!IsNotebook(*s)) continue;
    std::vector<Cell> cells = NotebookCells(*s);
    NameTable names = Names(cells);
    auto it = names.find(name);
    if (it == names.end()) continue;
    return NamedCell{s, it->second, cells[std::size_t(it->second)]};
  }
  return std::nullopt;
}

// Does nothing and succeeds when the cell has no name, no region has that name, or the region
// isn't an output. Callers can therefore call it after any change to an output without checking
// first.
Status FeedOutput(sheet::Workbook& wb, std::string_view name, const Place& at) {
  if (name.empty()) return Ok();
  std::optional<sheet::FoundRegion> found = sheet::LookupRegion(wb, name);
  if (!found || !found->Region.Output) return Ok();
  return sheet::ApplyLive(wb, feedOf(wb, found->Region.Name, at));
}

// One region's failure doesn't stop the others: the loop goes on and the first error is the one
// returned.
Status SyncOutputs(sheet::Workbook& wb, const Place& at) {
  Status first = Ok();
  for (const std::string& name : StaleOutputs(wb))
    if (Status st = FeedOutput(wb, name, at); !st && first) first = st;
  return first;
}

// Lists output regions whose cell is gone, has no stored output, or has one marked Unsaved. A
// stored error counts as an output, so a failed cell isn't listed.
std::vector<std::string> MissingOutputs(const sheet::Workbook& wb, const sheet::Sheet& s) {
  std::vector<std::string> out;
  for (const sheet::Region& r : s.regions().list) {
    if (!r.Output) continue;
    std::optional<NamedCell> cell = CellNamed(wb, r.Name);
    OutputRef o = cell ? OutputOf(wb, cell->Cell.ID) : nullptr;
    if (!o || o->Unsaved) out.push_back(r.Name);
  }
  return out;
}

// The region must be added before feeding, and with Output set: FeedOutput looks it up by name and
// would otherwise return Ok without writing anything.
Result<std::string> SendTo(sheet::Workbook& wb, std::string_view name, sheet::Sheet& target, formula::Addr anchor,
                           const Place& at) {
  sheet::Region r;
  r.Name = std::string(name);
  r.At = anchor;
  r.Output = true;
  QEL_TRY(sheet::AddRegion(target, r));
  QEL_TRY(FeedOutput(wb, name, at));
  return fmt::format("Sent {} to {}: =SUM(nu.{}) reads it", name,
                     formula::Qualified(target.Name(), formula::Rect{anchor, anchor}), name);
}

// pos must be a valid position in nb. The second field is the source with the new name put in,
// empty when the cell has a name already; nothing is stored here, so the caller has to apply it.
// For pos 2 the name asked for is "cell3".
SendName NameForSend(const sheet::Workbook& wb, const sheet::Sheet& nb, std::int64_t pos) {
  std::vector<Cell> cells = NotebookCells(nb);
  const Cell& c = cells[std::size_t(pos)];
  if (std::string own = Name(c); !own.empty()) return {own, ""};
  std::string name = FreeCellName(wb, "cell" + std::to_string(pos + 1));
  return {name, WithName(c.Source, name)};
}

std::string SentWhere(const sheet::Workbook& wb, std::string_view name) {
  std::optional<sheet::FoundRegion> found = sheet::LookupRegion(wb, name);
  if (!found) return {};
  return fmt::format("{} is on {} at {}: nu.{} reads it", name, found->Sheet->Name(),
                     formula::Rect{found->Region.At, found->Region.At}.String(), name);
}

std::optional<sheet::Region> OutputRegionAt(const sheet::Sheet& s, formula::Addr a) {
  std::optional<sheet::Region> r = sheet::RegionCovering(s, a);
  if (!r || !r->Output) return std::nullopt;
  return r;
}

Result<std::string> FreezeOutput(sheet::Sheet& s, formula::Addr a) {
  std::optional<sheet::Region> r = OutputRegionAt(s, a);
  if (!r) return Fail("There's no output here");
  QEL_TRY(sheet::FreezeRegion(s, r->Name));
  return fmt::format("Froze {} into values: the cell no longer updates them", r->Name);
}

Result<std::string> DeleteOutput(sheet::Sheet& s, formula::Addr a) {
  std::optional<sheet::Region> r = OutputRegionAt(s, a);
  if (!r) return Fail("There's no output here");
  // r is a copy of the region, so its name is still there for the message once the region is
  // deleted.
  QEL_TRY(sheet::DeleteRegion(s, r->Name));
  return fmt::format("Removed {} from {}", r->Name, s.Name());
}

std::string RegionLine(const sheet::Workbook& wb, const sheet::Sheet& s, formula::Addr a) {
  std::optional<sheet::Region> r = OutputRegionAt(s, a);
  if (!r) return {};
  // Stays as it is when no notebook has a cell of the region's name.
  std::string from = "a notebook";
  for (const sheet::Sheet* nb : wb.Sheets())
    if (IsNotebook(*nb) && Names(NotebookCells(*nb)).count(r->Name) != 0) from = nb->Name();
  return fmt::format("Output of {} from {}, {}[column] in formulas", r->Name, from, r->Name);
}

}  // namespace qel::notebook
