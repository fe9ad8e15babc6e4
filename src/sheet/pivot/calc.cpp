// Workload: a pivot reads up to millions of records, each once. So a record costs one hash lookup per row field,
// one per column field, and one accumulator update per value field for each level it reaches; nodes, column
// groups and accumulators exist only for the combinations that occur.
#include "sheet/pivot/calc.h"

#include <algorithm>
#include <cmath>

#include "base/unicode.h"
#include "locale/locale.h"
#include "sheet/display.h"
#include "sheet/pivot/pivot.h"
#include "sheet/sort.h"
#include "sheet/workbook.h"

namespace qel::sheet::pivot {

using formula::Addr;
using formula::Rect;
using value::Value;

namespace {

// Errors that stand in for a number: kNum where a result is not finite, kDiv0 for an average of no
// numbers or a percentage of a zero base.
const Value kNum{value::KindError, 0, "#NUM!"};
const Value kDiv0{value::KindError, 0, "#DIV/0!"};

// One byte of 0x80 or above belongs to a multi-byte character and sends the whole text through the
// Unicode mapping; pure ASCII needs only the letter loop.
std::string lower(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (!ascii) return unicode::ToLower(s);
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

Value finite(double x) { return std::isfinite(x) ? Value{value::KindNumber, x, {}} : kNum; }

// An empty text counts as blank, so it falls into the same group as an empty cell and is left out
// of the counts of values.
bool isBlank(const Value& v) { return v.Kind == value::KindEmpty || (v.Kind == value::KindText && v.Str.empty()); }

}  // namespace

// Mixes the same three fields that operator== compares. A field added to the key's comparison may
// be left out here, but one hashed and not compared would break lookups, since equal keys must
// hash equal.
std::size_t KeyHash::operator()(const GroupKey& k) const noexcept {
  std::size_t h = std::hash<std::string>()(k.text);
  h ^= std::hash<double>()(k.num) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h ^ std::size_t(k.kind) * 0x100000001b3ULL;
}

// Folding decides what counts as the same: "Ab" and "ab" share a group label (fold on) but are two
// values for CountUnique (fold off). Blank values of either kind give the default key, and text is
// kept only for texts and errors.
GroupKey keyOf(const Value& v, bool fold) {
  if (isBlank(v)) return GroupKey{};
  GroupKey k{v.Kind, v.Num, {}};
  if (v.Kind == value::KindText || v.Kind == value::KindError) k.text = fold ? lower(v.Str) : v.Str;
  return k;
}

bool sameLabels(const std::vector<Value>& a, const std::vector<Value>& b) {
  // Only a shorter b fails here. A longer one may match on its first labels, which lets
  // columnOrder compare a prefix with a complete leaf.
  if (b.size() < a.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(keyOf(a[i], true) == keyOf(b[i], true))) return false;
  return true;
}

std::vector<ColTest> pivotTests(const std::vector<PivotFilter>& filters) {
  std::vector<ColTest> out;
  for (const PivotFilter& f : filters) {
    // Filters without criteria are left out, so an empty list tells gatherRow that it can skip
    // passes altogether.
    if (f.Criteria.IsZero()) continue;
    ColTest t;
    t.col = f.Col;
    t.hidden.insert(f.Criteria.Hidden.begin(), f.Criteria.Hidden.end());
    if (f.Criteria.Cond.Op != CondNone) t.test = f.Criteria.Cond.Test();
    out.push_back(std::move(t));
  }
  return out;
}

// --- Sheet records ---------------------------------------------------------------------------------------------

value::Value SheetData::value(Addr a) const { return s_.Value(a); }
value::Format SheetData::format(Addr a) const { return s_.DisplayFormat(a); }
std::int64_t SheetData::lastRow(Rect r) const { return s_.filterData(r).To.Row; }

std::uint32_t SheetData::textID(Addr a) const {
  std::optional<CellStore::Found> f = s_.cells().find(a);
  return f && f->slot().kind == SlotText ? f->slot().ref : 0;
}

bool SheetData::blankRow(std::int64_t row, Rect r) const {
  // The filled columns are looked up on the first call and kept. The object must therefore be used
  // with one range only, and the sheet must not gain filled columns while it is in use.
  if (!colsKnown_) {
    colsKnown_ = true;
    for (std::int32_t c : s_.cells().filled().colsIn(r.From.Col, r.To.Col)) filledCols_.push_back(c);
  }
  for (std::int64_t c : filledCols_)
    if (s_.cells().filledAt(Addr{c, row})) return false;
  return true;
}

// A record has to pass all tests. Hidden entries are matched against the shown text, not the
// value, so two numbers that display alike are hidden together.
bool SheetData::passes(std::int64_t row, const std::vector<ColTest>& tests) const {
  for (const ColTest& t : tests) {
    Addr a{t.col, row};
    std::string text = s_.ShownText(a);
    if (t.hidden.contains(text)) return false;
    if (t.test && !t.test(s_.Value(a), text)) return false;
  }
  return true;
}

// The column's own format wins. Otherwise the result is the display format that most number cells
// below the header use, or an empty format when there are no numbers.
value::Format SheetData::colFormat(std::int64_t col, Rect r) const {
  LineFmt own = s_.lineAt(false, col);
  if (!own.Format.IsZero()) return own.Format;
  const CellStore& store = s_.cells();
  std::vector<std::pair<value::Format, std::int64_t>> seen;
  // Returns the format's index in seen, adding it with a count of 0 when it is new; the caller
  // does the counting. An index stays valid when seen grows, where a pointer would not.
  auto count = [&](value::Format f) -> std::size_t {
    auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& e) { return e.first == f; });
    if (it != seen.end()) return std::size_t(it - seen.begin());
    seen.emplace_back(std::move(f), 0);
    return seen.size() - 1;
  };
  // Without line formats a packed cell's display format is its look's: each look is resolved once.
  bool byLook = s_.lines().none();
  std::unordered_map<std::uint16_t, std::size_t> lookAt;
  std::int64_t last = lastRow(r);
  for (std::int64_t row = r.From.Row + 1; row <= last; ++row) {
    Addr a{col, row};
    std::optional<CellStore::Found> f = store.find(a);
    if (!f) continue;
    const Slot& sl = f->slot();
    if (byLook && sl.kind != SlotRich && sl.kind != SlotShaped) {
      if (sl.base() != SlotNumber) continue;
      auto it = lookAt.find(sl.look);
      if (it == lookAt.end()) it = lookAt.emplace(sl.look, count(s_.DisplayFormat(a))).first;
      ++seen[it->second].second;
      continue;
    }
    // Reached with line formats present, or for the two slot kinds excluded above: here the value
    // and the format are resolved cell by cell.
    if (s_.Value(a).Kind != value::KindNumber) continue;
    ++seen[count(s_.DisplayFormat(a))].second;
  }
  value::Format best;
  std::int64_t most = 0;
  // The strict comparison gives a tie to the format met first: with 5 cells each, the one nearer
  // the top is returned.
  for (const auto& [fmt, n] : seen)
    if (n > most) {
      most = n;
      best = fmt;
    }
  return best;
}

