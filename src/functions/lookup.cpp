// The lookup family: VLOOKUP, HLOOKUP, MATCH, INDEX, XLOOKUP, CHOOSE, ROWS and COLUMNS, and the line search that
// the four searching functions share.
//
// Every search is defined as one linear walk in a fixed direction, so results on unsorted data are defined by the
// walk. Over a sheet range a walk visits only the cells the sheet stores and settles every empty position at once
// through the view's blank value, so a million-row column with a hundred stored cells costs a hundred cell reads.
// Where the host keeps an index of the searched line (rangeindex.h), exact searches and approximate searches for
// numbers and booleans answer from it what the walk would have found.

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "functions/args.h"
#include "functions/conditional_internal.h"
#include "functions/eval_internal.h"
#include "functions/rangeindex.h"
#include "functions/registry.h"
#include "functions/resultfmt.h"

namespace qel::functions {

namespace {

// A key equals a value of the same kind: texts by wildcard pattern (when asked for and the key has wildcards) or
// without regard to case, everything else by number. So an empty key equals an empty cell and 1 never TRUE.
bool lookupEqual(const Value& key, const Value& v, bool wild) {
  if (key.Kind != v.Kind) return false;
  if (key.Kind == value::KindText) {
    if (wild && hasWildcards(key.Str)) return wildMatch(key.Str, v.Str);
    return unicode::EqualFold(key.Str, v.Str);
  }
  return key.Num == v.Num;
}

// One searchable line (a column or a row) of a range or an array. Positions from dataLen to size - 1 hold fill.
struct Seq {
  std::int64_t size = 0;
  std::int64_t dataLen = 0;
  Matrix view;
  Value fill;
  bool sparse = false;  // a sheet range: walked through its stored cells
  Reader* reader = nullptr;
  Rect rect;
  bool down = true;

