// The model's side of the features that live beside the grid, as they behave while a workbook has none of them:
// no merges, no spills, no regions or linked sources, no tables, no rule formulas, no pivot tables. Each
// feature replaces its functions here with its own when it arrives.

#include "sheet/namebinding.h"
#include "sheet/workbook.h"

namespace qel::sheet {

// --- Sheet -----------------------------------------------------------------------------------------------------

bool Sheet::InPivot(Addr a) const { return pivot_.def && pivot_.out.Contains(a); }

bool Sheet::IsSource() const { return false; }

const Region* Sheet::RegionAt(Addr) const { return nullptr; }

std::optional<CellStore::DerivedOf> Sheet::ownerOf(Addr) const { return std::nullopt; }

void Sheet::regionTouched(Addr, const sheet::Cell*) {}

std::vector<Loc> Sheet::emptyMoved(const RegionState&) { return {}; }

std::vector<Loc> Sheet::emptyUnder(const Image&) { return {}; }

void Sheet::putRegionsBack(const RegionState& saved) { regions_ = saved; }

void Sheet::shiftRegions(bool, const formula::Span&) {}

void Sheet::shiftCharts(const formula::PointMap&, const formula::RectMap&) {}

void Sheet::shiftPivots(bool, const formula::Span&) {}

void Sheet::shiftRules(bool, const formula::Span&) {}

void Sheet::remapTables(Addr, Addr, const formula::RectMap&) {}

void Sheet::moveTablesTo(sheet::Sheet*, Addr, Addr, Addr) {}

void Sheet::moveRules(Addr, Addr, Addr, Addr, const formula::PointMap&, const formula::RectMap&) {}

void Sheet::moveRulesTo(sheet::Sheet*, Addr, Addr, Addr) {}

void Sheet::copyFeaturesTo(Sheet& dst) const {
  dst.lines_ = lines_;
  dst.view_ = view_;
  dst.charts_ = charts_;
  dst.rules_ = rules_;
  dst.pivot_.def = pivot_.def;
  dst.pivot_.stale = pivot_.def.has_value();
  dst.pivot_.out = pivot_.out;
  dst.pivot_.fit = pivot_.fit;
  // File parts kept whole go along, except those whose names must stay unique in the workbook.
  dst.kept_ = kept_;
  for (std::string_view unique : {"tables", "regions", "notebookCells", "tab", "reactive"})
    if (auto it = dst.kept_.members.find(unique); it != dst.kept_.members.end()) dst.kept_.members.erase(it);
}

// --- Workbook --------------------------------------------------------------------------------------------------

void Workbook::settleTables() {}

std::vector<NamedUsers> Workbook::tablesInUse() const { return {}; }

std::vector<NamedUsers> Workbook::regionsInUse() const { return {}; }

bool Workbook::regionName(std::string_view) const { return false; }

std::optional<std::string> Workbook::tableNamed(std::string_view) const { return std::nullopt; }

std::vector<Sheet*> Workbook::stalePivots() { return {}; }

void Workbook::refreshPivots(const std::vector<sheet::Sheet*>&) {}

void Workbook::settleRegions() {}

void Workbook::renamePivots(std::string_view, std::string_view) {}

void Workbook::renameRules(std::string_view, std::string_view) {}

}  // namespace qel::sheet
