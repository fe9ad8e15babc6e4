// The model's side of the subsystems that live beside the grid. Each seam keeps the implementations attached to
// it in the order they came; the model calls every one of them at its point and, with none attached, behaves as a
// workbook without tables, rules, charts, pivots or regions. The region records the model holds itself behave as
// a sheet without regions until the regions subsystem fills them.

#include <algorithm>

#include <fmt/format.h>
#include <vector>

#include "sheet/cellguard.h"
#include "sheet/filerecord.h"
#include "sheet/namebinding.h"
#include "sheet/recalchook.h"
#include "sheet/regionhook.h"
#include "sheet/shifthook.h"
#include "sheet/sourcereads.h"
#include "sheet/undopart.h"
#include "sheet/workbook.h"

namespace qel::sheet {

namespace {

// The implementations of one seam. Attaching happens at start, before any workbook is used, so reads need no
// lock; a second attach of the same implementation is ignored.
template <typename T>
struct Attached {
  // Plain pointers that own nothing: an implementation must outlive its place here or be detached
  // first. The order of attaching is the order of calling, and decides who wins where the first
  // answer counts.
  std::vector<T*> list;
  void attach(T& t) {
    if (std::find(list.begin(), list.end(), &t) == list.end()) list.push_back(&t);
  }
  // Detaching something that was never attached changes nothing.
  void detach(T& t) { std::erase(list, &t); }
};

// One list for each T, and const counts: attached<const FileRecord>() and attached<FileRecord>()
// would be two separate lists, so each seam must spell its type the same way everywhere. The list
// is built on first use, so attaching also works from the initialisers of globals in other source
// files.
template <typename T>
Attached<T>& attached() {
  static Attached<T> a;
  return a;
}

}  // namespace

// --- Attaching -------------------------------------------------------------------------------------------------

void AttachRecord(const FileRecord& r) { attached<const FileRecord>().attach(r); }
void DetachRecord(const FileRecord& r) { attached<const FileRecord>().detach(r); }
// Key and place must both match, so a workbook record and a sheet record can share a key. If two
// records fit, the one attached first is used; null means nobody handles the key.
const FileRecord* RecordFor(std::string_view key, bool onSheet) {
  for (const FileRecord* r : attached<const FileRecord>().list)
    if (r->OnSheet() == onSheet && r->Key() == key) return r;
  return nullptr;
}

// The default has nothing to do after loading, so only records that need a last step override it.
Status FileRecord::Loaded(Workbook&) const { return Ok(); }
Status RecordsLoaded(Workbook& wb) {
  // Records are told in the order they were attached, and the first failure is returned without
  // telling the rest.
  for (const FileRecord* r : attached<const FileRecord>().list) QEL_TRY(r->Loaded(wb));
  return Ok();
}

void AttachBinding(const NameBinding& b) { attached<const NameBinding>().attach(b); }
void DetachBinding(const NameBinding& b) { attached<const NameBinding>().detach(b); }
// A view of the live list, not a copy: attaching may move the storage, so don't hold the span
// across an attach or detach. The same goes for Hooks, Shifts and Guards.
std::span<const NameBinding* const> Bindings() { return attached<const NameBinding>().list; }

void AttachHook(RecalcHook& h) { attached<RecalcHook>().attach(h); }
void DetachHook(RecalcHook& h) { attached<RecalcHook>().detach(h); }
std::span<RecalcHook* const> Hooks() { return attached<RecalcHook>().list; }

void AttachShift(ShiftHook& h) { attached<ShiftHook>().attach(h); }
void DetachShift(ShiftHook& h) { attached<ShiftHook>().detach(h); }
std::span<ShiftHook* const> Shifts() { return attached<ShiftHook>().list; }

void AttachGuard(const CellGuard& g) { attached<const CellGuard>().attach(g); }
void DetachGuard(const CellGuard& g) { attached<const CellGuard>().detach(g); }
std::span<const CellGuard* const> Guards() { return attached<const CellGuard>().list; }

void AttachRegionHook(RegionHook& h) { attached<RegionHook>().attach(h); }
void DetachRegionHook(RegionHook& h) { attached<RegionHook>().detach(h); }
// Unlike the seams that call everyone, only the hook attached first is used. A second one stays in
// the list unused until the first is detached. Null means there is none, and callers here test for
// it.
RegionHook* RegionHooked() {
  const auto& l = attached<RegionHook>().list;
  return l.empty() ? nullptr : l.front();
}

// The base answers for a reader that overrides only part of the interface: no column is numeric,
// there is no table, and a pivot gets a sentence saying why it can't be filled.
bool SourceReads::Numeric(const Sheet&, std::int64_t) { return false; }

std::optional<formula::Rect> SourceReads::Table(const Sheet&) { return std::nullopt; }

std::pair<SourceAnswer, bool> SourceReads::AskPivot(Sheet&, Sheet&, const Pivot&) {
  return {SourceAnswer{.Why = "Nothing reads linked sources here"}, true};
}

void AttachSourceReads(SourceReads& r) { attached<SourceReads>().attach(r); }
void DetachSourceReads(SourceReads& r) { attached<SourceReads>().detach(r); }
// As with RegionHooked, the first one attached serves alone.
SourceReads* SourceReadsHooked() {
  const auto& l = attached<SourceReads>().list;
  return l.empty() ? nullptr : l.front();
}

// --- Names -----------------------------------------------------------------------------------------------------

std::optional<BoundName> BindName(const Workbook& wb, std::string_view key) {
  // The first binding that knows the key wins, so attach order settles a name claimed by two of
  // them.
  for (const NameBinding* b : Bindings())
    if (auto bound = b->Bind(wb, key)) return bound;
  return std::nullopt;
}

std::optional<formula::Node> BindTable(const Sheet& s, Addr at, const formula::TableRef& t) {
  for (const NameBinding* b : Bindings())
    if (auto bound = b->BindTable(s, at, t)) return bound;
  return std::nullopt;
}

// Says which end of a column reference is missing. It expects a reference already known to fail:
// it tests only From, and blames To whenever From exists. For Jan to Apr in Sales, with Jan
// present, the message is "Sales has no column called Apr".
formula::RefErr noColumn(const formula::TableRef& t, const std::function<bool(const formula::TableRef&)>& has) {
  formula::TableRef first = t;
  // With To emptied, has answers for the From column alone.
  first.To.clear();
  const std::string& missing = has(first) ? t.To : t.From;
  return formula::RefErr{fmt::format("{} has no column called {}", t.Table, missing)};
}

namespace {

// The named areas of one kind that formulas use: every key of nameUsers that is no defined name but a bound one.
template <typename Names>
std::vector<NamedUsers> boundInUse(const Workbook& wb, const Names& defined, bool region) {
  std::vector<NamedUsers> out;
  // Without bindings no key can be bound, so the walk over all used names is skipped.
  if (Bindings().empty()) return out;
  for (const auto& [key, users] : wb.nameUsers()) {
    // A defined name hides a table or region of the same name, so its users are not counted for
    // the bound one.
    if (defined.contains(key)) continue;
    std::optional<BoundName> b = BindName(wb, key);
    // A region without an output table (no sheet) has no area formulas could read.
    if (!b || b->Region != region || !b->Sheet) continue;
    // Keeps a pointer to the entry's users instead of copying them, so the result must be used
    // before nameUsers changes.
    out.push_back(NamedUsers{b->Sheet, b->Area, &users, region});
  }
  return out;
}

}  // namespace

std::vector<NamedUsers> Workbook::tablesInUse() const { return boundInUse(*this, names_, false); }

std::vector<NamedUsers> Workbook::regionsInUse() const { return boundInUse(*this, names_, true); }

// Asks the bindings only; unlike regionsInUse it does not check whether a defined name has the
// same key.
bool Workbook::regionName(std::string_view key) const {
  std::optional<BoundName> b = BindName(*this, key);
  return b && b->Region;
}

// Returns the name as the binding holds it, which may be spelled differently from the key. A
// region gives nullopt just as an unknown key does.
std::optional<std::string> Workbook::tableNamed(std::string_view key) const {
  std::optional<BoundName> b = BindName(*this, key);
  if (!b || b->Region) return std::nullopt;
  return b->Name;
}

// --- Recalculation ---------------------------------------------------------------------------------------------

void Workbook::closingHooks() {
  for (RecalcHook* h : Hooks()) h->Closing(*this);
}

// Merges the answers of all hooks. A sheet named by several appears once, at the place where it
// was first named, so it is not handled twice.
std::vector<Sheet*> Workbook::staleHooks() {
  std::vector<sheet::Sheet*> out;
  for (RecalcHook* h : Hooks())
    for (sheet::Sheet* s : h->Stale(*this))
      if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  return out;
}

// Every hook gets the same list, which may hold sheets that another hook named.
void Workbook::refreshHooks(const std::vector<sheet::Sheet*>& stale) {
  for (RecalcHook* h : Hooks()) h->Refresh(*this, stale);
}

void Workbook::settleHooks() {
  for (RecalcHook* h : Hooks()) h->Settle(*this);
}

// --- Shifts ----------------------------------------------------------------------------------------------------

void Sheet::shiftingLines(bool rows, const formula::Span& span) {
  // Here hooks learn only which lines are concerned. The maps from old to new addresses come with
  // shiftedLines, so a hook that moves its own addresses does it there.
  for (ShiftHook* h : Shifts()) h->LinesMoving(*this, rows, span);
}

void Sheet::shiftedLines(bool rows, const formula::Span& span, const formula::PointMap& point,
                         const formula::RectMap& range) {
  for (ShiftHook* h : Shifts()) h->LinesMoved(*this, rows, span, point, range);
}

// Called on the sheet the block leaves; dst is where it arrives.
void Sheet::movedBlock(sheet::Sheet& dst, Rect from, Rect to, const formula::PointMap& point,
                       const formula::RectMap& range) {
  for (ShiftHook* h : Shifts()) h->BlockMoved(*this, dst, from, to, point, range);
}

void Workbook::renamedSheet(std::string_view oldKey, std::string_view newName) {
  for (ShiftHook* h : Shifts()) h->SheetRenamed(*this, oldKey, newName);
}

// --- Parts -----------------------------------------------------------------------------------------------------

std::shared_ptr<const Part> Part::CopyFor(const Sheet&) const { return shared_from_this(); }

namespace {

// Null means there is no such part; put keeps this clear by never storing a null.
PartRef find(const Parts& parts, std::string_view key) {
  auto it = parts.find(key);
  return it == parts.end() ? nullptr : it->second;
}

// A null part removes the entry, so setting and removing share one path. Undo data relies on the
// same meaning: null stands for "there was none".
void put(Parts& parts, std::string_view key, PartRef p) {
  if (p) {
    parts.insert_or_assign(std::string(key), std::move(p));
  } else if (auto it = parts.find(key); it != parts.end()) {
    parts.erase(it);
  }
}

}  // namespace

PartRef Sheet::PartOf(std::string_view key) const { return find(parts_, key); }

// Goes through the workbook rather than writing parts_ directly, because putPart also records the
// old part for undo and raises the sheet's version.
void Sheet::SetPart(std::string_view key, PartRef p) { wb_->putPart(PartKey{this, std::string(key)}, std::move(p)); }

PartRef Workbook::PartOf(std::string_view key) const { return find(parts_, key); }

// A null sheet in the key marks a part of the workbook itself.
void Workbook::SetPart(std::string_view key, PartRef p) { putPart(PartKey{nullptr, std::string(key)}, std::move(p)); }

PartRef Workbook::partOf(const PartKey& k) const { return find(k.s ? k.s->parts_ : parts_, k.key); }

// The one path by which SetPart changes parts. It saves the old part in the open undo step, raises
// the version, then stores the new one; saving after storing would record the new part as the old.
void Workbook::putPart(const PartKey& k, PartRef p) {
  // Compares pointers, not contents: setting the same object again does nothing, while an equal
  // but new object counts as a change.
  if (partOf(k) == p) return;
  // try_emplace keeps the first saved value. If one step sets A to B and then to C, A stays
  // recorded, so undo returns to the state before the step. The sheet is pinned only when its key
  // is first saved. With no open step nothing is recorded.
  if (Step* st = hist_.open.get(); st && st->parts.try_emplace(k, partOf(k)).second && k.s) st->pin(*k.s);
  if (k.s) ++k.s->version_;
  put(k.s ? k.s->parts_ : parts_, k.key, std::move(p));
}

// --- Sheet -----------------------------------------------------------------------------------------------------

bool Sheet::InPivot(Addr a) const { return pivot_.def && pivot_.out.Contains(a); }

// Refuses when r shares even one cell with the pivot's output. With results in B2:D5, an edit of
// D5:F9 is refused and one of E2:E5 passes. Without a definition the old output area no longer
// protects anything.
Status Sheet::guardPivot(Rect r) const {
  const Rect& o = pivot_.out;
  if (!pivot_.def || r.To.Col < o.From.Col || r.From.Col > o.To.Col || r.To.Row < o.From.Row || r.From.Row > o.To.Row)
    return Ok();
  return Fail("Pivot table results can't be edited: change the pivot with Data > Edit pivot table");
}

bool Sheet::IsSource() const {
  // Every cell a formula reads asks this: the sheet's own list answers most sheets.
  if (regions_.list.empty()) return false;
  // Regions without a hook make no source: the hook is what can tell.
  RegionHook* h = RegionHooked();
  return h && h->IsSource(*this);
}

const Region* Sheet::RegionAt(Addr a) const {
  RegionHook* h = RegionHooked();
  return h && !regions_.list.empty() ? h->RegionAt(*this, a) : nullptr;
}

// Asks the hook even if the sheet lists no regions, unlike RegionAt.
std::optional<CellStore::DerivedOf> Sheet::ownerOf(Addr a) const {
  RegionHook* h = RegionHooked();
  return h ? h->OwnerOf(*this, a) : std::nullopt;
}

void Sheet::regionTouched(Addr a, const sheet::Cell* c) {
  if (RegionHook* h = RegionHooked()) h->Touched(*this, a, c);
}

// Doesn't test the sheet's own list, because saved may hold regions while the sheet has none at
// the moment.
std::vector<Loc> Sheet::emptyMoved(const RegionState& saved) {
  RegionHook* h = RegionHooked();
  return h ? h->EmptyMoved(*this, saved) : std::vector<Loc>{};
}

std::vector<Loc> Sheet::emptyUnder(const Image& img) {
  RegionHook* h = RegionHooked();
  return h && !regions_.list.empty() ? h->EmptyUnder(*this, img) : std::vector<Loc>{};
}

void Sheet::putRegionsBack(const RegionState& saved) {
  // The hook runs before the assignment so it can still see the current regions beside the saved
  // ones; afterwards both would be the same. The state is put back even without a hook.
  if (RegionHook* h = RegionHooked()) h->PuttingBack(*this, saved);
  regions_ = saved;
}

// Copies what sits beside the cells straight into dst, without undo records or a version change.
// The live regions_ are not among it.
void Sheet::copyFeaturesTo(Sheet& dst) const {
  dst.lines_ = lines_;
  dst.view_ = view_;
  dst.charts_ = charts_;
  dst.rules_ = rules_;
  dst.pivot_.def = pivot_.def;
  // Stale only if there is a pivot to copy; the old output area goes along.
  dst.pivot_.stale = pivot_.def.has_value();
  dst.pivot_.out = pivot_.out;
  dst.pivot_.fit = pivot_.fit;
  // Each part decides how it is copied. By default both sheets share the same unchangeable object;
  // a part that returns null stays behind. A key already present in dst keeps its own part, as
  // emplace doesn't overwrite.
  for (const auto& [key, p] : parts_)
    if (PartRef copy = p->CopyFor(dst)) dst.parts_.emplace(key, std::move(copy));
  // File parts kept whole go along, except those whose names must stay unique in the workbook.
  dst.kept_ = kept_;
  // Removes these from the copy only; the source sheet keeps them.
  for (std::string_view unique : {"tables", "regions", "notebookCells", "tab", "reactive"})
    if (auto it = dst.kept_.members.find(unique); it != dst.kept_.members.end()) dst.kept_.members.erase(it);
}

// --- Cells -----------------------------------------------------------------------------------------------------

std::optional<EntryCheck> CheckEntry(const Sheet& s, Addr a, std::string_view input) {
  // The first guard with a verdict decides and later ones are not asked. An empty result means no
  // guard had anything to say about the entry.
  for (const CellGuard* g : Guards())
    if (auto verdict = g->Check(s, a, input)) return verdict;
  return std::nullopt;
}

Writer WriterOf(const Sheet& s, Addr a) {
  // A guard that answers Holder::None passes the question on to the next.
  for (const CellGuard* g : Guards())
    if (Writer w = g->WriterOf(s, a); w.Kind != Holder::None) return w;
  return {};
}

}  // namespace qel::sheet
