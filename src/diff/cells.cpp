// Cell changes: inputs, formats and notes from the raw cells, values from the loaded workbooks, and the cells
// whose values follow volatile functions, which are left out of value changes.

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "base/quote.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "diff/diff_internal.h"
#include "formula/code.h"
#include "functions/resultfmt.h"
#include "qjson/qjson.h"
#include "sheet/store/cores.h"
#include "sheet/display.h"
#include "sheet/entry.h"
#include "sheet/formulaops.h"
#include "sheet/trace.h"
#include "sheet/workbook.h"

namespace qel::diff {

using formula::Addr;
using formula::Rect;

namespace {

bool inSet(const std::unordered_set<Addr>* set, Addr a) { return set && set->contains(a); }

nuon::Value textOrNothing(const std::string& s) { return s.empty() ? nuon::Value{} : nuon::StringValue(s); }

}  // namespace

namespace {

// A raw cell by its address; raw has no data when the key is another spelling of the address ($A$1, a1), which is
// examined but holds no cell of its own. Its order is row, then column, as one number to sort by.
struct keyedCell {
  std::uint64_t order;
  std::string_view raw;
};

// Whether the key of a valid address is the address's own A1 text: capital letters, then a row without leading
// zeros. Other spellings are checked against the text itself.
bool ownText(std::string_view key, Addr a) {
  std::size_t i = 0;
  while (i < key.size() && key[i] >= 'A' && key[i] <= 'Z') ++i;
  bool plain = i > 0 && i < key.size() && key[i] != '0';
  for (std::size_t j = i; plain && j < key.size(); ++j) plain = key[j] >= '0' && key[j] <= '9';
  return plain || a.String() == key;
}

// Sorts by row, then by column: by counting when the rows are few beside the cells (one pass by column, then a
// stable one by row), else by comparison.
void byAddress(std::vector<keyedCell>& v) {
  std::int64_t rows = 0, cols = 0;
  for (const keyedCell& c : v) {
    rows = std::max(rows, std::int64_t(c.order >> 32) + 1);
    cols = std::max(cols, std::int64_t(std::uint32_t(c.order)) + 1);
  }
  if (v.size() < 64 || std::size_t(rows) > 4 * v.size()) {
    std::sort(v.begin(), v.end(), [](const keyedCell& x, const keyedCell& y) { return x.order < y.order; });
    return;
  }
  std::vector<keyedCell> tmp(v.size());
  auto pass = [&](auto key, std::int64_t range) {
    std::vector<std::size_t> start(std::size_t(range) + 1, 0);
    for (const keyedCell& c : v) ++start[std::size_t(key(c)) + 1];
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    for (const keyedCell& c : v) tmp[start[std::size_t(key(c))]++] = c;
    v.swap(tmp);
  };
  pass([](const keyedCell& c) { return std::int64_t(std::uint32_t(c.order)); }, cols);
  pass([](const keyedCell& c) { return std::int64_t(c.order >> 32); }, rows);
}

std::vector<keyedCell> keyedCells(const rawSheet* s) {
  std::vector<keyedCell> out;
  if (!s) return out;
  out.reserve(s->cells.size());
  for (const auto& [key, raw] : s->cells) {
    if (auto a = sheet::ParseAddr(key))
      out.push_back({std::uint64_t(a->Row) << 32 | std::uint32_t(a->Col),
                     ownText(key, *a) ? std::string_view(raw) : std::string_view()});
  }
  byAddress(out);
  return out;
}

// A side's raw cells by address, as the comparison walks them: as the side was read with them, or its raw sheet's
// keyed here.
class cellList {
 public:
  explicit cellList(const sheetSide& s) : placed_(s.placed), records_(s.records) {
    if (!placed_) keyed_ = keyedCells(s.raw);
  }
  std::size_t size() const { return placed_ ? placed_->size() : keyed_.size(); }
  std::uint64_t order(std::size_t i) const { return placed_ ? (*placed_)[i].order : keyed_[i].order; }
  Addr addr(std::size_t i) const {
    const std::uint64_t o = order(i);
    return {std::int64_t(std::uint32_t(o)), std::int64_t(o >> 32)};
  }
  // No data for another spelling of an address.
  std::string_view raw(std::size_t i) const { return placed_ ? records_->of((*placed_)[i]) : keyed_[i].raw; }

