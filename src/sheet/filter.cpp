// The autofilter: criteria per column, the condition tests, the steps that set the filter, the cache of hidden
// rows and the picker's value list.

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/quote.h"
#include "base/unicode.h"
#include "locale/locale.h"
#include "sheet/store/cores.h"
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

// The first eight bytes of a text as one number, bytes unsigned and zeros after its end: numbers that order as
// the texts' starts do.
std::uint64_t headOf(std::string_view t) {
  std::uint64_t head = 0;
  for (std::size_t k = 0; k < 8; ++k) head = head << 8 | (k < t.size() ? std::uint8_t(t[k]) : 0);
  return head;
}

// A set of texts that outlive it, built on every core: a filter column's hidden texts, asked about once per
// distinct cell of the rows, which may be a million. The texts are hashed into one table a part of the hashes,
// each part filled by a thread of its own. An entry holds the text's first eight bytes and its length beside the
// hash, so that a text of up to eight bytes (most shown numbers) is found without reading the texts: one read of
// the table a question, where the table is far larger than the caches.
class textSet {
 public:
  textSet() = default;
  explicit textSet(const std::vector<std::string>& texts) : texts_(texts.begin(), texts.end()) {
    if (texts_.empty()) return;
    // Each text's entry, made on every core; the parts then place them without reading the texts.
    std::vector<std::uint64_t> hashes(texts_.size());
    std::vector<entry> made(texts_.size());
    onAllCores(texts_.size(), 16384, [&](std::size_t i0, std::size_t i1) {
      for (std::size_t i = i0; i < i1; ++i) {
        hashes[i] = std::hash<std::string_view>()(texts_[i]);
        made[i] = entry{headOf(texts_[i]), markOf(hashes[i], texts_[i].size()), std::uint32_t(i + 1)};
      }
    });
    auto fill = [&](std::size_t p0, std::size_t p1) {
      for (std::size_t p = p0; p < p1; ++p) {
        std::size_t n = 0;
        for (std::uint64_t h : hashes) n += partOf(h) == p;
        std::vector<entry>& slots = parts_[p];
        slots.assign(std::bit_ceil(2 * n + 2), entry{});
        const std::uint64_t mask = slots.size() - 1;
        for (std::size_t i = 0; i < hashes.size(); ++i) {
          if (partOf(hashes[i]) != p) continue;
          std::uint64_t at = hashes[i] & mask;
          while (slots[at].at != 0) at = (at + 1) & mask;
          slots[at] = made[i];
        }
      }
    };
    // A few texts (a criterion of a handful) are placed here: threads would cost more than the work.
    if (texts_.size() < 16384) fill(0, Parts);
    else onAllCores(Parts, 1, fill);
  }
  bool contains(std::string_view t) const {
    if (texts_.empty()) return false;
    const std::uint64_t h = std::hash<std::string_view>()(t), head = headOf(t);
    const std::vector<entry>& slots = parts_[partOf(h)];
    const std::uint64_t mask = slots.size() - 1;
    const std::uint32_t mark = markOf(h, t.size());
    for (std::uint64_t at = h & mask; slots[at].at != 0; at = (at + 1) & mask) {
      const entry& e = slots[at];
      if (e.mark != mark || e.head != head) continue;
      // Equal lengths of at most eight bytes and equal first eight bytes: the texts are equal.
      if (t.size() <= 8 || texts_[e.at - 1] == t) return true;
    }
    return false;
  }

 private:
  struct entry {
    std::uint64_t head = 0;
    std::uint32_t mark = 0;
    std::uint32_t at = 0;  // 1 + the text's index; 0 marks an empty entry
  };
  static constexpr std::size_t Parts = 16;
  static std::size_t partOf(std::uint64_t h) { return std::size_t(h >> 60); }
  // 28 bits of the hash beside the length (15 for any above 14), so that texts of different lengths never agree.
  static std::uint32_t markOf(std::uint64_t h, std::size_t len) {
    return std::uint32_t(h >> 16) << 4 | std::uint32_t(std::min<std::size_t>(len, 15));
  }

  std::vector<std::string_view> texts_;
  std::array<std::vector<entry>, Parts> parts_;
};

