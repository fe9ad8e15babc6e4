// Defined names: a rectangle under a name, kept by the workbook, checked, bound and looked up without case.

#include "sheet/calc/names.h"

#include <algorithm>

#include "base/unicode.h"
#include "sheet/formulaops.h"
#include "sheet/namebinding.h"

namespace qel::sheet {

namespace {

std::unexpected<Error> refuse(std::string_view msg) { return std::unexpected(Error(std::string(msg))); }

bool nameByte(char b) { return isLetter(b) || isDigit(b) || b == '_' || b == '.'; }

}  // namespace

// Every lookup in names_ and nameUsers_ goes through this key, so a caller holding a name as typed
// must convert it first.
std::string nameKey(std::string_view name) { return unicode::ToUpper(name); }

// The order of the tests matters: front() on an empty name would be undefined, so the empty test
// comes first.
Status checkName(std::string_view name, bool (*looksLikeRef)(std::string_view)) {
  if (name.empty()) return refuse("Enter a name");
  if (name.size() > MaxNameBytes) return Fail("A name can be at most {} characters", MaxNameBytes);
  if (!isLetter(name.front()) && name.front() != '_') return refuse("A name must start with a letter or _");
  if (!std::all_of(name.begin(), name.end(), nameByte))
    return refuse("A name can only have letters, digits, _ and .");
  // The last two tests use the upper-cased form, so "true" and "True" are refused like "TRUE", and
  // "a1" like "A1".
  std::string up = nameKey(name);
  if (up == "TRUE" || up == "FALSE") return refuse("TRUE and FALSE can't be names");
  if (looksLikeRef(up)) return refuse("A name can't look like a cell reference, e.g. A1 or R1C1");
  return Ok();
}

// --- Queries ---------------------------------------------------------------------------------------------------

std::vector<Name> Workbook::Names() const {
  // Pointers to the keys are sorted instead of copies; names_ must stay unchanged until the loop
  // below has read them. The order is that of the upper-cased keys, so "_x" comes after "zeta", as
  // '_' follows 'Z' in ASCII.
  std::vector<const std::string*> keys;
  keys.reserve(names_.size());
  for (const auto& [k, n] : names_) keys.push_back(&k);
  std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  std::vector<sheet::Name> out;
  out.reserve(keys.size());
  for (const std::string* k : keys) out.push_back(names_.at(*k));
  return out;
}

// The result points into names_ itself, so it must not be used after a change that erases the
// name.
const Name* Workbook::LookupName(std::string_view name) const {
  auto it = names_.find(nameKey(name));
  return it == names_.end() ? nullptr : &it->second;
}

// Counts by key without asking whether the name is defined, so formulas already using a name that
// does not exist yet are counted too.
std::int64_t Workbook::NameUsers(std::string_view name) const {
  auto it = nameUsers_.find(nameKey(name));
  return it == nameUsers_.end() ? 0 : std::int64_t(it->second.size());
}

namespace {

// A bound name's area as the reference formulas read: one cell as a Ref.
formula::Node areaNode(sheet::Sheet* s, const Rect& r) {
  if (r.From == r.To) return formula::Ref{r.From, 0, s->Name()};
  return formula::Range{r, {}, s->Name()};
}

}  // namespace

// Replaces names and table references in a copy of the formula's tree and leaves the cell's own
// tree as it is. What can't be bound stays in the result as it was. The early returns spare the
// rewriting when the cell lists no names, or when the workbook has neither names nor bindings.
formula::Node Workbook::bound(const sheet::Sheet& s, Addr a, const Cell& c) const {
  if (c.names.empty()) return c.expr.tree();
  bool bindings = !Bindings().empty();
  if (names_.empty() && !bindings) return c.expr.tree();
  formula::Rewriter rw;
  rw.OnName = [&](const formula::Name& n) -> formula::Node {
    std::string key = nameKey(n.Name);
    auto it = names_.find(key);
    // Defined names come first; BindName is asked only for a key names_ does not hold.
    if (it == names_.end()) {
      if (!bindings) return n;
      std::optional<BoundName> b = BindName(*this, key);
      if (!b) return n;
      // A binding without a sheet gives an error carrying its reason when it is a region, and
      // otherwise leaves the name unbound.
      if (!b->Sheet) return b->Region ? formula::Node(formula::RefErr{b->Why}) : formula::Node(n);
      return areaNode(b->Sheet, b->Area);
    }
    const sheet::Name& def = it->second;
    // Tested before the sheet is used: areaNode asks the sheet for its name, and the sheet of a
    // gone name may have been deleted.
    if (def.Gone()) return formula::RefErr{};
    return areaNode(def.Sheet, def.Range);
  };
  if (bindings) {
    rw.OnTable = [&](const formula::TableRef& t) -> formula::Node { return BindTable(s, a, t).value_or(t); };
  }
  formula::Node built;
  return formula::Rewrite(c.expr.tree(built), rw).first;
}

// --- Operations --------------------------------------------------------------------------------------------------

Status Workbook::DefineName(std::string_view name, sheet::Sheet* s, Addr from, Addr to) {
  QEL_TRY(sheet::checkName(name, formula::LooksLikeRef));
  std::string key = nameKey(name);
  if (auto it = names_.find(key); it != names_.end())
    return Fail("{} already names {}", it->second.Name, it->second.Ref());
  // A name defined over a region or table would win in bound, which looks in names_ before it asks
  // BindName.
  if (regionName(key)) return Fail("{} names a shell region", name);
  if (auto table = tableNamed(key)) return Fail("{} names a table", *table);
  // The corners may come in either order: A2 and A1 give A1:A2.
  Rect r = formula::NewRect(from, to);
  change(s, "name " + r.String() + " " + std::string(name), r,
         [&] { putName(key, sheet::Name{std::string(name), s, r, false}); });
  return Ok();
}

// Renames, moves or resizes a name in one step. The formulas are rewritten when the spelling
// changes, the old entry is erased only when the key changes, and the new entry is written either
// way.
Status Workbook::EditName(std::string_view oldName, std::string_view newName, sheet::Sheet* s, Addr from, Addr to) {
  std::string oldKey = nameKey(oldName);
  auto it = names_.find(oldKey);
  if (it == names_.end()) return Fail("There's no range named {}", oldName);
  QEL_TRY(sheet::checkName(newName, formula::LooksLikeRef));
  std::string newKey = nameKey(newName);
  // An equal key is the name itself, so changing only its letter case or its range is no clash.
  if (newKey != oldKey)
    if (auto other = names_.find(newKey); other != names_.end())
      return Fail("{} already names {}", other->second.Name, other->second.Ref());
  Rect r = formula::NewRect(from, to);
  // A copy, because the putName calls below erase or overwrite the entry that it points to.
  std::string stored = it->second.Name;
  change(s, "edit " + std::string(newName), r, [&] {
    // Compared by spelling, not key: "sales" to "SALES" keeps the key but still rewrites the
    // formulas. This comes before the entries change, so that putName finds the rewritten formulas
    // listed under the new key and marks them.
    if (stored != newName) renameInFormulas(nameKey(stored), newName);
    if (newKey != oldKey) putName(oldKey, std::nullopt);
    putName(newKey, sheet::Name{std::string(newName), s, r, false});
  });
  return Ok();
}

Status Workbook::DeleteName(std::string_view name) {
  std::string key = nameKey(name);
  auto it = names_.find(key);
  if (it == names_.end()) return Fail("There's no range named {}", name);
  // Copied because putName erases the entry while the step is still being made.
  sheet::Name existing = it->second;
  // A gone name may point to a deleted sheet, so the step gets no sheet instead of that pointer.
  change(existing.Gone() ? nullptr : existing.Sheet, "delete " + existing.Name, existing.Range,
         [&] { putName(key, std::nullopt); });
  return Ok();
}

// oldKey must already be upper-cased, while newName goes into the formulas exactly as spelled.
void Workbook::renameInFormulas(std::string_view oldKey, std::string_view newName) {
  auto it = nameUsers_.find(std::string(oldKey));
  if (it == nameUsers_.end()) return;
  // Copied first, since placing a rewritten formula can change the set of users being walked.
  std::vector<Loc> users(it->second.begin(), it->second.end());
  formula::Rewriter rw;
  rw.OnName = [&](const formula::Name& n) -> formula::Node {
    // Other names in the same formula stay: renaming sales in =SUM(sales)+tax leaves tax alone.
    if (nameKey(n.Name) != oldKey) return n;
    return formula::Name{std::string(newName)};
  };
  for (const Loc& l : users) {
    const Cell* c = l.s->cells_.recordAt(l.a);
    if (!c) continue;
    if (auto moved = rewritten(*c, rw)) l.s->place(l.a, std::move(moved));
  }
}

namespace {

// A name keeps the hold it came with (one restored by undo may name a sheet that is gone, whose memory must not be
// touched), unless it has none yet or was moved to another sheet.
void holdSheet(sheet::Name& n) {
  if (!n.Sheet) return;
  std::shared_ptr<sheet::Sheet> held = n.Held.lock();
  const std::weak_ptr<sheet::Sheet> none;
  // An expired hold and one never set both lock to null. Only the one never set is equivalent to
  // an empty weak_ptr by owner, as an expired one still refers to its old control block.
  bool never = !held && !n.Held.owner_before(none) && !none.owner_before(n.Held);
  if (never || (held && held.get() != n.Sheet)) n.Held = n.Sheet->weak_from_this();
}

}  // namespace

// Sets the name under key, or erases it when n is empty, and gives the formulas using that key.
std::vector<Loc> Workbook::putName(const std::string& key, std::optional<sheet::Name> n) {
  Step* open = hist_.open.get();
  // Only the first change of a key in a step saves the old state, so undo returns to what stood
  // before the step and not to a value from its middle. An empty entry means that the name did not
  // exist.
  if (open && !open->names.contains(key)) {
    auto cur = names_.find(key);
    open->names.emplace(key, cur == names_.end() ? std::nullopt : std::optional<sheet::Name>(cur->second));
  }
  if (n) {
    holdSheet(*n);
    names_[key] = std::move(*n);
  } else {
    names_.erase(key);
  }
  std::vector<Loc> users;
  if (auto it = nameUsers_.find(key); it != nameUsers_.end()) users.assign(it->second.begin(), it->second.end());
  // With no step open nothing is saved or marked here, and the caller has only the returned users
  // to go by.
  if (open) hist_.dirty.insert(hist_.dirty.end(), users.begin(), users.end());
  return users;
}

// --- Sheet forms ---------------------------------------------------------------------------------------------------

Status Sheet::DefineName(std::string_view name, Addr from, Addr to) { return wb_->DefineName(name, this, from, to); }

Status Sheet::EditName(std::string_view oldName, std::string_view newName, Addr from, Addr to) {
  return wb_->EditName(oldName, newName, this, from, to);
}

Status Sheet::DeleteName(std::string_view name) { return wb_->DeleteName(name); }
std::vector<Name> Sheet::Names() const { return wb_->Names(); }
const Name* Sheet::LookupName(std::string_view name) const { return wb_->LookupName(name); }
std::int64_t Sheet::NameUsers(std::string_view name) const { return wb_->NameUsers(name); }

// Meant to run inside a change, since putName keeps the old ranges for undo only while a step is
// open.
void Sheet::remapNames(FnRef<std::optional<Rect>(const Rect&)> mapping) {
  std::vector<std::pair<std::string, sheet::Name>> moved;
  for (const sheet::Name& n : wb_->Names()) {
    // The sheet is only compared as a pointer, so names of a deleted sheet are passed over without
    // touching its memory.
    if (n.Lost || n.Sheet != this) continue;
    std::string key = nameKey(n.Name);
    sheet::Name next = n;
    if (auto r = mapping(n.Range)) {
      next.Range = *r;
    } else {
      next.Lost = true;
      next.Range = Rect{};
    }
    // A name the mapping leaves in place is not written again, so its users are not marked for
    // nothing.
    if (next != n) moved.emplace_back(key, std::move(next));
  }
  for (auto& [key, n] : moved) wb_->putName(key, std::move(n));
}

}  // namespace qel::sheet
