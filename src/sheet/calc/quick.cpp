// Formulas computed by their compiled code from cells already settled in the pass: one at a time inside the
// sweeps, and for large sheets level by level on all cores before them.
//
// A level is the pending formulas whose operands are all settled: packed cells, records outside the pass, or
// records the pass has done. Its cells read nothing any of them writes, so workers compute them apart, each
// writing only the value of the cells of its own share; the calculation states and the store's block statistics
// are written afterwards, on the calling thread, which then forms the next level from the cells that waited for
// one. A level that would settle only a few of the waiting cells (a chain) is left to the sweeps, which compute
// such cells in their order.

#include <algorithm>
#include <system_error>
#include <thread>

#include "functions/runcode.h"
#include "sheet/calc/evaluate_internal.h"
#include "sheet/calc/reader.h"

namespace qel::sheet {

namespace {

// A sheet with at least this many cells in the pass is computed by levels; its levels are shared out in pieces of
// at least PerWorker cells.
constexpr std::size_t LevelCells = std::size_t(1) << 15;
constexpr std::size_t PerWorker = std::size_t(1) << 13;

// What a worker found for a cell of the level.
enum Outcome : std::uint8_t { Left = 0, Computed, Waits };

// A formula code may compute: what the evaluator would compute from its tree alone, with nothing of its own to
// settle first.
bool codeMayCompute(const Cell& c) {
  return !c.derived && !c.spilled && c.names.empty() && !c.Input.empty() && c.expr && !c.expr.Is<formula::Num>();
}

// The code the cell holds for its place, which only such a formula gets (a new tree drops it), read without
// touching the rest of the record; null when it holds none for here (stale then tells) or an empty one.
const formula::Code* heldCode(const Cell& c, Addr a, bool& stale) {
  if (c.derived || c.spilled) return nullptr;
  if (!c.code || c.codeAt != CalcMap::pack(a)) {
    stale = true;
    return nullptr;
  }
  return c.code->steps.empty() ? nullptr : c.code.get();
}

// What reading the operands of one formula found besides their numbers.
struct Reads {
  bool waits = false;  // an operand is still to compute
  bool shown = false;  // an operand may show a format (on a sheet without line formats)
};

// The number a cell read by code holds once the pass has settled it: a packed number, or a record's numeric
// value when the pass has no work left on it; none otherwise. With plain, also none for a cell that may show a
// format.
std::optional<double> settled(const sheet::Sheet& s, const CalcMap& calc, Addr t, bool plain, Reads& r) {
  auto f = s.cells().find(t);
  if (!f) return std::nullopt;
  const Slot& sl = f->slot();
  if (sl.kind != SlotRich) {
    if (sl.base() != SlotNumber) return std::nullopt;
    r.shown |= sl.look != 0;
    if (plain && r.shown) return std::nullopt;
    return sl.num;
  }
  CalcState st = calc.get(t);
  if (st != CalcAbsent && st != CalcDone) {
    r.waits = true;
    return std::nullopt;
  }
  const Cell* c = s.cells().richAt(t);
  if (c->Value.Kind != value::KindNumber) return std::nullopt;
  r.shown |= !c->Format.IsZero() || !c->Auto.IsZero();
  if (plain && r.shown) return std::nullopt;
  return c->Value.Num;
}

// A level's walk is bound by the wait for each record: the records some cells ahead are asked for early (the
// lines holding the value, the automatic format and the code).
constexpr std::size_t Ahead = 8;
void ahead(const sheet::Sheet& s, const CalcMap& calc, std::size_t i) {
  if (const Cell* c = s.cells().richAt(calc.addrAt(i))) {
    __builtin_prefetch(&c->Value, 1);
    __builtin_prefetch(&c->Auto, 1);
    __builtin_prefetch(&c->code);
  }
}

// Runs part(begin, end) over pieces of 0..n, on as many cores as the pieces fill, and joins them.
template <typename F>
void onAllCores(std::size_t n, F&& part) {
  std::size_t w = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 32);
  w = std::clamp<std::size_t>(n / PerWorker, 1, w);
  std::vector<std::jthread> workers;
  workers.reserve(w);
  for (std::size_t i = 1; i < w; ++i) {
    std::size_t b = n * i / w, e = n * (i + 1) / w;
    try {
      workers.emplace_back([&part, b, e] { part(b, e); });
    } catch (const std::system_error&) {
      // No thread: this piece is computed here.
      part(b, e);
    }
  }
  part(0, n / w);
}

}  // namespace

bool Evaluator::quick(sheet::Sheet& s, Addr a, Cell& c, std::uint32_t pos) {
  if (w_.Decimal() || s.HasSpills()) return false;
  bool stale = false;
  const formula::Code* code = heldCode(c, a, stale);
  if (stale && codeMayCompute(c)) code = codeOf(c, a);
  if (!code || (cycle_ && cycle_->contains(Loc{&s, a}))) return false;
  CalcMap& calc = *s.calc_;
  Reads reads;
  std::optional<double> v =
      functions::RunCodeWith(*code, a, [&](Addr t) { return settled(s, calc, t, false, reads); });
  if (!v) return false;
  c.Value = value::Value{value::KindNumber, *v, {}};
  // Operands that show no format give none; the inference decides for the rest.
  c.Auto = reads.shown || !s.lines_.none() ? codeFormat(*s.calcGet_, *code, a, c.expr) : value::Format{};
  calc.setAt(pos, CalcDone);
  s.cells_.changed(a);
  return true;
}