 private:
  const placedCells* placed_;
  const placedRecords* records_;
  std::vector<keyedCell> keyed_;
};

// The filled addresses of the loaded sheet, for those the raw cells do not give (the cells of a spill, of a
// region); none when every filled address is a raw cell's, which is the common case and is found by counting.
// The shared cells left out of raw count as raw cells here; they are distinct addresses, none of them a raw cell's,
// and each, visited, would show no change: they are not visited.
std::vector<Addr> loadedAddrs(const sheetSide& s, const cellList& cells) {
  if (s.noted) return s.noted->extra;
  if (!s.loaded) return {};
  // Counted on several threads for a sheet of many cells: the sheet's occupancy is only read.
  auto count = [&](std::size_t from, std::size_t to) {
    std::int64_t n = 0;
    for (std::size_t i = from; i < to; ++i)
      if ((i == 0 || cells.order(i) != cells.order(i - 1)) && s.loaded->cells().filledAt(s.at(cells.addr(i)))) ++n;
    return n;
  };
  std::int64_t covered = 0;
  if (cells.size() < walkCells) {
    covered = count(0, cells.size());
  } else {
    const std::size_t parts = sheet::coreCount();
    std::vector<std::int64_t> counts(parts);
    {
      std::vector<std::jthread> helpers;
      for (std::size_t k = 0; k < parts; ++k)
        helpers.emplace_back([&, k] { counts[k] = count(cells.size() * k / parts, cells.size() * (k + 1) / parts); });
    }
    for (std::int64_t n : counts) covered += n;
  }
  if (s.skip) {
    for (std::uint64_t o : s.skip->order)
      if (s.loaded->cells().filledAt(s.at(Addr{std::int64_t(std::uint32_t(o)), std::int64_t(o >> 32)}))) ++covered;
  }
  if (covered == s.loaded->Len()) return {};
  std::vector<Addr> all = s.loaded->Addrs();
  if (s.moved) {
    // Where each stood, in the order of those addresses.
    for (Addr& a : all) a = s.moved->was(a);
    std::sort(all.begin(), all.end(), [](Addr x, Addr y) { return x.Row != y.Row ? x.Row < y.Row : x.Col < y.Col; });
  }
  if (!s.skip || s.skip->order.empty()) return all;
  std::vector<Addr> out;
  out.reserve(all.size());
  const std::vector<std::uint64_t>& skip = s.skip->order;
  for (Addr a : all)
    if (!std::binary_search(skip.begin(), skip.end(), std::uint64_t(a.Row) << 32 | std::uint32_t(a.Col)))
      out.push_back(a);
  return out;
}

// Visits every address of either side once, by row, then by column, with each side's raw cell at it, from from up
// to to, as row << 32 | column (kAll: all the rest). oc and nc are the keyed cells of o's and n's raw sheets; ol
// and nl are the loaded addresses of each side beyond its raw cells. The four sources are each sorted already, so
// they are merged rather than gathered and sorted again. A visit that answers false ends it.
constexpr std::uint64_t kAll = ~std::uint64_t(0);
template <typename Fn>
void walk(const cellList& oc, const cellList& nc, const std::vector<Addr>& ol, const std::vector<Addr>& nl,
          std::uint64_t from, std::uint64_t to, Fn&& fn) {
  auto orderOf = [](Addr a) { return std::uint64_t(a.Row) << 32 | std::uint32_t(a.Col); };
  auto firstOf = [&](const cellList& c) {
    std::size_t lo = 0, hi = c.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (c.order(mid) < from)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  };
  auto firstAddr = [&](const std::vector<Addr>& v) {
    return std::size_t(
        std::lower_bound(v.begin(), v.end(), from, [&](Addr a, std::uint64_t o) { return orderOf(a) < o; }) -
        v.begin());
  };
  std::size_t oi = firstOf(oc), ni = firstOf(nc), oli = firstAddr(ol), nli = firstAddr(nl);
  // Addresses are compared as their orders: no address has a row or column that reaches their top bits.
  for (;;) {
    std::uint64_t order = kAll;
    if (oi < oc.size()) order = std::min(order, oc.order(oi));
    if (ni < nc.size()) order = std::min(order, nc.order(ni));
    if (oli < ol.size()) order = std::min(order, orderOf(ol[oli]));
    if (nli < nl.size()) order = std::min(order, orderOf(nl[nli]));
    if (order == kAll || order >= to) return;
    const Addr a{std::int64_t(std::uint32_t(order)), std::int64_t(order >> 32)};
    auto take = [&](const cellList& cells, std::size_t& i, std::string_view& raw) {
      bool found = false;
      for (; i < cells.size() && cells.order(i) == order; ++i) {
        if (std::string_view r = cells.raw(i); r.data()) {
          raw = r;
          found = true;
        }
      }
      return found ? &raw : nullptr;
    };
    std::string_view ov, nv;
    const std::string_view* oraw = take(oc, oi, ov);
    const std::string_view* nraw = take(nc, ni, nv);
    while (oli < ol.size() && ol[oli] == a) ++oli;
    while (nli < nl.size() && nl[nli] == a) ++nli;
    if constexpr (std::is_same_v<std::invoke_result_t<Fn&, Addr, const std::string_view*, const std::string_view*>,
                                 bool>) {
      if (!fn(a, oraw, nraw)) return;
    } else {
      fn(a, oraw, nraw);
    }
  }
}

bool comparesValues(const std::string_view* oraw, const std::string_view* nraw);

// Whether the cell shows the same on both sides without a look at its values: its raw texts are the same and no
// recalculation of the change reached it.
bool unchanged(const std::unordered_set<Addr>* recalculated, Addr a, const std::string_view* oraw,
               const std::string_view* nraw) {
  return recalculated && oraw && nraw && *oraw == *nraw && !recalculated->contains(a);
}

// Told on several threads for a sheet of many cells (see cellChanges); with compared, also the addresses whose values
// cellChange compares, in order. Cells unchanged by recalculated are told none.
toldKinds tellKinds(const cellList& oc, const cellList& nc, const std::vector<Addr>& ol, const std::vector<Addr>& nl,
                    std::vector<Addr>* compared = nullptr, const std::unordered_set<Addr>* recalculated = nullptr);

// Whether the value of a cell of this raw text on both sides is compared: a formula, or no input of its own. A
// bare string tells by its first character, without being decoded, unless that is a sign or an escape.
bool showsValue(const std::string_view* raw);

// Whether cellChange of these raw texts compares the cell's values.
bool comparesValues(const std::string_view* oraw, const std::string_view* nraw) {
  if (oraw == nraw || (oraw && nraw && *oraw == *nraw)) return showsValue(oraw);
  // An absent side has no input: the other decides, as cellChange finds with the inputs split out.
  if (!oraw || !nraw) return showsValue(oraw ? oraw : nraw);
  return showsValue(oraw) || showsValue(nraw);
}

std::pair<nuon::Value, std::string> shownValue(const value::Value& v, const std::function<std::string()>& text) {
  nuon::Value nv;
  switch (v.Kind) {
    case value::KindEmpty:
    case value::KindArray:
      return {};
    case value::KindNumber:
      if (std::isfinite(v.Num) && v.Num == std::trunc(v.Num) && std::fabs(v.Num) < 9007199254740992.0) {
        nv = nuon::IntValue(std::int64_t(v.Num));
      } else {
        nv.Kind = nuon::KindFloat;
        nv.Float = v.Num;
      }
      break;
    case value::KindBool:
      nv.Kind = nuon::KindBool;
      nv.Bool = v.Num != 0;
      break;
    case value::KindText:
    case value::KindError:
      nv = nuon::StringValue(v.Str);
      break;
  }
  return {std::move(nv), text()};
}

const shownCell* notedAt(const notedSheet& n, Addr a) {
  if (!n.cells.empty())
    if (auto it = n.cells.find(a); it != n.cells.end()) return &it->second;
  const std::uint64_t order = std::uint64_t(a.Row) << 32 | std::uint32_t(a.Col);
  const std::vector<std::uint64_t>& at = n.walkedOrder;
  // The comparison asks in the order it walks: the search starts where this thread's last one ended.
  thread_local const notedSheet* lastSheet = nullptr;
  thread_local std::size_t last = 0;
  std::size_t from = 0;
  if (lastSheet == &n && last < at.size() && at[last] <= order) {
    from = last;
    while (from < at.size() && from < last + 8 && at[from] < order) ++from;
  }
  auto it = from < at.size() && at[from] >= order ? at.begin() + std::ptrdiff_t(from)
                                                   : std::lower_bound(at.begin() + std::ptrdiff_t(from), at.end(), order);
  lastSheet = &n;
  last = std::size_t(it - at.begin());
  if (it == at.end() || *it != order) return nullptr;
  const std::size_t part =
      std::size_t(std::upper_bound(n.walkedFrom.begin(), n.walkedFrom.end(), last) - n.walkedFrom.begin()) - 1;
  return &n.walked[part][last - n.walkedFrom[part]];
}

// The shown value and text of the side's sheet at a, loaded or noted.
std::pair<nuon::Value, std::string> sideValue(const sheetSide& s, Addr a) {
  if (s.before)
    if (const shownCell* c = notedAt(*s.before, a))
      return shownValue(c->v, [&] { return c->filled ? sheet::FormatTextIn(c->v, c->format, *s.before->locale) : ""; });
  if (s.noted) {
    const shownCell* c = notedAt(*s.noted, a);
    if (!c) return {};
    // Its text, as the sheet showed it, only where a value is shown: most noted cells show the same on both sides.
    return shownValue(c->v, [&] { return c->filled ? sheet::FormatTextIn(c->v, c->format, *s.noted->locale) : ""; });
  }
  return cellValue(s.loaded, s.at(a));
}

}  // namespace

std::pair<nuon::Value, std::string> cellValue(const sheet::Sheet* s, Addr a) {
  if (!s) return {};
  return shownValue(s->Value(a), [&] { return s->LocalText(a); });
}

namespace {

// Notes what the sheet shows at the addresses, in the order of their addresses, leaving out those noted already.
// Kept in that order: a sort notes a value for each of millions of formulas, read on several threads (the sheet is
// only read) into parts that stay as they are made, so that none of them is copied again.
void noteInOrder(notedSheet& out, const sheet::Sheet& s, const std::vector<Addr>& compared) {
  auto orderOf = [](Addr a) { return std::uint64_t(a.Row) << 32 | std::uint32_t(a.Col); };
  struct part {
    std::size_t from;
    std::vector<std::uint64_t> orders;
    std::vector<shownCell> cells;
  };
  std::vector<part> parts;
  std::mutex made;
  sheet::onAllCores(compared.size(), std::max<std::size_t>(1, walkCells / 8), [&](std::size_t b, std::size_t e) {
    part p{b, {}, {}};
    p.orders.reserve(e - b);
    p.cells.reserve(e - b);
    for (std::size_t i = b; i < e; ++i) {
      const Addr a = compared[i];
      if (!out.cells.empty() && out.cells.contains(a)) continue;
      shownCell c{s.Value(a), s.DisplayFormat(a), s.cells().filledAt(a)};
      if (!c.filled && c.v.Kind == value::KindEmpty) continue;
      p.orders.push_back(orderOf(a));
      p.cells.push_back(std::move(c));
    }
    std::lock_guard l(made);
    parts.push_back(std::move(p));
  });
  std::sort(parts.begin(), parts.end(), [](const part& x, const part& y) { return x.from < y.from; });
  std::size_t kept = 0;
  for (const part& p : parts) kept += p.orders.size();
  out.walkedOrder.reserve(kept);
  for (part& p : parts) {
    out.walkedFrom.push_back(out.walkedOrder.size());
    out.walkedOrder.insert(out.walkedOrder.end(), p.orders.begin(), p.orders.end());
    out.walked.push_back(std::move(p.cells));
  }
}

}  // namespace

notedSheet noteShown(const sheetSide& o, const sheetSide& n) {
  notedSheet out;
  if (!n.loaded) return out;
  const sheet::Sheet& s = *n.loaded;
  out.locale = &s.Locale();
  if (n.vol) out.vol = *n.vol;
  out.recalculated = n.recalculated;
  auto note = [&](Addr a) {
    if (out.cells.contains(a)) return;
    shownCell c{s.Value(a), s.DisplayFormat(a), s.cells().filledAt(a)};
    // An empty, unfilled cell is what an address not noted stands for.
    if (!c.filled && c.v.Kind == value::KindEmpty) return;
    out.cells.emplace(a, std::move(c));
  };
  // The addresses the comparison visits are the raw cells of both sides and the filled addresses of both loaded
  // sheets beyond them; of the old one's, those this sheet has not filled show it empty.
  // Keyed once for both: keying a sheet of millions of cells is a large share of the comparison.
  const cellList oc(o), nc(n);
  out.extra = loadedAddrs(n, nc);
  for (Addr a : out.extra) note(a);
  // Neither side of the walk is loaded, so its addresses are the raw cells alone.
  const std::vector<Addr> none;
  // Which addresses are noted follows from the texts alone, so a sheet of many cells has them found on several threads,
  // with the kinds the comparison tells, and only those are walked to.
  if (oc.size() + nc.size() >= walkCells) {
    std::vector<Addr> compared;
    out.told = tellKinds(oc, nc, none, none, &compared, n.recalculated);
    auto orderOf = [](Addr a) { return std::uint64_t(a.Row) << 32 | std::uint32_t(a.Col); };
    if (!std::is_sorted(compared.begin(), compared.end(), [&](Addr x, Addr y) { return orderOf(x) < orderOf(y); })) {
      out.cells.reserve(out.cells.size() + compared.size());
      for (Addr a : compared) note(a);
      return out;
    }
    noteInOrder(out, s, compared);
    return out;
  }
  walk(oc, nc, none, none, 0, kAll, [&](Addr a, const std::string_view* oraw, const std::string_view* nraw) {
    if (!unchanged(n.recalculated, a, oraw, nraw) && comparesValues(oraw, nraw)) note(a);
  });
  return out;
}

namespace {

// Whether a slot of shape sh standing at column col among rows keeps its value wherever a sort of rows puts it: each
// cell it reads is in its own row and inside rows, or fixed and outside them, on this sheet or another. Code covers
// every reference its formula makes; a shape without code is noted.
bool holdsWhenSorted(const sheet::Workbook& wb, const sheet::Sheet& s, const sheet::StoreShape& sh, std::int64_t col,
                     const Rect& rows) {
  // Code the shape does not compile to is empty: what it reads is not known here.
  if (!sh.code || sh.code->steps.empty()) return false;
  const formula::Code& code = *sh.code;
  const auto meets = [&](const Rect& x) {
    return x.From.Col <= rows.To.Col && x.To.Col >= rows.From.Col && x.From.Row <= rows.To.Row &&
           x.To.Row >= rows.From.Row;
  };
  const auto here = [&](std::uint16_t sheet) {
    return sheet == formula::Code::NoSheet || (sheet < code.sheets.size() && wb.Lookup(code.sheets[sheet]) == &s);
  };
  for (const Rect& x : sh.ranges)
    if (meets(x)) return false;
  for (const sheet::XRef& x : sh.xrefs)
    if (wb.Lookup(x.key) == &s && meets(x.r)) return false;
  for (const formula::Code::Table& t : code.tables)
    if ((here(t.keysSheet) && meets(t.keys)) || (here(t.resultsSheet) && meets(t.results))) return false;
  for (const formula::Code::Step& st : code.steps) {
    if (st.op != formula::Code::PushRef && st.op != formula::Code::PushXRef) continue;
    const bool own = st.op == formula::Code::PushRef || here(st.sheet);
    const std::int64_t c = (st.abs & formula::AbsCol) ? st.col : col + st.col;
    if (st.abs & formula::AbsRow) {
      if (own && rows.Contains(Addr{c, st.row})) return false;
    } else if (!own || st.row != 0 || c < rows.From.Col || c > rows.To.Col) {
      return false;
    }
  }
  return true;
}

// Puts at, its records' addresses (the first rich) before its slots' (column by column, rows ascending), in reading
// order. A book as read holds its records in the order of the file, most often that order already. Columns of millions
// of slots are merged a row at a time, counted: a comparison sort of them took longer than noting their values.
void inReadingOrder(std::vector<Addr>& at, std::size_t rich) {
  auto before = [](Addr x, Addr y) { return x.Row != y.Row ? x.Row < y.Row : x.Col < y.Col; };
  if (std::is_sorted(at.begin(), at.end(), before)) return;
  auto byColumn = [](Addr x, Addr y) { return x.Col != y.Col ? x.Col < y.Col : x.Row < y.Row; };
  const auto slots = at.begin() + std::ptrdiff_t(rich);
  if (at.size() < 4096 || !std::is_sorted(slots, at.end(), byColumn)) {
    std::sort(at.begin(), at.end(), before);
    return;
  }
  std::int64_t lo = at.front().Row, hi = lo;
  for (Addr a : at) lo = std::min(lo, a.Row), hi = std::max(hi, a.Row);
  // Rows far apart and few cells in them: counting would walk mostly empty rows.
  if (std::uint64_t(hi - lo) > 4 * std::uint64_t(at.size())) {
    std::sort(at.begin(), at.end(), before);
    return;
  }
  std::sort(at.begin(), slots, byColumn);
  std::inplace_merge(at.begin(), slots, at.end(), byColumn);
  // Stable by row, the columns of a row stay in their order.
  std::vector<std::size_t> from(std::size_t(hi - lo) + 2, 0);
  for (Addr a : at) ++from[std::size_t(a.Row - lo) + 1];
  for (std::size_t i = 1; i < from.size(); ++i) from[i] += from[i - 1];
  std::vector<Addr> out(at.size());
  for (Addr a : at) out[from[std::size_t(a.Row - lo)]++] = a;
  at = std::move(out);
}

}  // namespace

std::shared_ptr<const FormulasShown> NoteFormulas(const sheet::Workbook& wb, const sheet::Sheet* sorted, Rect rows) {
  auto out = std::make_shared<FormulasShown>();
  for (sheet::Sheet* s : wb.Sheets()) {
    // Every formula is a full record or a slot of a known shape.
    std::vector<Addr> at;
    s->cells().richCells([&](Addr a, sheet::Cell&) {
      at.push_back(a);
      return true;
    });
    const std::size_t rich = at.size();
    // Slots come column by column, rows ascending. A column whose cells among the rows are all slots of one shape
    // that holds has each slot land among slots of its shape, which the sort leaves as they are; where another
    // shape or cell stands among them, the slots landing there are recalculated, so the column is noted.
    std::vector<Addr> run;
    const sheet::StoreShape* runShape = nullptr;
    bool uniform = false;
    auto endRun = [&] {
      const bool whole = uniform && std::int64_t(run.size()) == rows.To.Row - rows.From.Row + 1;
      if (!(whole && holdsWhenSorted(wb, *s, *runShape, run.front().Col, rows)))
        at.insert(at.end(), run.begin(), run.end());
      run.clear();
    };
    s->cells().shapedCells([&](Addr a, const sheet::StoreShape& sh) {
      const bool among = s == sorted && rows.Contains(a);
      // Ended before whatever follows it, so that the addresses stay in the order they come.
      if (!run.empty() && (!among || run.back().Col != a.Col)) endRun();
      if (!among) {
        at.push_back(a);
        return true;
      }
      if (run.empty()) {
        runShape = &sh;
        uniform = true;
      }
      uniform = uniform && &sh == runShape && a.Row == rows.From.Row + std::int64_t(run.size());
      run.push_back(a);
      return true;
    });
    if (!run.empty()) endRun();
    inReadingOrder(at, rich);
    at.erase(std::unique(at.begin(), at.end()), at.end());
    notedSheet& n = out->sheets[s];
    n.locale = &s->Locale();
    noteInOrder(n, *s, at);
  }
  return out;
}

bool NotedAll(const FormulasShown& f, const std::vector<sheet::Loc>& cells, const std::vector<MovedRows>& moved) {
  // A sort recalculates millions of the formulas it moved: they are looked up on several threads.
  std::atomic<bool> all{true};
  sheet::onAllCores(cells.size(), std::max<std::size_t>(1, walkCells / 8), [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e && all.load(std::memory_order_relaxed); ++i) {
      const sheet::Loc& l = cells[i];
      auto it = f.sheets.find(l.s);
      Addr a = l.a;
      for (const MovedRows& m : moved)
        if (m.sheet == l.s) a = m.was(a);
      if (it == f.sheets.end() || !notedAt(it->second, a)) all = false;
    }
  });
  return all;
}

