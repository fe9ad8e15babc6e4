// Dynamic-array spills during a recalculation: noting array results during a pass, settling them after it, and
// placing and refusing arrays. The records and the spilled cells themselves are the sheet's (spillcells.cpp).

#include <algorithm>
#include <fmt/format.h>

#include "sheet/calc/recalc.h"
#include "sheet/store/limits.h"

namespace qel::sheet {

using detail::anchorsOver;
using detail::append;
using detail::meets;
using detail::overlap;
using detail::sameFormat;

namespace {

const std::string kPrefix = "Array result was not expanded because it would ";

// Equal shape, fill and stored values; a NaN is never equal (Value's == compares the double).
bool sameArray(const functions::ArrayRef& a, const functions::ArrayRef& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return a->Rows == b->Rows && a->Cols == b->Cols && a->DRows == b->DRows && a->DCols == b->DCols &&
         a->Fill == b->Fill && a->V == b->V;
}

// Reading order: row, then column.
bool before(Addr x, Addr y) { return x.Row != y.Row ? x.Row < y.Row : x.Col < y.Col; }

}  // namespace

// --- Where an array goes ---------------------------------------------------------------------------------------

std::optional<Addr> Sheet::arraysInTheWay(Addr at, Addr from, Addr to, std::vector<Addr>& giveWay) const {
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
  if (arr.Fill.Kind == value::KindEmpty) {
    rows = std::min(rows, std::max<std::int64_t>(arr.DRows, 1));
    cols = std::min(cols, std::max<std::int64_t>(arr.DCols, 1));
  }
  rows = std::max<std::int64_t>(rows, 1);
  cols = std::max<std::int64_t>(cols, 1);
  p.area = Rect{at, {at.Col + cols - 1, at.Row + rows - 1}};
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
  auto own = spills_.find(at);
  const Rect* ownArea = own != spills_.end() && own->second.placed() ? &own->second.area : nullptr;
  std::optional<Addr> blocking;
  cells_.anyKeysIn(p.area.From, p.area.To, [&](Addr a) {
    if (a == at || !cells_.filledAt(a)) return true;
    if (cells_.derivedAt(a) & SlotSpilled) {
      if (ownArea && ownArea->Contains(a)) return true;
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
  std::optional<Spill> old;
  if (auto it = spills_.find(at); it != spills_.end()) old = it->second;
  SpillPlan plan = spillArea(at, *arr);
  SpillVerdict cycle;
  bool circular = false;
  if (plan.why.empty()) {
    cycle = spillCycle(at, plan.area.From, plan.area.To, old ? &*old : nullptr);
    if (!cycle.why.empty()) {
      circular = true;
      plan.why = cycle.why;
    }
  }
  value::Format autoFmt = anchor->Auto;
  if (plan.why.empty() && plan.giveWay.empty() && old && old->placed() && !old->stale &&
      sameFormat(old->Auto, autoFmt) && sameArray(old->arr, arr))
    return out;

  SpillBook& book = wb_->spillBook();
  Loc self{this, at};
  bool wasCircular = old && old->circular;
  bool stillCircular = circular && wasCircular;
  if (circular != wasCircular || (stillCircular && !book.spillRechecked)) {
    if (stillCircular) book.spillRechecked = true;
    append(out.touched, wb_->wakeOthers(self));
  }

  if (!plan.why.empty()) {
    if (!circular) {
      bool sameRefusal = old && !old->placed() && old->area == plan.area;
      if (!sameRefusal || !book.spillRechecked) {
        if (sameRefusal) book.spillRechecked = true;
        append(out.touched, wb_->wakeOthers(self));
      }
    }
    append(out.touched, dropSpill(at));
    setSpill(at, Spill{plan.area, plan.why, circular, nullptr, {}, false});
    cells_.richAt(at)->Value = functions::ErrRef;
    cells_.changed(at);
    append(out.touched, wb_->blockCircular(cycle.others));
    out.changed = !(v == functions::ErrRef);
    return out;
  }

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
  if (!spilled && it == s.spills_.end()) return;
  value::Value top = c.Value;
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
  // Most passes (an edit's) leave no array to settle: they skip the resetting below, whose clearing of an empty
  // table still writes its buckets.
  if (!book.spillWork) {
    if (!book.spillCycles.empty()) book.spillCycles.clear();
    book.spillRechecked = false;
    return pivots;
  }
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
    book.spillWork.reset();
    std::vector<Loc> touched, changed;
    for (const Loc& l : order) {
      const PendingSpill& p = work[l];
      SpillApplied r = l.s->applySpill(l.a, p.arr, p.v, p.top);
      append(touched, std::move(r.touched));
      if (r.changed) changed.push_back(l);
    }
    if (touched.empty() && changed.empty()) break;
    if (iteration == 64) {
      cycle = true;
      break;
    }
    std::erase_if(touched, [](const Loc& l) { return !l.s->live_; });
    affectedBy(touched, changed, false);
    for (sheet::Sheet* s : staleHooks())
      if (std::find(pivots.begin(), pivots.end(), s) == pivots.end()) pivots.push_back(s);
    evaluate();
    cycle = cycle || circular_;
  }
  book.spillWork.reset();
  circular_ = cycle;
  return pivots;
}

}  // namespace qel::sheet
