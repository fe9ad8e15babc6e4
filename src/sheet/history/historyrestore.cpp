// Writing a step back: undo, redo and trials. A restore writes only what the step kept and builds the inverse
// step from what it overwrites, so undo and redo are one operation in two directions, and a trial rolled back is
// a restore whose inverse is thrown away.

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "sheet/formulaops.h"
#include "sheet/history_internal.h"

namespace qel::sheet {

namespace {

void append(std::vector<Loc>& to, const std::vector<Loc>& more) { to.insert(to.end(), more.begin(), more.end()); }

}  // namespace

// --- Undo and redo -----------------------------------------------------------------------------------------------

std::optional<Change> Workbook::Undo() { return swap(true); }

std::optional<Change> Workbook::Redo() { return swap(false); }

std::optional<Change> Sheet::Undo() { return wb_->Undo(); }

std::optional<Change> Sheet::Redo() { return wb_->Redo(); }

namespace {

// Whether the step holds one row move and nothing else that changes a value (a cursor's place aside): what its
// restore makes its formulas recalculate is then the move's alone.
bool moveAlone(const Step& s) {
  return s.moves.size() == 1 && s.cells.empty() && s.widths.empty() && (!s.heights || s.heights->empty()) &&
         s.lines.empty() && s.names.empty() && s.charts.empty() && s.pivots.empty() && s.rules.empty() &&
         s.regions.empty() && s.parts.empty() && !s.sheets && !s.settings && !s.macros && !s.shifts;
}

}  // namespace

std::optional<Change> Workbook::swap(bool undo) {
  if (hist_.open) return std::nullopt;  // not in the middle of a change
  std::unique_ptr<Step> st = undo ? hist_.takeUndo(author_) : hist_.takeRedo(author_);
  if (!st) return std::nullopt;
  Change c = st->change();
  // A step of one row move whose formulas' values were kept in the state it led to, which still stands (nothing
  // changed or recalculated since): the rows move back and those formulas take the values back instead of
  // recalculating, and the inverse keeps the ones they replace. Otherwise the inverse may keep what they hold
  // before their recalculation, for a redo.
  const bool alone = moveAlone(*st) && hist_.dirty.empty() && !structural_;
  const RowMove* m = alone ? &st->moves.front() : nullptr;
  std::shared_ptr<detail::MovedValues> kept = m ? detail::keptFor(*this, *m) : nullptr, back;
  detail::Replaced replaced;
  if (kept && detail::valuesReplaced(*m->s, *m, *kept, replaced)) back = replaced.values;
  auto [inv, cells] = [&] {
    std::optional<detail::Unlisted> unlisted;
    if (back) unlisted.emplace();
    return restore(*st);
  }();
  const bool written =
      back && (kept->before ? detail::writeRecords(*m->s, replaced) : detail::writeValues(*m->s, m->r, *kept));
  if (back && !written) append(cells, detail::keptCells(*m->s, m->r, *kept));
  if (written) {
    // The records put back bring the values they showed in this state.
    std::unordered_set<Addr> put;
    for (const auto& [a, rec] : m->records) put.insert(a);
    for (const auto& [a, num, mark] : replaced.records) put.insert(a);
    std::erase_if(cells, [&](const Loc& l) {
      return (!kept->before && detail::keeps(*kept, *m->s, m->r, l)) || (l.s == m->s && put.contains(l.a));
    });
  } else if (back) {
    back.reset();  // some values went back before one could not: their cells recalculate with the rest
  } else if (m && inv->moves.size() == 1) {
    back = detail::keepValues(*m->s, m->r, inv->moves.front().to, inv->moves.front().records, cells);
  }
  recalcSwapped(std::move(cells));
  if (!written) back = detail::settled(std::move(back));
  inv->author = st->author;
  Step* forward = back ? inv.get() : nullptr;
  if (undo) {
    inv->seq = hist_.logOp(OpKind::Undo, st->author, c);
    hist_.redo.push_back(std::move(inv));
  } else {
    inv->seq = hist_.logOp(OpKind::Redo, st->author, c);
    // Ids of a shared history are renumbered as authors interleave, so the old id may stand for another state.
    if (hist_.shared) inv->id = ++hist_.lastID;
    std::int64_t deleted = deletedSize(*inv);
    hist_.pushUndo(std::move(inv), deleted);
  }
  detail::keepOn(*this, forward, std::move(back));
  hist_.mergeWidths = false;
  return c;
}

bool Workbook::Discard() {
  if (!swap(true)) return false;
  hist_.redo.pop_back();
  return true;
}

void Workbook::Settle() {
  if (hist_.open && (!hist_.dirty.empty() || structural_)) recalcSwapped({});
}

// --- Trials ------------------------------------------------------------------------------------------------------

Result<bool> Workbook::Try(FnRef<Status()> run, FnRef<bool()> reject) {
  if (!hist_.open) {
    std::int64_t before = StateID();
    Status st = run();
    if (!st) return std::unexpected(std::move(st.error()));
    if (StateID() != before && reject()) {
      Discard();
      return false;
    }
    return true;
  }

  // The trial gets a step of its own inside the open one, so that exactly what it did can be taken back.
  auto trial = std::make_unique<Step>();
  trial->label = hist_.open->label;
  trial->sheet = hist_.open->sheet;
  trial->focus = hist_.open->focus;
  std::unique_ptr<Step> outer = std::exchange(hist_.open, std::move(trial));
  Status st;
  {
    struct Back {
      History& h;
      std::unique_ptr<Step>& outer;
      std::unique_ptr<Step>& trial;
      ~Back() { trial = std::exchange(h.open, std::move(outer)); }
    } back{hist_, outer, trial};
    st = run();
  }
  if (hist_.depth <= 0) {
    // run closed every step (EndStep) or cleared the history: nothing is open any more to roll back into.
    hist_.open.reset();
    if (!st) return std::unexpected(std::move(st.error()));
    return true;
  }
  Settle();
  if (st && reject()) {
    // Nothing is recorded into the outer step: every pre-image it holds is from before the trial, and the
    // rollback brings everything the trial touched back to its value from before the trial.
    outer = std::move(hist_.open);
    auto cells = restore(*trial).second;
    recalcSwapped(std::move(cells));
    hist_.open = std::move(outer);
    return false;
  }
  hist_.open->join(*trial);
  if (!st) return std::unexpected(std::move(st.error()));
  return true;
}

namespace {

// Keeps in p's image of the move's sheet, for each cell the move changed, what it held before the step q that
// moved it: the record the move puts back, else what its row held after the move (q's pre-image of that cell, or
// the cell as it is now). Cells p has seen keep p's older value.
void keepMoved(Step& p, const Step& q, const RowMove& m) {
  Sheet& sh = *m.s;
  auto [pit, fresh] = p.cells.try_emplace(&sh);
  if (fresh) p.cellBytes += 256;
  Image& mine = pit->second;
  std::unordered_map<Addr, std::optional<Cell>> theirs;  // q's pre-images inside the rectangle
  if (auto it = q.cells.find(&sh); it != q.cells.end())
    it->second.each([&](Addr a, const Cell* c) {
      if (m.r.Contains(a)) theirs.emplace(a, c ? std::optional<Cell>(*c) : std::nullopt);
    });
  std::unordered_map<Addr, const Cell*> records;
  for (const auto& [a, c] : m.records) records.emplace(a, &c);
  const CellStore& now = sh.cells();
  Cell scratch;
  for (std::int64_t k = 0; k < std::int64_t(m.to.size()); ++k) {
    if (m.to[std::size_t(k)] == std::uint32_t(k)) continue;
    const std::int64_t row = m.r.From.Row + std::int64_t(m.to[std::size_t(k)]), from = m.r.From.Row + k;
    for (std::int64_t c = m.r.From.Col; c <= m.r.To.Col; ++c) {
      const Addr a{c, row};
      if (mine.seen(a)) continue;
      const Cell* was = nullptr;
      std::optional<Cell> back;
      if (auto rec = records.find(a); rec != records.end()) {
        was = rec->second;
      } else {
        if (auto t = theirs.find(Addr{c, from}); t != theirs.end()) {
          was = t->second ? &*t->second : nullptr;
        } else {
          was = now.get(Addr{c, from}, scratch);
        }
        // A formula that travelled with its row reads from where it went: back in its row it reads from there.
        if (was && (back = rewritten(*was, formula::Shift(0, row - from)))) was = &*back;
      }
      if (was) {
        p.cellBytes += mine.keepRich(a, std::make_unique<Cell>(*was));
      } else if (now.has(a) || theirs.contains(a)) {
        p.cellBytes += mine.put(a, Slot{}, true);
      }
    }
  }
}

}  // namespace

void Step::join(Step& q) {
  // A row move goes over whole when this step keeps nothing of its sheet, and with it q's pre-images of that
  // sheet, which show the cells as the move left them. Otherwise what the move changed becomes pre-images here,
  // and q's own pre-images inside its rectangle, which follow the move, are then seen here already.
  for (RowMove& m : q.moves) {
    if (m.imageFirst && !cells.contains(m.s) && !moveOf(m.s)) {
      moves.push_back(std::move(m));
    } else {
      keepMoved(*this, q, m);
      reordered = true;
    }
  }
  reordered = reordered || q.reordered;
  for (auto& [s, img] : q.cells) {
    auto [it, fresh] = cells.try_emplace(s);
    if (fresh) cellBytes += 256;
    Image& mine = it->second;
    img.each([&](Addr a, const Cell* c) {
      if (mine.seen(a)) return;
      cellBytes += c ? mine.keepRich(a, std::make_unique<Cell>(*c)) : mine.put(a, Slot{}, true);
    });
  }
  for (const auto& [k, v] : q.widths) widths.try_emplace(k, v);
  if (q.heights) {
    if (!heights) heights.emplace();
    for (const auto& [k, v] : *q.heights) heights->try_emplace(k, v);
  }
  for (auto& [k, v] : q.lines) lines.try_emplace(k, std::move(v));
  for (auto& [k, v] : q.names) names.try_emplace(k, std::move(v));
  for (auto& [k, v] : q.views) views.try_emplace(k, std::move(v));
  for (auto& [k, v] : q.charts) charts.try_emplace(k, std::move(v));
  for (auto& [k, v] : q.pivots) pivots.try_emplace(k, std::move(v));
  for (auto& [k, v] : q.rules) rules.try_emplace(k, std::move(v));
  for (auto& [k, v] : q.regions) regions.try_emplace(k, std::move(v));
  for (auto& [k, v] : q.parts) parts.try_emplace(k, std::move(v));
  if (!sheets) sheets = std::move(q.sheets);
  if (!settings) settings = q.settings;
  if (!macros) macros = std::move(q.macros);
  pins.insert(pins.end(), q.pins.begin(), q.pins.end());
}

// --- Restore -----------------------------------------------------------------------------------------------------

std::pair<std::unique_ptr<Step>, std::vector<Loc>> Workbook::restore(Step& s) {
  auto inv = std::make_unique<Step>();
  inv->label = s.label;
  inv->sheet = s.sheet;
  inv->focus = s.focus;
  inv->id = s.id;
  inv->shifts = s.shifts;
  inv->pins = s.pins;
  std::vector<Loc> touched;

  // The sheet list first, so that every sheet whose cells come back exists.
  if (s.sheets) {
    inv->sheets = snapshot();
    setSheets(*s.sheets);
  }
  for (const auto& [sh, saved] : s.regions) append(touched, sh->emptyMoved(saved));
  for (const auto& [sh, img] : s.cells) append(touched, sh->emptyUnder(img));
  // A row move and the pre-images of its sheet go back in the reverse of the order they were made in; the inverse
  // holds them in the reverse of this one.
  auto moveBack = [&](bool afterImages) {
    for (const RowMove& m : s.moves) {
      if (m.imageFirst != afterImages) continue;
      Sheet::MovedRows done = m.s->moveRows(m.r, m.to, m.records);
      inv->moves.push_back(RowMove{m.s, m.r, RowMove::inverse(m.to), std::move(done.taken), !m.imageFirst});
      append(touched, done.touched);
    }
  };
  moveBack(false);
  for (const auto& [sh, img] : s.cells) {
    sheet::Sheet* on = sh;
    img.each([&](Addr a, const Cell* c) {
      inv->keep(*on, a);
      on->place(a, c ? std::optional<Cell>(*c) : std::nullopt);
      touched.push_back(Loc{on, a});
    });
  }
  moveBack(true);
  for (const auto& [k, w] : s.widths) {
    inv->widths[k] = detail::currentWidth(k);
    ++k.s->version_;
    k.s->setWidth(k.col, w);
  }
  if (s.heights) {
    inv->heights.emplace();
    for (const auto& [k, h] : *s.heights) {
      (*inv->heights)[k] = detail::currentHeight(k);
      k.s->setHeight(k.row, h);
    }
  }
  for (const auto& [k, f] : s.lines) {
    inv->lines[k] = k.s->lineAt(k.row, k.n);
    k.s->setLine(k.row, k.n, f);
    append(touched, k.s->lineChanged(k.row, k.n));
  }
  for (const auto& [key, saved] : s.names) {
    auto cur = names_.find(key);
    inv->names[key] = cur == names_.end() ? std::nullopt : std::optional<sheet::Name>(cur->second);
    append(touched, putName(key, saved));
  }
  append(touched, restoreSheetParts(s, *inv));
  return {std::move(inv), std::move(touched)};
}

std::vector<Loc> Workbook::restoreSheetParts(Step& s, Step& inv) {
  std::vector<Loc> touched;
  for (const auto& [sh, list] : s.charts) {
    inv.charts[sh] = sh->charts_;
    sh->charts_ = list;
  }
  for (const auto& [sh, def] : s.pivots) {
    inv.pivots[sh] = sh->pivot_.def;
    sh->pivot_.def = def;
    sh->pivot_.stale = def.has_value();
  }
  for (const auto& [sh, saved] : s.regions) {
    inv.regions[sh] = sh->regions_;
    sh->putRegionsBack(saved);
  }
  for (const auto& [sh, saved] : s.rules) {
    inv.rules[sh] = sh->rules_;
    sh->rules_ = saved;
  }
  if (s.settings) {
    inv.settings = settings_;
    // Exact-decimal arithmetic changes every formula's result.
    if (settings_.decimal != s.settings->decimal) markStructural();
    settings_ = *s.settings;
  }
  if (s.macros) {
    inv.macros = macros_;
    macros_ = *s.macros;
  }
  for (const auto& [sh, saved] : s.views) {
    inv.views[sh] = sh->view_;
    sh->view_ = saved;
  }
  for (const auto& [k, saved] : s.parts) {
    inv.parts[k] = partOf(k);
    putPart(k, saved);
  }
  return touched;
}

// --- The sheet list ----------------------------------------------------------------------------------------------

void Workbook::setSheets(const SheetList& l) {
  for (const auto& sh : sheets_)
    if (std::find(l.order.begin(), l.order.end(), sh) == l.order.end()) detach(sh.get());
  byKey_.clear();
  sheets_ = l.order;
  for (const auto& sh : sheets_) {
    if (auto n = l.names.find(sh.get()); n != l.names.end()) sh->name_ = n->second;
    auto h = l.hidden.find(sh.get());
    sh->tabHidden_ = h != l.hidden.end() && h->second;
    if (sh->live_) {
      byKey_[formula::SheetKey(sh->name_)] = sh.get();
    } else {
      attach(sh.get());
    }
  }
  markStructural();
}

}  // namespace qel::sheet
