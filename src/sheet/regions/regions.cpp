// Region records: run-time state, names, lookups, and adding, deleting and freezing a region.

#include <algorithm>
#include <array>

#include "base/unicode.h"
#include "sheet/edit/clip.h"
#include "sheet/regions/regions_internal.h"

namespace qel::sheet {

using namespace detail;

namespace detail {

namespace {

// Keeps two kinds of data apart: the region list, which changes through installState inside a
// step, and the run-time records in a SheetRegions part, which undo leaves alone. Lookups walk the
// list and join each region to its record by upper-cased name; covered and tableOf turn that pair
// into rectangles. Adding, deleting and freezing do their checks first, then copy the list, edit
// the copy and install it within one Workbook::change. The settle and the feeds find their work
// through the stale flags set here.
constexpr std::string_view kSheetPart = "regions.runtime";

// Installs a run-time part with no step open, so that no step keeps it and undo never puts an older one back.
template <typename Install>
void outsideSteps(Workbook& wb, Install install) {
  // The open step is parked while install runs, so SetPart finds none that could keep the older
  // part; afterwards the same step goes back and the caller's change continues. With no step open
  // this just moves a null pointer out and in.
  std::unique_ptr<Step> open = std::move(wb.hist().open);
  install();
  wb.hist().open = std::move(open);
}

}  // namespace

PartRef SheetRegions::CopyFor(const Sheet&) const { return std::make_shared<SheetRegions>(); }

// An installed part is changed in place through the const_cast, since no undo step holds an
// earlier copy to protect.
SheetRegions& runtime(Sheet& s) {
  if (const SheetRegions* rt = runtimeOf(s)) return const_cast<SheetRegions&>(*rt);
  auto rt = std::make_shared<SheetRegions>();
  outsideSteps(*s.Book(), [&] { s.SetPart(kSheetPart, rt); });
  return *rt;
}

// The local reference p ends with the call, so the pointer is good only while the sheet itself
// keeps the part.
const SheetRegions* runtimeOf(const Sheet& s) {
  PartRef p = s.PartOf(kSheetPart);
  return static_cast<const SheetRegions*>(p.get());
}

BookRegions& bookRuntime(Workbook& wb) {
  if (PartRef p = wb.PartOf(kSheetPart)) return const_cast<BookRegions&>(static_cast<const BookRegions&>(*p));
  auto rt = std::make_shared<BookRegions>();
  outsideSteps(wb, [&] { wb.SetPart(kSheetPart, rt); });
  return *rt;
}

// Only the name of r matters here, so a copy of the region finds the same record. Being a map
// entry, the record stays at its address when others are added.
RegionMeta& metaFor(Sheet& s, const Region& r) { return runtime(s).meta[upper(r.Name)]; }

const RegionMeta* metaOf(const Sheet& s, std::string_view upperName) {
  const SheetRegions* rt = runtimeOf(s);
  if (!rt) return nullptr;
  auto it = rt->meta.find(upperName);
  return it == rt->meta.end() ? nullptr : &it->second;
}

std::string upper(std::string_view s) { return unicode::ToUpper(s); }

std::string formulaKey(std::string_view name) { return "NU." + upper(name); }

// A refused region has written set to its anchor, so it covers one cell and not the table it
// wanted.
Rect covered(const RegionMeta* m, const Region& r) { return m && m->has ? m->written : Rect{r.At, r.At}; }

const Region* regionAt(const Sheet& s, Addr a) {
  for (const Region& r : s.regions().list)
    if (covered(metaOf(s, upper(r.Name)), r).Contains(a)) return &r;
  return nullptr;
}

const Region* regionNamed(const Sheet& s, std::string_view name) {
  std::string key = upper(name);
  for (const Region& r : s.regions().list)
    if (upper(r.Name) == key) return &r;
  return nullptr;
}

void installState(Sheet& s, RegionState next) {
  Workbook& wb = *s.Book();
  // try_emplace succeeds only for the step's first change to this sheet, so a step that installs
  // several states still undoes to the one before it began. The old state must be taken before
  // putRegionsBack replaces it.
  if (Step* st = wb.hist().open.get(); st && st->regions.try_emplace(&s, s.regions()).second) st->pin(s);
  SheetRegions& rt = runtime(s);
  // The flag is up only around putRegionsBack, which tells the package's own installs from those
  // of undo and redo; the latter ask for regions to be read again.
  rt.installing = true;
  s.putRegionsBack(next);
  rt.installing = false;
  rt.stale = true;
}

// Gives the last cell from zero-based addresses: anchor B2 is column 1, row 1, so 4 rows and 1
// column end at column 1, row 4, which is B5. The result is clamped to the grid's last column and
// row.
std::optional<Rect> tableOf(const RegionMeta* m, const Region& r) {
  if (r.File.Paged || !m || !m->why.empty() || m->rows <= 0 || m->cols <= 0) return std::nullopt;
  Addr to{std::min(r.At.Col + m->cols - 1, formula::MaxCols - 1),
          std::min(r.At.Row + m->rows - 1, formula::MaxRows - 1)};
  return Rect{r.At, to};
}

// Appends to out without removing duplicates, and adds nothing for a name no formula uses.
void readersOf(const Workbook& wb, std::string_view key, std::vector<Loc>& out) {
  auto it = wb.nameUsers().find(std::string(key));
  if (it != wb.nameUsers().end()) out.insert(out.end(), it->second.begin(), it->second.end());
}

std::optional<Rect> heldByArrays(const Sheet& s, const Region& r) {
  const RegionMeta* m = metaOf(s, upper(r.Name));
  if (!m || !m->has) return std::nullopt;
  if (m->why.empty()) return m->written;
  const Rect& need = m->need;
  if (!need.From.Valid() || !need.To.Valid()) return std::nullopt;
  // A filled cell that is neither the anchor nor part of a shown array stops the scan: typed data
  // there would refuse the table even if the arrays went away.
  bool clear = s.cells().keysIn(need.From, need.To, [&](Addr a) {
    return a == r.At || !s.Filled(a) || s.SpillAnchor(a).has_value();
  });
  if (!clear) return std::nullopt;
  // Regions are told apart by address, so r must be the element of the sheet's own list. A copy
  // would take its own anchor for another region's.
  for (const Region& o : s.regions().list)
    if (&o != &r && need.Contains(o.At)) return std::nullopt;
  return need;
}

void regionReaders(const Sheet& s, const Region& r, std::vector<Loc>& out) {
  readersOf(*s.Book(), formulaKey(r.Name), out);
  // Linked sources are read by their plain name.
  readersOf(*s.Book(), upper(r.Name), out);
}

}  // namespace detail

// --- Names -----------------------------------------------------------------------------------------------------

Status ValidName(std::string_view name) {
  // The empty test comes first because the digit rule reads name[0]. The size is counted in bytes.
  if (name.empty()) return Fail("Enter a name");
  if (name.size() > 64) return Fail("A name can be at most 64 characters");
  if (name[0] >= '0' && name[0] <= '9') return Fail("A name can't start with a digit");
  if (name.starts_with("__")) return Fail("Names starting with __ are the notebook's own");
  static constexpr std::array<std::string_view, 6> nushell{"in", "env", "nu", "it", "selection", "sheet"};
  std::string lower = unicode::ToLower(name);
  if (std::find(nushell.begin(), nushell.end(), lower) != nushell.end()) return Fail("${} is nushell's own", name);
  // Letters are ASCII only: each byte of an accented letter falls outside these ranges and fails.
  for (char b : name) {
    bool ok = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
    if (!ok) return Fail("A name can only have letters, digits and _");
  }
  return Ok();
}

// Names are unique across the whole workbook without regard to case, and the refusal quotes the
// existing name as it was written.
Status CheckRegionName(const Workbook& wb, std::string_view name, bool output) {
  QEL_TRY(ValidName(name));
  if (auto found = LookupRegion(wb, name)) return Fail("There's already a region named {}", found->Region.Name);
  std::string formulaName = "nu." + std::string(name);
  if (const Name* d = wb.LookupName(formulaName)) return Fail("{} already names {}", d->Name, d->Ref());
  if (auto table = wb.tableNamed(upper(name))) return Fail("There's already a table named {}", *table);
  std::string key = upper(name);
  for (const Sheet* s : wb.Sheets())
    if (const auto& tables = s->view().tables)
      for (const Table& t : *tables)
        if (upper(t.Name) == key) return Fail("There's already a table named {}", t.Name);
  // A sent output skips this test, as it carries its notebook cell's own name. CellNamed is empty
  // until something sets it, so it is tested before the call.
  if (!output && CellNamed && CellNamed(wb, name)) return Fail("A notebook cell is named {}", name);
  return Ok();
}

// --- Lookups ---------------------------------------------------------------------------------------------------

std::vector<Region> Regions(const Sheet& s) { return s.regions().list; }

bool HasRegions(const Sheet& s) { return !s.regions().list.empty(); }

// Returns a copy of the region, which stays usable after the sheet's list is replaced, though it
// no longer follows later changes.
std::optional<FoundRegion> LookupRegion(const Workbook& wb, std::string_view name) {
  std::string key = upper(name);
  for (Sheet* s : wb.Sheets())
    for (const Region& r : s->regions().list)
      if (upper(r.Name) == key) return FoundRegion{s, r};
  return std::nullopt;
}

std::optional<Region> RegionCovering(const Sheet& s, Addr a) {
  const Region* r = regionAt(s, a);
  return r ? std::optional<Region>(*r) : std::nullopt;
}

std::optional<std::pair<Region, Addr>> InRegion(const Sheet& s, Rect r) {
  for (const Region& g : s.regions().list) {
    Rect c = covered(metaOf(s, upper(g.Name)), g);
    // The overlap runs from the larger starts to the smaller ends. Region B2:B5 against A1:C3
    // gives B2:B3, so B2 is returned; if an end falls before its start, the two don't meet.
    Rect o{{std::max(c.From.Col, r.From.Col), std::max(c.From.Row, r.From.Row)},
           {std::min(c.To.Col, r.To.Col), std::min(c.To.Row, r.To.Row)}};
    if (o.From.Col <= o.To.Col && o.From.Row <= o.To.Row) return std::pair{g, o.From};
  }
  return std::nullopt;
}

std::optional<Rect> RegionTable(const Sheet& s, std::string_view name) {
  const Region* r = regionNamed(s, name);
  if (!r) return std::nullopt;
  return tableOf(metaOf(s, upper(r->Name)), *r);
}

// --- Changes ---------------------------------------------------------------------------------------------------

Status AddRegion(Sheet& s, const Region& r) {
  Workbook& wb = *s.Book();
  QEL_TRY(CheckRegionName(wb, r.Name, r.Output));
  // Valid comes first, so the other lookups are not made with an address outside the grid.
  if (!r.At.Valid() || s.Filled(r.At) || s.InPivot(r.At) || RegionCovering(s, r.At))
    return Fail("{}", r.Output ? "An output region needs an empty cell to start in"
                               : "A linked file needs an empty cell to start in");
  wb.change(&s, "add " + r.Name, Rect{r.At, r.At}, [&] {
    RegionState next = s.regions();
    next.list.push_back(r);
    installState(s, std::move(next));
  });
  // Set on the run-time record after the step, so it is no part of what undo restores; it makes
  // Wanting list the new region.
  metaFor(s, r).stale = true;
  return Ok();
}

Status DeleteRegion(Sheet& s, std::string_view name) {
  const Region* found = regionNamed(s, name);
  if (!found) return Fail("There's no region by that name");
  // A copy is needed because found points into the list that installState replaces.
  Region r = *found;
  Rect focus = covered(metaOf(s, upper(r.Name)), r);
  s.Book()->change(&s, "delete " + r.Name, focus, [&] {
    RegionState next = s.regions();
    std::erase(next.list, r);
    installState(s, std::move(next));
  });
  return Ok();
}

namespace {

// The typed cell a region cell becomes: its value read back under its own format (else the region's automatic
// one, so dates stay dates), with its style and note; the text "'" + the shown value when that cannot be typed.
Cell frozen(const Sheet& s, Addr a, const Cell& c) {
  // An explicit format wins; otherwise the automatic one moves into its place. Auto is then
  // cleared, since a typed cell has no feed to supply it.
  Cell in = c;
  if (in.Format.IsZero()) in.Format = in.Auto;
  in.Auto = {};
  Cell out = plain(in);
  // A value left without input gets an apostrophe: one shown as x becomes the input 'x with the
  // text value x, so editing it later keeps it text.
  if (out.Input.empty() && out.Value.Kind != value::KindEmpty) {
    std::string shown = s.ShownText(a);
    out.Input = "'" + shown;
    out.Value = value::Value{value::KindText, 0, shown};
  }
  return out;
}

}  // namespace

Status FreezeRegion(Sheet& s, std::string_view name) {
  const Region* found = regionNamed(s, name);
  if (!found) return Fail("There's no region by that name");
  Region r = *found;
  const RegionMeta* m = metaOf(s, upper(r.Name));
  std::vector<std::pair<Addr, Cell>> cells;
  // Cells are gathered before the step starts, while they are still marked as spilled and the
  // region still has its record. A refused or empty region has no table and is removed without
  // leaving typed cells.
  if (auto table = tableOf(m, r)) {
    Cell scratch;
    s.cells().anyKeysIn(table->From, table->To, [&](Addr a) {
      if (s.cells().derivedAt(a) & SlotSpilled)
        if (const Cell* c = s.cellAt(a, scratch)) cells.emplace_back(a, frozen(s, a, *c));
      return true;
    });
  }
  s.Book()->change(&s, "freeze " + r.Name, covered(m, r), [&] {
    // The region leaves the list before its cells are placed, so the typed values don't land in an
    // area it still covers.
    RegionState next = s.regions();
    std::erase(next.list, r);
    installState(s, std::move(next));
    for (auto& [a, c] : cells) s.place(a, std::move(c));
  });
  return Ok();
}

// --- State -----------------------------------------------------------------------------------------------------

std::optional<RegionStatus> StatusOf(const Sheet& s, std::string_view name) {
  const Region* r = regionNamed(s, name);
  if (!r) return std::nullopt;
  RegionStatus st;
  const RegionMeta* m = metaOf(s, upper(r->Name));
  // A region without a record gives a default status, which differs from none: the region exists
  // but nothing is known of its feed.
  if (!m) return st;
  st.Shows = m->has && m->why.empty() && m->rows > 0;
  st.Why = m->why;
  st.Written = m->written;
  st.Rows = m->rows;
  st.Cols = m->cols;
  st.Data = m->data;
  st.Dropped = m->dropped;
  st.Updated = m->updated;
  st.Err = m->err;
  st.Note = m->note;
  st.Paused = m->paused;
  st.Stale = m->stale;
  st.Reread = m->reread;
  return st;
}

// A region with no run-time record is not listed; MarkStale makes the record that brings it in.
std::vector<FoundRegion> Wanting(const Workbook& wb) {
  std::vector<FoundRegion> out;
  for (Sheet* s : wb.Sheets())
    for (const Region& r : s->regions().list)
      if (const RegionMeta* m = metaOf(*s, upper(r.Name)); m && (m->stale || m->reread)) out.push_back({s, r});
  return out;
}

void SetPaused(Sheet& s, std::string_view name, bool paused) {
  if (const Region* r = regionNamed(s, name)) metaFor(s, *r).paused = paused;
}

void PutRegionState(Sheet& s, RegionState next) { installState(s, std::move(next)); }

void MarkStale(Sheet& s, std::string_view name) {
  if (const Region* r = regionNamed(s, name)) {
    // Two flags are needed: the record's asks the feed for rows, the sheet's makes the settle
    // visit the sheet.
    metaFor(s, *r).stale = true;
    runtime(s).stale = true;
  }
}

std::vector<std::string> OldRegions(const Sheet& s) {
  const SheetRegions* rt = runtimeOf(s);
  return rt ? rt->oldForm : std::vector<std::string>{};
}

std::vector<std::string> TakeOldRegions(Sheet& s) {
  // Looking through the const form first avoids installing an empty part on a sheet that has none.
  if (!runtimeOf(s)) return {};
  return std::exchange(runtime(s).oldForm, {});
}

}  // namespace qel::sheet