// --- Accumulators ----------------------------------------------------------------------------------------------

void Accum::add(const Value& v, bool unique, bool decimal) {
  // The three counts differ by what they skip. For the values 5, blank, "x" and an error, rows
  // ends at 4, counta at 3 and n at 1.
  ++rows;
  if (isBlank(v)) return;
  if (v.Kind == value::KindNumber) {
    // The first number sets both bounds. Starting from the initial 0 would give 3 and 7 a minimum
    // of 0.
    if (n == 0) lo = hi = v.Num;
    lo = std::min(lo, v.Num);
    hi = std::max(hi, v.Num);
    ++n;
    sum.Add(v.Num);
    if (decimal) exact.add(v.Num);
  } else if (v.Kind == value::KindError && err.Kind == value::KindEmpty) {
    err = v;
  }
  ++counta;
  // The set is made at the first value that is not blank, and only for CountUnique fields; result
  // reads a missing set as 0.
  if (unique) {
    if (!uniq) uniq = std::make_unique<std::unordered_set<GroupKey, KeyHash>>();
    uniq->insert(keyOf(v, false));
  }
}

const std::vector<Accum>* Node::accFor(std::int64_t id) const {
  // Null means that no record reached this node in that column group, which result reports as no
  // value rather than 0.
  if (id < 0) return total.empty() ? nullptr : &total;
  auto it = acc.find(id);
  return it == acc.end() ? nullptr : &it->second;
}

