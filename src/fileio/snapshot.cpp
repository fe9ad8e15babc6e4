#include "fileio/snapshot.h"

#include <algorithm>

#include "fileio/loaders_internal.h"
#include "sheet/display.h"
#include "sheet/entry.h"
#include "sheet/workbook.h"

namespace qel::fileio {

namespace {

bool before(const SnapCells::Entry& e, Addr a) {
  return e.first.Row < a.Row || (e.first.Row == a.Row && e.first.Col < a.Col);
}

const Rect kGrid{{0, 0}, {formula::MaxCols - 1, formula::MaxRows - 1}};

void snapLines(const sheet::Sheet& s, bool rows, std::unordered_map<std::int64_t, LineFormat>& out) {
  auto formats = rows ? s.RowFormats() : s.ColFormats();
  auto styles = rows ? s.RowStyles() : s.ColStyles();
  if (!rows) {
    sheet::LineFmt all = s.SheetFormat();
    if (!all.IsZero()) {
      out.reserve(formula::MaxCols);
      for (std::int64_t c = 0; c < formula::MaxCols; c++) out[c] = LineFormat{all.Format, all.Style};
    }
  }
  for (auto& [i, f] : formats) out[i].Format = f;
  for (auto& [i, st] : styles) out[i].Style = st;
}

SnapCell snapCell(const sheet::Sheet& s, Addr a, const sheet::Cell& c) {
  SnapCell sc;
  sc.Input = c.Input;
  sc.Value = c.Value;
  sc.Format = s.DisplayFormat(a);
  sheet::LineFmt eff = s.effective(a);
  sc.Own = eff.Format;
  sc.Style = eff.Style;
  sc.Formula = sheet::IsFormula(&c);
  if (sc.Formula) {
    sc.Sheets = s.NamedSheets(a);
    sc.Tables = s.NamedTables(a);
  }
  return sc;
}

SnapCell packedCell(const sheet::Sheet& s, Addr a, const sheet::CellStore& store, const sheet::Slot& slot) {
  SnapCell sc;
  sc.Input = store.input(slot);
  sc.Value = store.slotValue(slot);
  sc.Format = s.DisplayFormat(a);
  sheet::LineFmt eff = s.effective(a);
  sc.Own = std::move(eff.Format);
  sc.Style = eff.Style;
  return sc;
}

}  // namespace

std::string SnapCell::Text() const { return sheet::FormatTextIn(Value, Format, locale::Canonical()); }

const SnapCell* SnapCells::Find(Addr a) const {
  auto it = From(a);
  return it != v_.end() && it->first == a ? &it->second : nullptr;
}

std::vector<SnapCells::Entry>::const_iterator SnapCells::From(Addr a) const {
  return std::lower_bound(v_.begin(), v_.end(), a, before);
}

void SnapCells::Set(Addr a, SnapCell c) {
  if (v_.empty() || before(v_.back(), a)) {
    v_.emplace_back(a, std::move(c));
    return;
  }
  auto it = std::lower_bound(v_.begin(), v_.end(), a, before);
  if (it != v_.end() && it->first == a) {
    it->second = std::move(c);
  } else {
    v_.insert(it, Entry{a, std::move(c)});
  }
}

std::shared_ptr<Snapshot> Snap(const sheet::Sheet& s, Addr from, Addr to, std::string name) {
  auto snap = std::make_shared<Snapshot>();
  Snapshot& out = *snap;
  bool whole = from == Addr{} && to == Addr{};
  Rect notesIn;
  if (whole) {
    out.Range = usedRange(s);
    notesIn = kGrid;
  } else {
    out.Range.From = from;
    out.Range.To = from;
    if (auto b = s.cells().filled().bounds(from, to)) out.Range.To = b->To;
    notesIn = Rect{from, to};
  }
  out.Widths = s.Widths();
  out.Locale = &s.Locale();
  snapLines(s, false, out.ColFormats);
  snapLines(s, true, out.RowFormats);
  out.Name = std::move(name);
  if (auto h = s.Heights()) {
    for (auto& [row, lines] : *h) {
      if (whole || (row >= out.Range.From.Row && row <= out.Range.To.Row)) {
        if (!out.Heights) out.Heights.emplace();
        (*out.Heights)[row] = lines;
      }
    }
  }
  for (const Rect& m : s.Merges()) {
    if (out.Range.Contains(m.From) && out.Range.Contains(m.To)) out.Merges.push_back(m);
  }
  const Rect cellsIn = out.Range;
  // A whole sheet covers its tables, which may reach past the filled cells.
  if (const auto& tables = s.view().tables) {
    for (const sheet::Table& t : *tables) {
      if (whole) {
        out.Range.To.Col = std::max(out.Range.To.Col, t.Range.To.Col);
        out.Range.To.Row = std::max(out.Range.To.Row, t.Range.To.Row);
      }
      if (out.Range.Contains(t.Range.From) && out.Range.Contains(t.Range.To)) out.Tables.push_back(t);
    }
  }
  std::int64_t filled = 0;
  for (std::int64_t c = cellsIn.From.Col; c <= cellsIn.To.Col; c++) {
    filled += s.cells().filled().countIn(c, cellsIn.From.Row, cellsIn.To.Row);
  }
  out.Cells.Reserve(std::size_t(filled));
  sheet::Cell scratch;
  const sheet::CellStore& store = s.cells();
  store.keysIn(notesIn.From, notesIn.To, [&](Addr a) {
    // A plain packed cell (no flag, so no formula, note, spill or pivot) is copied from its slot, without
    // building the whole cell record first.
    if (auto f = store.find(a)) {
      const sheet::Slot& slot = f->slot();
      if (slot.kind == sheet::SlotNumber || slot.kind == sheet::SlotBool || slot.kind == sheet::SlotText) {
        if (cellsIn.Contains(a)) out.Cells.Set(a, packedCell(s, a, store, slot));
        return true;
      }
    }
    const sheet::Cell* c = s.cellAt(a, scratch);
    if (!c) return true;
    if (!c->Note.empty()) out.Notes[a] = c->Note;
    if (cellsIn.Contains(a) && s.Filled(a)) out.Cells.Set(a, snapCell(s, a, *c));
    return true;
  });
  return snap;
}

std::shared_ptr<Snapshot> SnapBook(const sheet::Sheet& given) {
  const sheet::Workbook& wb = *given.Book();
  std::shared_ptr<Snapshot> top;
  std::vector<std::shared_ptr<Snapshot>> all;
  for (sheet::Sheet* s : wb.Sheets()) {
    auto snap = Snap(*s, {}, {}, s->Name());
    if (auto h = s->Heights()) snap->Heights = *h;
    snap->Merges = s->Merges();
    for (const Rect& m : snap->Merges) {
      snap->Range.To.Col = std::max(snap->Range.To.Col, m.To.Col);
      snap->Range.To.Row = std::max(snap->Range.To.Row, m.To.Row);
    }
    sheet::Cell scratch;
    for (Addr a : s->BorderedIn(kGrid.From, kGrid.To)) {
      if (snap->Cells.Find(a)) continue;
      SnapCell sc;
      sc.Style = s->effective(a).Style;
      snap->Cells.Set(a, std::move(sc));
      snap->Range.To.Col = std::max(snap->Range.To.Col, a.Col);
      snap->Range.To.Row = std::max(snap->Range.To.Row, a.Row);
    }
    snap->Hidden = s->Hidden() && s != &given;
    if (s == &given) top = snap;
    all.push_back(std::move(snap));
  }
  if (!top) return Snap(given, {}, {}, given.Name());
  for (auto& snap : all) {
    top->Sheets.push_back(snap.get());
    if (snap != top) top->book.push_back(snap);
  }
  for (const sheet::Name& n : wb.Names()) {
    if (n.Lost || n.Gone()) continue;
    top->Names.push_back(SnapName{n.Name, n.Sheet->Name(), n.Range});
  }
  return top;
}

}  // namespace qel::fileio
