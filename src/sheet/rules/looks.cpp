// Computed cell looks. Grid drawing asks for the look of every visible cell of every frame, so everything a look
// needs across many cells (parsed tests, statistics over a format's ranges, the items of range dropdowns, the
// formula reader) is made once per cache lifetime, and each cell's look once after that. The cache lives in the
// sheet's rules part and is rebuilt on first use after the workbook recalculated (its generation moved) or the
// sheet's parts changed (its version moved: an edit of the rules, an undo, a redo).

#include <bit>
#include <cmath>
#include <limits>

#include "base/text.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "functions/eval.h"
#include "functions/stream.h"
#include "locale/locale.h"
#include "sheet/calc/reader.h"
#include "sheet/display.h"
#include "sheet/entry.h"
#include "sheet/formulaops.h"
#include "sheet/rules/rules_internal.h"
#include "sheet/workbook.h"
#include "value/entry.h"

namespace qel::sheet::rules {

// --- Small helpers -----------------------------------------------------------------------------------------------

std::string canonicalText(const value::Value& v, const value::Format& f) {
  // Written in the canonical locale whatever locale the sheet has, so list and length checks judge
  // a cell by the same text everywhere.
  return FormatTextIn(v, f, locale::Canonical());
}

// Text and errors are not truthy, so a rule formula that ends in an error, or in the text TRUE,
// counts as not holding.
bool truthy(const value::Value& v) {
  return (v.Kind == value::KindNumber || v.Kind == value::KindBool) && v.Num != 0;
}

// A text of no characters counts as empty, but one made of spaces does not, since nothing is
// trimmed here.
bool emptyValue(const value::Value& v) {
  return v.Kind == value::KindEmpty || (v.Kind == value::KindText && v.Str.empty());
}

// Expects text that is already trimmed. The result is empty both for text that isn't a formula
// entry and for a formula that doesn't parse; the validation checks treat either as a rule that
// doesn't hold.
std::optional<formula::Node> formulaArg(std::string_view trimmed) {
  if (!IsFormulaEntry(trimmed)) return std::nullopt;
  auto tree = Parse(trimmed);
  if (!tree) return std::nullopt;
  return std::move(*tree);
}

// An empty result marks operators with no plain cell condition, such as formulas, dates, between
// and ranks. ruleTest::match and looksCache::test both branch on it.
std::optional<CondOp> condOpOf(RuleOp op) {
  switch (op) {
    case OpEmpty: return CondEmpty;
    case OpNotEmpty: return CondNotEmpty;
    case OpContains: return CondContains;
    case OpNotContains: return CondNotContains;
    case OpStartsWith: return CondStartsWith;
    case OpEndsWith: return CondEndsWith;
    case OpExactly: return CondExactly;
    case OpGT: return CondGT;
    case OpGE: return CondGE;
    case OpLT: return CondLT;
    case OpLE: return CondLE;
    case OpEQ: return CondEQ;
    case OpNE: return CondNE;
    default: return std::nullopt;
  }
}

namespace {

// Every stored cell of the ranges, through the occupancy index block by block, so a whole-column range costs what
// its filled cells cost: a plain number goes to onNumber straight from its slot, any other cell to onOther with
// its address.
template <typename N, typename O>
void walk(const Sheet& s, const std::vector<Rect>& ranges, N&& onNumber, O&& onOther) {
  const Occupancy& stored = s.cells().stored();
  for (const Rect& r : ranges)
    for (std::int32_t c : stored.colsIn(r.From.Col, r.To.Col)) {
      const ColIndex& ci = *stored.col(c);
      // Block ids count runs of 1024 rows, so this shift and the multiplication by BlockRows below
      // must agree. Rows 1500 to 3000 touch blocks 1 and 2: block 1 has base 1024 and is read from
      // 476 to 1023, block 2 has base 2048 and is read from 0 to 952.
      auto id = std::lower_bound(ci.ids.begin(), ci.ids.end(), std::int32_t(r.From.Row >> 10));
      for (; id != ci.ids.end() && *id <= (r.To.Row >> 10); ++id) {
        const RowBlock& blk = *ci.blocks[std::size_t(*id)];
        std::int64_t base = std::int64_t(*id) * BlockRows;
        std::int64_t lo = std::max<std::int64_t>(r.From.Row - base, 0);
        std::int64_t hi = std::min<std::int64_t>(r.To.Row - base, BlockRows - 1);
        for (std::int64_t w = lo >> 6; w <= hi >> 6; ++w) {
          std::uint64_t bits = blk.bits[std::size_t(w)] & wordMask(w, lo, hi);
          while (bits) {
            // The lowest set bit is the next filled row and is then cleared, so rows come in
            // ascending order and empty ones cost nothing: bits 10100 give offsets 2 and 4.
            std::int64_t row = (w << 6) + std::countr_zero(bits);
            bits &= bits - 1;
            const Slot& slot = blk.vals[blk.index(row)];
            if (slot.kind == SlotNumber) {
              onNumber(slot.num);
            } else {
              onOther(Addr{c, base + row}, slot.kind);
            }
          }
        }
      }
    }
}

// The locale a formula result is turned into text in for the text conditions.
const locale::Locale& textLocale(const Sheet& s) { return s.Locale(); }

// Drops the time of day, so a cell holding 45000.7 still falls on day 45000.
std::int64_t wholeDay(double x) { return static_cast<std::int64_t>(std::trunc(x)); }

// A book that reads as the workbook's stored values except one cell, which reads as an entry not yet written.
class entryBook final : public functions::Book, public functions::PagedRanges {
 public:
  // The reader and the sheet are held by reference and must outlive the book; the entry is copied.
  entryBook(SheetReader& base, const Sheet& s, Addr at, const value::Value& v) : base_(base), s_(s), at_(at), v_(v) {}

