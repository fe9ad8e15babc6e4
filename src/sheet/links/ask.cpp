// The question protocol on the workbook's side, and the reads of source sheets that become questions.

#include <algorithm>

#include "functions/remote.h"
#include "sheet/links/links_internal.h"
#include "sheet/pivot/pivot.h"
#include "sheet/sourcereads.h"

namespace qel::sheet {

using detail::links;
using detail::upperName;

namespace {

constexpr std::string_view kNoHost = "Nothing reads linked sources here";

}  // namespace

bool detail::stillThere(const Workbook& wb, const Loc& l) {
  return l.s && wb.Index(l.s) >= 0 && l.s->cells().has(l.a);
}

void SetSources(Workbook& wb, SourceHost* host) {
  detail::BookLinks& bl = links(wb);
  bl.host = host;
  std::vector<Loc> cells;
  for (const auto& [name, set] : bl.users)
    for (const Loc& l : set)
      if (detail::stillThere(wb, l)) cells.push_back(l);
  wb.recalcFrom(cells, true);
}

void DropSources(Workbook& wb) {
  if (detail::linksOf(wb)) links(wb).host = nullptr;
}

std::pair<SourceAnswer, bool> Ask(Workbook& wb, const SourceQuestion& q) {
  detail::BookLinks& bl = links(wb);
  std::optional<Loc> at = wb.evaluating();
  for (const std::string& n : q.Sources()) detail::addUser(wb, n);
  if (at) bl.why.erase(*at);
  if (!bl.host) return {SourceAnswer{.V = value::ErrNA, .Why = std::string(kNoHost)}, true};
  auto [ans, ready] = bl.host->Answer(q);
  if (at && ready && !ans.Why.empty()) bl.why[*at] = ans.Why;
  if (at && !ready) bl.waiting[q.Key()].insert(*at);
  if (!at && !ready) bl.looks.insert(q.Key());
  return {std::move(ans), ready};
}

void RecalcSourced(Workbook& wb, std::span<const std::string> keys) {
  detail::BookLinks& bl = links(wb);
  std::vector<Loc> cells;
  bool pivots = false, looks = false;
  for (const std::string& k : keys) {
    looks = bl.looks.erase(k) > 0 || looks;
    if (auto it = bl.waiting.find(k); it != bl.waiting.end()) {
      for (const Loc& l : it->second)
        if (detail::stillThere(wb, l)) cells.push_back(l);
      bl.waiting.erase(it);
    }
    if (auto it = bl.pivots.find(k); it != bl.pivots.end()) {
      for (Sheet* s : it->second)
        if (wb.Index(s) >= 0 && s->pivot().def) {
          s->pivot().stale = true;
          pivots = true;
        }
      bl.pivots.erase(it);
    }
  }
  // The stale pivots refresh in the same pass; the looks that asked are made again at its generation.
  if (!cells.empty() || pivots || looks) wb.recalcFrom(cells, false);
}

bool LooksWait(const Workbook& wb) {
  const detail::BookLinks* bl = detail::linksOf(wb);
  return bl && !bl->looks.empty();
}

std::string SourceFailure(const Sheet& s, Addr a) {
  const detail::BookLinks* bl = detail::linksOf(*s.Book());
  if (!bl) return {};
  if (auto it = bl->why.find(Loc{const_cast<Sheet*>(&s), a}); it != bl->why.end() && !it->second.empty())
    return it->second;
  // Otherwise the first source the formula reads that failed to open.
  for (const auto& [name, set] : bl->users) {
    if (!set.contains(Loc{const_cast<Sheet*>(&s), a})) continue;
    if (auto it = bl->meta.find(name); it != bl->meta.end() && !it->second.err.empty())
      if (auto src = LookupSource(*s.Book(), name)) return src->Name + ": " + it->second.err;
  }
  return {};
}

// --- The paged host's view ---------------------------------------------------------------------------------------


// --- Reads of source sheets ----------------------------------------------------------------------------------------

namespace {

// The table of a known source: the header row and the data rows, every column.
std::optional<Rect> sourceTable(const Workbook& wb, const Region& r) {
  const detail::SourceMeta* m = detail::metaOf(wb, r.Name);
  if (!m || !m->known || m->shape.Cols.empty()) return std::nullopt;
  return Rect{{0, 0}, {std::int64_t(m->shape.Cols.size()) - 1, m->shape.Rows}};
}

// What a read gives while the shape is pending or failed; the reading cell waits for the next report.
value::Value unknown(Workbook& wb, const Region& r) {
  detail::addUser(wb, r.Name);
  const detail::SourceMeta* m = detail::metaOf(wb, r.Name);
  return m && !m->err.empty() ? functions::ErrRef : functions::Loading;
}

// Whether a cell of the column may carry a format of its own: a text column's, whose dates read as dates, and a
// date or date-and-time column's, whose cells may or may not hold a time of day.
bool mayOwn(const SourceShape& sh, std::int64_t col) {
  auto k = std::size_t(col);
  value::FormatKind kind = k < sh.Formats.size() ? sh.Formats[k].Kind : value::FormatKind::Auto;
  bool text = kind == value::FormatKind::Auto && k < sh.Numeric.size() && !sh.Numeric[k];
  return text || kind == value::FormatKind::Date || kind == value::FormatKind::DateTime;
}

std::optional<Rect> clip(const Rect& r, const Rect& table) {
  Rect c{{std::max(r.From.Col, table.From.Col), std::max(r.From.Row, table.From.Row)},
         {std::min(r.To.Col, table.To.Col), std::min(r.To.Row, table.To.Row)}};
  if (c.From.Col > c.To.Col || c.From.Row > c.To.Row) return std::nullopt;
  return c;
}

// A range read: nothing, the clipped rectangle with its values, or one value standing for the whole range.
struct RangeRead {
  std::optional<Rect> at;
  functions::ArrayRef arr;
  std::optional<value::Value> one;
  std::shared_ptr<const std::vector<value::Format>> own;  // with arr: the answer's own formats
  std::string why;                                        // with an error in one: the source's reason
};

class Reads final : public SourceReads {
 public:
  value::Value Cell(Sheet& s, Addr a) override {
    const Region* r = detail::pagedRegion(s);
    Workbook& wb = *s.Book();
    auto table = sourceTable(wb, *r);
    if (!table) return unknown(wb, *r);
    bool inside = a.Col >= 0 && a.Row >= 0 && a.Col <= table->To.Col && a.Row <= table->To.Row;
    // A cell outside the table for now, or a column's name, is read again when the source's shape changes.
    if (!inside || a.Row == 0) detail::addUser(wb, r->Name);
    if (!inside) return {};
    if (a.Row == 0) return value::Value{value::KindText, 0, detail::metaOf(wb, r->Name)->shape.Cols[std::size_t(a.Col)]};
    auto [ans, ready] = Ask(wb, SourceQuestion{.Kind = AskKind::Cell, .Source = r->Name, .At = a});
    return ready ? ans.V : functions::Loading;
  }

