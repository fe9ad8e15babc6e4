// Circular spills: before an array is placed, a breadth-first walk over the readers of the cells it would cover
// looks for a way back to its own anchor, through plain formulas and through the areas of other arrays. A count
// per anchor and settlement damps verdicts that flip as the arrays around it come and go.

#include "sheet/calc/recalc.h"
#include "sheet/regionhook.h"
#include "sheet/store/limits.h"

namespace qel::sheet {

namespace {

std::string spillsInto(Addr cell) {
  return "Circular dependency: the array would spill into " + cell.String() + ", which its formula reads";
}

// One step of the walk: the cell of the new area where its chain began, the node it was reached through (-1
// straight from the area), and the other array through whose area it was reached, if any.
struct WalkNode {
  Addr from;
  std::int64_t parent = -1;
  std::optional<Loc> via;
};

class SpillWalk {
 public:
  SpillWalk(ReaderLookup look, Loc anchor) : look_(std::move(look)), anchor_(anchor) { seen_.insert(anchor); }

  // Visits the readers of every cell of from..to but skip, row by row; with setFrom each cell starts a chain.
  // Whether the anchor was reached.
  bool cells(sheet::Sheet* s, Addr from, Addr to, Addr skip, bool setFrom, std::optional<Loc> via) {
    via_ = via;
    for (std::int64_t r = from.Row; r <= to.Row; ++r)
      for (std::int64_t c = from.Col; c <= to.Col; ++c) {
        Addr a{c, r};
        if (a == skip) continue;
        if (setFrom) from_ = a;
        look_.each(s, a, [&](sheet::Sheet* rs, Addr ra) { visit(rs, ra); });
        if (reached_) return true;
      }
    return false;
  }

  // Breadth first over the readers found so far and those they lead to; the verdict.
  SpillVerdict expand() {
    for (std::size_t i = 0; i < queue_.size() && !reached_; ++i) {
      Loc q = queue_[i];
      from_ = nodes_[i].from;
      parent_ = std::int64_t(i);
      if (const Spill* rec = counting(q)) cells(q.s, rec->area.From, rec->area.To, q.a, false, q);
      if (reached_) break;
      via_.reset();
      look_.each(q.s, q.a, [&](sheet::Sheet* rs, Addr ra) { visit(rs, ra); });
    }
    if (!reached_) return {};
    SpillVerdict v{spillsInto(from_), {}};
    for (std::int64_t n = std::int64_t(reachedAt_); n >= 0; n = nodes_[std::size_t(n)].parent)
      if (nodes_[std::size_t(n)].via) v.others.push_back(*nodes_[std::size_t(n)].via);
    return v;
  }

  Addr from() const { return from_; }

 private:
  void visit(sheet::Sheet* s, Addr a) {
    if (reached_) return;
    Loc l{s, a};
    if (l == anchor_) {
      nodes_.push_back(WalkNode{from_, parent_, via_});
      reachedAt_ = nodes_.size() - 1;
      reached_ = true;
      return;
    }
    if (!seen_.insert(l).second) return;
    queue_.push_back(l);
    nodes_.push_back(WalkNode{from_, parent_, via_});
  }

  // The reader's own spill record when it takes part: placed, circular, or blocked with an area the limit allows.
  static const Spill* counting(const Loc& q) {
    auto it = q.s->spills().find(q.a);
    if (it == q.s->spills().end()) return nullptr;
    const Spill& r = it->second;
    if (r.placed() || r.circular) return &r;
    std::int64_t n = (r.area.To.Row - r.area.From.Row + 1) * (r.area.To.Col - r.area.From.Col + 1);
    return n <= MaxCells() ? &r : nullptr;
  }

  ReaderLookup look_;
  Loc anchor_;
  std::unordered_set<Loc> seen_;
  std::vector<Loc> queue_;
  std::vector<WalkNode> nodes_;  // one per queue entry, then the one that reached the anchor
  Addr from_;
  std::int64_t parent_ = -1;
  std::optional<Loc> via_;
  bool reached_ = false;
  std::size_t reachedAt_ = 0;
};

}  // namespace

SpillVerdict Sheet::spillsIntoItself(Addr at, Addr from, Addr to) {
  if (from == to) return {};
  if (const RegionHook* h = RegionHooked()) {
    if (auto name = h->ReadUnder(*this, at, Rect{from, to})) {
      return {"Circular dependency: the array would spill over " + *name + "'s table, whose cells its formula reads",
              {}};
    }
  }
  ReaderLookup look = wb_->readerLookup();
  // Regions under the array give way to it, so reading them by name does not feed the array its own cells.
  std::erase_if(look.named, [&](const NamedUsers& n) {
    return n.region && n.s == this && n.r.From.Col <= to.Col && n.r.To.Col >= from.Col && n.r.From.Row <= to.Row &&
           n.r.To.Row >= from.Row;
  });
  SpillWalk walk(std::move(look), Loc{this, at});
  if (walk.cells(this, from, to, at, true, std::nullopt)) return {spillsInto(walk.from()), {}};
  return walk.expand();
}

SpillVerdict Sheet::spillCycle(Addr at, Addr from, Addr to, const Spill* rec) {
  SpillVerdict v = spillsIntoItself(at, from, to);
  auto [it, fresh] = wb_->spillBook().spillCycles.try_emplace(Loc{this, at}, 0);
  bool circular = rec && rec->circular;
  if (!v.why.empty()) {
    if (!circular || fresh) ++it->second;
    return v;
  }
  if (circular && it->second >= 2) return {rec->why, {}};
  return {};
}

std::vector<Loc> Workbook::blockCircular(const std::vector<Loc>& anchors) {
  std::vector<Loc> touched;
  for (const Loc& l : anchors) {
    auto it = l.s->spills_.find(l.a);
    if (it == l.s->spills_.end() || it->second.circular) continue;
    Rect area = it->second.area;
    std::vector<Loc> dropped = l.s->dropSpill(l.a);
    touched.insert(touched.end(), dropped.begin(), dropped.end());
    l.s->setSpill(l.a, Spill{area, "Circular dependency through another array", true, nullptr, {}, false});
    ++spillBook_.spillCycles[l];
    touched.push_back(l);
  }
  return touched;
}

}  // namespace qel::sheet
