// Laying a calculation out as cells, and refreshing pivot sheets within recalculation.
//
// A refresh rewrites only the cells whose value, format or style changed, and clears the old output through the
// store's rectangle of derived cells rather than by scanning the sheet: an unchanged pivot touches nothing and
// starts no further recalculation.
#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/unicode.h"
#include "functions/remote.h"
#include "locale/locale.h"
#include "sheet/calc/recalc.h"
#include "sheet/display.h"
#include "sheet/edit/clip.h"
#include "sheet/history.h"
#include "sheet/pivot/calc.h"
#include "sheet/pivot/layout.h"
#include "sheet/pivot/pivot.h"
#include "sheet/sourcereads.h"
#include "sheet/workbook.h"
#include "fmt/format.h"

namespace qel::sheet {

using formula::Addr;
using formula::Rect;
using value::Value;

namespace pivot {

namespace {

// At this nesting depth refreshPivots stops recalculating and marks the workbook circular, so
// pivots that keep changing each other's sources end instead of recursing without limit.
constexpr int MaxDepth = 16;
// How many pivot-driven recalculations are nested right now on this thread (the workbook's own thread).
thread_local int pivotDepth = 0;

Value text(std::string s) { return Value{value::KindText, 0, std::move(s)}; }

// A label's display text in en-US followed by " Total", or "Total" for a blank label.
std::string totalText(const Value& label, const value::Format& f) {
  if (label.Kind == value::KindEmpty || (label.Kind == value::KindText && label.Str.empty())) return "Total";
  return FormatTextIn(label, f, locale::Table()[0]) + " Total";
}

// Turns a calculation into a list of cells, top to bottom: run() writes the header rows, then the
// body, and y_ is the row being filled. Each entry of cols_ is a column group taking V adjacent
// sheet columns from lc_ + V * g, and a null entry stands for the grand total. With two row fields
// and three values, group 1 starts at column 2 + 3 * 1 = 5.
class Layout {
 public:
  // w names the fields; by default the calculation's own workbook (none for one gathered over a linked source).
  explicit Layout(const Calc& c, const Workbook* w = nullptr) : c_(c), w_(w ? w : c.w) {
    R = std::int64_t(c.p.Rows.size());
    C = std::int64_t(c.p.Columns.size());
    V = std::int64_t(c.p.Values.size());
    // At least one label column is kept even without row fields, because the "Grand Total" label
    // and the names of the column fields need a place left of the data.
    lc_ = std::max<std::int64_t>(R, 1);
    // Without column fields the grand total is the only group. Without values cols_ stays empty,
    // so neither value titles nor data are laid out.
    if (V > 0 && C == 0) cols_.push_back(nullptr);
    if (V > 0 && C > 0) {
      cols_ = c.columnOrder();
      if (c.p.ColumnTotals) cols_.push_back(nullptr);
    }
  }

  std::vector<PivotCell> run() {
    header();
    body();
    // The cells are moved out, so a Layout gives its result once.
    return std::move(cells_);
  }
  bool over = false;

 private:
  void place(std::int64_t col, const Value& v, const value::Format& f, bool bold) {
    // Both limits are zero-based last positions. Layout carries on after an overflow and only
    // drops the cells beyond the edge; the caller looks at over and discards the rest.
    if (col > formula::MaxCols - 1 || y_ > formula::MaxRows - 1) {
      over = true;
      return;
    }
    cells_.push_back(PivotCell{Addr{col, y_}, v, f, bold});
  }

  std::string fieldName(std::int64_t col) const {
    // A source header that exists but is empty falls back to the column's letter name; a missing
    // header asks the workbook first.
    if (auto h = c_.d.header(col)) return h->empty() ? "Column " + formula::ColName(col) : *h;
    return w_ ? FieldName(*w_, col, c_.p) : "Column " + formula::ColName(col);
  }

