// Formulas computed by their compiled code from cells already settled in the pass: one at a time inside the
// sweeps, and for large sheets level by level on all cores before them.
//
// A level is the pending formulas whose operands are all settled: packed cells, records outside the pass, or
// records the pass has done. Its cells read nothing any of them writes, so workers compute them apart, each
// writing only the value of the cells of its own share; the calculation states and the store's block statistics
// are written afterwards, on the calling thread, which then forms the next level from the cells that waited for
// one. The cells a level would settle only a few of (chains) are walked on the calling thread, each computed after
// the cells it reads; a sheet whose sampled formulas nearly all wait skips the first level for that walk. What
// neither computes is left to the sweeps.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>

#include "functions/runcode.h"
#include "sheet/store/cores.h"
#include "sheet/calc/chain.h"
#include "sheet/calc/evaluate_internal.h"
#include "sheet/calc/lanes.h"
#include "sheet/calc/reader.h"
#include "sheet/calc/tablefinds.h"

namespace qel::sheet {

namespace {

// A sheet with at least this many cells in the pass is computed by levels; its levels are shared out in pieces of
// at least PerWorker cells.
constexpr std::size_t LevelCells = std::size_t(1) << 15;
constexpr std::size_t PerWorker = std::size_t(1) << 13;
// Finding a cell's record costs far less than computing it, so the pass index is shared out in larger pieces: a
// worker started for fewer would cost more than it spares.
constexpr std::size_t PerLookup = std::size_t(1) << 15;

// What a worker found for a cell of the level.
enum Outcome : std::uint8_t { Left = 0, Computed, Waits };

// A formula code may compute: what the evaluator would compute from its tree alone, with nothing of its own to
// settle first.
bool codeMayCompute(const Cell& c) {
  return !c.derived && !c.spilled && c.names.empty() && !c.Input.empty() && c.expr && !c.expr.Is<formula::Num>();
}

// The code the cell holds for its place, which only such a formula gets (a new tree drops it), read without
// touching the rest of the record; null when it holds none for here (stale then tells) or an empty one.
// With tables, code searching a table or reading another sheet's cell is given too (for a caller that answers
// those; it leaves what it can't answer to the evaluator).
const formula::Code* heldCode(const Cell& c, Addr a, bool& stale, bool tables = false) {
  if (c.derived || c.spilled) return nullptr;
  if (!c.code || c.codeAt != CalcMap::pack(a)) {
    stale = true;
    return nullptr;
  }
  if (c.code->steps.empty()) return nullptr;
  if (tables && (!c.code->tables.empty() || !c.code->sheets.empty())) return c.code.get();
  // Code reading another sheet, or searching a table, runs only through the evaluator's reads.
  return !c.code->sheets.empty() || !c.code->tables.empty() ? nullptr : c.code.get();
}

}  // namespace

// What reading the operands of one formula found besides their numbers.
struct Reads {
  bool waits = false;  // an operand is still to compute
  bool shown = false;  // an operand may show a format (on a sheet without line formats)
};

namespace {

// A cell code reads, as the store holds it: its record or shaped slot is read for the number only once the pass
// has settled it.
struct Operand {
  enum Kind : std::uint8_t { Other, Number, Record, Shaped };
  Kind kind = Other;
  bool shown = false;                  // of a packed number: it has a look
  std::uint32_t pos = CalcMap::NoPos;  // of a record or shaped slot: its calc position, NoPos outside the pass
  double num = 0;                      // of a packed number
  const Cell* c = nullptr;             // of a record
  const Slot* sl = nullptr;            // of a shaped slot
};

// The operand at t into o (a fresh one), one store lookup; posOf(ref, t) gives a record's calc position, and
// shapedPos(t) a shaped slot's. Written field by field where it is kept: a copy of the whole would read back what
// was just written in pieces.
template <typename PosOf, typename ShapedPos>
[[gnu::always_inline]] inline void operandAt(const CellStore& store, Addr t, Operand& o, PosOf&& posOf,
                                             ShapedPos&& shapedPos) {
  auto f = store.find(t);
  if (!f) return;
  const Slot& sl = f->slot();
  if (sl.kind == SlotRich) {
    o.kind = Operand::Record;
    o.pos = posOf(sl.ref, t);
    o.c = store.richEntry(sl.ref);
  } else if (sl.kind == SlotShaped) {
    o.kind = Operand::Shaped;
    o.pos = shapedPos(t);
    o.sl = &sl;
  } else if (sl.base() == SlotNumber) {
    o.kind = Operand::Number;
    o.shown = sl.look != 0;
    o.num = sl.num;
  }
}

// The number an operand holds once the pass has settled it: a packed number, or a record's numeric value when the
// pass has no work left on it; none otherwise. With plain, also none for a cell that may show a format.
[[gnu::always_inline]] inline std::optional<double> settled(const Operand& o, const CalcMap& calc, bool plain,
                                                            Reads& r) {
  switch (o.kind) {
    case Operand::Number:
      r.shown |= o.shown;
      if (plain && r.shown) return std::nullopt;
      return o.num;
    case Operand::Record: {
      CalcState st = o.pos == CalcMap::NoPos ? CalcAbsent : calc.stateAt(o.pos);
      if (st != CalcAbsent && st != CalcDone) {
        r.waits = true;
        return std::nullopt;
      }
      if (o.c->Value.Kind != value::KindNumber) return std::nullopt;
      r.shown |= !o.c->Format.IsZero() || !o.c->Auto.IsZero();
      if (plain && r.shown) return std::nullopt;
      return o.c->Value.Num;
    }
    case Operand::Shaped: {
      CalcState st = o.pos == CalcMap::NoPos ? CalcAbsent : calc.stateAt(o.pos);
      if (st != CalcAbsent && st != CalcDone) {
        r.waits = true;
        return std::nullopt;
      }
      // A slot the evaluator made a record since it was read: read it again.
      if (o.sl->dec != 0 || o.sl->kind != SlotShaped) return std::nullopt;
      r.shown |= o.sl->look != 0;
      if (plain && r.shown) return std::nullopt;
      return o.sl->num;
    }
    default:
      return std::nullopt;
  }
}

// Whether the cell at a position of the pass is settled for its readers: outside the pass, or done.
bool settledAt(const CalcMap& calc, std::uint32_t pos) {
  const CalcState st = pos == CalcMap::NoPos ? CalcAbsent : calc.stateAt(pos);
  return st == CalcAbsent || st == CalcDone;
}

// Whether a record reads plain single cells only, so that the evaluator computes it alone once those are settled.
bool readsCellsOnly(const Cell& c) {
  return c.expr && c.ranges.empty() && c.xrefs.empty() && c.names.empty() && !c.Volatile && !c.derived &&
         !c.spilled;
}

// The operand as codeError reads it once the pass has settled it, as settled reads its number; a pending one is
// none of the kinds it knows.
CodeValue codeValue(const Operand& o, const CalcMap& calc, Reads& r) {
  const auto done = [&](std::uint32_t pos) {
    if (settledAt(calc, pos)) return true;
    r.waits = true;
    return false;
  };
  switch (o.kind) {
    case Operand::Number:
      r.shown |= o.shown;
      return {CodeValue::Number, o.num};
    case Operand::Record: {
      if (!done(o.pos)) return {};
      r.shown |= !o.c->Format.IsZero() || !o.c->Auto.IsZero();
      if (o.c->Value.Kind == value::KindNumber) return {CodeValue::Number, o.c->Value.Num};
      if (o.c->Value.Kind != value::KindError) return {};
      std::optional<std::uint8_t> e = shapedErrorOf(o.c->Value.Str);
      return e ? CodeValue{CodeValue::Error, double(*e)} : CodeValue{};
    }
    case Operand::Shaped:
      if (!done(o.pos) || o.sl->kind != SlotShaped) return {};
      r.shown |= o.sl->look != 0;
      if (o.sl->dec == 0) return {CodeValue::Number, o.sl->num};
      if (o.sl->dec == ShapedError) return {CodeValue::Error, o.sl->num};
      return {};
    default:
      return {};
  }
}

// codeValue of the operand at a target, found in the store.
auto settledReader(const CellStore& store, const CalcMap& calc) {
  return [&store, &calc](Addr t, Reads& r) {
    const auto posOf = [&](Addr at) { return calc.position(at); };
    Operand o;
    operandAt(store, t, o, [&](std::uint32_t, Addr at) { return posOf(at); }, posOf);
    return codeValue(o, calc, r);
  };
}

// The error the code of the pending cell at a gives from settled operands (read(target, reads)), written into its
// record c or its shaped slot sl (which then keeps it without a record), the cell done; false, writing nothing,
// when the code gives none or a format may come with it (on a sheet of line formats, or from an operand), which the
// evaluator infers.
template <typename Read>
bool settleError(CellStore& store, CalcMap& calc, Addr a, Cell* c, Slot* sl, std::uint32_t pos,
                 const formula::Code& code, bool lines, Read&& read) {
  if (lines) return false;
  Reads reads;
  std::optional<std::uint8_t> e = codeError(code, a, [&](Addr t) { return read(t, reads); });
  if (!e || reads.shown) return false;
  if (c) {
    c->Value = value::Value{value::KindError, 0, std::string(ShapedErrors[*e])};
    c->Auto = {};
  } else {
    sl->num = *e;
    sl->dec = ShapedError;
  }
  calc.setAt(pos, CalcDone);
  store.changed(a);
  return true;
}

}  // namespace

// The records of a sheet's pass, found once before its levels so that neither the workers nor the walk of the
// chains ask the store and the calculation map's hash for them again: the record or shaped slot at each calc
// position (null for a packed cell; a shaped slot's pointer carries a mark in its lowest bit) and the calc position
// of each rich entry (NoPos outside the pass). A map in record order needs neither table, which would cost the
// pass 12 bytes a cell at its peak. A shaped slot read as an operand finds its position by bisection where the map
// keeps shaped slots in address order, else in the map's table, filled before the workers start.
struct PassIndex {
  const CellStore* store = nullptr;
  const CalcMap* calc = nullptr;
  // While set, code searching a table or reading another sheet's cell is run too, answered here.
  const TableFinds* finds = nullptr;
  bool richOrder = false;
  std::vector<std::uintptr_t> cells;
  std::vector<std::uint32_t> at;

