// The table behind an output grid: its build from NUON, rows under a filter, the window, appended rows, widths,
// and the labels, hints and lines of the grid.

#include "ui/notebook/nbgrid/nbgrid.h"

#include <algorithm>

#include "base/ctx.h"
#include "base/utf8.h"
#include "fileio/fileio.h"
#include "fileio/io.h"
#include "sheet/display.h"
#include "sheet/workbook.h"
#include "tui/width.h"

namespace qel::ui::nbgrid {

// Imports NUON text into a private sheet and then answers questions about its rows, columns and
// widths. Row 0 is the header, so the last used row index is also the number of records. rows_ and
// cols_ are set here and raised only by Append, which then has the filter and the needed widths
// catch up. Widen is a separate later call that puts those needs on the sheet. Positions among the
// shown rows start at 0 while sheet rows of records start at 1, and Row and Index convert between
// the two.
Result<std::shared_ptr<Table>> Table::Build(std::string_view nuon, std::string_view localeTag) {
  fileio::StringReader in(nuon);
  fileio::Options opts;
  opts.MaxCells = -1;
  auto res = fileio::ImportReader(Ctx::Background(), "", in, opts);
  if (!res) return std::unexpected(res.error());
  auto t = std::make_shared<Table>();
  t->book_ = res->Book;
  t->sheet_ = res->Sheet;
  if (!localeTag.empty()) t->book_->SetLocale(localeTag);
  t->sheet_->SetFrozen(1, 0);
  // Comes after the locale and the frozen row are set, so that an undo in the grid cannot take
  // those back.
  t->book_->ClearHistory();
  if (auto used = t->sheet_->UsedRange()) {
    t->cols_ = used->To.Col + 1;
    t->rows_ = used->To.Row;
  }
  for (std::int64_t c = 0; c < t->cols_; ++c) t->fit_.push_back(t->sheet_->ColWidth(c));
  t->need_ = t->fit_;
  return t;
}

// --- Rows under a filter ---

const std::vector<std::int64_t>& Table::ShownRows() const {
  std::uint64_t v = sheet_->Version();
  // With no hidden rows the list stays empty, which does not mean that no row is shown. Rows, Row
  // and Index therefore ask HiddenRows before they use it.
  if (shownAt_ == v) return shown_;
  shown_.clear();
  if (sheet_->HiddenRows() > 0)
    for (std::int64_t r = 1; r <= rows_; ++r)
      if (!sheet_->RowHidden(r)) shown_.push_back(r);
  shownAt_ = v;
  return shown_;
}

std::int64_t Table::Rows() const {
  if (sheet_->HiddenRows() == 0) return rows_;
  return static_cast<std::int64_t>(ShownRows().size());
}

std::optional<std::int64_t> Table::Row(std::int64_t p) const {
  if (p < 0 || p >= Rows()) return std::nullopt;
  if (sheet_->HiddenRows() == 0) return p + 1;
  return ShownRows()[static_cast<std::size_t>(p)];
}

std::int64_t Table::Index(std::int64_t r) const {
  if (sheet_->HiddenRows() == 0) return std::max<std::int64_t>(0, r - 1);
  const auto& s = ShownRows();
  // Counts the shown rows before r. With rows 1, 4 and 6 shown, row 5 gives 2, and a row past 6
  // gives 3, which is no valid position until TopOf clamps it.
  return static_cast<std::int64_t>(std::lower_bound(s.begin(), s.end(), r) - s.begin());
}

// --- The window ---

std::int64_t Table::TopOf(std::int64_t topRow, std::int64_t win) const {
  std::int64_t last = std::max<std::int64_t>(0, Rows() - win);
  return std::clamp<std::int64_t>(Index(topRow), 0, last);
}

std::optional<std::int64_t> Table::Scrolled(std::int64_t topRow, std::int64_t win, std::int64_t delta) const {
  std::int64_t old = TopOf(topRow, win);
  // With 30 rows and a window of 10 the last top position is 20, so a move by 100 from the top
  // ends there and returns sheet row 21.
  std::int64_t next = std::clamp<std::int64_t>(old + delta, 0, std::max<std::int64_t>(0, Rows() - win));
  if (next == old) return std::nullopt;
  return Row(next);
}

std::pair<Addr, Addr> Table::Keep(Addr cur, Addr ext) const {
  auto in = [&](Addr a) {
    // The inner max keeps the upper bound from falling below the lower one on an empty table,
    // which std::clamp does not allow. The result is then column 0, row 1.
    return Addr{std::clamp<std::int64_t>(a.Col, 0, std::max<std::int64_t>(0, cols_ - 1)),
                std::clamp<std::int64_t>(a.Row, 1, std::max<std::int64_t>(1, rows_))};
  };
  return {in(cur), in(ext)};
}

// --- Streams ---

Status Table::Append(std::string_view rows) {
  std::int64_t oldRows = rows_, oldCols = cols_;
  auto [added, st] = fileio::AppendTable(Ctx::Background(), *sheet_, rows_, cols_, rows);
  // The counts are raised even when st is an error, so rows read before it are filtered and
  // measured too. added.Rows is an increase, while added.Cols is compared as a total.
  rows_ += added.Rows;
  cols_ = std::max(cols_, added.Cols);
  followFilter(oldRows, oldCols);
  measure(oldRows, oldCols);
  return st;
}

void Table::followFilter(std::int64_t oldRows, std::int64_t oldCols) {
  std::optional<sheet::Filter> f = sheet_->Filter();
  if (!f) return;
  sheet::Filter copy;
  copy.Range = f->Range;
  for (const auto& [col, crit] : f->Cols)
    if (!crit.IsZero()) copy.Cols.emplace(col, crit);
  // Only a range that reached the old last row grows. With 4 records and 3 more, a range ending at
  // row 4 goes to 7; one that ended at row 3 stays.
  if (copy.Range.To.Row >= oldRows) copy.Range.To.Row = std::max(copy.Range.To.Row, rows_);
  if (copy.Range.To.Col >= oldCols - 1) copy.Range.To.Col = std::max(copy.Range.To.Col, cols_ - 1);
  if (copy == *f) return;
  sheet_->LoadFilter(copy);
}

void Table::measure(std::int64_t oldRows, std::int64_t oldCols) {
  for (std::int64_t c = static_cast<std::int64_t>(fit_.size()); c < cols_; ++c) {
    fit_.push_back(sheet_->ColWidth(c));
    need_.push_back(0);
  }
  const locale::Locale& loc = sheet_->Locale();
  for (std::int64_t c = 0; c < cols_; ++c) {
    // Old columns are measured over the new rows only, since need_ already covers the rest. A new
    // column starts at row 0 so that its header counts.
    std::int64_t from = c < oldCols ? oldRows + 1 : 0;
    std::size_t widest = 0;
    for (std::int64_t r = from; r <= rows_; ++r) {
      Addr a{c, r};
      if (!sheet_->Filled(a)) continue;
      widest = std::max(widest, utf8::Count(sheet::FormatTextIn(sheet_->Value(a), sheet_->DisplayFormat(a), loc)));
    }
    if (widest == 0) continue;
    auto& n = need_[static_cast<std::size_t>(c)];
    // A need never shrinks. Text of 15 characters asks for 17, and text of 40 is held to 30.
    n = std::max(n, std::min<std::int64_t>(static_cast<std::int64_t>(widest) + 2, MaxNeed));
  }
}

void Table::Widen(bool entered) {
  if (entered) return;
  for (std::int64_t c = 0; c < cols_; ++c) {
    auto i = static_cast<std::size_t>(c);
    std::int64_t w = sheet_->ColWidth(c);
    // A width that differs from the recorded one was set by someone else, such as the user, and is
    // left alone.
    if (w != fit_[i] || w >= need_[i]) continue;
    sheet_->setWidth(c, need_[i]);
    // Recording the new width lets the column grow again on a later call; otherwise it would look
    // like one the user had sized.
    fit_[i] = sheet_->ColWidth(c);
  }
}

// --- Lines and positions ---

int GridLine(int childY) { return childY <= 3 ? childY - 3 : std::max(1, childY - 5); }

int ChildLine(int gridLine) { return gridLine + 3 + (gridLine > 0 ? 2 : 0); }

// --- Labels ---

std::string ColLabel(std::string_view name, int width, int reserve) {
  // A width of 8 with a reserve of 2 leaves 4, so "quantity" becomes "qua…".
  return tui::Truncate(name, std::max(1, width - reserve - 2));
}

std::string RangeLabel(Rect r, std::int64_t cols, std::int64_t dataRows,
                       const std::function<std::string(std::int64_t)>& name) {
  auto col = [&](std::int64_t c) { return tui::Truncate(name(c), 16); };
  std::int64_t lastCol = std::min(r.To.Col, std::max<std::int64_t>(0, cols - 1));
  std::string out = col(r.From.Col);
  if (lastCol > r.From.Col) out += " to " + col(lastCol);
  std::int64_t first = std::max<std::int64_t>(1, r.From.Row);
  // Never below first, so a selection of the header alone still reads as one row.
  std::int64_t last = std::max(first, std::min(r.To.Row, dataRows));
  if (first == last) return out + ", row " + std::to_string(first);
  return out + ", rows " + std::to_string(first) + " to " + std::to_string(last);
}

// A key and its label leave together, and the rest is measured again each time. The last two pairs
// stay even when the line is too narrow for them.
std::vector<std::string> FitHints(std::vector<std::string> pairs, int leftWidth, int width,
                                  const std::function<int(const std::vector<std::string>&)>& measure) {
  while (pairs.size() > 4 && width < leftWidth + measure(pairs) + 8) pairs.erase(pairs.begin(), pairs.begin() + 2);
  return pairs;
}

}  // namespace qel::ui::nbgrid
