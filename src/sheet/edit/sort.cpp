// Sorting the rows of a range, and the order of cell values it uses.

#include <algorithm>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "sheet/calc/reader.h"
#include "sheet/formulaops.h"
#include "sheet/workbook.h"

namespace qel::sheet {

namespace {

int kindRank(const value::Value& v) {
  switch (v.Kind) {
    case value::KindNumber:
      return 0;
    case value::KindText:
      return 1;
    case value::KindBool:
      return 2;
    case value::KindError:
      return 3;
    default:
      return 4;
  }
}

int threeWay(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

// A key value read once per row and prepared for comparing: the kind's rank (NoValue for an empty value), the
// number, and for texts and errors the index of the lower-case form in a list beside the values (16 bytes a value,
// where numbers need nothing more).
constexpr std::uint8_t NoValue = 5;
struct KeyVal {
  double num = 0;
  std::uint32_t low = 0;
  std::uint8_t rank = NoValue;
};

KeyVal keyOf(const value::Value& v, std::vector<std::string>& lows) {
  KeyVal k;
  if (v.Kind == value::KindEmpty) return k;
  k.rank = std::uint8_t(kindRank(v));
  if (k.rank == 0 || k.rank == 2) k.num = v.Num;
  if (k.rank == 1 || k.rank == 3) {
    k.low = std::uint32_t(lows.size());
    lows.push_back(unicode::ToLower(v.Str));
  }
  return k;
}

// sortCompare of two prepared values, neither empty.
int compareKeys(const KeyVal& a, const KeyVal& b, const std::vector<std::string>& lows) {
  if (a.rank != b.rank) return int(a.rank) - int(b.rank);
  switch (a.rank) {
    case 0:
    case 2:
      return threeWay(a.num, b.num);
    case 1:
    case 3: {
      int c = lows[a.low].compare(lows[b.low]);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default:
      return 0;
  }
}

// One stored cell of a sorted column: its row's index in the sorted rows, its slot, and whether it is filled.
struct Moved {
  std::uint32_t row = 0;
  bool filled = false;
  Slot sl;
};

}  // namespace

int sortCompare(const value::Value& a, const value::Value& b) {
  if (a.Kind == value::KindEmpty || b.Kind == value::KindEmpty) {
    int ra = kindRank(a), rb = kindRank(b);
    return ra - rb;
  }
  std::vector<std::string> lows;
  KeyVal ka = keyOf(a, lows), kb = keyOf(b, lows);
  return compareKeys(ka, kb, lows);
}

void Sheet::SortRange(Addr from, Addr to, const std::vector<SortKey>& keys) {
  Rect r = NewRect(from, to);
  if (auto used = UsedRange()) {
    r.To.Col = std::min(r.To.Col, used->To.Col);
    r.To.Row = std::min(r.To.Row, used->To.Row);
  }
  if (keys.empty() || r.From.Row >= r.To.Row || r.To.Col < r.From.Col || !MergesIn(r.From, r.To).empty()) return;
  const std::int64_t r0 = r.From.Row, r1 = r.To.Row, height = r1 - r0 + 1;

  // The rows that hold a stored cell in the range, ascending, found column by column through the index.
  std::span<const std::int32_t> present = cells_.stored().colsIn(r.From.Col, r.To.Col);
  std::vector<std::int32_t> cols(present.begin(), present.end());
  std::vector<std::int32_t> at(std::size_t(height), -1);  // row - r0 to its index in rows
  for (std::int32_t c : cols)
    cells_.colScan(c, r0, r1, [&](std::int64_t row) {
      at[std::size_t(row - r0)] = 0;
      return true;
    });
  std::vector<std::int64_t> rows;
  for (std::int64_t i = 0; i < height; ++i)
    if (at[std::size_t(i)] == 0) {
      at[std::size_t(i)] = std::int32_t(rows.size());
      rows.push_back(r0 + i);
    }

  // The key values of each listed row, read once; a row is keyed when one of them is not empty.
  const std::size_t nk = keys.size();
  std::vector<KeyVal> vals(rows.size() * nk);
  std::vector<std::string> lows;
  std::vector<bool> isKeyed(rows.size(), false);
  std::vector<std::uint32_t> keyed;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t k = 0; k < nk; ++k) {
      KeyVal& kv = vals[i * nk + k];
      kv = keyOf(cells_.value({keys[k].Col, rows[i]}), lows);
      if (kv.rank != NoValue) isKeyed[i] = true;
    }
    if (isKeyed[i]) keyed.push_back(std::uint32_t(i));
  }
  auto compareRows = [&](std::uint32_t x, std::uint32_t y, std::size_t from) {
    for (std::size_t k = from; k < nk; ++k) {
      const KeyVal &a = vals[x * nk + k], &b = vals[y * nk + k];
      bool ea = a.rank == NoValue, eb = b.rank == NoValue;
      if (ea || eb) {
        if (ea != eb) return ea ? 1 : -1;  // a value comes first, either way
        continue;
      }
      int c = compareKeys(a, b, lows);
      if (keys[k].Desc) c = -c;
      if (c != 0) return c;
    }
    return 0;
  };
  // The first key's rank and number travel with the row index, so most comparisons read nothing else.
  struct Ent {
    double num;
    std::uint32_t i;
    std::uint8_t rank;
  };
  std::vector<Ent> ents;
  ents.reserve(keyed.size());
  for (std::uint32_t i : keyed) ents.push_back(Ent{vals[i * nk].num, i, vals[i * nk].rank});
  const bool desc0 = keys[0].Desc;
  std::stable_sort(ents.begin(), ents.end(), [&](const Ent& x, const Ent& y) {
    if (x.rank != y.rank) {
      if (x.rank == NoValue || y.rank == NoValue) return y.rank == NoValue;  // a value comes first, either way
      return desc0 ? y.rank < x.rank : x.rank < y.rank;
    }
    int c = 0;
    if (x.rank == 0 || x.rank == 2) {
      c = threeWay(x.num, y.num);
    } else if (x.rank == 1 || x.rank == 3) {
      c = compareKeys(vals[x.i * nk], vals[y.i * nk], lows);
    }
    if (desc0) c = -c;
    if (c != 0) return c < 0;
    return nk > 1 && compareRows(x.i, y.i, 1) < 0;
  });
  for (std::size_t l = 0; l < ents.size(); ++l) keyed[l] = ents[l].i;
  ents = {};