  static constexpr std::uintptr_t ShapedMark = 1;
  Cell* cell(std::size_t i) const {
    if (richOrder) return store->richEntry(std::uint32_t(i));
    return cells[i] & ShapedMark ? nullptr : reinterpret_cast<Cell*>(cells[i]);
  }
  Slot* shaped(std::size_t i) const {
    if (richOrder || !(cells[i] & ShapedMark)) return nullptr;
    return reinterpret_cast<Slot*>(cells[i] & ~ShapedMark);
  }
  // Whether position i holds a formula the pass may compute here: a record or a shaped slot.
  bool any(std::size_t i) const { return richOrder ? store->richEntry(std::uint32_t(i)) != nullptr : cells[i] != 0; }
  std::uint32_t shapedPos(Addr t) const {
    return calc->sortedFrom() < calc->size() ? calc->sortedPosition(t) : calc->position(t);
  }
  [[gnu::always_inline]] void operand(const CellStore& st, Addr t, Operand& o) const {
    // A record made since the index was filled (a shaped slot the walk of the chains had the evaluator compute)
    // is found in the map.
    operandAt(
        st, t, o,
        [this](std::uint32_t ref, Addr u) { return richOrder ? ref : ref < at.size() ? at[ref] : calc->position(u); },
        [this](Addr u) { return shapedPos(u); });
  }
  // The code a pending cell at position i computes by, or null: a record's for its place (stale tells when
  // it holds none for it), a shaped slot's shape's.
  const formula::Code* code(std::size_t i, Addr a, bool& stale) const;
  // The code's result at a from operands the pass has settled, none showing a format.
  std::optional<double> run(const formula::Code& code, Addr a, const CellStore& store, const CalcMap& calc,
                            Reads& r, TableFinds::Last* last = nullptr) const {
    auto read = [&](Addr t) {
      Operand o;
      operand(store, t, o);
      return settled(o, calc, true, r);
    };
    if ((code.tables.empty() && code.sheets.empty()) || !finds) return functions::RunCodeWith(code, a, read);
    TableFinds::Last here;
    TableFinds::Last& l = last ? *last : here;
    return functions::RunCodeWith(
        code, a, read, [&](std::string_view name, Addr t) { return finds->cell(name, t, l); },
        [&](const formula::Code::Table& t, double key) { return finds->find(code, t, key, l); });
  }
};

const formula::Code* PassIndex::code(std::size_t i, Addr a, bool& stale) const {
  if (const Cell* c = cell(i)) return heldCode(*c, a, stale, finds != nullptr);
  if (const Slot* sl = shaped(i)) {
    // As a record's code: a table's search or another sheet's cell only where the pass answers them.
    const formula::Code* code = store->shape(sl->ref).code.get();
    if ((code->tables.empty() && code->sheets.empty()) || finds) return code;
    return nullptr;
  }
  return nullptr;
}

namespace {

// A level's walk is bound by the wait for each record: the records some cells ahead are asked for early (the
// lines holding the value and the formats, for writing, as the cell's own value is written: a line only read first
// is asked for a second time when the write finds another core still holding it; and those of the code and flags).
constexpr std::size_t Ahead = 8;
inline void forWrite(const char* p) {
#if defined(__x86_64__)
  asm volatile("prefetchw %0" ::"m"(*p));
#else
  __builtin_prefetch(p, 1);
#endif
}
void ahead(const Cell* c) {
  if (!c) return;
  const char* from = reinterpret_cast<const char*>(&c->Value);
  const char* to = reinterpret_cast<const char*>(&c->Auto + 1);
  for (const char* p = from; p < to; p += 64) forWrite(p);
  forWrite(to - 1);
  __builtin_prefetch(&c->code);
  __builtin_prefetch(&c->spilled);
}

// Whether a sample of the pending formulas spread over the pass finds nearly all of them waiting for others (as in a
// chain), so that a first level trying every cell would settle next to nothing. Only cells holding code for their
// place count: before a sheet's first pass nothing is known and the levels compile.
bool mostlyWaiting(const CellStore& store, const CalcMap& calc, const PassIndex& px) {
  constexpr std::size_t Sample = 256;
  std::size_t waits = 0, computes = 0;
  for (std::size_t j = 0; j < Sample; ++j) {
    std::size_t i = j * calc.size() / Sample;
    if (!px.any(i) || calc.stateAt(i) != CalcPending) continue;
    bool stale = false;
    const formula::Code* code = px.code(i, calc.addrAt(i), stale);
    if (!code) continue;
    Reads reads;
    if (px.run(*code, calc.addrAt(i), store, calc, reads))
      ++computes;
    else if (reads.waits)
      ++waits;
  }
  return waits >= Sample / 4 && computes * 8 < waits;
}

// Records are asked for further ahead than a level's walk does: the pass spends nothing else per cell to hide the
// wait behind.
constexpr std::size_t RunAhead = 32;

}  // namespace

namespace {

// Whether code reads the cell above its own in its column (a running total: =B1+A2 in B2).
bool readsAbove(const formula::Code& code) {
  for (const formula::Code::Step& st : code.steps)
    if (st.op == formula::Code::PushRef && !(st.abs & (formula::AbsCol | formula::AbsRow)) && st.col == 0 &&
        st.row == -1)
      return true;
  return false;
}

// The operands of a run of pending shaped slots of one shape, read ahead on every core, all but the cell above
// each: the walk down the run then waits on no lookup but for its own chain. A cell has them read ahead only when
// every one is a settled number or error showing no format, which nothing in the walk changes; any other goes the
// walk's own way.
struct OperandsAhead {
  std::size_t from = 0, count = 0, width = 0;  // the run's first position, its length, operands a cell
  std::vector<std::int32_t> slot;              // by the code's references in order: the operand's index, -1 above
  UnsetVector<CodeValue> vals;                 // by cell of the run, width each; each written by its worker
  UnsetVector<char> ready;                     // by cell of the run: its operands are read ahead
  const CodeValue* at(std::size_t i) const {
    if (i < from || i >= from + count || !ready[i - from]) return nullptr;
    return vals.data() + (i - from) * width;
  }
};
// Runs shorter than this are walked reading as they go: sharing out the reads would cost more than it spares.
constexpr std::size_t AheadRun = std::size_t(1) << 13;

// The operands of the cell at a but the cell above into out (by slot), when every one is a settled number or error
// showing no format; false otherwise.
bool readAhead(const CellStore& store, const CalcMap& calc, const PassIndex& px, const formula::Code& code,
               const std::vector<std::int32_t>& slot, Addr a, CodeValue* out) {
  const Addr up{a.Col, a.Row - 1};
  std::size_t j = 0;
  for (const formula::Code::Step& st : code.steps) {
    if (st.op != formula::Code::PushRef || slot[j++] < 0) continue;
    const Addr t = formula::Code::target(st, a);
    Operand o;
    px.operand(store, t, o);
    Reads reads;
    const CodeValue v = codeValue(o, calc, reads);
    if (t == up || reads.waits || reads.shown || v.kind == CodeValue::Other) return false;
    out[slot[j - 1]] = v;
  }
  return true;
}

OperandsAhead operandsAhead(const CellStore& store, const CalcMap& calc, const PassIndex& px,
                            const formula::Code& code, std::uint32_t shape, std::size_t i0) {
  OperandsAhead pre;
  for (const formula::Code::Step& st : code.steps) {
    if (st.op != formula::Code::PushRef) continue;
    const bool above = !(st.abs & (formula::AbsCol | formula::AbsRow)) && st.col == 0 && st.row == -1;
    pre.slot.push_back(above ? -1 : std::int32_t(pre.width++));
  }
  const std::size_t n = calc.size();
  std::size_t end = i0;
  for (; end < n; ++end) {
    const Slot* at = px.shaped(end);
    if (!at || at->ref != shape || calc.stateAt(end) != CalcPending) break;
  }
  if (end - i0 < AheadRun || pre.width == 0) return pre;
  pre.from = i0;
  pre.count = end - i0;
  pre.vals.resize(pre.count * pre.width);
  pre.ready.resize(pre.count);
  onAllCores(pre.count, PerWorker, [&](std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k)
      pre.ready[k] = readAhead(store, calc, px, code, pre.slot, calc.addrAt(i0 + k), pre.vals.data() + k * pre.width);
  });
  return pre;
}

// Code of two references and one operation between them (=B1+A2), as the operands read ahead give them (an index
// among a cell's, -1 for the cell above): run down a chain without the loop over its steps.
struct TwoRefs {
  bool on = false;
  std::int32_t l = 0, r = 0;
  formula::Code::Op op = formula::Code::Add;
};

TwoRefs twoRefs(const formula::Code& code, const OperandsAhead& pre) {
  using formula::Code;
  const std::vector<Code::Step>& st = code.steps;
  if (st.size() != 3 || st[0].op != Code::PushRef || st[1].op != Code::PushRef || st[2].op < Code::Add ||
      pre.slot.size() != 2)
    return {};
  return TwoRefs{true, pre.slot[0], pre.slot[1], st[2].op};
}

// What codeResult gives for such code.
inline CodeValue runTwoRefs(const TwoRefs& t, const CodeValue* ready, const CodeValue& above) {
  const CodeValue& l = t.l >= 0 ? ready[t.l] : above;
  const CodeValue& r = t.r >= 0 ? ready[t.r] : above;
  if (l.kind == CodeValue::Error) return l;
  if (r.kind == CodeValue::Error) return r;
  double x = l.num;
  if (!functions::ApplyOp(t.op, x, r.num) || !std::isfinite(x)) return {};
  return CodeValue{CodeValue::Number, x};
}

// One round of columnRuns: the cells it settled.
template <typename Evaluate>
std::size_t columnRound(CellStore& store, CalcMap& calc, const PassIndex& px, Evaluate& evaluate) {
  const std::size_t n = calc.size();
  std::size_t settled = 0;
  Addr dropped{-1, -1};  // the column and 64-row word whose cached totals were dropped last
  // Whether a slot's shape reads the cell above, asked once for each shape in turn: a column of a million lookups
  // asks it of every cell and of the one below it.
  const formula::Code* lastCode = nullptr;
  bool lastAbove = false;
  auto shapeReadsAbove = [&](const Slot& at) {
    const formula::Code* code = store.shape(at.ref).code.get();
    if (code != lastCode) {
      lastCode = code;
      lastAbove = readsAbove(*code);
    }
    return lastAbove;
  };
  for (std::size_t i = 0; i < n;) {
    Slot* sl = px.shaped(i);
    if (!sl || calc.stateAt(i) != CalcPending) {
      ++i;
      continue;
    }
    if (!shapeReadsAbove(*sl)) {
      // Where a run starts (=A2 above =B2+A3): computed first when it reads settled cells. Other cells are left
      // to the levels, which share them out among the cores.
      const Addr a = calc.addrAt(i);
      const Slot* next = i + 1 < n ? px.shaped(i + 1) : nullptr;
      if (next && calc.addrAt(i + 1) == Addr{a.Col, a.Row + 1} && shapeReadsAbove(*next))
        settled += evaluate(a, std::uint32_t(i));
      ++i;
      continue;
    }
    const std::uint32_t shape = sl->ref;
    const formula::Code& code = *store.shape(shape).code;
    const OperandsAhead pre = operandsAhead(store, calc, px, code, shape, i);
    const TwoRefs two = twoRefs(code, pre);
    bool known = false;  // whether above holds the value of the cell above the one computed next
    CodeValue above;
    // Made once for the run: a fresh array for every cell costs more than the cell's own arithmetic.
    CodeValue here[formula::Code::MaxStack];
    Addr last{-1, -1};
    for (; i < n; ++i) {
      const Addr a = calc.addrAt(i);
      Slot* at = px.shaped(i);
      if (!at || at->ref != shape || calc.stateAt(i) != CalcPending) break;
      if (a.Col != last.Col || a.Row != last.Row + 1) known = false;
      last = a;
      const Addr up{a.Col, a.Row - 1};
      // The cell's number or error, which the cell below reads.
      auto take = [&](CodeValue r) {
        at->num = r.num;
        at->dec = r.kind == CodeValue::Number ? 0 : ShapedError;
        above = r;
        known = true;
        ++settled;
        calc.setAt(i, CalcDone);
        if (Addr w{a.Col, a.Row >> 6}; w != dropped) {
          store.changed(a);
          dropped = w;
        }
      };
      // The operands read ahead for this cell, when all of them were settled numbers or errors.
      const CodeValue* ready = pre.at(i);
      // Down a run too short to read ahead, the cell's own are read here.
      if (!ready && known && pre.width <= formula::Code::MaxStack && readAhead(store, calc, px, code, pre.slot, a, here))
        ready = here;
      if (ready && known) {
        // Down the chain every operand is at hand: one run of the code gives the number or the error.
        std::size_t k = 0;
        const CodeValue r = two.on ? runTwoRefs(two, ready, above) : codeResult(code, a, [&](Addr) {
          const std::int32_t j = pre.slot[k++];
          return j >= 0 ? ready[j] : above;
        });
        if (r.kind != CodeValue::Other) {
          take(r);
          continue;
        }
      }
      Reads reads;
      std::size_t step = 0;
      auto read = [&](Addr t) {
        if (ready) {
          const std::int32_t k = pre.slot[step++];
          if (k >= 0) return ready[k];
        }
        if (known && t == up) return above;
        Operand o;
        px.operand(store, t, o);
        if (t == up && o.kind == Operand::Record && o.pos != CalcMap::NoPos && calc.stateAt(o.pos) == CalcPending &&
            evaluate(t, o.pos)) {
          o = Operand{};
          px.operand(store, t, o);
        }
        return codeValue(o, calc, reads);
      };
      std::optional<double> v = functions::RunCodeWith(code, a, [&](Addr t) -> std::optional<double> {
        CodeValue cv = read(t);
        if (cv.kind != CodeValue::Number) return std::nullopt;
        return cv.num;
      });
      std::optional<std::uint8_t> e;
      step = 0;
      if (!v && !reads.waits && !reads.shown) e = codeError(code, a, read);
      if (reads.waits || reads.shown || (!v && !e)) {
        known = false;
        if (!reads.waits) settled += evaluate(a, std::uint32_t(i));
        continue;
      }
      take(v ? CodeValue{CodeValue::Number, *v} : CodeValue{CodeValue::Error, double(*e)});
    }
  }
  return settled;
}

// Runs of pending shaped slots down a column, one shape reading the cell above in its column (running totals),
// the pass holding them in the order of their rows: each is computed from the one before it, top to bottom, with
// that one's number or error at hand, and its other operands read as settled. A cell code can't answer from
// settled operands (a text, a division by zero) and a pending record above a run go to evaluate(a, pos), which
// computes them when what they read is settled; else they stay pending with the cells below that read them, and the
// walk of the chains and the sweeps compute those.
template <typename Evaluate>
void columnRuns(CellStore& store, CalcMap& calc, const PassIndex& px, Evaluate&& evaluate) {
  // A cell the pass holds out of order (one changed before the move, listed first) waits for the cell above it, and
  // so does the run below it: a second round takes them up from there, as long as rounds settle cells.
  constexpr int Rounds = 3;
  for (int round = 0; round < Rounds; ++round)
    if (columnRound(store, calc, px, evaluate) == 0) return;
}

// Pending cells left after the stretches' walk that the sweeps take on their own.
constexpr std::size_t FewLeft = 1024;

// Cells of a stretch in a row that wait for a cell the walk can't compute: the rest of the stretch, reading them,
// would wait too, and is left to the other roads.
constexpr int StretchWaits = 64;

// From this many rows left in a stretch on, a run of plain running totals goes by denseRun.
constexpr std::int64_t DenseRows = 512;

// The numbers the dense road reads and writes, kept for the next pass on this thread: a sort repeated on a million
// rows spares the page faults of a fresh array.
thread_local UnsetVector<double> denseBuffer;

// Rows from..hi of a stretch of column col (its rows from lo on at positions from at) whose cells are the shaped
// slots of one shape `ref` of two references and one operation `op`, one of them the cell above (upSide, as in
// stretchRuns) and the other `other` a plain number without a look, each still pending: each total is the one
// above it put together with that number, which is a chain of additions with no branch in it. So the numbers are
// gathered on all cores, the totals run down them on this thread, and the slots are written back on all cores.
// An error above flows down them all, as the walk gives it. Gives the rows computed from `from` on (the first that
// is not such a cell, or whose result is no finite number, and all after it are left); above holds the last total
// written, a number or an error among ShapedErrors.
std::int64_t denseRun(CellStore& store, CalcMap& calc, std::int64_t col, std::int64_t from, std::int64_t hi,
                      std::int64_t lo, std::uint32_t at, std::uint32_t ref, int upSide, const formula::Code& code,
                      CodeValue& above) {
  using formula::Code;
  const Code::Step& os = code.steps[std::size_t(1 - upSide)];
  if (os.abs & formula::AbsRow) return 0;
  const std::int64_t oc = (os.abs & formula::AbsCol) ? os.col : col + os.col, drow = os.row;
  if (oc == col || oc < 0 || from + drow < 0) return 0;
  const Code::Op op = code.steps[2].op;
  const auto n = std::size_t(hi - from + 1);
  if (denseBuffer.size() < n) denseBuffer.resize(n);
  double* num = denseBuffer.data();
  const std::int64_t b0 = from >> 10, b1 = hi >> 10;
  const auto blocks = std::size_t(b1 - b0 + 1);
  const Occupancy& stored = store.stored();
  // The rows of block b within from..hi, and the first of them that is no such cell.
  const auto rowsOf = [&](std::int64_t b) {
    return std::pair{std::max(from, b << 10), std::min(hi, (b << 10) + BlockRows - 1)};
  };
  std::vector<std::int64_t> stopAt(coreCount(), hi + 1);
  std::atomic<std::size_t> part{0};
  onAllCores(blocks, 8, [&](std::size_t k0, std::size_t k1) {
    std::int64_t stop = hi + 1;
    const RowBlock* oblk = nullptr;
    std::int64_t ob = -1;
    for (std::size_t k = k0; k < k1 && stop > hi; ++k) {
      const std::int64_t b = b0 + std::int64_t(k);
      const auto [r0, r1] = rowsOf(b);
      const RowBlock* blk = stored.block(col, b);
      if (!blk) {
        stop = r0;
        break;
      }
      for (std::int64_t row = r0; row <= r1; ++row) {
        const std::int64_t i = row & (BlockRows - 1);
        if (!blk->test(i)) {
          stop = row;
          break;
        }
        const Slot& sl = blk->vals[blk->index(i)];
        const std::int64_t orow = row + drow;
        if (orow >> 10 != ob) {
          ob = orow >> 10;
          oblk = stored.block(oc, ob);
        }
        const std::int64_t oi = orow & (BlockRows - 1);
        const Slot* o = oblk && oblk->test(oi) ? &oblk->vals[oblk->index(oi)] : nullptr;
        if (sl.kind != SlotShaped || sl.ref != ref || calc.stateAt(at + std::uint32_t(row - lo)) != CalcPending || !o ||
            o->kind != SlotNumber || o->look != 0) {
          stop = row;
          break;
        }
        num[row - from] = o->num;
      }
    }
    const std::size_t p = part.fetch_add(1);
    if (p < stopAt.size()) stopAt[p] = stop;
  });
  std::int64_t end = *std::min_element(stopAt.begin(), stopAt.end());
  // Down the rows on this thread, as the walk computes each: every operand but an error above is a number.
  const bool error = above.kind == CodeValue::Error;
  double acc = above.num;
  for (std::int64_t row = from; row < end && !error; ++row) {
    double x = upSide == 0 ? acc : num[row - from];
    if (!functions::ApplyOp(op, x, upSide == 0 ? num[row - from] : acc) || !std::isfinite(x)) {
      end = row;
      break;
    }
    num[row - from] = acc = x;
  }
  if (end <= from) return 0;
  above.num = acc;
  const std::int64_t e1 = end - 1;
  onAllCores(std::size_t((e1 >> 10) - b0 + 1), 8, [&](std::size_t k0, std::size_t k1) {
    for (std::size_t k = k0; k < k1; ++k) {
      const std::int64_t b = b0 + std::int64_t(k);
      const std::int64_t r0 = std::max(from, b << 10), r1 = std::min(e1, (b << 10) + BlockRows - 1);
      RowBlock* blk = stored.block(col, b);
      std::uint16_t words = 0;
      for (std::int64_t row = r0; row <= r1; ++row) {
        const std::int64_t i = row & (BlockRows - 1);
        Slot& sl = blk->vals[blk->index(i)];
        sl.num = error ? acc : num[row - from];
        sl.dec = error ? ShapedError : 0;
        calc.setAt(at + std::uint32_t(row - lo), CalcDone);
        words |= std::uint16_t(1u << (i >> 6));
      }
      store.changedWords(col, b, words);
    }
  });
  return end - from;
}

// The stretches of a sort's moved column (a column of running totals, listed whole), walked down in one loop each:
// a shaped slot is computed by its shape's code from the number or error just written above it and its other
// operands read as settled, with no index of the pass and no reading ahead, its position in the pass following
// from its row. What code can't answer from settled operands (a text, a format shown, a division by zero, a
// record) goes to evaluate(a, pos), which computes it when what it reads is settled, the walk then reading that
// cell back from the store; a cell waiting on another pending one stays pending for the levels and the sweeps.
// Whether the pass holds any stretch.
template <typename Evaluate>
bool stretchRuns(CellStore& store, CalcMap& calc, Evaluate& evaluate) {
  using formula::Code;
  bool any = false;
  calc.eachStretch([&](std::int64_t col, std::int64_t lo, std::int64_t hi, std::uint32_t at) {
    any = true;
    const StoreShape* shape = nullptr;
    std::uint32_t ref = 0;
    // Of a shape of two references and one operation between them, one of them the cell above (=B1+A2): which
    // one, so that a cell runs as one operation on two values without the loop over its code; -1 otherwise.
    int upSide = -1;
    // The block of the other operand's column the walk reads from.
    std::int64_t otherCol = -1, otherBlock = -1;
    const RowBlock* otherBlk = nullptr;
    bool known = false;  // whether above holds the value of the cell above the one computed next
    CodeValue above;
    std::int64_t last = lo - 2, dropped = -1;
    int waits = 0;
    // One stack for the stretch: a fresh one for every cell costs more than the cell's own arithmetic.
    CodeValue stack[Code::MaxStack];
    // The walk stops at a total with many rows after it, which may go on by denseRun (resume its first row), and
    // takes the dense road again only some rows past where it last left it.
    std::int64_t resume = -1, denseFrom = lo;
    const auto walk = [&](std::int64_t row, const Slot& found, bool) {
      const std::uint32_t pos = at + std::uint32_t(row - lo);
      if (row != last + 1) known = false;
      last = row;
      if (calc.stateAt(pos) != CalcPending) {
        known = false;
        return true;
      }
      const Addr a{col, row};
      // Computed by the evaluator, the walk reading it back below: whether it could. The evaluator may give the
      // store another shape, which moves the table of them, and the walk asks for the other operand's block anew.
      auto evaluated = [&] {
        known = false;
        shape = nullptr;
        otherBlock = -1;
        waits = evaluate(a, pos) ? 0 : waits + 1;
        return waits < StretchWaits;
      };
      if (found.kind == SlotRich) return evaluated();
      if (found.kind != SlotShaped) {
        known = false;
        return true;
      }
      // The store's own slot, which the pass writes as the levels do; the walk only reads the column's index.
      Slot& sl = const_cast<Slot&>(found);
      if (!shape || sl.ref != ref) {
        ref = sl.ref;
        shape = &store.shape(ref);
        const std::vector<Code::Step>& st = shape->code->steps;
        const auto isUp = [](const Code::Step& x) {
          return x.op == Code::PushRef && !(x.abs & (formula::AbsCol | formula::AbsRow)) && x.col == 0 && x.row == -1;
        };
        upSide = -1;
        if (st.size() == 3 && st[0].op == Code::PushRef && st[1].op == Code::PushRef && st[2].op >= Code::Add &&
            isUp(st[0]) != isUp(st[1]))
          upSide = isUp(st[0]) ? 0 : 1;
      }
      // Code that compiled to nothing, or reads a range, is the evaluator's, which may pull what it reads: left
      // pending for the sweeps.
      const Code& code = *shape->code;
      if (code.steps.empty() || !shape->ranges.empty()) {
        known = false;
        return true;
      }
      const Addr up{col, row - 1};
      Reads reads;
      auto read = [&](Addr t) {
        if (known && t == up) return above;
        Operand o;
        operandAt(
            store, t, o, [&](std::uint32_t, Addr u) { return calc.position(u); },
            [&](Addr u) { return calc.position(u); });
        return codeValue(o, calc, reads);
      };
      CodeValue r;
      if (upSide >= 0 && known) {
        // As codeResult runs it: an operand's error before the operation, the left one's first. A packed number
        // of the other operand's column is read from the block the walk holds of it.
        const Addr t = Code::target(code.steps[std::size_t(1 - upSide)], a);
        CodeValue other;
        if (t.Row >= 0 && (t.Col != otherCol || t.Row >> 10 != otherBlock)) {
          otherCol = t.Col;
          otherBlock = t.Row >> 10;
          otherBlk = store.stored().block(otherCol, otherBlock);
        }
        const Slot* os = t.Row >= 0 && otherBlk && otherBlk->test(t.Row & 1023)
                             ? &otherBlk->vals[otherBlk->index(t.Row & 1023)]
                             : nullptr;
        if (os && os->kind == SlotNumber) {
          reads.shown |= os->look != 0;
          other = CodeValue{CodeValue::Number, os->num};
        } else {
          other = read(t);
        }
        const CodeValue& l = upSide == 0 ? above : other;
        const CodeValue& rt = upSide == 0 ? other : above;
        if (other.kind == CodeValue::Other) {
          r = other;
        } else if (l.kind == CodeValue::Error) {
          r = l;
        } else if (rt.kind == CodeValue::Error) {
          r = rt;
        } else {
          double x = l.num;
          if (functions::ApplyOp(code.steps[2].op, x, rt.num) && std::isfinite(x)) r = CodeValue{CodeValue::Number, x};
        }
      } else {
        r = codeResult(code, a, read, stack);
      }
      if (reads.waits) {
        known = false;
        return ++waits < StretchWaits;
      }
      if (reads.shown || r.kind == CodeValue::Other) return evaluated();
      waits = 0;
      sl.num = r.num;
      sl.dec = r.kind == CodeValue::Number ? 0 : ShapedError;
      above = r;
      known = true;
      calc.setAt(pos, CalcDone);
      if (row >> 6 != dropped) {
        store.changed(a);
        dropped = row >> 6;
      }
      if (upSide >= 0 && r.kind != CodeValue::Other && row >= denseFrom && hi - row >= DenseRows) {
        resume = row + 1;
        return false;
      }
      return true;
    };
    for (std::int64_t from = lo; from <= hi;) {
      resume = -1;
      store.colSlots(col, from, hi, walk);
      if (resume < 0) break;
      const std::int64_t done = denseRun(store, calc, col, resume, hi, lo, at, ref, upSide, *shape->code, above);
      last = resume + done - 1;
      known = done > 0 || known;
      dropped = -1;
      from = resume + done;
      denseFrom = from + DenseRows;
    }
  });
  return any;
}

}  // namespace

