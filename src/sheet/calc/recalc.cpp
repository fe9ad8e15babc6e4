// The recalculation driver: full and incremental recalculation, the marking of affected cells and the telemetry
// report; and the making of workbooks, each given this engine.

#include "sheet/calc/recalc.h"

#include <algorithm>
#include <functional>
#include <tuple>

#include "sheet/calc/cyclefind_internal.h"
#include "sheet/calc/evaluate_internal.h"
#include "sheet/calc/passhook.h"
#include "sheet/calc/reader.h"
#include "sheet/calc/tablefinds.h"

namespace qel::sheet {

// --- Calculation states ----------------------------------------------------------------------------------------

void CalcMap::index() const {
  // The stretches at the front find their positions without it.
  const std::size_t held = keys_.size() - runsEnd_;
  if (held * 2 > slots_.size()) {
    std::size_t cap = 16;
    while (cap < held * 2) cap *= 2;
    slots_.assign(cap, 0);
    mask_ = cap - 1;
    indexed_ = runsEnd_;
  }
  for (; indexed_ < keys_.size(); ++indexed_) {
    std::size_t h = hash(keys_[indexed_]) & mask_;
    while (slots_[h] != 0) h = (h + 1) & mask_;
    slots_[h] = std::uint32_t(indexed_ + 1);
  }
}

namespace {

// The maps of the last small passes on this thread, emptied: every edit's pass marks a few cells, and a map that
// keeps its storage spares that pass its allocations. A map of a large pass goes, so that none stays this big.
constexpr std::size_t SpareMaps = 8;
constexpr std::size_t SpareEntries = 4096;
thread_local std::vector<std::unique_ptr<CalcMap>> spareMaps;
// The map of the last large pass of a sort's stretches on this thread, emptied, for the next one: a sort repeated
// on a column of a million running totals spares its page faults. One only, and none past LargeEntries.
constexpr std::size_t LargeEntries = std::size_t(1) << 22;
thread_local std::unique_ptr<CalcMap> spareLarge;

}  // namespace

std::unique_ptr<CalcMap> newCalcMap(std::size_t expected) {
  if (expected > SpareEntries && spareLarge && spareLarge->capacity() >= expected) return std::move(spareLarge);
  if (spareMaps.empty()) return std::make_unique<CalcMap>();
  std::unique_ptr<CalcMap> m = std::move(spareMaps.back());
  spareMaps.pop_back();
  return m;
}

void dropCalcMap(std::unique_ptr<CalcMap>& m) {
  if (m && m->capacity() <= SpareEntries && spareMaps.size() < SpareMaps) {
    m->clear();
    spareMaps.push_back(std::move(m));
  } else if (m && m->capacity() <= LargeEntries && m->stretched() &&
             (!spareLarge || spareLarge->capacity() < m->capacity())) {
    m->clear();
    spareLarge = std::move(m);
  }
  m.reset();
}

void CalcMap::set(formula::Addr a, CalcState st) {
  if (std::uint32_t i = find(pack(a))) {
    states_[i - 1] = st;
    return;
  }
  add(a, st);
}

// --- Lifetime --------------------------------------------------------------------------------------------------

// A workbook is made here, beside the engine that recalculates it, so that none exists without one: the core
// only closes steps, and closing a step recalculates through the engine.
namespace {

class CalcEngine final : public Engine {
 public:
  void recalcSwapped(Workbook& wb, std::vector<Loc> cells) const override { wb.recalcSwapped(std::move(cells)); }
};

const CalcEngine kEngine;

}  // namespace

Workbook::Workbook() : engine_(&kEngine) {}

std::shared_ptr<Workbook> NewBook() {
  auto wb = std::make_shared<Workbook>();
  wb->insert(std::make_shared<Sheet>(wb.get(), "Sheet1"), 0);
  wb->structural_ = false;
  return wb;
}

std::shared_ptr<Sheet> New() {
  std::shared_ptr<Workbook> wb = NewBook();
  Sheet* s = wb->Sheet(0);
  return std::shared_ptr<Sheet>(std::move(wb), s);
}

// --- The moment a pass begins ----------------------------------------------------------------------------------

namespace {
thread_local std::function<void(const Workbook&)> passHook;

void beforePass(const Workbook& wb) {
  if (!passHook) return;
  // A copy runs, so that the hook may set another (or none) while it runs.
  std::function<void(const Workbook&)> hook = passHook;
  hook(wb);
}
}  // namespace

void BeforePassOnThisThread(std::function<void(const Workbook&)> f) { passHook = std::move(f); }

namespace {
thread_local std::int64_t lastPassCells = -1;
}  // namespace

std::int64_t CellsOfLastPass() { return lastPassCells; }

// --- Telemetry -------------------------------------------------------------------------------------------------

std::chrono::steady_clock::time_point Workbook::recalcStart() {
  if (!onRecalc) return {};
  if (onStepBegin) onStepBegin(trace_, "recalc");
  return std::chrono::steady_clock::now();
}

void Workbook::observe(bool full, std::chrono::steady_clock::time_point start, std::int64_t evaluated) {
  if (!onRecalc || start == std::chrono::steady_clock::time_point{}) return;
  std::int64_t cells = 0, vol = 0;
  for (const auto& s : sheets_) {
    cells += s->cells_.len();
    vol += std::int64_t(s->volatile_.size());
  }
  onRecalc(trace_, full, evaluated, cells, vol, circular_, std::chrono::steady_clock::now() - start);
}

// --- The driver ------------------------------------------------------------------------------------------------

void Workbook::RecalcAll() {
  recalcAll();
  ClearHistory();
}

void Sheet::RecalcAll() { wb_->RecalcAll(); }

void Workbook::recalcAll() {
  ++gen_;
  lastPassCells = -1;
  if (recalculated_) recalculated_->all = true;
  auto start = recalcStart();
  std::int64_t total = 0;
  for (const auto& s : sheets_) {
    if (s->recalcs_) s->recalcs_->indexes().Clear();
    s->calc_ = newCalcMap();
    const std::size_t rich = s->cells_.richLive(), shaped = s->cells_.shapedLive();
    const bool many = shaped >= ManyShaped;
    s->calc_->fill(rich + (many ? 0 : shaped), CalcPending, [&](auto add) {
      s->cells_.richCells([&](Addr a, Cell&) {
        add(a);
        return true;
      });
      // Column by column, rows ascending: the packed order, which finds their positions by bisection.
      if (!many)
        s->cells_.shapedSlots([&](Addr a, const Slot&) {
          add(a);
          return true;
        });
    });
    // What the levels would compute first, with the same conditions.
    if (many) {
      const bool compute = !Decimal() && !s->HasSpills() && s->lines_.none();
      const TableFinds finds(*this, *s);
      appendShaped(s->cells_, *s->calc_, compute, compute ? &finds : nullptr);
    }
    s->calc_->setSortedFrom(rich);
    s->calc_->setRichOrder(s->cells_.shapedLive() == 0 && rich == s->cells_.richEntries());
    total += s->cells_.len();
  }
  beforePass(*this);
  evaluate();
  settleSpills({});
  // A full recalculation refreshes every pivot table, and whatever else the hooks find stale.
  std::vector<sheet::Sheet*> stale;
  for (const auto& s : sheets_)
    if (s->pivot_.def || s->pivot_.stale) stale.push_back(s.get());
  for (sheet::Sheet* s : staleHooks())
    if (std::find(stale.begin(), stale.end(), s) == stale.end()) stale.push_back(s);
  refreshHooks(stale);
  settleHooks();
  observe(true, start, total);
}

void Workbook::recalcFrom(const std::vector<Loc>& changed, bool withVolatile) {
  ++gen_;
  auto start = recalcStart();
  std::int64_t n = affectedBy(changed, {}, withVolatile);
  lastPassCells = n;
  std::vector<sheet::Sheet*> stale = staleHooks();
  if (n > 0) beforePass(*this);
  evaluate();
  stale = settleSpills(std::move(stale));
  refreshHooks(stale);
  settleHooks();
  observe(false, start, n);
}

void Workbook::recalcSwapped(std::vector<Loc> cells) {
  // The dirty list lends its storage when it is all there is, and gets it back unless the pass dirtied cells.
  const bool lent = cells.empty();
  if (lent) {
    cells.swap(hist_.dirty);
  } else {
    cells.insert(cells.end(), hist_.dirty.begin(), hist_.dirty.end());
    hist_.dirty.clear();
  }
  if (structural_) {
    structural_ = false;
    recalcAll();
  } else {
    recalcFrom(cells, true);
  }
  if (lent && hist_.dirty.empty()) {
    cells.clear();
    cells.swap(hist_.dirty);
  }
}

// --- Marking ---------------------------------------------------------------------------------------------------

ReaderLookup Workbook::readerLookup() const {
  ReaderLookup l;
  l.w = this;
  l.named = namedInUse();
  if (crossKeys_.empty()) return l;
  for (const auto& s : sheets_) {
    auto it = crossKeys_.find(formula::SheetKey(s->name_));
    if (it != crossKeys_.end() && it->second > 0) l.crossNamed.insert(s.get());
  }
  return l;
}

namespace {

// A cell's readers on its own sheet, of the kinds its column has: by a reference to it, and by a range over it.
template <typename Visit>
void ownSheetReaders(sheet::Sheet* s, Addr a, bool direct, bool ranged, Visit&& visit) {
  if (direct) s->dependents().readers(a, [&](Addr u) { visit(s, u); });
  if (ranged) s->rangeUsers().readers(a, [&](Addr u) { visit(s, u); });
}

// A cell's readers by a defined name, table or region over it, and from another sheet.
template <typename Visit>
void namedReaders(const ReaderLookup& l, sheet::Sheet* s, Addr a, Visit&& visit) {
  for (const NamedUsers& n : l.named) {
    if (n.s != s || !n.r.Contains(a)) continue;
    for (const Loc& u : *n.users) visit(u.s, u.a);
  }
  if (l.crossNamed.empty() || !l.crossNamed.contains(s)) return;
  for (const Loc& u : l.w->crossUsers())
    if (l.w->crossReads(u.s, u.a, s, a)) visit(u.s, u.a);
}

// The readers ReaderLookup::each gives, visit called without a reference in between: the marking of an edit, which
// meets every reader of every cell it marks, calls it so.
template <typename Visit>
void eachReader(const ReaderLookup& l, sheet::Sheet* s, Addr a, Visit&& visit) {
  ownSheetReaders(s, a, !s->dependents().noneIn(a.Col), !s->rangeUsers().noneIn(a.Col), visit);
  namedReaders(l, s, a, visit);
}

// Consecutive cells of one column among the changed cells (a sort's moved rows), at least LongStretch of them.
struct Stretch {
  sheet::Sheet* s = nullptr;
  std::int64_t col = 0, lo = 0, hi = 0;
};
constexpr std::size_t LongStretch = 64;

// The long stretches of the cells, sorted and merged where they meet or overlap; the cells of no long stretch go
// to rest, in their order.
std::vector<Stretch> longStretches(const std::vector<Loc>& cells, std::vector<Loc>& rest) {
  std::vector<Stretch> out;
  for (std::size_t i = 0; i < cells.size();) {
    std::size_t j = i + 1;
    while (j < cells.size() && cells[j].s == cells[i].s && cells[j].a.Col == cells[i].a.Col &&
           cells[j].a.Row == cells[j - 1].a.Row + 1)
      ++j;
    if (j - i >= LongStretch) out.push_back(Stretch{cells[i].s, cells[i].a.Col, cells[i].a.Row, cells[j - 1].a.Row});
    else rest.insert(rest.end(), cells.begin() + std::ptrdiff_t(i), cells.begin() + std::ptrdiff_t(j));
    i = j;
  }
  const auto before = [](const Stretch& x, const Stretch& y) {
    return std::less<>()(x.s, y.s) || (x.s == y.s && (x.col < y.col || (x.col == y.col && x.lo < y.lo)));
  };
  std::sort(out.begin(), out.end(), before);
  std::size_t n = 0;
  for (const Stretch& st : out) {
    if (n > 0 && out[n - 1].s == st.s && out[n - 1].col == st.col && st.lo <= out[n - 1].hi + 1)
      out[n - 1].hi = std::max(out[n - 1].hi, st.hi);
    else
      out[n++] = st;
  }
  out.resize(n);
  return out;
}

// Whether a cell lies in one of the stretches; the stretch last found is tried first, as the cells asked about
// mostly come down a column.
class InStretch {
 public:
  explicit InStretch(const std::vector<Stretch>& v) : v_(v) {}
  // Whether one stretch holds rows lo..hi of the column.
  bool covers(const sheet::Sheet* s, std::int64_t col, std::int64_t lo, std::int64_t hi) {
    return (*this)(s, Addr{col, lo}) && hi <= v_[last_].hi;
  }
  bool operator()(const sheet::Sheet* s, Addr a) {
    if (v_.empty()) return false;
    if (holds(v_[last_], s, a)) return true;
    auto it = std::upper_bound(v_.begin(), v_.end(), std::tuple{s, a.Col, a.Row}, [](const auto& k, const Stretch& x) {
      const auto& [ks, kc, kr] = k;
      return std::less<>()(ks, x.s) || (ks == x.s && (kc < x.col || (kc == x.col && kr < x.lo)));
    });
    if (it == v_.begin() || !holds(*std::prev(it), s, a)) return false;
    last_ = std::size_t(std::prev(it) - v_.begin());
    return true;
  }