// --- Construction and gathering --------------------------------------------------------------------------------

Calc::Calc(const Workbook* wb, Pivot def, const PivotData& data, bool decimal)
    : w(wb), p(std::move(def)), d(data), decimal_(wb ? wb->Decimal() : decimal) {
  // Reads the member p, as def has been moved from. unique_ and formats get one entry per value
  // field in the same order, so one index serves all three.
  for (const PivotValue& v : p.Values) {
    unique_.push_back(v.Summarize == Summarize::CountUnique);
    if (v.ShowAs != ShowAs::Plain)
      formats.push_back(value::Format{value::FormatKind::Percent, 2, {}});
    else if (Numeric(v.Summarize))
      formats.push_back(d.colFormat(v.Col, p.Range));
    else
      formats.emplace_back();
  }
}

void Calc::gather() {
  std::vector<ColTest> tests = pivotTests(p.Filters);
  std::int64_t last = d.lastRow(p.Range);
  for (std::int64_t r = p.Range.From.Row + 1; r <= last; ++r) gatherRow(r, tests);
  // Sorting has to wait until the last record is in, because a group may be ordered by its totals.
  sortRows(root, 0);
  sortCols();
}

void Calc::gatherRow(std::int64_t row, const std::vector<ColTest>& tests) {
  if (d.blankRow(row, p.Range)) return;
  if (!tests.empty() && !d.passes(row, tests)) return;
  ++records;
  // Each value is read once and added at every level of the record's path.
  vals_.resize(p.Values.size());
  for (std::size_t i = 0; i < p.Values.size(); ++i) vals_[i] = d.value(Addr{p.Values[i].Col, row});
  // Must run before the first add, which reads the column ids left here along with vals_.
  colGroupsOf(row);
  add(root);
  Node* n = &root;
  // The record is added at the root and again at each level of its path, so a parent's
  // accumulators are already its subtotals. With two row fields it goes into three nodes.
  for (const PivotGroup& g : p.Rows) {
    n = &child(*n, Addr{g.Col, row});
    add(*n);
  }
}

// Finds the kid by text id, then by folded key, and creates it only when both miss. The first way
// avoids reading the value at all.
Node& Calc::child(Node& n, Addr a) {
  std::uint32_t id = d.textID(a);
  if (id != 0)
    if (auto it = n.byID.find(id); it != n.byID.end()) return *it->second;
  Value v = d.value(a);
  GroupKey k = keyOf(v, true);
  if (auto it = n.byKey.find(k); it != n.byKey.end()) {
    // Texts that differ only in case have different ids but one key. Noting the second id as well
    // lets later records with it take the short way.
    if (id != 0) n.byID.emplace(id, it->second);
    return *it->second;
  }
  auto kid = std::make_unique<Node>();
  // Label and format come from the first record of the group, so its spelling is the one kept.
  kid->label = std::move(v);
  kid->format = d.format(a);
  // The maps hold plain pointers while kids owns the nodes. Growing or sorting kids moves only the
  // owners, so these pointers stay valid.
  Node* raw = kid.get();
  n.byKey.emplace(std::move(k), raw);
  if (id != 0) n.byID.emplace(id, raw);
  n.kids.push_back(std::move(kid));
  return *raw;
}