void Evaluator::runs(sheet::Sheet& s) {
  if (cycle_) return;
  CalcMap& calc = *s.calc_;
  const CellStore& store = s.cells_;
  const Occupancy& stored = store.stored();
  const bool richOrder = calc.richOrder();
  // The pending cell at position i that holds code: its record or shaped slot, and the code; null code otherwise.
  struct Lane {
    Cell* c = nullptr;
    Slot* sl = nullptr;
  };
  auto take = [&](std::size_t i, Addr a, Lane& l) -> const formula::Code* {
    if (calc.stateAt(i) != CalcPending) return nullptr;
    l = {};
    if (richOrder) {
      l.c = store.richEntry(std::uint32_t(i));
    } else if (auto f = store.find(a)) {
      if (f->slot().kind == SlotRich)
        l.c = store.richEntry(f->slot().ref);
      else if (f->slot().kind == SlotShaped)
        l.sl = &f->slot();
    }
    bool stale = false;
    const formula::Code* k = l.c ? heldCode(*l.c, a, stale) : l.sl ? store.shape(l.sl->ref).code.get() : nullptr;
    return k && !k->steps.empty() ? k : nullptr;
  };
  // A sheet whose sampled formulas mostly read other formulas (chains, formulas over formulas) or compile only now
  // is left to the levels whole: the pass would start its workers to compute next to nothing.
  constexpr std::size_t Sample = 256;
  std::size_t tried = 0, computes = 0;
  for (std::size_t j = 0; j < Sample; ++j) {
    std::size_t i = j * calc.size() / Sample;
    Addr a = calc.addrAt(i);
    Lane l;
    const formula::Code* k = take(i, a, l);
    if (!k) continue;
    ++tried;
    LaneMask live = 1;
    double v;
    runLanes(*k, stored, &a, 1, live, &v);
    computes += live;
  }
  if (computes * 4 < tried || computes == 0) return;
  std::mutex mu;
  std::vector<Addr> touched;  // one cell of each 64-row word whose cached totals go
  onAllCores(calc.size(), PerWorker, [&](std::size_t b, std::size_t e) {
    Addr at[Lanes];
    std::uint32_t pos[Lanes];
    Lane lanes[Lanes];
    double res[Lanes];
    std::vector<Addr> words;
    std::vector<std::uint32_t> records;
    std::size_t n = 0;
    const formula::Code* code = nullptr;
    auto flush = [&] {
      if (n == 0) return;
      LaneMask live = n == Lanes ? ~LaneMask(0) : (LaneMask(1) << n) - 1;
      runLanes(*code, stored, at, n, live, res);
      for (std::size_t l = 0; l < n; ++l) {
        if (!((live >> l) & 1)) continue;
        // No operand shows a format, so neither does the result: a shaped slot keeps no record.
        if (Cell* c = lanes[l].c) {
          c->Value = value::Value{value::KindNumber, res[l], {}};
          c->Auto = {};
          records.push_back(pos[l]);
        } else {
          lanes[l].sl->num = res[l];
          lanes[l].sl->dec = 0;
        }
        calc.setAt(pos[l], CalcDone);
        if (Addr w{at[l].Col, at[l].Row >> 6}; words.empty() || words.back().Col != w.Col ||
                                                 words.back().Row >> 6 != w.Row)
          words.push_back(at[l]);
      }
      n = 0;
    };
    for (std::size_t i = b; i < e; ++i) {
      if (richOrder && i + RunAhead < e) ahead(store.richEntry(std::uint32_t(i + RunAhead)));
      if (n == Lanes) flush();
      Addr a = calc.addrAt(i);
      const formula::Code* k = take(i, a, lanes[n]);
      if (!k) continue;
      if (k != code) {
        Lane l = lanes[n];
        flush();
        lanes[0] = l;
        code = k;
      }
      at[n] = a;
      pos[n] = std::uint32_t(i);
      ++n;
    }
    flush();
    std::lock_guard lock(mu);
    touched.insert(touched.end(), words.begin(), words.end());
    computedRecords_.insert(computedRecords_.end(), records.begin(), records.end());
  });
  for (Addr a : touched) s.cells_.changed(a);
}