  void header() {
    if (V > 0) {
      for (std::int64_t i = 0; i < C; ++i) {
        // Each column field has a header row of its own, with its name in the last label column,
        // directly beside the first group.
        place(lc_ - 1, text(fieldName(c_.p.Columns[std::size_t(i)].Col)), {}, true);
        for (std::size_t g = 0; g < cols_.size(); ++g) colHeader(g, std::size_t(i));
        ++y_;
      }
    }
    for (std::int64_t i = 0; i < R; ++i) place(i, text(fieldName(c_.p.Rows[std::size_t(i)].Col)), {}, true);
    for (std::size_t g = 0; g < cols_.size(); ++g)
      for (std::int64_t j = 0; j < V; ++j) {
        const PivotValue& v = c_.p.Values[std::size_t(j)];
        std::string t = v.Name.empty() ? std::string(Title(v.Summarize)) + " of " + fieldName(v.Col) : v.Name;
        place(lc_ + V * std::int64_t(g) + j, text(std::move(t)), {}, true);
      }
    ++y_;
  }

  void colHeader(std::size_t g, std::size_t level) {
    const ColGroup* e = cols_[g];
    std::int64_t col = lc_ + V * std::int64_t(g);
    if (!e) {
      if (level == 0) place(col, text("Grand Total"), {}, true);
      return;
    }
    // Fewer labels than column fields mark a subtotal group. Its text goes only on the row of its
    // last label: with one label of two fields it is written at level 0 and the row below stays
    // blank.
    if (std::int64_t(e->labels.size()) < C) {
      if (e->labels.size() == level + 1) place(col, text(totalText(e->labels.back(), e->formats.back())), {}, true);
      return;
    }
    // Neighbouring groups with the same outer labels show them once, over the first of them. A
    // neighbour with too few labels to reach this level, such as a subtotal, hides nothing.
    const ColGroup* prev = g > 0 ? cols_[g - 1] : nullptr;
    if (prev && prev->labels.size() > level) {
      std::vector<Value> mine(e->labels.begin(), e->labels.begin() + std::ptrdiff_t(level + 1));
      if (sameLabels(mine, prev->labels)) return;
    }
    std::vector<Value> prefix(e->labels.begin(), e->labels.begin() + std::ptrdiff_t(level + 1));
    // The label and format of the group found for the prefix are preferred; the group's own serve
    // when there is none.
    const ColGroup* og = c_.outer(prefix);
    const Value& label = og ? og->labels[level] : e->labels[level];
    const value::Format& f = og ? og->formats[level] : e->formats[level];
    if (label.Kind == value::KindEmpty) return;
    place(col, label, f, true);
  }

  void body() {
    // With row fields the closing total depends on RowTotals. Without them the total row is the
    // only data row, so it is written whatever RowTotals says.
    if (R > 0) {
      rows(c_.root, 0);
      if (c_.p.RowTotals && V > 0) total(c_.root, "Grand Total", 0);
    } else if (V > 0) {
      total(c_.root, "Grand Total", 0);
    }
  }

  // A label does not advance y_; only a deepest row or a total row does. A parent therefore shares
  // the row of its first child: East with Jan and Feb gives East and Jan on row 5, Feb on row 6
  // and "East Total" on row 7.
  void rows(const Node& n, std::int64_t level) {
    for (const auto& kid : n.kids) {
      if (kid->label.Kind != value::KindEmpty && !(kid->label.Kind == value::KindText && kid->label.Str.empty()))
        place(level, kid->label, kid->format, false);
      // Only nodes of the last row field carry data here; the figures of outer nodes appear in
      // their total rows.
      if (level == R - 1) {
        data(*kid, false);
        ++y_;
        continue;
      }
      rows(*kid, level + 1);
      if (c_.p.RowTotals && V > 0) total(*kid, totalText(kid->label, kid->format), level);
    }
  }

  void total(const Node& n, std::string label, std::int64_t col) {
    place(col, text(std::move(label)), {}, true);
    data(n, true);
    ++y_;
  }

  void data(const Node& n, bool bold) {
    for (std::size_t g = 0; g < cols_.size(); ++g) {
      // The id -1 asks the calculation for the figure across all column groups. A combination with
      // nothing to show places no cell, and writeDerived then clears what an earlier refresh left
      // there.
      std::int64_t id = cols_[g] ? cols_[g]->id : -1;
      for (std::int64_t j = 0; j < V; ++j)
        if (auto v = c_.shown(n, id, std::size_t(j)))
          place(lc_ + V * std::int64_t(g) + j, *v, c_.formats[std::size_t(j)], bold);
    }
  }

