// The autofilter: criteria per column, the condition tests, the steps that set the filter, the cache of hidden
// rows and the picker's value list.

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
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
  std::sort(out.begin(), out.end(), [](const colTest& a, const colTest& b) { return a.col < b.col; });
  return out;
}

// The shown texts of one column. A typed cell's text follows from its slot alone where no line format lends it a
// format (its value, and the format of its look), so each distinct slot is formatted once and later rows of it
// get its entry; formulas, spilled and derived cells, and every cell of a sheet with line formats, are formatted
// each time.
class columnTexts {
 public:
  struct Entry {
    std::string shown;
    value::Value v;
    value::Format f;
    std::optional<std::string> local;  // the text in the workbook's locale, once asked
  };
  static constexpr std::uint32_t Once = 0xFFFFFFFF;  // the id of an entry formatted for its row alone

  columnTexts(const Sheet& s, std::int64_t col) : s_(s), col_(col), memo_(s.lines().none()) {}

  // The entry of the cell at row, valid until the next call, and its id: the same id for the same entry of every
  // row, Once for an entry of that row alone.
  std::pair<const Entry*, std::uint32_t> at(std::int64_t row) {
    Addr a{col_, row};
    const CellStore& cells = s_.cells();
    // Rows come in ascending order: the block is looked up once per 1,024 rows.
    if ((row >> 10) != blockNum_) {
      blockNum_ = row >> 10;
      block_ = cells.stored().block(col_, blockNum_);
    }
    const std::int64_t r = row & 1023;
    if (!block_ || !block_->test(r)) return blank();
    const Slot& sl = block_->vals[block_->index(r)];
    if (!memo_ || sl.kind > SlotText) return once(a);
    if (sl.kind == SlotBlank) return blank();
    std::uint64_t bits;
    std::memcpy(&bits, &sl.num, sizeof bits);
    Key k{bits, sl.ref, sl.look, sl.kind};
    Known& hit = recent_[KeyHash()(k) & (Recent - 1)];
    if (hit.id != Once && hit.k == k) return {&entries_[hit.id], hit.id};
    auto [it, fresh] = ids_.try_emplace(k, std::uint32_t(entries_.size()));
    if (fresh) {
      if (entries_.size() >= MaxEntries) {
        ids_.erase(it);
        return once(a);
      }
      Entry& e = entries_.emplace_back();
      e.v = cells.slotValue(sl);
      const Look& look = cells.lookOf(sl);
      e.f = look.f.IsZero() ? look.Auto : look.f;
      e.shown = FormatTextIn(e.v, e.f, locale::Canonical());
    }
    hit = Known{k, it->second};
    return {&entries_[hit.id], hit.id};
  }

  // The entry's text in the workbook's locale.
  const std::string& local(const Entry& e) {
    if (!e.local) const_cast<Entry&>(e).local = e.shown.empty() ? std::string() : FormatTextIn(e.v, e.f, s_.Locale());
    return *e.local;
  }

 private:
  struct Key {
    std::uint64_t num = 0;
    std::uint32_t ref = 0;
    std::uint16_t look = 0;
    std::uint8_t kind = 0xFF;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      std::uint64_t h = (k.num ^ (std::uint64_t(k.ref) << 24 | std::uint64_t(k.look) << 8 | k.kind)) * 0x9E3779B97F4A7C15ull;
      return std::size_t(h ^ (h >> 29));
    }
  };
  // The entries met last, by their hash: a column of a few distinct values finds each here without the map.
  struct Known {
    Key k;
    std::uint32_t id = Once;
  };
  static constexpr std::size_t Recent = 256;
  // Past this many distinct cells (a column of measurements) the rest are formatted row by row.
  static constexpr std::size_t MaxEntries = 1 << 16;

  std::pair<const Entry*, std::uint32_t> blank() {
    if (blankID_ == Once) {
      blankID_ = std::uint32_t(entries_.size());
      entries_.emplace_back();
    }
    return {&entries_[blankID_], blankID_};
  }
  std::pair<const Entry*, std::uint32_t> once(Addr a) {
    one_.v = s_.Value(a);
    one_.f = s_.DisplayFormat(a);
    one_.shown = s_.Filled(a) ? FormatTextIn(one_.v, one_.f, locale::Canonical()) : std::string();
    one_.local.reset();
    return {&one_, Once};
  }

  const Sheet& s_;
  std::int64_t col_;
  bool memo_;
  std::deque<Entry> entries_;
  std::unordered_map<Key, std::uint32_t, KeyHash> ids_;
  std::array<Known, Recent> recent_{};
  std::int64_t blockNum_ = -1;
  const RowBlock* block_ = nullptr;
  std::uint32_t blankID_ = Once;
  Entry one_;
};