bool Evaluator::quick(sheet::Sheet& s, Addr a, Cell& c, std::uint32_t pos) {
  if (w_.Decimal() || s.HasSpills()) return false;
  return quickAt(s, a, c, pos, !s.lines_.none());
}

bool Evaluator::quickAt(sheet::Sheet& s, Addr a, Cell& c, std::uint32_t pos, bool lines) {
  bool stale = false;
  const formula::Code* code = heldCode(c, a, stale);
  if (stale && codeMayCompute(c)) code = codeOf(c, a);
  if (!code || (cycle_ && cycle_->contains(Loc{&s, a}))) return false;
  Reads reads;
  std::optional<double> v = runSettled(s, *code, a, reads);
  if (!v) return settleError(s.cells_, *s.calc_, a, &c, nullptr, pos, *code, lines, settledReader(s.cells_, *s.calc_));
  // Operands that show no format give none; the inference decides for the rest.
  computed(s, a, c, pos, *code, *v, reads.shown || lines);
  s.cells_.changed(a);
  return true;
}

namespace {

// The code of one cell and one number (=A1*2, =$Z$1+1, =A1/4): its operation, else Add with none.
formula::Code::Op refAndNum(const formula::Code& code) {
  using formula::Code;
  const std::vector<Code::Step>& st = code.steps;
  if (st.size() != 3 || st[0].op != Code::PushRef || st[1].op != Code::PushNum || st[2].op < Code::Add)
    return Code::PushNum;
  return st[2].op;
}

// What RunCodeWith gives for such code from the cell's number x: the same operation, the same checks.
std::optional<double> runRefAndNum(formula::Code::Op op, double x, double k) {
  if (!functions::ApplyOp(op, x, k) || !std::isfinite(x)) return std::nullopt;
  return x;
}

}  // namespace