nuon::Value recordValue(const Raw& format) { return jsonValue(format); }

std::string formatText(const Raw& format) {
  if (!format) return {};
  auto v = qjson::Decode(*format);
  if (!v || v->Kind != qjson::KindObject) return *format;
  RawMap members = *object(format);
  std::vector<std::string> entries;
  std::optional<std::string> first;
  for (const auto& [key, raw] : members) {
    std::optional<std::string> str;
    if (raw == "null") {
      str = "";
    } else if (auto m = qjson::Decode(raw); m && m->Kind == qjson::KindString) {
      str = m->Str;
    }
    if (raw == "true") {
      entries.push_back(key);
    } else if (key == "format" && str) {
      first = *str;
    } else if (str) {
      entries.push_back(key + " " + *str);
    } else {
      entries.push_back(key + " " + raw);
    }
  }
  if (first) entries.insert(entries.begin(), *first);
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ", ";
    out += entries[i];
  }
  return out;
}

std::string printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    utf8::Decoded d = utf8::Decode(s, i);
    bool invalid = d.rune == utf8::kReplacement && d.size == 1 && static_cast<unsigned char>(s[i]) >= 0x80;
    bool ascii = d.rune < 0x80;
    bool shows = !invalid && (ascii ? d.rune >= 0x20 && d.rune != 0x7f : unicode::IsPrint(d.rune));
    if (shows) {
      out.append(s.substr(i, d.size));
    } else if (invalid || ascii) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
    } else {
      out += fmt::format("\\u{:04x}", unsigned(d.rune));
    }
    i += d.size;
  }
  return out;
}

