// The pre-image of one sheet's cells in an undo step: each cell the step wrote, as it was first.

#include "sheet/store/historyimage.h"

#include <string>
#include <utility>

#include "formula/shape.h"
#include "sheet/store/shapederror.h"

namespace qel::sheet {

namespace {

constexpr std::int64_t BlockCost = 256;

const Addr gridEnd{formula::MaxCols - 1, formula::MaxRows - 1};

// The marked addresses of an occupancy, column by column, rows ascending, until visit gives false.
bool walkMarks(const Occupancy& o, FnRef<bool(Addr)> visit) {
  auto view = o.colsIn(0, formula::MaxCols - 1);
  std::vector<std::int32_t> cols(view.begin(), view.end());
  for (std::int32_t c : cols)
    if (!o.colScan(c, 0, formula::MaxRows - 1, [&](std::int64_t r) { return visit(Addr{c, r}); })) return false;
  return true;
}

// Keeps the store's shaped slot s, found at a, in the image's store (which holds nothing there): as a slot of the
// image's shape of the same code on the row above, a column being kept from the top, else from its record, which
// the image's store takes as a shaped slot of a shape of its own. The length of the slot's input.
std::size_t keepShaped(CellStore& img, const CellStore& store, Addr a, const Slot& s) {
  const StoreShape& sh = store.shape(s.ref);
  thread_local std::string text;
  text.clear();
  formula::ShapeText(sh.key, a, text);
  if (s.look == 0 && a.Row > 0) {
    auto up = img.find(Addr{a.Col, a.Row - 1});
    if (up && up->slot().kind == SlotShaped && img.shape(up->slot().ref).code == sh.code &&
        img.placeShaped(a, up->slot().ref, text)) {
      if (s.dec != 1) {
        // A number or an error, as the slot holds it.
        Slot& kept = img.find(a)->slot();
        kept.num = s.num;
        kept.dec = s.dec;
        img.changed(a);
      }
      return text.size();
    }
  }
  Cell c;
  store.viewAt(a, s, c);
  img.set(a, std::move(c));
  return text.size();
}

}  // namespace

CellStore& Image::cells() {
  if (!cells_) cells_ = std::make_unique<CellStore>();
  return *cells_;
}

void Image::append(const ImageCell& e) {
  if (n_ < few_.size()) {
    few_[n_] = e;
  } else {
    more_.push_back(e);
  }
  ++n_;
}

bool Image::seen(Addr a) const {
  if (big_) return (cells_ && cells_->has(a)) || blank_.has(a);
  for (std::size_t i = 0; i < n_; ++i)
    if (entry(i).a == a) return true;
  return false;
}

std::int64_t Image::count() const {
  if (!big_) return std::int64_t(n_);
  return (cells_ ? cells_->len() : 0) + blank_.len();
}

std::int64_t Image::keep(const CellStore& store, Addr a) {
  auto f = store.find(a);
  if (!f) return put(a, Slot{}, true);
  return keepSlot(store, a, f->slot());
}

std::int64_t Image::keepSlot(const CellStore& store, Addr a, Slot s) {
  if (s.kind == SlotRich) return keepRich(a, std::make_unique<Cell>(*store.recordAt(a)));
  // A shaped slot's record depends on its address and its store's shapes: kept whole, it restores as it was
  // (the store takes it back as a shaped slot).
  if (s.kind == SlotShaped) {
    if (!big_ && n_ < ListMax) {
      auto c = std::make_unique<Cell>();
      store.viewAt(a, s, *c);
      return keepRich(a, std::move(c));
    }
    // In the store form it stays a shaped slot, of the image's own shape: a filled column's image then costs a
    // slot a cell. The estimate stays the record's.
    std::int64_t cost = big_ ? 0 : grow();
    const bool fresh = cells().stored().block(a.Col, a.Row >> 10) == nullptr;
    cost += 17 * std::int64_t(keepShaped(cells(), store, a, s)) + 512 + 44;
    return cost + (fresh ? BlockCost : 0);
  }
  if (s.look != 0) {
    auto l = look(store, s.look);
    if (!l) return keepRich(a, std::make_unique<Cell>(store.view(s)));
    s.look = *l;
  }
  std::int64_t cost = 20;
  if (s.ref != 0) {
    const std::string& text = store.strs().str(s.ref);
    StrTable& t = cells().strs();
    s.ref = t.add(text);
    if (t.refs(s.ref) == 1) cost = std::int64_t(text.size()) + 84;
  }
  return cost + put(a, s, false);
}

std::int64_t Image::keepCol(const CellStore& store, std::int64_t c, std::int64_t r0, std::int64_t r1) {
  const ColIndex* ci = store.stored().col(c);
  if (!ci || r0 > r1) return 0;
  std::int64_t cost = big_ ? 0 : grow();
  const std::int64_t b0 = r0 >> 10, b1 = r1 >> 10;
  for (std::int32_t b : ci->ids) {
    if (b < b0) continue;
    if (b > b1) break;
    const RowBlock& sb = *ci->blocks[std::size_t(b)];
    const std::int64_t lo = b == b0 ? r0 & 1023 : 0, hi = b == b1 ? r1 & 1023 : 1023;
    const std::int64_t base = std::int64_t(b) << 10;
    // Both pointers are looked up once per block; keeping a cell can only create the kept block.
    const RowBlock* kb = cells().stored().block(c, b);
    const RowBlock* bb = blank_.block(c, b);
    for (std::size_t w = std::size_t(lo >> 6); w <= std::size_t(hi >> 6); ++w) {
      std::uint64_t bits = sb.bits[w] & wordMask(std::int64_t(w), lo, hi);
      while (bits) {
        const int bit = __builtin_ctzll(bits);
        bits &= bits - 1;
        const std::int64_t r = std::int64_t(w << 6) + bit;
        if ((kb && kb->test(r)) || (bb && bb->test(r))) continue;
        const std::uint32_t pos =
            sb.rank[w] + std::uint32_t(__builtin_popcountll(sb.bits[w] & ((std::uint64_t(1) << bit) - 1)));
        cost += keepSlot(store, Addr{c, base + r}, sb.vals[pos]);
        if (!kb) kb = cells().stored().block(c, b);
      }
    }
  }
  return cost;
}

std::int64_t Image::keepRich(Addr a, std::unique_ptr<Cell> c) {
  std::int64_t cost = cellSize(*c) + 44;
  std::uint32_t i = cells().addRich(a, std::move(c));
  return cost + put(a, Slot{0, i, 0, SlotRich, 0}, false);
}

std::int64_t Image::put(Addr a, Slot sl, bool blank) {
  if (!big_) {
    if (n_ < ListMax) {
      append({a, sl, blank});
      return 0;
    }
    std::int64_t cost = grow();
    return cost + putBig(a, sl, blank);
  }
  return putBig(a, sl, blank);
}

std::int64_t Image::putBig(Addr a, const Slot& sl, bool blank) {
  bool fresh;
  if (blank) {
    fresh = blank_.block(a.Col, a.Row >> 10) == nullptr;
    blank_.mark(a);
  } else {
    CellStore& st = cells();
    fresh = st.stored().block(a.Col, a.Row >> 10) == nullptr;
    st.setSlot(a, sl.ref, sl.look, sl.kind, sl.dec, sl.num);
  }
  return fresh ? BlockCost : 0;
}

std::int64_t Image::grow() {
  big_ = true;
  std::vector<ImageCell> listed;
  listed.reserve(n_);
  for (std::size_t i = 0; i < n_; ++i) listed.push_back(entry(i));
  n_ = 0;
  more_.clear();
  more_.shrink_to_fit();
  std::int64_t cost = 0;
  for (const ImageCell& e : listed) cost += putBig(e.a, e.sl, e.blank);
  return cost;
}

std::optional<std::uint16_t> Image::look(const CellStore& store, std::uint16_t i) {
  if (i < looks_.size() && looks_[i] != 0) return std::uint16_t(looks_[i] - 1);
  Slot probe;
  probe.look = i;
  auto id = cells().lookID(store.lookOf(probe));
  if (!id) return std::nullopt;
  if (looks_.size() <= i) looks_.resize(std::size_t(i) + 1, 0);
  looks_[i] = std::uint16_t(*id + 1);
  return id;
}

const Cell* Image::cellOf(const Slot& sl, Cell& scratch) const {
  if (sl.kind == SlotRich) return cells_->richEntry(sl.ref);
  static const CellStore none;  // numbers and booleans of the default look need no tables
  (cells_ ? *cells_ : none).viewInto(sl, scratch);
  return &scratch;
}

void Image::each(FnRef<void(Addr, const Cell*)> visit) const {
  Cell scratch;
  if (!big_) {
    for (std::size_t i = 0; i < n_; ++i) {
      const ImageCell& e = entry(i);
      visit(e.a, e.blank ? nullptr : cellOf(e.sl, scratch));
    }
    return;
  }
  if (cells_) {
    walkMarks(cells_->stored(), [&](Addr a) {
      const Slot& sl = cells_->find(a)->slot();
      if (sl.kind == SlotShaped) {
        cells_->viewAt(a, sl, scratch);
        visit(a, &scratch);
      } else {
        visit(a, cellOf(sl, scratch));
      }
      return true;
    });
  }
  walkMarks(blank_, [&](Addr a) {
    visit(a, nullptr);
    return true;
  });
}

bool Image::addrs(FnRef<bool(Addr)> visit) const {
  if (!big_) {
    for (std::size_t i = 0; i < n_; ++i)
      if (!visit(entry(i).a)) return false;
    return true;
  }
  if (cells_ && !walkMarks(cells_->stored(), visit)) return false;
  return walkMarks(blank_, visit);
}

bool Image::anyIn(const Image& other) const {
  return !addrs([&](Addr a) { return !other.seen(a); });
}

std::int64_t Image::dropBlanks(const CellStore& sheet) {
  if (!big_) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n_; ++i) {
      ImageCell e = entry(i);
      if (e.blank && !sheet.has(e.a)) continue;
      if (kept < few_.size()) {
        few_[kept] = e;
      } else {
        more_[kept - few_.size()] = e;
      }
      ++kept;
    }
    n_ = kept;
    more_.resize(n_ > few_.size() ? n_ - few_.size() : 0);
    return 0;
  }
  std::vector<Addr> gone;
  walkMarks(blank_, [&](Addr a) {
    if (!sheet.has(a)) gone.push_back(a);
    return true;
  });
  std::int64_t before = blank_.blocks();
  for (Addr a : gone) blank_.unmark(a);
  return BlockCost * (before - blank_.blocks());
}

}  // namespace qel::sheet