std::optional<double> Evaluator::runSettled(sheet::Sheet& s, const formula::Code& code, Addr a, Reads& reads) {
  const CalcMap& calc = *s.calc_;
  auto posOf = [&](Addr at) { return calc.position(at); };
  // The commonest formula over an edited cell is one operation on it and a number, run without the code's loop.
  if (formula::Code::Op op = refAndNum(code); op != formula::Code::PushNum) {
    Addr t = formula::Code::target(code.steps[0], a);
    if (held_.on && held_.at == t) {
      reads.shown |= held_.shown;
      return runRefAndNum(op, held_.num, code.steps[1].num);
    }
  }
  return functions::RunCodeWith(code, a, [&](Addr t) -> std::optional<double> {
    // The readers of an edited cell mostly read that one cell: its number is looked up once.
    if (held_.on && held_.at == t) {
      reads.shown |= held_.shown;
      return held_.num;
    }
    Operand o;
    operandAt(s.cells_, t, o, [&](std::uint32_t, Addr at) { return posOf(at); }, posOf);
    if (held_.on && o.kind == Operand::Number) held_ = Held{t, o.num, o.shown, true};
    return settled(o, calc, false, reads);
  });
}

bool Evaluator::quickShaped(sheet::Sheet& s, Addr a, std::uint32_t pos) {
  if (w_.Decimal() || s.HasSpills()) return false;
  auto f = s.cells_.find(a);
  if (!f || f->slot().kind != SlotShaped) return false;
  return quickShapedAt(s, a, *f, pos, !s.lines_.none());
}

