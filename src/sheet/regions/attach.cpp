// The regions' side of the model's seams: one object per seam, attached together.

#include <algorithm>

#include <fmt/format.h>

#include "sheet/cellguard.h"
#include "sheet/filerecord.h"
#include "sheet/namebinding.h"
#include "sheet/recalchook.h"
#include "sheet/regionhook.h"
#include "sheet/regions/regions_internal.h"
#include "sheet/shifthook.h"
#include "sheet/sourcereads.h"

namespace qel::sheet {

using namespace detail;

namespace {

struct Record final : FileRecord {
  std::string_view Key() const override { return "regions"; }
  bool OnSheet() const override { return true; }
  Status Read(Workbook& wb, Sheet* s, const qjson::Value& v) const override { return readRegions(wb, *s, v); }
  std::optional<std::string> Write(const Workbook&, const Sheet* s) const override { return writeRegionDefs(*s); }
  Status Loaded(Workbook& wb) const override { return checkSourceTabs(wb); }
};

struct Settler final : RecalcHook {
  void Closing(Workbook&) override {}
  std::vector<Sheet*> Stale(Workbook&) override { return {}; }
  void Refresh(Workbook&, const std::vector<Sheet*>&) override {}
  void Settle(Workbook& wb) override { settleRegions(wb); }
};

struct Shift final : ShiftHook {
  void LinesMoving(Sheet& s, bool rows, const formula::Span& span) override { shiftRegions(s, rows, span); }
  void LinesMoved(Sheet&, bool, const formula::Span&, const formula::PointMap&, const formula::RectMap&) override {}
  void BlockMoved(Sheet&, Sheet&, formula::Rect, formula::Rect, const formula::PointMap&,
                  const formula::RectMap&) override {}
  void SheetRenamed(Workbook&, std::string_view, std::string_view) override {}
};

// What a formula reads under a region's name: the region's table while it shows one. A linked source's table is the
// one its host reported, its last row clamped to a sheet's, which a read of the source takes for the source's end.
// Until the source has opened, the top of its first column stands in (standIn): a range, so that the call reading
// it is handed to the source host whole and shows "Loading…" (or the failure) until the source opens, when its
// readers are recalculated.
struct readTable {
  std::optional<Rect> table;
  bool standIn = false;
};

readTable tableToRead(const Sheet& s, const Region& r) {
  if (!r.File.Paged) return {tableOf(metaOf(s, upper(r.Name)), r)};
  SourceReads* reads = SourceReadsHooked();
  std::optional<Rect> t = reads ? reads->Table(s) : std::nullopt;
  if (!t) return {Rect{{0, 0}, {0, 1}}, true};
  t->To.Row = std::min(t->To.Row, formula::MaxRows - 1);
  return {t};
}

// The text of a table's header cell; a source keeps no cells, its header row is its column names.
std::string headerText(const Sheet& s, Addr a) {
  if (SourceReads* reads = s.IsSource() ? SourceReadsHooked() : nullptr)
    return reads->Cell(const_cast<Sheet&>(s), a).String();
  return s.Value(a).String();
}

// Why a region shows no table for formulas to read: the feed's error or the refusal, by the region's formula name.
std::string emptyWhy(const Sheet& s, const Region& r) {
  const RegionMeta* m = metaOf(s, upper(r.Name));
  std::string why = m ? (!m->err.empty() ? m->err : m->why) : std::string();
  if (why.empty()) return fmt::format("{} shows no table yet", r.FormulaName());
  return fmt::format("{}: {}", r.FormulaName(), why);
}

struct Names final : NameBinding {
  // "NU." + a region's upper-cased name: its table while it shows one, else no area ("#REF!").
  std::optional<BoundName> Bind(const Workbook& wb, std::string_view key) const override {
    if (key.size() <= 3 || !key.starts_with("NU.")) return std::nullopt;
    std::string_view rest = key.substr(3);
    for (Sheet* s : wb.Sheets())
      for (const Region& r : s->regions().list) {
        if (upper(r.Name) != rest) continue;
        if (auto read = tableToRead(*s, r); read.table) return BoundName{s, *read.table, r.Name, true};
        return BoundName{nullptr, {}, r.Name, true, emptyWhy(*s, r)};
      }
    return std::nullopt;
  }
  // A region's table under its plain name or its formula name (sales[amount], nu.sales[amount]), its first row's
  // texts naming the columns; it has no totals row.
  std::optional<formula::Node> BindTable(const Sheet& from, Addr at, const formula::TableRef& t) const override {
    std::string_view name = t.Table;
    if (name.size() > 3 && upper(name.substr(0, 3)) == "NU.") name.remove_prefix(3);
    std::optional<FoundRegion> found = LookupRegion(*from.Book(), name);
    if (!found) return std::nullopt;
    const Sheet& s = *found->Sheet;
    std::string sheetName = &s == &from ? std::string() : s.Name();
    readTable read = tableToRead(s, found->Region);
    if (read.standIn) return formula::Range{*read.table, {}, sheetName};
    const std::optional<Rect>& table = read.table;
    if (!table) return formula::RefErr{emptyWhy(s, found->Region)};
    auto [first, last] = t.Cols();
    std::int64_t c0 = table->From.Col, c1 = table->To.Col;
    if (!first.empty()) {
      auto column = [&](const std::string& name) -> std::optional<std::int64_t> {
        std::string key = upper(name);
        for (std::int64_t c = table->From.Col; c <= table->To.Col; ++c)
          if (upper(headerText(s, Addr{c, table->From.Row})) == key) return c;
        return std::nullopt;
      };
      auto a = column(first), b = column(last);
      if (!a || !b) return noColumn(t, [&](const formula::TableRef& one) { return column(one.From).has_value(); });
      c0 = std::min(*a, *b);
      c1 = std::max(*a, *b);
    }
    formula::TableItems rows = t.Rows();
    std::int64_t r0 = table->From.Row + 1, r1 = table->To.Row;
    if (rows & formula::ItemThisRow) {
      if (&s != &from || at.Row < r0 || at.Row > r1) return formula::RefErr{};
      r0 = r1 = at.Row;
    } else {
      if (rows & formula::ItemHeaders) r0 = table->From.Row;
      if (!(rows & formula::ItemData)) r1 = (rows & formula::ItemHeaders) ? table->From.Row : r0 - 1;
      if (r1 < r0) return formula::RefErr{};
    }
    if (r0 == r1 && c0 == c1) return formula::Ref{Addr{c0, r0}, 0, sheetName};
    return formula::Range{Rect{{c0, r0}, {c1, r1}}, {}, sheetName};
  }
};

struct Guard final : CellGuard {
  std::optional<EntryCheck> Check(const Sheet&, Addr, std::string_view) const override { return std::nullopt; }
  Writer WriterOf(const Sheet& s, Addr a) const override {
    if (s.regions().list.empty()) return {};
    Sheet* self = const_cast<Sheet*>(&s);
    if (s.IsSource()) return Writer{Holder::LinkedSource, self, Rect{a, a}, {}};
    const Region* r = s.RegionAt(a);
    if (!r) return {};
    Rect area = covered(metaOf(s, upper(r->Name)), *r);
    if (r->File.Paged) return Writer{Holder::LinkedSource, self, area, r->Name};
    if (r->Linked()) return Writer{Holder::LinkedFile, self, area, r->File.Path};
    return Writer{Holder::NotebookOutput, self, area, r->Name};
  }
};

struct Hook final : RegionHook {
  bool IsSource(const Sheet& s) const override {
    for (const Region& r : s.regions().list)
      if (r.File.Paged) return true;
    return false;
  }
  const Region* RegionAt(const Sheet& s, Addr a) const override { return regionAt(s, a); }
  std::optional<CellStore::DerivedOf> OwnerOf(const Sheet& s, Addr a) const override {
    if (!ownerOf(s, a)) return std::nullopt;
    return s.cells().derivedOf(a);
  }
  void Touched(Sheet& s, Addr a, const Cell* c) override { regionTouched(s, a, c); }
  std::vector<Loc> EmptyMoved(Sheet& s, const RegionState& saved) override { return emptyMoved(s, saved); }
  std::vector<Loc> EmptyUnder(Sheet& s, const Image& img) override { return emptyUnder(s, img); }
  void PuttingBack(Sheet& s, const RegionState& saved) override { putRegionsBack(s, saved); }
  std::optional<std::string> ReadUnder(const Sheet& s, Addr anchor, Rect area) const override {
    for (const Region& r : s.regions().list) {
      std::optional<Rect> held = heldByArrays(s, r);
      if (!held || held->To.Col < area.From.Col || held->From.Col > area.To.Col || held->To.Row < area.From.Row ||
          held->From.Row > area.To.Row) {
        continue;
      }
      std::vector<Loc> readers;
      regionReaders(s, r, readers);
      if (std::find(readers.begin(), readers.end(), Loc{const_cast<Sheet*>(&s), anchor}) != readers.end()) {
        return r.Name;
      }
    }
    return std::nullopt;
  }
};

Record record;
Settler settle;
Shift shift;
Names names;
Guard guard;
Hook hook;

}  // namespace

void AttachRegions() {
  AttachRecord(record);
  AttachHook(settle);
  AttachShift(shift);
  AttachBinding(names);
  AttachGuard(guard);
  AttachRegionHook(hook);
}

void DetachRegions() {
  DetachRecord(record);
  DetachHook(settle);
  DetachShift(shift);
  DetachBinding(names);
  DetachGuard(guard);
  DetachRegionHook(hook);
}

}  // namespace qel::sheet
