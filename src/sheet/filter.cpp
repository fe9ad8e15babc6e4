// The autofilter: criteria per column, the condition tests, the steps that set the filter, the cache of hidden
// rows and the picker's value list.

#include <algorithm>
#include <unordered_map>

#include "base/quote.h"
#include "base/unicode.h"
#include "locale/locale.h"
#include "sheet/display.h"
#include "sheet/view.h"
#include "sheet/wblocale.h"
#include "sheet/workbook.h"
#include "value/entry.h"

namespace qel::sheet {

namespace {

struct opRow {
  std::string_view name, title;
};
constexpr opRow opTable[CondOps] = {
    {"", "None"},
    {"empty", "Is empty"},
    {"not_empty", "Is not empty"},
    {"contains", "Text contains"},
    {"not_contains", "Text does not contain"},
    {"starts_with", "Text starts with"},
    {"ends_with", "Text ends with"},
    {"exactly", "Text is exactly"},
    {"gt", "Greater than"},
    {"ge", "Greater than or equal to"},
    {"lt", "Less than"},
    {"le", "Less than or equal to"},
    {"eq", "Is equal to"},
    {"ne", "Is not equal to"},
};

// One column's compiled criteria.
struct colTest {
  std::int64_t col = 0;
  std::unordered_map<std::string, bool> hidden;
  CondTest cond;
  bool local = false;
};

std::string trimmed(std::string_view s) {
  std::size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string_view::npos ? std::string() : std::string(s.substr(a, b - a + 1));
}

}  // namespace

std::string_view String(CondOp op) { return op < CondOps ? opTable[op].name : std::string_view(); }
std::string_view Title(CondOp op) { return op < CondOps ? opTable[op].title : std::string_view(); }

std::optional<CondOp> condNamed(std::string_view name) {
  for (int i = 0; i < CondOps; ++i)
    if (opTable[i].name == name) return CondOp(i);
  return std::nullopt;
}

CondTest Condition::Test() const {
  CondOp op = Op;
  std::string lowered = unicode::ToLower(Arg);
  value::Value target;
  if (auto p = value::ParseValue(trimmed(Arg))) {
    target.Kind = value::KindNumber;
    target.Num = p->Num;
  } else {
    target.Kind = value::KindText;
    target.Str = Arg;
  }
  auto cmp = [target](const value::Value& v) -> std::optional<int> {
    if (v.Kind != target.Kind || (v.Kind != value::KindNumber && v.Kind != value::KindText)) return std::nullopt;
    return value::Compare(v, target);
  };
  return [op, lowered = std::move(lowered), cmp](const value::Value& v, std::string_view t) -> bool {
    switch (op) {
      case CondEmpty: return t.empty();
      case CondNotEmpty: return !t.empty();
      case CondContains: return unicode::ToLower(t).find(lowered) != std::string::npos;
      case CondNotContains: return unicode::ToLower(t).find(lowered) == std::string::npos;
      case CondStartsWith: return unicode::ToLower(t).starts_with(lowered);
      case CondEndsWith: return unicode::ToLower(t).ends_with(lowered);
      case CondExactly: return unicode::ToLower(t) == lowered;
      case CondGT: { auto c = cmp(v); return c && *c > 0; }
      case CondGE: { auto c = cmp(v); return c && *c >= 0; }
      case CondLT: { auto c = cmp(v); return c && *c < 0; }
      case CondLE: { auto c = cmp(v); return c && *c <= 0; }
      case CondEQ: { auto c = cmp(v); return c && *c == 0; }
      case CondNE: { auto c = cmp(v); return !c || *c != 0; }
      default: return true;
    }
  };
}

void encodeCriteria(qjson::Encoder& e, const Criteria& c) {
  e.BeginObject();
  if (!c.Hidden.empty()) {
    e.Key("hidden").BeginArray();
    for (const std::string& h : c.Hidden) e.String(h);
    e.EndArray();
  }
  e.OmitEmpty("condition", String(c.Cond.Op)).OmitEmpty("value", c.Cond.Arg).EndObject();
}

std::string Criteria::JSON() const {
  std::string out;
  qjson::Encoder e(out);
  encodeCriteria(e, *this);
  return out;
}

Result<Criteria> ParseCriteria(std::string_view text) {
  auto v = qjson::Decode(text);
  if (!v) return std::unexpected(std::move(v.error()));
  if (v->Kind != qjson::KindObject) return Fail("criteria: {} where an object was expected", qjson::KindName(v->Kind));
  Criteria c;
  if (const qjson::Value* h = v->Find("hidden"); h && h->Kind != qjson::KindNull) {
    if (h->Kind != qjson::KindArray) return Fail("hidden: {} where an array was expected", qjson::KindName(h->Kind));
    for (const qjson::Value& e : h->Elems) {
      auto s = e.AsString();
      if (!s) return FailWrap(std::move(s.error()), "hidden: ");
      c.Hidden.push_back(std::move(*s));
    }
  }
  std::string cond, arg;
  if (const qjson::Value* m = v->Find("condition")) {
    auto s = m->AsString();
    if (!s) return FailWrap(std::move(s.error()), "condition: ");
    cond = std::move(*s);
  }
  if (const qjson::Value* m = v->Find("value")) {
    auto s = m->AsString();
    if (!s) return FailWrap(std::move(s.error()), "value: ");
    arg = std::move(*s);
  }
  auto op = condNamed(cond);
  if (!op) return Fail("unknown filter condition {}", Quote(cond));
  c.Cond.Op = *op;
  if (TakesArg(*op)) c.Cond.Arg = std::move(arg);
  return c;
}

sheet::Filter normalised(const sheet::Filter& f) {
  sheet::Filter out{f.Range, {}};
  for (const auto& [col, cr] : f.Cols)
    if (!cr.IsZero()) out.Cols.emplace(col, cr);
  return out;
}

std::optional<sheet::Filter> shiftFilter(const sheet::Filter& f, bool rows, const formula::Span& span) {
  sheet::Filter out{f.Range, {}};
  Rect& r = out.Range;
  auto iv = rows ? span.Interval(r.From.Row, r.To.Row) : span.Interval(r.From.Col, r.To.Col);
  if (!iv) return std::nullopt;
  (rows ? r.From.Row : r.From.Col) = iv->first;
  (rows ? r.To.Row : r.To.Col) = iv->second;
  for (const auto& [col, cr] : f.Cols) {
    std::optional<std::int64_t> c = rows ? std::optional<std::int64_t>(col) : span.Point(col);
    if (c && *c >= r.From.Col && *c <= r.To.Col) out.Cols.emplace(*c, cr);
  }
  return out;
}

// --- Sheet -----------------------------------------------------------------------------------------------------

std::optional<sheet::Filter> Sheet::Filter() const {
  if (!view_.filter) return std::nullopt;
  return normalised(*view_.filter);
}

std::optional<Rect> Sheet::FilterRange() const {
  if (!view_.filter) return std::nullopt;
  return view_.filter->Range;
}

bool Sheet::ColumnFiltered(std::int64_t col) const {
  if (!view_.filter) return false;
  auto it = view_.filter->Cols.find(col);
  return it != view_.filter->Cols.end() && !it->second.IsZero();
}

void Sheet::setFilter(std::string label, const sheet::Filter* f) {
  std::optional<sheet::Filter> next, cur = Filter();
  if (f) next = normalised(*f);
  if (next == cur) return;
  Rect focus = next ? next->Range : cur->Range;
  wb_->change(this, std::move(label), focus, [&] {
    recordView();
    view_.filter = next ? std::make_shared<const sheet::Filter>(std::move(*next)) : nullptr;
    ++version_;
  });
}

void Sheet::LoadFilter(const sheet::Filter& f) {
  view_.filter = std::make_shared<const sheet::Filter>(normalised(f));
  ++version_;
}

void Sheet::CreateFilter(Rect r) {
  sheet::Filter f{r, {}};
  setFilter("create a filter on " + r.String(), &f);
}

void Sheet::RemoveFilter() { setFilter("remove the filter", nullptr); }

void Sheet::FilterColumn(std::int64_t col, std::vector<std::string> hidden, CondOp op, std::string arg) {
  std::optional<sheet::Filter> f = Filter();
  if (!f) return;
  if (!hidden.empty() || op != CondNone) {
    std::sort(hidden.begin(), hidden.end());
    hidden.erase(std::unique(hidden.begin(), hidden.end()), hidden.end());
    f->Cols[col] = Criteria{std::move(hidden), Condition{op, std::move(arg)}};
  } else {
    f->Cols.erase(col);
  }
  setFilter("filter column " + formula::ColName(col), &*f);
}

std::string Sheet::ShownText(Addr a) const {
  if (!Filled(a)) return {};
  return FormatTextIn(Value(a), DisplayFormat(a), locale::Canonical());
}

Rect Sheet::filterData(Rect r) const {
  Rect out = r;
  auto b = cells_.filled().bounds(r.From, r.To);
  out.To.Row = b ? std::max(b->To.Row, r.From.Row) : r.From.Row;
  return out;
}

namespace {

std::vector<colTest> criteriaTests(const Sheet& s, const sheet::Filter& f, std::int64_t skip) {
  std::vector<colTest> out;
  bool canonical = locale::IsCanonical(&s.Locale());
  for (const auto& [col, cr] : f.Cols) {
    if (col == skip || cr.IsZero()) continue;
    colTest t;
    t.col = col;
    for (const std::string& h : cr.Hidden) t.hidden[h] = true;
    t.cond = cr.Cond.Test();
    t.local = OnText(cr.Cond.Op) && !canonical;
    out.push_back(std::move(t));
  }
  return out;
}

bool passes(const Sheet& s, std::int64_t row, const std::vector<colTest>& tests) {
  for (const colTest& t : tests) {
    Addr a{t.col, row};
    std::string shown = s.ShownText(a);
    if (t.hidden.contains(shown)) return false;
    if (!t.cond(s.Value(a), t.local ? s.LocalText(a) : shown)) return false;
  }
  return true;
}

}  // namespace

bool Sheet::rowPasses(std::int64_t row, const sheet::Filter& f, std::int64_t skip) const {
  return passes(*this, row, criteriaTests(*this, f, skip));
}

namespace {

void updateHidden(const Sheet& s, HiddenCache& h, const std::shared_ptr<const Filter>& f, std::uint64_t version) {
  h = HiddenCache{};
  h.valid = true;
  h.of = f;
  h.at = version;
  if (!f || f->Cols.empty()) return;
  std::vector<colTest> tests = criteriaTests(s, *f, -1);
  std::int64_t last = s.filterData(f->Range).To.Row;
  for (std::int64_t r = f->Range.From.Row + 1; r <= last; ++r)
    if (!passes(s, r, tests)) h.rows.insert(r);
  std::int64_t r = last + 1;
  if (r <= f->Range.To.Row && !passes(s, r, tests)) h.tail = Rect{{0, r}, {0, f->Range.To.Row}};
}

}  // namespace

bool Sheet::RowHidden(std::int64_t row) const {
  if (!view_.filter) return false;
  if (!hidden_.valid || hidden_.of != view_.filter || hidden_.at != version_)
    updateHidden(*this, hidden_, view_.filter, version_);
  if (row >= hidden_.tail.From.Row && row <= hidden_.tail.To.Row) return true;
  return hidden_.rows.contains(row);
}

std::int64_t Sheet::HiddenRows() const {
  if (!view_.filter) return 0;
  RowHidden(0);
  std::int64_t tail = std::max<std::int64_t>(0, hidden_.tail.To.Row - hidden_.tail.From.Row + 1);
  return std::int64_t(hidden_.rows.size()) + tail;
}

std::optional<std::int64_t> Sheet::NextShownRow(std::int64_t row, std::int64_t step) const {
  for (std::int64_t r = row + step; r >= 0 && r < formula::MaxRows; r += step) {
    if (!RowHidden(r)) return r;
    if (r >= hidden_.tail.From.Row && r <= hidden_.tail.To.Row) r = step < 0 ? hidden_.tail.From.Row : hidden_.tail.To.Row;
  }
  return std::nullopt;
}

std::vector<FilterValue> Sheet::valuesList(Rect range, std::int64_t col, const sheet::Filter* f, std::int64_t skip,
                                           const std::vector<std::string>& hidden, bool skipBlank) const {
  std::vector<colTest> tests;
  if (f) tests = criteriaTests(*this, *f, skip);
  struct seen {
    value::Value v;
    std::string label;
    std::int64_t count = 0;
  };
  std::unordered_map<std::string, seen> counts;
  std::vector<std::string> order;
  std::int64_t last = filterData(range).To.Row;
  auto note = [&](const std::string& s, auto&& first, std::int64_t n) {
    auto [it, fresh] = counts.try_emplace(s);
    if (fresh) {
      first(it->second);
      order.push_back(s);
    }
    it->second.count += n;
  };
  for (std::int64_t r = range.From.Row + 1; r <= last; ++r) {
    if (!passes(*this, r, tests)) continue;
    if (skipBlank && !cells_.filled().bounds({range.From.Col, r}, {range.To.Col, r})) continue;
    Addr a{col, r};
    std::string s = ShownText(a);
    note(s, [&](seen& e) { e.v = Value(a); e.label = localLabel(a, s); }, 1);
  }
  if (!skipBlank && range.To.Row > last && passes(*this, last + 1, tests))
    note(std::string(), [](seen&) {}, range.To.Row - last);
  const locale::Locale& loc = Locale();
  for (const std::string& h : hidden) {
    if (counts.contains(h)) continue;
    note(h, [&](seen& e) {
      e.label = LocalArg(h, &loc);
      if (auto p = value::ParseValue(h)) {
        e.v.Kind = value::KindNumber;
        e.v.Num = p->Num;
      } else {
        e.v.Kind = value::KindText;
        e.v.Str = h;
      }
    }, 0);
  }
  std::sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
    if (a.empty() != b.empty()) return b.empty();
    int c = value::Compare(counts[a].v, counts[b].v);
    return c != 0 ? c < 0 : a < b;
  });
  std::vector<FilterValue> out;
  for (const std::string& s : order) {
    const seen& e = counts[s];
    bool shown = std::find(hidden.begin(), hidden.end(), s) == hidden.end();
    out.push_back(FilterValue{s, e.label, e.count, shown});
  }
  return out;
}

std::vector<FilterValue> Sheet::FilterValues(std::int64_t col) const {
  if (!view_.filter) return {};
  std::vector<std::string> hidden;
  if (auto it = view_.filter->Cols.find(col); it != view_.filter->Cols.end()) hidden = it->second.Hidden;
  return valuesList(view_.filter->Range, col, view_.filter.get(), col, hidden, false);
}

}  // namespace qel::sheet
