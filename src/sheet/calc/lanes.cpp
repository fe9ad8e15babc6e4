#include "sheet/calc/lanes.h"

#include <algorithm>
#include <cmath>

#include "sheet/store/store.h"

namespace qel::sheet {

using formula::Addr;

namespace {

// The ref's operands for the live lanes into out: packed numbers without a look only, the operands code reads as
// numbers without asking the pass; a lane whose operand is anything else leaves live, for the general road.
void gather(const Occupancy& stored, const formula::Code::Step& st, const Addr* at, std::size_t n, double* out,
            LaneMask& live) {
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
              double* res) {
  using formula::Code;
  double st[Code::MaxStack][Lanes];
  std::size_t sp = 0;
  auto check = [&](const double* v) {
    LaneMask bad = 0;
    for (std::size_t l = 0; l < n; ++l) bad |= LaneMask(!std::isfinite(v[l])) << l;
    live &= ~bad;
  };
  for (const Code::Step& s : code.steps) {
    switch (s.op) {
      case Code::PushNum:
        std::fill_n(st[sp++], n, s.num);
        continue;
      case Code::PushRef:
        gather(stored, s, at, n, st[sp++], live);
        continue;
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
            LaneMask zero = 0;
            for (std::size_t l = 0; l < n; ++l) zero |= LaneMask(r[l] == 0) << l;
            live &= ~zero;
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
