// Row shapes and row heights. The grid asks many times per frame whether any row may be more than one plain line
// and which cells of a row wrap or draw borders; the row-shape index answers that without scanning cells, and
// the line formats' part of the answer is computed at most once per sheet version.

#include <algorithm>
#include <utility>

#include "fmt/format.h"
#include "sheet/workbook.h"

namespace qel::sheet {

namespace {

// Tracks which cells make their row more than a plain line, answers the grid's questions from
// that, and keeps the row heights that were set. trackShape maintains the columns per row in
// shapers_, and linesShape adds the sheet, column and row formats, cached by version_. shapersIn
// joins both into candidate columns, which its callers test against the cell's effective style.
// Height changes pass through setHeight, which records the old height for the open step before it
// raises version_.
constexpr std::int64_t MaxHeight = 50;
constexpr std::int64_t DefaultWidth = 10;
constexpr std::int64_t ShortRange = 65536;

// The style makes its row differ from one plain line.
bool shapes(const Style& st) { return st.Wrap == Wrap::Wrap || !st.Borders.IsZero(); }
bool horizontal(Borders b) { return b.Top() != Line::None || b.Bottom() != Line::None; }

}  // namespace

// --- The row-shape index ----------------------------------------------------------------------------------------

void Sheet::trackShape(Addr a, const sheet::Cell* c) {
  // Takes the cell's new state, or null for a cell that is gone.
  bool now = c && shapes(c->Style);
  if (now) {
    shapers_.rows[a.Row].insert(a.Col);
    return;
  }
  auto it = shapers_.rows.find(a.Row);
  if (it == shapers_.rows.end()) return;
  it->second.erase(a.Col);
  // Shaped takes a non-empty map as a sign of shaped rows, so a row without columns must not stay
  // in it.
  if (it->second.empty()) shapers_.rows.erase(it);
}

bool Sheet::linesShape() const {
  // Stored as version + 1, so a stamp of 0 can't pass for version 0. A change to a line's style
  // must raise version_, or the old answer stays. colRules is refreshed here too, so call
  // linesShape before reading it.
  if (shapers_.linesAt != version_ + 1) {
    shapers_.lineShape = shapes(lines_.sheet.Style);
    shapers_.colRules = false;
    if (lines_.cols)
      for (const auto& [c, l] : *lines_.cols) {
        shapers_.lineShape = shapers_.lineShape || shapes(l.Style);
        shapers_.colRules = shapers_.colRules || horizontal(l.Style.Borders);
      }
    if (lines_.rows)
      for (const auto& [r, l] : *lines_.rows) shapers_.lineShape = shapers_.lineShape || shapes(l.Style);
    shapers_.linesAt = version_ + 1;
  }
  return shapers_.lineShape;
}

bool Sheet::Shaped() const {
  return !shapers_.rows.empty() || (heights_ && !heights_->empty()) || hasMerges() || linesShape();
}

// Reports a column once, the row's own cells first. These are candidates: one may have borders but
// no wrapping.
void Sheet::shapersIn(std::int64_t row, FnRef<void(std::int64_t)> visit) const {
  const std::unordered_set<std::int64_t>* own = nullptr;
  if (auto it = shapers_.rows.find(row); it != shapers_.rows.end()) {
    own = &it->second;
    for (std::int64_t c : *own) visit(c);
  }
  if (!linesShape()) return;
  auto listed = [&](std::int64_t c) { return own && own->contains(c); };
  // A sheet or row format reaches the full width, so only the stored cells are visited. Column
  // formats further down are reported whether or not the cell is stored.
  if (shapes(lines_.sheet.Style) || shapes(lineAt(true, row).Style)) {
    cells_.inRange(Rect{{0, row}, {formula::MaxCols - 1, row}}, [&](Addr a) {
      if (!listed(a.Col)) visit(a.Col);
      return true;
    });
    return;
  }
  if (lines_.cols)
    for (const auto& [c, l] : *lines_.cols)
      if (shapes(l.Style) && !listed(c)) visit(c);
}

// Appends to out without clearing or sorting it. Merged cells are left out.
void Sheet::WrappedIn(std::int64_t row, std::vector<std::int64_t>& out) const {
  shapersIn(row, [&](std::int64_t c) {
    Addr a{c, row};
    if (cells_.filledAt(a) && effective(a).Style.Wrap == Wrap::Wrap && !MergeAt(a)) out.push_back(c);
  });
}

std::vector<Addr> Sheet::BorderedIn(Addr from, Addr to) const {
  std::vector<Addr> out;
  auto row = [&](std::int64_t r, const std::unordered_set<std::int64_t>& cols) {
    for (std::int64_t c : cols) {
      Addr a{c, r};
      // Filled cells are left out: the result holds only cells without content whose own style has
      // borders.
      if (c < from.Col || c > to.Col || cells_.filledAt(a)) continue;
      if (!cells_.look(a).st.Borders.IsZero()) out.push_back(a);
    }
  };
  // Walks the smaller side: for 10 rows with 500 tracked it looks up 10 rows, for a whole sheet it
  // goes through the 500. If to lies above from, the cast gives a huge number and the other branch
  // finds nothing.
  if (std::uint64_t(to.Row - from.Row) < shapers_.rows.size()) {
    for (std::int64_t r = from.Row; r <= to.Row; ++r)
      if (auto it = shapers_.rows.find(r); it != shapers_.rows.end()) row(r, it->second);
  } else {
    for (const auto& [r, cols] : shapers_.rows)
      if (r >= from.Row && r <= to.Row) row(r, cols);
  }
  return out;
}

// The line above row r is drawn by r's top border or by the bottom border of r - 1. A horizontal
// rule in a column or sheet format crosses rows everywhere, so it settles the answer at once.
bool Sheet::RuleAbove(std::int64_t r) const {
  if (linesShape()) {
    if (shapers_.colRules || horizontal(lines_.sheet.Style.Borders)) return true;
    if (lineAt(true, r).Style.Borders.Top() != Line::None) return true;
    if (r > 0 && lineAt(true, r - 1).Style.Borders.Bottom() != Line::None) return true;
  }
  bool found = false;
  shapersIn(r, [&](std::int64_t c) {
    found = found || effective({c, r}).Style.Borders.Top() != Line::None;
  });
  if (found || r <= 0) return found;
  shapersIn(r - 1, [&](std::int64_t c) {
    found = found || effective({c, r - 1}).Style.Borders.Bottom() != Line::None;
  });
  return found;
}

// --- Row heights ------------------------------------------------------------------------------------------------

std::optional<std::int64_t> Sheet::RowHeight(std::int64_t row) const {
  if (!heights_) return std::nullopt;
  auto it = heights_->find(row);
  if (it == heights_->end()) return std::nullopt;
  return it->second;
}

void Sheet::SetRowHeight(std::int64_t first, std::int64_t last, std::int64_t lines) {
  if (last - first >= ShortRange) {
    // Whole columns touch only the rows in use.
    auto used = cells_.bounds({0, first}, {formula::MaxCols - 1, last});
    // With 100 rows in use, a whole column sets rows 0 to 99; on an empty sheet just the first row
    // is set.
    last = used ? std::max(first, used->To.Row) : first;
  }
  std::string label = lines <= 0 ? "fit rows to data" : "row height";
  wb_->change(this, std::move(label), Rect{{0, first}, {formula::MaxCols - 1, last}}, [&] {
    for (std::int64_t r = first; r <= last; ++r) setHeight(r, lines);
  });
}

// Starts from the default for each column and adds the differences: three columns, one of them 25
// wide, give 30 + 15 = 45.
std::int64_t Sheet::ColsWidth(std::int64_t first, std::int64_t last) const {
  std::int64_t n = DefaultWidth * (last - first + 1);
  for (const auto& [c, w] : widths_)
    if (c >= first && c <= last) n += w - DefaultWidth;
  return n;
}

std::optional<std::unordered_map<std::int64_t, std::int64_t>> Sheet::heightsIn(std::int64_t first,
                                                                                std::int64_t last) const {
  if (!heights_) return std::nullopt;
  std::unordered_map<std::int64_t, std::int64_t> out;
  // Keys are offsets from first: with first 4, row 6 is stored under 2.
  for (const auto& [r, h] : *heights_)
    if (r >= first && r <= last) out.emplace(r - first, h);
  if (out.empty()) return std::nullopt;
  return out;
}

void Sheet::LoadRowHeight(std::int64_t row, std::int64_t lines) {
  if (row >= 0 && row < formula::MaxRows) setHeight(row, lines);
}

void Sheet::setHeight(std::int64_t row, std::int64_t lines) {
  std::optional<std::int64_t> cur = RowHeight(row);
  std::int64_t old = cur.value_or(0), m = std::min(lines, MaxHeight);
  // Nothing changes if the capped height is already set, or if a row without one is to lose it.
  // With 50 set, a call for 80 is capped to 50 and returns.
  if (cur ? (lines > 0 && m == old) : lines <= 0) return;
  recordHeight(row, old);
  ++version_;
  // heights_ holds a map here, since a row without a height has already returned.
  if (lines <= 0) {
    heights_->erase(row);
    return;
  }
  if (!heights_) heights_.emplace();
  (*heights_)[row] = m;
}

void Sheet::recordHeight(std::int64_t row, std::int64_t old) {
  Step* st = wb_->hist().open.get();
  if (!st) return;
  if (!st->heights) st->heights.emplace();
  // Only the first old height per row and step is kept: after 3, 5 and 8 in one step, undo needs
  // the 3.
  if (!st->heights->try_emplace(RowKey{this, row}, old).second) return;
  // The key holds a bare pointer to this sheet, so the step pins the sheet to keep it alive.
  if (!st->pins.empty() && st->pins.back().get() == this) return;
  if (auto self = weak_from_this().lock()) st->pins.push_back(std::move(self));
}

void Sheet::shiftHeights(const formula::Span& span) {
  if (!heights_) return;
  // Works on a copy, because setHeight changes the map. Rows that nothing moves to are cleared,
  // then the moved heights are set; heights of deleted rows are dropped.
  std::unordered_map<std::int64_t, std::int64_t> old = *heights_, moved;
  for (const auto& [r, h] : old)
    if (auto to = span.Point(r)) moved.emplace(*to, h);
  for (const auto& [r, h] : old)
    if (!moved.contains(r)) setHeight(r, 0);
  for (const auto& [r, h] : moved) setHeight(r, h);
}

void Sheet::writeHeights(std::string& out, std::string_view indent) const {
  if (!heights_ || heights_->empty()) return;
  std::vector<std::pair<std::int64_t, std::int64_t>> rows(heights_->begin(), heights_->end());
  // The map has no fixed order; sorting makes equal heights write equal text. Rows are written
  // counting from 1, and the closing comma needs another entry after it.
  std::sort(rows.begin(), rows.end());
  out += indent;
  out += "\"heights\": {";
  for (std::size_t i = 0; i < rows.size(); ++i)
    fmt::format_to(std::back_inserter(out), "{}\"{}\": {}", i ? ", " : "", rows[i].first + 1, rows[i].second);
  out += "},\n";
}

}  // namespace qel::sheet