  functions::Book::Used Bounds(Sheet& s, const Rect& r) override {
    const Region* reg = detail::pagedRegion(s);
    auto table = sourceTable(*s.Book(), *reg);
    if (!table) {
      unknown(*s.Book(), *reg);
      return {};
    }
    detail::addUser(*s.Book(), reg->Name);
    auto c = clip(r, *table);
    if (!c) return {};
    return functions::Book::Used{.used = *c, .any = true};
  }

  std::int64_t Scan(Sheet& s, const Rect& r, Addr start, std::span<Addr> addrs,
                    std::span<value::Value> vals) override {
    RangeRead rd = range(s, r);
    if (rd.one) {
      if (!rd.at || start != rd.at->From || addrs.empty()) return 0;
      addrs[0] = rd.at->From;
      if (!vals.empty()) vals[0] = *rd.one;
      return 1;
    }
    if (!rd.arr) return 0;
    const Rect& c = *rd.at;
    Addr from = start.Row < c.From.Row ? c.From : Addr{std::max(start.Col, c.From.Col), start.Row};
    std::size_t n = 0;
    for (std::int64_t row = from.Row; row <= c.To.Row; ++row) {
      for (std::int64_t col = row == from.Row ? from.Col : c.From.Col; col <= c.To.Col; ++col) {
        const value::Value& v = rd.arr->At(row - c.From.Row, col - c.From.Col);
        if (v.Kind == value::KindEmpty) continue;
        addrs[n] = Addr{col, row};
        if (!vals.empty()) vals[n] = v;
        ++n;
        if ((!vals.empty() && v.Kind == value::KindError) || n == addrs.size()) return std::int64_t(n);
      }
    }
    return std::int64_t(n);
  }