bool Evaluator::quickShapedAt(sheet::Sheet& s, Addr a, CellStore::Found f, std::uint32_t pos, bool lines) {
  if (cycle_ && cycle_->contains(Loc{&s, a})) return false;
  const StoreShape& sh = s.cells_.shape(f.slot().ref);
  Reads reads;
  std::optional<double> v = runSettled(s, *sh.code, a, reads);
  if (!v)
    return settleError(s.cells_, *s.calc_, a, nullptr, &f.slot(), pos, *sh.code, lines,
                       settledReader(s.cells_, *s.calc_));
  return shapedComputed(s, a, f, pos, *sh.code, *v, reads.shown || lines, true);
}

bool Evaluator::shapedComputed(sheet::Sheet& s, Addr a, CellStore::Found f, std::uint32_t pos,
                               const formula::Code& code, double v, bool infer, bool mayOwn) {
  if (infer) {
    const StoreShape& sh = s.cells_.shape(f.slot().ref);
    CellExpr expr(sh.tree, a.Col - sh.at.Col, a.Row - sh.at.Row);
    // A result that brings a format is a record's: the cell becomes one.
    if (value::Format fmt = codeFormat(*s.calcGet_, code, a, expr); !fmt.IsZero()) {
      if (!mayOwn) return false;
      Cell* c = s.cells_.own(a);
      c->Value = value::Value{value::KindNumber, v, {}};
      c->Auto = std::move(fmt);
      s.calc_->setAt(pos, CalcDone);
      s.cells_.changed(a);
      return true;
    }
  }
  CellStore::shapedValue(f, v);
  s.calc_->setAt(pos, CalcDone);
  s.cells_.changed(a);
  return true;
}