std::string quoted(std::string_view s) {
  if (s.empty()) return {};
  // Bare only when every character prints: a control character (C0, DEL, C1) or an invalid byte would otherwise
  // reach the terminal or pager that shows the diff.
  bool plain = true;
  for (std::size_t i = 0; i < s.size() && plain;) {
    utf8::Decoded d = utf8::Decode(s, i);
    bool invalid = d.rune == utf8::kReplacement && d.size == 1 && static_cast<unsigned char>(s[i]) >= 0x80;
    plain = !invalid && (d.rune == ' ' || unicode::IsPrint(d.rune));
    i += d.size;
  }
  if (plain) {
    utf8::Decoded head = utf8::Decode(s, 0);
    std::size_t last = s.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(s[last]) & 0xC0) == 0x80) --last;
    utf8::Decoded tail = utf8::Decode(s, last);
    plain = !unicode::IsSpace(head.rune) && !unicode::IsSpace(tail.rune);
  }
  if (plain) return std::string(s);
  return QuoteWhole(s);
}

VolatileSets volatiles(const sheet::Workbook* wb) {
  VolatileSets sets;
  if (!wb) return sets;
  std::deque<sheet::Loc> work;
  auto add = [&](sheet::Sheet* s, Addr a) {
    if (sets[s].insert(a).second) work.push_back({s, a});
  };
  for (sheet::Sheet* s : wb->Sheets()) {
    sheet::Cell scratch;
    // The sheet indexes the cells whose formulas call a volatile function; walking the index rather than every
    // filled cell finds the same seeds, and the set they grow into does not depend on their order.
    for (Addr a : s->volatileCells()) {
      const sheet::Cell* c = s->cellAt(a, scratch);
      if (sheet::IsFormula(c) && sheet::IsFormulaEntry(c->Input) && functions::IsVolatile(c->expr.likeTree())) add(s, a);
    }
  }
  // Each cell joins a set once, so the walk ends on cyclic dependencies too. The dependents of a cell include the
  // area it spills into, whose values change with it.
  while (!work.empty()) {
    sheet::Loc l = work.front();
    work.pop_front();
    for (const sheet::Target& t : l.s->Dependents(l.a)) {
      if (!t.Sheet) continue;
      for (std::int64_t row = t.Range.From.Row; row <= t.Range.To.Row; ++row)
        for (std::int64_t col = t.Range.From.Col; col <= t.Range.To.Col; ++col) add(t.Sheet, Addr{col, row});
    }
  }
  for (auto it = sets.begin(); it != sets.end();) it = it->second.empty() ? sets.erase(it) : std::next(it);
  return sets;
}

