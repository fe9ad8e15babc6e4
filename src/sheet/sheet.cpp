// A sheet's queries and changes: cells, addresses, widths, heights and the sheets its formulas name.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "sheet/calc.h"
#include "sheet/cellguard.h"
#include "sheet/entry.h"
#include "sheet/formulaops.h"
#include "sheet/namebinding.h"
#include "sheet/readersin.h"
#include "sheet/store/shapedruns.h"
#include "sheet/workbook.h"

namespace qel::sheet {

namespace {

constexpr std::int64_t DefaultWidth = 10;
constexpr std::int64_t MaxWidth = 240;

std::unexpected<Error> refuse(std::string_view msg) { return std::unexpected(Error(std::string(msg))); }

}  // namespace

Sheet::Sheet(Workbook* wb, std::string name) : wb_(wb), name_(std::move(name)) {}

Sheet::~Sheet() = default;

// --- Queries ---------------------------------------------------------------------------------------------------

std::optional<Cell> Sheet::Cell(Addr a) const {
  sheet::Cell scratch;
  const sheet::Cell* c = cells_.get(a, scratch);
  if (!c) return std::nullopt;
  if (c == &scratch) return scratch;
  return *c;
}

ValueView Sheet::valueView(Addr a) const { return cells_.valueView(a); }

std::vector<Addr> Sheet::Addrs() const {
  std::vector<Addr> out;
  out.reserve(std::size_t(Len()));
  const Occupancy& filled = cells_.filled();
  auto view = filled.colsIn(0, formula::MaxCols - 1);
  std::vector<std::int32_t> cols(view.begin(), view.end());
  for (std::int32_t c : cols)
    filled.colScan(c, 0, formula::MaxRows - 1, [&](std::int64_t r) {
      out.push_back(Addr{c, r});
      return true;
    });
  std::sort(out.begin(), out.end(), [](Addr x, Addr y) { return x.Row != y.Row ? x.Row < y.Row : x.Col < y.Col; });
  return out;
}

std::vector<Addr> Sheet::cellsIn(Rect r) const {
  std::vector<Addr> out;
  if (r.To.Row < r.From.Row || r.To.Col < r.From.Col) return out;
  cells_.anyKeysIn(r.From, r.To, [&](Addr a) {
    out.push_back(a);
    return true;
  });
  return out;
}

std::int64_t Sheet::ColWidth(std::int64_t col) const {
  auto it = widths_.find(col);
  return it == widths_.end() ? DefaultWidth : it->second;
}

std::vector<std::string> Sheet::NamedSheets(Addr a) const {
  std::vector<std::string> out;
  sheet::Cell scratch;
  const sheet::Cell* c = cells_.get(a, scratch);
  if (!c || c->xrefs.empty()) return out;
  std::set<std::string> seen;
  auto add = [&](const std::string& sheet) {
    if (!sheet.empty() && seen.insert(formula::SheetKey(sheet)).second) out.push_back(sheet);
  };
  formula::WalkRefs(
      c->expr.likeTree(), [&](const std::string& sheet, Addr) { add(sheet); },
      [&](const std::string& sheet, Addr, Addr) { add(sheet); });
  return out;
}

std::vector<std::string> Sheet::NamedTables(Addr a) const {
  std::vector<std::string> out;
  // A shaped formula names no table.
  const sheet::Cell* c = cells_.recordAt(a);
  if (!c || !c->expr || c->names.empty()) return out;
  std::set<std::string> seen;
  formula::WalkTables(c->expr.likeTree(), [&](const formula::TableRef& t) {
    if (seen.insert(formula::SheetKey(t.Table)).second) out.push_back(t.Table);
  });
  return out;
}

formula::SheetTest Sheet::onThis(sheet::Sheet* on) {
  return [this, on](const std::string& name) { return wb_->resolve(on, name) == this; };
}

// --- Entry -----------------------------------------------------------------------------------------------------

Status Sheet::Set(Addr a, std::string_view text) { return SetArray(a, text, 0, 0); }

Status Sheet::SetArray(Addr a, std::string_view text, std::int64_t rows, std::int64_t cols) {
  QEL_TRY(guardPivot(Rect{a, a}));
  if (spillCovered(a)) return refuse("That cell holds part of an array result: edit the formula it spills from");
  switch (WriterOf(*this, a).Kind) {
    case Holder::LinkedSource: return refuse("A linked source is read-only: its rows are the file's");
    case Holder::LinkedFile:
      return refuse("That cell shows part of a linked file: unlink it (Data > Linked file > Unlink) to edit it");
    case Holder::NotebookOutput:
      return refuse("That cell shows a notebook cell's output: change the cell, or freeze the region to edit its values");
    case Holder::None: break;
  }
  // The step's name, "edit A1", written on the stack: the step keeps its own copy.
  char label[40];
  std::memcpy(label, "edit ", 5);
  std::size_t n = 5 + formula::ColNameTo(a.Col, label + 5);
  n = std::size_t(std::to_chars(label + n, label + sizeof label, a.Row + 1).ptr - label);
  Status st;
  wb_->change(this, std::string_view(label, n), Rect{a, a}, [&] { st = put(a, text, rows, cols); });
  return st;
}

Status Sheet::put(Addr a, std::string_view text, std::int64_t rows, std::int64_t cols) {
  // A typed plain number over nothing or a plain slot of the default look goes straight to its slot: the cell the
  // entry would make packs into exactly that slot, so none is built. It brings no rows that shape their height
  // and no formula, and a region's cells take the long way.
  if (regions_.list.empty()) {
    auto found = cells_.find(a);
    const Slot* old = found ? &found->slot() : nullptr;
    // Only a typed value's slot: a record, a shaped formula and a flagged slot each hold more than the slot says.
    bool typedSlot = old && old->kind <= SlotText;
    if (rows == 0 && (!old || (old->look == 0 && typedSlot))) {
      // Most sheets format no whole line, and then nothing is inherited: the inherited look is not built to be asked.
      if (auto n = typedPlain(text); n && (lines_.none() || inherited(a).Format.Kind != value::FormatKind::Text)) {
        ++version_;
        record(a);
        markPivot(a);
        trackShape(a, nullptr);
        // Only an array's cells can have moved the slot found since: without arrays it is written where it lies.
        const bool still = found && spills_.empty();
        spillTouched(a, nullptr);
        if (still) {
          cells_.setSlotAt(a, *found, 0, 0, SlotNumber, n->dec, n->num);
        } else {
          cells_.setSlot(a, 0, 0, SlotNumber, n->dec, n->num);
        }
        return Ok();
      }
    }
  }
  CellStore::LookAt look = cells_.look(a);
  // Notes live in records only.
  const sheet::Cell* rich = cells_.recordAt(a);
  std::string note = rich ? rich->Note : std::string();
  value::Format f = look.f;
  if (f.IsZero() && !look.st.own && inherited(a).Format.Kind == value::FormatKind::Text)
    f = value::Format{value::FormatKind::Text};
  auto c = readEntry(text, f, true, f.Kind == value::FormatKind::Text, look.st);
  if (!c) return std::unexpected(std::move(c.error()));
  // The unchanged text entered again (an edit confirmed as it was) keeps an array formula over its range.
  if (rows == 0 && *c && IsArrayFormula(rich) && (*c)->Input == rich->Input) {
    rows = rich->arrayRows;
    cols = rich->arrayCols;
  }
  if (rows > 0 && *c) fitArray(**c, rows, cols);
  place(a, withNote(std::move(*c), note));
  return Ok();
}

void Sheet::markPivot(Addr a) {
  if (!pivot_.def) return;
  if (pivot_.out.Contains(a) || (!pivot_.err.empty() && pivot_.blocked.Contains(a))) pivot_.stale = true;
}

void Sheet::markPivotsOver(Rect r) {
  for (std::int64_t i = 0; i < wb_->Len(); ++i) {
    PivotState& st = wb_->Sheet(i)->pivot_;
    if (!st.def || st.def->Lost || wb_->Lookup(st.def->Source) != this) continue;
    const Rect& g = st.def->Range;
    if (g.From.Col <= r.To.Col && r.From.Col <= g.To.Col && g.From.Row <= r.To.Row && r.From.Row <= g.To.Row)
      st.stale = true;
  }
}

void Sheet::place(Addr a, std::optional<sheet::Cell> c) {
  ++version_;
  record(a);
  markPivot(a);
  if (c && c->spilled) c = leftover(&*c);
  std::optional<CellStore::DerivedOf> held;
  if (!regions_.list.empty()) {
    held = ownerOf(a);
    if (held && c) c = leftover(&*c);
    regionTouched(a, c ? &*c : nullptr);
  }
  trackShape(a, c ? &*c : nullptr);
  spillTouched(a, c ? &*c : nullptr);
  if (c) {
    unindex(a);
    cells_.set(a, std::move(*c));
    if (!deferIndex_) indexAt(a);
  } else {
    unlink(a);
  }
  if (held) writeSpilled(a, *held);
}

void Sheet::setDerived(Addr a, std::optional<sheet::Cell> c) {
  ++version_;
  trackShape(a, c ? &*c : nullptr);
  unlink(a);
  if (c) cells_.set(a, std::move(*c));
}

void Sheet::indexCell(Addr a, const sheet::Cell& c, bool ownRefs) {
  if (ownRefs && !c.refs.empty()) dependents_.add(a, c.refs);
  if (!c.ranges.empty()) rangeUsers_.add(a, c.ranges);
  if (c.Volatile) volatile_.insert(a);
  if (live_) wb_->index(this, a, c);
}

void Sheet::indexAt(Addr a) {
  if (const sheet::Cell* c = cells_.recordAt(a)) return indexCell(a, *c);
  InPlaceList<Addr> refs;
  if (!cells_.shapedRefs(a, refs)) return;
  if (!refs.empty()) dependents_.add(a, refs);
  indexShaped(a, *cells_.shapedAt(a));
}

void Sheet::indexShaped(Addr a, const StoreShape& sh) {
  if (!sh.ranges.empty()) rangeUsers_.add(a, sh.ranges);
  if (live_) wb_->indexCross(this, a, sh.xrefs);
}

void Sheet::indexAll() {
  deferIndex_ = false;
  // The cells of one shape in rows one after another read the same cells a row apart: each such reference goes in
  // as one run of rows, a file's column of a million formulas in a few steps. A run is a column's rows from..to
  // whose formulas all run one code, each reading exactly the cells that code reads at its place.
  struct pending {
    const formula::Code* code = nullptr;
    Addr from;
    std::int64_t to = -1;
  };
  std::vector<std::pair<std::int64_t, std::int64_t>> moving;  // (target column, row distance), each once
  auto flush = [&](pending& run) {
    if (!run.code) return;
    moving.clear();
    // The runs first: a fixed row one of them also reads is then found there rather than given twice.
    for (bool fixedRows : {false, true}) {
      for (const formula::Code::Step& st : run.code->steps) {
        if (st.op != formula::Code::PushRef || bool(st.abs & formula::AbsRow) != fixedRows) continue;
        const std::int64_t col = (st.abs & formula::AbsCol) ? st.col : run.from.Col + st.col, row = st.row;
        if (fixedRows) {
          const Addr target{col, row};
          for (std::int64_t r = run.from.Row; r <= run.to; ++r) dependents_.add(Addr{run.from.Col, r}, {&target, 1});
        } else if (std::find(moving.begin(), moving.end(), std::pair{col, row}) == moving.end()) {
          moving.emplace_back(col, row);
          dependents_.addRows(run.from.Col, run.from.Row, run.to, col, row);
        }
      }
    }
    run.code = nullptr;
  };
  // Whether the cell's code holds at its place and its refs are the cells that code reads there, in order.
  auto codeReads = [](Addr a, const sheet::Cell& c) {
    if (!c.code || c.codeAt != CalcMap::pack(a) || c.refs.empty()) return false;
    std::size_t k = 0;
    for (const formula::Code::Step& st : c.code->steps) {
      if (st.op != formula::Code::PushRef) continue;
      if (k == c.refs.size() || !(formula::Code::target(st, a) == c.refs[k])) return false;
      ++k;
    }
    return k == c.refs.size();
  };
  // A file's records come row by row, the formula columns of a row side by side: a run kept for each of a few
  // columns at once.
  std::array<pending, 8> records{};
  cells_.richCells([&](Addr a, sheet::Cell& c) {
    if (!codeReads(a, c)) {
      indexCell(a, c);
      return true;
    }
    pending& run = records[std::size_t(a.Col) % records.size()];
    if (run.code == c.code.get() && a.Col == run.from.Col && a.Row == run.to + 1) {
      run.to = a.Row;
    } else {
      flush(run);
      run = {c.code.get(), a, a.Row};
    }
    indexCell(a, c, false);
    return true;
  });
  for (pending& run : records) flush(run);
  if (cells_.shapedLive() == 0) return;
  // In order, the runs of one code joined; a shape whose cells are also indexed cell by cell (a detached sheet's
  // cells that read another sheet only when it joins its workbook) has each of its cells indexed.
  pending run;
  for (const ShapedRun& st : ShapedRuns(cells_)) {
    const StoreShape& sh = cells_.shape(st.ref);
    if (!sh.ranges.empty() || (live_ && !sh.xrefs.empty()))
      for (std::int64_t r = st.from; r <= st.to; ++r) indexShaped(Addr{st.col, r}, sh);
    if (run.code == sh.code.get() && st.col == run.from.Col && st.from == run.to + 1) {
      run.to = st.to;
      continue;
    }
    flush(run);
    run = {sh.code.get(), Addr{st.col, st.from}, st.to};
  }
  flush(run);
}

bool Sheet::unindex(Addr a) {
  const sheet::Cell* c = cells_.recordAt(a);
  if (!c) {
    InPlaceList<Addr> refs;
    if (!cells_.shapedRefs(a, refs)) return cells_.has(a);
    if (!refs.empty()) dependents_.remove(a, refs);
    const StoreShape& sh = *cells_.shapedAt(a);
    if (!sh.ranges.empty()) rangeUsers_.remove(a, sh.ranges);
    if (live_ && !sh.xrefs.empty()) wb_->unindexCross(this, a, sh.xrefs);
    return true;
  }
  if (!c->refs.empty()) dependents_.remove(a, c->refs);
  if (live_) wb_->unindex(this, a, *c);
  if (!c->ranges.empty()) rangeUsers_.remove(a, c->ranges);
  volatile_.erase(a);
  return true;
}

void Sheet::unlink(Addr a) {
  if (unindex(a)) cells_.Delete(a);
}

void Sheet::EraseRange(Rect r) {
  wb_->change(this, "clear " + r.String(), r, [&] {
    for (Addr a : cellsIn(r)) {
      if (!cells_.filledAt(a)) continue;
      CellStore::LookAt look = cells_.look(a);
      const sheet::Cell* rich = cells_.recordAt(a);
      std::string note = rich ? rich->Note : std::string();
      place(a, withNote(formattingOnly(look.f, look.st), note));
    }
  });
}

void Sheet::SetColWidth(std::int64_t col, std::int64_t width) {
  pivot_.fit = false;
  wb_->change(this, "column width", Rect{{col, 0}, {col, formula::MaxRows - 1}}, [&] {
    if (Step* st = wb_->hist().open.get()) {
      auto it = widths_.find(col);
      if (st->widths.try_emplace(ColKey{this, col}, it == widths_.end() ? 0 : it->second).second)
        if (auto self = weak_from_this().lock()) st->pins.push_back(std::move(self));
    }
    ++version_;
    setWidth(col, width);
  });
}

void Sheet::setWidth(std::int64_t col, std::int64_t width) {
  if (width <= 0 || width == DefaultWidth) {
    widths_.erase(col);
  } else {
    widths_[col] = std::min(width, MaxWidth);
  }
}

// --- Invariants --------------------------------------------------------------------------------------------------

std::string Sheet::checkIndexes() const {
  // The same pairs, whatever history shaped the index's layout.
  DependentsIndex deps;
  std::unordered_set<Addr> vol;
  std::unordered_map<Rect, std::unordered_set<Addr>, RectHash> ranges;
  cells_.richCells([&](Addr a, sheet::Cell& c) {
    deps.add(a, c.refs);
    for (const Rect& r : c.ranges) ranges[r].insert(a);
    if (c.Volatile) vol.insert(a);
    return true;
  });
  InPlaceList<Addr> refs;
  cells_.shapedCells([&](Addr a, const StoreShape& sh) {
    cells_.shapedRefs(a, refs);
    deps.add(a, refs);
    for (const Rect& r : sh.ranges) ranges[r].insert(a);
    return true;
  });
  if (auto e = dependents_.check(); !e.empty()) return "dependents: " + e;
  if (deps.size() != dependents_.size()) return "dependents differ in number";
  bool same = true;
  dependents_.pairs([&](Addr u, Addr t) { same = same && deps.reads(u, t); });
  if (!same) return "dependents differ";
  if (vol != volatile_) return "volatile cells differ";
  if (ranges.size() != rangeUsers_.size()) return "range users differ in number";
  for (const auto& [r, keys] : ranges) {
    const auto* got = rangeUsers_.usersOf(r);
    if (!got || *got != keys) return "range users of " + r.String() + " differ";
  }
  return cells_.check();
}

std::string Workbook::checkIndexes() const {
  std::unordered_map<std::string, std::unordered_set<Loc>> names;
  std::unordered_set<Loc> cross;
  std::unordered_map<std::string, std::int64_t> keys;
  for (const auto& s : sheets_) {
    if (!s->live_) return s->name_ + ": listed but not live";
    if (auto e = s->checkIndexes(); !e.empty()) return s->name_ + ": " + e;
    s->cells_.richCells([&](Addr a, Cell& c) {
      for (const std::string& n : c.names) names[n].insert(Loc{s.get(), a});
      if (!c.xrefs.empty()) cross.insert(Loc{s.get(), a});
      for (const XRef& x : c.xrefs) ++keys[x.key];
      return true;
    });
    s->cells_.shapedCells([&](Addr a, const StoreShape& sh) {
      if (!sh.xrefs.empty()) cross.insert(Loc{s.get(), a});
      for (const XRef& x : sh.xrefs) ++keys[x.key];
      return true;
    });
  }
  if (names != nameUsers_) return "name users differ";
  if (cross != crossUsers_) return "cross-sheet users differ";
  if (keys != crossKeys_) return "cross-sheet keys differ";
  if (byKey_.size() != sheets_.size()) return "name index differs from the list";
  for (const auto& s : sheets_) {
    auto it = byKey_.find(formula::SheetKey(s->name_));
    if (it == byKey_.end() || it->second != s.get()) return s->name_ + ": not in the name index";
  }
  return {};
}

// --- Readers ---------------------------------------------------------------------------------------------------

std::vector<Loc> Sheet::readersIn(Addr from, Addr to, bool rowsTravel) const {
  std::unordered_set<Loc> out;
  EachReaderIn(*this, from, to, rowsTravel, [&](const Loc& u) { out.insert(u); });
  return {out.begin(), out.end()};
}

void EachReaderIn(const Sheet& s, Addr from, Addr to, bool rowsTravel, FnRef<void(const Loc&)> visit) {
  EachReaderRunIn(s, from, to, rowsTravel, [&](const Loc& first, std::int64_t rows) {
    for (std::int64_t i = 0; i < rows; ++i) visit(Loc{first.s, Addr{first.a.Col, first.a.Row + i}});
  });
}

void EachReaderRunIn(const Sheet& s, Addr from, Addr to, bool rowsTravel,
                     FnRef<void(const Loc& first, std::int64_t rows)> visit) {
  Rect r{from, to};
  sheet::Sheet* self = const_cast<sheet::Sheet*>(&s);
  const Workbook* wb = s.Book();
  s.dependents().readerRunsIn(
      r,
      [&](std::int64_t col, std::int64_t lo, std::int64_t hi) {
        visit(Loc{self, Addr{col, lo}}, hi - lo + 1);
        return true;
      },
      rowsTravel);
  s.rangeUsers().usersIn(from, to, [&](Addr u) { visit(Loc{self, u}, 1); });
  auto meets = [&](const Rect& x) {
    return x.From.Col <= to.Col && x.To.Col >= from.Col && x.From.Row <= to.Row && x.To.Row >= from.Row;
  };
  for (const NamedUsers& n : wb->namedInUse())
    if (n.s == &s && meets(n.r))
      for (const Loc& u : *n.users) visit(u, 1);
  // A column of formulas reading another sheet names a few sheets a million times: the users are walked only when
  // one of the names is this sheet's, and each name is looked up once.
  bool named = false;
  for (const auto& [key, n] : wb->crossKeys()) named = named || wb->Lookup(key) == &s;
  std::unordered_map<std::string_view, bool> here;
  static const std::remove_cvref_t<decltype(wb->crossUsers())> none;
  for (const Loc& u : named ? wb->crossUsers() : none) {
    const RareList<XRef>* xrefs = u.s->cells().xrefsAt(u.a);
    if (!xrefs) continue;
    for (const XRef& x : *xrefs) {
      auto [it, fresh] = here.try_emplace(x.key, false);
      if (fresh) it->second = wb->Lookup(x.key) == &s;
      if (it->second && meets(x.r)) {
        visit(u, 1);
        break;
      }
    }
  }
}

}  // namespace qel::sheet
