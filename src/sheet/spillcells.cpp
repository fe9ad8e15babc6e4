// Spill records and spilled cells: the questions other parts ask about spill areas, the records of placed and
// blocked arrays, writing and clearing spilled cells without undo, and what an edit inside a spill area wakes.
// Placing arrays and settling them belongs to the recalculation (calc/spill.cpp).

#include <algorithm>

#include "sheet/workbook.h"

namespace qel::sheet {

using detail::anchorsOver;
using detail::append;
using detail::meets;
using detail::overlap;
using detail::sameFormat;

namespace {

// Testing the two corners is enough for rectangles, and edges count as inside.
bool within(const Rect& inner, const Rect& outer) { return outer.Contains(inner.From) && outer.Contains(inner.To); }

// The input that gives back a spilled value when the store must keep it as a full cell.
std::string inputOf(const value::Value& v) { return v.Kind == value::KindText ? v.Str : v.String(); }

}  // namespace

// Gathers the anchors before a caller acts on them, so a caller's loop never runs inside the index
// walk. The result is in address order with each anchor once, however often the index reports it.
std::vector<Addr> detail::anchorsOver(const RangeIndex& at, Addr from, Addr to) {
  std::vector<Addr> found;
  at.overlapping(from, to, [&](Addr k) { found.push_back(k); });
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}
// --- Queries ---------------------------------------------------------------------------------------------------

std::optional<Addr> Sheet::SpillAnchor(Addr a) const {
  if (spills_.empty()) return std::nullopt;
  std::optional<Addr> out;
  spillAt_.readers(a, [&](Addr k) {
    // The visitor cannot stop the walk, so later hits are ignored once one is found. An anchor is
    // not covered by its own array.
    if (out || k == a) return;
    auto it = spills_.find(k);
    // Blocked arrays are in the index too, with the area they want, but they cover no cell.
    if (it != spills_.end() && it->second.placed()) out = k;
  });
  return out;
}

bool Sheet::spillCovered(Addr a) const { return SpillAnchor(a).has_value(); }

// Answers only for the anchor cell itself; a member of the area has no record and gets nothing.
std::optional<Rect> Sheet::SpillArea(Addr a) const {
  auto it = spills_.find(a);
  if (it == spills_.end() || !it->second.placed()) return std::nullopt;
  return it->second.area;
}

bool Sheet::HasSpills() const { return !spills_.empty() || !regions_.list.empty(); }

// Finds an array that the range cuts into without holding its anchor. With an array over B2:B5
// anchored at B2, the range A4:C9 gives B4, the first cell of the overlap, while A1:C9 holds the
// anchor and gives nothing.
std::optional<Addr> Sheet::InSpill(Addr from, Addr to) const {
  Rect r{from, to};
  for (Addr k : anchorsOver(spillAt_, from, to)) {
    if (r.Contains(k)) continue;
    auto it = spills_.find(k);
    if (it == spills_.end() || !it->second.placed() || it->second.area.From == it->second.area.To) continue;
    if (meets(it->second.area, r)) return overlap(it->second.area, r).From;
  }
  return std::nullopt;
}

// --- Records ---------------------------------------------------------------------------------------------------

void Sheet::setSpill(Addr at, std::optional<Spill> rec) {
  // The old record leaves the index under the area it was added with, so this must come before the
  // erase. The count of circular arrays follows the records here, on removal and on insertion.
  if (auto it = spills_.find(at); it != spills_.end()) {
    spillAt_.remove(at, std::span<const Rect>(&it->second.area, 1));
    if (it->second.circular) --wb_->spillBook().circArrays;
    spills_.erase(it);
  }
  if (!rec) return;
  if (rec->circular) ++wb_->spillBook().circArrays;
  // The area is copied because the record is moved from on the next line.
  Rect area = rec->area;
  spills_.emplace(at, std::move(*rec));
  spillAt_.add(at, std::span<const Rect>(&area, 1));
}

std::vector<Loc> Sheet::dropSpill(Addr at) {
  auto it = spills_.find(at);
  if (it == spills_.end()) return {};
  // Both facts are copied out because setSpill erases the record they come from.
  bool placed = it->second.placed();
  Rect area = it->second.area;
  // The record goes before the cells are cleared, so a dropped circular array is not among those
  // woken below.
  setSpill(at, std::nullopt);
  if (!placed) return {};
  std::vector<Loc> touched = clearSpilled(area.From, area.To, at, at);
  append(touched, wb_->wakeCircular());
  return touched;
}

// Differs from dropSpill only for a blocked array: dropSpill returns early there without waking
// the circular ones, so it is done here. The state must be read first, as the record is gone
// afterwards.
std::vector<Loc> Sheet::forgetSpill(Addr at) {
  auto it = spills_.find(at);
  bool blocked = it != spills_.end() && !it->second.placed();
  std::vector<Loc> touched = dropSpill(at);
  if (blocked) append(touched, wb_->wakeCircular());
  return touched;
}

std::vector<Loc> Workbook::wakeCircular() {
  std::vector<Loc> touched;
  if (spillBook_.circArrays <= 0) return touched;
  for (const auto& s : sheets_)
    for (auto& [at, rec] : s->spills_)
      if (rec.circular) {
        rec.stale = true;
        touched.push_back(Loc{s.get(), at});
      }
  return touched;
}

// Blocked arrays that are not circular are left alone.
std::vector<Loc> Workbook::wakeOthers(const Loc& self) {
  std::vector<Loc> touched;
  for (const auto& s : sheets_)
    for (auto& [at, rec] : s->spills_) {
      Loc l{s.get(), at};
      if (l == self || !(rec.placed() || rec.circular)) continue;
      rec.stale = true;
      touched.push_back(l);
    }
  return touched;
}

// --- Spilled cells ---------------------------------------------------------------------------------------------

bool Sheet::writeSpilled(Addr a, const value::Value& v, const value::Format& autoFmt) {
  CellStore::DerivedOf held = cells_.derivedOf(a);
  bool spilled = (held.flags & SlotSpilled) != 0;
  if (v.Kind == value::KindEmpty) {
    // Emptying touches spilled cells only; a typed cell at this address stays as it is.
    if (!spilled) return false;
    sheet::Cell scratch;
    std::optional<sheet::Cell> rest = leftover(cells_.get(a, scratch));
    // The version moves only when something is written, and the result tells the caller the same.
    ++version_;
    if (rest)
      cells_.set(a, std::move(*rest));
    else
      cells_.Delete(a);
    return true;
  }
  if (spilled && held.value == v && sameFormat(held.look.Auto, autoFmt)) return false;
  ++version_;
  if (cells_.setSpilled(a, v.Kind, v.Str, v.Num, autoFmt.Kind, autoFmt.Decimals, autoFmt.Pattern)) return true;
  // The packed form cannot hold it: a full cell that keeps the look and the note of what stood there.
  sheet::Cell scratch;
  const sheet::Cell* old = cells_.get(a, scratch);
  sheet::Cell c;
  c.Input = inputOf(v);
  c.Value = v;
  c.Format = held.look.f;
  c.Style = held.look.st;
  c.Auto = autoFmt;
  c.spilled = true;
  // The note is copied before the store replaces the cell at this address.
  if (old) c.Note = old->Note;
  unindex(a);
  cells_.set(a, std::move(c));
  return true;
}

void Sheet::writeSpilled(Addr a, const CellStore::DerivedOf& held) { writeSpilled(a, held.value, held.look.Auto); }

std::vector<Loc> Sheet::clearSpilled(Addr oldFrom, Addr oldTo, Addr newFrom, Addr newTo) {
  Rect now{newFrom, newTo};
  std::vector<Addr> gone;
  cells_.anyKeysIn(oldFrom, oldTo, [&](Addr a) {
    // Cells that the new area still covers stay, as do those a region owns. Shrinking B2:B6 to
    // B2:B4 clears B5 and B6.
    if ((cells_.derivedAt(a) & SlotSpilled) && !now.Contains(a) && (regions_.list.empty() || !ownerOf(a)))
      gone.push_back(a);
    return true;
  });
  std::vector<Loc> touched;
  touched.reserve(gone.size());
  // Clearing changes the store, so it waits until the walk over its keys has ended.
  for (Addr a : gone) {
    writeSpilled(a, value::Value{}, {});
    touched.push_back(Loc{this, a});
  }
  append(touched, wakeBlocked(oldFrom, oldTo, newFrom, newTo));
  return touched;
}

std::vector<Loc> Sheet::wakeBlocked(Addr oldFrom, Addr oldTo, Addr newFrom, Addr newTo) {
  Rect old{oldFrom, oldTo}, now{newFrom, newTo};
  std::vector<Loc> touched;
  for (Addr k : anchorsOver(spillAt_, oldFrom, oldTo)) {
    auto it = spills_.find(k);
    if (it == spills_.end() || it->second.placed() || !meets(it->second.area, old)) continue;
    // A blocked array gains nothing where the new area still covers the whole overlap. When B2:B6
    // shrinks to B2:B4, one wanting A6:C6 is woken for B6, but one wanting A3:C3 is not.
    if (within(overlap(it->second.area, old), now)) continue;
    it->second.stale = true;
    touched.push_back(Loc{this, k});
  }
  return touched;
}

// --- Edits inside spills ---------------------------------------------------------------------------------------

void Sheet::spillTouched(Addr a, const sheet::Cell* c) {
  if (spills_.empty()) return;
  std::vector<Loc>& dirty = wb_->hist().dirty;
  // An anchor that no longer holds a formula, or holds no cell at all, loses its record and
  // spilled cells.
  if (spills_.contains(a) && !IsFormula(c)) append(dirty, forgetSpill(a));
  std::vector<Addr> covering;
  spillAt_.readers(a, [&](Addr k) {
    if (k != a) covering.push_back(k);
  });
  // Placed and blocked arrays are both marked, since an edit can put something in an array's way
  // or take it out.
  for (Addr k : covering) {
    auto it = spills_.find(k);
    if (it == spills_.end()) continue;
    it->second.stale = true;
    dirty.push_back(Loc{this, k});
  }
}

// Merged areas changed over from..to: the arrays there are judged again when the step closes.
void Sheet::respill(Addr from, Addr to) {
  for (Addr k : anchorsOver(spillAt_, from, to)) {
    auto it = spills_.find(k);
    if (it == spills_.end()) continue;
    it->second.stale = true;
    wb_->hist().dirty.push_back(Loc{this, k});
  }
}

}  // namespace qel::sheet
