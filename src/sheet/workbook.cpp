// The workbook: its ordered sheets with the index by name, and the workbook-wide indexes recalculation reads.

#include "sheet/workbook.h"

#include <algorithm>
#include <utility>

#include "base/unicode.h"
#include "base/utf8.h"
#include "sheet/formulaops.h"
#include "sheet/namebinding.h"
#include "sheet/store/shapedruns.h"

namespace qel::sheet {

namespace {

// Counted in characters, not bytes, so a name in a script with multi-byte characters gets the same
// length.
constexpr std::size_t MaxNameChars = 31;

std::unexpected<Error> refuse(std::string_view msg) { return std::unexpected(Error(std::string(msg))); }

constexpr std::string_view Deleted = "That sheet was deleted";
constexpr std::string_view NeedVisible = "A spreadsheet needs at least one visible sheet";

}  // namespace

Status ValidSheetName(std::string_view name) {
  bool blank = true;
  // Stops at the first character that is not a space. An empty name never enters the loop and so
  // counts as blank.
  for (std::size_t i = 0; i < name.size() && blank;) {
    utf8::Decoded d = utf8::Decode(name, i);
    blank = unicode::IsSpace(d.rune);
    i += d.size;
  }
  if (blank) return refuse("Enter a sheet name");
  if (utf8::Count(name) > MaxNameChars) return Fail("A sheet name can be at most {} characters", MaxNameChars);
  if (name.find_first_of(":\\/?*[]") != std::string_view::npos)
    return refuse("A sheet name can't contain : \\ / ? * [ or ]");
  // front and back need a non-empty name, which the blank test above guarantees.
  if (name.front() == '\'' || name.back() == '\'') return refuse("A sheet name can't start or end with '");
  // Read as unsigned char: as signed values the bytes of multi-byte characters would be negative
  // and fail the test for control characters.
  for (unsigned char b : name)
    if (b < 0x20 || b == 0x7F) return refuse("A sheet name can't contain control characters");
  return Ok();
}

Workbook::~Workbook() = default;

// Finds a name that none of the books uses, first the name itself cut to the limit, then with "
// 2", " 3" and so on. It only looks names up and reserves nothing, so the caller must insert the
// sheet before asking for another name.
std::string freeIn(std::string_view name, std::span<const Workbook* const> books) {
  auto taken = [&](std::string_view n) {
    for (const Workbook* b : books)
      if (b->Lookup(n)) return true;
    return false;
  };
  std::string base(utf8::Prefix(name, MaxNameChars));
  if (!taken(base)) return base;
  for (std::int64_t n = 2;; ++n) {
    std::string suffix = fmt::format(" {}", n);
    // The name is cut again to make room for the suffix: a taken name of 31 characters keeps its
    // first 29 and gets " 2". The suffix is plain ASCII, so its size in bytes is its length in
    // characters.
    std::string cand = std::string(utf8::Prefix(name, MaxNameChars - suffix.size())) + suffix;
    if (!taken(cand)) return cand;
  }
}

// The key must already be in the form SheetKey gives, since it is compared as it is with the
// stored keys.
bool readsSheet(const Cell& c, std::string_view key) {
  return std::any_of(c.xrefs.begin(), c.xrefs.end(), [&](const XRef& x) { return x.key == key; });
}

// --- Queries ---------------------------------------------------------------------------------------------------

std::vector<Sheet*> Workbook::Sheets() const {
  std::vector<sheet::Sheet*> out;
  out.reserve(sheets_.size());
  for (const auto& s : sheets_) out.push_back(s.get());
  return out;
}

// Gives -1 for a sheet that is not in the list, which remove, MoveSheet and DeleteSheet use as
// their membership test.
std::int64_t Workbook::Index(const sheet::Sheet* s) const {
  for (std::size_t i = 0; i < sheets_.size(); ++i)
    if (sheets_[i].get() == s) return std::int64_t(i);
  return -1;
}

Sheet* Workbook::Lookup(std::string_view name) const {
  auto it = byKey_.find(formula::SheetKey(name));
  return it == byKey_.end() ? nullptr : it->second;
}

// An empty name is a reference without a sheet and means the formula's own sheet; a name that no
// sheet has gives null.
Sheet* Workbook::resolve(sheet::Sheet* own, std::string_view name) const { return name.empty() ? own : Lookup(name); }

std::int64_t Workbook::Active() const {
  // The stored index can point past the end once sheets are removed: 5 with two sheets left gives
  // 1. The inner max keeps the upper bound from falling to -1 when there are no sheets, which
  // clamp does not allow.
  return std::clamp<std::int64_t>(active_, 0, std::max<std::int64_t>(Len() - 1, 0));
}

void Workbook::SetActive(const sheet::Sheet* s) {
  if (auto i = Index(s); i >= 0) active_ = i;
}

std::vector<Sheet*> Workbook::Visible() const {
  std::vector<sheet::Sheet*> out;
  for (const auto& s : sheets_)
    if (!s->Hidden()) out.push_back(s.get());
  return out;
}

std::vector<Sheet*> Workbook::HiddenSheets() const {
  std::vector<sheet::Sheet*> out;
  for (const auto& s : sheets_)
    if (s->Hidden()) out.push_back(s.get());
  return out;
}

std::int64_t Workbook::visibleCount() const {
  return std::count_if(sheets_.begin(), sheets_.end(), [](const auto& s) { return !s->Hidden(); });
}

// The sheet being named does not clash with itself, so it can take another spelling that has the
// same key. For a new sheet naming is null and any sheet found is a clash.
Status Workbook::checkName(const sheet::Sheet* naming, std::string_view name) const {
  QEL_TRY(ValidSheetName(name));
  sheet::Sheet* other = Lookup(name);
  if (other && other != naming) return Fail("There's already a sheet named {}", other->Name());
  return Ok();
}

std::string Workbook::nextSheetName() const {
  // Starts after the number of sheets, not at the first gap: with two sheets it tries Sheet3
  // first, and Sheet4 if that is taken.
  for (std::int64_t n = Len() + 1;; ++n) {
    std::string name = fmt::format("Sheet{}", n);
    if (!Lookup(name)) return name;
  }
}

std::string Workbook::freeName(std::string_view name) const {
  const Workbook* self[] = {this};
  return freeIn(name, self);
}

// A copy of the set, so that a caller such as renameRefs can place cells while it walks the list.
std::vector<Loc> Workbook::crossList() const { return {crossUsers_.begin(), crossUsers_.end()}; }

// --- Attaching ---------------------------------------------------------------------------------------------------

void Workbook::insert(std::shared_ptr<sheet::Sheet> s, std::int64_t pos) {
  // A position equal to the number of sheets appends; anything outside the range moves to the
  // nearer end.
  pos = std::clamp<std::int64_t>(pos, 0, Len());
  sheet::Sheet* p = s.get();
  // In place: loading many sheets inserts each in turn, and copying the list every time made that quadratic.
  sheets_.insert(sheets_.begin() + pos, std::move(s));
  attach(p);
}

void Workbook::remove(sheet::Sheet* s) {
  auto i = Index(s);
  if (i < 0) return;
  std::shared_ptr<sheet::Sheet> keep = sheets_[std::size_t(i)];  // alive until detached
  sheets_.erase(sheets_.begin() + i);
  detach(s);
}

void Workbook::attach(sheet::Sheet* s) {
  // Attaching twice would add every reference count a second time, and the keys would then outlive
  // their last reader.
  if (s->live_) return;
  s->live_ = true;
  byKey_[formula::SheetKey(s->name_)] = s;
  // A sheet read from a file brings a million formulas of another sheet at once: a column of references to one
  // sheet counts that sheet's key once rather than looking it up a cell at a time.
  const std::string* lastKey = nullptr;
  std::int64_t lastUses = 0;
  // Adds the pending run of equal keys to the total. With the keys A, A, A, B the call on reaching
  // B adds 3 for A, and the run of B stays pending. lastKey points into a cell's own references,
  // so the cells must not change during the walk.
  auto countKey = [&] {
    if (lastKey) crossKeys_[*lastKey] += lastUses;
  };
  s->cells_.richCells([&](Addr a, Cell& c) {
    for (const std::string& n : c.names) nameUsers_[n].insert(Loc{s, a});
    if (c.xrefs.empty()) return true;
    crossUsers_.insert(Loc{s, a});
    for (const XRef& x : c.xrefs) {
      if (lastKey && *lastKey == x.key) {
        ++lastUses;
        continue;
      }
      countKey();
      lastKey = &x.key;
      lastUses = 1;
    }
    return true;
  });
  // The last run has no following key to close it, so it is added here; with no references at all
  // lastKey is null and nothing happens.
  countKey();
  // The shaped formulas of one shape down a column read the same cells elsewhere: one run each.
  if (s->cells_.shapesReadElsewhere())
    for (const ShapedRun& r : ShapedRuns(s->cells_)) {
      const StoreShape& sh = s->cells_.shape(r.ref);
      if (sh.xrefs.empty()) continue;
      crossUsers_.insertRows(s, r.col, r.from, r.to);
      // Both ends of a run belong to it: rows 4 to 10 count 7 for each reference in the shape.
      for (const XRef& x : sh.xrefs) crossKeys_[x.key] += r.to - r.from + 1;
    }
  markStructural();
}

void Workbook::detach(sheet::Sheet* s) {
  if (!s->live_) return;
  s->live_ = false;
  auto key = formula::SheetKey(s->name_);
  // The entry goes only if it still leads to this sheet, so that a sheet which has taken over the
  // key stays findable.
  if (auto it = byKey_.find(key); it != byKey_.end() && it->second == s) byKey_.erase(it);
  s->cells_.richCells([&](Addr a, Cell& c) {
    unindex(s, a, c);
    return true;
  });
  // Taken back cell by cell, although attach counted whole runs. The totals agree: a run of 7 rows
  // added 7 for each reference, and its 7 cells take away one each.
  if (s->cells_.shapesReadElsewhere()) s->cells_.shapedCells([&](Addr a, const StoreShape& sh) {
    unindexCross(s, a, sh.xrefs);
    return true;
  });
  markStructural();
}

void Workbook::index(sheet::Sheet* s, Addr a, const Cell& c) {
  Loc l{s, a};
  for (const std::string& n : c.names) nameUsers_[n].insert(l);
  indexCross(s, a, c.xrefs);
}

// A cell is listed once as a user but counted once per reference: a formula with two references to
// one sheet raises that key by 2.
void Workbook::indexCross(sheet::Sheet* s, Addr a, const RareList<XRef>& xrefs) {
  if (xrefs.empty()) return;
  crossUsers_.insert(Loc{s, a});
  for (const XRef& x : xrefs) ++crossKeys_[x.key];
}

// Must see the cell with the names and references it was indexed with, so it has to run before
// they change; otherwise the old entries stay behind.
void Workbook::unindex(sheet::Sheet* s, Addr a, const Cell& c) {
  Loc l{s, a};
  for (const std::string& n : c.names) {
    auto it = nameUsers_.find(n);
    if (it == nameUsers_.end()) continue;
    it->second.erase(l);
    // Names without users are dropped, because namedInUse takes an empty map to mean that no name
    // is in use.
    if (it->second.empty()) nameUsers_.erase(it);
  }
  unindexCross(s, a, c.xrefs);
}

void Workbook::unindexCross(sheet::Sheet* s, Addr a, const RareList<XRef>& xrefs) {
  crossUsers_.erase(Loc{s, a});
  for (const XRef& x : xrefs) {
    auto it = crossKeys_.find(x.key);
    if (it == crossKeys_.end()) continue;
    // A key disappears with its last reference, so a key in the map means that some formula still
    // refers to that sheet name.
    if (--it->second <= 0) crossKeys_.erase(it);
  }
}

// --- Sheet-list operations -------------------------------------------------------------------------------------

SheetList Workbook::snapshot() const {
  // Holds the sheets themselves, not copies of their cells. The shared pointers keep a deleted
  // sheet alive for as long as an undo step lists it.
  SheetList l;
  l.order = sheets_;
  for (const auto& s : sheets_) {
    l.names[s.get()] = s->name_;
    if (s->tabHidden_) l.hidden[s.get()] = true;
  }
  return l;
}

bool Workbook::sameList(const SheetList& l) const {
  // Compares which sheets there are and their order. Once that matches, the loop only has to
  // compare names and hidden marks, and no sheet of the list is missed.
  if (l.order != sheets_) return false;
  for (const auto& s : sheets_) {
    auto n = l.names.find(s.get());
    if (n == l.names.end() || n->second != s->name_) return false;
    if (l.hidden.contains(s.get()) != s->tabHidden_) return false;
  }
  return true;
}

// Has to be called before the list, a name or a hidden mark changes. Only the first call in a step
// takes a snapshot, so a step with several changes still goes back to its start.
void Workbook::keepSheets() {
  if (hist_.open && !hist_.open->sheets) hist_.open->sheets = snapshot();
}

Result<Sheet*> Workbook::AddSheet(std::string_view name, std::int64_t pos) {
  std::string n = name.empty() ? nextSheetName() : std::string(name);
  // Refused names return here, before change opens a step, so a failed call leaves nothing to
  // undo.
  QEL_TRY(checkName(nullptr, n));
  auto s = std::make_shared<sheet::Sheet>(this, n);
  // Taken now because the pointer s is moved away inside the step.
  sheet::Sheet* p = s.get();
  change(p, "insert sheet " + n, Rect{}, [&] {
    markStructural();
    keepSheets();
    insert(std::move(s), pos);
  });
  return p;
}

Result<Sheet*> Workbook::DuplicateSheet(sheet::Sheet* src) {
  if (!src->Live()) return refuse(Deleted);
  // The whole name including "Copy of " is cut to the limit, and a number follows if it is taken.
  auto dup = std::make_shared<sheet::Sheet>(this, freeName("Copy of " + src->Name()));
  // Filled before the step opens, while the copy is not attached: nothing of this is recorded.
  for (Addr a : src->cellsIn(Rect{{0, 0}, {formula::MaxCols - 1, formula::MaxRows - 1}})) {
    std::optional<Cell> c = src->Cell(a);
    if (!c) continue;
    // A region's spilled values would be frozen into plain cells here; without regions none exist.
    formula::Node expr = c->expr.tree();
    setExpr(*c, std::move(expr));
    dup->place(a, std::move(c));
  }
  dup->widths_ = src->widths_;
  dup->heights_ = src->heights_;
  src->copyFeaturesTo(*dup);
  sheet::Sheet* p = dup.get();
  change(p, "duplicate " + src->Name(), Rect{}, [&] {
    markStructural();
    keepSheets();
    // Puts the copy directly after its source. The source is live, so its index is not -1.
    insert(std::move(dup), Index(src) + 1);
  });
  return p;
}

Status Workbook::DeleteSheet(sheet::Sheet* s) {
  if (Index(s) < 0) return refuse("That sheet was already deleted");
  if (Len() == 1) return refuse("A spreadsheet needs at least one sheet");
  // Deleting a hidden sheet is allowed even when only one visible sheet is left, since the visible
  // one stays.
  if (!s->Hidden() && visibleCount() == 1) return refuse(NeedVisible);
  change(s, "delete sheet " + s->Name(), Rect{}, [&] {
    markStructural();
    keepSheets();
    remove(s);
  });
  return Ok();
}

Status Workbook::RenameSheet(sheet::Sheet* s, std::string_view name) {
  if (!s->Live()) return refuse(Deleted);
  QEL_TRY(checkName(s, name));
  // The very same name makes no undo step; a different spelling does, even when its key is the
  // same.
  if (name == s->Name()) return Ok();
  std::string oldName = s->Name();
  std::string oldKey = formula::SheetKey(oldName);
  std::string newName(name);
  change(s, "rename " + oldName + " to " + newName, Rect{}, [&] {
    markStructural();
    keepSheets();
    // The old key must go before the new one is entered: if both are equal, erasing afterwards
    // would remove the new entry and the sheet could no longer be found by name.
    byKey_.erase(oldKey);
    s->name_ = newName;
    std::string newKey = formula::SheetKey(newName);
    byKey_[newKey] = s;
    // With an equal key the references in formulas still find the sheet, so they are not
    // rewritten.
    if (oldKey != newKey) renameRefs(oldKey, newName);
    renamedSheet(oldKey, newName);
  });
  return Ok();
}

void Workbook::renameRefs(std::string_view oldKey, std::string_view newName) {
  formula::Rewriter rw;
  rw.OnRef = [&](const formula::Ref& r) -> formula::Node {
    // Keys are compared rather than spellings, so a reference is found however its sheet name is
    // written. References without a sheet name mean the formula's own sheet and stay as they are.
    if (r.Sheet.empty() || formula::SheetKey(r.Sheet) != oldKey) return r;
    formula::Ref out = r;
    out.Sheet = std::string(newName);
    return out;
  };
  rw.OnRange = [&](const formula::Range& r) -> formula::Node {
    if (r.Sheet.empty() || formula::SheetKey(r.Sheet) != oldKey) return r;
    formula::Range out = r;
    out.Sheet = std::string(newName);
    return out;
  };
  // A shaped formula is read as its record: its text changes, so it is placed back as a record of its own.
  Cell scratch;
  for (const Loc& l : crossList()) {
    const Cell* c = l.s->cellAt(l.a, scratch);
    // The list holds the cells that refer to any sheet by name, so those that do not name this one
    // are skipped before the costlier rewrite.
    if (!c || !readsSheet(*c, oldKey)) continue;
    if (auto n = rewritten(*c, rw)) l.s->place(l.a, std::move(n));
  }
}

void Workbook::MoveSheet(sheet::Sheet* s, std::int64_t to) {
  std::int64_t i = Index(s);
  if (i < 0) return;
  // The target is the position after the move. Moving A to 2 in A, B, C, D first leaves B, C, D
  // and then gives B, C, A, D.
  to = std::clamp<std::int64_t>(to, 0, Len() - 1);
  if (to == i) return;
  change(s, "move sheet " + s->Name(), Rect{}, [&] {
    markStructural();
    keepSheets();
    auto list = sheets_;
    auto p = list[std::size_t(i)];
    list.erase(list.begin() + i);
    list.insert(list.begin() + to, std::move(p));
    sheets_ = std::move(list);
  });
}

Status Workbook::HideSheet(sheet::Sheet* s) {
  if (!s->Live()) return refuse(Deleted);
  if (s->Hidden()) return Ok();
  // The sheet is known to be visible here, so a count of 1 means that it is the last visible one.
  if (visibleCount() == 1) return refuse(NeedVisible);
  change(s, "hide sheet " + s->Name(), Rect{}, [&] {
    markStructural();
    keepSheets();
    s->tabHidden_ = true;
  });
  return Ok();
}

Status Workbook::UnhideSheet(sheet::Sheet* s) {
  if (!s->Live()) return refuse(Deleted);
  if (!s->Hidden()) return Ok();
  change(s, "show sheet " + s->Name(), Rect{}, [&] {
    markStructural();
    keepSheets();
    s->tabHidden_ = false;
  });
  return Ok();
}

Status Workbook::Batch(const Change& c, FnRef<Status()> fn) {
  Status st;
  // The lambda returns nothing, so the status of fn is carried out through st and handed to the
  // caller.
  change(c.Sheet, c.Label, c.Focus, [&] { st = fn(); });
  return st;
}

// Restores two rules after the list has changed: at least one sheet is visible, and the active
// sheet is a visible one. The first sheet is shown if all are hidden, so the search below is sure
// to find one. It takes the first visible sheet from the left: with only the second of three
// visible, the active index becomes 1.
void Workbook::settleHidden() {
  if (sheets_.empty()) return;
  if (visibleCount() == 0) sheets_.front()->tabHidden_ = false;
  if (Sheet(Active())->Hidden()) {
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
      if (!sheets_[i]->Hidden()) {
        active_ = std::int64_t(i);
        break;
      }
    }
  }
}