void Evaluator::levels() {
  if (w_.Decimal()) return;
  for (const auto& sp : w_.sheets_) {
    sheet::Sheet& s = *sp;
    if (!s.calc_ || s.calc_->size() < LevelCells || s.HasSpills() || !s.lines_.none()) continue;
    CalcMap& calc = *s.calc_;
    std::vector<std::uint8_t> found(calc.size(), Left);
    // Run by the workers: reads of the store and of calculation states, and writes of the cell's own value and
    // code (each worker compiling apart, sharing code down the cells of its own piece).
    auto attempt = [&](std::uint32_t i, Compiling& k) {
      if (calc.stateAt(i) != CalcPending) return;
      Addr a = calc.addrAt(i);
      Cell* c = s.cells_.richAt(a);
      if (!c) return;
      bool stale = false;
      const formula::Code* code = heldCode(*c, a, stale);
      if (stale && codeMayCompute(*c)) code = codeFor(*c, a, k);
      if (!code || (cycle_ && cycle_->contains(Loc{&s, a}))) return;
      Reads reads;
      std::optional<double> v =
          functions::RunCodeWith(*code, a, [&](Addr t) { return settled(s, calc, t, true, reads); });
      if (v) {
        c->Value = value::Value{value::KindNumber, *v, {}};
        c->Auto = {};
        found[i] = Computed;
      } else if (reads.waits) {
        found[i] = Waits;
      }
    };
    // On this thread: what the workers found is written down, and the cells to try at the next level gathered.
    std::vector<std::uint32_t> level, next;
    std::size_t progress = 0;
    auto settle = [&](std::uint32_t i) {
      switch (found[i]) {
        case Computed:
          calc.setAt(i, CalcDone);
          s.cells_.changed(calc.addrAt(i));
          ++progress;
          break;
        case Waits:
          next.push_back(i);
          break;
        default:
          break;
      }
      found[i] = Left;
    };
    onAllCores(calc.size(), [&](std::size_t b, std::size_t e) {
      Compiling k;
      for (std::size_t i = b; i < e; ++i) {
        if (i + Ahead < e) ahead(s, calc, i + Ahead);
        attempt(std::uint32_t(i), k);
      }
    });
    for (std::uint32_t i = 0; i < calc.size(); ++i)
      if (found[i] != Left) settle(i);
    while (!next.empty() && progress * 8 >= next.size()) {
      level.swap(next);
      next.clear();
      progress = 0;
      onAllCores(level.size(), [&](std::size_t b, std::size_t e) {
        Compiling k;
        for (std::size_t j = b; j < e; ++j) {
          if (j + Ahead < e) ahead(s, calc, level[j + Ahead]);
          attempt(level[j], k);
        }
      });
      for (std::uint32_t i : level) settle(i);
    }
    if (!next.empty()) chains(s, next, found);
  }
}

void Evaluator::chains(sheet::Sheet& s, const std::vector<std::uint32_t>& waiting, std::vector<std::uint8_t>& mark) {
  // Each waiting cell is computed once the waiting cells its code reads are (a walk in depth without recursion,
  // its path on a stack), while what it reads is still at hand; a cell read on the path itself closes a cycle,
  // which the cycle search finds among what stays pending. The order only spares the sweeps their pulls: a cell
  // whose operand is still pending when its turn comes is left to them.
  enum : std::uint8_t { Unseen = 0, Waiting, OnPath, Placed };
  CalcMap& calc = *s.calc_;
  for (std::uint32_t i : waiting) mark[i] = Waiting;
  struct Step {
    std::uint32_t pos;
    Cell* c;
    Addr a;
    std::size_t next;  // the code step to look at next
  };
  std::vector<Step> path;
  auto enter = [&](std::uint32_t i) {
    Addr a = calc.addrAt(i);
    mark[i] = OnPath;
    path.push_back(Step{i, s.cells_.richAt(a), a, 0});
  };
  // Starting from the end a chain points away from keeps the walk's path short: a column reading the rows below
  // is walked from its last row up.
  bool up = false;
  {
    const Cell* first = s.cells_.richAt(calc.addrAt(waiting.front()));
    for (const formula::Code::Step& st : first->code->steps)
      if (st.op == formula::Code::PushRef) {
        up = !(st.abs & formula::AbsRow) && st.row > 0;
        break;
      }
  }
  for (std::size_t k = 0; k < waiting.size(); ++k) {
    std::uint32_t root = waiting[up ? waiting.size() - 1 - k : k];
    if (mark[root] != Waiting) continue;
    enter(root);
    while (!path.empty()) {
      Step& top = path.back();
      const auto& steps = top.c->code->steps;
      while (top.next < steps.size() && steps[top.next].op != formula::Code::PushRef) ++top.next;
      if (top.next == steps.size()) {
        mark[top.pos] = Placed;
        if (calc.stateAt(top.pos) == CalcPending) quick(s, top.a, *top.c, top.pos);
        path.pop_back();
        continue;
      }
      std::uint32_t t = calc.position(formula::Code::target(steps[top.next++], top.a));
      if (t != CalcMap::NoPos && mark[t] == Waiting) enter(t);
    }
  }
  for (std::uint32_t i : waiting) mark[i] = Unseen;
}

}  // namespace qel::sheet