namespace {

bool showsValue(const std::string& oldInput, const std::string& newInput) {
  return sheet::IsFormulaEntry(oldInput) || sheet::IsFormulaEntry(newInput) || (oldInput.empty() && newInput.empty());
}

bool showsValue(const std::string_view* raw) {
  if (!raw) return true;
  const std::string_view r = *raw;
  if (r.size() > 2 && r[0] == '"' && r[1] == '=') return true;  // every entry that starts with = is a formula
  if (r.size() > 2 && r[0] == '"' && r[1] != '+' && r[1] != '-' && r[1] != '\\') return false;
  if (constantRecord(r)) return false;
  std::string input = splitCell(std::string(r)).input;
  return showsValue(input, input);
}

// Whether the cell shows the same on both sides for a reason found without formatting its value: the shown value
// and text follow from the value, whether the cell is filled, its display format and the locale alone.
// What sameShown reads of a side at a cell.
struct look {
  value::Value v;
  bool filled = false;
  const locale::Locale* locale = nullptr;
  const value::Format* format = nullptr;  // the noted one
  const sheet::Sheet* loaded = nullptr;
  Addr at;  // where loaded shows it
};
std::optional<look> lookAt(const sheetSide& s, Addr a) {
  if (s.noted) {
    look l{{}, false, s.noted->locale, nullptr, nullptr};
    if (const shownCell* c = notedAt(*s.noted, a)) {
      l.v = c->v;
      l.filled = c->filled;
      l.format = &c->format.get();
    }
    return l;
  }
  if (!s.loaded) return std::nullopt;
  if (s.before)
    if (const shownCell* c = notedAt(*s.before, a))
      return look{c->v, c->filled, s.before->locale, &c->format.get(), nullptr, a};
  const Addr at = s.at(a);
  return look{s.loaded->Value(at), s.loaded->cells().filledAt(at), &s.loaded->Locale(), nullptr, s.loaded, at};
}
value::Format formatOf(const look& l) {
  if (l.loaded) return l.loaded->DisplayFormat(l.at);
  return l.format ? *l.format : value::Format{};
}

bool sameShown(const sheetSide& os, const sheetSide& ns, Addr a) {
  auto o = lookAt(os, a), n = lookAt(ns, a);
  if (!o || !n) return false;
  const value::Value &ov = o->v, &nv = n->v;
  if (ov.Kind != nv.Kind || std::bit_cast<std::uint64_t>(ov.Num) != std::bit_cast<std::uint64_t>(nv.Num) ||
      ov.Str != nv.Str)
    return false;
  if (ov.Kind == value::KindEmpty || ov.Kind == value::KindArray) return true;
  return o->filled == n->filled && o->locale == n->locale && formatOf(*o) == formatOf(*n);
}

// Whether the sides show two numbers that differ: their shown values then differ whatever their texts.
bool otherNumbers(const sheetSide& os, const sheetSide& ns, Addr a) {
  auto o = lookAt(os, a), n = lookAt(ns, a);
  return o && n && o->v.Kind == value::KindNumber && n->v.Kind == value::KindNumber && o->v.Num != n->v.Num &&
         !std::isnan(o->v.Num) && !std::isnan(n->v.Num);
}

void valueChange(changeSink out, const sheetSide& o, const sheetSide& n, const std::string& sheet,
                 const std::string& key, Addr a) {
  if (inSet(o.vol, a) || inSet(n.vol, a) || sameShown(o, n, a)) return;
  // Past the cut a change is only counted: a sort moves millions of numbers, whose texts are then not made.
  if (out.past() && otherNumbers(o, n, a)) {
    out.add([]() -> Change { return {}; });
    return;
  }
  auto [ov, ot] = sideValue(o, a);
  auto [nv, nt] = sideValue(n, a);
  if (ot != nt || !nuon::Equal(ov, nv))
    out.add([&] { return Change{"cell", sheet, key, "value", std::move(ov), std::move(nv), std::move(ot), std::move(nt)}; });
}

// The range an array formula was entered over, taken out of the rest of the record: it travels beside the look in
// the file but is no part of it, and a change of it is the array's, not a format's. Empty for none.
std::string takeArray(Raw& rest, Addr a) {
  auto m = object(rest);
  if (!m) return {};
  const std::size_t before = m->size();
  auto whole = [&](const char* key) -> std::int64_t {
    auto it = m->find(key);
    if (it == m->end()) return 0;
    auto v = qjson::Decode(it->second);
    m->erase(it);
    return v && v->Kind == qjson::KindNumber && v->Num >= 1 && v->Num <= double(formula::MaxRows) ? std::int64_t(v->Num)
                                                                                                 : 0;
  };
  std::int64_t rows = whole("arrayRows"), cols = whole("arrayCols");
  if (m->size() == before) return {};
  rest = m->empty() ? Raw() : Raw(encodeObject(*m));
  if (rows < 1 || cols < 1) return {};
  return formula::Rect{a, {a.Col + cols - 1, a.Row + rows - 1}}.String();
}

// A cell's record split without decoding it: its input as it stands, and the bytes before and after the input's
// string. Only for a text without escapes (whose bytes are its text) or a flat record without escapes that holds one
// input, a text; nothing for any other record, or an input whose bytes are not text as they stand.
struct quickParts {
  std::string_view input, before, after;
};
// Whether the bytes are text as they stand: no control byte, valid UTF-8.
bool plainText(std::string_view s) {
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20) return false;
    if (b >= 0x80) return utf8::Valid(s);
  }
  return true;
}
std::optional<quickParts> quickSplit(std::string_view r) {
  if (r.size() < 2) return std::nullopt;
  if (r[0] == '"') {
    const std::string_view body = r.substr(1, r.size() - 2);
    if (body.find('\\') != std::string_view::npos || !plainText(body)) return std::nullopt;
    return quickParts{body, {}, {}};
  }
  if (r[0] != '{') return std::nullopt;
  // One look at each byte: without an escape no text holds a quotation mark, so "input": stands only as a key.
  constexpr std::string_view key = "\"input\":";
  std::size_t at = std::string_view::npos;
  for (std::size_t i = 1; i < r.size(); ++i) {
    const char ch = r[i];
    if (ch == '\\' || ch == '{' || ch == '[') return std::nullopt;
    if (ch == '"' && r.compare(i, key.size(), key) == 0) {
      if (at != std::string_view::npos) return std::nullopt;
      at = i;
      i += key.size() - 1;
    }
  }
  if (at == std::string_view::npos || at + key.size() >= r.size() || r[at + key.size()] != '"') return std::nullopt;
  const std::size_t from = at + key.size() + 1, to = r.find('"', from);
  if (to == std::string_view::npos || !plainText(r.substr(from, to - from))) return std::nullopt;
  return quickParts{r.substr(from, to - from), r.substr(0, at), r.substr(to + 1)};
}

