// Inserting another workbook's sheets and replacing a sheet by one from another workbook. The sheets move as
// objects with everything they hold; only the defined names of the source workbook come along with them.

#include <algorithm>
#include <bit>

#include "sheet/calc/names.h"
#include "sheet/calc/reader.h"
#include "sheet/calc/recalc.h"

namespace qel::sheet {

namespace {

std::unexpected<Error> refuse(std::string_view msg) { return std::unexpected(Error(std::string(msg))); }

const Rect A1{{0, 0}, {0, 0}};

}  // namespace

void Workbook::adopt(sheet::Sheet& s) {
  s.wb_ = this;
  // The pass reader and calculation states belong to the old workbook's recalculations.
  s.recalcs_.reset();
  s.calcGet_ = nullptr;
  s.calc_.reset();
}

Result<Inserted> Workbook::InsertBook(Workbook& src, std::int64_t pos, std::string label) {
  if (&src == this || src.Len() == 0) return refuse("Nothing to import");
  Inserted out;
  const Workbook* both[] = {this, &src};
  for (sheet::Sheet* s : src.Sheets()) {
    if (!Lookup(s->Name())) continue;
    std::string old = s->Name();
    std::string fresh = freeIn(old, both);
    QEL_TRY(src.RenameSheet(s, fresh));
    out.Renamed.emplace(std::move(old), std::move(fresh));
  }
  std::vector<sheet::Name> names = src.Names();
  std::vector<std::shared_ptr<sheet::Sheet>> moving = src.sheets_;
  for (const auto& s : moving) {
    src.detach(s.get());
    adopt(*s);
  }
  src.sheets_.clear();
  src.byKey_.clear();
  src.names_.clear();
  // Its steps would bring back sheets that are no longer its own.
  src.ClearHistory();

  pos = std::clamp<std::int64_t>(pos, 0, Len());
  sheet::Sheet* focus = pos > 0 ? Sheet(pos - 1) : moving.front().get();
  change(focus, std::move(label), A1, [&] {
    markStructural();
    keepSheets();
    for (std::size_t i = 0; i < moving.size(); ++i) {
      out.Sheets.push_back(moving[i].get());
      insert(moving[i], pos + std::int64_t(i));
    }
    for (sheet::Name& n : names) {
      std::string key = nameKey(n.Name);
      if (names_.contains(key)) {
        ++out.NamesLeft;
        continue;
      }
      putName(key, std::move(n));
    }
  });
  return out;
}

Result<std::vector<ChartFate>> Workbook::ReplaceSheet(sheet::Sheet* old, sheet::Sheet* repl, std::string label) {
  if (!old->Live() || old->Book() != this || Index(old) < 0) return refuse("That sheet was deleted");
  if (repl->Book() == this) return refuse("That sheet is already in the spreadsheet");
  std::shared_ptr<sheet::Sheet> held = repl->weak_from_this().lock();
  if (!held) return refuse("That sheet was deleted");
  std::vector<ChartFate> fates = repl->keepCharts(*old);
  if (Workbook* from = repl->Book()) {
    from->remove(repl);
    from->ClearHistory();
  }
  adopt(*repl);
  repl->tabHidden_ = old->tabHidden_;
  change(old, std::move(label), A1, [&] {
    markStructural();
    keepSheets();
    std::int64_t at = Index(old);
    remove(old);
    repl->name_ = old->name_;
    insert(held, at);
    std::vector<std::pair<std::string, sheet::Name>> on;
    for (const auto& [key, n] : names_)
      if (n.Sheet == old) on.emplace_back(key, n);
    for (auto& [key, n] : on) {
      n.Sheet = repl;
      putName(key, std::move(n));
    }
  });
  return fates;
}

// --- Charts ------------------------------------------------------------------------------------------------------

namespace {

// The first row of column c not in occ at or after `row` (step > 0), or the last at or before it (otherwise), rows
// outside the grid counting as empty: `row` itself when it is empty; a run of rows is crossed 64 at a step.
std::int64_t openRow(const Occupancy& occ, std::int64_t c, std::int64_t row, int step) {
  const ColIndex* ci = occ.col(c);
  if (!ci) return row;
  constexpr std::uint64_t all = ~std::uint64_t(0);
  while (row >= 0 && row < formula::MaxRows) {
    const RowBlock* blk = ci->block(row / BlockRows);
    if (!blk) return row;
    const std::int64_t base = row / BlockRows * BlockRows, at = row % BlockRows / 64;
    if (step > 0) {
      for (std::int64_t w = at; w < BlockWords; ++w) {
        std::uint64_t gaps = ~blk->bits[std::size_t(w)];
        if (w == at) gaps &= all << (row % 64);
        if (gaps) return base + 64 * w + std::countr_zero(gaps);
      }
      row = base + BlockRows;
    } else {
      for (std::int64_t w = at; w >= 0; --w) {
        std::uint64_t gaps = ~blk->bits[std::size_t(w)];
        if (w == at) gaps &= all >> (63 - row % 64);
        if (gaps) return base + 64 * w + 63 - std::countl_zero(gaps);
      }
      row = base - 1;
    }
  }
  return row;
}

}  // namespace

// The block is the smallest rectangle around the filled cells of the 3 by 3 block whose ring holds no filled
// cell, so it grows by whole stretches read from the occupancy words instead of cell by cell: a side column joins
// when it holds a filled cell beside the box or at its corners, and the box runs down (or up) to the first row
// empty over its columns and the two beside them.
Rect Sheet::Region(Addr cell) const {
  const Occupancy& occ = cells_.filled();
  std::optional<Rect> start = occ.bounds({cell.Col - 1, cell.Row - 1}, {cell.Col + 1, cell.Row + 1});
  if (!start) return Rect{cell, cell};
  Rect b = *start;
  auto filledIn = [&](std::int64_t c, std::int64_t r0, std::int64_t r1) {
    std::optional<std::int64_t> r = occ.nextRow(c, std::max<std::int64_t>(r0, 0), 1);
    return r && *r <= r1;
  };
  // The first row from `row` on (step 1) or back (step -1) that is empty in every column beside and over the box.
  auto openBeside = [&](std::int64_t row, int step) {
    const std::int64_t c0 = std::max<std::int64_t>(b.From.Col - 1, 0);
    const std::int64_t c1 = std::min<std::int64_t>(b.To.Col + 1, formula::MaxCols - 1);
    for (bool moved = true; moved;) {
      moved = false;
      for (std::int32_t c : occ.colsIn(c0, c1)) {
        std::int64_t open = openRow(occ, c, row, step);
        moved |= open != row;
        row = open;
      }
    }
    return row;
  };
  for (bool grew = true; grew;) {
    grew = false;
    while (b.From.Col > 0 && filledIn(b.From.Col - 1, b.From.Row - 1, b.To.Row + 1)) --b.From.Col, grew = true;
    while (b.To.Col < formula::MaxCols - 1 && filledIn(b.To.Col + 1, b.From.Row - 1, b.To.Row + 1))
      ++b.To.Col, grew = true;
    if (std::int64_t below = openBeside(b.To.Row + 1, 1) - 1; below > b.To.Row) b.To.Row = below, grew = true;
    if (std::int64_t above = openBeside(b.From.Row - 1, -1) + 1; above < b.From.Row) b.From.Row = above, grew = true;
  }
  return b;
}

std::optional<Rect> Sheet::repoint(const Sheet& replaced, Rect data, bool byRow) const {
  if (data.AllRows() || data.AllCols()) return data;
  if (replaced.Region(data.From) != data) return data;
  Rect now = Region(data.From);
  if (now.From != data.From) return std::nullopt;
  if (!Filled(data.From) && now.From == now.To) return std::nullopt;
  auto rows = [](const Rect& r) { return r.To.Row - r.From.Row; };
  auto cols = [](const Rect& r) { return r.To.Col - r.From.Col; };
  if (byRow ? rows(now) != rows(data) : cols(now) != cols(data)) return std::nullopt;
  return now;
}

std::vector<ChartFate> Sheet::keepCharts(const Sheet& replaced) {
  std::vector<ChartFate> fates;
  std::vector<Chart> list = charts_;
  for (std::size_t i = 0; i < replaced.charts_.size(); ++i) {
    const Chart& ch = replaced.charts_[i];
    ChartFate f{ch.Title.empty() ? fmt::format("Chart {}", i + 1) : ch.Title, ch.Data, ch.Data, false};
    std::optional<Rect> r = repoint(replaced, ch.Data, ch.ByRow);
    if (r) f.Now = *r;
    f.Removed = !r || !FilledBounds(r->From, r->To);
    if (!f.Removed) {
      Chart kept = ch;
      kept.Data = *r;
      list.push_back(std::move(kept));
    }
    fates.push_back(std::move(f));
  }
  charts_ = std::move(list);
  return fates;
}

}  // namespace qel::sheet
