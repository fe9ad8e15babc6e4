// The workbook's Book: cell reads that pull pending cells into the pass, scans and folds over stored cells, and
// the range memo of running aggregates.

#include "sheet/calc/reader.h"

#include <algorithm>

#include "sheet/calc/evaluate_internal.h"
#include "sheet/calc/waits.h"
#include "sheet/sourcereads.h"

namespace qel::sheet {

namespace {

// Ranges shorter than this never touch the running aggregate memo: rows 1 to 15 are refused, rows
// 1 to 16 are accepted.
constexpr std::int64_t MemoRows = 16;

// The reads of a source sheet go to the linked sources; null for every other sheet.
SourceReads* sourceOf(const sheet::Sheet& s) { return s.IsSource() ? SourceReadsHooked() : nullptr; }

}  // namespace

// Both lib_ and fmt_ hold on to this object's address, so a reader must stay where it was built; a
// copy or a move would leave them calling the old one.
SheetReader::SheetReader(Workbook& w, sheet::Sheet& s)
    : w_(w), s_(s), lib_(functions::NewReader(*this, w.depth())) {
  fmt_ = [this](std::string_view name, Addr a) { return formatFrom(name, a); };
}

// Drops the remembered sheet lookup as well, so a name resolved before this call is looked up
// afresh.
void SheetReader::arm(Evaluator* ev, AggMemo* memo) {
  ev_ = ev;
  memo_ = memo;
  lastName_.clear();
  last_ = nullptr;
  lastSet_ = false;
  lib_->Forget();
}

// Without an evaluator, reads return stored values, Poll does nothing, Indexes gives null and
// RangeAgg declines. The remembered sheet lookup stays until the next arm.
void SheetReader::detach() {
  ev_ = nullptr;
  memo_ = nullptr;
  lib_->Forget();
}

// An empty name means the reader's own sheet. Other names go through a one-entry cache that also
// remembers a failed lookup, which is why lastSet_ is needed: a null last_ alone could not tell
// "not found" from "not asked yet".
sheet::Sheet* SheetReader::sheet(std::string_view name) {
  if (name.empty()) return &s_;
  if (lastSet_ && name == lastName_) return last_;
  lastName_.assign(name);
  last_ = w_.Lookup(name);
  lastSet_ = true;
  return last_;
}

// Leaves a stopped pass by exception, so code that calls this must keep its state consistent while
// unwinding.
void SheetReader::Poll() {
  if (ev_ && w_.stopped()) throw functions::DepthUnwind{};
}

// With an evaluator the cell may be computed here, which can run other formulas and re-enter this
// reader; otherwise the stored value is returned as it is.
value::Value SheetReader::read(sheet::Sheet& s, Addr a) { return ev_ ? ev_->compute(s, a) : s.cells_.value(a); }

template <typename F>
bool SheetReader::visitRows(const sheet::Sheet& s, const Rect& r, F&& visit) const {
  if (r.From.Col == r.To.Col)
    return s.cells_.colScan(r.From.Col, r.From.Row, r.To.Row, [&](std::int64_t row) {
      return visit(Addr{r.From.Col, row});
    });
  return s.cells_.keysIn(r.From, r.To, [&](Addr a) { return visit(a); });
}

// --- Book ------------------------------------------------------------------------------------------------------

value::Value SheetReader::Cell(std::string_view name, Addr a) {
  sheet::Sheet* s = sheet(name);
  if (!s) return functions::ErrRef;
  if (SourceReads* src = sourceOf(*s)) return src->Cell(*s, a);
  return read(*s, a);
}

// An unknown sheet leaves ok false, while a known sheet with nothing stored in the range has ok
// true and any false.
functions::Book::Used SheetReader::Bounds(std::string_view name, const Rect& r) {
  sheet::Sheet* s = sheet(name);
  if (!s) return Used{};
  if (SourceReads* src = sourceOf(*s)) {
    Used u = src->Bounds(*s, r);
    u.ok = true;
    return u;
  }
  Used u;
  u.ok = true;
  if (auto b = s->cells_.bounds(r.From, r.To)) {
    u.used = *b;
    u.any = true;
  }
  return u;
}

// Returns how many entries were filled, or -1 for an unknown sheet. With an empty vals only
// addresses are gathered and nothing is computed; otherwise vals needs room for each address
// filled.
std::int64_t SheetReader::Scan(std::string_view name, const Rect& r, Addr start, std::span<Addr> addrs,
                               std::span<value::Value> vals) {
  sheet::Sheet* s = sheet(name);
  if (!s) return -1;
  if (SourceReads* src = sourceOf(*s)) return src->Scan(*s, r, start, addrs, vals);
  std::size_t n = r.From.Col == r.To.Col ? s->cells_.colFill(r.From.Col, start.Row, r.To.Row, addrs)
                                          : s->cells_.rangeFill(r.From, r.To, start, addrs);
  if (vals.empty()) return std::int64_t(n);
  for (std::size_t i = 0; i < n; ++i) {
    vals[i] = read(*s, addrs[i]);
    // The error counts as the last entry: if the third cell fails, the result is 3 and vals[2]
    // holds the error.
    if (vals[i].Kind == value::KindError) return std::int64_t(i + 1);
  }
  return std::int64_t(n);
}

// An empty result means that no error was met. The first error ends the walk, and agg then keeps
// what was added before it.
std::optional<value::Value> SheetReader::Fold(std::string_view name, const Rect& r, functions::Agg& agg) {
  sheet::Sheet* s = sheet(name);
  if (!s) return functions::ErrRef;
  if (SourceReads* src = sourceOf(*s)) return src->Fold(*s, r, agg);
  std::optional<value::Value> err;
  visitRows(*s, r, [&](Addr a) {
    err = agg.Add(read(*s, a), false);
    return !err;
  });
  return err;
}

bool SheetReader::Paged(std::string_view name) {
  if (name.empty()) return false;
  sheet::Sheet* s = sheet(name);
  return s && sourceOf(*s);
}

std::optional<functions::PagedRead> SheetReader::PagedRange(std::string_view name, const Rect& r) {
  sheet::Sheet* s = sheet(name);
  SourceReads* src = s ? sourceOf(*s) : nullptr;
  if (!src) return std::nullopt;
  return src->Range(*s, r, nullptr);
}

std::pair<value::Value, functions::ArrayRef> SheetReader::Stream(const functions::StreamCall& call) {
  // Only ranges of paged sheets stream, and without the linked sources no sheet is paged.
  if (SourceReads* src = SourceReadsHooked()) return src->Stream(w_, call);
  return {functions::ErrRef, nullptr};
}

functions::RangeIndexes* SheetReader::Indexes(std::string_view name) {
  // Outside a pass cells may have changed unmarked; in a circular workbook a line's walk must not be widened.
  if (!ev_ || w_.circular_) return nullptr;
  sheet::Sheet* s = sheet(name);
  if (!s || s->IsSource() || !s->recalcs_) return nullptr;
  return &s->recalcs_->indexes_;
}

// False means the memo gives no answer and the caller has to aggregate by itself. The key omits
// the last row, so ranges that differ only in their end share an entry. For one column from row 1,
// the first request only registers the key, a second ending at row 30 reads rows 1 to 30, and a
// third ending at row 40 reads just 31 to 40.
bool SheetReader::RangeAgg(std::string_view name, const Rect& r, functions::Agg& agg,
                           std::optional<value::Value>& err) {
  if (!memo_ || r.To.Row - r.From.Row + 1 < MemoRows || w_.circular_) return false;
  sheet::Sheet* s = sheet(name);
  if (!s || s->IsSource()) return false;
  AggKey key{s, r.From.Col, r.To.Col, r.From.Row};
  auto [it, fresh] = memo_->m.try_emplace(key);
  if (fresh) {
    it->second.next = r.From.Row;
    return false;
  }
  if (!it->second.err && r.To.Row >= it->second.next) {
    // A cell being read by the extension may itself ask for this same key; the half-built totals
    // must not be used or extended again.
    if (it->second.busy) return false;
    bool wasCircular = w_.circular_;
    it->second.extend(*this, *s, key.c0, key.c1, r.To.Row);
    // A cell computed during the extension may have added entries: look the key up again.
    it = memo_->m.find(key);
    // The workbook turned circular while cells were being read, so this answer is used once and
    // the entry is dropped. It is copied out first because erasing destroys the totals.
    if (w_.circular_ != wasCircular) {
      auto [a, e] = it->second.through(r.To.Row);
      memo_->m.erase(it);
      agg = a;
      err = e;
      return true;
    }
  }
  std::tie(agg, err) = it->second.through(r.To.Row);
  return true;
}

// --- Running aggregates ------------------------------------------------------------------------------------------

void RunAgg::extend(SheetReader& rd, sheet::Sheet& s, std::int64_t c0, std::int64_t c1, std::int64_t last) {
  // The guard clears busy on every exit, including an exception thrown by a cell read, so the
  // entry is not left blocked.
  busy = true;
  struct Idle {
    bool& b;
    ~Idle() { b = false; }
  } idle{busy};
  functions::Agg acc = cum.empty() ? functions::Agg{} : cum.back();
  std::optional<std::int64_t> current;
  auto visit = [&](Addr a) {
    if (a.Row != current) {
      // A row's total is stored only once a cell of a later row arrives, so it covers all of the
      // row's columns. This relies on cells arriving in row order.
      if (current) {
        rows.push_back(*current);
        cum.push_back(acc);
      }
      current = a.Row;
      // If a read throws, the next extension restarts at this row from the last stored total, so
      // no cell is counted twice.
      next = a.Row;
    }
    if (auto e = acc.Add(rd.read(s, a), false)) {
      errRow = a.Row;
      err = std::move(e);
      return false;
    }
    return true;
  };
  Rect r{{c0, next}, {c1, last}};
  if (c0 == c1) {
    s.cells().colScan(c0, next, last, [&](std::int64_t row) { return visit(Addr{c0, row}); });
  } else {
    s.cells().keysIn(r.From, r.To, visit);
  }
  if (err) return;
  if (current) {
    rows.push_back(*current);
    cum.push_back(acc);
  }
  // Moves past the empty rows at the end too, so they are not scanned again.
  next = last + 1;
}

std::pair<functions::Agg, std::optional<value::Value>> RunAgg::through(std::int64_t row) const {
  // Ranges ending before the failing row still have valid totals: with errRow 5, row 4 is answered
  // from cum and row 5 gives the error.
  if (err && row >= errRow) {
    functions::Agg zero;
    zero.prod = 0;
    zero.min = 0;
    zero.max = 0;
    return {zero, err};
  }
  // Only rows with stored cells are listed, so the last one at or before the requested row is
  // taken. With rows 2, 5 and 9, a request for 7 uses the total of row 5, and a request for 1
  // gives an empty aggregate.
  auto it = std::upper_bound(rows.begin(), rows.end(), row);
  if (it == rows.begin()) return {functions::Agg{}, std::nullopt};
  return {cum[std::size_t(it - rows.begin() - 1)], std::nullopt};
}

// --- Formats and values readers ----------------------------------------------------------------------------------

value::Format SheetReader::formatFrom(std::string_view name, Addr a) {
  sheet::Sheet* s = name.empty() ? &s_ : w_.Lookup(name);
  if (!s) return {};
  if (SourceReads* src = sourceOf(*s)) return src->Format(*s, a);
  // Most cells read by formulas are plain numbers with the default look on a sheet without line formats; they
  // give no format, and answering that without copying looks keeps format inference cheap.
  if (s->lines_.none()) {
    auto f = s->cells_.find(a);
    if (!f || (f->slot().look == 0 && f->slot().kind != SlotRich)) return {};
    // A record, often a formula read by the next one, inherits nothing without line formats.
    if (f->slot().kind == SlotRich) {
      const sheet::Cell* c = s->cells_.recordAt(a);
      return c->Format.IsZero() ? c->Auto.get() : c->Format;
    }
  }
  CellStore::LookAt look = s->cells_.look(a);
  if (!look.f.IsZero()) return look.f;
  // A format inherited from the sheet's lines applies only when the cell has no look of its own;
  // the automatic format comes last.
  if (!look.st.own) {
    value::Format in = s->inherited(a).Format;
    if (!in.IsZero()) return in;
  }
  return s->cells_.autoAt(a);
}

std::size_t Workbook::IndexBytes() const {
  std::size_t n = 0;
  for (const auto& s : sheets_)
    if (s->recalcs_) n += s->recalcs_->indexes().Bytes();
  return n;
}

// The reader is not armed here, so this call gives it neither an evaluator nor a memo.
std::unique_ptr<SheetReader> Workbook::values(sheet::Sheet* s) { return std::make_unique<SheetReader>(*this, *s); }

}  // namespace qel::sheet
