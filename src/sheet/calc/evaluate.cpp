// The evaluation pass: every pending cell is computed once; cycles give "#REF!". When the cycle search has run,
// its formulas go first in the order it found, each after the cells it reads, so chains of any length compute
// without nesting. Otherwise, and for what that order misses (references known only when evaluating), a formula
// pulls the pending cells it reads; chains deeper than the depth limit are deferred and settled from the deepest
// cell up.

#include <cmath>
#include <exception>
#include <limits>

#include "base/stack.h"
#include "functions/resultfmt.h"
#include "sheet/calc/evaluate_internal.h"
#include "sheet/calc/reader.h"
#include "sheet/calc/recalc.h"

namespace qel::sheet {

namespace {

value::Value textOf(const Cell& c) {
  std::string_view in = c.Input;
  if (c.Format.Kind != value::FormatKind::Text && !in.empty() && in.front() == '\'') in.remove_prefix(1);
  return value::Value{value::KindText, 0, std::string(in)};
}

}  // namespace

void Workbook::evaluate() {
  std::size_t pendingCells = 0;
  for (const auto& s : sheets_)
    if (s->calc_) pendingCells += s->calc_->size();
  Evaluator ev(*this, std::nullopt, functions::MaxDepth);
  AggMemo memo;
  for (const auto& s : sheets_) {
    ++s->version_;
    if (!s->recalcs_) s->recalcs_ = MakeHeld<SheetReader>(*this, *s);
    s->recalcs_->arm(&ev, &memo);
    s->calcGet_ = s->recalcs_.get();
  }
  eval_ = &ev;
  struct Cleanup {
    Workbook* w;
    ~Cleanup() {
      for (const auto& s : w->sheets_) {
        if (s->recalcs_) s->recalcs_->detach();
        dropCalcMap(s->calc_);
        s->calcGet_ = nullptr;
      }
      w->eval_ = nullptr;
      w->depth_ = 0;
      w->evaluating_.reset();
    }
  } cleanup{this};

  // A cell computed by levels reads only settled cells, so it lies on no cycle: the search looks at what is left.
  ev.levels();
  // When the levels left nothing, there is no cycle to look for and no sweep to run (on a stack of its own). A
  // small pass, an edit's, computes first what reads only settled cells; most often that is all of it.
  bool left = false;
  if (pendingCells <= SmallPass) {
    left = ev.settledFirst();
  } else {
    for (const auto& s : sheets_) left |= s->calc_ && s->calc_->anyPending();
  }
  if (!left) {
    circular_ = false;
    return;
  }
  std::vector<Loc> order;
  std::optional<CycleMap> cycle = findCycles(&order);
  circular_ = cycle.has_value();
  ev.cycles(std::move(cycle));
  // A stopped pass gives up where it is: the cells it had not computed keep the values they had.
  auto sweeps = [&](Evaluator& e) {
    for (std::size_t next = 0; !e.sweepOrder(order, next) && !stopped();) e.settle();
    for (const auto& s : sheets_) {
      if (!s->calc_) continue;
      while (!stopped() && !e.sweep(*s)) e.settle();
    }
  };
  if (pendingCells <= SmallPass) {
    sweeps(ev);
    if (stopped()) ev.stopHere();
    return;
  }
  std::exception_ptr failed;
  Status st = RunWithStack(EvalStack, [&] {
    try {
      sweeps(ev);
    } catch (...) {
      failed = std::current_exception();
    }
  });
  if (!st) {
    // No thread: the caller's stack, with a depth limit it can hold.
    ev.lower(FallbackDepth);
    sweeps(ev);
  }
  if (failed) std::rethrow_exception(failed);
  if (stopped()) ev.stopHere();
}

void Evaluator::stopHere() {
  for (const auto& sp : w_.sheets_) {
    sheet::Sheet& s = *sp;
    if (!s.calc_) continue;
    CalcMap& calc = *s.calc_;
    for (std::size_t i = 0; i < calc.size(); ++i) {
      CalcState st = calc.stateAt(i);
      if (st == CalcDone || st == CalcAbsent) continue;
      Addr a = calc.addrAt(i);
      Cell* c = s.cells_.recordAt(a);
      if (!c && s.cells_.shapedAt(a)) c = s.cells_.own(a);
      if (!c) {
        calc.setAt(i, CalcDone);
        continue;
      }
      if (c->expr && !c->expr.As<formula::Num>() && !c->derived && !c->spilled) {
        c->Value = ErrStopped;
        c->Auto = {};
        calc.setAt(i, CalcDone);
        s.cells_.changed(a);
        continue;
      }
      // An entry without a formula to run: its stored input decides its value, which costs no evaluation.
      calc.setAt(i, CalcPending);
      try {
        computeAt(s, a, *c, std::uint32_t(i));
      } catch (const functions::DepthUnwind&) {
        calc.setAt(i, CalcDone);
      }
    }
  }
  w_.depth_ = 0;
  w_.evaluating_.reset();
  stack_.clear();
  pending_.clear();
}

// --- One cell ----------------------------------------------------------------------------------------------------

value::Value Evaluator::compute(sheet::Sheet& s, Addr a) {
  // Most reads are of packed values: one lookup answers both whether there is a record and the value.
  CellStore::Peek p = s.cells_.peek(a);
  if (p.cell) return computeAt(s, a, *p.cell, s.calc_ ? s.calc_->position(a) : CalcMap::NoPos);
  if (!s.calc_ || !p.stored || s.cells_.shapedLive() == 0 || !s.cells_.shapedAt(a)) return std::move(p.value);
  // A shaped formula still to compute: by its code where that answers, else as the record it becomes.
  std::uint32_t pos = s.calc_->position(a);
  if (pos == CalcMap::NoPos || s.calc_->stateAt(pos) != CalcPending) return std::move(p.value);
  return computeShaped(s, a, pos);
}

value::Value Evaluator::computeShaped(sheet::Sheet& s, Addr a, std::uint32_t pos) {
  if (quickShaped(s, a, pos)) return s.cells_.value(a);
  value::Value v = computeAt(s, a, *s.cells_.own(a), pos);
  // The evaluator answered what code could not (an empty operand, say): a number without a format goes back into
  // the slot.
  if (s.calc_->stateAt(pos) == CalcDone) s.cells_.reshape(a);
  return v;
}

value::Value Evaluator::computeAt(sheet::Sheet& s, Addr a, Cell& c, std::uint32_t pos) {
  CalcState st = pos == CalcMap::NoPos ? CalcAbsent : s.calc_->stateAt(pos);
  switch (st) {
    case CalcEvaluating:
      onCycle(Loc{&s, a});
      return functions::ErrRef;
    case CalcDeferred:
      w_.circular_ = true;
      return functions::ErrRef;
    case CalcPending:
      break;
    default:
      return c.Value;
  }
  CalcMap& calc = *s.calc_;
  if (c.derived || c.spilled) {
    calc.setAt(pos, CalcDone);
    return c.Value;
  }
  if (quick(s, a, c, pos)) return c.Value;
  if (c.expr && w_.depth_ >= limit_) {
    calc.setAt(pos, CalcDeferred);
    pending_.push_back(Loc{&s, a});
    throw functions::DepthUnwind{};
  }
  c.Auto = {};
  if (c.Input.empty()) {
    c.Value = value::Value{};
  } else if (const auto* n = c.expr.As<formula::Num>()) {
    c.Value = std::isfinite(n->V) ? value::Value{value::KindNumber, n->V, {}} : value::ErrNum;
  } else if (c.expr) {
    formula(s, a, c, calc, pos);
  } else {
    c.Value = textOf(c);
  }
  calc.setAt(pos, CalcDone);
  s.cells_.changed(a);
  return c.Value;
}

void Evaluator::formula(sheet::Sheet& s, Addr a, Cell& c, CalcMap& calc, std::uint32_t pos) {
  calc.setAt(pos, CalcEvaluating);
  ++w_.depth_;
  // Most formulas use no names and the workbook computes in binary: they run on their own tree, uncopied.
  formula::Node rebound;
  if (!c.names.empty()) {
    c.expr.own();
    rebound = w_.bound(s, a, c);
  }
  std::optional<Loc> saved = w_.evaluating_;
  Loc here{&s, a};
  w_.evaluating_ = here;
  stack_.push_back(here);
  SheetReader& rd = *s.calcGet_;
  // Plain arithmetic runs as compiled code; whatever the code cannot answer exactly goes to the evaluator.
  const formula::Code* code = rebound || w_.Decimal() ? nullptr : codeOf(c, a);
  std::optional<double> quick;
  if (code) quick = functions::RunCode(*code, a, rd, &rd.lib());
  functions::ArrayRef spilled;
  // The tree at the cell, which a cell of a shape needs only when its code cannot answer; it keeps it then.
  const formula::Node* tree = rebound ? &rebound : nullptr;
  if (quick) {
    c.Value = value::Value{value::KindNumber, *quick, {}};
  } else {
    if (!tree) tree = &c.expr.own();
    const formula::Node& expr = *tree;
    c.Value = w_.Decimal() ? functions::evalTop(w_.arith(expr), rd.lib(), a, true)
                           : functions::evalTop(expr, rd.lib(), a, true);
    spilled = rd.lib().Spilled();
  }
  stack_.pop_back();
  if (cycle_ && cycle_->contains(here)) {
    c.Value = functions::ErrRef;
    spilled.reset();
  }
  if (spilled || s.HasSpills()) w_.noteSpill(s, a, c, spilled);
  // Still this cell's evaluation: a linked source asked for a cell's format waits on its behalf.
  c.Auto = quick ? codeFormat(rd, *code, a, c.expr) : functions::InferFormat(*tree, rd.formatLookup());
  w_.evaluating_ = saved;
  --w_.depth_;
}

const formula::Code* Evaluator::codeOf(Cell& c, Addr a) { return codeFor(c, a, compiling_); }

const formula::Code* codeFor(Cell& c, Addr a, Compiling& k) {
  static const auto none = std::make_shared<const formula::Code>();
  std::uint64_t at = CalcMap::pack(a);
  if (!c.code || c.codeAt != at) {
    formula::Node built;
    if (!formula::Compile(c.expr.tree(built), a, k.scratch)) {
      c.code = none;
    } else if (k.last && *k.last == k.scratch) {
      c.code = k.last;
    } else {
      c.code = k.last = std::make_shared<const formula::Code>(k.scratch);
    }
    c.codeAt = at;
  }
  return c.code->steps.empty() ? nullptr : c.code.get();
}

value::Format Evaluator::codeFormat(SheetReader& rd, const formula::Code& code, Addr a, CellExpr& expr) {
  // Arithmetic over operands that show no format of their own gives none, and so does a lookup whose result
  // brings none; anything else is inferred in full.
  for (const formula::Code::Table& t : code.tables) {
    if (!t.inherits) continue;
    const std::string_view sheet =
        t.resultsSheet == formula::Code::NoSheet ? std::string_view{} : std::string_view(code.sheets[t.resultsSheet]);
    if (!rd.formatFrom(sheet, t.results.From).IsZero()) return functions::InferFormat(expr.own(), rd.formatLookup());
  }
  for (const formula::Code::Step& st : code.steps) {
    if (st.op != formula::Code::PushRef && st.op != formula::Code::PushXRef) continue;
    const std::string_view sheet = st.op == formula::Code::PushXRef ? code.sheets[st.sheet] : std::string_view{};
    if (!rd.formatFrom(sheet, formula::Code::target(st, a)).IsZero())
      return functions::InferFormat(expr.own(), rd.formatLookup());
  }
  return {};
}

void Evaluator::onCycle(const Loc& l) {
  w_.circular_ = true;
  if (!cycle_) cycle_.emplace();
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
    (*cycle_)[*it] = true;
    if (*it == l) break;
  }
}

