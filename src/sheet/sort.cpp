// Sorting the rows of a range, and the order of cell values it uses.

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/unicode.h"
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

}  // namespace

int sortCompare(const value::Value& a, const value::Value& b) {
  int ra = kindRank(a), rb = kindRank(b);
  if (ra != rb) return ra - rb;
  switch (ra) {
    case 0:
    case 2:
      return threeWay(a.Num, b.Num);
    case 1:
    case 3: {
      int c = unicode::ToLower(a.Str).compare(unicode::ToLower(b.Str));
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default:
      return 0;
  }
}

void Sheet::SortRange(Addr from, Addr to, const std::vector<SortKey>& keys) {
  Rect r = NewRect(from, to);
  if (auto used = UsedRange()) {
    r.To.Col = std::min(r.To.Col, used->To.Col);
    r.To.Row = std::min(r.To.Row, used->To.Row);
  }
  if (keys.empty() || r.From.Row >= r.To.Row || r.To.Col < r.From.Col || !MergesIn(r.From, r.To).empty()) return;

  std::vector<std::pair<Addr, sheet::Cell>> cells;
  std::vector<std::int64_t> rows;  // ascending, each once
  cells_.cellsOf([&](KeyVisit v) { return cells_.inRange(r, v); },
                 [&](Addr a, const sheet::Cell& c) {
                   if (rows.empty() || rows.back() != a.Row) rows.push_back(a.Row);
                   cells.emplace_back(a, c);
                   return true;
                 });

  // The key values of each listed row, read once; a row is keyed when one of them is not empty.
  std::vector<std::vector<value::Value>> vals(rows.size());
  std::vector<bool> isKeyed(rows.size(), false);
  std::vector<std::size_t> keyed;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (const SortKey& k : keys) {
      vals[i].push_back(cells_.value({k.Col, rows[i]}));
      if (vals[i].back().Kind != value::KindEmpty) isKeyed[i] = true;
    }
    if (isKeyed[i]) keyed.push_back(i);
  }
  auto compareRows = [&](std::size_t x, std::size_t y) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const value::Value &a = vals[x][k], &b = vals[y][k];
      bool ea = a.Kind == value::KindEmpty, eb = b.Kind == value::KindEmpty;
      if (ea != eb) return ea ? 1 : -1;  // a value comes first, either way
      int c = sortCompare(a, b);
      if (keys[k].Desc) c = -c;
      if (c != 0) return c;
    }
    return 0;
  };
  std::stable_sort(keyed.begin(), keyed.end(), [&](std::size_t x, std::size_t y) { return compareRows(x, y) < 0; });

  // Keyed rows fill the range from its top in sorted order; each blank row moves down past the keyed rows below
  // it, so blank rows keep their order after the keyed ones.
  std::unordered_map<std::int64_t, std::int64_t> dest;  // old row to new row
  for (std::size_t l = 0; l < keyed.size(); ++l) dest[rows[keyed[l]]] = r.From.Row + std::int64_t(l);
  std::int64_t below = 0;
  for (std::size_t i = rows.size(); i-- > 0;) {
    if (isKeyed[i]) {
      ++below;
    } else {
      dest[rows[i]] = rows[i] + below;
    }
  }

  std::unordered_map<Addr, sheet::Cell> next;
  for (auto& [a, c] : cells) {
    std::int64_t to = dest[a.Row];
    if (to == a.Row) continue;
    std::optional<sheet::Cell> rw = rewritten(c, formula::Shift(0, to - a.Row));
    next.emplace(Addr{a.Col, to}, rw ? std::move(*rw) : std::move(c));
  }
  wb_->change(this, "sort " + r.String(), r, [&] {
    for (const auto& [a, c] : cells)
      if (dest[a.Row] != a.Row && !next.contains(a)) place(a, std::nullopt);
    for (auto& [a, c] : next) place(a, std::move(c));
  });
}

}  // namespace qel::sheet