void Calc::colGroupsOf(std::int64_t row) {
  colIDs_.clear();
  // Column groups serve only to hold accumulators, so without value fields none are made.
  if (p.Columns.empty() || p.Values.empty()) return;
  ColNode* at = &colRoot_;
  for (std::size_t k = 0; k < p.Columns.size(); ++k) {
    std::uint32_t id = d.textID(Addr{p.Columns[k].Col, row});
    if (id != 0)
      if (auto seen = at->byID.find(id); seen != at->byID.end()) {
        at = seen->second;
        colIDs_.push_back(at->group->id);
        continue;
      }
    GroupKey key = keyOf(d.value(Addr{p.Columns[k].Col, row}), true);
    auto it = at->kids.find(key);
    if (it == at->kids.end()) {
      auto node = std::make_unique<ColNode>();
      auto g = std::make_unique<ColGroup>();
      g->id = nextCol_++;
      // The labels are the whole path from the outermost field down to level k, read from this
      // record. Their case may differ from that of the outer group's own labels, which is why
      // lookups by labels fold.
      for (std::size_t i = 0; i <= k; ++i) {
        Addr a{p.Columns[i].Col, row};
        g->labels.push_back(d.value(a));
        g->formats.push_back(d.format(a));
      }
      node->group = g.get();
      // Only groups at the deepest level are leaves and enter cols; allCols_ owns the groups of
      // all levels.
      if (k + 1 == p.Columns.size()) cols.push_back(g.get());
      allCols_.push_back(std::move(g));
      it = at->kids.emplace(std::move(key), std::move(node)).first;
    }
    if (id != 0) at->byID.emplace(id, it->second.get());
    at = it->second.get();
    colIDs_.push_back(at->group->id);
  }
}

void Calc::add(Node& n) {
  if (p.Values.empty()) return;
  auto addTo = [&](std::vector<Accum>& list) {
    // A list gets its size on first use, so an empty one means that no record came. With two
    // column fields and three value fields a record updates 9 accumulators per node: three for the
    // total and three for each of its two column levels.
    if (list.empty()) list.resize(p.Values.size());
    for (std::size_t i = 0; i < p.Values.size(); ++i) list[i].add(vals_[i], unique_[i], decimal_);
  };
  addTo(n.total);
  for (std::int64_t id : colIDs_) addTo(n.acc[id]);
}

// --- Results ---------------------------------------------------------------------------------------------------

std::optional<Value> Calc::result(const Node& n, std::int64_t id, std::size_t v) const {
  const std::vector<Accum>* list = n.accFor(id);
  if (!list || v >= list->size()) return std::nullopt;
  const Accum& a = (*list)[v];
  // An error among the values replaces a sum, average, maximum or minimum, while the counts ignore
  // it.
  bool hasErr = a.err.Kind != value::KindEmpty;
  switch (p.Values[v].Summarize) {
    case Summarize::Sum:
      if (hasErr) return a.err;
      // The exact sum may have no value; the compensated one then takes its place.
      return finite(decimal_ ? a.exact.sum().value_or(a.sum.Total()) : a.sum.Total());
    case Summarize::CountA:
      return Value{value::KindNumber, double(a.counta), {}};
    case Summarize::Count:
      return Value{value::KindNumber, double(a.n), {}};
    case Summarize::CountUnique:
      return Value{value::KindNumber, double(a.uniq ? a.uniq->size() : 0), {}};
    case Summarize::Average:
      if (hasErr) return a.err;
      // Without numbers an average is an error, while Max and Min give 0, the value lo and hi
      // start with.
      if (a.n == 0) return kDiv0;
      return finite(decimal_ ? a.exact.mean(a.n).value_or(a.sum.Mean(double(a.n))) : a.sum.Mean(double(a.n)));
    case Summarize::Max:
      return hasErr ? a.err : finite(a.hi);
    case Summarize::Min:
      return hasErr ? a.err : finite(a.lo);
    case Summarize::Rows:
      return Value{value::KindNumber, double(a.rows), {}};
  }
  return std::nullopt;
}