  std::optional<value::Value> Fold(Sheet& s, const Rect& r, functions::Agg& agg) override {
    RangeRead rd = range(s, r);
    if (rd.one) return agg.Add(*rd.one, false);
    if (!rd.arr) return std::nullopt;
    for (std::int64_t row = 0; row < rd.arr->Rows; ++row)
      for (std::int64_t col = 0; col < rd.arr->Cols; ++col) {
        const value::Value& v = rd.arr->At(row, col);
        if (v.Kind == value::KindEmpty) continue;
        if (auto stop = agg.Add(v, false)) return stop;
      }
    return std::nullopt;
  }

  std::string Failure(const Sheet& s, Addr a) override { return SourceFailure(s, a); }

  std::optional<functions::PagedRead> Range(Sheet& s, const Rect& r,
                                              std::shared_ptr<const std::vector<value::Format>>* own) override {
    RangeRead rd = range(s, r);
    if (rd.one) return functions::PagedRead{.one = *rd.one, .why = std::move(rd.why)};
    if (!rd.arr) return functions::PagedRead{};
    // The table starts at A1, so a clip keeps the range's first cell; the answer's rows are the range's own.
    if (rd.at->From != r.From) return std::nullopt;
    if (own) *own = rd.own;
    return functions::PagedRead{.data = rd.arr};
  }

  std::pair<SourceAnswer, bool> AskPivot(Sheet& pivotSheet, Sheet& source, const Pivot& p) override {
    Workbook& wb = *source.Book();
    detail::BookLinks& bl = links(wb);
    const Region* r = detail::pagedRegion(source);
    if (!bl.host || !r) return {SourceAnswer{.Why = std::string(kNoHost)}, true};
    SourceQuestion q{.Kind = AskKind::Pivot, .Source = r->Name, .Pivot = p, .Decimal = wb.Decimal()};
    auto [ans, ready] = bl.host->Answer(q);
    if (!ready) {
      std::vector<Sheet*>& waiting = bl.pivots[q.Key()];
      if (std::find(waiting.begin(), waiting.end(), &pivotSheet) == waiting.end()) waiting.push_back(&pivotSheet);
    }
    return {std::move(ans), ready};
  }

  value::Format Format(const Sheet& s, Addr a) override {
    const Region* r = detail::pagedRegion(s);
    Workbook& wb = *s.Book();
    const detail::SourceMeta* m = detail::metaOf(wb, r->Name);
    auto table = sourceTable(wb, *r);
    if (!table || a.Row < 1 || a.Col < 0 || a.Col > table->To.Col || a.Row > table->To.Row) return {};
    if (std::size_t(a.Col) >= m->shape.Formats.size()) return {};
    value::Format col = m->shape.Formats[std::size_t(a.Col)];
    // A formula shows the cell as the tab does: in its own format when it has one (a date in a text column, a
    // time of day in a date column), which the answer to the cell's question carries.
    auto at = wb.evaluating();
    detail::BookLinks& bl = links(wb);
    if (!at || !bl.host || !mayOwn(m->shape, a.Col)) return col;
    SourceQuestion q{.Kind = AskKind::Cell, .Source = r->Name, .At = a};
    auto [ans, ready] = bl.host->Answer(q);
    if (!ready) {
      // The cell that read it shows the format once the answer is in.
      bl.users[upperName(r->Name)].insert(*at);
      bl.waiting[q.Key()].insert(*at);
      return col;
    }
    // An empty cell (a NULL) has no format, as an empty cell of a sheet has none.
    if (ans.V.Kind == value::KindEmpty) return {};
    if (ans.F && ans.F->size() == 1 && !ans.F->front().IsZero()) return ans.F->front();
    return col;
  }

