// Walks over the stored cells of a rectangle. Everything rests on the block walk: one 1,024-row block over a list
// of columns, 64 rows per step, so empty blocks are never touched and empty words cost one OR. Blocks and bits are
// looked up again before every visit, which lets a visitor delete cells (including the one it is given) safely.
#include <algorithm>
#include <bit>

#include "sheet/store/cores.h"
#include "sheet/store/shapedruns.h"
#include "sheet/store/store.h"

namespace qel::sheet {

bool CellStore::yieldBlock(std::span<ColBlock> cols, std::int64_t b, Addr from, Addr to, KeyVisit visit) const {
  std::int64_t base = b * BlockRows;
  std::int64_t r0 = std::max<std::int64_t>(from.Row - base, 0), r1 = std::min<std::int64_t>(to.Row - base, BlockRows - 1);
  if (r1 < r0) return true;
  for (std::int64_t w = r0 >> 6; w <= r1 >> 6; ++w) {
    std::uint64_t any = 0;
    for (ColBlock& cb : cols) {
      cb.b = stored_.block(cb.col, b);
      if (cb.b) any |= cb.b->bits[std::size_t(w)];
    }
    any &= wordMask(w, r0, r1);
    for (; any; any &= any - 1) {
      std::int64_t r = 64 * w + std::countr_zero(any);
      for (const ColBlock& cb : cols) {
        // Fresh lookup: an earlier visit may have deleted this cell or even freed the block.
        RowBlock* blk = stored_.block(cb.col, b);
        if (blk && blk->test(r) && !visit(Addr{cb.col, base + r})) return false;
      }
    }
  }
  return true;
}

bool CellStore::keysIn(Addr from, Addr to, KeyVisit visit) const {
  if (to.Row < from.Row) return true;
  auto view = stored_.colsIn(from.Col, to.Col);
  if (view.empty()) return true;
  std::vector<std::int32_t> cols(view.begin(), view.end());
  std::vector<std::int32_t> ids = stored_.blockIDs(cols, std::max<std::int64_t>(from.Row, 0) >> 10, to.Row >> 10);
  std::vector<ColBlock> list;
  list.reserve(cols.size());
  for (std::int32_t b : ids) {
    list.clear();
    for (std::int32_t c : cols)
      if (stored_.block(c, b)) list.push_back({c, nullptr});
    if (!list.empty() && !yieldBlock(list, b, from, to, visit)) return false;
  }
  return true;
}

bool CellStore::anyKeysIn(Addr from, Addr to, KeyVisit visit) const {
  if (to.Row < from.Row) return true;
  auto view = stored_.colsIn(from.Col, to.Col);
  std::vector<std::int32_t> cols(view.begin(), view.end());
  std::int64_t b0 = std::max<std::int64_t>(from.Row, 0) >> 10, b1 = to.Row >> 10;
  for (std::int32_t c : cols) {
    if (!stored_.col(c)) continue;
    std::int32_t one[] = {c};
    for (std::int32_t b : stored_.blockIDs(one, b0, b1)) {
      ColBlock cb{c, nullptr};
      if (!yieldBlock({&cb, 1}, b, from, to, visit)) return false;
    }
  }
  return true;
}

bool CellStore::keys(KeyVisit visit) const {
  return anyKeysIn({0, 0}, {formula::MaxCols - 1, formula::MaxRows - 1}, visit);
}

bool CellStore::cellsOf(FnRef<bool(KeyVisit)> walk, CellVisit visit) const {
  Cell scratch;
  return walk([&](Addr a) {
    const Cell* c = get(a, scratch);
    return !c || visit(a, *c);
  });
}

bool CellStore::all(CellVisit visit) const {
  return cellsOf([this](KeyVisit v) { return keys(v); }, visit);
}

bool CellStore::valuesIn(Addr from, Addr to,
                         FnRef<bool(std::int64_t, std::int64_t, const value::Value&)> visit) const {
  return keysIn(from, to, [&](Addr a) { return visit(a.Col, a.Row, value(a)); });
}

bool CellStore::richCells(FnRef<bool(Addr, Cell&)> visit) const {
  // The walks of every record (the indexes a read builds, a sheet joining its workbook) wait on memory a record
  // at a time: the records a few turns ahead are fetched while this one is visited.
  constexpr std::size_t Ahead = 8;
  for (std::size_t i = 0; i < rich_.size(); ++i) {
    if (i + Ahead < rich_.size())
      if (const char* p = reinterpret_cast<const char*>(rich_[i + Ahead].c.get()))
        for (std::size_t off = 0; off < sizeof(Cell); off += 64) __builtin_prefetch(p + off);
    if (rich_[i].c && !visit(rich_[i].a, *rich_[i].c)) return false;
  }
  return true;
}

std::vector<CellStore::BlockAt> CellStore::blocks() const {
  std::vector<BlockAt> out;
  for (std::int32_t c : stored_.colsIn(0, formula::MaxCols - 1)) {
    const ColIndex* ci = stored_.col(c);
    for (std::int32_t b : ci->ids) out.push_back(BlockAt{c, b, ci->blocks[std::size_t(b)].get()});
  }
  return out;
}

bool CellStore::shapedCells(FnRef<bool(Addr, const StoreShape&)> visit) const {
  return shapedSlots([&](Addr a, const Slot& s) { return visit(a, shapes_[s.ref]); });
}

std::size_t CellStore::rangeFill(Addr from, Addr to, Addr start, std::span<Addr> out) const {
  std::size_t n = 0;
  auto put = [&](Addr a) {
    out[n++] = a;
    return n < out.size();
  };
  if (out.empty()) return 0;
  Addr cont = start;
  if (from.Col < start.Col) {
    if (!keysIn(start, {to.Col, start.Row}, put)) return n;
    cont = {from.Col, start.Row + 1};
  } else {
    cont.Col = from.Col;
  }
  if (cont.Row <= to.Row) keysIn(cont, to, put);
  return n;
}

std::vector<ShapedRun> ShapedRuns(const CellStore& cells) {
  // Slot by slot without an indirect call: in a column of a million formulas of one shape nearly every slot holds
  // the shape of the one above and only extends the run of its block.
  const std::vector<CellStore::BlockAt> blocks = cells.blocks();
  std::vector<std::vector<ShapedRun>> found(blocks.size());
  constexpr std::size_t PerBlocks = 16;
  onAllCores(blocks.size(), PerBlocks, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i)
      CellStore::shapedSlotsIn(blocks[i], [&](Addr a, const Slot& s) {
        std::vector<ShapedRun>& in = found[i];
        if (!in.empty() && in.back().ref == s.ref && in.back().to + 1 == a.Row)
          in.back().to = a.Row;
        else
          in.push_back(ShapedRun{s.ref, a.Col, a.Row, a.Row});
        return true;
      });
  });
  // Each block's runs joined to the last one of the block above.
  std::vector<ShapedRun> out;
  for (const std::vector<ShapedRun>& in : found)
    for (const ShapedRun& r : in) {
      if (!out.empty() && out.back().ref == r.ref && out.back().col == r.col && out.back().to + 1 == r.from)
        out.back().to = r.to;
      else
        out.push_back(r);
    }
  return out;
}

}  // namespace qel::sheet
