// Undo steps as every change makes them: opening a step, recording pre-images into it, closing it (which settles
// tables and recalculates through the engine) and filing it on the undo stack and in the operation log.

#include <algorithm>
#include <utility>

#include "sheet/history_internal.h"

namespace qel::sheet {

namespace {

using detail::currentHeight;
using detail::currentWidth;
using detail::eraseIf;

void dropSizes(Step& s) {
  eraseIf(s.widths, [](const auto& e) { return e.second == currentWidth(e.first); });
  if (s.heights) eraseIf(*s.heights, [](const auto& e) { return e.second == currentHeight(e.first); });
  eraseIf(s.lines, [](const auto& e) { return e.second == e.first.s->lineAt(e.first.row, e.first.n); });
}

}  // namespace

// --- Steps -----------------------------------------------------------------------------------------------------

void Step::pin(Sheet& s) {
  if (auto self = s.weak_from_this().lock()) pins.push_back(std::move(self));
}

void Step::keep(Sheet& s, Addr a) {
  auto [it, fresh] = cells.try_emplace(&s);
  if (fresh) {
    cellBytes += 256;
    pin(s);
  } else if (it->second.seen(a)) {
    return;
  }
  cellBytes += it->second.keep(s.cells(), a);
}

std::int64_t detail::sizeOf(const MovedValues& v) {
  std::int64_t n = 64;
  // A column's bits, and a number and a mark a row.
  for (const MovedValues::Column& c : v.cols)
    n += 8 * std::int64_t(c.kept.size()) + 9 * std::int64_t(c.num.size()) + 96;
  return n;
}

std::int64_t RowMove::size() const {
  std::int64_t n = 4 * std::int64_t(to.size()) + 64;
  for (const auto& [a, c] : records) n += cellSize(c) + 44;
  if (values) n += detail::sizeOf(*values);
  return n;
}

bool Step::keepRect(Sheet& s, Rect r) {
  const CellStore& store = s.cells();
  auto cols = store.stored().colsIn(r.From.Col, r.To.Col);
  std::int64_t stored = 0;
  for (std::int32_t c : cols) stored += store.stored().countIn(c, r.From.Row, r.To.Row);
  auto it = cells.find(&s);
  if (it == cells.end() || !it->second.big()) {
    std::int64_t have = 0, unseen = stored;
    if (it != cells.end()) {
      have = it->second.count();
      it->second.addrs([&](Addr a) {
        if (r.Contains(a) && store.has(a)) --unseen;
        return true;
      });
    }
    if (have + unseen <= std::int64_t(Image::ListMax)) return false;
  }
  if (it == cells.end()) {
    it = cells.try_emplace(&s).first;
    cellBytes += 256;
    pin(s);
  }
  for (std::int32_t c : cols)
    cellBytes += it->second.keepCol(store, c, r.From.Row, r.To.Row);
  return true;
}

namespace {

// An empty map is left as it is: clearing one still walks its bucket array.
template <typename Map>
void emptied(Map& m) {
  if (!m.empty()) m.clear();
}

}  // namespace

// Field by field, as the member list of Step runs: a fresh step built and moved in costs more than the edit it serves.
// A field added to Step is reset here too.
void Step::recycle() {
  id = 0;
  author = 0;
  seq = 0;
  shifts.reset();
  bytes = 0;
  cellBytes = 0;
  label.clear();
  sheet = nullptr;
  focus = Rect{};
  cells.clear();
  emptied(widths);
  heights.reset();
  emptied(lines);
  emptied(names);
  emptied(views);
  emptied(charts);
  emptied(pivots);
  emptied(rules);
  emptied(regions);
  sheets.reset();
  settings.reset();
  macros.reset();
  emptied(parts);
  moves.clear();
  reordered = false;
  pins.clear();
}

bool Step::sizeOnly() const {
  return cells.empty() && lines.empty() && names.empty() && views.empty() && charts.empty() && pivots.empty() &&
         rules.empty() && regions.empty() && parts.empty() && moves.empty() && !sheets && !settings && !macros &&
         !shifts;
}

bool Step::macrosOnly() const {
  return macros && cells.empty() && moves.empty() && lines.empty() && names.empty() && charts.empty() &&
         pivots.empty() && rules.empty() && regions.empty() && parts.empty() && !sheets;
}

Change Step::change() const {
  Change c;
  changeInto(c);
  return c;
}

void Step::changeInto(Change& c) const {
  c.Label.assign(label);
  c.Focus = focus;
  c.Sheet = sheet;
  c.Tabs = sheets.has_value();
  c.Macros = macrosOnly();
  c.Cells.clear();
  // Named one by one when they leave some of the focus untouched (an accepted suggestion of cells far apart), at
  // any count, so that a mark never claims a cell the change left alone; sorted, so that a cell is looked up in
  // them by halving. A change of its whole focus (a sort, a fill) is counted first and lists none; rows put in
  // another order change the focus throughout.
  std::int64_t area = (focus.To.Col - focus.From.Col + 1) * (focus.To.Row - focus.From.Row + 1);
  if (area <= 1 || moveOf(sheet)) return;
  auto kept = cells.find(sheet);
  if (kept == cells.end()) return;
  std::int64_t in = 0;
  kept->second.addrs([&](Addr a) {
    in += focus.Contains(a);
    return true;
  });
  if (in >= area) return;
  c.Cells.reserve(std::size_t(in));
  kept->second.addrs([&](Addr a) {
    if (focus.Contains(a)) c.Cells.push_back(a);
    return true;
  });
  std::sort(c.Cells.begin(), c.Cells.end());
  c.Cells.erase(std::unique(c.Cells.begin(), c.Cells.end()), c.Cells.end());
}

bool Step::empty() const { return sizeOnly() && widths.empty() && (!heights || heights->empty()); }

std::int64_t Step::size() const {
  auto entries =
      std::int64_t(widths.size() + (heights ? heights->size() : 0) + lines.size() + names.size() + views.size());
  std::int64_t n = cellBytes + 64 * entries + 512;
  for (const auto& [s, list] : charts) n += 128 * std::int64_t(list.size()) + 64;
  for (const auto& [s, r] : rules) n += 256 * std::int64_t(r.formats.size() + r.validations.size()) + 64;
  for (const auto& [s, r] : regions) n += 256 * std::int64_t(r.list.size()) + 64;
  if (sheets) n += 128 * std::int64_t(sheets->order.size());
  for (const auto& [k, p] : parts) n += (p ? p->Bytes() : 0) + 64;
  for (const RowMove& m : moves) n += m.size();
  return n;
}

// --- History ---------------------------------------------------------------------------------------------------

void History::pushUndo(std::unique_ptr<Step> s, std::int64_t deleted) {
  s->bytes = s->size() + deleted;
  bytes += s->bytes;
  undo.push_back(std::move(s));
  detail::dropOldest(*this);
}

void detail::dropOldest(History& h) {
  while (h.undo.size() > History::MaxSteps || (h.bytes > History::MaxBytes && h.undo.size() >= 2)) {
    std::unique_ptr<Step> old = h.undo.pop_front();
    h.bytes -= old->bytes;
    // Undoing all that is left now comes back to the state the dropped step led to, which a host's saved id tells
    // apart from the state the history began at.
    h.base = old->id;
    if (!h.spare) {
      h.spare = std::move(old);
      h.spare->recycle();
    }
  }
}

// --- Opening and closing -----------------------------------------------------------------------------------------

void Workbook::change(sheet::Sheet* s, std::string_view label, Rect focus, FnRef<void()> fn) {
  if (hist_.depth <= 0) {
    std::unique_ptr<Step> st = hist_.spare ? std::move(hist_.spare) : std::make_unique<Step>();
    // Into the storage a recycled step kept.
    st->label.assign(label);
    st->sheet = s;
    st->focus = focus;
    st->author = author_;
    hist_.open = std::move(st);
    hist_.depth = 0;
    structural_ = false;
  }
  ++hist_.depth;
  struct Closer {
    Workbook* wb;
    ~Closer() { wb->finish(); }
  } closer{this};
  fn();
}

void Workbook::finish() {
  if (hist_.depth <= 0) return;  // the history was cleared inside the step
  if (--hist_.depth > 0) return;
  closingHooks();
  std::unique_ptr<Step> st = std::move(hist_.open);
  engine_->recalcSwapped(*this, {});
  if (st) push(std::move(st));
}

// Flattened: filing an edit's step is a row of small calls (dropping what did not change, logging, recycling the
// oldest step) that cost more to enter and leave than to run.
[[gnu::flatten]] void Workbook::push(std::unique_ptr<Step> s) {
  dropUnchanged(*s);
  if (s->empty()) return;
  hist_.dropRedo(s->author);
  ++hist_.lastID;
  Op& logged = hist_.nextOp(OpKind::Edit, s->author);
  s->changeInto(logged);
  s->seq = logged.Seq;
  bool sizeOnly = s->sizeOnly();
  if (sizeOnly && hist_.mergeWidths && !hist_.undo.empty() && hist_.undo.back()->sizeOnly() &&
      hist_.undo.back()->author == s->author) {
    joinWidths(*s);
    return;
  }
  s->id = hist_.lastID;
  std::int64_t deleted = deletedSize(*s);
  hist_.pushUndo(std::move(s), deleted);
  hist_.mergeWidths = sizeOnly;
}

void Workbook::dropUnchanged(Step& s) {
  dropSizes(s);
  eraseIf(s.rules, [](const auto& e) { return e.second == e.first->rules_; });
  std::erase_if(s.moves, [](const RowMove& m) {
    for (std::size_t k = 0; k < m.to.size(); ++k)
      if (m.to[k] != k) return false;
    return m.records.empty();
  });
  for (auto it = s.cells.begin(); it != s.cells.end();) {
    s.cellBytes -= it->second.dropBlanks(it->first->cells_);
    if (it->second.empty()) {
      s.cellBytes -= 256;
      it = s.cells.erase(it);
    } else {
      ++it;
    }
  }
  eraseIf(s.names, [&](const auto& e) {
    auto cur = names_.find(e.first);
    if (cur == names_.end()) return !e.second.has_value();
    return e.second.has_value() && *e.second == cur->second;
  });
  eraseIf(s.charts, [](const auto& e) { return e.second == e.first->charts_; });
  eraseIf(s.views, [](const auto& e) { return e.second == e.first->view_; });
  eraseIf(s.pivots, [](const auto& e) { return e.second == e.first->pivot_.def; });
  eraseIf(s.regions, [](const auto& e) { return e.second == e.first->regions_; });
  eraseIf(s.parts, [&](const auto& e) { return e.second == partOf(e.first); });
  if (s.sheets && sameList(*s.sheets)) s.sheets.reset();
  if (s.settings && *s.settings == settings_) s.settings.reset();
  if (s.macros && *s.macros == macros_) s.macros.reset();
}

void Workbook::SetMacros(std::vector<Macro> list) {
  if (Step* st = hist_.open.get(); st && !st->macros) st->macros = macros_;
  macros_ = std::move(list);
}

void Workbook::joinWidths(Step& n) {
  Step& t = *hist_.undo.back();
  for (const auto& [k, v] : n.widths) t.widths.try_emplace(k, v);
  if (n.heights) {
    if (!t.heights) t.heights.emplace();
    for (const auto& [k, v] : *n.heights) t.heights->try_emplace(k, v);
  }
  dropSizes(t);
  t.id = hist_.lastID;
  t.focus = Rect{{std::min(t.focus.From.Col, n.focus.From.Col), std::min(t.focus.From.Row, n.focus.From.Row)},
                 {std::max(t.focus.To.Col, n.focus.To.Col), std::max(t.focus.To.Row, n.focus.To.Row)}};
  std::int64_t old = t.bytes;
  t.bytes = t.size();
  hist_.bytes += t.bytes - old;
  if (t.empty()) {
    hist_.bytes -= t.bytes;
    hist_.undo.pop_back();
  }
}

std::int64_t Workbook::deletedSize(const Step& s) const {
  if (!s.sheets) return 0;
  std::int64_t n = 0;
  for (const auto& sh : s.sheets->order)
    if (Index(sh.get()) < 0) n += sh->cells_.size();
  return n;
}

// --- Queries and resets ------------------------------------------------------------------------------------------

std::int64_t Workbook::StateID() const { return hist_.undo.empty() ? hist_.base : hist_.undo.back()->id; }

bool Workbook::CanUndo() const { return hist_.ownUndo(author_) >= 0; }

bool Workbook::CanRedo() const { return hist_.ownRedo(author_) >= 0; }

std::string Workbook::UndoLabel() const {
  std::ptrdiff_t i = hist_.ownUndo(author_);
  return i < 0 ? "" : hist_.undo[std::size_t(i)]->label;
}

void Workbook::ClearHistory() {
  bool shared = hist_.shared;  // rooms set it once and rely on it while they live
  hist_ = History{};
  hist_.shared = shared;
}

void Workbook::WithoutUndo(FnRef<void()> fn) {
  if (hist_.depth > 0) {
    fn();
    return;
  }
  hist_.off = true;
  struct Reset {
    Workbook* wb;
    ~Reset() {
      std::int64_t next = wb->hist_.lastID + 1;
      wb->ClearHistory();
      wb->hist_.lastID = wb->hist_.base = next;
    }
  } reset{this};
  fn();
}

// --- Sheet forms ---------------------------------------------------------------------------------------------------

void Sheet::record(Addr a) {
  History& h = wb_->hist();
  if (!h.open) return;
  if (!h.off) h.open->keep(*this, a);
  h.dirty.push_back(Loc{this, a});
}

Status Sheet::Batch(FnRef<Status()> run, const Change& c) {
  Status st;
  wb_->change(this, c.Label, c.Focus, [&] { st = run(); });
  return st;
}

void Sheet::Seal() { wb_->Seal(); }
std::int64_t Sheet::StateID() const { return wb_->StateID(); }
bool Sheet::CanUndo() const { return wb_->CanUndo(); }
void Sheet::ClearHistory() { wb_->ClearHistory(); }

std::int64_t Sheet::UndoCost(Rect r) const {
  std::int64_t n = 0;
  for (std::int32_t c : cells_.stored().colsIn(r.From.Col, r.To.Col))
    n += cells_.stored().countIn(c, r.From.Row, r.To.Row);
  if (n == 0) return 0;
  std::int64_t cost = cells_.strs().bytes() * n / cells_.len() + 20 * n;
  auto richCost = [&](Addr a, const sheet::Cell& c) {
    if (r.Contains(a)) cost += cellSize(c) + 24;
  };
  // An undo image keeps a shaped formula as a record: it costs what its record would.
  sheet::Cell scratch;
  if (std::size_t(n) >= cells_.richLive() + cells_.shapedLive()) {
    cells_.richCells([&](Addr a, sheet::Cell& c) {
      richCost(a, c);
      return true;
    });
    cells_.shapedCells([&](Addr a, const StoreShape&) {
      if (r.Contains(a)) richCost(a, *cells_.get(a, scratch));
      return true;
    });
  } else {
    cells_.anyKeysIn(r.From, r.To, [&](Addr a) {
      if (const sheet::Cell* c = cells_.recordAt(a)) richCost(a, *c);
      else if (cells_.shapedAt(a)) richCost(a, *cells_.get(a, scratch));
      return true;
    });
  }
  return cost;
}

// --- The stacks and the log -----------------------------------------------------------------------------------

namespace {

std::ptrdiff_t newestOf(const StepStack& stack, bool shared, std::int64_t author) {
  for (auto i = std::ptrdiff_t(stack.size()) - 1; i >= 0; --i)
    if (!shared || stack[std::size_t(i)]->author == author) return i;
  return -1;
}

}  // namespace

std::ptrdiff_t History::ownUndo(std::int64_t author) const { return newestOf(undo, shared, author); }

std::ptrdiff_t History::ownRedo(std::int64_t author) const { return newestOf(redo, shared, author); }

void History::dropRedo(std::int64_t author) {
  if (!shared) {
    redo.clear();
    return;
  }
  redo.eraseIf([&](const auto& r) { return r->author == author; });
}

std::uint64_t History::logOp(OpKind kind, std::int64_t author, const Change& c) {
  Op& op = nextOp(kind, author);
  static_cast<Change&>(op) = c;
  return op.Seq;
}

Op& History::nextOp(OpKind kind, std::int64_t author) {
  Op& op = log.next(MaxLog);
  op.Seq = ++seq;
  op.Author = author;
  op.Kind = kind;
  return op;
}

}  // namespace qel::sheet
