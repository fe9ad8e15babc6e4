// Copies of a workbook with what its cells show, read from its file text without a recalculation.

#include "sheet/file/shown.h"

#include <thread>

#include "sheet/calc/recalc.h"
#include "sheet/file/file.h"
#include "sheet/file/file_internal.h"
#include "sheet/store/shapederror.h"

namespace qel::sheet {
namespace {

// Whether the values of the cells are all a recalculation of the workbook leaves behind.
bool valuesAreAll(const Workbook& wb) {
  if (wb.Circular() || !wb.waiting().empty() || wb.spillBook().circArrays > 0) return false;
  for (std::int64_t i = 0; i < wb.Len(); ++i) {
    const sheet::Sheet& s = *wb.Sheet(i);
    if (!s.regions().list.empty() || s.regions().notebook || (!s.pivot().def && s.cells().pivots() > 0)) return false;
  }
  return true;
}

void put(CellStore& cells, Addr a, const value::Value& v, const RareFormat& autoFmt) {
  auto f = cells.find(a);
  if (!f) return;
  const Slot& sl = f->slot();
  if (sl.kind == SlotShaped && autoFmt.IsZero() && v.Kind == value::KindNumber) {
    CellStore::shapedValue(*f, v.Num);
  } else if (sl.kind == SlotShaped || sl.kind == SlotRich) {
    Cell* c = cells.richAt(a);
    c->Value = v;
    c->Auto = autoFmt;
  } else {
    return;
  }
  cells.changed(a);
}

// The values of the workbook's records and shaped formulas, by sheet into shown's entries; false when one of them
// is what a stopped recalculation left, which is not what the workbook shows once computed: the copy computes it.
bool takeValues(const Workbook& wb, Shown& shown) {
  for (std::int64_t i = 0; i < wb.Len(); ++i) {
    const CellStore& cells = wb.Sheet(i)->cells();
    Shown::Cells& out = shown.Sheets[std::size_t(i)];
    out.Records.reserve(cells.richLive());
    bool stopped = false;
    cells.richCells([&](Addr a, Cell& c) {
      // A spilled member's record goes with its spill.
      if (c.spilled) return true;
      stopped = c.Value == ErrStopped;
      out.Records.push_back(Shown::Record{a, c.Value, c.Auto});
      return !stopped;
    });
    if (stopped) return false;
    out.Numbers.reserve(cells.shapedLive());
    cells.shapedSlots([&](Addr a, const Slot& s) {
      // A formula the last pass did not reach shows nothing in the copy either.
      if (s.dec == 0) out.Numbers.push_back(Shown::Number{a, s.num});
      else if (s.dec == ShapedError) out.Records.push_back(Shown::Record{a, cells.slotValue(s), {}});
      return true;
    });
  }
  return true;
}

}  // namespace

Status WriteShown(const Workbook& wb, std::string& text, Shown& shown) {
  shown = Shown{};
  if (!valuesAreAll(wb)) return Write(wb, text);
  shown.Sheets.resize(std::size_t(wb.Len()));
  // The values are taken while the text is written, both only reading the workbook: on a large sheet each takes
  // a good part of the owner's turn.
  Status wrote;
  bool taken = false;
  {
    std::jthread taking([&] { taken = takeValues(wb, shown); });
    wrote = Write(wb, text);
  }
  QEL_TRY(wrote);
  if (!taken) {
    shown = Shown{};
    return Ok();
  }
  for (std::int64_t i = 0; i < wb.Len(); ++i) {
    const CellStore& cells = wb.Sheet(i)->cells();
    Shown::Cells& out = shown.Sheets[std::size_t(i)];
    const sheet::Sheet& s = *wb.Sheet(i);
    if (s.pivot().def) {
      out.Pivot = s.pivot();
      cells.pivotKeys([&](Addr a) {
        Cell scratch;
        if (const Cell* c = cells.get(a, scratch))
          out.PivotCells.push_back(Shown::Cells::PivotCell{a, c->Input, c->Value, c->Format, c->Style});
        return true;
      });
    }
    out.Spills.reserve(s.spills().size());
    for (const auto& [at, rec] : s.spills()) {
      out.Spills.emplace_back(at, rec);
      if (!rec.placed()) continue;
      cells.anyKeysIn(rec.area.From, rec.area.To, [&](Addr a) {
        if (!(cells.derivedAt(a) & SlotSpilled)) return true;
        CellStore::DerivedOf held = cells.derivedOf(a);
        out.Spilled.push_back(Shown::Record{a, std::move(held.value), held.look.Auto});
        return true;
      });
    }
  }
  shown.Kept = true;
  return Ok();
}

Result<std::shared_ptr<Workbook>> ReadShown(qjson::Reader& in, const Shown& shown, std::stop_token stop) {
  if (!shown.Kept) return readBook(in, {}, std::move(stop));
  auto read = readUncomputed(in, std::move(stop));
  QEL_TRY(read);
  Workbook& wb = **read;
  if (std::size_t(wb.Len()) != shown.Sheets.size()) {
    // Not the text these values were taken with: it computes itself.
    wb.RecalcAll();
    return read;
  }
  for (std::int64_t i = 0; i < wb.Len(); ++i) {
    CellStore& cells = wb.Sheet(i)->cells();
    const Shown::Cells& from = shown.Sheets[std::size_t(i)];
    for (const Shown::Record& r : from.Records) put(cells, r.At, r.Value, r.Auto);
    static const RareFormat none;
    for (const Shown::Number& n : from.Numbers) put(cells, n.At, value::Value{value::KindNumber, n.Num, {}}, none);
    sheet::Sheet& s = *wb.Sheet(i);
    for (const auto& [at, rec] : from.Spills) s.setSpill(at, rec);
    for (const Shown::Record& r : from.Spilled) s.writeSpilled(r.At, r.Value, r.Auto);
    if (from.Pivot) {
      s.pivot() = *from.Pivot;
      // As read from the file: a refresh of the copy keeps the widths it has.
      s.pivot().fit = false;
      for (const Shown::Cells::PivotCell& pc : from.PivotCells) {
        Cell c;
        c.Input = pc.Input;
        c.Value = pc.Value;
        c.Format = pc.Format;
        c.Style = pc.Style;
        c.derived = true;
        s.setDerived(pc.At, std::move(c));
      }
    }
    // Whatever the read worked out from the values (the rows a filter hides, the looks of rules) is out of date.
    fileAccess::touched(s);
  }
  return read;
}

}  // namespace qel::sheet