  // Keyed rows fill the range from its top in sorted order; each blank row moves down past the keyed rows below
  // it, so blank rows keep their order after the keyed ones.
  std::vector<std::int64_t> dest(rows.size());  // by index in rows: the new row
  for (std::size_t l = 0; l < keyed.size(); ++l) dest[keyed[l]] = r0 + std::int64_t(l);
  std::int64_t below = 0;
  for (std::size_t i = rows.size(); i-- > 0;) {
    if (isKeyed[i]) {
      ++below;
    } else {
      dest[i] = rows[i] + below;
    }
  }
  vals = {};
  lows = {};

  // Plain cells move as slots, a column at a time; full records (formulas, notes) that move go through the cell
  // path, and those that stay move with the slots. A sheet with arrays, pivot output, linked regions or cells that
  // shape the rows sorted takes the cell path for everything.
  bool plain = spills_.empty() && regions_.list.empty() && !pivot_.def;
  for (const auto& [row, shapers] : shapers_.rows)
    if (row >= r0 && row <= r1) plain = false;
  std::vector<std::vector<Moved>> moved(cols.size());
  std::vector<std::pair<Addr, std::int64_t>> richMoves;  // full records that change rows, and their new rows
  for (std::size_t j = 0; plain && j < cols.size(); ++j) {
    const std::int64_t c = cols[j];
    cells_.colScan(c, r0, r1, [&](std::int64_t row) {
      const Slot& sl = cells_.find({c, row})->slot();
      if (sl.kind != sl.base()) {
        plain = false;
        return false;
      }
      const auto i = std::uint32_t(at[std::size_t(row - r0)]);
      // A formula that changes rows reads other cells there: it moves as a record, through the cell path.
      if ((sl.base() == SlotRich || sl.base() == SlotShaped) && dest[i] != row) {
        richMoves.emplace_back(Addr{c, row}, dest[i]);
      } else {
        moved[j].push_back(Moved{i, cells_.filledAt({c, row}), sl});
      }
      return true;
    });
  }
  at = {};