  std::pair<functions::RemoteAnswer, value::Value> Ask(const functions::RemoteCall& call) override {
    return base_.Ask(call);
  }
  Used Bounds(std::string_view sheet, const Rect& r) override {
    // The used area has to take in the entry, or a formula that stops at its edge would miss it:
    // stored cells in B2:B5 and an entry in B9 give B2:B9. An empty entry adds nothing.
    Used u = base_.Bounds(sheet, r);
    if (!here(sheet, r) || emptyValue(v_)) return u;
    if (!u.any) return {{at_, at_}, true, true};
    u.used = {{std::min(u.used.From.Col, at_.Col), std::min(u.used.From.Row, at_.Row)},
              {std::max(u.used.To.Col, at_.Col), std::max(u.used.To.Row, at_.Row)}};
    return u;
  }
  value::Value Cell(std::string_view sheet, Addr a) override {
    // Sheets are compared as the reader resolves them, not by name, so the same address on another
    // sheet still gives its stored value.
    if (a == at_ && base_.sheet(sheet) == &s_) return v_;
    return base_.Cell(sheet, a);
  }
  std::optional<value::Value> Fold(std::string_view sheet, const Rect& r, functions::Agg& agg) override {
    if (!here(sheet, r)) return base_.Fold(sheet, r, agg);
    // The range is cut around the entry's cell so that the stored value never reaches the
    // aggregate: for C1:C9 with the entry in C3, the other cells are folded first and the entry is
    // added last. The first error ends the fold.
    for (const Rect& piece : subtract(r, {at_, at_}))
      if (auto err = base_.Fold(sheet, piece, agg)) return err;
    return agg.Add(v_, false);
  }
  bool Paged(std::string_view sheet) override { return base_.Paged(sheet); }
  std::optional<functions::PagedRead> PagedRange(std::string_view sheet, const Rect& r) override {
    return base_.PagedRange(sheet, r);
  }
  bool RangeAgg(std::string_view sheet, const Rect& r, functions::Agg& agg, std::optional<value::Value>& err) override {
    // The base would aggregate the stored value, so the shortcut is declined for a range that
    // holds the entry.
    if (here(sheet, r)) return false;
    return base_.RangeAgg(sheet, r, agg, err);
  }
  std::int64_t Scan(std::string_view sheet, const Rect& r, Addr start, std::span<Addr> addrs,
                    std::span<value::Value> vals) override {
    std::int64_t n = base_.Scan(sheet, r, start, addrs, vals);
    // A negative count is handed back untouched. When the page starts after the entry's cell, the
    // entry belongs to an earlier page.
    if (n < 0 || !here(sheet, r) || before(at_, start)) return n;
    // Put the entry in row order among the stored cells: replace the cell's stored value, or insert it.
    auto count = std::size_t(n);
    std::size_t pos = 0;
    while (pos < count && before(addrs[pos], at_)) ++pos;
    if (pos < count && addrs[pos] == at_) {
      // An empty entry is written here too, since it has to hide the stored value; only the
      // insertion below skips it.
      if (!vals.empty()) vals[pos] = v_;
      return n;
    }
    if (emptyValue(v_)) return n;
    // A full page whose last stored cell lies before the entry leaves it to the next page.
    if (pos == count && count == addrs.size()) return n;
    if (count == addrs.size()) --count;  // the last one is read again by the next page
    // Moves from the end so that nothing is overwritten before it is copied. With room for three,
    // stored cells A1, A2 and A5 and an entry in A3, pos is 2 and count drops to 2: the page
    // becomes A1, A2, A3, and A5 is left for the next one.
    for (std::size_t i = count; i > pos; --i) {
      addrs[i] = addrs[i - 1];
      if (!vals.empty()) vals[i] = vals[i - 1];
    }
    addrs[pos] = at_;
    if (!vals.empty()) vals[pos] = v_;
    return std::int64_t(count + 1);
  }
  std::pair<value::Value, functions::ArrayRef> Stream(const functions::StreamCall& call) override {
    return base_.Stream(call);
  }