std::optional<Value> Calc::shown(const Node& n, std::int64_t id, std::size_t v) const {
  std::optional<Value> r = result(n, id, v);
  ShowAs as = p.Values[v].ShowAs;
  // A missing result, an error and a plain field pass through unchanged; only numbers become
  // shares.
  if (!r || as == ShowAs::Plain || r->Kind != value::KindNumber) return r;
  std::optional<Value> base;
  // The base is the node's total over all columns, the root's total in the same column group, or
  // the grand total. A result of 20 with bases of 50, 80 and 200 shows as 0.4, 0.25 or 0.1.
  if (as == ShowAs::PercentOfRow)
    base = result(n, -1, v);
  else if (as == ShowAs::PercentOfColumn)
    base = result(root, id, v);
  else
    base = result(root, -1, v);
  // An error in the base replaces the number, as when another record of the row holds one; without
  // any base the number itself stays.
  if (!base || base->Kind != value::KindNumber) return base ? *base : r;
  if (base->Num == 0) return kDiv0;
  return finite(r->Num / base->Num);
}

// --- Ordering --------------------------------------------------------------------------------------------------

namespace {

int compareTotals(const std::optional<Value>& a, const std::optional<Value>& b) {
  bool an = a && a->Kind == value::KindNumber, bn = b && b->Kind == value::KindNumber;
  if (an && bn) {
    bool aNaN = std::isnan(a->Num), bNaN = std::isnan(b->Num);
    // NaN ranks below the other numbers. Left to the plain comparisons it would tie with all of
    // them, and the sort needs a consistent order.
    if (aNaN || bNaN) return aNaN == bNaN ? 0 : (aNaN ? -1 : 1);
    return a->Num < b->Num ? -1 : (a->Num > b->Num ? 1 : 0);
  }
  // A total that is a number ranks above a missing one or an error, so these come first in
  // ascending order and last in descending.
  if (an) return 1;
  if (bn) return -1;
  return 0;
}

int labelOrder(const Value& a, const Value& b, int sign) {
  bool ab = isBlank(a), bb = isBlank(b);
  // The sign is not applied here, so the blank group comes last in both directions.
  if (ab || bb) return ab == bb ? 0 : (ab ? 1 : -1);
  int c = sortCompare(a, b);
  return c < 0 ? -sign : (c > 0 ? sign : 0);
}

}  // namespace

// SortBy counts the value fields from 1, and a number outside them means sorting by label. The
// totals come through a callback so that they are worked out only when they decide.
int Calc::order(const PivotGroup& g, const Value& a, const Value& b,
                const std::function<std::pair<std::optional<Value>, std::optional<Value>>()>& totals) const {
  int sign = g.Desc ? -1 : 1;
  if (g.SortBy >= 1 && std::size_t(g.SortBy) <= p.Values.size()) {
    auto [ta, tb] = totals();
    if (int c = compareTotals(ta, tb)) return c * sign;
    // Equal totals fall back to ascending labels even when the group sorts descending: "b" and "a"
    // with 10 each come out as a, b.
    sign = 1;
  }
  return labelOrder(a, b, sign);
}

void Calc::sortRows(Node& n, std::size_t depth) {
  if (depth >= p.Rows.size()) return;
  const PivotGroup& g = p.Rows[depth];
  // Groups that compare equal keep the order in which their records were met. Subtracting 1 from
  // SortBy is valid inside the callback because order calls it only for 1 and above.
  std::stable_sort(n.kids.begin(), n.kids.end(), [&](const auto& x, const auto& y) {
    return order(g, x->label, y->label, [&] {
             std::size_t v = std::size_t(g.SortBy - 1);
             return std::pair{result(*x, -1, v), result(*y, -1, v)};
           }) < 0;
  });
  for (auto& kid : n.kids) sortRows(*kid, depth + 1);
}