// With compared, also whether cellChange compares the values there (comparesValues), which what kindOf finds
// answers at once in the common cases.
rawKind kindOf(const std::string_view* oraw, const std::string_view* nraw, bool* compared = nullptr) {
  // Equal raw texts have equal inputs, formats and notes: only the value, which follows other cells, can differ.
  if (oraw == nraw || (oraw && nraw && *oraw == *nraw)) {
    const bool shows = showsValue(oraw);
    if (compared) *compared = shows;
    return shows ? rawKind::whole : rawKind::none;
  }
  // Records alike but for their constant inputs (a sort moves millions of them) differ in their inputs alone: the
  // rest of each record is its format and note, the same bytes on both sides.
  if (oraw && nraw) {
    auto op = quickSplit(*oraw), np = quickSplit(*nraw);
    if (op && np && op->before == np->before && op->after == np->after && !op->input.empty() && !np->input.empty() &&
        !sheet::IsFormulaEntry(op->input) && !sheet::IsFormulaEntry(np->input)) {
      // Constant inputs on both sides show themselves: no value is compared.
      if (compared) *compared = false;
      return op->input != np->input ? rawKind::input : rawKind::none;
    }
  }
  if (compared) *compared = comparesValues(oraw, nraw);
  return rawKind::whole;
}

