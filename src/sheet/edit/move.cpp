// Moving a block of cells (cut and paste), within a sheet or to another sheet of the workbook. Within one sheet the
// move is a remap with maps of its own; across sheets every affected formula is rewritten before the step opens
// and the step only writes.

#include <utility>
#include <vector>

#include "sheet/calc/names.h"
#include "sheet/edit/clip_internal.h"
#include "sheet/formulaops.h"
#include "sheet/workbook.h"

namespace qel::sheet {

namespace {

// One move between two sheets.
struct sheetMove {
  Sheet* source = nullptr;
  Sheet* target = nullptr;
  Rect block;
  Rect dest;

  Addr shift(Addr a) const { return {a.Col + dest.From.Col - block.From.Col, a.Row + dest.From.Row - block.From.Row}; }

  // The cell's references, resolved from home, as they read once the cell lives on sheet on: references to moved
  // cells follow them to the target, references to the cells they land on become "#REF!".
  std::optional<Cell> rewrite(const Cell& c, Sheet* home, Sheet* on) const {
    Workbook* wb = source->Book();
    // The written sheet part of a reference that now points at sheet s, first written as `written` naming `named`.
    auto sheetPart = [&](Sheet* s, const std::string& written, Sheet* named) -> std::string {
      if (s == on) return {};
      if (!written.empty() && s == named) return written;
      return s->Name();
    };
    formula::Rewriter rw;
    rw.OnRef = [&](const formula::Ref& r) -> formula::Node {
      Sheet* s = wb->resolve(home, r.Sheet);
      if (!s) return r;
      formula::Ref out = r;
      Sheet* now = s;
      if (s == source && block.Contains(r.Addr)) {
        out.Addr = shift(r.Addr);
        now = target;
      } else if (s == target && dest.Contains(r.Addr)) {
        return formula::RefErr{};
      }
      out.Sheet = sheetPart(now, r.Sheet, s);
      return out;
    };
    rw.OnRange = [&](const formula::Range& r) -> formula::Node {
      Sheet* s = wb->resolve(home, r.Sheet);
      if (!s) return r;
      formula::Range out = r;
      Sheet* now = s;
      if (s == source && block.Contains(r.Rect.From) && block.Contains(r.Rect.To)) {
        out.Rect = {shift(r.Rect.From), shift(r.Rect.To)};
        now = target;
      }
      out.Sheet = sheetPart(now, r.Sheet, s);
      return out;
    };
    return rewritten(c, rw);
  }

  // Every cell the source block holds, rewritten, under its destination address.
  std::vector<std::pair<Addr, Cell>> movedCells() const {
    std::vector<std::pair<Addr, Cell>> out;
    source->cells().cellsOf([&](KeyVisit v) { return source->cells().inRange(block, v); },
                            [&](Addr a, const Cell& c) {
                              // Pivot results arrive as the values they show: only a pivot writes its own.
                              std::optional<Cell> rw = c.derived ? plain(c) : rewrite(c, source, target);
                              out.emplace_back(shift(a), rw ? std::move(*rw) : c);
                              return true;
                            });
    return out;
  }

  // Every formula outside the two blocks that the move changes, with its sheet and address.
  std::vector<std::pair<Loc, Cell>> readers() const {
    std::vector<std::pair<Loc, Cell>> out;
    auto visit = [&](Sheet* s, Addr a, const Cell& c) {
      if (auto rw = rewrite(c, s, s)) out.emplace_back(Loc{s, a}, std::move(*rw));
    };
    Cell scratch;
    for (Sheet* s : {source, target}) {
      const Rect& skip = s == source ? block : dest;
      const CellStore& cells = s->cells();
      cells.richCells([&](Addr a, Cell& c) {
        if (!skip.Contains(a)) visit(s, a, c);
        return true;
      });
      cells.shapedCells([&](Addr a, const StoreShape&) {
        if (!skip.Contains(a)) visit(s, a, *cells.get(a, scratch));
        return true;
      });
    }
    for (const Loc& l : source->Book()->crossList()) {
      if (l.s == source || l.s == target) continue;
      Cell scratch;
      if (const Cell* c = l.s->cellAt(l.a, scratch)) visit(l.s, l.a, *c);
    }
    return out;
  }

