// Dynamic-array spills: noting array results during a pass, settling them after it, placing and refusing arrays,
// writing and clearing spilled cells, and the questions other parts ask about spill areas.

#include <algorithm>
#include <fmt/format.h>

#include "sheet/limits.h"
#include "sheet/recalc.h"

namespace qel::sheet {

namespace {

// Opens the refusals spillArea writes for edge, size, merges and data in the way; the circular
// reasons come from spillCycle and do not carry it.
const std::string kPrefix = "Array result was not expanded because it would ";

bool sameFormat(const value::Format& a, const value::Format& b) {
  return a.Kind == b.Kind && a.Decimals == b.Decimals && a.Pattern == b.Pattern;
}

// Equal shape, fill and stored values; a NaN is never equal (Value's == compares the double).
bool sameArray(const functions::ArrayRef& a, const functions::ArrayRef& b) {
  // One shared array object, or two nulls, counts as equal without a look at the values.
  if (a == b) return true;
  if (!a || !b) return false;
  return a->Rows == b->Rows && a->Cols == b->Cols && a->DRows == b->DRows && a->DCols == b->DCols &&
         a->Fill == b->Fill && a->V == b->V;
}

// Meaningful only for rectangles that meet: columns 1..3 and 5..6 would give From 5 and To 3.
// Callers therefore test meets first or take pairs from the spill index.
Rect overlap(const Rect& x, const Rect& y) {
  return Rect{{std::max(x.From.Col, y.From.Col), std::max(x.From.Row, y.From.Row)},
              {std::min(x.To.Col, y.To.Col), std::min(x.To.Row, y.To.Row)}};
}

// Both corners are inclusive, so columns 1..3 and 3..5 meet while 1..3 and 4..5 do not.
bool meets(const Rect& x, const Rect& y) {
  return x.From.Col <= y.To.Col && x.To.Col >= y.From.Col && x.From.Row <= y.To.Row && x.To.Row >= y.From.Row;
}

bool within(const Rect& inner, const Rect& outer) { return outer.Contains(inner.From) && outer.Contains(inner.To); }

// Reading order: row, then column.
bool before(Addr x, Addr y) { return x.Row != y.Row ? x.Row < y.Row : x.Col < y.Col; }

// The input that gives back a spilled value when the store must keep it as a full cell.
std::string inputOf(const value::Value& v) { return v.Kind == value::KindText ? v.Str : v.String(); }

// Takes over the whole vector when the target is still empty, else copies the elements. Duplicates
// stay in, so a touched list may name a cell twice.
void append(std::vector<Loc>& to, std::vector<Loc> from) {
  if (to.empty()) {
    to = std::move(from);
    return;
  }
  to.insert(to.end(), from.begin(), from.end());
}

// The distinct anchors whose recorded areas overlap from..to.
std::vector<Addr> anchorsOver(const RangeIndex& at, Addr from, Addr to) {
  std::vector<Addr> found;
  at.overlapping(from, to, [&](Addr k) { found.push_back(k); });
  // unique drops only neighbours, so the sort must come first. Callers that depend on reading
  // order compare with before instead of relying on this order.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

}  // namespace

// --- Queries ---------------------------------------------------------------------------------------------------

std::optional<Addr> Sheet::SpillAnchor(Addr a) const {
  if (spills_.empty()) return std::nullopt;
  std::optional<Addr> out;
  spillAt_.readers(a, [&](Addr k) {
    // An anchor is not covered by its own area. Blocked records are indexed too, under the area
    // they want, hence the placed test below; placed areas never overlap, so the first hit is the
    // answer.
    if (out || k == a) return;
    auto it = spills_.find(k);
    if (it != spills_.end() && it->second.placed()) out = k;
  });
  return out;
}

bool Sheet::spillCovered(Addr a) const { return SpillAnchor(a).has_value(); }

// Answers only for the anchor cell itself; a cell further inside the area, or an anchor whose
// array was refused, gives none.
std::optional<Rect> Sheet::SpillArea(Addr a) const {
  auto it = spills_.find(a);
  if (it == spills_.end() || !it->second.placed()) return std::nullopt;
  return it->second.area;
}

// Blocked records count as well, so true does not mean that a spilled cell exists.
bool Sheet::HasSpills() const { return !spills_.empty() || !regions_.list.empty(); }

std::optional<Addr> Sheet::InSpill(Addr from, Addr to) const {
  Rect r{from, to};
  for (Addr k : anchorsOver(spillAt_, from, to)) {
    // Looks for arrays that reach into the range from outside: a range holding the anchor is
    // passed over, and a one-cell area has nothing beyond its anchor. With B2 spilling over B2:B5,
    // the range A4:C9 gives B4.
    if (r.Contains(k)) continue;
    auto it = spills_.find(k);
    if (it == spills_.end() || !it->second.placed() || it->second.area.From == it->second.area.To) continue;
    if (meets(it->second.area, r)) return overlap(it->second.area, r).From;
  }
  return std::nullopt;
}

// --- Records ---------------------------------------------------------------------------------------------------

void Sheet::setSpill(Addr at, std::optional<Spill> rec) {
  // The one place that replaces a record: index entry, circular count and record leave together
  // here and enter together below. Changing an area or the circular flag elsewhere would break
  // that agreement.
  if (auto it = spills_.find(at); it != spills_.end()) {
    spillAt_.remove(at, std::span<const Rect>(&it->second.area, 1));
    if (it->second.circular) --wb_->spillBook().circArrays;
    spills_.erase(it);
  }
  if (!rec) return;
  if (rec->circular) ++wb_->spillBook().circArrays;
  // Copied because the record is moved into the map before the index takes the area.
  Rect area = rec->area;
  spills_.emplace(at, std::move(*rec));
  spillAt_.add(at, std::span<const Rect>(&area, 1));
}

std::vector<Loc> Sheet::dropSpill(Addr at) {
  auto it = spills_.find(at);
  if (it == spills_.end()) return {};
  // Both are read now because setSpill erases the record they come from.
  bool placed = it->second.placed();
  Rect area = it->second.area;
  setSpill(at, std::nullopt);
  if (!placed) return {};
  // Passing the anchor as the whole new area clears every spilled cell of the old one except the
  // anchor's own. A blocked record returned above, since it never wrote any cells.
  std::vector<Loc> touched = clearSpilled(area.From, area.To, at, at);
  append(touched, wb_->wakeCircular());
  return touched;
}

std::vector<Loc> Sheet::forgetSpill(Addr at) {
  auto it = spills_.find(at);
  // dropSpill wakes circular arrays only after removing a placed array, so the removal of a
  // blocked one, which may equally have been part of a cycle, wakes them here.
  bool blocked = it != spills_.end() && !it->second.placed();
  std::vector<Loc> touched = dropSpill(at);
  if (blocked) append(touched, wb_->wakeCircular());
  return touched;
}

std::vector<Loc> Workbook::wakeCircular() {
  std::vector<Loc> touched;
  // The count spares a walk over all sheets in the usual case of no circular record.
  if (spillBook_.circArrays <= 0) return touched;
  for (const auto& s : sheets_)
    for (auto& [at, rec] : s->spills_)
      if (rec.circular) {
        rec.stale = true;
        touched.push_back(Loc{s.get(), at});
      }
  return touched;
}

std::vector<Loc> Workbook::wakeOthers(const Loc& self) {
  std::vector<Loc> touched;
  for (const auto& s : sheets_)
    for (auto& [at, rec] : s->spills_) {
      Loc l{s.get(), at};
      // Arrays refused for a reason other than a cycle are left out; wakeBlocked marks those when
      // cells they want come free.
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
    // Returns whether the store changed. Emptying a cell that is not spilled does nothing, so a
    // user's own content survives; a spilled one falls back to what leftover keeps, or is deleted
    // when nothing remains.
    if (!spilled) return false;
    sheet::Cell scratch;
    std::optional<sheet::Cell> rest = leftover(cells_.get(a, scratch));
    ++version_;
    if (rest)
      cells_.set(a, std::move(*rest));
    else
      cells_.Delete(a);
    return true;
  }
  // An unchanged cell is not reported as touched, which is what lets the settlement loop come to
  // rest.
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
  if (old) c.Note = old->Note;
  unindex(a);
  cells_.set(a, std::move(c));
  return true;
}

void Sheet::writeSpilled(Addr a, const CellStore::DerivedOf& held) { writeSpilled(a, held.value, held.look.Auto); }

std::vector<Loc> Sheet::clearSpilled(Addr oldFrom, Addr oldTo, Addr newFrom, Addr newTo) {
  Rect now{newFrom, newTo};
  // Collected first and written afterwards, because writeSpilled may delete cells from the store
  // being walked. Shrinking B2:B6 to B2:B4 collects B5 and B6; cells owned by a region stay.
  std::vector<Addr> gone;
  cells_.anyKeysIn(oldFrom, oldTo, [&](Addr a) {
    if ((cells_.derivedAt(a) & SlotSpilled) && !now.Contains(a) && (regions_.list.empty() || !ownerOf(a)))
      gone.push_back(a);
    return true;
  });
  std::vector<Loc> touched;
  touched.reserve(gone.size());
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
    // Nothing came free for this array if all it wanted of the old area is still taken. When B2:B6
    // shrinks to B2:B4, an array wanting A4:C4 sleeps on, while one wanting A5:C5 is tried again.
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
  // The anchor lost its formula, so its record goes and its spilled cells are cleared; an anchor
  // given another formula keeps its record until the next result is applied.
  if (spills_.contains(a) && !IsFormula(c)) append(dirty, forgetSpill(a));
  std::vector<Addr> covering;
  // Blocked arrays are found here too: filling a cell may stop a placed array, and emptying one
  // may let a refused array in.
  spillAt_.readers(a, [&](Addr k) {
    if (k != a) covering.push_back(k);
  });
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

// --- Where an array goes ---------------------------------------------------------------------------------------

std::optional<Addr> Sheet::arraysInTheWay(Addr at, Addr from, Addr to, std::vector<Addr>& giveWay) const {
  // With no record but our own there is nothing to collide with, so the index is not searched.
  if (spills_.empty() || (spills_.size() == 1 && spills_.contains(at))) return std::nullopt;
  Rect area{from, to};
  // Per placed area overlapping ours, its first cell in reading order: the earliest such cell held by an earlier
  // anchor blocks; later anchors give way, in the order their cells come.
  std::vector<std::pair<Addr, Addr>> later;  // (first overlapping cell, anchor)
  std::optional<Addr> blocker;
  for (Addr k : anchorsOver(spillAt_, from, to)) {
    if (k == at) continue;
    auto it = spills_.find(k);
    if (it == spills_.end() || !it->second.placed() || !meets(it->second.area, area)) continue;
    Addr first = overlap(it->second.area, area).From;
    if (before(k, at)) {
      if (!blocker || before(first, *blocker)) blocker = first;
    } else {
      later.emplace_back(first, k);
    }
  }
  // giveWay is filled only when nothing blocks, so a refused array displaces nobody.
  if (blocker) return blocker;
  std::sort(later.begin(), later.end(), [](const auto& x, const auto& y) {
    return x.first != y.first ? before(x.first, y.first) : before(x.second, y.second);
  });
  for (const auto& l : later) giveWay.push_back(l.second);
  return std::nullopt;
}

SpillPlan Sheet::spillArea(Addr at, const functions::Array& arr) const {
  SpillPlan p;
  std::int64_t rows = arr.Rows, cols = arr.Cols;
  // With an empty fill only the stored part needs cells: 1000 rows with DRows 3 take 3, and DRows
  // 0 still takes 1 for the anchor. Any other fill is a visible value, so the full shape is kept.
  if (arr.Fill.Kind == value::KindEmpty) {
    rows = std::min(rows, std::max<std::int64_t>(arr.DRows, 1));
    cols = std::min(cols, std::max<std::int64_t>(arr.DCols, 1));
  }
  rows = std::max<std::int64_t>(rows, 1);
  cols = std::max<std::int64_t>(cols, 1);
  p.area = Rect{at, {at.Col + cols - 1, at.Row + rows - 1}};
  // Coordinates are 0-based and To is inclusive, so the last valid row is MaxRows - 1. Tested
  // first, so that the product below is bounded by the sheet's size and the later searches stay on
  // the sheet.
  if (p.area.To.Row > formula::MaxRows - 1 || p.area.To.Col > formula::MaxCols - 1) {
    p.area.To = {std::min(p.area.To.Col, formula::MaxCols - 1), std::min(p.area.To.Row, formula::MaxRows - 1)};
    p.why = kPrefix + "go past the edge of the sheet";
    return p;
  }
  if (std::int64_t limit = MaxCells(); rows * cols > limit) {
    p.why = fmt::format("{}write more cells than max-cells allows ({})", kPrefix, limit);
    return p;
  }
  if (hasMerges()) {
    std::vector<Rect> merged = MergesIn(p.area.From, p.area.To);
    if (!merged.empty()) {
      p.why = kPrefix + "overwrite merged cells in " + merged.front().String();
      return p;
    }
  }
  if (auto held = arraysInTheWay(at, p.area.From, p.area.To, p.giveWay)) {
    p.why = kPrefix + "overwrite data in " + held->String();
    p.giveWay.clear();
    return p;
  }
  // Cells left by this anchor's own earlier placement must not block it, or an array could never
  // be placed again over itself.
  auto own = spills_.find(at);
  const Rect* ownArea = own != spills_.end() && own->second.placed() ? &own->second.area : nullptr;
  std::optional<Addr> blocking;
  cells_.anyKeysIn(p.area.From, p.area.To, [&](Addr a) {
    if (a == at || !cells_.filledAt(a)) return true;
    if (cells_.derivedAt(a) & SlotSpilled) {
      if (ownArea && ownArea->Contains(a)) return true;
      // Arrays with earlier anchors were already refused above, so a cell covered by another
      // placed array belongs to one that will give way.
      if (SpillAnchor(a)) return true;
      if (!regions_.list.empty() && ownerOf(a)) return true;
    }
    blocking = a;
    return false;
  });
  if (blocking) {
    p.why = kPrefix + "overwrite data in " + blocking->String();
    p.giveWay.clear();
  }
  return p;
}

// --- Applying one result ---------------------------------------------------------------------------------------

SpillApplied Sheet::applySpill(Addr at, const functions::ArrayRef& arr, const value::Value& v,
                               const value::Value& top) {
  SpillApplied out;
  const sheet::Cell* anchor = cells_.richAt(at);
  if (!arr || !IsFormula(anchor)) {
    out.touched = forgetSpill(at);
    return out;
  }
  // A copy, because dropSpill and setSpill below erase the record while its old area and flags are
  // still needed.
  std::optional<Spill> old;
  if (auto it = spills_.find(at); it != spills_.end()) old = it->second;
  SpillPlan plan = spillArea(at, *arr);
  SpillVerdict cycle;
  bool circular = false;
  if (plan.why.empty()) {
    // Tested last, and only for an array that otherwise fits, so a plain refusal takes precedence
    // over a circular one.
    cycle = spillCycle(at, plan.area.From, plan.area.To, old ? &*old : nullptr);
    if (!cycle.why.empty()) {
      circular = true;
      plan.why = cycle.why;
    }
  }
  value::Format autoFmt = anchor->Auto;
  // Same array, format and place: nothing to write. The stale flag defeats this shortcut when
  // something around the array has changed.
  if (plan.why.empty() && plan.giveWay.empty() && old && old->placed() && !old->stale &&
      sameFormat(old->Auto, autoFmt) && sameArray(old->arr, arr))
    return out;

  SpillBook& book = wb_->spillBook();
  Loc self{this, at};
  bool wasCircular = old && old->circular;
  bool stillCircular = circular && wasCircular;
  // Entering or leaving a cycle may change the verdict on other arrays. One that merely stays
  // circular wakes them once per settlement at most, or circular arrays would keep waking each
  // other.
  if (circular != wasCircular || (stillCircular && !book.spillRechecked)) {
    if (stillCircular) book.spillRechecked = true;
    append(out.touched, wb_->wakeOthers(self));
  }

  if (!plan.why.empty()) {
    if (!circular) {
      // Being refused again for the same area is news to nobody, so it too wakes the others only
      // once per settlement.
      bool sameRefusal = old && !old->placed() && old->area == plan.area;
      if (!sameRefusal || !book.spillRechecked) {
        if (sameRefusal) book.spillRechecked = true;
        append(out.touched, wb_->wakeOthers(self));
      }
    }
    append(out.touched, dropSpill(at));
    setSpill(at, Spill{plan.area, plan.why, circular, nullptr, {}, false});
    // Looked up afresh, since dropSpill has written to the store in between.
    cells_.richAt(at)->Value = functions::ErrRef;
    cells_.changed(at);
    append(out.touched, wb_->blockCircular(cycle.others));
    out.changed = !(v == functions::ErrRef);
    return out;
  }

  // Must come before our own cells are written, as dropSpill clears the loser's area, shared cells
  // included. The loser's anchor is marked so that its array is judged again.
  for (Addr g : plan.giveWay) {
    append(out.touched, dropSpill(g));
    out.touched.push_back(Loc{this, g});
  }
  if (old && old->placed())
    append(out.touched, clearSpilled(old->area.From, old->area.To, plan.area.From, plan.area.To));
  if (old && old->area != plan.area && book.circArrays > 0) append(out.touched, wb_->wakeCircular());
  setSpill(at, Spill{plan.area, {}, false, arr, autoFmt, false});
  cells_.richAt(at)->Value = top;
  cells_.changed(at);
  for (std::int64_t i = 0; i <= plan.area.To.Row - at.Row; ++i)
    for (std::int64_t j = 0; j <= plan.area.To.Col - at.Col; ++j) {
      if (i == 0 && j == 0) continue;
      Addr a{at.Col + j, at.Row + i};
      if (writeSpilled(a, arr->At(i, j), autoFmt)) out.touched.push_back(Loc{this, a});
    }
  out.changed = !(v == top);
  return out;
}

// --- Settlement ------------------------------------------------------------------------------------------------

void Workbook::noteSpill(sheet::Sheet& s, Addr a, sheet::Cell& c, const functions::ArrayRef& spilled) {
  auto it = s.spills_.find(a);
  // A null array is noted only where a record exists, so that applySpill can forget it; ordinary
  // results cost nothing here.
  if (!spilled && it == s.spills_.end()) return;
  value::Value top = c.Value;
  // A refused anchor goes on showing the error until settlement decides. The formula's own result
  // waits in top, and a repeated refusal then counts as no change.
  if (spilled && it != s.spills_.end() && !it->second.placed()) c.Value = functions::ErrRef;
  auto& work = spillBook_.spillWork;
  if (!work) work.emplace();
  (*work)[Loc{&s, a}] = PendingSpill{spilled, c.Value, std::move(top)};
}

std::vector<Loc> Workbook::spillOrder() const {
  std::vector<std::pair<std::int64_t, Loc>> keyed;
  if (spillBook_.spillWork) {
    keyed.reserve(spillBook_.spillWork->size());
    for (const auto& [l, p] : *spillBook_.spillWork) keyed.emplace_back(Index(l.s), l);
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first < y.first;
    // Reached only if two sheets share a list position; std::less gives pointers a consistent
    // order.
    if (x.second.s != y.second.s) return std::less<>{}(x.second.s, y.second.s);
    return before(x.second.a, y.second.a);
  });
  std::vector<Loc> order;
  order.reserve(keyed.size());
  for (const auto& k : keyed) order.push_back(k.second);
  return order;
}

std::vector<sheet::Sheet*> Workbook::settleSpills(std::vector<sheet::Sheet*> pivots) {
  SpillBook& book = spillBook_;
  // Clears the per-settlement state on every way out, an exception included.
  struct Reset {
    SpillBook& b;
    ~Reset() {
      b.spillCycles.clear();
      b.spillRechecked = false;
    }
  } reset{book};
  // A cycle met by an earlier pass stays reported though the passes of settlement may not meet it again.
  bool cycle = circular_;
  for (int iteration = 0; book.spillWork; ++iteration) {
    std::vector<Loc> order = spillOrder();
    std::unordered_map<Loc, PendingSpill> work = std::move(*book.spillWork);
    // A moved-from optional still counts as set, so it must be reset: the loop ends when evaluate
    // notes nothing new.
    book.spillWork.reset();
    std::vector<Loc> touched, changed;
    for (const Loc& l : order) {
      const PendingSpill& p = work[l];
      SpillApplied r = l.s->applySpill(l.a, p.arr, p.v, p.top);
      append(touched, std::move(r.touched));
      if (r.changed) changed.push_back(l);
    }
    if (touched.empty() && changed.empty()) break;
    // Iterations 0 to 63 each ran evaluate, so 64 re-evaluations are done when this stops a
    // settlement that still moves.
    if (iteration == 64) {
      cycle = true;
      break;
    }
    std::erase_if(touched, [](const Loc& l) { return !l.s->live_; });
    affectedBy(touched, changed, false);
    // Pivots that go stale in any round are added once each to the caller's list, which is handed
    // back.
    for (sheet::Sheet* s : stalePivots())
      if (std::find(pivots.begin(), pivots.end(), s) == pivots.end()) pivots.push_back(s);
    evaluate();
    cycle = cycle || circular_;
  }
  book.spillWork.reset();
  circular_ = cycle;
  return pivots;
}

}  // namespace qel::sheet