// --- Sweeps and the depth limit ------------------------------------------------------------------------------------

bool Evaluator::sweepOrder(const std::vector<Loc>& order, std::size_t& next) {
  try {
    for (; next < order.size(); ++next) {
      const Loc& l = order[next];
      if (!l.s->calc_) continue;
      std::uint32_t pos = l.s->calc_->position(l.a);
      if (pos == CalcMap::NoPos || l.s->calc_->stateAt(pos) != CalcPending) continue;
      if (Cell* c = l.s->cells_.recordAt(l.a)) {
        computeAt(*l.s, l.a, *c, pos);
      } else if (l.s->cells_.shapedAt(l.a)) {
        computeShaped(*l.s, l.a, pos);
      }
    }
  } catch (const functions::DepthUnwind&) {
    abandon();
    return false;
  }
  return true;
}

bool Evaluator::sweep(sheet::Sheet& s) {
  try {
    // Computing one cell completes others but never adds entries, so positions stay valid.
    for (std::size_t i = 0; i < s.calc_->size(); ++i) {
      if (s.calc_->stateAt(i) != CalcPending) continue;
      Addr a = s.calc_->addrAt(i);
      // A packed cell keeps its stored value: nothing to compute.
      if (Cell* c = s.cells_.recordAt(a)) {
        computeAt(s, a, *c, std::uint32_t(i));
      } else if (s.cells_.shapedAt(a)) {
        computeShaped(s, a, std::uint32_t(i));
      }
    }
  } catch (const functions::DepthUnwind&) {
    abandon();
    return false;
  }
  return true;
}

void Evaluator::settle() {
  while (!pending_.empty() && !w_.stopped()) {
    Loc l = pending_.back();
    if (l.s->calc_ && l.s->calc_->get(l.a) == CalcDeferred) l.s->calc_->set(l.a, CalcPending);
    if (attempt(l)) {
      // The entry that completed is the one taken: a failed attempt only pushes above it.
      pending_.pop_back();
    }
  }
}

bool Evaluator::attempt(const Loc& l) {
  try {
    compute(*l.s, l.a);
  } catch (const functions::DepthUnwind&) {
    abandon();
    return false;
  }
  return true;
}

void Evaluator::abandon() {
  // The cells in state 2 are exactly those on the stack: their formulas were cut short and run again later.
  for (const Loc& l : stack_)
    if (l.s->calc_ && l.s->calc_->get(l.a) == CalcEvaluating) l.s->calc_->set(l.a, CalcPending);
  for (const auto& s : w_.sheets_)
    if (s->recalcs_) s->recalcs_->lib().Reset();
  for (const Loc& l : pending_)
    if (l.s->calc_) l.s->calc_->set(l.a, CalcDeferred);
  w_.depth_ = 0;
  w_.evaluating_.reset();
  stack_.clear();
}

}  // namespace qel::sheet