  if (plain) {
    // The row index that lands on each row of the range, in the order of the new rows.
    std::vector<std::int32_t> landing(std::size_t(height), -1);
    for (std::size_t i = 0; i < rows.size(); ++i) landing[std::size_t(dest[i] - r0)] = std::int32_t(i);
    std::vector<std::uint32_t> byDest;
    byDest.reserve(rows.size());
    for (std::int32_t i : landing)
      if (i >= 0) byDest.push_back(std::uint32_t(i));
    landing = {};
    wb_->change(this, "sort " + r.String(), r, [&] {
      // Pre-images first, while every cell is still in its old place: each cell that moves, and each empty place
      // a cell moves into. The moved cells are plain, so recalculation needs only the cells that read the range,
      // found once for all of it.
      History& h = wb_->hist();
      if (h.open && !h.off) {
        for (std::size_t j = 0; j < cols.size(); ++j) {
          const std::int64_t c = cols[j];
          for (const Moved& m : moved[j]) {
            const std::int64_t old = rows[m.row], to = dest[m.row];
            if (to == old) continue;
            h.open->keep(*this, {c, old});
            if (!cells_.has({c, to})) h.open->keep(*this, {c, to});
          }
        }
      }
      if (h.open) {
        std::vector<Loc> readers = readersIn(r.From, r.To);
        h.dirty.insert(h.dirty.end(), readers.begin(), readers.end());
      }
      markPivotsOver(r);
      // The moved cells themselves are not marked, so the lookup indexes over them cannot learn of them there.
      if (recalcs_) recalcs_->indexes().Drop(r);
      ++version_;
      // Moving full records leave first, so that only slots remain where the columns are rebuilt; each lands
      // afterwards on a place no slot takes.
      std::vector<std::pair<Addr, sheet::Cell>> arriving;
      arriving.reserve(richMoves.size());
      sheet::Cell scratch;
      for (const auto& [a, to] : richMoves) {
        const sheet::Cell& c = *cells_.get(a, scratch);
        std::optional<sheet::Cell> rw = rewritten(c, formula::Shift(0, to - a.Row));
        arriving.emplace_back(Addr{a.Col, to}, rw ? std::move(*rw) : c);
      }
      for (const auto& [a, to] : richMoves) place(a, std::nullopt);
      std::vector<std::int32_t> entry(rows.size(), -1);  // row index to the column's Moved entry
      std::vector<std::int64_t> newRows, filled;
      std::vector<Slot> slots;
      for (std::size_t j = 0; j < cols.size(); ++j) {
        const std::vector<Moved>& ms = moved[j];
        for (std::size_t e = 0; e < ms.size(); ++e) entry[ms[e].row] = std::int32_t(e);
        newRows.clear();
        filled.clear();
        slots.clear();
        for (std::uint32_t i : byDest) {
          std::int32_t e = entry[i];
          if (e < 0) continue;
          entry[i] = -1;
          newRows.push_back(dest[i]);
          slots.push_back(ms[std::size_t(e)].sl);
          if (ms[std::size_t(e)].filled) filled.push_back(dest[i]);
        }
        cells_.replaceRows(cols[j], r0, r1, newRows, slots, filled);
      }
      for (auto& [a, c] : arriving) place(a, std::move(c));
    });
    return;
  }

  std::vector<std::pair<Addr, sheet::Cell>> cells;
  cells_.cellsOf([&](KeyVisit v) { return cells_.inRange(r, v); },
                 [&](Addr a, const sheet::Cell& c) {
                   cells.emplace_back(a, c);
                   return true;
                 });
  auto destOf = [&](std::int64_t row) {
    return dest[std::size_t(std::lower_bound(rows.begin(), rows.end(), row) - rows.begin())];
  };
  std::vector<std::pair<Addr, sheet::Cell>> next;
  std::unordered_set<Addr> targets;
  for (auto& [a, c] : cells) {
    std::int64_t to = destOf(a.Row);
    if (to == a.Row) continue;
    std::optional<sheet::Cell> rw = rewritten(c, formula::Shift(0, to - a.Row));
    targets.insert(Addr{a.Col, to});
    next.emplace_back(Addr{a.Col, to}, rw ? std::move(*rw) : std::move(c));
  }
  wb_->change(this, "sort " + r.String(), r, [&] {
    for (const auto& [a, c] : cells)
      if (destOf(a.Row) != a.Row && !targets.contains(a)) place(a, std::nullopt);
    for (auto& [a, c] : next) place(a, std::move(c));
  });
}

}  // namespace qel::sheet