// The compiled criteria with the shown texts of their columns: whether a row passes, each test judged once per
// distinct entry of its column.
class rowTests {
 public:
  rowTests(const Sheet& s, std::vector<colTest> tests) : tests_(std::move(tests)) {
    for (const colTest& t : tests_) {
      texts_.emplace_back(s, t.col);
      verdicts_.emplace_back();
    }
  }
  bool empty() const { return tests_.empty(); }
  bool passes(std::int64_t row) {
    for (std::size_t i = 0; i < tests_.size(); ++i) {
      auto [e, id] = texts_[i].at(row);
      if (id == columnTexts::Once) {
        if (!judge(i, *e)) return false;
        continue;
      }
      std::vector<std::int8_t>& known = verdicts_[i];
      if (id >= known.size()) known.resize(std::size_t(id) + 1, -1);
      if (known[id] < 0) known[id] = judge(i, *e) ? 1 : 0;
      if (known[id] == 0) return false;
    }
    return true;
  }

 private:
  bool judge(std::size_t i, const columnTexts::Entry& e) {
    const colTest& t = tests_[i];
    if (t.hidden.contains(e.shown)) return false;
    return t.cond(e.v, t.local ? texts_[i].local(e) : e.shown);
  }

  std::vector<colTest> tests_;
  std::deque<columnTexts> texts_;
  std::vector<std::vector<std::int8_t>> verdicts_;
};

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
  h.valid = true;
  h.of = f;
  h.at = version;
  h.rows.clear();
  h.count = 0;
  h.base = 0;
  h.tail = Rect{{0, 1}, {0, 0}};
  if (!f || f->Cols.empty()) return;
  rowTests tests(s, criteriaTests(s, *f, -1));
  std::int64_t first = f->Range.From.Row + 1, last = s.filterData(f->Range).To.Row;
  h.base = first;
  if (last >= first) h.rows.assign(std::size_t((last - first) / 64 + 1), 0);
  for (std::int64_t r = first; r <= last; ++r) {
    if (tests.passes(r)) continue;
    h.rows[std::size_t((r - first) >> 6)] |= std::uint64_t(1) << ((r - first) & 63);
    ++h.count;
  }
  std::int64_t r = last + 1;
  if (r <= f->Range.To.Row && !tests.passes(r)) h.tail = Rect{{0, r}, {0, f->Range.To.Row}};
}

}  // namespace

bool Sheet::RowHidden(std::int64_t row) const {
  if (!view_.filter) return false;
  if (!hidden_.valid || hidden_.of != view_.filter || hidden_.at != version_)
    updateHidden(*this, hidden_, view_.filter, version_);
  if (row >= hidden_.tail.From.Row && row <= hidden_.tail.To.Row) return true;
  std::int64_t i = row - hidden_.base;
  if (i < 0 || i >= std::int64_t(hidden_.rows.size()) * 64) return false;
  return (hidden_.rows[std::size_t(i >> 6)] >> (i & 63)) & 1;
}

std::int64_t Sheet::HiddenRows() const {
  if (!view_.filter) return 0;
  RowHidden(0);
  std::int64_t tail = std::max<std::int64_t>(0, hidden_.tail.To.Row - hidden_.tail.From.Row + 1);
  return hidden_.count + tail;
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
  rowTests tests(*this, f ? criteriaTests(*this, *f, skip) : std::vector<colTest>{});
  struct seen {
    value::Value v;
    std::string label;
    std::int64_t count = 0;
  };
  std::unordered_map<std::string, seen> counts;
  std::vector<std::string> order;
  std::int64_t last = filterData(range).To.Row;
  auto note = [&](const std::string& s, auto&& first, std::int64_t n) -> seen& {
    auto [it, fresh] = counts.try_emplace(s);
    if (fresh) {
      first(it->second);
      order.push_back(s);
    }
    it->second.count += n;
    return it->second;
  };
  columnTexts texts(*this, col);
  // The entry of each id where its text is counted, so that later rows of it skip the lookup by text.
  std::vector<seen*> byID;
  const bool canonical = locale::IsCanonical(&Locale());
  for (std::int64_t r = range.From.Row + 1; r <= last; ++r) {
    if (!tests.empty() && !tests.passes(r)) continue;
    if (skipBlank && !cells_.filled().bounds({range.From.Col, r}, {range.To.Col, r})) continue;
    auto [e, id] = texts.at(r);
    if (id != columnTexts::Once && id < byID.size() && byID[id]) {
      ++byID[id]->count;
      continue;
    }
    seen& counted = note(e->shown, [&](seen& x) {
      x.v = e->v;
      x.label = e->shown.empty() || canonical ? e->shown : texts.local(*e);
    }, 1);
    if (id != columnTexts::Once) {
      if (id >= byID.size()) byID.resize(std::size_t(id) + 1, nullptr);
      byID[id] = &counted;
    }
  }
  if (!skipBlank && range.To.Row > last && tests.passes(last + 1))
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