  // Each position read is a step of the search, polled as calls are: a lifted search over a large array calls
  // nothing else.
  Value at(std::int64_t p) const {
    reader->step();
    return view.cell(p / view.cols, p % view.cols);
  }
  std::int64_t posOf(Addr a) const { return down ? a.Row - rect.From.Row : a.Col - rect.From.Col; }
  // Visits the stored cells in order with their positions and values until visit gives false.
  template <typename F>
  void walk(F&& visit) const {
    Book& b = reader->book();
    reader->stored(view.sheet, rect, [&](Addr a) {
      reader->step();
      return visit(posOf(a), b.Cell(view.sheet, a));
    });
  }
};

// The first column (down) or the first row of m.
Seq lineSeq(Reader& r, bool down, const Matrix& m) {
  Seq s;
  s.reader = &r;
  s.down = down;
  s.view = m;
  if (m.ref) {
    if (down ? m.cols > 1 : m.rows > 1) {
      Addr to = down ? Addr{m.origin.Col, m.origin.Row + m.rows - 1} : Addr{m.origin.Col + m.cols - 1, m.origin.Row};
      s.view = rectMatrix(r, m.sheet, m.origin, to);
    }
  } else if (down && m.cols > 1) {
    s.view.cols = 1;
    s.view.dataRows = std::min(m.rows, m.dataRows);
    s.view.dataCols = std::min<std::int64_t>(1, m.dataCols);
  } else if (!down && m.rows > 1) {
    s.view.rows = 1;
    s.view.dataCols = std::min(m.cols, m.dataCols);
    s.view.dataRows = std::min<std::int64_t>(1, m.dataRows);
  }
  const Matrix& v = s.view;
  s.size = v.size();
  s.dataLen = v.dataLen();
  s.fill = v.blank;
  s.sparse = v.ref;
  s.rect = Rect{v.origin, Addr{v.origin.Col + v.cols - 1, v.origin.Row + v.rows - 1}};
  return s;
}

// The index of a sparse line, or null when the host keeps none or the line is too small for one.
std::shared_ptr<LineIndex> indexOf(const Seq& s, bool whole) {
  if (!s.sparse) return nullptr;
  auto ix = IndexOf(*s.reader, s.view.sheet, s.rect, whole);
  if (!ix || ix->small()) return nullptr;
  return ix;
}

// The first (last: the last) stored position equal to the key, through the line's index: (position or -1,
// answered). Not answered without an index, when the key equals the empty positions or is a wildcard pattern.
std::pair<std::int64_t, bool> indexedEqual(const Seq& s, const Value& key, bool wild, bool last) {
  if (!s.sparse || lookupEqual(key, s.fill, wild) || (wild && key.Kind == value::KindText && hasWildcards(key.Str))) {
    return {-1, false};
  }
  auto ix = indexOf(s, false);
  if (!ix) return {-1, false};
  std::int64_t found = -1;
  ix->candidates(key, [&](std::size_t e) {
    std::int64_t p = ix->pos(e);
    if (key.Kind == value::KindText && !lookupEqual(key, s.at(p), wild)) return true;
    found = p;
    return last;
  });
  // Changed cells are read as they are now.
  for (std::uint32_t p : ix->changed()) {
    if (!last && found >= 0 && p > found) break;
    if (last && p < found) continue;
    if (!lookupEqual(key, s.at(p), wild)) continue;
    found = p;
    if (!last) break;
  }
  return {found, true};
}

// findSorted of a number or boolean key over a line with an index: the walk stops at the first position holding
// a value of the key's kind beyond the key, so that is the smallest position among the values beyond it, and
// gives the last position of the key's kind before it. Changed cells are read as they are now; when the index's
// own stop lies on one, nothing is answered (the index must be built again).
std::optional<std::int64_t> sortedByIndex(const Seq& s, LineIndex& ix, const Value& key, int dir) {
  value::Kind k = key.Kind;
  std::int64_t stop = dir > 0 ? ix.minPosFrom(k, ix.upperBound(k, key.Num))
                              : ix.minPosBefore(k, ix.lowerBound(k, key.Num));
  if (stop == LineIndex::MaxPos) {
    stop = std::numeric_limits<std::int64_t>::max();
  } else if (ix.isChanged(static_cast<std::uint32_t>(stop))) {
    return std::nullopt;
  }
  auto changed = ix.changed();
  std::vector<Value> now;
  now.reserve(changed.size());
  for (std::uint32_t p : changed) {
    now.push_back(s.at(p));
    if (p < stop && now.back().Kind == k && dir * value::Compare(now.back(), key) > 0) stop = p;
  }
  std::int64_t best = ix.lastBefore(k, stop);
  while (best >= 0 && ix.isChanged(static_cast<std::uint32_t>(best))) best = ix.lastBefore(k, best);
  for (std::size_t i = 0; i < changed.size() && changed[i] < stop; ++i) {
    if (now[i].Kind == k) best = std::max<std::int64_t>(best, changed[i]);
  }
  return best;
}

// findSorted of a text key through the texts of the line in order, as sortedByIndex does for numbers; the index
// must hold no changed cells.
std::int64_t sortedTextByIndex(const Seq& s, LineIndex& ix, const Value& key, int dir) {
  const auto& t = ix.textRank([&](std::uint32_t p) { return unicode::ToUpper(s.at(p).Str); });
  std::string k = unicode::ToUpper(key.Str);
  std::int64_t stop;
  if (dir > 0) {
    auto i = std::upper_bound(t.key.begin(), t.key.end(), k) - t.key.begin();
    stop = t.sufMin[static_cast<std::size_t>(i)];
  } else {
    auto i = std::lower_bound(t.key.begin(), t.key.end(), k) - t.key.begin();
    stop = t.preMin[static_cast<std::size_t>(i)];
  }
  auto it = std::lower_bound(t.at.begin(), t.at.end(), stop, [](std::uint32_t a, std::int64_t b) { return a < b; });
  return it == t.at.begin() ? -1 : static_cast<std::int64_t>(*(it - 1));
}

// XLOOKUP's visit in match mode 1 (-1) for a number or boolean key, through the line's index: the first visited
// exact match, else the first visited of the smallest values above (largest below) the key. Not answered
// without an index or for other keys.
std::pair<std::int64_t, bool> nearestByIndex(const Seq& s, const Value& key, std::int64_t mode, bool reverse) {
  if (!s.sparse || (key.Kind != value::KindNumber && key.Kind != value::KindBool)) return {-1, false};
  auto ix = indexOf(s, true);
  if (!ix) return {-1, false};
  value::Kind k = key.Kind;
  auto [nums, at] = ix->ranked(k);
  std::size_t lo = ix->lowerBound(k, key.Num), hi = ix->upperBound(k, key.Num);
  // Within a run of equal numbers the entries stand in ascending position.
  if (lo < hi) return {at[reverse ? hi - 1 : lo], true};
  if (mode > 0) {
    if (hi == nums.size()) return {-1, true};
    return {at[reverse ? ix->upperBound(k, nums[hi]) - 1 : hi], true};
  }
  if (lo == 0) return {-1, true};
  return {at[reverse ? lo - 1 : ix->lowerBound(k, nums[lo - 1])], true};
}

// The first position equal to key, or -1.
std::int64_t findExact(const Seq& s, const Value& key, bool wild) {
  if (auto [p, answered] = indexedEqual(s, key, wild, false); answered) return p;
  if (!s.sparse) {
    for (std::int64_t p = 0; p < s.dataLen; ++p) {
      if (lookupEqual(key, s.at(p), wild)) return p;
    }
    if (s.dataLen < s.size && lookupEqual(key, s.fill, wild)) return s.dataLen;
    return -1;
  }
  bool blankHit = lookupEqual(key, s.fill, wild);
  std::int64_t next = 0, found = -1;
  s.walk([&](std::int64_t p, const Value& v) {
    if (blankHit && next < p) {
      found = next;  // an empty position lies before this cell
      return false;
    }
    next = p + 1;
    if (lookupEqual(key, v, wild)) {
      found = p;
      return false;
    }
    return true;
  });
  if (found >= 0) return found;
  if (blankHit && next < s.size) return next;
  return -1;
}

// One forward walk over the values of the key's kind that stops at the first one beyond the key (dir +1: above
// it; -1: below it) and gives the last position before it, or -1.
std::int64_t findSorted(const Seq& s, const Value& key, int dir) {
  std::int64_t best = -1;
  if (s.sparse && key.Kind != s.fill.Kind && (key.Kind == value::KindNumber || key.Kind == value::KindBool)) {
    if (auto ix = indexOf(s, false)) {
      if (auto p = sortedByIndex(s, *ix, key, dir)) return *p;
      if ((ix = indexOf(s, true))) return *sortedByIndex(s, *ix, key, dir);
    }
  }
  if (s.sparse && key.Kind == value::KindText) {
    if (auto ix = indexOf(s, true)) return sortedTextByIndex(s, *ix, key, dir);
  }
  if (s.sparse && key.Kind != s.fill.Kind) {
    s.walk([&](std::int64_t p, const Value& v) {
      if (v.Kind != key.Kind) return true;
      if (dir * value::Compare(v, key) > 0) return false;
      best = p;
      return true;
    });
    return best;
  }
  for (std::int64_t p = 0; p < s.dataLen; ++p) {
    Value v = s.at(p);
    if (v.Kind != key.Kind) continue;
    if (dir * value::Compare(v, key) > 0) return best;
    best = p;
  }
  if (s.dataLen < s.size && s.fill.Kind == key.Kind && dir * value::Compare(s.fill, key) <= 0) return s.size - 1;
  return best;
}

// The ascending positions of the stored cells of a sparse line.
std::vector<std::int64_t> positions(const Seq& s) {
  std::vector<std::int64_t> out;
  s.reader->stored(s.view.sheet, s.rect, [&](Addr a) {
    out.push_back(s.posOf(a));
    return true;
  });
  return out;
}

// The positions XLOOKUP visits: every position with data once, and of the empty positions only the one nearest
// the start of the visit.
std::vector<std::int64_t> order(const Seq& s, bool reverse) {
  std::vector<std::int64_t> ps;
  if (s.sparse) {
    ps = positions(s);
    std::int64_t e;
    if (!reverse) {
      e = 0;
      for (std::size_t i = 0; i < ps.size() && ps[i] == e; ++i) ++e;
    } else {
      e = s.size - 1;
      for (std::size_t i = ps.size(); i > 0 && ps[i - 1] == e; --i) --e;
    }
    if (e >= 0 && e < s.size) ps.insert(std::lower_bound(ps.begin(), ps.end(), e), e);
    if (reverse) std::reverse(ps.begin(), ps.end());
    return ps;
  }
  ps.reserve(static_cast<std::size_t>(s.dataLen + 1));
  for (std::int64_t p = 0; p < s.dataLen; ++p) ps.push_back(p);
  if (s.dataLen < s.size) ps.push_back(s.dataLen);
  if (reverse) {
    std::reverse(ps.begin(), ps.end());
    if (s.dataLen < s.size) ps[0] = s.size - 1;
  }
  return ps;
}

// Whether v is nearer the key than the candidate c in mode (both on the mode's side of the key); a backward
// search keeps the later of equal candidates.
bool closer(const Value& v, const Value& c, std::int64_t mode, bool reverse) {
  auto d = mode * value::Compare(v, c);
  return d < 0 || (d == 0 && reverse);
}

// XLOOKUP's visit as one forward walk over the stored cells, holding nothing per cell: (position or -1, handled).
// Not handled when the key equals the blank value, since the empty positions then need the visiting order.
std::pair<std::int64_t, bool> seekStream(const Seq& s, const Value& key, std::int64_t mode, bool reverse) {
  bool wild = mode == 2;
  if (lookupEqual(key, s.fill, wild)) return {-1, false};
  std::int64_t found = -1, cand = -1;
  Value candVal;
  s.walk([&](std::int64_t p, const Value& v) {
    if (lookupEqual(key, v, wild)) {
      found = p;
      return reverse;  // going forward the first match wins, in reverse the last
    }
    if (found < 0 && (mode == 1 || mode == -1) && v.Kind == key.Kind && mode * value::Compare(v, key) > 0 &&
        (cand < 0 || closer(v, candVal, mode, reverse))) {
      cand = p;
      candVal = v;
    }
    return true;
  });
  return {found >= 0 ? found : cand, true};
}

// --- Hooks -----------------------------------------------------------------------------------------------------

Value match(const CallArgs& args, Reader& r) {
  Value key = r.eval1(args[0]);
  if (isErr(key)) return key;
  auto got = rangeArg(args[1], r);
  if (!got) return got.error();
  const Matrix& m = *got;
  auto type = intArg(args, 2, 1, r);
  if (!type) return type.error();
  if (!m.vector()) return value::ErrNA;
  Seq s = lineSeq(r, m.cols == 1, m);
  std::int64_t p = *type == 0 ? findExact(s, key, true) : findSorted(s, key, *type > 0 ? 1 : -1);
  if (p < 0) return value::ErrNA;
  return num(static_cast<double>(p + 1));
}

Value tableLookup(const CallArgs& args, Reader& r, bool down) {
  Value key = r.eval1(args[0]);
  if (isErr(key)) return key;
  auto got = rangeArg(args[1], r);
  if (!got) return got.error();
  const Matrix& m = *got;
  auto index = intArg(args, 2, 0, r);
  if (!index) return index.error();
  auto sorted = boolArg(args, 3, true, r);
  if (!sorted) return sorted.error();
  if (*index <= 0) return value::ErrValue;
  if (*index > (down ? m.cols : m.rows)) return ErrRef;
  Seq s = lineSeq(r, down, m);
  std::int64_t t = *sorted ? findSorted(s, key, 1) : findExact(s, key, true);
  if (t < 0) return value::ErrNA;
  return down ? m.cell(t, *index - 1) : m.cell(*index - 1, t);
}

Value xlookup(const CallArgs& args, Reader& r) {
  Value key = r.eval1(args[0]);
  if (isErr(key)) return key;
  auto lookArg = rangeArg(args[1], r);
  if (!lookArg) return lookArg.error();
  auto resArg = rangeArg(args[2], r);
  if (!resArg) return resArg.error();
  const Matrix& look = *lookArg;
  const Matrix& res = *resArg;
  auto mode = intArg(args, 4, 0, r);
  if (!mode) return mode.error();
  auto search = intArg(args, 5, 1, r);
  if (!search) return search.error();
  if (!look.vector() || *mode < -1 || *mode > 2 || *search == 0 || *search < -2 || *search > 2) {
    return value::ErrValue;
  }
  bool down = look.cols == 1;
  bool byRows = down && res.rows == look.size();
  if (!byRows && !(look.rows == 1 && res.cols == look.size())) return value::ErrValue;
  Seq s = lineSeq(r, down, look);
  bool reverse = *search < 0;
  bool wild = *mode == 2;
  std::int64_t d = -1;
  bool done = false;
  if (*mode == 0 || *mode == 2) {
    std::tie(d, done) = indexedEqual(s, key, wild, reverse);
  } else {
    std::tie(d, done) = nearestByIndex(s, key, *mode, reverse);
  }
  if (!done && r.stream() && s.sparse) std::tie(d, done) = seekStream(s, key, *mode, reverse);
  if (!done) {
    Value candVal;
    for (std::int64_t p : order(s, reverse)) {
      Value v = s.at(p);
      if (lookupEqual(key, v, wild)) {
        d = p;
        break;
      }
      if ((*mode == 1 || *mode == -1) && v.Kind == key.Kind && *mode * value::Compare(v, key) > 0 &&
          (d < 0 || *mode * value::Compare(v, candVal) < 0)) {
        d = p;
        candVal = std::move(v);
      }
    }
  }
  if (d < 0) {
    if (args.size() > 3 && !args[3].omitted()) return r.eval(args[3]);
    return value::ErrNA;
  }
  return byRows ? res.cell(d, 0) : res.cell(0, d);
}

// The rows (r > 0: row r only) and columns (c > 0: column c only) of m as an array, reading only its stored part.
ArrayRef slice(const Matrix& m, std::int64_t r, std::int64_t c) {
  auto a = std::make_shared<Array>();
  std::int64_t r0 = r > 0 ? r - 1 : 0, c0 = c > 0 ? c - 1 : 0;
  a->Rows = r > 0 ? 1 : m.rows;
  a->Cols = c > 0 ? 1 : m.cols;
  a->Fill = m.blank;
  a->DRows = clampInt(m.dataRows - r0, 0, a->Rows);
  a->DCols = clampInt(m.dataCols - c0, 0, a->Cols);
  if (tooBig(a->DRows, a->DCols)) {
    a->Rows = a->Cols = 1;
    a->DRows = a->DCols = 0;
    a->Fill = value::ErrValue;
    return a;
  }
  if (!m.ref) {
    a->V.reserve(static_cast<std::size_t>(a->DRows * a->DCols));
    for (std::int64_t i = 0; i < a->DRows; ++i) {
      for (std::int64_t j = 0; j < a->DCols; ++j) a->V.push_back(m.cell(r0 + i, c0 + j));
    }
    return a;
  }
  // A sheet range's data part may still be mostly blank: read its stored cells only.
  a->V.resize(static_cast<std::size_t>(a->DRows * a->DCols));
  if (a->DRows == 0 || a->DCols == 0) return a;
  Addr from{m.origin.Col + c0, m.origin.Row + r0};
  Rect part{from, Addr{from.Col + a->DCols - 1, from.Row + a->DRows - 1}};
  Array* w = a.get();
  m.rd->cells(m.sheet, part, [&](Addr at, const Value& v) {
    w->Set(at.Row - from.Row, at.Col - from.Col, v);
    return true;
  });
  return a;
}

Value index(const CallArgs& args, Reader& r) {
  auto got = rangeArg(args[0], r);
  if (!got) return got.error();
  const Matrix& m = *got;
  auto row = intArg(args, 1, 0, r);
  if (!row) return row.error();
  auto col = intArg(args, 2, 0, r);
  if (!col) return col.error();
  std::int64_t i = *row, j = *col;
  if (m.rows == 1 && args.size() == 2) {
    j = i;
    i = 1;
  }
  if (i < 0 || j < 0) return value::ErrValue;
  if (i == 0 && m.rows == 1) i = 1;
  if (j == 0 && m.cols == 1) j = 1;
  if (i > m.rows || j > m.cols) return value::ErrNum;
  if (i > 0 && j > 0) return m.cell(i - 1, j - 1);
  return r.result(slice(m, i, j));
}

Value choose(const CallArgs& args, Reader& r) {
  auto k = intArg(args, 0, 0, r);
  if (!k) return k.error();
  if (*k < 1 || *k >= static_cast<std::int64_t>(args.size())) return value::ErrNum;
  return r.eval(args[static_cast<std::size_t>(*k)]);
}

Value measure(const CallArgs& args, Reader& r, bool rows) {
  // A range on a sheet that doesn't exist is "#REF!", as a lone error value is itself.
  auto m = rangeArg(args[0], r);
  if (!m) return m.error();
  return num(static_cast<double>(rows ? m->rows : m->cols));
}

}  // namespace

std::optional<double> FindNumber(Reader& r, const formula::Code& c, const formula::Code::Table& t, double key) {
  auto sheetOf = [&](std::uint16_t i) {
    return i == formula::Code::NoSheet ? std::string_view{} : std::string_view(c.sheets[i]);
  };
  const std::string_view keys = sheetOf(t.keysSheet), results = sheetOf(t.resultsSheet);
  // A paged source is searched through its stream, as the formula's own search does.
  if ((!keys.empty() && r.book().Paged(keys)) || (!results.empty() && r.book().Paged(results))) return std::nullopt;
  const Value k{value::KindNumber, key, {}};
  std::int64_t p = -1;
  // The table's index answers a number key without a view of the line, as indexedEqual would, while no cell of
  // the line has changed since it was built (a number never equals the empty positions).
  if (auto ix = IndexOf(r, keys, t.keys, false); ix && !ix->small() && ix->changed().empty()) {
    ix->candidates(k, [&](std::size_t e) {
      p = ix->pos(e);
      return false;
    });
  } else {
    p = findExact(lineSeq(r, true, rectMatrix(r, keys, t.keys.From, t.keys.To)), k, false);
  }
  if (p < 0) return std::nullopt;
  Value v = r.book().Cell(results, Addr{t.results.From.Col, t.results.From.Row + p});
  if (v.Kind != value::KindNumber) return std::nullopt;
  return v.Num;
}

void registerLookup(Family& f) {
  const std::string table = "search_key, range, index, [is_sorted]";
  f.add({.Name = "VLOOKUP", .Args = table, .Desc = "Find a key in the first column and return a value from its row",
         .Min = 3, .Max = 4, .eval = [](const CallArgs& a, Reader& r) { return tableLookup(a, r, true); },
         .streams = true, .role = RoleLookup});
  f.add({.Name = "HLOOKUP", .Args = table,
         .Desc = "Find a key in the first row and return a value from its column", .Min = 3, .Max = 4,
         .eval = [](const CallArgs& a, Reader& r) { return tableLookup(a, r, false); }, .streams = true,
         .role = RoleLookup});
  f.add({.Name = "MATCH", .Args = "search_key, range, [search_type]", .Desc = "Position of a key in a row or column",
         .Min = 2, .Max = 3, .eval = match, .streams = true, .role = RoleLookup});
  f.add({.Name = "INDEX", .Args = "reference, [row], [column]",
         .Desc = "The value at a row and column of a range; row or column 0 for a whole column or row", .Min = 1,
         .Max = 3, .eval = index, .format = inheritFrom(0), .arrays = ArrAware, .streams = true});
  f.add({.Name = "XLOOKUP",
         .Args = "search_key, lookup_range, result_range, [missing_value], [match_mode], [search_mode]",
         .Desc = "Find a key and return the matching entry of another range", .Min = 3, .Max = 6, .eval = xlookup,
         .format = inheritFrom(2), .xlsxPrefix = "_xlfn.", .streams = true, .role = RoleLookup});
  f.add({.Name = "CHOOSE", .Args = "index, choice1, [choice2, ...]", .Desc = "The choice at a position", .Min = 2,
         .Max = -1, .eval = choose, .arrays = ArrAware, .role = RoleChoose});
  f.add({.Name = "ROWS", .Args = "range", .Desc = "Number of rows in a range", .Min = 1, .Max = 1,
         .eval = [](const CallArgs& a, Reader& r) { return measure(a, r, true); }, .streams = true});
  f.add({.Name = "COLUMNS", .Args = "range", .Desc = "Number of columns in a range", .Min = 1, .Max = 1,
         .eval = [](const CallArgs& a, Reader& r) { return measure(a, r, false); }, .streams = true});
}

}  // namespace qel::functions