void cellChange(changeSink out, const sheetSide& o, const sheetSide& n, const std::string& sheet, Addr a,
                const std::string_view* oraw, const std::string_view* nraw, rawKind kind) {
  if (kind == rawKind::none) return;
  if (kind == rawKind::input) {
    out.add([&] {
      std::string oi(quickSplit(*oraw)->input), ni(quickSplit(*nraw)->input);
      nuon::Value ov = nuon::StringValue(oi), nv = nuon::StringValue(ni);
      return Change{"cell", sheet, a.String(), "input", std::move(ov), std::move(nv), std::move(oi), std::move(ni)};
    });
    return;
  }
  if (oraw == nraw || (oraw && nraw && *oraw == *nraw)) {
    valueChange(out, o, n, sheet, a.String(), a);
    return;
  }
  std::string key = a.String();
  cellParts op = splitCell(oraw ? Raw(std::string(*oraw)) : Raw()),
            np = splitCell(nraw ? Raw(std::string(*nraw)) : Raw());
  if (op.input != np.input)
    out.add([&] {
      return Change{"cell", sheet, key, "input", textOrNothing(op.input), textOrNothing(np.input), op.input, np.input};
    });
  if (showsValue(op.input, np.input)) valueChange(out, o, n, sheet, key, a);
  if (std::string oa = takeArray(op.format, a), na = takeArray(np.format, a); oa != na)
    out.add([&] { return Change{"cell", sheet, key, "array", textOrNothing(oa), textOrNothing(na), oa, na}; });
  if (op.format != np.format)
    out.add([&] {
      return Change{"cell", sheet, key, "format", recordValue(op.format), recordValue(np.format),
                    formatText(op.format), formatText(np.format)};
    });
  if (op.note != np.note)
    out.add([&] {
      return Change{"cell", sheet, key, "note", textOrNothing(op.note), textOrNothing(np.note), op.note, np.note};
    });
}

}  // namespace

std::size_t walkCells = std::size_t(1) << 18;