// --- Name ------------------------------------------------------------------------------------------------------

bool Name::Gone() const { return Lost || !Sheet || Held.expired() || !Sheet->Live(); }

std::string Name::Ref() const {
  // Tested first because everything below dereferences the sheet, which may be null or no longer
  // live.
  if (Gone()) return "#REF!";
  // With a single sheet the bare range is clear enough; from two sheets on, the sheet's name is
  // put in front.
  if (Sheet->Book()->Len() < 2) return Range.String();
  return formula::Qualified(Sheet->Name(), Range);
}

// --- Names in use ----------------------------------------------------------------------------------------------

// Defined names, tables and regions that formulas use, with their areas.
std::vector<NamedUsers> Workbook::namedInUse() const {
  std::vector<NamedUsers> out;
  // Defined names, tables and regions alike are found through the names formulas use: none, none in use.
  if (nameUsers_.empty()) return out;
  for (const auto& [key, users] : nameUsers_) {
    auto it = names_.find(key);
    // A key that formulas use need not be a defined name: it can be a table or region, added
    // below, or a name that nothing defines.
    if (it == names_.end() || it->second.Gone()) continue;
    // Stores the address of the user set inside nameUsers_, so the result must be used up before
    // cells are indexed or unindexed again.
    out.push_back(NamedUsers{it->second.Sheet, it->second.Range, &users, false});
  }
  for (NamedUsers& t : tablesInUse()) out.push_back(t);
  for (NamedUsers& r : regionsInUse()) out.push_back(r);
  return out;
}

}  // namespace qel::sheet