// Null when some label has no group, and also for an empty list, since the root of the column tree
// carries no group.
const ColGroup* Calc::outer(const std::vector<Value>& labels) const {
  const ColNode* at = &colRoot_;
  for (const Value& l : labels) {
    auto it = at->kids.find(keyOf(l, true));
    if (it == at->kids.end()) return nullptr;
    at = it->second.get();
  }
  return at->group;
}

void Calc::sortCols() {
  std::stable_sort(cols.begin(), cols.end(), [&](const ColGroup* x, const ColGroup* y) {
    // Leaves are compared level by level from the outermost. At level k the totals are those of
    // the group named by the first k + 1 labels, not of the leaf, so outer groups are placed
    // before their members.
    for (std::size_t k = 0; k < p.Columns.size(); ++k) {
      const PivotGroup& g = p.Columns[k];
      int c = order(g, x->labels[k], y->labels[k], [&] {
        std::vector<Value> px(x->labels.begin(), x->labels.begin() + std::ptrdiff_t(k + 1));
        std::vector<Value> py(y->labels.begin(), y->labels.begin() + std::ptrdiff_t(k + 1));
        const ColGroup* gx = outer(px);
        const ColGroup* gy = outer(py);
        std::size_t v = std::size_t(g.SortBy - 1);
        return std::pair{gx ? result(root, gx->id, v) : std::nullopt, gy ? result(root, gy->id, v) : std::nullopt};
      });
      if (c) return c < 0;
    }
    return false;
  });
}

std::vector<const ColGroup*> Calc::columnOrder() const {
  std::vector<const ColGroup*> out;
  std::size_t depth = p.Columns.size();
  // With fewer than two column fields there are no outer groups to give a subtotal.
  if (!p.ColumnTotals || depth < 2) {
    out.assign(cols.begin(), cols.end());
    return out;
  }
  for (std::size_t i = 0; i < cols.size(); ++i) {
    out.push_back(cols[i]);
    // Subtotals follow the last leaf of their group, innermost first. Leaves (N,a), (N,b), (S,a)
    // give N a, N b, N, S a, S. Once the next leaf shares a prefix it shares the shorter ones too,
    // so the loop can stop.
    for (std::size_t k = depth - 1; k >= 1; --k) {
      std::vector<Value> prefix(cols[i]->labels.begin(), cols[i]->labels.begin() + std::ptrdiff_t(k));
      if (i + 1 < cols.size() && sameLabels(prefix, cols[i + 1]->labels)) break;
      out.push_back(outer(prefix));
    }
  }
  return out;
}

std::int64_t Calc::groups() const {
  std::int64_t n = 0;
  std::vector<const Node*> todo{&root};
  while (!todo.empty()) {
    const Node* at = todo.back();
    todo.pop_back();
    // Nodes are counted as kids of their parent, which leaves out the root.
    n += std::int64_t(at->kids.size());
    for (const auto& k : at->kids) todo.push_back(k.get());
  }
  return n;
}

// --- Linked-source records ------------------------------------------------------------------------------------

value::Value RowData::value(Addr a) const {
  static const Value blank;
  // Only the column of the address matters: the record is the one row points to, so row has to be
  // set before a record is gathered.
  return row ? row->value(a.Col) : blank;
}

value::Format RowData::colFormat(std::int64_t col, Rect) const {
  return col >= 0 && std::size_t(col) < shape_.Formats.size() ? shape_.Formats[std::size_t(col)] : value::Format{};
}

value::Format RowData::format(Addr a) const {
  value::Format f = row ? row->format(a.Col) : value::Format{};
  return f.IsZero() ? colFormat(a.Col, Rect{}) : f;
}

std::int64_t RowData::lastRow(Rect) const { return shape_.Rows; }

std::optional<std::string> RowData::header(std::int64_t col) const {
  // An unknown column gives an empty text and not none, because none would say that the sheet's
  // own cells name the field.
  if (col < 0 || std::size_t(col) >= names.size()) return std::string();
  return names[std::size_t(col)];
}