// Flattened: an edit's pass spends most of its time in the calls this makes for each reader (the cell's code, its
// operand, the value written back), which cost more to enter and leave than to run.
[[gnu::flatten]] bool Evaluator::settledFirst() {
  if (w_.Decimal()) return true;
  bool left = false;
  for (const auto& sp : w_.sheets_) {
    sheet::Sheet& s = *sp;
    if (!s.calc_) continue;
    CalcMap& calc = *s.calc_;
    const bool spills = s.HasSpills(), lines = !s.lines_.none();
    // Packed numbers stay as they are throughout the pass: an operand's number, once read, holds for the sheet's
    // other formulas.
    held_ = Held{};
    held_.on = true;
    struct Off {
      Held& h;
      ~Off() { h.on = false; }
    } off{held_};
    for (std::size_t i = 0; i < calc.size(); ++i) {
      if (calc.stateAt(i) != CalcPending) continue;
      Addr a = calc.addrAt(i);
      // A packed cell keeps its stored value, as in the sweeps.
      auto f = s.cells_.find(a);
      if (!f) continue;
      const Slot& sl = f->slot();
      if (sl.kind == SlotRich) {
        if (spills || !quickAt(s, a, *s.cells_.richEntry(sl.ref), std::uint32_t(i), lines)) left = true;
      } else if (sl.kind == SlotShaped && (spills || !quickShapedAt(s, a, *f, std::uint32_t(i), lines))) {
        left = true;
      }
    }
  }
  return left;
}

void Evaluator::computed(sheet::Sheet& s, Addr a, Cell& c, std::uint32_t pos, const formula::Code& code, double v,
                         bool infer) {
  // Written in place: most cells held a number and no automatic format before, and keep their storage.
  c.Value.Kind = value::KindNumber;
  c.Value.Num = v;
  c.Value.Str.clear();
  if (infer)
    c.Auto = codeFormat(*s.calcGet_, code, a, c.expr);
  else if (!c.Auto.IsZero())
    c.Auto = {};
  s.calc_->setAt(pos, CalcDone);
}

void Evaluator::levels() {
  if (w_.Decimal()) return;
  for (const auto& sp : w_.sheets_) {
    sheet::Sheet& s = *sp;
    if (!s.calc_ || s.calc_->size() < LevelCells || s.HasSpills() || !s.lines_.none()) continue;
    levelsOf(s);
    keepShaped(s);
  }
}