  std::optional<Rect> Table(const Sheet& s) override {
    const Region* r = detail::pagedRegion(s);
    return r ? sourceTable(*s.Book(), *r) : std::nullopt;
  }

  bool Numeric(const Sheet& s, std::int64_t col) override {
    const Region* r = detail::pagedRegion(s);
    const detail::SourceMeta* m = r ? detail::metaOf(*s.Book(), r->Name) : nullptr;
    return m && m->known && col >= 0 && std::size_t(col) < m->shape.Numeric.size() &&
           m->shape.Numeric[std::size_t(col)];
  }

  std::pair<value::Value, functions::ArrayRef> Stream(Workbook& wb, const functions::StreamCall& call) override {
    SourceQuestion q{.Kind = AskKind::Call, .Call = call};
    for (functions::StreamArg& arg : q.Call.Args) {
      if (arg.Sheet.empty()) continue;
      Sheet* s = wb.Lookup(arg.Sheet);
      const Region* r = s ? detail::pagedRegion(*s) : nullptr;
      if (!r) return {functions::ErrRef, nullptr};
      // A source that failed to open answers as every other read of it does, so that the cell's explanation gives
      // the source's own reason (outside the workbook's folder, say) rather than the host's.
      if (const detail::SourceMeta* m = detail::metaOf(wb, r->Name); m && !m->err.empty()) {
        if (std::optional<Loc> at = wb.evaluating()) links(wb).why.erase(*at);
        return {unknown(wb, *r), nullptr};
      }
      arg.Sheet = r->Name;
      if (q.Source.empty()) q.Source = r->Name;
    }
    auto [ans, ready] = Ask(wb, q);
    if (!ready) return {functions::Loading, nullptr};
    return {ans.V, ans.A};
  }

 private:
  RangeRead range(Sheet& s, const Rect& r) {
    const Region* reg = detail::pagedRegion(s);
    Workbook& wb = *s.Book();
    auto table = sourceTable(wb, *reg);
    if (!table) {
      const detail::SourceMeta* m = detail::metaOf(wb, reg->Name);
      std::string why = m && !m->err.empty() ? reg->Name + ": " + m->err : std::string();
      return RangeRead{.at = r, .one = unknown(wb, *reg), .why = std::move(why)};
    }
    auto c = clip(r, *table);
    if (!c) {
      // Nothing of the range is in the table yet: its readers read it again when the source grows.
      detail::addUser(wb, reg->Name);
      return {};
    }
    auto [ans, ready] = Ask(wb, SourceQuestion{.Kind = AskKind::Range, .Source = reg->Name, .R = *c});
    if (!ready) return RangeRead{.at = c, .one = functions::Loading};
    if (ans.A) return RangeRead{.at = c, .arr = ans.A, .own = ans.F};
    return RangeRead{.at = c, .one = ans.V.Kind == value::KindError ? ans.V : value::ErrValue, .why = ans.Why};
  }
};

Reads reads;

}  // namespace

void AttachLinks() {
  AttachSourceReads(reads);
  detail::attachRecords(true);
}
void DetachLinks() {
  DetachSourceReads(reads);
  detail::attachRecords(false);
}

}  // namespace qel::sheet