  void apply(std::vector<std::pair<Addr, Cell>>& moved, std::vector<std::pair<Loc, Cell>>& readers) const {
    for (Addr a : source->cellsIn(block)) source->place(a, std::nullopt);
    for (Addr a : target->cellsIn(dest)) target->place(a, std::nullopt);
    for (auto& [a, c] : moved) target->place(a, std::move(c));
    for (auto& [l, c] : readers) l.s->place(l.a, std::move(c));
    Workbook* wb = source->Book();
    for (const Name& n : wb->Names()) {
      if (n.Lost || n.Sheet != source || !block.Contains(n.Range.From) || !block.Contains(n.Range.To)) continue;
      Name next = n;
      next.Sheet = target;
      next.Range = {shift(n.Range.From), shift(n.Range.To)};
      wb->putName(nameKey(n.Name), std::move(next));
    }
  }
};

// The block's cells must land inside the sheet, and so must the ranges of its array formulas.
Status offEdge(const Sheet& s, Rect block, Rect dest) {
  constexpr const char* noFit = "The paste doesn't fit: it would go past the edge of the sheet";
  if (dest.To.Col >= formula::MaxCols || dest.To.Row >= formula::MaxRows) return Fail("{}", noFit);
  std::int64_t dc = dest.From.Col - block.From.Col, dr = dest.From.Row - block.From.Row;
  bool past = false;
  s.cells().richCells([&](Addr a, Cell& c) {
    past = block.Contains(a) && arrayPastEdge(c, Addr{a.Col + dc, a.Row + dr});
    return !past;
  });
  if (past) return Fail("{}", noFit);
  return Ok();
}

}  // namespace

Result<Rect> Sheet::Move(Addr from, Addr to, Addr at) {
  QEL_TRY(guardSourceTab());
  Rect block = NewRect(from, to);
  Rect dest{at, {at.Col + block.To.Col - block.From.Col, at.Row + block.To.Row - block.From.Row}};
  if (auto ok = offEdge(*this, block, dest); !ok) return std::unexpected(ok.error());
  std::int64_t dc = dest.From.Col - block.From.Col, dr = dest.From.Row - block.From.Row;
  auto shifted = [=](Addr a) { return Addr{a.Col + dc, a.Row + dr}; };
  formula::PointMap point = [=](Addr a) -> std::optional<Addr> {
    if (block.Contains(a)) return shifted(a);
    if (dest.Contains(a)) return std::nullopt;  // overwritten
    return a;
  };
  formula::RectMap range = [=](Addr f, Addr t) -> std::optional<std::pair<Addr, Addr>> {
    if (block.Contains(f) && block.Contains(t)) return std::pair{shifted(f), shifted(t)};
    return std::pair{f, t};
  };
  std::string label = "move " + block.String() + " to " + dest.String();
  ClipFormats looks = copyFormats(*this, block.From, block.To);
  wb_->change(this, label, dest, [&] {
    remap(label, dest, point, range);
    remapNames([&](const Rect& r) -> std::optional<Rect> {
      auto m = range(r.From, r.To);
      return Rect{m->first, m->second};
    });
    moveFormats(*this, *this, looks, block, dest);
    moveMerges(*this, block.From, block.To, dest.From, dest.To);
    movedBlock(*this, block, dest, point, range);
  });
  return dest;
}

Result<Rect> Sheet::MoveTo(sheet::Sheet* target, Addr from, Addr to, Addr at) {
  if (!target || target == this) return Move(from, to, at);
  QEL_TRY(guardSourceTab());
  QEL_TRY(target->guardSourceTab());
  Rect block = NewRect(from, to);
  Rect dest{at, {at.Col + block.To.Col - block.From.Col, at.Row + block.To.Row - block.From.Row}};
  if (auto ok = offEdge(*this, block, dest); !ok) return std::unexpected(ok.error());
  sheetMove m{this, target, block, dest};
  std::vector<std::pair<Addr, sheet::Cell>> moved = m.movedCells();
  std::vector<std::pair<Loc, sheet::Cell>> readers = m.readers();
  std::string label = "move " + block.String() + " to " + QuoteSheet(target->Name()) + "!" + dest.String();
  Addr shift{dest.From.Col - block.From.Col, dest.From.Row - block.From.Row};
  ClipFormats looks = copyFormats(*this, block.From, block.To);
  wb_->change(target, label, dest, [&] {
    m.apply(moved, readers);
    moveFormats(*target, *this, looks, block, dest);
    target->moveMerges(*this, block.From, block.To, dest.From, dest.To);
    // The maps take this sheet's addresses inside the block to the target's; others stay.
    auto to = [=](Addr a) { return Addr{a.Col + shift.Col, a.Row + shift.Row}; };
    formula::PointMap point = [=](Addr a) -> std::optional<Addr> { return block.Contains(a) ? to(a) : a; };
    formula::RectMap range = [=](Addr f, Addr t) -> std::optional<std::pair<Addr, Addr>> {
      if (block.Contains(f) && block.Contains(t)) return std::pair{to(f), to(t)};
      return std::pair{f, t};
    };
    movedBlock(*target, block, dest, point, range);
  });
  return dest;
}

}  // namespace qel::sheet