void Evaluator::levelsOf(sheet::Sheet& s) {
  CalcMap& calc = *s.calc_;
  const CellStore& store = s.cells_;
  // A pending cell whose operands are all settled, computed by the evaluator without pulling anything.
  auto evaluateSettled = [&](Addr a, std::uint32_t pos) {
    if (calc.stateAt(pos) != CalcPending) return false;
    if (const Cell* c = s.cells_.recordAt(a)) {
      if (!readsCellsOnly(*c)) return false;
      for (Addr t : c->refs) {
        const std::uint32_t at = t == a ? pos : calc.position(t);
        if (at != CalcMap::NoPos && calc.stateAt(at) != CalcDone) return false;
      }
      computeAt(s, a, *s.cells_.recordAt(a), pos);
    } else if (const StoreShape* sh = s.cells_.shapedAt(a)) {
      // As a record's: a table or another sheet's cell may still wait for its own computation.
      if (!sh->ranges.empty() || !sh->xrefs.empty()) return false;
      for (const formula::Code::Step& st : sh->code->steps) {
        if (st.op != formula::Code::PushRef) continue;
        const Addr t = formula::Code::target(st, a);
        const std::uint32_t at = t == a ? pos : calc.position(t);
        if (at != CalcMap::NoPos && calc.stateAt(at) != CalcDone) return false;
      }
      computeShaped(s, a, pos);
    } else {
      return false;
    }
    return calc.stateAt(pos) == CalcDone;
  };
  // A sort's moved column of running totals, listed whole, is computed down its stretch before anything is
  // indexed for the rest.
  if (store.shapedLive() > 0) {
    // What the walks leave, when it is a few cells (a record among them, a constant listed with them), goes to
    // the sweeps: indexing the whole pass for them would cost more than they do.
    const bool sr = stretchRuns(s.cells_, calc, evaluateSettled);
    if (sr && calc.pendingCount() <= FewLeft) return;
    if (!calc.anyPending()) return;
  }
  runs(s);
  if (!calc.anyPending()) return;
  PassIndex px;
  px.store = &store;
  px.calc = &calc;
  px.richOrder = calc.richOrder();
  if (!px.richOrder) {
    px.cells.assign(calc.size(), 0);
    px.at.assign(store.richEntries(), CalcMap::NoPos);
    // The workers find shaped operands' positions without writing the map.
    if (store.shapedLive() > 0 && calc.sortedFrom() >= calc.size()) calc.indexNow();
    // Each position and each rich entry belongs to one worker's piece.
    onAllCores(calc.size(), PerLookup, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) {
        auto f = store.find(calc.addrAt(i));
        if (!f) continue;
        Slot& sl = f->slot();
        if (sl.kind == SlotShaped) {
          px.cells[i] = reinterpret_cast<std::uintptr_t>(&sl) | PassIndex::ShapedMark;
          continue;
        }
        if (sl.kind != SlotRich) continue;
        px.cells[i] = reinterpret_cast<std::uintptr_t>(store.richEntry(sl.ref));
        px.at[sl.ref] = std::uint32_t(i);
      }
    });
  }
  if (!px.richOrder && store.shapedLive() > 0) {
    columnRuns(s.cells_, calc, px, evaluateSettled);
    if (!calc.anyPending()) return;
  }
  std::vector<std::uint8_t> found(calc.size(), Left);
  // The levels answer the searches of tables; the walk of the chains leaves them to the evaluator.
  TableFinds finds(w_, s);
  px.finds = &finds;
  if (mostlyWaiting(store, calc, px)) {
    px.finds = nullptr;
    std::vector<std::uint32_t> waiting;
    waiting.reserve(calc.size());
    for (std::uint32_t i = 0; i < calc.size(); ++i)
      if (px.any(i) && calc.stateAt(i) == CalcPending) waiting.push_back(i);
    chains(s, waiting, found, px);
    return;
  }
  // Run by the workers: reads of the store and of calculation states, and writes of the cell's own value and
  // code (each worker compiling apart, sharing code down the cells of its own piece).
  auto attempt = [&](std::uint32_t i, Compiling& k, TableFinds::Last& last) {
    if (calc.stateAt(i) != CalcPending) return;
    Cell* c = px.cell(i);
    Slot* sl = c ? nullptr : px.shaped(i);
    if (!c && !sl) return;
    Addr a = calc.addrAt(i);
    bool stale = false;
    const formula::Code* code = px.code(i, a, stale);
    if (c && stale && codeMayCompute(*c)) code = codeFor(*c, a, k);
    if (!code || (cycle_ && cycle_->contains(Loc{&s, a}))) return;
    Reads reads;
    std::optional<double> v = px.run(*code, a, store, calc, reads, &last);
    if (v) {
      // No operand shows a format, so neither does the result: a shaped slot keeps no record.
      if (c) {
        c->Value = value::Value{value::KindNumber, *v, {}};
        c->Auto = {};
      } else {
        sl->num = *v;
        sl->dec = 0;
      }
      found[i] = Computed;
    } else if (reads.waits) {
      found[i] = Waits;
    }
  };
  // On this thread: what the workers found is written down, and the cells to try at the next level gathered.
  std::vector<std::uint32_t> level, next;
  std::size_t progress = 0;
  // The column and 64-row word whose cached totals were dropped last: nothing reads totals while a round is
  // written down, so a column of computed cells drops each word's once.
  Addr dropped{-1, -1};
  auto settle = [&](std::uint32_t i) {
    switch (found[i]) {
      case Computed:
        calc.setAt(i, CalcDone);
        if (const Addr a = calc.addrAt(i); Addr{a.Col, a.Row >> 6} != dropped) {
          s.cells_.changed(a);
          dropped = Addr{a.Col, a.Row >> 6};
        }
        if (px.cell(i)) computedRecords_.push_back(i);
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
  onAllCores(calc.size(), PerWorker, [&](std::size_t b, std::size_t e) {
    Compiling k;
    TableFinds::Last last;
    for (std::size_t i = b; i < e; ++i) {
      if (i + Ahead < e) ahead(px.cell(i + Ahead));
      attempt(std::uint32_t(i), k, last);
    }
  });
  for (std::uint32_t i = 0; i < calc.size(); ++i)
    if (found[i] != Left) settle(i);
  while (!next.empty() && progress * 8 >= next.size()) {
    dropped = Addr{-1, -1};
    level.swap(next);
    next.clear();
    progress = 0;
    onAllCores(level.size(), PerWorker, [&](std::size_t b, std::size_t e) {
      Compiling k;
      TableFinds::Last last;
      for (std::size_t j = b; j < e; ++j) {
        if (j + Ahead < e) ahead(px.cell(level[j + Ahead]));
        attempt(level[j], k, last);
      }
    });
    for (std::uint32_t i : level) settle(i);
  }
  px.finds = nullptr;
  if (!next.empty()) chains(s, next, found, px);
}

void Evaluator::chains(sheet::Sheet& s, const std::vector<std::uint32_t>& waiting, std::vector<std::uint8_t>& mark,
                       const PassIndex& px) {
  // Each waiting cell is computed once the waiting cells its code reads are (a walk in depth without recursion,
  // its path on a stack), while what it reads is still at hand; a cell read on the path itself closes a cycle,
  // which the cycle search finds among what stays pending. The order only spares the sweeps their pulls: a cell
  // whose operand is still pending when its turn comes is left to them.
  enum : std::uint8_t { Unseen = 0, Waiting, OnPath, Placed };
  CalcMap& calc = *s.calc_;
  const CellStore& store = s.cells_;
  for (std::uint32_t i : waiting) mark[i] = Waiting;
  struct Step {
    Cell* c;    // the record, or null for a shaped slot
    Slot* sl;
    const formula::Code* code;
    Addr a;
    std::uint32_t pos;
    std::uint32_t from;  // its first operand in ops
    std::size_t next;    // the code step to look at next
  };
  // The operands the walk found for the cells on its path, each cell's in the order its code reads them: computing
  // a cell asks the store for none of them again.
  std::vector<Operand> ops;
  std::vector<Step> path;
  // The code of a waiting cell for its place, compiled here when the levels did not; none for a cell only the
  // evaluator computes.
  auto codeAt = [&](std::uint32_t i) {
    Addr a = calc.addrAt(i);
    bool stale = false;
    const formula::Code* code = px.code(i, a, stale);
    Cell* c = px.cell(i);
    return c && stale && codeMayCompute(*c) ? codeOf(*c, a) : code;
  };
  // A cell without code stays pending for the sweeps.
  // A pending cell whose operands are settled: the evaluator computes it where the walk stands, without
  // pulling anything, and the cells after it in the chain read its value.
  const auto evaluateHere = [&](Addr a, std::uint32_t pos) {
    if (Cell* c = s.cells_.recordAt(a)) {
      computeAt(s, a, *c, pos);
    } else if (s.cells_.shapedAt(a)) {
      computeShaped(s, a, pos);
    }
  };
  auto enter = [&](std::uint32_t i) {
    const formula::Code* code = codeAt(i);
    if (!code) {
      mark[i] = Placed;
      // A record without code that reads single cells, all of them settled (a reference the move put off the
      // grid, say).
      const Addr a = calc.addrAt(i);
      const Cell* c = s.cells_.recordAt(a);
      if (!c || !readsCellsOnly(*c) || calc.stateAt(i) != CalcPending || (cycle_ && cycle_->contains(Loc{&s, a})))
        return;
      for (Addr t : c->refs)
        if (t == a || !settledAt(calc, calc.position(t))) return;
      evaluateHere(a, i);
      return;
    }
    mark[i] = OnPath;
    path.push_back(Step{px.cell(i), px.shaped(i), code, calc.addrAt(i), i, std::uint32_t(ops.size()), 0});
  };
  // Starting from the end a chain points away from keeps the walk's path short: a column reading the rows below
  // is walked from its last row up.
  bool up = false;
  for (std::uint32_t i : waiting) {
    const formula::Code* code = codeAt(i);
    if (!code) continue;
    for (const formula::Code::Step& st : code->steps)
      if (st.op == formula::Code::PushRef) {
        up = !(st.abs & formula::AbsRow) && st.row > 0;
        break;
      }
    break;
  }
  const std::size_t n = waiting.size();
  Addr dropped{-1, -1};  // the column and 64-row word whose cached totals the walk dropped last
  for (std::size_t k = 0; k < n; ++k) {
    std::uint32_t root = waiting[up ? n - 1 - k : k];
    if (k + Ahead < n) ahead(px.cell(waiting[up ? n - 1 - k - Ahead : k + Ahead]));
    if (mark[root] != Waiting) continue;
    enter(root);
    while (!path.empty()) {
      Step& top = path.back();
      const std::vector<formula::Code::Step>& steps = top.code->steps;
      // The operands up to the first that is still waiting, which goes on the path first.
      std::uint32_t waits = CalcMap::NoPos;
      while (top.next < steps.size()) {
        const formula::Code::Step& st = steps[top.next++];
        if (st.op != formula::Code::PushRef) continue;
        Operand& o = ops.emplace_back();
        px.operand(store, formula::Code::target(st, top.a), o);
        if (o.pos != CalcMap::NoPos && mark[o.pos] == Waiting) {
          waits = o.pos;
          break;
        }
      }
      if (waits != CalcMap::NoPos) {
        enter(waits);
        continue;
      }
      mark[top.pos] = Placed;
      Reads reads;
      std::size_t r = top.from;
      std::optional<double> v =
          functions::RunCodeWith(*top.code, top.a, [&](Addr) { return settled(ops[r++], calc, false, reads); });
      if (!v && calc.stateAt(top.pos) == CalcPending) {
        // An error on the way: the cell takes it from what the walk read.
        r = top.from;
        const bool settled = settleError(s.cells_, calc, top.a, top.c, top.sl, top.pos, *top.code, false,
                                         [&](Addr, Reads& rd) { return codeValue(ops[r++], calc, rd); });
        // What code can't answer from settled operands (a text, a division by zero) the evaluator can.
        if (!settled &&
            std::all_of(ops.begin() + top.from, ops.end(), [&](const Operand& o) { return settledAt(calc, o.pos); }) &&
            !(cycle_ && cycle_->contains(Loc{&s, top.a})))
          evaluateHere(top.a, top.pos);
      } else if (v && calc.stateAt(top.pos) == CalcPending) {
        // A sheet of levels has no line formats.
        if (top.c) {
          computed(s, top.a, *top.c, top.pos, *top.code, *v, reads.shown);
        } else {
          // Left to the sweeps when it would need a record: the walk holds the slots it read.
          shapedComputed(s, top.a, *store.find(top.a), top.pos, *top.code, *v, reads.shown, false);
        }
        // Nothing in the walk counts totals again, so a word whose totals one cell dropped needs no second drop.
        if (Addr w{top.a.Col, top.a.Row >> 6}; w != dropped) {
          s.cells_.changed(top.a);
          dropped = w;
        }
      }
      ops.resize(top.from);
      const Addr at = top.a;
      path.pop_back();
      // The cell that read this one read it as it stood before: the evaluator may have made it a record.
      if (!path.empty() && !ops.empty()) {
        ops.back() = Operand{};
        px.operand(store, at, ops.back());
      }
    }
  }
  for (std::uint32_t i : waiting) mark[i] = Unseen;
}

}  // namespace qel::sheet
