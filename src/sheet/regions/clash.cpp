// Who holds a cell when regions, typed cells and arrays want the same one. The rules are fixed:
//   - typed cells win: a region never writes over input it does not own; it refuses to show instead, and tries
//     again when that cell changes;
//   - shown arrays win: a region does not write into a shown array's area, and an array that spills over a
//     region's cells empties the region;
//   - between two regions the one whose anchor comes first in reading order wins, and the other gives way;
//   - a region's anchor is its own: no other region grows over it.

#include <algorithm>

#include "sheet/regions/regions_internal.h"
#include "sheet/spill.h"

namespace qel::sheet::detail {

namespace {

// Reading order: rows first, then columns.
bool before(Addr a, Addr b) { return a.Row != b.Row ? a.Row < b.Row : a.Col < b.Col; }

void add(std::vector<Loc>& out, const std::vector<Loc>& more) { out.insert(out.end(), more.begin(), more.end()); }

// The parts of the wanted rectangle the region did not cover before: new columns at the right and new rows below
// when it grew from the same anchor; otherwise all of it.
std::vector<Rect> fresh(Addr anchor, Addr last, const RegionMeta& m) {
  if (!m.has || m.written.From != anchor) return {Rect{anchor, last}};
  std::vector<Rect> parts;
  const Rect& old = m.written;
  if (last.Col > old.To.Col) parts.push_back(Rect{{old.To.Col + 1, anchor.Row}, last});
  if (last.Row > old.To.Row)
    parts.push_back(Rect{{anchor.Col, old.To.Row + 1}, {std::min(old.To.Col, last.Col), last.Row}});
  return parts;
}

// The first filled cell of the rectangle that blocks the region; later regions met on the way are to give way.
std::optional<Addr> filledIn(const Sheet& s, Rect r, const RegionMeta& m, std::vector<std::string>& giveWay,
                             const Region& self) {
  std::optional<Addr> blocking;
  s.cells().anyKeysIn(r.From, r.To, [&](Addr a) {
    if (!s.Filled(a) || regionOwns(s, a, m)) return true;
    if (auto owner = ownerOf(s, a); owner && !before(owner->region->At, self.At)) {
      if (std::find(giveWay.begin(), giveWay.end(), owner->region->Name) == giveWay.end())
        giveWay.push_back(owner->region->Name);
      return true;
    }
    blocking = a;
    return false;
  });
  return blocking;
}

}  // namespace

Blocked inTheWay(const Sheet& s, Addr anchor, Addr last, const RegionMeta& m, bool whole, const Region& r) {
  Blocked out;
  Rect want{anchor, last};
  for (const auto& [at, rec] : s.spills())
    if (rec.placed() && meets(rec.area, want)) {
      out.at = overlap(rec.area, want).From;
      out.array = true;
      return out;
    }
  for (const Region& other : s.regions().list)
    if (other.Name != r.Name && want.Contains(other.At)) {
      out.at = other.At;
      return out;
    }
  std::vector<Rect> parts = whole ? std::vector<Rect>{want} : fresh(anchor, last, m);
  for (const Rect& part : parts)
    if (auto at = filledIn(s, part, m, out.giveWay, r)) {
      out.at = at;
      out.giveWay.clear();
      return out;
    }
  return out;
}

std::vector<Loc> makeRoomAt(Sheet& s, const Region& r) {
  std::vector<Loc> out;
  std::vector<Region> losers;
  for (const Region& other : s.regions().list) {
    if (other.Name == r.Name) continue;
    const RegionMeta* m = metaOf(s, upper(other.Name));
    if (m && m->why.empty() && regionOwns(s, r.At, *m)) losers.push_back(other);
  }
  for (const Region& loser : losers) add(out, giveWay(s, r.At, loser));
  return out;
}

std::vector<Loc> giveWay(Sheet& s, Addr winner, const Region& loser) {
  RegionMeta& m = metaFor(s, loser);
  std::vector<Loc> out = clearOwned(s, m, Rect{loser.At, loser.At});
  Addr first = m.has ? m.written.From : loser.At;
  m.why = "can't show: it would overwrite data in " +
          Addr{std::max(first.Col, winner.Col), std::max(first.Row, winner.Row)}.String();
  m.need = m.has ? m.written : Rect{loser.At, loser.At};
  m.written = Rect{loser.At, loser.At};
  m.has = true;
  m.rows = m.cols = 0;
  writeRegionCell(s, loser.At, m, value::Value{value::KindError, 0, "#REF!"}, {}, out);
  regionReaders(s, loser, out);
  return out;
}

std::vector<Loc> regionMoved(Sheet& s, std::optional<Rect> oldArea, std::optional<Rect> newArea) {
  std::vector<Loc> out;
  if (s.spills().empty()) return out;
  std::vector<Addr> woken;
  for (const auto& [at, rec] : s.spills()) {
    if (!(rec.placed() || (!rec.why.empty() && rec.circular))) continue;
    if ((oldArea && meets(rec.area, *oldArea)) || (newArea && meets(rec.area, *newArea))) woken.push_back(at);
  }
  for (Addr at : woken) {
    Spill rec = s.spills().at(at);
    rec.stale = true;
    s.setSpill(at, std::move(rec));
    out.push_back(Loc{&s, at});
  }
  return out;
}

void freedFor(Sheet& s, const std::vector<Loc>& cells) {
  if (s.spills().empty() || cells.empty()) return;
  std::vector<Addr> refused;
  for (const auto& [at, rec] : s.spills())
    if (!rec.why.empty()) refused.push_back(at);
  if (refused.empty()) return;
  std::vector<Loc>& dirty = s.Book()->hist().dirty;
  for (Addr at : refused) {
    const Rect area = s.spills().at(at).area;
    bool wants = std::any_of(cells.begin(), cells.end(), [&](const Loc& l) { return l.s == &s && area.Contains(l.a); });
    if (!wants) continue;
    Spill rec = s.spills().at(at);
    rec.stale = true;
    s.setSpill(at, std::move(rec));
    dirty.push_back(Loc{&s, at});
  }
}

std::vector<Loc> regionsUnderArrays(Sheet& s) {
  std::vector<Loc> out;
  if (s.spills().empty() || s.regions().list.empty()) return out;
  for (const Region& r : s.regions().list) {
    RegionMeta* m = &metaFor(s, r);
    if (!m->has || !m->why.empty()) continue;
    bool under = std::any_of(s.spills().begin(), s.spills().end(), [&](const auto& e) {
      return e.second.placed() && e.first != r.At && meets(e.second.area, m->written);
    });
    if (under) add(out, emptyRegion(s, *m, r));
  }
  return out;
}

void regionsFreedOfArrays(Sheet& s) {
  SheetRegions* rt = const_cast<SheetRegions*>(runtimeOf(s));
  if (!rt) return;
  for (auto& [name, m] : rt->meta) {
    if (!m.byArray || m.why.empty()) continue;
    bool held = std::any_of(s.spills().begin(), s.spills().end(),
                            [&](const auto& e) { return e.second.placed() && meets(e.second.area, m.need); });
    if (held) continue;
    m.byArray = false;
    m.stale = true;
  }
}

void regionTouched(Sheet& s, Addr a, const Cell* c) {
  SheetRegions* rt = const_cast<SheetRegions*>(runtimeOf(s));
  if (!rt) return;
  for (auto& [name, m] : rt->meta) {
    if (!m.why.empty()) {
      if (m.need.Contains(a)) m.stale = true;
    } else if (m.has && m.written.Contains(a) && c && !c->Input.empty()) {
      m.stale = true;
      m.placed = true;
    }
  }
}

std::vector<Loc> emptyMoved(Sheet& s, const RegionState& saved) {
  std::vector<Loc> out;
  std::vector<Region> moved;
  for (const Region& r : s.regions().list) {
    if (!metaOf(s, upper(r.Name))) continue;
    bool same = std::any_of(saved.list.begin(), saved.list.end(), [&](const Region& o) { return o == r; });
    if (!same) moved.push_back(r);
  }
  for (const Region& r : moved) add(out, emptyRegion(s, metaFor(s, r), r));
  return out;
}

std::vector<Loc> emptyUnder(Sheet& s, const Image& img) {
  std::vector<Loc> out;
  std::vector<std::string> emptied;
  img.each([&](Addr a, const Cell* c) {
    if (!c || c->Input.empty() || c->spilled) return;
    auto owner = ownerOf(s, a);
    if (!owner) return;
    std::string name = owner->region->Name;
    if (std::find(emptied.begin(), emptied.end(), name) != emptied.end()) return;
    emptied.push_back(name);
  });
  for (const std::string& name : emptied)
    if (const Region* r = regionNamed(s, name)) add(out, emptyRegion(s, metaFor(s, *r), *r));
  return out;
}

void putRegionsBack(Sheet& s, const RegionState& saved) {
  SheetRegions& rt = runtime(s);
  if (rt.installing) return;
  for (const Region& r : saved.list) {
    bool same = std::any_of(s.regions().list.begin(), s.regions().list.end(), [&](const Region& o) { return o == r; });
    if (!same) rt.meta[upper(r.Name)].reread = true;
  }
  rt.stale = true;
}

}  // namespace qel::sheet::detail
