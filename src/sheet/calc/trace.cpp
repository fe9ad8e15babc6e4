// Precedent and dependent tracing over the model's indexes.

#include <algorithm>
#include <unordered_set>

#include "sheet/calc/names.h"
#include "sheet/calc/recalc.h"
#include "sheet/cellguard.h"
#include "sheet/namebinding.h"

namespace qel::sheet {

namespace {

bool overlaps(const Rect& x, const Rect& y) {
  return x.From.Col <= y.To.Col && y.From.Col <= x.To.Col && x.From.Row <= y.To.Row && y.From.Row <= x.To.Row;
}

// The precedents found so far: a link to no sheet, or to a place already linked the same way, is dropped.
struct LinkList {
  std::vector<Link> links;
  void add(sheet::Sheet* s, Rect r, LinkKind k, std::string name = {}) {
    if (!s) return;
    for (const Link& l : links)
      if (l.Sheet == s && l.Range == r && l.Kind == k) return;
    Link l;
    l.Sheet = s;
    l.Range = r;
    l.Kind = k;
    l.Name = std::move(name);
    links.push_back(std::move(l));
  }
};

// The readers collected for dependents, up to a limit (0 or less: none).
struct ReaderSet {
  std::int64_t limit = 0;
  std::unordered_set<Loc> cells;
  std::vector<Loc> order;
  bool more = false;
  void add(const Loc& l) {
    if (more || cells.contains(l)) return;
    if (limit > 0 && std::int64_t(cells.size()) >= limit) {
      more = true;
      return;
    }
    cells.insert(l);
    order.push_back(l);
  }
};

// A structured reference as its table binds it from the cell: a link to the cell or range it stands for; nothing
// for a table or column that does not exist.
void tableLink(LinkList& out, sheet::Sheet* self, Addr a, const formula::TableRef& t, std::string text) {
  std::optional<formula::Node> n = BindTable(*self, a, t);
  if (!n) return;
  if (const auto* r = n->As<formula::Range>()) {
    out.add(self->Book()->resolve(self, r->Sheet), r->Rect, LinkTable, std::move(text));
  } else if (const auto* r = n->As<formula::Ref>()) {
    out.add(self->Book()->resolve(self, r->Sheet), Rect{r->Addr, r->Addr}, LinkTable, std::move(text));
  }
}

std::vector<Target> onGrid(const std::vector<Link>& links) {
  std::vector<Target> out;
  for (const Link& l : links)
    if (l.OnGrid()) out.push_back(l);
  return out;
}

}  // namespace

bool Link::OnGrid() const { return !Sheet || !Sheet->regions().notebook; }

// --- Precedents ------------------------------------------------------------------------------------------------

std::vector<Link> Sheet::PrecedentLinks(Addr a) const {
  sheet::Sheet* self = const_cast<sheet::Sheet*>(this);
  LinkList out;
  sheet::Cell scratch;
  if (const sheet::Cell* c = cellAt(a, scratch); IsFormula(c)) {
    // The tree is walked with an explicit stack, children in order, so deep formulas cost no recursion.
    std::vector<formula::Node> todo{c->expr.tree()};
    while (!todo.empty()) {
      formula::Node n = std::move(todo.back());
      todo.pop_back();
      if (const auto* nm = n.As<formula::Name>()) {
        if (const sheet::Name* d = wb_->LookupName(nm->Name)) {
          if (!d->Gone() && d->Sheet->Book() == wb_)
            out.add(d->Sheet, d->Range, LinkNamed, d->Name);
        } else if (std::optional<BoundName> b = BindName(*wb_, nameKey(nm->Name))) {
          if (!b->Region) {
            tableLink(out, self, a, formula::TableRef{.Table = nm->Name}, nm->Name);
          } else if (b->Sheet) {
            out.add(b->Sheet, b->Area, LinkRegion, "nu." + b->Name);
          }
        }
      } else if (const auto* t = n.As<formula::TableRef>()) {
        tableLink(out, self, a, *t, t->String());
      } else if (const auto* r = n.As<formula::Range>()) {
        out.add(wb_->resolve(self, r->Sheet), r->Rect, LinkRef);
      } else if (const auto* r = n.As<formula::Ref>()) {
        out.add(wb_->resolve(self, r->Sheet), Rect{r->Addr, r->Addr}, LinkRef);
      } else {
        std::vector<formula::Node> kids;
        formula::EachChild(n, [&](const formula::Node& k) { kids.push_back(k); });
        todo.insert(todo.end(), kids.rbegin(), kids.rend());
      }
    }
  }
  if (auto anchor = SpillAnchor(a)) out.add(self, Rect{*anchor, *anchor}, LinkSpill);
  // What writes the cell, when a region or a linked source does (cellguard.h).
  if (Writer w = WriterOf(*this, a); w.Kind != Holder::None)
    out.add(w.Sheet, w.Area, w.Kind == Holder::LinkedFile ? LinkFile : LinkNotebook, std::move(w.Name));
  return std::move(out.links);
}

// --- Dependents ------------------------------------------------------------------------------------------------

std::pair<std::vector<Link>, bool> Sheet::DependentLinks(Addr a, std::int64_t limit) const {
  sheet::Sheet* self = const_cast<sheet::Sheet*>(this);
  std::vector<Link> links;
  Rect r{a, a};
  if (auto area = SpillArea(a); area && area->From != area->To) {
    Link l;
    l.Sheet = self;
    l.Range = *area;
    l.Kind = LinkSpill;
    links.push_back(std::move(l));
    r = *area;
  }

  ReaderSet set{.limit = limit};
  // Stops walking the readers as soon as the set is full: a column read by a million formulas is slow to walk.
  dependents_.readersIn(r, [&](Addr u) {
    set.add({self, u});
    return !set.more;
  });
  if (!set.more) rangeUsers_.overlapping(r.From, r.To, [&](Addr u) { set.add({self, u}); });
  if (!set.more)
    for (const auto& [key, users] : wb_->nameUsers()) {
      if (set.more) break;
      if (!wb_->namesOverlap(key, this, r)) continue;
      for (const Loc& u : users) {
        set.add(u);
        if (set.more) break;
      }
    }
  if (!set.more) {
    sheet::Cell scratch;
    for (const Loc& u : wb_->crossUsers()) {
      if (set.more) break;
      const sheet::Cell* c = u.s->cells().get(u.a, scratch);
      if (c && wb_->xrefsOverlap(*c, this, r)) set.add(u);
    }
  }

  auto rank = [&](const sheet::Sheet* s) { return s == this ? -1 : wb_->Index(s); };
  std::sort(set.order.begin(), set.order.end(), [&](const Loc& x, const Loc& y) {
    auto rx = rank(x.s), ry = rank(y.s);
    if (rx != ry) return rx < ry;
    if (x.a.Row != y.a.Row) return x.a.Row < y.a.Row;
    return x.a.Col < y.a.Col;
  });
  for (const Loc& u : set.order) {
    Link l;
    l.Sheet = u.s;
    l.Range = Rect{u.a, u.a};
    links.push_back(std::move(l));
  }
  return {std::move(links), set.more};
}

std::vector<Target> Sheet::Dependents(Addr a) const { return onGrid(DependentLinks(a, 0).first); }

bool Sheet::Reads(Addr a, const sheet::Sheet* s, Rect r) const {
  sheet::Cell scratch;
  const sheet::Cell* c = cellAt(a, scratch);
  if (!IsFormula(c)) return false;
  if (s == this) {
    for (Addr ref : c->refs)
      if (r.Contains(ref)) return true;
    for (const Rect& g : c->ranges)
      if (overlaps(g, r)) return true;
  }
  if (wb_->xrefsOverlap(*c, s, r)) return true;
  for (const std::string& key : c->names)
    if (wb_->namesOverlap(key, s, r)) return true;
  return false;
}

// --- Workbook --------------------------------------------------------------------------------------------------

bool Workbook::namesOverlap(std::string_view key, const sheet::Sheet* s, Rect r) const {
  if (auto it = names_.find(std::string(key)); it != names_.end()) {
    const sheet::Name& n = it->second;
    if (n.Gone() || n.Sheet->Book() != this) return false;
    return n.Sheet == s && overlaps(n.Range, r);
  }
  // Tables and regions in use are known by their users' set.
  auto users = nameUsers_.find(std::string(key));
  if (users == nameUsers_.end()) return false;
  for (const auto& named : {tablesInUse(), regionsInUse()})
    for (const NamedUsers& u : named)
      if (u.users == &users->second) return u.s == s && overlaps(u.r, r);
  return false;
}

bool Workbook::xrefsOverlap(const sheet::Cell& c, const sheet::Sheet* s, Rect r) const {
  for (const XRef& x : c.xrefs) {
    auto it = byKey_.find(x.key);
    if (it != byKey_.end() && it->second == s && overlaps(x.r, r)) return true;
  }
  return false;
}

}  // namespace qel::sheet
