// The lanes of a large pass: shaped slots of one shape computed several at a time, their operands gathered
// straight from the slots of a filled column, and the few lanes that fail a check handed back to the general road.

#include "sheet/calc/lanes.h"

#include <algorithm>
#include <cmath>

#include "sheet/store/store.h"

namespace qel::sheet {

using formula::Addr;

namespace {

// The ref's operands for the live lanes into out: packed numbers without a look only, the operands code reads as
// numbers without asking the pass; a lane whose operand is anything else leaves live, for the general road.
// The lanes whose value fails ok (a test the compiler can run over all lanes at once), as a mask; mostly none, so
// the mask is only built when one does.
template <typename Ok>
LaneMask failing(const double* v, std::size_t n, Ok&& ok) {
  bool any = false;
  for (std::size_t l = 0; l < n; ++l) any |= !ok(v[l]);
  if (!any) return 0;
  LaneMask bad = 0;
  for (std::size_t l = 0; l < n; ++l) bad |= LaneMask(!ok(v[l])) << l;
  return bad;
}

// gather where the lanes stand on n consecutive rows of one column and their targets on n consecutive stored rows
// of one block (a relative ref down a filled column): the targets' slots follow each other. False, writing
// nothing, otherwise.
bool gatherRun(const Occupancy& stored, const formula::Code::Step& st, const Addr* at, std::size_t n, double* out,
               LaneMask& live) {
  if (n < 2 || at[n - 1].Col != at[0].Col || at[n - 1].Row - at[0].Row != std::int64_t(n - 1)) return false;
  for (std::size_t l = 1; l < n; ++l)
    if (at[l].Row != at[0].Row + std::int64_t(l) || at[l].Col != at[0].Col) return false;
  const Addr t0 = formula::Code::target(st, at[0]), t1 = formula::Code::target(st, at[n - 1]);
  if (t0.Row < 0 || t1.Col != t0.Col || t1.Row - t0.Row != std::int64_t(n - 1) || (t0.Row >> 10) != (t1.Row >> 10))
    return false;
  const RowBlock* blk = stored.block(t0.Col, t0.Row >> 10);
  if (!blk) return false;
  const std::int64_t r0 = t0.Row & 1023, r1 = t1.Row & 1023;
  for (std::int64_t w = r0 >> 6; w <= r1 >> 6; ++w) {
    const std::uint64_t want = wordMask(w, r0, r1);
    if ((blk->bits[std::size_t(w)] & want) != want) return false;
  }
  const Slot* sl = blk->vals.data() + blk->index(r0);
  LaneMask bad = 0;
  for (std::size_t l = 0; l < n; ++l) {
    const bool ok = sl[l].base() == SlotNumber && sl[l].look == 0;
    out[l] = ok ? sl[l].num : 0;
    bad |= LaneMask(!ok) << l;
  }
  live &= ~bad;
  return true;
}

void gather(const Occupancy& stored, const formula::Code::Step& st, const Addr* at, std::size_t n, double* out,
            LaneMask& live) {
  if (gatherRun(stored, st, at, n, out, live)) return;
  const RowBlock* blk = nullptr;
  std::int64_t col = -1, num = -1;
  for (std::size_t l = 0; l < n; ++l) {
    out[l] = 0;
    if (!((live >> l) & 1)) continue;
    Addr t = formula::Code::target(st, at[l]);
    if (t.Row < 0) {
      live &= ~(LaneMask(1) << l);
      continue;
    }
    if (t.Col != col || (t.Row >> 10) != num) {
      col = t.Col;
      num = t.Row >> 10;
      blk = stored.block(col, num);
    }
    const std::int64_t r = t.Row & 1023;
    if (!blk || !blk->test(r)) {
      live &= ~(LaneMask(1) << l);
      continue;
    }
    const Slot& sl = blk->vals[blk->index(r)];
    if (sl.base() != SlotNumber || sl.look != 0) {
      live &= ~(LaneMask(1) << l);
      continue;
    }
    out[l] = sl.num;
  }
}

}  // namespace

void runLanes(const formula::Code& code, const Occupancy& stored, const Addr* at, std::size_t n, LaneMask& live,
              double* res, const TableFinds* finds, TableFinds::Last* last) {
  using formula::Code;
  double st[Code::MaxStack][Lanes];
  std::size_t sp = 0;
  auto check = [&](const double* v) { live &= ~failing(v, n, [](double x) { return std::isfinite(x); }); };
  for (const Code::Step& s : code.steps) {
    switch (s.op) {
      case Code::PushNum:
        std::fill_n(st[sp++], n, s.num);
        continue;
      case Code::PushRef:
        gather(stored, s, at, n, st[sp++], live);
        continue;
      case Code::PushXRef: {  // another sheet's cell: the evaluator's to read, unless finds answers
        double* v = st[sp++];
        std::fill_n(v, n, 0.0);
        if (!finds) {
          live = 0;
          continue;
        }
        const std::string_view name = code.sheets[s.sheet];
        for (std::size_t l = 0; l < n; ++l) {
          if (!((live >> l) & 1)) continue;
          if (std::optional<double> c = finds->cell(name, Code::target(s, at[l]), *last))
            v[l] = *c;
          else
            live &= ~(LaneMask(1) << l);
        }
        continue;
      }
      case Code::Find: {  // a table's search: the evaluator's too, unless finds answers
        if (!finds) {
          live = 0;
          continue;
        }
        const auto* table = finds->table(code, code.tables[s.sheet], *last);
        double* v = st[sp - 1];
        for (std::size_t l = 0; l < n; ++l) {
          if (!((live >> l) & 1)) continue;
          if (std::optional<double> f = TableFinds::answer(table, v[l]))
            v[l] = *f;
          else
            live &= ~(LaneMask(1) << l);
        }
        continue;
      }
      case Code::Neg:
        for (std::size_t l = 0; l < n; ++l) st[sp - 1][l] = -st[sp - 1][l];
        continue;
      case Code::Pct:
        for (std::size_t l = 0; l < n; ++l) st[sp - 1][l] /= 100;
        break;
      default: {
        const double* r = st[--sp];
        double* v = st[sp - 1];
        switch (s.op) {
          case Code::Add:
            for (std::size_t l = 0; l < n; ++l) v[l] += r[l];
            break;
          case Code::Sub:
            for (std::size_t l = 0; l < n; ++l) v[l] -= r[l];
            break;
          case Code::Mul:
            for (std::size_t l = 0; l < n; ++l) v[l] *= r[l];
            break;
          default: {
            live &= ~failing(r, n, [](double x) { return x != 0; });
            for (std::size_t l = 0; l < n; ++l) v[l] /= r[l];
          }
        }
      }
    }
    check(st[sp - 1]);
  }
  std::copy_n(st[0], n, res);
}

}  // namespace qel::sheet
