// Inserting another workbook's sheets and replacing a sheet by one from another workbook. The sheets move as
// objects with everything they hold; only the defined names of the source workbook come along with them.

#include <deque>
#include <unordered_set>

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

Rect Sheet::Region(Addr cell) const {
  std::unordered_set<Addr> seen;
  std::deque<Addr> queue;
  auto offer = [&](std::int64_t col, std::int64_t row) {
    Addr a{col, row};
    if (!a.Valid() || !Filled(a) || !seen.insert(a).second) return false;
    queue.push_back(a);
    return true;
  };
  for (std::int64_t dr = -1; dr <= 1; ++dr)
    for (std::int64_t dc = -1; dc <= 1; ++dc) offer(cell.Col + dc, cell.Row + dr);
  if (queue.empty()) return Rect{cell, cell};
  Rect b{queue.front(), queue.front()};
  for (;;) {
    while (!queue.empty()) {
      Addr a = queue.front();
      queue.pop_front();
      b.From = {std::min(b.From.Col, a.Col), std::min(b.From.Row, a.Row)};
      b.To = {std::max(b.To.Col, a.Col), std::max(b.To.Row, a.Row)};
      for (std::int64_t dr = -1; dr <= 1; ++dr)
        for (std::int64_t dc = -1; dc <= 1; ++dc) offer(a.Col + dc, a.Row + dr);
    }
    bool grew = false;
    for (std::int64_t r = b.From.Row - 1; r <= b.To.Row + 1; ++r) {
      grew |= offer(b.From.Col - 1, r);
      grew |= offer(b.To.Col + 1, r);
    }
    for (std::int64_t c = b.From.Col; c <= b.To.Col; ++c) {
      grew |= offer(c, b.From.Row - 1);
      grew |= offer(c, b.To.Row + 1);
    }
    if (!grew) return b;
  }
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
