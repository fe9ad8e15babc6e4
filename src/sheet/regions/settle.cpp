// Writing a region's table into the sheet, and the settle that follows every recalculation.
//
// Workload: a region holds from a handful of cells to millions (a followed log file), and grows mostly by
// appended rows. So writes touch only what changes: an append writes its new rows alone, an unchanged value is not
// written again (and recalculates nothing), and every walk over a region's rectangle visits the stored cells
// through the occupancy index, never the rectangle's empty cells.

#include <algorithm>

#include "sheet/regions/regions_internal.h"

namespace qel::sheet::detail {

namespace {

// Places a delivered table on the sheet, takes it away again, and gathers the cells that formulas
// must be recalculated from. RegionMeta holds what a region shows now: writeTable compares a new
// table with it, clears the owned cells that drop out, writes the rest and stores the new shape.
// Table values pass through writeRegionCell, which skips cells the region may not write.
// settleRegions walks the workbook's sheets, has writeRegions drop the state of unlisted regions,
// and hands the gathered cells to one recalculation.
const value::Value kRefErr{value::KindError, 0, "#REF!"};

bool inside(const Rect& inner, const Rect& outer) { return outer.Contains(inner.From) && outer.Contains(inner.To); }

void add(std::vector<Loc>& out, const std::vector<Loc>& more) { out.insert(out.end(), more.begin(), more.end()); }

void writeRow(Sheet& s, Addr first, const LiveRow& row, std::int64_t width, bool empties, const RegionMeta& m,
              std::vector<Loc>& out) {
  // A row shorter than width is padded with this empty cell. With empties off such cells are
  // skipped, which suits only places where no earlier value can stand.
  static const LiveCell none;
  for (std::int64_t c = 0; c < width; ++c) {
    const LiveCell& cell = c < std::int64_t(row.size()) ? row[std::size_t(c)] : none;
    if (cell.V.Kind == value::KindEmpty && !empties) continue;
    writeRegionCell(s, Addr{first.Col + c, first.Row}, m, cell.V, cell.F, out);
  }
}

}  // namespace

// --- Ownership -------------------------------------------------------------------------------------------------

bool regionOwns(const Sheet& s, Addr a, const RegionMeta& m) {
  // Lying in the written rectangle isn't enough: the cell must also carry SlotSpilled and be
  // neither an array's anchor nor part of its area.
  if (!m.has || !m.written.Contains(a)) return false;
  if (!(s.cells().derivedAt(a) & SlotSpilled)) return false;
  return !s.SpillAnchor(a) && !s.SpillArea(a);
}

// The returned pointers lead into the sheet's region list and state, so use them before either
// changes.
std::optional<Owner> ownerOf(const Sheet& s, Addr a) {
  if (!(s.cells().derivedAt(a) & SlotSpilled)) return std::nullopt;
  for (const Region& r : s.regions().list)
    if (const RegionMeta* m = metaOf(s, upper(r.Name)); m && regionOwns(s, a, *m)) return Owner{&r, m};
  return std::nullopt;
}

bool writable(const Sheet& s, Addr a, const RegionMeta& m) {
  if (regionOwns(s, a, m)) return true;
  return !s.SpillAnchor(a) && !s.SpillArea(a) && !s.Filled(a);
}

void writeRegionCell(Sheet& s, Addr a, const RegionMeta& m, const value::Value& v, const value::Format& f,
                     std::vector<Loc>& out) {
  if (!writable(s, a, m)) return;
  if (s.writeSpilled(a, v, f)) out.push_back(Loc{&s, a});
}

// --- Clearing --------------------------------------------------------------------------------------------------

std::vector<Loc> clearOwned(Sheet& s, RegionMeta& m, std::optional<Rect> keep) {
  std::vector<Loc> out;
  // A table that only grows clears nothing: with A1:A4 written and A1:A6 to keep, the walk is
  // skipped.
  if (!m.has || (keep && inside(m.written, *keep))) return out;
  // Collected first and erased afterwards, so the occupancy index isn't changed while it is being
  // walked.
  std::vector<Addr> gone;
  s.cells().anyKeysIn(m.written.From, m.written.To, [&](Addr a) {
    if ((!keep || !keep->Contains(a)) && regionOwns(s, a, m)) gone.push_back(a);
    return true;
  });
  out.reserve(gone.size());
  for (Addr a : gone) {
    // What the user gave the cell stays: its own format, style and note.
    s.writeSpilled(a, value::Value{}, {});
    out.push_back(Loc{&s, a});
  }
  if (gone.empty()) return out;
  if (SheetRegions* rt = &runtime(s))
    for (auto& [name, other] : rt->meta) {
      // A refused region whose needed rectangle covers a freed cell goes stale; one such cell is
      // enough.
      if (&other == &m || other.why.empty()) continue;
      for (Addr a : gone)
        if (other.need.Contains(a)) {
          other.stale = true;
          break;
        }
    }
  return out;
}

// clearOwned, area() and the readers need the old state, so the fields are reset only after them.
std::vector<Loc> emptyRegion(Sheet& s, RegionMeta& m, const Region& r) {
  std::vector<Loc> out = clearOwned(s, m, std::nullopt);
  if (m.has) {
    add(out, regionMoved(s, m.area(), std::nullopt));
    regionReaders(s, r, out);
  }
  m.has = false;
  m.rows = m.cols = 0;
  m.why.clear();
  m.placed = false;
  m.data = 0;
  m.stale = true;
  return out;
}

// --- Writing a table -------------------------------------------------------------------------------------------

std::vector<Loc> writeTable(Sheet& s, RegionMeta& m, const LiveRow* header, const Entries& rows, bool reset,
                            const Region& r) {
  std::vector<Loc> out;
  // The width is the widest of header and rows, and an append never narrows the table. Null rows
  // still count towards the height, as does the header line: two columns and three rows give width
  // 2, height 4.
  std::int64_t width = header ? std::int64_t(header->size()) : 0;
  for (const LiveRow* row : rows)
    if (row) width = std::max(width, std::int64_t(row->size()));
  if (!reset) width = std::max(width, m.cols);
  std::int64_t height = width == 0 ? 0 : std::int64_t(rows.size()) + 1;

  const std::int64_t prevRows = m.rows, prevCols = m.cols;
  const bool prevHas = m.has;
  const Rect prevWritten = m.written, prevArea = m.area();

  add(out, makeRoomAt(s, r));

  // An empty table still takes its anchor, hence the lower bound of 1. From B2, width 2 and height
  // 4 end at C5.
  Addr last{r.At.Col + std::max<std::int64_t>(width, 1) - 1, r.At.Row + std::max<std::int64_t>(height, 1) - 1};
  bool whole = !m.why.empty() || m.placed;
  m.why.clear();
  m.placed = false;
  m.byArray = false;
  if (last.Row >= formula::MaxRows || last.Col >= formula::MaxCols) {
    m.why = "can't show: it would go past the edge of the sheet";
  } else {
    Blocked b = inTheWay(s, r.At, last, m, whole, r);
    if (b.at) {
      m.why = "can't show: it would overwrite data in " + b.at->String();
      m.byArray = b.array;
    } else {
      for (const std::string& name : b.giveWay)
        if (const Region* loser = regionNamed(s, name)) add(out, giveWay(s, r.At, *loser));
    }
  }
  Rect rect{r.At, last};
  const Entries none;
  const Entries* data = &rows;
  if (!m.why.empty()) {
    // The rectangle the table wanted, cut to the sheet, is kept so that clearOwned can tell when
    // space in it is freed. The region itself shrinks to its anchor.
    m.need = Rect{r.At, {std::min(last.Col, formula::MaxCols - 1), std::min(last.Row, formula::MaxRows - 1)}};
    width = height = 0;
    rect = Rect{r.At, r.At};
    header = nullptr;
    data = &none;
  }

  // clearOwned works from the old written rectangle, so it runs before the new one is stored; the
  // writes below check ownership against the new one.
  add(out, clearOwned(s, m, rect));
  m.written = rect;
  m.has = true;

  if (!m.why.empty() || (height == 0 && !m.err.empty())) {
    writeRegionCell(s, r.At, m, kRefErr, {}, out);
  } else if (width == 0) {
    // Nothing to show: the anchor keeps no value of an earlier table.
    writeRegionCell(s, r.At, m, value::Value{}, {}, out);
  }
  if (width > 0 && header) writeRow(s, r.At, *header, width, true, m, out);
  if (width > 0 && !header) writeRow(s, r.At, LiveRow{}, width, true, m, out);
  for (std::size_t i = 0; i < data->size(); ++i) {
    const LiveRow* row = (*data)[i];
    if (!row) continue;
    std::int64_t at = std::int64_t(i) + 1;
    // Rows at or past the old height have no old values to blank. With prevRows 4, an append's row
    // at 4 skips its empties, while one rewritten at 3 writes them.
    writeRow(s, Addr{r.At.Col, r.At.Row + at}, *row, width, reset || at < prevRows, m, out);
  }
  m.rows = height;
  m.cols = width;

  // Done once, for the first table shown with a data row; a refusal has height 0 and doesn't use
  // it up.
  if (!m.fitted && height > 1) {
    m.fitted = true;
    fitTable(s, r.At, height, width);
  }
  freedFor(s, out);
  if (!prevHas || prevArea != m.area() || !m.why.empty()) {
    if (prevHas)
      add(out, regionMoved(s, prevArea, m.area()));
    else
      add(out, regionMoved(s, std::nullopt, m.area()));
  }
  // With place and shape unchanged, readers are added only if out holds a cell. A changed shape
  // goes on to regionReaders even when out is empty.
  if (prevHas && prevWritten == m.written && prevRows == m.rows && prevCols == m.cols) {
    // Structured references read the table through its plain name, which no named area in use stands for.
    if (!out.empty()) readersOf(*s.Book(), upper(r.Name), out);
    return out;
  }
  regionReaders(s, r, out);
  return out;
}

// --- Settling --------------------------------------------------------------------------------------------------

std::vector<Loc> writeRegions(Sheet& s) {
  std::vector<Loc> out;
  SheetRegions& rt = runtime(s);
  // Names are gathered first, because erasing from the map inside the loop would invalidate its
  // iterator.
  std::vector<std::string> gone;
  for (const auto& [name, m] : rt.meta) {
    bool listed = std::any_of(s.regions().list.begin(), s.regions().list.end(),
                              [&](const Region& r) { return upper(r.Name) == name; });
    if (!listed) gone.push_back(name);
  }
  for (const std::string& name : gone) {
    RegionMeta& m = rt.meta[name];
    add(out, clearOwned(s, m, std::nullopt));
    if (m.has) add(out, regionMoved(s, m.area(), std::nullopt));
    rt.meta.erase(name);
    // The freed space may let a refused region show.
    for (auto& [other, om] : rt.meta)
      if (!om.why.empty()) om.stale = true;
    readersOf(*s.Book(), "NU." + name, out);
  }
  for (const Region& r : s.regions().list) {
    RegionMeta& m = metaFor(s, r);
    // A paged region keeps its reread mark here; others are emptied, which also marks them stale.
    if (m.reread && !r.File.Paged) {
      m.reread = false;
      add(out, emptyRegion(s, m, r));
    }
  }
  return out;
}

void settleRegions(Workbook& wb) {
  bool any = false;
  for (Sheet* s : wb.Sheets())
    if (const SheetRegions* rt = runtimeOf(*s); rt && (rt->stale || !s->regions().list.empty())) any = true;
  if (!any) return;
  BookRegions& book = bookRuntime(wb);
  // The recalculation below can lead back here; the flag makes that inner call return at once.
  if (book.settling) return;
  book.settling = true;
  std::vector<Loc> out;
  for (Sheet* s : wb.Sheets()) {
    const SheetRegions* rt = runtimeOf(*s);
    if (!rt) continue;
    add(out, regionsUnderArrays(*s));
    regionsFreedOfArrays(*s);
    if (rt->stale) {
      // Cleared before writeRegions, so a mark set while it runs lasts until the next settle.
      runtime(*s).stale = false;
      add(out, writeRegions(*s));
    }
  }
  if (!out.empty()) wb.recalcFrom(out, true);
  book.settling = false;
}

}  // namespace qel::sheet::detail