 private:
  static bool holds(const Stretch& x, const sheet::Sheet* s, Addr a) {
    return x.s == s && x.col == a.Col && a.Row >= x.lo && a.Row <= x.hi;
  }
  const std::vector<Stretch>& v_;
  std::size_t last_ = 0;
};

}  // namespace

void ReaderLookup::each(sheet::Sheet* s, Addr a, FnRef<void(sheet::Sheet*, Addr)> visit) const {
  eachReader(*this, s, a, visit);
}

bool Workbook::crossReads(const sheet::Sheet* rs, Addr ra, const sheet::Sheet* ts, Addr ta) const {
  const RareList<XRef>* xrefs = rs->cells_.xrefsAt(ra);
  if (!xrefs) return false;
  for (const XRef& x : *xrefs) {
    if (!x.r.Contains(ta)) continue;
    auto it = byKey_.find(x.key);
    if (it != byKey_.end() && it->second == ts) return true;
  }
  return false;
}

std::int64_t Workbook::affectedBy(const std::vector<Loc>& changed, const std::vector<Loc>& readersOf,
                                  bool withVolatile) {
  ReaderLookup lookup = readerLookup();
  std::vector<Loc> queue;
  queue.swap(markQueue_);
  struct GiveBack {
    std::vector<Loc>& q;
    std::vector<Loc>& to;
    ~GiveBack() {
      q.clear();
      if (q.capacity() > to.capacity()) q.swap(to);
    }
  } giveBack{queue, markQueue_};
  std::int64_t n = 0;
  // A cell is marked when it is first met, so that each is looked up once and queued once; the queue then holds
  // exactly the marked cells, in the order they were marked, whose readers are visited in turn.
  auto mark = [&](sheet::Sheet* s, Addr a) {
    if (!s->live_ || !s->calc_ || !s->calc_->addAbsent(a, CalcPending)) return;
    // Every cell that changes in a pass is marked here first: the indexes over it stop trusting what they hold.
    if (s->recalcs_ && s->recalcs_->indexes().Count() != 0) s->recalcs_->indexes().Changed(a);
    ++n;
    queue.push_back(Loc{s, a});
  };
  // A sort's moved rows come as long stretches of a column. Their cells, each once, go into the fresh maps at once
  // in the stretches' order, which finds their positions from their rows; their own sheet's readers are asked once
  // for each stretch, and a reader inside one (the next cell of a running total), marked already, is not looked
  // up again. Only readers by name need the stretches' cells one by one in the queue. A handful of changed cells
  // (an edit) makes none.
  std::vector<Loc> rest;
  const std::vector<Stretch> stretches =
      changed.size() >= LongStretch ? longStretches(changed, rest) : std::vector<Stretch>{};
  for (const auto& s : sheets_) {
    std::size_t rows = 0;
    for (const Stretch& st : stretches)
      if (st.s == s.get()) rows += std::size_t(st.hi - st.lo + 1);
    s->calc_ = newCalcMap(rows);
  }
  const bool byName = !lookup.named.empty() || !lookup.crossNamed.empty();
  const bool noted = recalculated_ && !recalculated_->all;
  InStretch inStretch(stretches);
  for (const Stretch& st : stretches) {
    sheet::Sheet* s = st.s;
    if (!s->live_ || !s->calc_) continue;
    const std::size_t k = std::size_t(st.hi - st.lo + 1);
    s->calc_->appendRows(st.col, st.lo, st.hi, CalcPending);
    if (byName || noted) {
      std::vector<Loc>& into = byName ? queue : recalculated_->cells;
      const std::size_t at = into.size();
      into.resize(at + k);
      for (std::size_t i = 0; i < k; ++i) into[at + i] = Loc{s, Addr{st.col, st.lo + std::int64_t(i)}};
    }
    if (s->recalcs_ && s->recalcs_->indexes().Count() != 0)
      for (std::size_t i = 0; i < k; ++i) s->recalcs_->indexes().Changed(Addr{st.col, st.lo + std::int64_t(i)});
    n += std::int64_t(k);
  }
  for (const Loc& l : stretches.empty() ? changed : rest) mark(l.s, l.a);
  if (withVolatile)
    for (const auto& s : sheets_)
      for (Addr a : s->volatile_) mark(s.get(), a);
  for (const Loc& l : readersOf)
    if (l.s->live_) eachReader(lookup, l.s, l.a, mark);
  for (const Stretch& st : stretches) {
    if (!st.s->live_) continue;
    auto visit = [&](Addr u) {
      if (!inStretch(st.s, u)) mark(st.s, u);
    };
    const Addr from{st.col, st.lo}, to{st.col, st.hi};
    // A stretch of readers inside a stretch (the rest of a running total) is marked already as a whole.
    if (!st.s->dependents().noneIn(st.col))
      st.s->dependents().readerRunsIn(Rect{from, to}, [&](std::int64_t col, std::int64_t lo, std::int64_t hi) {
        if (lo == hi || !inStretch.covers(st.s, col, lo, hi))
          for (std::int64_t row = lo; row <= hi; ++row) visit(Addr{col, row});
        return true;
      });
    if (!st.s->rangeUsers().noneIn(st.col)) st.s->rangeUsers().overlapping(from, to, visit);
  }
  if (!byName) {
    // No named area in use and no sheet read by name: a cell's readers are its own sheet's direct and range readers.
    // Marked cells mostly come column by column (the readers of one cell), so whether a column has readers of
    // either kind is asked once for its run.
    sheet::Sheet* runSheet = nullptr;
    std::int64_t runCol = -1;
    bool direct = false, ranged = false;
    for (std::size_t head = 0; head < queue.size(); ++head) {
      sheet::Sheet* s = queue[head].s;
      const Addr a = queue[head].a;
      if (s != runSheet || a.Col != runCol) {
        runSheet = s;
        runCol = a.Col;
        direct = !s->dependents().noneIn(a.Col);
        ranged = !s->rangeUsers().noneIn(a.Col);
      }
      // An edit's readers mostly stand in columns nothing reads: they are passed over without a call.
      if (!(direct || ranged)) continue;
      ownSheetReaders(s, a, direct, ranged, mark);
    }
  } else {
    for (std::size_t head = 0; head < queue.size(); ++head) {
      sheet::Sheet* s = queue[head].s;
      const Addr a = queue[head].a;
      if (!stretches.empty() && inStretch(s, a)) namedReaders(lookup, s, a, mark);
      else eachReader(lookup, s, a, mark);
    }
  }
  if (noted) recalculated_->cells.insert(recalculated_->cells.end(), queue.begin(), queue.end());
  return n;
}

}  // namespace qel::sheet
