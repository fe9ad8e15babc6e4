// Cycle detection before an evaluation pass: the pending formula cells that lie on reference cycles.

#include <algorithm>
#include <functional>

#include "sheet/calc.h"
#include "sheet/calc/cyclefind_internal.h"

namespace qel::sheet {

namespace {

// A graph whose key storage has grown past this is dropped after its pass; a smaller one stays
// with the workbook, so the next pass reuses its vectors.
constexpr std::size_t KeepKeys = 65536;

bool atOrAfter(Addr x, Addr a) { return x.Row > a.Row || (x.Row == a.Row && x.Col >= a.Col); }
bool after(Addr x, Addr a) { return x.Row > a.Row || (x.Row == a.Row && x.Col > a.Col); }

// Whether every cell of the lists comes after a in row-major order (a rectangle's first cell is its top-left corner),
// or before it (its last its bottom-right).
bool allAfter(const InPlaceList<Addr>& refs, const RareList<Rect>& ranges, Addr a) {
  // Strict on purpose: a formula that reads its own cell fails here and in allBefore alike, so a
  // self-reference can't slip through as ordered. Empty lists pass both.
  for (Addr r : refs)
    if (!after(r, a)) return false;
  for (const Rect& r : ranges)
    if (!after(r.From, a)) return false;
  return true;
}
bool allBefore(const InPlaceList<Addr>& refs, const RareList<Rect>& ranges, Addr a) {
  for (Addr r : refs)
    if (atOrAfter(r, a)) return false;
  // The bottom-right corner is the last cell in row-major order. For a formula in B3, A1:C2 ends
  // at C2 and passes, while A1:A3 ends at A3 and passes too, but A1:C3 ends at C3 and fails.
  for (const Rect& r : ranges)
    if (atOrAfter(r.To, a)) return false;
  return true;
}

}  // namespace

// Gives nothing when no pending formula lies on a cycle. The order is filled when the graph was
// built or when every formula reads only later cells; otherwise it is left as it came, and
// formulas that read nothing are not in it.
std::optional<CycleMap> Workbook::findCycles(std::vector<Loc>* order) {
  if (!cycles_) cycles_ = MakeHeld<CycleGraph>(*this);
  std::optional<CycleMap> result;
  if (cycles_->collect()) {
    cycles_->link();
    result = cycles_->components(order);
  } else if (order && cycles_->readingAfter()) {
    cycles_->lastFirst(*order);
  }
  cycles_->reset();
  if (cycles_->keyStorage() > KeepKeys) cycles_.reset();
  return result;
}

bool CycleGraph::readsAfter(const Cell& c, Addr a) { return c.xrefs.empty() && readsAfterHere(c, a); }

// Leaves other-sheet references to the caller: collect settles those once it knows which sheets
// have pending formulas. A name may lead anywhere, so it fails the test.
bool CycleGraph::readsAfterHere(const Cell& c, Addr a) { return c.names.empty() && allAfter(c.refs, c.ranges, a); }

// When each formula reads only cells after its own, going from the last cell to the first meets
// every operand before its reader. The row goes in the high half of the key, so a descending sort
// gives that order directly.
void CycleGraph::lastFirst(std::vector<Loc>& order) const {
  std::vector<std::uint64_t> rows;
  for (const CSheet& cs : sheets_) {
    rows.clear();
    for (std::uint32_t i = cs.from; i < cs.to; ++i) {
      Addr a = CalcMap::unpack(keys_[i]);
      rows.push_back((std::uint64_t(std::uint32_t(a.Row)) << 32) | std::uint32_t(a.Col));
    }
    std::sort(rows.begin(), rows.end(), std::greater<>());
    order.reserve(order.size() + rows.size());
    for (std::uint64_t k : rows) order.push_back(Loc{cs.s, Addr{std::int64_t(k & 0xFFFFFFFFu), std::int64_t(k >> 32)}});
  }
}

bool CycleGraph::readsBefore(const Cell& c, Addr a) { return c.xrefs.empty() && readsBeforeHere(c, a); }

bool CycleGraph::readsBeforeHere(const Cell& c, Addr a) { return c.names.empty() && allBefore(c.refs, c.ranges, a); }

// --- Nodes -----------------------------------------------------------------------------------------------------

bool CycleGraph::collect() {
  // Both flags only ever fall. If one still holds at the end, all reads point the same way in
  // row-major order and no cycle can close, so no graph is needed. A1 reading A2 while B5 reads B4
  // clears both.
  bool before = true;
  after_ = true;
  // The sheets other-sheet references read. A rate or a lookup table on a sheet of inputs leaves the order of a
  // sheet's own reads to settle the question: such a reference reads no pending formula, so it can close no cycle.
  std::vector<const sheet::Sheet*> read;
  InPlaceList<Addr> refs;
  std::string lastKey;
  bool unknown = false;
  auto reading = [&](const RareList<XRef>& xrefs) {
    for (const XRef& x : xrefs) {
      if (!lastKey.empty() && lastKey == x.key) continue;
      lastKey = x.key;
      auto it = w_.byKey_.find(x.key);
      if (it == w_.byKey_.end()) {
        // A sheet key that finds no sheet gives up the shortcut.
        unknown = true;
      } else if (std::find(read.begin(), read.end(), it->second) == read.end()) {
        read.push_back(it->second);
      }
    }
  };
  for (const auto& sp : w_.sheets_) {
    sheet::Sheet* s = sp.get();
    if (!s->calc_) continue;
    auto from = std::uint32_t(keys_.size());
    const CalcMap& calc = *s->calc_;
    // A full pass's map lists the records in the store's own order: each is found without a search by address.
    const bool richOrder = calc.richOrder();
    for (std::size_t i = 0; i < calc.size(); ++i) {
      if (calc.stateAt(i) != CalcPending) continue;
      Addr a = calc.addrAt(i);
      const Cell* c = richOrder ? s->cells_.richEntry(std::uint32_t(i)) : s->cells_.recordAt(a);
      // A shaped slot past the few the search keeps records of: what it reads, from its shape and place alone.
      if (const StoreShape* sh = c || keys_.size() < FewFormulas ? nullptr : s->cells_.shapedAt(a)) {
        s->cells_.shapedRefs(a, refs);
        // A formula that reads nothing can't be on a cycle, so it gets no node.
        if (refs.empty() && sh->ranges.empty() && sh->xrefs.empty()) continue;
        keys_.push_back(CalcMap::pack(a));
        if (before) before = allBefore(refs, sh->ranges, a);
        if (after_) after_ = allAfter(refs, sh->ranges, a);
        // Skipping this once both flags are down loses nothing, as the sheets read matter only if
        // a flag survives the whole walk.
        if ((before || after_) && !sh->xrefs.empty()) reading(sh->xrefs);
        continue;
      }
      // Else a shaped slot is read as its record, without making one.
      if (!c) c = s->cells_.get(a, scratch_);
      if (!c || !c->expr || c->derived || c->spilled) continue;
      if (c->refs.empty() && c->ranges.empty() && c->xrefs.empty() && c->names.empty()) continue;
      keys_.push_back(CalcMap::pack(a));
      // few_[i] must belong to keys_[i] for readsNoPending. The scratch cell is overwritten by the
      // next lookup, so its content is copied into views_, whose elements must stay in place while
      // few_ points at them.
      if (keys_.size() <= FewFormulas) few_.push_back(c == &scratch_ ? &views_.emplace_back(*c) : c);
      if (before) before = readsBeforeHere(*c, a);
      if (after_) after_ = readsAfterHere(*c, a);
      if ((before || after_) && !c->xrefs.empty()) reading(c->xrefs);
    }
    if (keys_.size() > from) sheets_.push_back(CSheet{s, from, std::uint32_t(keys_.size()), 0, 0});
  }
  // Asked only after the walk, when sheets_ lists every sheet with formulas to order. A reference
  // that names the formula's own sheet counts here too.
  if (unknown || std::ranges::any_of(read, [&](const sheet::Sheet* s) { return sheetOf(s) != nullptr; }))
    before = after_ = false;
  last_ = nullptr;
  formulas_ = std::uint32_t(keys_.size());
  if (before || after_) return false;
  // Must come before the sort below, which would part keys_ from few_.
  if (readsNoPending()) {
    after_ = false;
    return false;
  }
  // Formulas are nodes 0 to formulas_ - 1, and inner nodes of the column trees are numbered after
  // them. With columns of 4 and 2 formulas, the first tree's 3 inner nodes are 6 to 8 and the
  // second's is 9.
  std::uint32_t counter = formulas_;
  for (CSheet& cs : sheets_) {
    // Sorting brings each column together with its rows ascending; the runs below and the binary
    // searches of cellEdge and rectEdge rely on it.
    std::sort(keys_.begin() + cs.from, keys_.begin() + cs.to);
    cs.col0 = std::uint32_t(cols_.size());
    for (std::uint32_t i = cs.from; i < cs.to;) {
      std::int64_t col = CalcMap::unpack(keys_[i]).Col;
      std::uint32_t j = i;
      while (j < cs.to && CalcMap::unpack(keys_[j]).Col == col) ++j;
      cols_.push_back(CCol{col, i, j - i, 0});
      i = j;
    }
    cs.col1 = std::uint32_t(cols_.size());
  }
  for (CCol& run : cols_) {
    run.seg = counter;
    counter += run.m - 1;
  }
  // One entry more than there are nodes, so that node v's edges are always edges_ from start_[v]
  // up to start_[v + 1].
  start_.assign(counter + 1, 0);
  return true;
}

bool CycleGraph::readsNoPending() const {
  if (formulas_ > FewFormulas) return false;
  for (const CSheet& cs : sheets_) {
    auto pending = [&](Addr x) {
      std::uint64_t k = CalcMap::pack(x);
      // A linear search, since the keys are not sorted yet; the FewFormulas limit keeps the
      // pairwise work small.
      return std::find(keys_.begin() + cs.from, keys_.begin() + cs.to, k) != keys_.begin() + cs.to;
    };
    auto pendingIn = [&](const Rect& r) {
      for (std::uint32_t i = cs.from; i < cs.to; ++i)
        if (r.Contains(CalcMap::unpack(keys_[i]))) return true;
      return false;
    };
    for (std::uint32_t i = cs.from; i < cs.to; ++i) {
      const Cell* c = few_[i];
      // Where a formula reads through a name or another sheet is not known here: it may read anything.
      if (!c->xrefs.empty() || !c->names.empty()) return false;
      for (Addr r : c->refs)
        if (pending(r)) return false;
      for (const Rect& r : c->ranges)
        if (pendingIn(r)) return false;
    }
  }
  return true;
}

void CycleGraph::reset() {
  formulas_ = 0;
  sheets_.clear();
  keys_.clear();
  few_.clear();
  views_.clear();
  cols_.clear();
  last_ = nullptr;
  start_.clear();
  edges_.clear();
  index_.clear();
  low_.clear();
  on_.clear();
  stack_.clear();
  path_.clear();
  next_.clear();
  count_ = 0;
  cycle_.reset();
  order_ = nullptr;
  after_ = false;
}

// --- Edges -----------------------------------------------------------------------------------------------------

const CycleGraph::CSheet* CycleGraph::sheetOf(const sheet::Sheet* s) {
  if (last_ && last_->s == s) return last_;
  for (const CSheet& cs : sheets_)
    if (cs.s == s) return last_ = &cs;
  return nullptr;
}

// Nodes must be linked in ascending number, as each one's edges end where the next one's begin.
void CycleGraph::link() {
  for (const CSheet& cs : sheets_) {
    for (std::uint32_t i = cs.from; i < cs.to; ++i) {
      start_[i] = std::uint32_t(edges_.size());
      references(cs.s, CalcMap::unpack(keys_[i]));
    }
  }
  std::uint32_t n = formulas_;
  for (const CCol& run : cols_) {
    // Inner node p of a run has children 2p and 2p + 1, and places m to 2m - 1 are the formulas
    // themselves. Reaching an inner node thus reaches every formula under it.
    for (std::uint32_t p = 1; p < run.m; ++p, ++n) {
      start_[n] = std::uint32_t(edges_.size());
      edges_.push_back(nodeAt(run, 2 * p));
      edges_.push_back(nodeAt(run, 2 * p + 1));
    }
  }
  start_.back() = std::uint32_t(edges_.size());
}

void CycleGraph::references(sheet::Sheet* s, Addr a) {
  const Cell* c = s->cells_.recordAt(a);
  if (!c) c = s->cells_.get(a, scratch_);
  if (!c) return;
  if (!c->names.empty()) {
    auto on = [&](const std::string& name) { return w_.resolve(s, name); };
    formula::WalkRefs(
        w_.bound(*s, a, *c),
        [&](const std::string& name, Addr x) {
          if (sheet::Sheet* t = on(name)) cellEdge(t, x);
        },
        [&](const std::string& name, Addr from, Addr to) {
          if (sheet::Sheet* t = on(name)) rectEdge(t, from, to);
        });
    // The walk over the bound tree has already given the plain references as well.
    return;
  }
  for (Addr r : c->refs) cellEdge(s, r);
  for (const Rect& r : c->ranges) rectEdge(s, r.From, r.To);
  for (const XRef& x : c->xrefs) {
    auto it = w_.byKey_.find(x.key);
    if (it != w_.byKey_.end()) rectEdge(it->second, x.r.From, x.r.To);
  }
}

void CycleGraph::cellEdge(sheet::Sheet* s, Addr a) {
  const CSheet* cs = sheetOf(s);
  if (!cs) return;
  std::uint64_t k = CalcMap::pack(a);
  auto b = keys_.begin() + cs->from, e = keys_.begin() + cs->to;
  auto it = std::lower_bound(b, e, k);
  // A cell without a pending formula gets no edge, since nothing can come back through it.
  if (it != e && *it == k) edges_.push_back(std::uint32_t(it - keys_.begin()));
}

void CycleGraph::rectEdge(sheet::Sheet* s, Addr from, Addr to) {
  const CSheet* cs = sheetOf(s);
  if (!cs) return;
  if (from == to) {
    cellEdge(s, from);
    return;
  }
  auto cb = cols_.begin() + cs->col0, ce = cols_.begin() + cs->col1;
  auto run = std::lower_bound(cb, ce, from.Col, [](const CCol& c, std::int64_t col) { return c.col < col; });
  for (; run != ce && run->col <= to.Col; ++run) {
    auto kb = keys_.begin() + run->from, ke = kb + run->m;
    auto e = std::uint32_t(std::lower_bound(kb, ke, CalcMap::pack(Addr{run->col, from.Row})) - kb);
    auto f = std::uint32_t(std::lower_bound(kb, ke, CalcMap::pack(Addr{run->col, to.Row + 1})) - kb);
    // Covers the rows with few tree nodes instead of an edge per formula. With m = 4, e = 1 and f
    // = 4, l = 5 and r = 8: place 5 is taken, then l = 3 and r = 4 take place 3, which stands for
    // 6 and 7. Two edges cover three formulas.
    for (std::uint32_t l = run->m + e, r = run->m + f; l < r; l /= 2, r /= 2) {
      if (l & 1) edges_.push_back(nodeAt(*run, l++));
      if (r & 1) edges_.push_back(nodeAt(*run, --r));
    }
  }
}

// --- Components --------------------------------------------------------------------------------------------------

std::optional<CycleMap> CycleGraph::components(std::vector<Loc>* order) {
  order_ = order;
  if (order_) order_->reserve(order_->size() + formulas_);
  std::size_t nodes = start_.size() - 1;
  index_.assign(nodes, 0);
  low_.assign(nodes, 0);
  on_.assign(nodes, false);
  // Only formulas start a search; inner nodes are entered just when some range leads to them.
  // Index 0 means not yet visited, so enter counts from 1.
  for (std::uint32_t i = 0; i < formulas_; ++i)
    if (index_[i] == 0) visit(i);
  return std::move(cycle_);
}

void CycleGraph::enter(std::uint32_t v) {
  ++count_;
  index_[v] = low_[v] = count_;
  stack_.push_back(v);
  on_[v] = true;
  path_.push_back(v);
  next_.push_back(start_[v]);
}

// Tarjan's search for strongly connected components, with path_ and next_ in place of recursion,
// so a chain of many thousand formulas can't exhaust the call stack.
void CycleGraph::visit(std::uint32_t root) {
  enter(root);
  while (!path_.empty()) {
    std::uint32_t v = path_.back();
    if (next_.back() < start_[v + 1]) {
      std::uint32_t w = edges_[next_.back()++];
      if (index_[w] == 0) {
        enter(w);
      } else if (on_[w]) {
        // A node already off the stack belongs to a finished component and must not lower this
        // one.
        low_[v] = std::min(low_[v], index_[w]);
      }
      continue;
    }
    path_.pop_back();
    next_.pop_back();
    if (!path_.empty()) low_[path_.back()] = std::min(low_[path_.back()], low_[v]);
    if (low_[v] == index_[v]) pop(v);
  }
}

void CycleGraph::pop(std::uint32_t root) {
  // The component lies on top of the stack, so searching from the end costs no more than its size.
  auto it = std::find(stack_.rbegin(), stack_.rend(), root);
  auto first = it.base() - 1;  // root's place in the stack
  bool cycle = stack_.end() - first > 1;
  if (!cycle) {
    // A component of one node is a cycle only if it has an edge to itself, as =A1+1 in A1 does.
    auto b = edges_.begin() + start_[root], e = edges_.begin() + start_[root + 1];
    cycle = std::find(b, e, root) != e;
  }
  for (auto m = first; m != stack_.end(); ++m) {
    on_[*m] = false;
    // A component is complete only once everything it reads is: the order of completion is an order of
    // evaluation.
    if (order_ && *m < formulas_) order_->push_back(locOf(*m));
    if (cycle && *m < formulas_) {
      // Created at the first cycle, so that an empty result means there is none. Inner nodes stand
      // for no cell and are passed over.
      if (!cycle_) cycle_.emplace();
      (*cycle_)[locOf(*m)] = true;
    }
  }
  stack_.erase(first, stack_.end());
}

Loc CycleGraph::locOf(std::uint32_t node) const {
  // Right for formula nodes only: an inner node falls in no sheet's range and would give an empty
  // Loc.
  for (const CSheet& cs : sheets_)
    if (node >= cs.from && node < cs.to) return Loc{cs.s, CalcMap::unpack(keys_[node])};
  return Loc{};
}

}  // namespace qel::sheet