namespace {

toldKinds tellKinds(const cellList& oc, const cellList& nc, const std::vector<Addr>& ol, const std::vector<Addr>& nl,
                    std::vector<Addr>* compared, const std::unordered_set<Addr>* recalculated) {
  toldKinds t;
  const std::size_t cells = oc.size() + nc.size();
  if (cells < walkCells) return t;
  // More stretches than threads, so that a walk after skips those where nothing changed.
  const std::size_t parts = std::min<std::size_t>(64, cells / std::max<std::size_t>(1, walkCells / 2));
  const cellList& by = oc.size() >= nc.size() ? oc : nc;
  t.from.push_back(0);
  for (std::size_t k = 1; k < parts; ++k) t.from.push_back(by.order(by.size() * k / parts));
  std::vector<std::vector<rawKind>> told(parts);
  std::vector<std::vector<Addr>> found(compared ? parts : 0);
  {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t k; (k = next.fetch_add(1)) < parts;) {
        walk(oc, nc, ol, nl, t.from[k], k + 1 < parts ? t.from[k + 1] : kAll,
             [&](Addr a, const std::string_view* oraw, const std::string_view* nraw) {
               bool values = false;
               told[k].push_back(unchanged(recalculated, a, oraw, nraw) ? rawKind::none
                                                                        : kindOf(oraw, nraw, compared ? &values : nullptr));
               if (values) found[k].push_back(a);
             });
      }
    };
    std::vector<std::jthread> helpers;
    for (std::size_t h = 1; h < std::min<std::size_t>(parts, sheet::coreCount()); ++h) helpers.emplace_back(work);
    work();
  }
  // Gathered once each: a sort tells millions of kinds and values to compare, which growing would copy again.
  std::size_t kinds = 0, values = 0;
  for (const auto& k : told) kinds += k.size();
  for (const auto& f : found) values += f.size();
  t.kinds.reserve(kinds);
  if (compared) compared->reserve(compared->size() + values);
  for (const auto& k : told) {
    t.first.push_back(t.kinds.size());
    t.quiet.push_back(std::all_of(k.begin(), k.end(), [](rawKind r) { return r == rawKind::none; }));
    t.kinds.insert(t.kinds.end(), k.begin(), k.end());
  }
  for (const auto& f : found) compared->insert(compared->end(), f.begin(), f.end());
  return t;
}

}  // namespace

void cellChanges(changeSink out, const sheetSide& o, const sheetSide& n, const std::string& sheet) {
  const cellList oc(o), nc(n);
  std::vector<Addr> ol = loadedAddrs(o, oc), nl = loadedAddrs(n, nc);
  // Noted in the walk that found what the new side showed, when neither side has addresses beyond its raw cells.
  const bool noted = ol.empty() && nl.empty() && n.noted && !n.noted->told.from.empty();
  toldKinds own;
  if (!noted) own = tellKinds(oc, nc, ol, nl, nullptr, n.recalculated);
  const toldKinds& told = noted ? n.noted->told : own;
  if (told.kinds.empty() && told.from.empty()) {
    walk(oc, nc, ol, nl, 0, kAll, [&](Addr a, const std::string_view* oraw, const std::string_view* nraw) {
      cellChange(out, o, n, sheet, a, oraw, nraw,
                 unchanged(n.recalculated, a, oraw, nraw) ? rawKind::none : kindOf(oraw, nraw));
    });
    return;
  }
  // Told already, only the stretches where something changed are walked again. Past the cut the changes are only
  // counted: once no cell that must be read is left, those of the constant inputs are counted at once.
  const std::vector<rawKind>& kinds = told.kinds;
  std::size_t wholeEnd = kinds.size();
  while (wholeEnd > 0 && kinds[wholeEnd - 1] != rawKind::whole) --wholeEnd;
  const std::size_t stretches = told.from.size();
  auto upTo = [&](std::size_t k) { return k + 1 < stretches ? told.from[k + 1] : kAll; };
  // The stretches from first on, once past the cut, only counted, on several threads: a sort leaves millions of
  // changes to read there, none of them kept. Where only constant inputs are left, they are counted at once.
  auto countFrom = [&](std::size_t first) {
    std::atomic<std::int64_t> total{0};
    sheet::onAllCores(stretches - first, 1, [&](std::size_t b, std::size_t e) {
      ChangeCut past{.cut = true};
      std::vector<Change> none;
      changeSink sink(none, &past);
      for (std::size_t k = first + b; k < first + e; ++k) {
        if (told.quiet[k]) continue;
        std::size_t at = told.first[k];
        if (at >= wholeEnd) {
          const std::size_t end = k + 1 < stretches ? told.first[k + 1] : kinds.size();
          sink.counted(
              std::count(kinds.begin() + std::ptrdiff_t(at), kinds.begin() + std::ptrdiff_t(end), rawKind::input));
          continue;
        }
        walk(oc, nc, ol, nl, told.from[k], upTo(k),
             [&](Addr a, const std::string_view* oraw, const std::string_view* nraw) {
               cellChange(sink, o, n, sheet, a, oraw, nraw, kinds[at++]);
             });
      }
      total += past.total;
    });
    return total.load();
  };
  for (std::size_t k = 0; k < stretches; ++k) {
    if (told.quiet[k]) continue;
    std::size_t at = told.first[k];
    bool ended = false;
    walk(oc, nc, ol, nl, told.from[k], upTo(k),
         [&](Addr a, const std::string_view* oraw, const std::string_view* nraw) {
           cellChange(out, o, n, sheet, a, oraw, nraw, kinds[at++]);
           if (!out.past() || at < wholeEnd) return true;
           out.counted(std::count(kinds.begin() + std::ptrdiff_t(at), kinds.end(), rawKind::input));
           ended = true;
           return false;
         });
    if (ended) return;
    if (out.past()) {
      out.counted(countFrom(k + 1));
      return;
    }
  }
}

}  // namespace qel::diff