// Puts texts in the order strings compare in, on every core. Most texts differ in their first eight bytes, so the
// sort compares those as one number (bytes unsigned, as strings compare them) and reads the texts only where they
// agree; the strings are then moved once into their order.
void sortTexts(std::vector<std::string>& texts) {
  struct keyed {
    std::uint64_t head;
    std::uint32_t at;
  };
  const std::size_t n = texts.size();
  std::vector<keyed> order(n);
  onAllCores(n, 16384, [&](std::size_t i0, std::size_t i1) {
    for (std::size_t i = i0; i < i1; ++i) order[i] = keyed{headOf(texts[i]), std::uint32_t(i)};
  });
  sortOnAllCores(order, [&](const keyed& a, const keyed& b) {
    return a.head != b.head ? a.head < b.head : texts[a.at] < texts[b.at];
  });
  std::vector<std::string> sorted(n);
  onAllCores(n, 16384, [&](std::size_t i0, std::size_t i1) {
    for (std::size_t i = i0; i < i1; ++i) sorted[i] = std::move(texts[order[i].at]);
  });
  texts = std::move(sorted);
}

// One column's compiled criteria. The hidden texts are views of the filter's own: the filter outlives the tests
// made of it.
struct colTest {
  std::int64_t col = 0;
  textSet hidden;
  CondTest cond;
  bool local = false;
  bool hides(std::string_view shown) const { return hidden.contains(shown); }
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

void dropZero(sheet::Filter& f) {
  std::erase_if(f.Cols, [](const auto& kv) { return kv.second.IsZero(); });
}

sheet::Filter normalised(const sheet::Filter& f) {
  sheet::Filter out = f;
  dropZero(out);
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

void Sheet::setFilter(std::string label, std::optional<sheet::Filter> next) {
  // The filter installed is normalised already: it is compared where it stands, not copied.
  if (next) dropZero(*next);
  if (next ? view_.filter && *view_.filter == *next : !view_.filter) return;
  Rect focus = next ? next->Range : view_.filter->Range;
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
  setFilter("create a filter on " + r.String(), sheet::Filter{r, {}});
}

void Sheet::RemoveFilter() { setFilter("remove the filter", std::nullopt); }

void Sheet::FilterColumn(std::int64_t col, std::vector<std::string> hidden, CondOp op, std::string arg) {
  if (!view_.filter) return;
  // The other columns' criteria are copied; the column's own are replaced, so never copied.
  sheet::Filter f{view_.filter->Range, {}};
  for (const auto& [c, cr] : view_.filter->Cols)
    if (c != col) f.Cols.emplace(c, cr);
  if (!hidden.empty() || op != CondNone) {
    if (!std::is_sorted(hidden.begin(), hidden.end())) sortTexts(hidden);
    hidden.erase(std::unique(hidden.begin(), hidden.end()), hidden.end());
    f.Cols[col] = Criteria{std::move(hidden), Condition{op, std::move(arg)}};
  }
  setFilter("filter column " + formula::ColName(col), std::move(f));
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
    t.hidden = textSet(cr.Hidden);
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
    const Slot* found = slotAt(row);
    if (!found) return blank();
    const Slot& sl = *found;
    if (!memo_ || sl.kind > SlotText) return once(a);
    if (sl.kind == SlotBlank) return blank();
    if (distinct_) {
      one_ = entryOf(s_.cells(), sl);
      return {&one_, Once};
    }
    std::uint64_t bits;
    std::memcpy(&bits, &sl.num, sizeof bits);
    Key k{bits, sl.ref, sl.look, sl.kind};
    Known& hit = recent_[KeyHash()(k) & (Recent - 1)];
    if (hit.id != Once && hit.k == k) {
      ++repeats_;
      return {&entries_[hit.id], hit.id};
    }
    auto [it, fresh] = ids_.try_emplace(k, std::uint32_t(entries_.size()));
    if (fresh) {
      // A column whose cells seldom repeat gains nothing from remembering them: once the first few thousand
      // show that, each later cell is formatted from its slot and forgotten.
      distinct_ = entries_.size() >= Probe && repeats_ < entries_.size();
      if (entries_.size() >= MaxEntries || distinct_) {
        ids_.erase(it);
        one_ = entryOf(s_.cells(), sl);
        return {&one_, Once};
      }
      entries_.push_back(entryOf(s_.cells(), sl));
    } else {
      ++repeats_;
    }
    hit = Known{k, it->second};
    return {&entries_[hit.id], hit.id};
  }

  // The stored slot at row, else null; rows come in ascending order, so the block is looked up once per 1,024 rows.
  const Slot* slotAt(std::int64_t row) {
    if ((row >> 10) != blockNum_) {
      blockNum_ = row >> 10;
      block_ = s_.cells().stored().block(col_, blockNum_);
    }
    const std::int64_t r = row & 1023;
    if (!block_ || !block_->test(r)) return nullptr;
    return &block_->vals[block_->index(r)];
  }
  // Whether the entry of a typed slot (a kind up to SlotText) follows from the slot alone, so that entryOf makes it.
  bool memo() const { return memo_; }
  // The entry of a typed slot, from its value and the format of its look.
  static Entry entryOf(const CellStore& cells, const Slot& sl) {
    Entry e;
    e.v = cells.slotValue(sl);
    const Look& look = cells.lookOf(sl);
    e.f = look.f.IsZero() ? look.Auto : look.f;
    e.shown = FormatTextIn(e.v, e.f, locale::Canonical());
    return e;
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
  // The distinct cells met before a column with fewer repeats than them is taken for one of distinct cells.
  static constexpr std::size_t Probe = 4096;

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
  std::size_t repeats_ = 0;  // rows that met a remembered entry
  bool distinct_ = false;    // no more cells are remembered
  Entry one_;
};

// The compiled criteria with the shown texts of their columns: whether a row passes, each test judged once per
// distinct entry of its column.
class rowTests {
 public:
  rowTests(const Sheet& s, const std::vector<colTest>& tests) : tests_(tests) {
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
    if (t.hides(e.shown)) return false;
    return t.cond(e.v, t.local ? texts_[i].local(e) : e.shown);
  }

  const std::vector<colTest>& tests_;
  std::deque<columnTexts> texts_;
  std::vector<std::vector<std::int8_t>> verdicts_;
};

bool passes(const Sheet& s, std::int64_t row, const std::vector<colTest>& tests) {
  for (const colTest& t : tests) {
    Addr a{t.col, row};
    std::string shown = s.ShownText(a);
    if (t.hides(shown)) return false;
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
  const std::vector<colTest> compiled = criteriaTests(s, *f, -1);
  std::int64_t first = f->Range.From.Row + 1, last = s.filterData(f->Range).To.Row;
  h.base = first;
  if (last >= first) h.rows.assign(std::size_t((last - first) / 64 + 1), 0);
  // The rows judged on every core, 64 rows a word, so that no two threads write one word; a column of many
  // distinct texts formats each row's.
  std::atomic<std::int64_t> count = 0;
  onAllCores(h.rows.size(), 256, [&](std::size_t w0, std::size_t w1) {
    rowTests tests(s, compiled);
    std::int64_t n = 0;
    for (std::int64_t r = first + std::int64_t(w0) * 64, end = std::min(last + 1, first + std::int64_t(w1) * 64);
         r < end; ++r) {
      if (tests.passes(r)) continue;
      h.rows[std::size_t((r - first) >> 6)] |= std::uint64_t(1) << ((r - first) & 63);
      ++n;
    }
    count += n;
  });
  h.count = count;
  rowTests tests(s, compiled);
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
    if (r >= hidden_.tail.From.Row && r <= hidden_.tail.To.Row) {
      r = step < 0 ? hidden_.tail.From.Row : hidden_.tail.To.Row;
      continue;
    }
    // Within the hidden rows' words, the walk goes on from the next row whose bit is clear: a filter that shows a
    // few rows of a million is passed a word at a time.
    const std::int64_t i = r - hidden_.base, words = std::int64_t(hidden_.rows.size());
    if ((step != 1 && step != -1) || i < 0 || i >= words * 64) continue;
    std::int64_t w = i >> 6;
    if (step > 0) {
      std::uint64_t clear = ~hidden_.rows[std::size_t(w)] & (~std::uint64_t(0) << (i & 63));
      while (!clear && ++w < words) clear = ~hidden_.rows[std::size_t(w)];
      r = (w < words ? hidden_.base + w * 64 + std::countr_zero(clear) : hidden_.base + words * 64) - 1;
    } else {
      std::uint64_t clear = ~hidden_.rows[std::size_t(w)] & (~std::uint64_t(0) >> (63 - (i & 63)));
      while (!clear && --w >= 0) clear = ~hidden_.rows[std::size_t(w)];
      r = (w >= 0 ? hidden_.base + w * 64 + 63 - std::countl_zero(clear) : hidden_.base - 1) + 1;
    }
  }
  return std::nullopt;
}

namespace {

// A typed slot as the value list meets it: the slot (its flags and decimals left out, as its entry needs none of
// them) and the first row that holds it.
struct metSlot {
  std::uint64_t bits;
  std::uint32_t ref;
  std::uint16_t look;
  std::uint8_t kind;
  std::int64_t row;
  auto key() const { return std::tuple(bits, ref, look, kind); }
};

// One shown text of the value list: the value and row of its first cell, its label and its count.
struct listed {
  std::string text, label;
  value::Value v;
  std::int64_t row = 0;
  std::int64_t count = 0;
};

}  // namespace

namespace {

// The value list of a column of numbers of one look whose format rounds as the numbers run (General, fixed
// decimals, percent), with no hidden text to add: equal texts then come from neighbouring numbers, so one sort by
// number gives the list, each distinct number formatted once and its text merged with the one before where they
// meet. Nothing for any other column.
std::optional<std::vector<FilterValue>> numbersInOrder(const Sheet& s, std::vector<std::vector<metSlot>>& typed,
                                                       const std::vector<std::vector<listed>>& shown,
                                                       const std::vector<std::string>& hidden, bool canonical) {
  if (!hidden.empty()) return std::nullopt;
  std::int64_t blanks = 0;
  for (const std::vector<listed>& part : shown)
    for (const listed& e : part) {
      if (!e.text.empty()) return std::nullopt;
      blanks += e.count;
    }
  std::optional<std::uint16_t> look;
  std::size_t n = 0;
  for (const std::vector<metSlot>& part : typed)
    for (const metSlot& m : part) {
      if (m.kind != SlotNumber || (look && *look != m.look)) return std::nullopt;
      look = m.look;
      ++n;
    }
  if (!look) return std::nullopt;
  Slot probe;
  probe.look = *look;
  probe.kind = SlotNumber;
  const value::Format f = columnTexts::entryOf(s.cells(), probe).f;
  if (!f.Pattern.empty() || (f.Kind != value::FormatKind::Auto && f.Kind != value::FormatKind::Number &&
                             f.Kind != value::FormatKind::Percent))
    return std::nullopt;
  std::vector<metSlot> met;
  met.reserve(n);
  for (std::vector<metSlot>& part : typed) {
    met.insert(met.end(), part.begin(), part.end());
    part = {};
  }
  const auto num = [](const metSlot& m) { return std::bit_cast<double>(m.bits); };
  sortOnAllCores(met, [&](const metSlot& x, const metSlot& y) {
    const double a = num(x), b = num(y);
    if (a != b) return a < b;
    return x.bits != y.bits ? x.bits < y.bits : x.row < y.row;
  });
  std::vector<std::pair<std::size_t, std::int64_t>> distinct;  // the first of each number in met, and its count
  for (std::size_t i = 0; i < met.size(); ++i) {
    if (i > 0 && met[i].bits == met[i - 1].bits) {
      ++distinct.back().second;
      continue;
    }
    distinct.emplace_back(i, 1);
  }
  std::vector<std::string> texts(distinct.size()), labels(canonical ? 0 : distinct.size());
  onAllCores(distinct.size(), 4096, [&](std::size_t i0, std::size_t i1) {
    for (std::size_t i = i0; i < i1; ++i) {
      const value::Value v{value::KindNumber, num(met[distinct[i].first]), {}};
      texts[i] = FormatTextIn(v, f, locale::Canonical());
      if (!canonical) labels[i] = FormatTextIn(v, f, s.Locale());
    }
  });
  std::vector<std::size_t> starts;  // the first distinct number of each text
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (i == 0 || texts[i] != texts[i - 1]) starts.push_back(i);
  starts.push_back(texts.size());
  std::vector<FilterValue> out(starts.size() - 1 + (blanks > 0));
  onAllCores(starts.size() - 1, 16384, [&](std::size_t k0, std::size_t k1) {
    for (std::size_t k = k0; k < k1; ++k) {
      std::int64_t count = 0;
      for (std::size_t i = starts[k]; i < starts[k + 1]; ++i) count += distinct[i].second;
      FilterValue& e = out[k];
      e.Text = std::move(texts[starts[k]]);
      e.Label = canonical ? e.Text : std::move(labels[starts[k]]);
      e.Count = count;
      e.Shown = true;
    }
  });
  if (blanks > 0) out.back() = FilterValue{{}, {}, blanks, true};
  return out;
}

}  // namespace

std::vector<FilterValue> Sheet::valuesList(Rect range, std::int64_t col, const sheet::Filter* f, std::int64_t skip,
                                           const std::vector<std::string>& hidden, bool skipBlank) const {
  const std::vector<colTest> compiled = f ? criteriaTests(*this, *f, skip) : std::vector<colTest>{};
  const std::int64_t first = range.From.Row + 1, last = filterData(range).To.Row;
  const bool canonical = locale::IsCanonical(&Locale());
  // The rows walked on every core, a stretch of whole words of rows a thread. A typed cell is noted by its slot,
  // formatted later once per distinct slot; any other cell (a formula, a sheet with line formats) is formatted in
  // its row's walk.
  const std::size_t words = last >= first ? std::size_t((last - first) / 64 + 1) : 0;
  const std::size_t parts = std::clamp<std::size_t>(words / 256, 1, coreCount());
  std::vector<std::vector<metSlot>> typed(parts);
  std::vector<std::vector<listed>> shown(parts);
  onAllCores(parts, 1, [&](std::size_t t0, std::size_t t1) {
    for (std::size_t t = t0; t < t1; ++t) {
      rowTests tests(*this, compiled);
      columnTexts texts(*this, col);
      const std::int64_t from = first + std::int64_t(words * t / parts) * 64,
                         end = std::min(last + 1, first + std::int64_t(words * (t + 1) / parts) * 64);
      for (std::int64_t r = from; r < end; ++r) {
        if (!tests.empty() && !tests.passes(r)) continue;
        if (skipBlank && !cells_.filled().bounds({range.From.Col, r}, {range.To.Col, r})) continue;
        const Slot* sl = texts.slotAt(r);
        if (sl && texts.memo() && sl->kind <= SlotText && sl->kind != SlotBlank) {
          std::uint64_t bits;
          std::memcpy(&bits, &sl->num, sizeof bits);
          typed[t].push_back(metSlot{bits, sl->ref, sl->look, sl->kind, r});
          continue;
        }
        auto [e, id] = texts.at(r);
        std::vector<listed>& out = shown[t];
        // A blank place is one more row of the blank entry met last.
        if (id != columnTexts::Once && !out.empty() && out.back().text.empty() && e->shown.empty()) {
          ++out.back().count;
          continue;
        }
        out.push_back(listed{e->shown, e->shown.empty() || canonical ? e->shown : texts.local(*e), e->v, r, 1});
      }
    }
  });
  if (!skipBlank && range.To.Row > last) {
    rowTests tests(*this, compiled);
    if (tests.passes(last + 1)) shown.back().push_back(listed{{}, {}, {}, last + 1, range.To.Row - last});
  }
  if (auto list = numbersInOrder(*this, typed, shown, hidden, canonical); list) return std::move(*list);
  // The distinct slots, each with its first row and its count, formatted once each.
  std::vector<metSlot> met;
  for (std::vector<metSlot>& part : typed) {
    met.insert(met.end(), part.begin(), part.end());
    part = {};
  }
  sortOnAllCores(met, [](const metSlot& x, const metSlot& y) {
    return x.key() != y.key() ? x.key() < y.key() : x.row < y.row;
  });
  std::vector<std::pair<std::size_t, std::int64_t>> distinct;  // the first of each slot in met, and its count
  for (std::size_t i = 0; i < met.size(); ++i) {
    if (i > 0 && met[i].key() == met[i - 1].key()) {
      ++distinct.back().second;
      continue;
    }
    distinct.emplace_back(i, 1);
  }
  std::vector<listed> all(distinct.size());
  onAllCores(distinct.size(), 4096, [&](std::size_t i0, std::size_t i1) {
    for (std::size_t i = i0; i < i1; ++i) {
      const metSlot& m = met[distinct[i].first];
      Slot sl;
      std::memcpy(&sl.num, &m.bits, sizeof sl.num);
      sl.ref = m.ref;
      sl.look = m.look;
      sl.kind = m.kind;
      columnTexts::Entry e = columnTexts::entryOf(cells_, sl);
      std::string label = e.shown.empty() || canonical ? e.shown : FormatTextIn(e.v, e.f, Locale());
      all[i] = listed{std::move(e.shown), std::move(label), std::move(e.v), m.row, distinct[i].second};
    }
  });
  met = {};
  for (std::vector<listed>& part : shown) std::ranges::move(part, std::back_inserter(all));
  // One entry a text: the value and label of its first row, the counts of all its rows.
  std::vector<std::uint32_t> byText(all.size());
  for (std::size_t i = 0; i < byText.size(); ++i) byText[i] = std::uint32_t(i);
  sortOnAllCores(byText, [&](std::uint32_t x, std::uint32_t y) {
    const int c = all[x].text.compare(all[y].text);
    return c != 0 ? c < 0 : all[x].row < all[y].row;
  });
  std::vector<std::uint32_t> kept;  // the entry of each text, by text
  for (std::uint32_t i : byText) {
    if (!kept.empty() && all[kept.back()].text == all[i].text) {
      all[kept.back()].count += all[i].count;
      continue;
    }
    kept.push_back(i);
  }
  byText = {};
  // The hidden texts no row shows, with no rows.
  std::vector<std::string_view> hides(hidden.begin(), hidden.end());
  sortOnAllCores(hides, std::less<>());
  const locale::Locale& loc = Locale();
  const std::size_t counted = kept.size();
  for (std::size_t k = 0; k < hides.size(); ++k) {
    const std::string_view h = hides[k];
    if (k > 0 && hides[k - 1] == h) continue;
    const auto at = std::lower_bound(kept.begin(), kept.begin() + std::ptrdiff_t(counted), h,
                                     [&](std::uint32_t i, std::string_view t) { return all[i].text < t; });
    if (at != kept.begin() + std::ptrdiff_t(counted) && all[*at].text == h) continue;
    listed e{std::string(h), LocalArg(h, &loc), {}, 0, 0};
    if (auto p = value::ParseValue(e.text)) {
      e.v.Kind = value::KindNumber;
      e.v.Num = p->Num;
    } else {
      e.v.Kind = value::KindText;
      e.v.Str = e.text;
    }
    kept.push_back(std::uint32_t(all.size()));
    all.push_back(std::move(e));
  }
  sortOnAllCores(kept, [&](std::uint32_t x, std::uint32_t y) {
    const listed &a = all[x], &b = all[y];
    if (a.text.empty() != b.text.empty()) return b.text.empty();
    int c = value::Compare(a.v, b.v);
    return c != 0 ? c < 0 : a.text < b.text;
  });
  std::vector<FilterValue> out(kept.size());
  onAllCores(kept.size(), 16384, [&](std::size_t k0, std::size_t k1) {
    for (std::size_t k = k0; k < k1; ++k) {
      listed& e = all[kept[k]];
      const bool isShown = !std::binary_search(hides.begin(), hides.end(), std::string_view(e.text));
      out[k] = FilterValue{std::move(e.text), std::move(e.label), e.count, isShown};
    }
  });
  return out;
}

std::vector<FilterValue> Sheet::FilterValues(std::int64_t col) const {
  if (!view_.filter) return {};
  std::vector<std::string> hidden;
  if (auto it = view_.filter->Cols.find(col); it != view_.filter->Cols.end()) hidden = it->second.Hidden;
  return valuesList(view_.filter->Range, col, view_.filter.get(), col, hidden, false);
}

}  // namespace qel::sheet