bool RowData::blankRow(std::int64_t, Rect) const {
  // Tests only the columns the definition reads, so a record filled solely elsewhere counts as
  // blank.
  for (std::int64_t c : cols_)
    if (!isBlank(value(Addr{c, 0}))) return false;
  return true;
}

bool RowData::passes(std::int64_t, const std::vector<ColTest>& tests) const {
  for (const ColTest& t : tests) {
    Addr a{t.col, 0};
    Value v = value(a);
    // No workbook is at hand here, so texts are formatted with the first entry of the locale
    // table; hidden entries match only in that form.
    std::string text = v.Kind == value::KindEmpty ? std::string() : FormatTextIn(v, format(a), locale::Table()[0]);
    if (t.hidden.contains(text)) return false;
    if (t.test && !t.test(v, text)) return false;
  }
  return true;
}

}  // namespace qel::sheet::pivot

namespace qel::sheet {

// Tab rows lie one below their records. Rows 3 to 10 give records 2 to 9, the first of them being
// the header, and a source of 5 records ends the span at 4. An empty source gives a last of -1.
RecordSpan pivotRecords(const Pivot& p, const SourceShape& shape) {
  std::int64_t first = std::max<std::int64_t>(p.Range.From.Row - 1, 0);
  // A range down to a sheet's last row stands for the source down to its end, which may lie far below.
  std::int64_t last = p.Range.To.Row >= formula::MaxRows - 1 ? shape.Rows - 1 : std::min(p.Range.To.Row - 1, shape.Rows - 1);
  return RecordSpan{first, last};
}

Result<std::shared_ptr<const PivotGroups>> GatherPivot(const PivotScan& scan, const Pivot& p, const SourceShape& shape,
                                                       bool decimal) {
  std::vector<std::int64_t> cols = fieldCols(p);
  std::sort(cols.begin(), cols.end());
  cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
  auto g = std::make_shared<PivotGroups>();
  // calc keeps a reference to this object, so both live on the heap in g, where the pointers can
  // be handed on without moving either.
  g->data = std::make_unique<pivot::RowData>(shape, cols);
  g->calc = std::make_unique<pivot::Calc>(nullptr, p, *g->data, decimal);
  std::vector<pivot::ColTest> tests = pivot::pivotTests(p.Filters);
  pivot::RowData& data = *g->data;
  pivot::Calc& calc = *g->calc;
  // The tab's row r + 1 holds record r, below the column names of row 0. A range starting at row 0 is named by
  // the columns; one starting lower by the texts of its first row, as on any sheet.
  const std::int64_t top = p.Range.From.Row, bottom = pivotRecords(p, shape).last + 1;
  if (top == 0) data.names = shape.Cols;
  Status st = scan([&](std::int64_t index, const pivot::SourceRow& row) {
    std::int64_t at = index + 1;
    if (at < top || at > bottom) return;
    data.row = &row;
    if (at > top) {
      calc.gatherRow(at, tests);
      return;
    }
    // The range's first row names the fields and is not gathered as a record. Columns beyond the
    // source's shape are passed over and read back as empty names.
    data.names.assign(shape.Cols.size(), std::string());
    for (std::int64_t c : cols) {
      if (std::size_t(c) >= data.names.size()) continue;
      Value v = data.value(Addr{c, at});
      if (v.Kind != value::KindEmpty) data.names[std::size_t(c)] = FormatTextIn(v, data.format(Addr{c, at}), locale::Table()[0]);
    }
  });
  // row points to an object the scan hands over for the length of a callback, so it is cleared
  // before anything reads data again.
  data.row = nullptr;
  if (!st) return std::unexpected(st.error());
  // The scan drives gatherRow in place of gather, so the two sorts have to be made here, once all
  // records are in.
  calc.sortRows(calc.root, 0);
  calc.sortCols();
  return std::shared_ptr<const PivotGroups>(std::move(g));
}

}  // namespace qel::sheet