  const Calc& c_;
  const Workbook* w_;
  std::int64_t R = 0, C = 0, V = 0, lc_ = 1, y_ = 0;
  std::vector<const ColGroup*> cols_;
  std::vector<PivotCell> cells_;
};

bool typedAt(const Sheet& s, Addr a) {
  if (!s.cells().has(a)) return false;
  // The pivot's own earlier output does not count as typed, or every refresh after the first would
  // be blocked by itself.
  if (s.cells().derivedAt(a) & SlotDerived) return false;
  sheet::Cell scratch;
  const sheet::Cell* c = s.cells().get(a, scratch);
  // A cell that holds only a format or style has an empty input and does not block the pivot.
  if (c && !c->Input.empty()) return true;
  // A spilled value that is not empty counts as data the pivot must not overwrite.
  return (s.cells().derivedAt(a) & SlotSpilled) && s.Value(a).Kind != value::KindEmpty;
}

// The rectangle starts at A1 whatever the cells are, so an empty list still gives A1:A1.
Rect extent(const std::vector<PivotCell>& cells) {
  Rect r{{0, 0}, {0, 0}};
  for (const PivotCell& c : cells) {
    r.To.Col = std::max(r.To.Col, c.a.Col);
    r.To.Row = std::max(r.To.Row, c.a.Row);
  }
  return r;
}

// The first cell of the source range that reads, through formulas, a cell of area on the pivot's sheet: results
// written there would change what the pivot summarizes, and every refresh would start another.
std::optional<Loc> feedsBack(const Workbook& wb, const Sheet& s, Rect area, const Sheet& src, Rect range) {
  // A breadth-first walk from the direct readers of area to the readers of those readers. The seen
  // set admits each location once, which also ends the walk when formulas form a cycle.
  ReaderLookup lookup = wb.readerLookup();
  std::vector<Loc> queue = s.readersIn(area.From, area.To);
  std::unordered_set<Loc> seen(queue.begin(), queue.end());
  for (std::size_t head = 0; head < queue.size(); ++head) {
    // The location is copied, and the loop goes by index, because push_back in the callback may
    // reallocate the queue.
    Loc l = queue[head];
    if (l.s == &src && range.Contains(l.a)) return l;
    lookup.each(l.s, l.a, [&](Sheet* rs, Addr ra) {
      if (seen.insert(Loc{rs, ra}).second) queue.push_back(Loc{rs, ra});
    });
  }
  return std::nullopt;
}

bool sameCell(const sheet::Cell& a, const sheet::Cell& b) {
  return a.Value == b.Value && a.Format == b.Format && a.Style == b.Style;
}

// Builds the new cells first, then clears old output that has no successor, then writes what
// differs. The returned locations are exactly the cells touched, which the caller recalculates
// from.
std::vector<Loc> writeDerived(Sheet& s, const std::vector<PivotCell>& cells) {
  std::unordered_map<Addr, sheet::Cell> fresh;
  fresh.reserve(cells.size());
  for (const PivotCell& pc : cells) {
    sheet::Cell c;
    c.Input = pc.v.Kind == value::KindText ? pc.v.Str : valueInput(pc.v);
    c.Value = pc.v;
    c.Format = pc.f;
    c.Style.Bold = pc.bold;
    c.derived = true;
    fresh[pc.a] = std::move(c);
  }
  std::vector<Loc> changed;
  if (s.cells().pivots() > 0) {
    Rect area = s.cells().pivotArea();
    // The addresses are collected before any is cleared, so that the store does not change while
    // it is being walked.
    std::vector<Addr> gone;
    s.cells().anyKeysIn(area.From, area.To, [&](Addr a) {
      if ((s.cells().derivedAt(a) & SlotDerived) && !fresh.contains(a)) gone.push_back(a);
      return true;
    });
    for (Addr a : gone) {
      s.setDerived(a, std::nullopt);
      changed.push_back(Loc{&s, a});
    }
  }
  for (auto& [a, c] : fresh) {
    // Only an existing derived cell can be skipped as equal; at any other address the new cell is
    // written without comparing.
    if (s.cells().derivedAt(a) & SlotDerived) {
      sheet::Cell scratch;
      const sheet::Cell* old = s.cells().get(a, scratch);
      if (old && sameCell(*old, c)) continue;
    }
    s.setDerived(a, std::move(c));
    changed.push_back(Loc{&s, a});
  }
  return changed;
}

// Must run after writeDerived, since the widths are measured on the text the sheet shows.
void fitPivot(Sheet& s, const std::vector<PivotCell>& cells) {
  std::unordered_map<std::int64_t, std::int64_t> widest;
  for (const PivotCell& c : cells) {
    std::int64_t w = std::int64_t(unicode::Width(s.ShownText(c.a)));
    // An unformatted number counts for at most 10 characters, so a long run of decimals does not
    // widen its column.
    if (c.v.Kind == value::KindNumber && c.f.IsZero()) w = std::min<std::int64_t>(w, 10);
    auto& best = widest[c.a.Col];
    best = std::max(best, w);
  }
  // try_emplace keeps the first width recorded in the open step, so a second refresh within the
  // same step does not replace the width to restore. A width of 10 is recorded as 0.
  Step* st = s.Book()->hist().open.get();
  for (auto [col, w] : widest) {
    // Two characters of margin, within 10 to 30: a text of 5 gives 10, one of 15 gives 17 and one
    // of 40 gives 30.
    std::int64_t width = std::clamp<std::int64_t>(w + 2, 10, 30);
    if (st && st->widths.try_emplace(ColKey{&s, col}, s.ColWidth(col) == 10 ? 0 : s.ColWidth(col)).second)
      st->pin(s);
    s.setWidth(col, width);
  }
}

}  // namespace

// Works out the pivot without writing to its sheet. Some failures return their cells along with
// err, so that refreshPivot can record the area the results would have taken.
Computed computePivot(Workbook& wb, Sheet& s) {
  Computed out;
  // No definition gives no cells and no error, which makes refreshPivot clear whatever output is
  // left.
  if (!s.pivot().def || !s.Live()) return out;
  const Pivot& p = *s.pivot().def;
  Sheet* src = wb.Lookup(p.Source);
  if (!src) {
    out.err = fmt::format("The pivot table's source sheet {} doesn't exist", p.Source);
    return out;
  }
  if (p.Lost) {
    out.err = "The pivot table's source range was deleted";
    return out;
  }
  // A rename can make a chain of pivots lead back to this one, which no refresh order could settle.
  if (Status st = checkPivot(s, p); !st) {
    out.err = st.error().Message();
    return out;
  }
  for (std::int64_t col : fieldCols(p))
    if (col < p.Range.From.Col || col > p.Range.To.Col) {
      out.err = fmt::format("Column {} is outside the pivot table's source range {}", formula::ColName(col),
                            p.Range.String());
      return out;
    }
  const Calc* calc = nullptr;
  const Workbook* names = nullptr;
  if (src->IsSource()) {
    SourceReads* reads = SourceReadsHooked();
    auto [ans, ready] = reads ? reads->AskPivot(s, *src, p)
                              : std::pair{SourceAnswer{.Why = "Nothing reads linked sources here"}, true};
    // While the source is still being read, A1 alone shows the loading value, and this is not
    // treated as a failure.
    if (!ready) {
      out.cells.push_back(PivotCell{Addr{0, 0}, functions::Loading, {}, false});
      return out;
    }
    if (!ans.Pivot || !ans.Pivot->calc) {
      out.err = !ans.Why.empty() ? ans.Why : p.Source + " can't be read";
      return out;
    }
    // The answer's calculation is shared, never changed: the layout reads it with this workbook's field names.
    out.calc = std::shared_ptr<const Calc>(ans.Pivot, ans.Pivot->calc.get());
    calc = out.calc.get();
    names = &wb;
  } else {
    // The sheet data is kept in the result beside the calculation built on it.
    out.data = std::make_unique<SheetData>(*src);
    auto own = std::make_shared<Calc>(&wb, p, *out.data);
    own->gather();
    calc = own.get();
    out.calc = std::move(own);
  }
  Layout l(*calc, names);
  out.cells = l.run();
  if (l.over) {
    out.cells.clear();
    out.err = "The pivot table doesn't fit on a sheet";
    return out;
  }
  // Checked for every cell before anything is written, so a conflict leaves no half-written pivot.
  for (const PivotCell& c : out.cells)
    if (typedAt(s, c.a)) {
      out.err = fmt::format("The pivot table's results would overwrite data in {}", c.a.String());
      return out;
    }
  if (!src->IsSource()) {
    // The area covers the previous output too, because clearing those cells also changes what
    // their readers see. New results in A1:C30 over old ones in A1:D20 are checked as A1:D30.
    Rect area = extent(out.cells), was = s.pivot().out;
    area.To = {std::max(area.To.Col, was.To.Col), std::max(area.To.Row, was.To.Row)};
    if (auto back = feedsBack(wb, s, area, *src, p.Range)) {
      out.err = fmt::format("Circular dependency: {} in the pivot table's source reads its results",
                            formula::Qualified(src->Name(), Rect{back->a, back->a}));
      wb.setCircular(true);
    }
  }
  return out;
}

std::vector<Loc> refreshPivot(Workbook& wb, Sheet& s) {
  auto start = std::chrono::steady_clock::now();
  if (onPivot && onStepBegin) onStepBegin(wb.trace(), "pivot");
  PivotState& st = s.pivot();
  // Cleared before the computation, so a failed pivot is not refreshed again until something marks
  // it stale or changes its source.
  st.stale = false;
  Computed c = computePivot(wb, s);
  st.err.clear();
  st.blocked = Rect{};
  std::vector<PivotCell> cells = std::move(c.cells);
  bool failed = !c.err.empty();
  // A failure replaces the old output with a single bold #REF! in A1, unless the user has data
  // there; the message is then only in st.err.
  if (failed) {
    st.blocked = extent(cells);
    st.err = c.err;
    cells.clear();
    if (!typedAt(s, Addr{0, 0}))
      cells.push_back(PivotCell{Addr{0, 0}, Value{value::KindError, 0, "#REF!"}, {}, true});
  }
  // Set only after computePivot, which needs the previous extent for its dependency check.
  st.out = extent(cells);
  std::vector<Loc> changed = writeDerived(s, cells);
  if (st.fit) fitPivot(s, cells);
  if (onPivot)
    onPivot(wb.trace(), c.calc ? c.calc->records : 0, c.calc ? c.calc->groups() : 0, std::int64_t(cells.size()),
            failed, std::chrono::steady_clock::now() - start);
  return changed;
}

}  // namespace pivot

std::vector<Sheet*> stalePivots(Workbook& wb) {
  std::vector<Sheet*> out;
  for (std::int64_t i = 0; i < wb.Len(); ++i) {
    Sheet* s = wb.Sheet(i);
    // The flag is tested before the definition, so a sheet whose pivot was removed or whose range
    // was lost still gets the refresh that clears it or shows its error.
    if (s->pivot().stale) {
      out.push_back(s);
      continue;
    }
    if (!s->pivot().def || s->pivot().def->Lost) continue;
    const Pivot& p = *s->pivot().def;
    Sheet* src = wb.Lookup(p.Source);
    // A source without a calc map has no cells marked for recalculation, so nothing there can make
    // the pivot stale.
    if (!src || src == s || !src->calc()) continue;
    const CalcMap& marked = *src->calc();
    for (std::size_t k = 0; k < marked.size(); ++k)
      if (p.Range.Contains(marked.addrAt(k))) {
        out.push_back(s);
        break;
      }
  }
  return out;
}

void refreshPivots(Workbook& wb, const std::vector<Sheet*>& sheets) {
  // Changes of all the sheets are gathered first, so that one recalculation serves them together.
  std::vector<Loc> changed;
  for (Sheet* s : sheets) {
    if (!s->pivot().def && !s->pivot().stale) continue;
    std::vector<Loc> one = pivot::refreshPivot(wb, *s);
    changed.insert(changed.end(), one.begin(), one.end());
  }
  if (changed.empty()) return;
  if (pivot::pivotDepth >= pivot::MaxDepth) {
    wb.setCircular(true);
    return;
  }
  // The flag from before is joined to what the nested recalculation leaves, so a circular
  // dependency computePivot has just reported is not lost.
  bool was = wb.Circular();
  ++pivot::pivotDepth;
  wb.recalcFrom(changed, true);
  --pivot::pivotDepth;
  wb.setCircular(wb.Circular() || was);
}

}  // namespace qel::sheet