 private:
  // Row first, then column. Scan finds the entry's place by this order, so the stored addresses
  // must come in it too.
  static bool before(Addr a, Addr b) { return a.Row < b.Row || (a.Row == b.Row && a.Col < b.Col); }
  bool here(std::string_view sheet, const Rect& r) { return r.Contains(at_) && base_.sheet(sheet) == &s_; }

  SheetReader& base_;
  const Sheet& s_;
  Addr at_;
  value::Value v_;
};

bool hasNames(const formula::Node& n) {
  bool any = false;
  formula::WalkNames(n, [&](const std::string&) { any = true; });
  if (!any) formula::WalkTables(n, [&](const formula::TableRef&) { any = true; });
  return any;
}

}  // namespace

// --- Parsed tests ------------------------------------------------------------------------------------------------

void ruleTest::parse(RuleOp o, const std::array<std::string, 2>& texts) {
  op = o;
  for (int i = 0; i < Args(o); ++i) {
    std::string_view t = TrimSpace(texts[std::size_t(i)]);
    if (IsFormulaEntry(t)) {
      // A formula that doesn't parse leaves both the tree and the number unset, and arg then gives
      // an empty value that no numeric test accepts.
      if (auto tree = Parse(t)) args[std::size_t(i)] = std::move(*tree);
      continue;
    }
    if (o >= OpDateIs && o <= OpDateAfter) {
      Period p = datePeriod(t);
      // One date argument fills both slots, the first and last day of its period; a single date
      // gives the same day twice.
      nums = {double(p.First), double(p.Last)};
      isNum = {p.Found, p.Found};
      continue;
    }
    if (auto v = value::ParseValue(t)) {
      nums[std::size_t(i)] = v->Num;
      isNum[std::size_t(i)] = true;
    }
  }
}

// A formula is worked out anew for each cell, shifted from the anchor, while a literal was parsed
// once. The empty value at the end tells callers that there is no usable argument.
value::Value ruleTest::arg(int i, looksCache& c, const Sheet& s, Addr at) const {
  const formula::Node& tree = args[std::size_t(i)];
  if (tree) return c.evalFrom(s, tree, from, at);
  if (isNum[std::size_t(i)]) return value::Value{value::KindNumber, nums[std::size_t(i)], {}};
  return {};
}

bool ruleTest::match(looksCache& c, const Sheet& s, Addr at, const value::Value& v) const {
  // A literal argument gives the same test for every cell, so it was built once and is tried
  // first. What follows is for formula arguments and for the numeric operators.
  if (shared) return shared(v, s.LocalText(at));
  if (op == OpFormula) return args[0] && truthy(c.evalFrom(s, args[0], from, at));
  if (std::optional<CondOp> cop = condOpOf(op)) {
    if (!args[0]) return false;
    value::Value a = c.evalFrom(s, args[0], from, at);
    // Text operators are matched against the cell's local text, so the argument is written in the
    // sheet's locale as well; with a decimal comma 1.5 becomes 1,5. The other operators take
    // canonical text.
    const locale::Locale& loc = OnText(op) ? textLocale(s) : locale::Canonical();
    Condition cond{*cop, FormatTextIn(a, value::Format{}, loc)};
    return cond.Test()(v, s.LocalText(at));
  }
  if (v.Kind != value::KindNumber) return false;
  value::Value a0 = arg(0, c, s, at);
  if (a0.Kind != value::KindNumber) return false;
  if (op >= OpDateIs && op <= OpDateAfter) {
    std::int64_t day = wholeDay(v.Num), first = wholeDay(a0.Num);
    // A period has a last day only when it came from literal text; a formula gives one day. For a
    // period from the 4th to the 10th, before means up to the 3rd and after means from the 11th.
    std::int64_t last = isNum[1] && !args[0] ? wholeDay(nums[1]) : first;
    if (op == OpDateIs) return first <= day && day <= last;
    if (op == OpDateBefore) return day < first;
    return day > last;
  }
  value::Value a1 = arg(1, c, s, at);
  if (a1.Kind != value::KindNumber) return false;
  // The bounds may be given in either order: 10 and 1 mean the same as 1 and 10. Both ends count
  // as between.
  double lo = std::min(a0.Num, a1.Num), hi = std::max(a0.Num, a1.Num);
  if (op == OpBetween) return lo <= v.Num && v.Num <= hi;
  if (op == OpNotBetween) return v.Num < lo || v.Num > hi;
  return false;
}

// --- The cache ---------------------------------------------------------------------------------------------------

looksCache::looksCache() = default;
looksCache::~looksCache() = default;

// Has to run before any map is read, because the maps are keyed by a rule's position and an edit
// can put another rule there. Calling it again while nothing has moved costs a few comparisons, so
// check can do so in the middle of a look.
void looksCache::fresh(const Sheet& s) {
  const Workbook* wb = s.Book();
  if (valid_ && wb_ == wb && sheet_ == &s && gen_ == wb->gen() && version_ == s.version()) return;
  drop();
  wb_ = wb;
  sheet_ = &s;
  gen_ = wb->gen();
  version_ = s.version();
  valid_ = true;
}

// Everything derived goes at once, the reader included, since looks are built from the tests,
// statistics and lists and those from cell values.
void looksCache::drop() {
  valid_ = false;
  cells_ = {};
  tests_ = {};
  scales_ = {};
  bars_ = {};
  ranks_ = {};
  lists_ = {};
  numbers_ = {};
  rd_.reset();
}

SheetReader& looksCache::reader(const Sheet& s) {
  if (!rd_) rd_ = const_cast<Workbook*>(s.Book())->values(const_cast<Sheet*>(&s));
  return *rd_;
}

// Takes the tree by value because binding names and the arith step each replace it before
// evaluation. Names must be bound first, with the cell as context; a tree without names or table
// references skips that.
value::Value looksCache::run(const Sheet& s, formula::Node tree, Addr at, functions::Reader& lib) {
  const Workbook& wb = *s.Book();
  if (hasNames(tree)) {
    sheet::Cell c;
    c.expr = tree;
    c.names.push_back({});  // bound looks only at whether there are names
    tree = wb.bound(s, at, c);
  }
  tree = wb.arith(tree);
  try {
    return functions::evalTop(tree, lib, at, false);
  } catch (const functions::DepthUnwind&) {
    // The exception left the evaluation halfway, so the workbook's depth count and the reader are
    // reset here; otherwise the next evaluation would start from what this one left behind. The
    // caller gets an error value, which is not truthy.
    const_cast<Workbook&>(wb).depth() = 0;
    lib.Reset();
    return value::ErrValue;
  }
}

namespace {

// Relative references move with the cell and absolute ones stay: =A1<$B$1 written for A1 becomes
// =A3<$B$1 at A3.
formula::Node movedTo(const formula::Node& tree, Addr from, Addr at) {
  if (from == at) return tree;
  return formula::Rewrite(tree, formula::Shift(at.Col - from.Col, at.Row - from.Row)).first;
}

}  // namespace

value::Value looksCache::eval(const Sheet& s, const formula::Node& tree, Addr a) {
  return run(s, tree, a, reader(s).lib());
}

value::Value looksCache::evalFrom(const Sheet& s, const formula::Node& tree, Addr from, Addr at) {
  return eval(s, movedTo(tree, from, at), at);
}

value::Value looksCache::evalWith(const Sheet& s, const formula::Node& tree, Addr from, Addr at,
                                  const value::Value& entry) {
  // A separate reader is made over the overlay, so the cached one is never asked to evaluate with
  // the entry in place. The book is declared first and so outlives the reader that uses it.
  entryBook book(reader(s), s, at, entry);
  std::unique_ptr<functions::Reader> lib = functions::NewReader(book, const_cast<Workbook*>(s.Book())->depth());
  return run(s, movedTo(tree, from, at), at, *lib);
}

const ruleTest& looksCache::test(const Sheet& s, std::size_t i) {
  auto it = tests_.find(i);
  if (it != tests_.end()) return it->second;
  const CondFormat& f = RulesOf(s).formats[i];
  ruleTest t;
  t.from = anchorOf(f.Ranges);
  t.parse(f.Op, f.Args);
  // Only a literal can be shared, since a formula may give each cell a different argument. Without
  // shared, match therefore takes an unset args[0] to mean that there is no usable formula.
  if (std::optional<CondOp> cop = condOpOf(f.Op); cop && !IsFormulaEntry(TrimSpace(f.Args[0])))
    t.shared = Condition{*cop, f.Args[0]}.Test();
  return tests_.emplace(i, std::move(t)).first->second;
}

namespace {

// The numbers of a format's ranges (kind 1; booleans, text, errors and empty cells passed over), with their
// smallest and largest.
numbers numbersOf(const Sheet& s, const std::vector<Rect>& ranges) {
  numbers n;
  auto add = [&](double x) {
    n.lo = std::min(n.lo, x);
    n.hi = std::max(n.hi, x);
    n.list.push_back(x);
  };
  walk(s, ranges, add, [&](Addr a, std::uint8_t kind) {
    // Plain text and booleans can't yield a number, so they are passed over without reading their
    // value.
    if (kind == SlotText || kind == SlotBool) return;
    // Formulas, spilled and derived values: read the way every reader does.
    if (value::Value v = s.cells().value(a); v.Kind == value::KindNumber) add(v.Num);
  });
  return n;
}

}  // namespace

// Formats on the same ranges (a scale and a top-ten test on one column) share one walk of their cells.
numbers& looksCache::numbersFor(const Sheet& s, const CondFormat& f) {
  // The list is returned open to change because nth reorders it while selecting. Its order
  // therefore means nothing, but the numbers stay the same, so formats can go on sharing it.
  std::string key = rangesText(f.Ranges);
  auto it = numbers_.find(key);
  if (it == numbers_.end()) it = numbers_.emplace(std::move(key), numbersOf(s, f.Ranges)).first;
  return it->second;
}

const scaleStats& looksCache::scale(const Sheet& s, std::size_t i) {
  auto it = scales_.find(i);
  if (it != scales_.end()) return it->second;
  const CondFormat& f = RulesOf(s).formats[i];
  numbers& n = numbersFor(s, f);
  scaleStats st;
  // Without numbers, lo and hi are meaningless, so no points are placed and the format applies to
  // no cell.
  st.ok = !n.list.empty();
  if (st.ok)
    for (const ScalePoint& p : f.Scale) {
      // Points and colours are pushed in pairs because place picks both by the same index. A 50
      // percent point over numbers from 10 to 30 lands on 20.
      st.at.push_back(pointAt(p, n.list, n.lo, n.hi));
      st.colors.push_back(p.Color);
    }
  return scales_.emplace(i, std::move(st)).first->second;
}

const barStats& looksCache::bar(const Sheet& s, std::size_t i) {
  auto it = bars_.find(i);
  if (it != bars_.end()) return it->second;
  const CondFormat& f = RulesOf(s).formats[i];
  numbers& n = numbersFor(s, f);
  barStats st;
  st.ok = !n.list.empty();
  if (st.ok)
    for (std::size_t k = 0; k < f.Scale.size(); ++k) {
      const ScalePoint& p = f.Scale[k];
      double at = pointAt(p, n.list, n.lo, n.hi);
      // Bars start from zero when the data allow it.
      if (f.IsBar() && k == 0 && p.Kind == PointMin) at = std::min(n.lo, 0.0);
      // Numbers from -8 to -2 get the range -8 to 0, so -2 fills three quarters of the bar. Icon
      // sets share this function but keep their points as they are.
      if (f.IsBar() && k == 1 && p.Kind == PointMax) at = std::max(n.hi, 0.0);
      st.at.push_back(at);
    }
  return bars_.emplace(i, std::move(st)).first->second;
}

const rankStats& looksCache::rank(const Sheet& s, std::size_t i) {
  auto it = ranks_.find(i);
  if (it != ranks_.end()) return it->second;
  const CondFormat& f = RulesOf(s).formats[i];
  rankStats st;
  if (f.Op == OpDuplicate || f.Op == OpUnique) {
    // Plain numbers skip keyOf, so the key built here must match the one it makes, or a typed 5
    // and a formula giving 5 would be counted apart.
    walk(
        s, f.Ranges, [&](double x) { ++st.count[rankStats::key{value::KindNumber, std::bit_cast<std::uint64_t>(x), {}}]; },
        [&](Addr a, std::uint8_t) {
          if (auto key = rankStats::keyOf(s.cells().value(a))) ++st.count[*key];
        });
  } else {
    // For the top 2 of 1, 4, 6, 8 and 9 the cut is 8, and match then accepts whatever is at least
    // 8, ties included.
    std::tie(st.ok, st.cut) = rankCut(f.Op, f.Args[0], numbersFor(s, f).list);
  }
  return ranks_.emplace(i, std::move(st)).first->second;
}

const looksCache::listItems& looksCache::list(const Sheet& s, std::size_t j) {
  auto it = lists_.find(j);
  if (it != lists_.end()) return it->second;
  SourceItems got = sourceItems(s, RulesOf(s).validations[j]);
  listItems l{.failed = std::move(got.Failed), .waiting = got.Waiting};
  // check lower-cases the cell's text the same way before looking it up; the two must stay alike.
  for (const std::string& t : got.Items) l.items.insert(unicode::ToLower(t));
  return lists_.emplace(j, std::move(l)).first->second;
}

// False means that this format says nothing about the cell and look tries the next one; out is
// written only once the format is known to apply.
bool looksCache::apply(const Sheet& s, std::size_t i, Addr a, const value::Value& v, const CondFormat& f, Look& out) {
  if (f.IsBar()) {
    const barStats& st = bar(s, i);
    if (!st.ok || v.Kind != value::KindNumber || st.at.size() != 2) return false;
    double lo = st.at[0], hi = st.at[1];
    out.Bar = true;
    // When both ends meet the bar is full, which also avoids dividing by zero. From 0 to 20, a 5
    // fills a quarter.
    out.BarLen = lo >= hi ? 1 : std::clamp((v.Num - lo) / (hi - lo), 0.0, 1.0);
    out.BarColor = f.Bar;
    out.ValueHidden = f.BarOnly;
    return true;
  }
  if (f.IsIcons()) {
    const barStats& st = bar(s, i);
    if (!st.ok || v.Kind != value::KindNumber) return false;
    // Counts up to the last threshold reached: with 33 and 67, a 50 gives 1 and a 70 gives 2.
    // Reverse turns that 2 into 0. Two thresholds make three icons, hence the size plus one below.
    int c = 0;
    for (std::size_t k = 0; k < st.at.size(); ++k)
      if (v.Num >= st.at[k]) c = int(k) + 1;
    int index = f.Reverse ? int(st.at.size()) - c : c;
    int n = int(f.Scale.size()) + 1;
    std::span<const std::string_view> glyphs = Glyphs(f.Icons, n);
    if (index < 0 || index >= int(glyphs.size())) return false;
    out.Icon = glyphs[std::size_t(index)];
    out.IconColor = IconColor(f.Icons, index, n);
    out.ValueHidden = f.BarOnly;
    return true;
  }
  if (f.IsScale()) {
    scaleStats::placed p = scale(s, i).place(v);
    if (!p.ok) return false;
    out.Scaled = true;
    out.Pos = p.pos;
    out.From = p.from;
    out.To = p.to;
    return true;
  }
  // Rank operators need statistics over the whole range, the others only this cell and their
  // arguments.
  bool holds = Ranks(f.Op) ? rank(s, i).match(f.Op, v) : test(s, i).match(*this, s, a, v);
  if (!holds) return false;
  out.Styled = true;
  out.Style = f.Style;
  return true;
}

Look looksCache::look(const Sheet& s, Addr a) {
  const RulesState& st = RulesOf(s);
  Look out;
  value::Value v = s.Value(a);
  // The first format that applies wins and later ones aren't tried. Each attempt starts from a
  // blank Look, and the validation's fields are set after the loop because the assignment replaces
  // all of out.
  for (std::size_t i = 0; i < st.formats.size(); ++i) {
    const CondFormat& f = st.formats[i];
    if (!covers(f.Ranges, a)) continue;
    Look l;
    if (apply(s, i, a, v, f, l)) {
      out = l;
      break;
    }
  }
  if (std::optional<std::size_t> j = validationAt(st, a)) {
    const Validation& val = st.validations[*j];
    out.Checkbox = val.Kind == ValidCheckbox;
    out.Dropdown = Dropdown(val.Kind);
    out.Display = val.Display;
    if (out.Checkbox) out.Checked = val.isChecked(v, s.ShownText(a));
    // Only filled cells can be invalid, so an empty cell under a number rule isn't marked.
    if (s.Filled(a)) out.Invalid = !check(s, *j, a, v, s.DisplayFormat(a));
  }
  return out;
}

Look looksCache::cached(const Sheet& s, Addr a) {
  fresh(s);
  if (auto it = cells_.find(a); it != cells_.end()) return it->second;
  Look l = look(s, a);
  // The whole map is emptied when full, which costs recomputing and nothing else. The look is
  // returned by value, so clearing can't affect a caller.
  if (cells_.size() >= kMaxLooks) cells_.clear();
  cells_.emplace(a, l);
  return l;
}

bool looksCache::bounds(const Sheet& s, Addr a, double x, const Validation& v) {
  ruleTest t;
  t.from = anchorOf(v.Ranges);
  t.parse(v.Op, v.Args);
  value::Value a0 = t.arg(0, *this, s, a);
  // An argument that gives no number makes the check fail rather than pass. The second argument is
  // required only for the two between operators, and a1 goes unused in the others.
  if (a0.Kind != value::KindNumber) return false;
  value::Value a1;
  if (v.Op == OpBetween || v.Op == OpNotBetween) {
    a1 = t.arg(1, *this, s, a);
    if (a1.Kind != value::KindNumber) return false;
  }
  double lo = std::min(a0.Num, a1.Num), hi = std::max(a0.Num, a1.Num);
  switch (v.Op) {
    case OpGT: return x > a0.Num;
    case OpGE: return x >= a0.Num;
    case OpLT: return x < a0.Num;
    case OpLE: return x <= a0.Num;
    case OpEQ: return x == a0.Num;
    case OpNE: return x != a0.Num;
    case OpBetween: return lo <= x && x <= hi;
    case OpNotBetween: return x < lo || x > hi;
    default: return true;
  }
}

// The format counts as well as the value, because it shapes the text that lists and lengths are
// judged by. look passes the stored value and CheckEntry the entry.
bool looksCache::check(const Sheet& s, std::size_t j, Addr a, const value::Value& v, const value::Format& f) {
  fresh(s);
  const Validation& val = RulesOf(s).validations[j];
  std::string t = canonicalText(v, f);
  switch (val.Kind) {
    case ValidList: {
      if (emptyValue(v)) return true;
      std::string_view shown = TrimSpace(t);
      for (const std::string& item : val.Items)
        if (unicode::EqualFold(shown, TrimSpace(item))) return true;
      return false;
    }
    case ValidRange:
      if (emptyValue(v)) return true;
      return list(s, j).items.contains(unicode::ToLower(TrimSpace(t)));
    case ValidCheckbox: return val.checkboxValid(v, t);
    case ValidNumber: return v.Kind == value::KindNumber && bounds(s, a, v.Num, val);
    case ValidDate:
      if (v.Kind != value::KindNumber) return false;
      // A number is a date only by its format, so a bare 46082 in an unformatted cell is refused.
      if (f.Kind != value::FormatKind::Date && f.Kind != value::FormatKind::DateTime) return false;
      return val.Op == OpNone || bounds(s, a, v.Num, val);
    // Counts characters and not bytes: three letters with two accents among them still have length
    // 3.
    case ValidLength: return bounds(s, a, double(utf8::Count(t)), val);
    case ValidFormula: {
      std::optional<formula::Node> tree = formulaArg(TrimSpace(val.Args[0]));
      // Reads the stored values, which suits a cell already written. CheckEntry handles this kind
      // itself through evalWith, since the entry isn't stored yet.
      return tree && truthy(evalFrom(s, *tree, anchorOf(val.Ranges), a));
    }
  }
  return false;
}

// --- The sheet's looks -------------------------------------------------------------------------------------------

Look LookOf(const Sheet& s, Addr a) {
  // A sheet without rules gets a blank Look at once and never builds a cache.
  const RulesPart* p = partOf(s);
  if (!p || p->state.empty()) return {};
  return p->cache.cached(s, a);
}

}  // namespace qel::sheet::rules
